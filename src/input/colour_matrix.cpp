#include "input/colour_matrix.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <algorithm>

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
    return true;
}

void TColourMatrix::Apply(const TAvPicture& from, TAvPicture& to, int width, int height,
                          bool interlaced) const
{
    if (!m_ready || width <= 0 || height <= 0)
        return;
    interlaced = interlaced && height % 4 == 0;
    const int chromaW = (width + 1) / 2, chromaH = (height + 1) / 2;
    for (int c = 0; c < chromaH; ++c) {
        // The two luma rows this chroma row colours (one at an odd height's end).
        const int top = interlaced ? 4 * (c >> 1) + (c & 1) : 2 * c;
        const int below = interlaced ? top + 2 : top + 1;
        const int rows = below < height ? 2 : 1;
        const uint8_t* yIn[2] = {from.data[0] + ptrdiff_t(top) * from.linesize[0],
                                 from.data[0] + ptrdiff_t(below) * from.linesize[0]};
        uint8_t* yOut[2] = {to.data[0] + ptrdiff_t(top) * to.linesize[0],
                            to.data[0] + ptrdiff_t(below) * to.linesize[0]};
        const uint8_t* cbIn = from.data[1] + ptrdiff_t(c) * from.linesize[1];
        const uint8_t* crIn = from.data[2] + ptrdiff_t(c) * from.linesize[2];
        uint8_t* cbOut = to.data[1] + ptrdiff_t(c) * to.linesize[1];
        uint8_t* crOut = to.data[2] + ptrdiff_t(c) * to.linesize[2];
        for (int x = 0; x < chromaW; ++x) {
            const float u = (float(cbIn[x]) - 128.0f) * m_chromaScale;
            const float v = (float(crIn[x]) - 128.0f) * m_chromaScale;
            const float dr = m_rv * v, dg = -m_gu * u - m_gv * v, db = m_bu * u;
            const int columns = 2 * x + 1 < width ? 2 : 1;
            float sumR = 0, sumG = 0, sumB = 0;
            for (int r = 0; r < rows; ++r) {
                for (int i = 0; i < columns; ++i) {
                    const float y = (float(yIn[r][2 * x + i]) - m_lumaOffset) * m_lumaScale;
                    const float red = std::clamp(y + dr, 0.0f, 219.0f);
                    const float green = std::clamp(y + dg, 0.0f, 219.0f);
                    const float blue = std::clamp(y + db, 0.0f, 219.0f);
                    sumR += red;
                    sumG += green;
                    sumB += blue;
                    yOut[r][2 * x + i] =
                        uint8_t(16.5f + m_kr * red + m_kg * green + m_kb * blue);
                }
            }
            const float n = 1.0f / float(rows * columns);
            const float red = sumR * n, green = sumG * n, blue = sumB * n;
            const float luma = m_kr * red + m_kg * green + m_kb * blue;
            cbOut[x] = uint8_t(128.5f + m_cb * (blue - luma));
            crOut[x] = uint8_t(128.5f + m_cr * (red - luma));
        }
    }
}

}  // namespace kf
