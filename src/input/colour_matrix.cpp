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

}  // namespace

bool TColourMatrix::Setup(int matrix, bool fullRange)
{
    LumaWeights in{}, out{0.299, 0.114};
    m_ready = WeightsOf(matrix, in);
    if (!m_ready)
        return false;
    // Standard range: luma 16..235, chroma 128 +- 112; full range 0..255, 128 +- 127.5.
    m_lumaOffset = fullRange ? 0.0f : 16.0f;
    m_lumaScale = fullRange ? float(219.0 / 255.0) : 1.0f;
    m_chromaScale = fullRange ? float(219.0 / 255.0) : float(219.0 / 224.0);
    const double kg = 1 - in.kr - in.kb;
    m_rv = float(2 * (1 - in.kr));
    m_bu = float(2 * (1 - in.kb));
    m_gu = float(2 * in.kb * (1 - in.kb) / kg);
    m_gv = float(2 * in.kr * (1 - in.kr) / kg);
    m_kr = float(out.kr);
    m_kb = float(out.kb);
    m_kg = float(1 - out.kr - out.kb);
    m_cb = float(224.0 / 219.0 / (2 * (1 - out.kb)));
    m_cr = float(224.0 / 219.0 / (2 * (1 - out.kr)));
    auto fixed = [](double v) { return int(std::lround(v * 256)); };
    for (int i = 0; i < 256; ++i) {
        const double y = (i - m_lumaOffset) * m_lumaScale;
        const double c = (i - 128) * double(m_chromaScale);
        m_luma[i] = fixed(16 + y);
        const double red = m_rv * c, greenU = -m_gu * c, greenV = -m_gv * c, blue = m_bu * c;
        m_red[i] = fixed(red);
        m_greenU[i] = fixed(greenU);
        m_greenV[i] = fixed(greenV);
        m_blue[i] = fixed(blue);
        // Luma of the offsets; chroma of them less that luma (u: Cb, v: Cr).
        const double lumaU = out.kb * blue + (1 - out.kr - out.kb) * greenU;
        const double lumaV = out.kr * red + (1 - out.kr - out.kb) * greenV;
        m_lumaU[i] = fixed(lumaU);
        m_lumaV[i] = fixed(lumaV);
        m_cbU[i] = fixed(m_cb * (blue - lumaU));
        m_cbV[i] = fixed(m_cb * -lumaV);
        m_crU[i] = fixed(m_cr * -lumaU);
        m_crV[i] = fixed(m_cr * (red - lumaV));
    }
    return true;
}

void TColourMatrix::Apply(const TAvPicture& from, TAvPicture& to, int width, int height,
                          bool interlaced) const
{
    if (!m_ready || width <= 0 || height <= 0)
        return;
    interlaced = interlaced && height % 4 == 0;
    const int chromaW = (width + 1) / 2, chromaH = (height + 1) / 2;
    // The RGB offsets each luma column's chroma gives (one loop over plain
    // arrays, which the compiler runs several pixels at a time).
    std::vector<float> offsets(size_t(chromaW) * 2 * 3);
    float* const red = offsets.data();
    float* const green = red + 2 * chromaW;
    float* const blue = green + 2 * chromaW;
    const float kr = m_kr, kg = m_kg, kb = m_kb, offset = m_lumaOffset, scale = m_lumaScale;
    for (int c = 0; c < chromaH; ++c) {
        const uint8_t* cbIn = from.data[1] + ptrdiff_t(c) * from.linesize[1];
        const uint8_t* crIn = from.data[2] + ptrdiff_t(c) * from.linesize[2];
        uint8_t* cbOut = to.data[1] + ptrdiff_t(c) * to.linesize[1];
        uint8_t* crOut = to.data[2] + ptrdiff_t(c) * to.linesize[2];
        for (int x = 0; x < chromaW; ++x) {
            const int u = cbIn[x], v = crIn[x];
            red[2 * x] = red[2 * x + 1] = float(m_red[v]) * (1.0f / 256);
            green[2 * x] = green[2 * x + 1] = float(m_greenU[u] + m_greenV[v]) * (1.0f / 256);
            blue[2 * x] = blue[2 * x + 1] = float(m_blue[u]) * (1.0f / 256);
            // Chroma depends on chroma alone (clipping, which ties it to
            // luma, is for colours no RGB makes).
            cbOut[x] = uint8_t(std::clamp((m_cbU[u] + m_cbV[v] + (128 << 8) + 128) >> 8, 1, 255));
            crOut[x] = uint8_t(std::clamp((m_crU[u] + m_crV[v] + (128 << 8) + 128) >> 8, 1, 255));
        }
        // The luma rows this chroma row colours (one at an odd height's end).
        const int top = interlaced ? 4 * (c >> 1) + (c & 1) : 2 * c;
        const int below = interlaced ? top + 2 : top + 1;
        for (const int row : {top, below}) {
            if (row >= height)
                break;
            const uint8_t* yIn = from.data[0] + ptrdiff_t(row) * from.linesize[0];
            uint8_t* yOut = to.data[0] + ptrdiff_t(row) * to.linesize[0];
            for (int i = 0; i < width; ++i) {
                // RGB in code values above black, clipped to the cube.
                const float y = (float(yIn[i]) - offset) * scale;
                const float r = std::min(std::max(y + red[i], 0.0f), 219.0f);
                const float g = std::min(std::max(y + green[i], 0.0f), 219.0f);
                const float b = std::min(std::max(y + blue[i], 0.0f), 219.0f);
                yOut[i] = uint8_t(int(kr * r + kg * g + kb * b + 16.5f));
            }
        }
    }
}

}  // namespace kf
