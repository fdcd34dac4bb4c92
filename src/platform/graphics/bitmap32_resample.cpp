// Resampling kernels, stretching and affine transfer of Bitmap32.
//
// Filtering runs on alpha-weighted colour (premultiplied, in floating point),
// so transparent pixels lend no colour to their neighbours, and a picture of
// one colour keeps exactly that colour at any alpha.
#include <QTransform>
#include <array>
#include <cmath>
#include <numbers>

#include "platform/graphics/bitmap32.h"
#include "platform/graphics/bitmap32_internal.h"

namespace kf {

using bitmap_detail::Area;

namespace {

// Pairs a resampler with the kernel name it is looked up by and reported as; both lookup functions
// scan the table in order.
struct KernelInfo {
    TResampler id;
    const char* name;
};

// Nearest has no row because it takes a single pixel and has no kernel. ResamplerName therefore
// falls through to its own literal for it.
constexpr std::array<KernelInfo, 12> kKernels{{
    {TResampler::Box, "TBoxKernel"},
    {TResampler::Linear, "TLinearKernel"},
    {TResampler::Cosine, "TCosineKernel"},
    {TResampler::Spline, "TSplineKernel"},
    {TResampler::Mitchell, "TMitchellKernel"},
    {TResampler::Cubic, "TCubicKernel"},
    {TResampler::Hermite, "THermiteKernel"},
    {TResampler::Lanczos, "TLanczosKernel"},
    {TResampler::Gaussian, "TGaussianKernel"},
    {TResampler::Blackman, "TBlackmanKernel"},
    {TResampler::Hann, "THannKernel"},
    {TResampler::Hamming, "THammingKernel"},
}};

// Half-width of the windowed-sinc kernels.
constexpr double kSincRadius = 3.0;
// Keys' cubic convolution parameter.
constexpr double kCubicA = -0.5;
// Mitchell-Netravali's recommended B = C = 1/3.
constexpr double kMitchellB = 1.0 / 3.0;
constexpr double kMitchellC = 1.0 / 3.0;
constexpr double kGaussianSigma = 1.33;

double Sinc(double x)
{
    // The limit at zero is 1. Dividing would give 0/0, and the NaN would spread through the weight
    // sum to the whole pixel.
    if (x == 0.0)
        return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

}  // namespace

// The match is exact and case-sensitive. An unknown or empty name gives Box instead of an error.
TResampler ResamplerByKernelName(const QString& name)
{
    for (const KernelInfo& k : kKernels)
        if (name == QLatin1String(k.name))
            return k.id;
    return TResampler::Box;
}

QString ResamplerName(TResampler r)
{
    for (const KernelInfo& k : kKernels)
        if (k.id == r)
            return QLatin1String(k.name);
    return QStringLiteral("TNearestResampler");
}

// Half-width of the kernel in source pixels at scale 1. AxisTaps and TransformTo derive their tap
// ranges from it and KernelValue returns 0 beyond it, so a formula that reaches further needs a
// larger radius here or its tails are cut off.
double KernelRadius(TResampler r)
{
    switch (r) {
        case TResampler::Nearest:
        case TResampler::Box:
            return 0.5;
        case TResampler::Linear:
        case TResampler::Cosine:
        case TResampler::Hermite:
            return 1.0;
        case TResampler::Spline:
        case TResampler::Mitchell:
        case TResampler::Cubic:
            return 2.0;
        case TResampler::Lanczos:
        case TResampler::Gaussian:
        case TResampler::Blackman:
        case TResampler::Hann:
        case TResampler::Hamming:
            return kSincRadius;
    }
    return 0.5;
}

// The kernels are even, so the sign of x is dropped at once. The values are not normalised:
// sampled weights need not add up to 1, and callers divide by their sum.
double KernelValue(TResampler r, double x)
{
    x = std::fabs(x);
    // The edge itself counts as inside. With Box and a sample centre of 2.5, pixels 2 and 3 both
    // lie at distance 0.5 and both get 1, which normalising turns into an even half each.
    if (x > KernelRadius(r))
        return 0.0;
    const double x2 = x * x, x3 = x2 * x;
    const double W = kSincRadius;
    switch (r) {
        case TResampler::Nearest:
        case TResampler::Box:
            return 1.0;
        case TResampler::Linear:
            return 1.0 - x;
        case TResampler::Cosine:
            return (std::cos(std::numbers::pi * x) + 1.0) / 2.0;
        case TResampler::Hermite:
            return (2.0 * x - 3.0) * x2 + 1.0;
        // Both pieces give 1/6 at x = 1, so the curve has no jump. The centre weight is 2/3 rather
        // than 1, so this kernel softens the picture even at scale 1.
        case TResampler::Spline:
            if (x < 1.0)
                return 2.0 / 3.0 - x2 + x3 / 2.0;
            return (2.0 - x) * (2.0 - x) * (2.0 - x) / 6.0;
        // With B = C = 1/3 the weight is 8/9 at x = 0 and 1/18 at x = 1 from either piece. At
        // scale 1 that makes 8/9 + 2/18 = 1, a slight blur.
        case TResampler::Mitchell: {
            const double B = kMitchellB, C = kMitchellC;
            if (x < 1.0)
                return ((12 - 9 * B - 6 * C) * x3 + (-18 + 12 * B + 6 * C) * x2 + (6 - 2 * B)) / 6;
            return ((-B - 6 * C) * x3 + (6 * B + 30 * C) * x2 + (-12 * B - 48 * C) * x +
                    (8 * B + 24 * C)) /
                   6;
        }
        // The weight is 1 at x = 0 and 0 at x = 1 and 2, so sampling exactly on a pixel returns
        // that pixel. Between 1 and 2 it is negative, -0.0625 at 1.5, so sums can overshoot and
        // Acc::Pixel has to clamp.
        case TResampler::Cubic: {
            const double a = kCubicA;
            if (x < 1.0)
                return (a + 2) * x3 - (a + 3) * x2 + 1;
            return a * x3 - 5 * a * x2 + 8 * a * x - 4 * a;
        }
        // The second sinc is the window: it falls from 1 at the centre to 0 at x = W, which ends
        // the infinite sinc smoothly at the radius.
        case TResampler::Lanczos:
            return Sinc(x) * Sinc(x / W);
        case TResampler::Gaussian:
            return Sinc(x) * std::exp(-x2 / (2 * kGaussianSigma * kGaussianSigma));
        // The window is 0.42 + 0.5 + 0.08 = 1 at the centre and 0.42 - 0.5 + 0.08 = 0 at x = W.
        case TResampler::Blackman:
            return Sinc(x) * (0.42 + 0.5 * std::cos(std::numbers::pi * x / W) +
                              0.08 * std::cos(2 * std::numbers::pi * x / W));
        case TResampler::Hann:
            return Sinc(x) * (0.5 + 0.5 * std::cos(std::numbers::pi * x / W));
        case TResampler::Hamming:
            return Sinc(x) * (0.54 + 0.46 * std::cos(std::numbers::pi * x / W));
    }
    return 0.0;
}

namespace bitmap_detail {
namespace {

// Index into [start, start + len) for a sample position outside it.
int WrapIndex(int i, int start, int len, TWrapMode mode)
{
    // Works relative to start, so wrapping stays within the chosen area instead of the whole
    // bitmap. len must be positive, since the modes below divide by it or clamp to len - 1.
    int rel = i - start;
    if (rel >= 0 && rel < len)
        return i;
    switch (mode) {
        case wmRepeat:
            // The remainder keeps the sign of rel, hence the correction: with len 4, rel -1 stays
            // -1 and becomes 3, the last pixel.
            rel %= len;
            if (rel < 0)
                rel += len;
            break;
        case wmMirror: {
            // One period runs forwards and then backwards, with the edge pixel repeated. With len
            // 4, rel 4 gives 8 - 1 - 4 = 3, and rel -1 becomes 7 and then 0.
            const int period = 2 * len;
            rel %= period;
            if (rel < 0)
                rel += period;
            if (rel >= len)
                rel = period - 1 - rel;
            break;
        }
        case wmClamp:
        default:
            rel = std::clamp(rel, 0, len - 1);
            break;
    }
    return start + rel;
}

// Filter taps of one axis: for output i, taps [first[i], first[i+1]) of
// index/weight.
struct Taps {
    // Holds one entry more than there are outputs, so first[i + 1] is valid for the last one too.
    // Entries count from v0, not from the start of the full picture.
    std::vector<int> first;
    // Absolute source positions, already wrapped; they need not ascend and may repeat within one
    // output.
    std::vector<int> index;
    std::vector<float> weight;
};

// Builds taps just for outputs v0 to v1 of a full axis of dstLen, yet positions them by the full
// axis, so a clipped picture matches the same part of an unclipped one. srcLen and dstLen must be
// positive.
Taps AxisTaps(TResampler kernel, TWrapMode wrap, int srcStart, int srcLen, int dstLen, int v0,
              int v1)
{
    Taps t;
    t.first.reserve(size_t(v1 - v0) + 1);
    const double step = double(srcLen) / dstLen;
    const double scale = double(dstLen) / srcLen;
    // Shrinking widens the kernel so every source pixel contributes.
    const double fs = scale < 1.0 ? scale : 1.0;
    // Going from 8 pixels to 4 gives fs = 0.5, so Linear's radius of 1 becomes a support of 2
    // source pixels.
    const double support = KernelRadius(kernel) / fs;
    std::vector<double> w;
    for (int i = v0; i < v1; ++i) {
        t.first.push_back(int(t.index.size()));
        // The source pixel under the output's centre, in 64-bit integers to avoid rounding drift.
        // From 8 pixels to 4, output 1 gives 3 * 8 / 8 = 3.
        const auto nearest = int(srcStart + (int64_t(2 * i + 1) * srcLen) / (int64_t(2) * dstLen));
        // Exactly one tap per output. The Nearest branch of ResampleArea relies on this when it
        // indexes the taps by output position without reading first.
        if (kernel == TResampler::Nearest) {
            t.index.push_back(std::clamp(nearest, srcStart, srcStart + srcLen - 1));
            t.weight.push_back(1.0f);
            continue;
        }
        // The halves convert between pixel centres and indices. From 8 pixels to 4, output 1 has c
        // = 1.5 * 2 - 0.5 = 2.5, so Linear takes pixels 1 to 4 with raw weights 0.25, 0.75, 0.75,
        // 0.25, which normalise to 0.125, 0.375, 0.375, 0.125.
        const double c = srcStart + (i + 0.5) * step - 0.5;
        const int j0 = int(std::ceil(c - support));
        const int j1 = int(std::floor(c + support));
        w.clear();
        double sum = 0.0;
        for (int j = j0; j <= j1; ++j) {
            const double v = KernelValue(kernel, (j - c) * fs);
            w.push_back(v);
            sum += v;
        }
        // Dividing by a sum near zero would blow the weights up, so the nearest pixel stands in.
        if (std::fabs(sum) < 1e-9) {
            t.index.push_back(std::clamp(nearest, srcStart, srcStart + srcLen - 1));
            t.weight.push_back(1.0f);
            continue;
        }
        for (int j = j0; j <= j1; ++j) {
            const double v = w[size_t(j - j0)];
            if (v == 0.0)
                continue;
            // Wrapped after weighing: the weight belongs to the unwrapped distance, and a tap
            // beyond the edge then borrows the pixel that the wrap mode picks.
            t.index.push_back(WrapIndex(j, srcStart, srcLen, wrap));
            t.weight.push_back(float(v / sum));
        }
    }
    // Closing entry, the end of the last output's taps.
    t.first.push_back(int(t.index.size()));
    return t;
}

// Running sum of weighted pixels. r, g and b hold colour times alpha and a holds alpha, so the
// true colour appears only after the division in Pixel.
struct Acc {
    float r = 0, g = 0, b = 0, a = 0;
    void Add(TColor32 p, float w)
    {
        // Opaque red and fully transparent blue at half weight each give a = 127.5 and b = 0.
        // Dividing brings red back to 255, and the result is pure red at alpha 128.
        const float aw = float(AlphaComponent(p)) * w;
        a += aw;
        r += float(RedComponent(p)) * aw;
        g += float(GreenComponent(p)) * aw;
        b += float(BlueComponent(p)) * aw;
    }
    // For sums that are already alpha-weighted; multiplying by alpha again would darken them.
    void Add(const Acc& o, float w)
    {
        a += o.a * w;
        r += o.r * w;
        g += o.g * w;
        b += o.b * w;
    }
    TColor32 Pixel() const
    {
        // Avoids dividing by zero, and also catches an alpha pushed below zero by negative kernel
        // weights.
        if (a <= 1e-4f)
            return 0;
        // Clamped first, so adding a half and truncating rounds to nearest.
        auto to8 = [](float v) { return uint8_t(int(std::clamp(v, 0.0f, 255.0f) + 0.5f)); };
        // Divides by the unclamped alpha, because the colour sums carry the same overshoot and it
        // cancels out.
        const float inv = 1.0f / a;
        return Color32(to8(r * inv), to8(g * inv), to8(b * inv), to8(a));
    }
};

}  // namespace

// Splits the filter into a horizontal and a vertical pass, so a pixel costs the sum of the two tap
// counts, not their product. The caller must keep `from` inside src and pass positive full sizes,
// since the taps index rows directly and divide by those sizes.
std::vector<TColor32> ResampleArea(const Bitmap32& src, const Area& from, int fullW, int fullH,
                                   const Area& visible)
{
    const int vw = visible.Width(), vh = visible.Height();
    std::vector<TColor32> out(size_t(vw) * size_t(vh), 0);
    if (visible.Empty() || from.Empty())
        return out;
    const TResampler kernel = src.Resampler();
    const Taps hx = AxisTaps(kernel, src.WrapMode(), from.left, from.Width(), fullW, visible.left,
                             visible.right);
    const Taps vy = AxisTaps(kernel, src.WrapMode(), from.top, from.Height(), fullH, visible.top,
                             visible.bottom);
    // Pixels are copied as they are, so even the colour of fully transparent ones survives.
    if (kernel == TResampler::Nearest) {
        for (int y = 0; y < vh; ++y) {
            const TColor32* line = src.ScanLine(vy.index[size_t(y)]);
            TColor32* o = out.data() + size_t(y) * size_t(vw);
            for (int x = 0; x < vw; ++x)
                o[x] = line[hx.index[size_t(x)]];
        }
        return out;
    }
    // Horizontal pass over the source rows that the vertical taps use.
    const auto [rowMin, rowMax] = std::minmax_element(vy.index.begin(), vy.index.end());
    // Wrapping can leave the taps out of order, so the span comes from the true minimum and
    // maximum, not from the first and last tap. The column span below is found for the same
    // reason.
    const int r0 = *rowMin, rows = *rowMax - *rowMin + 1;
    const auto [colMin, colMax] = std::minmax_element(hx.index.begin(), hx.index.end());
    const int c0 = *colMin, cols = *colMax - *colMin + 1;
    // Intermediate rows stay in floating point and alpha-weighted; going back to 8 bits here would
    // round twice and clip overshoot too early.
    std::vector<Acc> mid(size_t(rows) * size_t(vw));
    std::vector<Acc> weighted(static_cast<size_t>(cols));
    for (int r = 0; r < rows; ++r) {
        // Each source pixel is made alpha-weighted once, not once per tap.
        const TColor32* line = src.ScanLine(r0 + r) + c0;
        for (int x = 0; x < cols; ++x) {
            weighted[size_t(x)] = Acc{};
            weighted[size_t(x)].Add(line[x], 1.0f);
        }
        Acc* m = mid.data() + size_t(r) * size_t(vw);
        for (int x = 0; x < vw; ++x) {
            Acc acc;
            for (int k = hx.first[size_t(x)]; k < hx.first[size_t(x) + 1]; ++k)
                acc.Add(weighted[size_t(hx.index[size_t(k)] - c0)], hx.weight[size_t(k)]);
            m[x] = acc;
        }
    }
    // Vertical pass a whole row at a time, so the inner loop runs along memory.
    std::vector<Acc> row(static_cast<size_t>(vw));
    for (int y = 0; y < vh; ++y) {
        std::fill(row.begin(), row.end(), Acc{});
        for (int k = vy.first[size_t(y)]; k < vy.first[size_t(y) + 1]; ++k) {
            const Acc* m = mid.data() + size_t(vy.index[size_t(k)] - r0) * size_t(vw);
            const float w = vy.weight[size_t(k)];
            for (int x = 0; x < vw; ++x)
                row[size_t(x)].Add(m[x], w);
        }
        TColor32* o = out.data() + size_t(y) * size_t(vw);
        for (int x = 0; x < vw; ++x)
            o[x] = row[size_t(x)].Pixel();
    }
    return out;
}

}  // namespace bitmap_detail

// Walks the destination and maps each pixel back into this bitmap, which leaves no holes when the
// picture is enlarged or rotated.
void Bitmap32::TransformTo(Bitmap32& dst, const QTransform& transform) const
{
    if (Empty() || dst.Empty())
        return;
    bool invertible = false;
    const QTransform inverse = transform.inverted(&invertible);
    // A transform that flattens the picture to a line or point has no way back, so nothing is
    // drawn.
    if (!invertible)
        return;
    // Bounding box of the transformed picture, rounded outwards. A rotated picture leaves its
    // corners uncovered, and the test on u and v skips those pixels.
    const QRectF mapped = transform.mapRect(QRectF(0, 0, m_width, m_height));
    Area box{int(std::floor(mapped.left())), int(std::floor(mapped.top())),
             int(std::ceil(mapped.right())), int(std::ceil(mapped.bottom()))};
    box = box.Intersected(bitmap_detail::FromQRect(dst.BoundsRect()));
    if (box.Empty())
        return;
    const TResampler kernel = m_resampler;
    // The radius stays in source pixels whatever the transform's scale; unlike in AxisTaps, the
    // kernel is not widened.
    const double radius = KernelRadius(kernel);
    for (int y = box.top; y < box.bottom; ++y) {
        TColor32* line = dst.ScanLine(y);
        for (int x = box.left; x < box.right; ++x) {
            const QPointF p = inverse.map(QPointF(x + 0.5, y + 0.5));
            const double u = p.x(), v = p.y();
            // Written as a negated test so that a NaN coordinate is skipped as well. Passing it
            // makes u and v non-negative, so int() rounds them down to a valid pixel.
            if (!(u >= 0 && v >= 0 && u < m_width && v < m_height))
                continue;
            TColor32 F;
            if (kernel == TResampler::Nearest) {
                F = Pixel(int(u), int(v));
            } else {
                // Moves from edge-based coordinates to indices: u = 2.5 is the centre of pixel 2,
                // so cx = 2.0.
                const double cx = u - 0.5, cy = v - 0.5;
                bitmap_detail::Acc acc;
                double sum = 0.0;
                for (int j = int(std::ceil(cy - radius)); j <= int(std::floor(cy + radius)); ++j) {
                    const double wy = KernelValue(kernel, j - cy);
                    if (wy == 0.0)
                        continue;
                    const TColor32* row =
                        ScanLine(bitmap_detail::WrapIndex(j, 0, m_height, m_wrapMode));
                    for (int i = int(std::ceil(cx - radius)); i <= int(std::floor(cx + radius));
                         ++i) {
                        const double w = wy * KernelValue(kernel, i - cx);
                        if (w == 0.0)
                            continue;
                        acc.Add(row[bitmap_detail::WrapIndex(i, 0, m_width, m_wrapMode)], float(w));
                        sum += w;
                    }
                }
                // The same fallback as in AxisTaps for weights that cancel out.
                if (std::fabs(sum) < 1e-9) {
                    F = Pixel(int(u), int(v));
                } else {
                    // The sum is known only after both loops, so the accumulated pixel is
                    // normalised once here instead of tap by tap.
                    const auto inv = float(1.0 / sum);
                    bitmap_detail::Acc n;
                    n.Add(acc, inv);
                    F = n.Pixel();
                }
            }
            // The draw settings come from this bitmap, the source, not from dst.
            bitmap_detail::CombinePixel(*this, F, line[x]);
        }
    }
}

}  // namespace kf
