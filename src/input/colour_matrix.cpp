#include "input/colour_matrix.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <cmath>
#include <vector>

namespace kf {

namespace {

struct LumaWeights {
    double kr, kb;
};

bool WeightsOf(int matrix, LumaWeights& w)
{
    switch (matrix) {
        case AVCOL_SPC_BT709:
            w = {0.2126, 0.0722};
            return true;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:  // its weights; the constant-luminance form is rare in SDR
            w = {0.2627, 0.0593};
            return true;
        case AVCOL_SPC_SMPTE240M:
            w = {0.212, 0.087};
            return true;
        case AVCOL_SPC_FCC:
            w = {0.30, 0.11};
            return true;
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M:
            w = {0.299, 0.114};
            return true;
        default:
            return false;
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define KF_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KF_AVX2_CLONES
#endif

constexpr int kBlack = 16, kWhite = 235, kChromaLow = 16, kChromaHigh = 240;

}  // namespace

bool TColourMatrix::Setup(int matrix, bool fullRange)
{
    LumaWeights in{}, out{0.299, 0.114};
    m_ready = WeightsOf(matrix, in);
    if (!m_ready)
        return false;
    m_fullRange = fullRange;
    // Code values to RGB of 0..219 and back: standard range has luma
    // 16..235 and chroma 128 +- 112, full range 0..255 and 128 +- 127.5.
    const double lumaScale = fullRange ? 219.0 / 255.0 : 1.0;
    const double chromaScale = fullRange ? 219.0 / 255.0 : 219.0 / 224.0;
    const double lumaOffset = fullRange ? 0.0 : 16.0;
    const double kg = 1 - in.kr - in.kb, outKg = 1 - out.kr - out.kb;
    for (int i = 0; i < 256; ++i)
        m_luma[i] = int(std::lround((16 + (i - lumaOffset) * lumaScale) * 256));
    // The RGB offsets of a Cb value (u) and of a Cr value (v), each less 128.
    const double blueU = 2 * (1 - in.kb) * chromaScale;
    const double greenU = -2 * in.kb * (1 - in.kb) / kg * chromaScale;
    const double redV = 2 * (1 - in.kr) * chromaScale;
    const double greenV = -2 * in.kr * (1 - in.kr) / kg * chromaScale;
    const double lumaU = out.kb * blueU + outKg * greenU;
    const double lumaV = out.kr * redV + outKg * greenV;
    const double toCb = 224.0 / 219.0 / (2 * (1 - out.kb));
    const double toCr = 224.0 / 219.0 / (2 * (1 - out.kr));
    m_lumaU = float(lumaU);
    m_lumaV = float(lumaV);
    m_cbU = float(toCb * (blueU - lumaU));
    m_cbV = float(toCb * -lumaV);
    m_crU = float(toCr * -lumaU);
    m_crV = float(toCr * (redV - lumaV));
    return true;
}

// Built twice, for AVX2 and for any x86-64, the loader picking the one the
// processor runs: the same operations on twice the samples at once, so the
// pictures come out the same either way.
KF_AVX2_CLONES void TColourMatrix::Apply(
    const TAvPicture& from, TAvPicture& to, int width, int height, bool interlaced) const
{
    if (!m_ready || width <= 0 || height <= 0)
        return;
    interlaced = interlaced && height % 4 == 0;
    const int chromaW = (width + 1) / 2, chromaH = (height + 1) / 2;
    // What each luma column's chroma adds to its luma (a plain array: the
    // loop over a row then runs several pixels at a time).
    std::vector<int16_t> shift(size_t(chromaW) * 2);
    std::vector<int16_t> chromaShift(static_cast<size_t>(chromaW));
    // Locals: stores through byte pointers could change members, which would
    // keep the loops from running several samples at a time.
    const float lumaU = m_lumaU, lumaV = m_lumaV, cbU = m_cbU, cbV = m_cbV, crU = m_crU,
                crV = m_crV;
    constexpr float low = kChromaLow, high = kChromaHigh;
    for (int c = 0; c < chromaH; ++c) {
        const uint8_t* cbIn = from.data[1] + ptrdiff_t(c) * from.linesize[1];
        const uint8_t* crIn = from.data[2] + ptrdiff_t(c) * from.linesize[2];
        uint8_t* cbOut = to.data[1] + ptrdiff_t(c) * to.linesize[1];
        uint8_t* crOut = to.data[2] + ptrdiff_t(c) * to.linesize[2];
        int16_t* moved = chromaShift.data();
        for (int x = 0; x < chromaW; ++x) {
            const float u = float(cbIn[x]) - 128.0f, v = float(crIn[x]) - 128.0f;
            // (+ 128.5 then less 128: rounding that truncation does right.)
            moved[x] = int16_t(int(lumaU * u + lumaV * v + 128.5f) - 128);
            const float cb = std::min(std::max(cbU * u + cbV * v + 128.5f, low), high);
            const float cr = std::min(std::max(crU * u + crV * v + 128.5f, low), high);
            cbOut[x] = uint8_t(int(cb));
            crOut[x] = uint8_t(int(cr));
        }
        for (int x = 0; x < chromaW; ++x)
            shift[2 * x] = shift[2 * x + 1] = moved[x];
        // The luma rows this chroma row colours (one at an odd height's end).
        const int top = interlaced ? 4 * (c >> 1) + (c & 1) : 2 * c;
        const int below = interlaced ? top + 2 : top + 1;
        for (const int row : {top, below}) {
            if (row >= height)
                break;
            const uint8_t* yIn = from.data[0] + ptrdiff_t(row) * from.linesize[0];
            uint8_t* yOut = to.data[0] + ptrdiff_t(row) * to.linesize[0];
            const int16_t* s = shift.data();
            if (m_fullRange) {
                for (int i = 0; i < width; ++i)
                    yOut[i] = uint8_t(std::clamp(((m_luma[yIn[i]] + 128) >> 8) + s[i], kBlack, kWhite));
                continue;
            }
            for (int i = 0; i < width; ++i) {
                const int16_t y = int16_t(yIn[i] + s[i]);
                yOut[i] = uint8_t(std::min<int16_t>(std::max<int16_t>(y, kBlack), kWhite));
            }
        }
    }
}

}  // namespace kf
