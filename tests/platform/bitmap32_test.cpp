#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QTransform>
#include <cmath>
#include <random>

#include "platform/errors.h"
#include "platform/graphics/bitmap32.h"

using namespace kf;

namespace {

const TResampler kAllResamplers[] = {
    TResampler::Nearest, TResampler::Box,      TResampler::Linear,   TResampler::Cosine,
    TResampler::Spline,  TResampler::Mitchell, TResampler::Cubic,    TResampler::Hermite,
    TResampler::Lanczos, TResampler::Gaussian, TResampler::Blackman, TResampler::Hann,
    TResampler::Hamming,
};

Bitmap32 Numbered(int w, int h)
{
    Bitmap32 b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixel(x, y, Color32(uint8_t(x * 16 + 1), uint8_t(y * 16 + 1), 7));
    return b;
}

}  // namespace

TEST(Bitmap32Pixels, BlendAndMergeTable)
{
    struct Case {
        TColor32 F, B;
        uint8_t master;
        TColor32 blend, merge;
    };
    const Case cases[] = {
        // Transparent source or master 0: target unchanged.
        {0x00FF0000, 0xFF123456, 255, 0xFF123456, 0xFF123456},
        {0xFFFF0000, 0xFF123456, 0, 0xFF123456, 0xFF123456},
        // Opaque source replaces.
        {0xFFFF0000, 0x80123456, 255, 0xFFFF0000, 0xFFFF0000},
        // Half red over opaque blue: both modes agree.
        {0x80FF0000, 0xFF0000FF, 255, 0xFF80007F, 0xFF80007F},
        // Master alpha scales the source alpha: 255*128/255 = 128.
        {0xFFFF0000, 0xFF0000FF, 128, 0xFF80007F, 0xFF80007F},
        // 255 white at master 51 over black: 20 %.
        {0xFFFFFFFF, 0xFF000000, 51, 0xFF333333, 0xFF333333},
        // Source alpha and master multiply: 128*128/255 = 64.
        {0x80FFFFFF, 0xFF000000, 128, 0xFF404040, 0xFF404040},
        // Over a transparent target blend mixes in the target's colour,
        // merge keeps the source colour.
        {0x80FF0000, 0x000000FF, 255, 0x8080007F, 0x80FF0000},
        // Two half-transparent pixels: merge weighs the target by its alpha.
        {0x80FF0000, 0x800000FF, 255, 0xC080007F, 0xC0AA0055},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.F << " on " << c.B << " m=" << std::dec << int(c.master));
        EXPECT_EQ(BlendPixel(c.F, c.B, c.master), c.blend);
        EXPECT_EQ(MergePixel(c.F, c.B, c.master), c.merge);
    }
}

TEST(Bitmap32Pixels, MergeMatchesPorterDuffOver)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<uint32_t> any;
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < 20000; ++i) {
        const TColor32 F = any(rng), B = any(rng);
        const int m = byte(rng);
        // The effective source alpha is rounded to 8 bits first.
        const double fa = std::round((F >> 24) * m / 255.0) / 255.0, ba = (B >> 24) / 255.0;
        const double ra = fa + ba * (1 - fa);
        const TColor32 got = MergePixel(F, B, uint8_t(m));
        if (fa == 0) {
            ASSERT_EQ(got, B);
            continue;
        }
        ASSERT_NEAR(double(got >> 24), ra * 255, 1.0);
        for (int s = 0; s < 24; s += 8) {
            const double fc = (F >> s) & 0xFF, bc = (B >> s) & 0xFF;
            const double expected = (fc * fa + bc * ba * (1 - fa)) / ra;
            ASSERT_NEAR(double((got >> s) & 0xFF), expected, 1.5)
                << std::hex << F << " on " << B << std::dec << " m=" << m;
        }
    }
}

TEST(Bitmap32Draw, DrawModes)
{
    Bitmap32 src(2, 1);
    src.SetPixel(0, 0, 0x80FF0000);
    src.SetPixel(1, 0, 0x00000000);
    const TColor32 back = 0xFF0000FF;

    struct Case {
        TDrawMode draw;
        TCombineMode combine;
        uint8_t master;
        TColor32 p0, p1;
    };
    const Case cases[] = {
        {dmOpaque, cmBlend, 10, 0x80FF0000, 0x00000000},  // copies; master ignored
        {dmBlend, cmBlend, 255, 0xFF80007F, back},
        {dmBlend, cmMerge, 255, 0xFF80007F, back},
        {dmBlend, cmBlend, 0, back, back},
        {dmTransparent, cmBlend, 255, 0x80FF0000, back},  // key: outer colour 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.draw) * 10 + int(c.combine));
        Bitmap32 dst(4, 2);
        dst.Clear(back);
        src.SetDrawMode(c.draw);
        src.SetCombineMode(c.combine);
        src.SetMasterAlpha(c.master);
        src.DrawTo(dst, 1, 1);
        EXPECT_EQ(dst.Pixel(1, 1), c.p0);
        EXPECT_EQ(dst.Pixel(2, 1), c.p1);
        EXPECT_EQ(dst.Pixel(1, 0), back);
        EXPECT_EQ(dst.Pixel(3, 1), back);
    }

    // Custom: the callback sees source, target and master alpha.
    Bitmap32 dst(2, 1);
    dst.Clear(0x11111111);
    src.SetDrawMode(dmCustom);
    src.SetMasterAlpha(77);
    src.SetOnPixelCombine([](TColor32 F, TColor32& B, uint8_t M) { B = (F ^ B) + M; });
    src.DrawTo(dst, 0, 0);
    EXPECT_EQ(dst.Pixel(0, 0), (0x80FF0000u ^ 0x11111111u) + 77);
    EXPECT_EQ(dst.Pixel(1, 0), 0x11111111u + 77);
}

TEST(Bitmap32Draw, ClippingOnBothSides)
{
    const Bitmap32 src = Numbered(4, 3);
    Bitmap32 dst(3, 2);
    // Placed at (-2, -1): source (2..3, 1..2) lands on (0..1, 0..1).
    src.DrawTo(dst, -2, -1);
    EXPECT_EQ(dst.Pixel(0, 0), src.Pixel(2, 1));
    EXPECT_EQ(dst.Pixel(1, 1), src.Pixel(3, 2));
    EXPECT_EQ(dst.Pixel(2, 0), 0u);
    // A source rectangle reaching outside the source is clipped, keeping the origin.
    Bitmap32 dst2(6, 6);
    src.DrawTo(dst2, 1, 1, QRect(-1, -1, 3, 3));
    EXPECT_EQ(dst2.Pixel(1, 1), 0u);
    EXPECT_EQ(dst2.Pixel(2, 2), src.Pixel(0, 0));
    EXPECT_EQ(dst2.Pixel(3, 3), src.Pixel(1, 1));
    EXPECT_EQ(dst2.Pixel(4, 4), 0u);
    // Far outside: nothing happens.
    src.DrawTo(dst2, 100, -100);
    src.DrawTo(dst2, QRect(-50, -50, 20, 20));
}

TEST(Bitmap32Resample, ConstantStaysConstant)
{
    for (TColor32 colour : {0xFF3C9A11u, 0x80F0200Au}) {
        Bitmap32 src(7, 5);
        src.Clear(colour);
        for (TResampler r : kAllResamplers) {
            src.SetResampler(r);
            for (QSize size : {QSize(16, 11), QSize(3, 2), QSize(20, 1)}) {
                SCOPED_TRACE(ResamplerName(r).toStdString() + " " + std::to_string(size.width()));
                const Bitmap32 out = src.Stretched(size.width(), size.height());
                ASSERT_EQ(out.Width(), size.width());
                for (int y = 0; y < out.Height(); ++y)
                    for (int x = 0; x < out.Width(); ++x)
                        ASSERT_EQ(out.Pixel(x, y), colour) << x << "," << y;
            }
        }
    }
}

TEST(Bitmap32Resample, NearestDoubleDuplicatesPixels)
{
    const Bitmap32 src = Numbered(3, 2);
    Bitmap32 dst(6, 4);
    src.DrawTo(dst, QRect(0, 0, 6, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            ASSERT_EQ(dst.Pixel(x, y), src.Pixel(x / 2, y / 2)) << x << "," << y;
}

TEST(Bitmap32Resample, RampStaysRamp)
{
    // Red = 20 * x. Kernels that reproduce straight lines give 20 * c at the
    // sampling centre c, away from the clamped edges.
    Bitmap32 ramp(12, 1);
    for (int x = 0; x < 12; ++x)
        ramp.SetPixel(x, 0, Color32(uint8_t(20 * x), 0, 0));
    struct Case {
        TResampler r;
        int width;
    };
    const Case cases[] = {
        {TResampler::Linear, 24}, {TResampler::Linear, 6},    {TResampler::Linear, 36},
        {TResampler::Cubic, 24},  {TResampler::Mitchell, 24}, {TResampler::Spline, 24},
        {TResampler::Cubic, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ResamplerName(c.r).toStdString() + " " + std::to_string(c.width));
        ramp.SetResampler(c.r);
        const Bitmap32 out = ramp.Stretched(c.width, 1);
        const double step = 12.0 / c.width;
        const double reach = KernelRadius(c.r) * std::max(1.0, step) + 1;
        for (int i = 0; i < c.width; ++i) {
            const double centre = (i + 0.5) * step - 0.5;
            if (centre - reach < 0 || centre + reach > 11)
                continue;
            EXPECT_NEAR(RedComponent(out.Pixel(i, 0)), 20 * centre, 1.0) << i;
            EXPECT_EQ(AlphaComponent(out.Pixel(i, 0)), 255);
        }
    }
}

TEST(Bitmap32Resample, TransparentNeighboursLendNoColour)
{
    // Opaque red beside transparent green: in between, alpha fades while the
    // colour stays red.
    Bitmap32 src(4, 1);
    src.SetPixel(0, 0, 0xFFFF0000);
    src.SetPixel(1, 0, 0xFFFF0000);
    src.SetPixel(2, 0, 0x0000FF00);
    src.SetPixel(3, 0, 0x0000FF00);
    for (TResampler r : {TResampler::Linear, TResampler::Cubic, TResampler::Lanczos}) {
        src.SetResampler(r);
        const Bitmap32 out = src.Stretched(16, 1);
        for (int x = 0; x < 16; ++x) {
            const TColor32 p = out.Pixel(x, 0);
            if (AlphaComponent(p) > 8) {
                EXPECT_EQ(p & 0xFFFFFF, 0xFF0000u) << ResamplerName(r).toStdString() << " " << x;
            }
        }
        // Alpha falls from opaque to clear (the sinc kernel rings a little).
        EXPECT_GE(AlphaComponent(out.Pixel(0, 0)), 240);
        EXPECT_LE(AlphaComponent(out.Pixel(15, 0)), 10);
        EXPECT_GT(AlphaComponent(out.Pixel(6, 0)), AlphaComponent(out.Pixel(9, 0)));
    }
}

TEST(Bitmap32Resample, ClippedStretchEqualsPartOfWholeStretch)
{
    Bitmap32 src = Numbered(5, 4);
    src.SetPixel(2, 2, 0x40FFFFFF);
    for (TResampler r : {TResampler::Nearest, TResampler::Cubic, TResampler::Box}) {
        src.SetResampler(r);
        const Bitmap32 whole = src.Stretched(13, 9);
        Bitmap32 dst(8, 5);
        src.DrawTo(dst, QRect(-3, -2, 13, 9));
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(dst.Pixel(x, y), whole.Pixel(x + 3, y + 2))
                    << ResamplerName(r).toStdString() << " " << x << "," << y;
    }
}

TEST(Bitmap32Resample, KernelNames)
{
    const char* names[] = {"TBoxKernel",      "TLinearKernel",   "TCosineKernel",
                           "TSplineKernel",   "TMitchellKernel", "TCubicKernel",
                           "THermiteKernel",  "TLanczosKernel",  "TGaussianKernel",
                           "TBlackmanKernel", "THannKernel",     "THammingKernel"};
    for (const char* n : names)
        EXPECT_EQ(ResamplerName(ResamplerByKernelName(QLatin1String(n))), QLatin1String(n));
    EXPECT_EQ(ResamplerByKernelName(QStringLiteral("TCubicKernel")), TResampler::Cubic);
    EXPECT_EQ(ResamplerByKernelName(QStringLiteral("tcubickernel")), TResampler::Box);
    EXPECT_EQ(ResamplerByKernelName(QString()), TResampler::Box);
}

TEST(Bitmap32Draw, Tiling)
{
    const Bitmap32 src = Numbered(2, 2);
    struct Case {
        QRect area;
        int tw, th;
    };
    const Case cases[] = {
        {QRect(1, 1, 5, 3), 2, 2},      // unscaled, partial last tiles
        {QRect(-3, -1, 20, 20), 2, 2},  // starts outside the target
        {QRect(0, 0, 7, 5), 4, 4},      // stretched tiles (nearest: each pixel doubled)
        {QRect(2, 3, 3, 1), 4, 4},      // a single partial tile
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.area.x() * 100 + c.area.y());
        Bitmap32 dst(8, 6);
        dst.Clear(0xFFABCDEF);
        src.TileTo(dst, c.area, c.tw, c.th);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) {
                TColor32 expected = 0xFFABCDEF;
                if (c.area.contains(x, y)) {
                    const int tx = (x - c.area.x()) % c.tw, ty = (y - c.area.y()) % c.th;
                    expected = src.Pixel(tx * 2 / c.tw, ty * 2 / c.th);
                }
                ASSERT_EQ(dst.Pixel(x, y), expected) << x << "," << y;
            }
    }
}

TEST(Bitmap32Draw, TransformWithNearestMovesPixelsExactly)
{
    const Bitmap32 src = Numbered(3, 2);
    // Translation by whole pixels equals a plain transfer.
    Bitmap32 a(6, 6), b(6, 6);
    src.TransformTo(a, QTransform::fromTranslate(2, 3));
    src.DrawTo(b, 2, 3);
    EXPECT_EQ(std::vector<TColor32>(a.Bits(), a.Bits() + 36),
              std::vector<TColor32>(b.Bits(), b.Bits() + 36));
    // A quarter turn: (x, y) -> (1 - y, x) maps the 3x2 picture onto 2x3.
    Bitmap32 r(2, 3);
    QTransform t(0, 1, -1, 0, 2, 0);  // x' = -y + 2, y' = x
    src.TransformTo(r, t);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(r.Pixel(1 - y, x), src.Pixel(x, y)) << x << "," << y;
    // Kernel sampling of a constant picture under rotation stays constant.
    Bitmap32 flat(10, 10);
    flat.Clear(0xC0102030);
    flat.SetResampler(TResampler::Cubic);
    Bitmap32 out(20, 20);
    QTransform rot;
    rot.translate(10, 10).rotate(30).translate(-5, -5);
    flat.TransformTo(out, rot);
    EXPECT_EQ(out.Pixel(10, 10), 0xC0102030u);
    EXPECT_EQ(out.Pixel(0, 19), 0u);
}

TEST(Bitmap32Qt, ImageSharesPixels)
{
    Bitmap32 b(5, 3);
    QImage view = b.Image();
    ASSERT_EQ(view.format(), QImage::Format_ARGB32);
    EXPECT_EQ(view.constBits(), reinterpret_cast<const uchar*>(b.Bits()));
    {
        QPainter p(&view);
        p.fillRect(QRect(1, 1, 2, 1), QColor(10, 20, 30));
    }
    EXPECT_EQ(b.Pixel(1, 1), Color32(10, 20, 30));
    EXPECT_EQ(b.Pixel(0, 0), 0u);
    b.SetPixel(4, 2, 0x80402010);
    EXPECT_EQ(b.ConstImage().pixel(4, 2), 0x80402010u);

    // Assign converts any format; pixels without alpha become opaque.
    QImage rgb(4, 2, QImage::Format_RGB888);
    rgb.fill(QColor(1, 2, 3));
    rgb.setPixel(3, 1, qRgb(200, 100, 50));
    Bitmap32 c;
    c.SetResampler(TResampler::Cubic);
    c.Assign(rgb);
    EXPECT_EQ(c.Width(), 4);
    EXPECT_EQ(c.Pixel(0, 0), 0xFF010203u);
    EXPECT_EQ(c.Pixel(3, 1), 0xFFC86432u);
    EXPECT_EQ(c.Resampler(), TResampler::Cubic);
    c.Assign(QImage());
    EXPECT_TRUE(c.Empty());
}

TEST(Bitmap32Size, LimitsAndEmptySizes)
{
    Bitmap32 b(3, 3);
    b.Clear(0xFFFFFFFF);
    EXPECT_THROW(b.SetSize(kMaxBitmapSide + 1, 1), Error);
    EXPECT_THROW(b.SetSize(8192, 8192), Error);  // sides fine, area too large
    EXPECT_EQ(b.Width(), 3);
    EXPECT_EQ(b.Pixel(2, 2), 0xFFFFFFFFu);  // untouched by the refusal
    b.SetSize(-4, 7);
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.Height(), 0);
    EXPECT_TRUE(b.Image().isNull());
    // Operations on empty bitmaps are harmless.
    Bitmap32 d(2, 2);
    b.DrawTo(d, QRect(0, 0, 2, 2));
    b.TileTo(d, d.BoundsRect(), 1, 1);
    EXPECT_EQ(b.Stretched(4, 4).Pixel(3, 3), 0u);
}

TEST(Bitmap32Size, FillAndAlpha)
{
    Bitmap32 b(4, 4);
    b.FillRect(QRect(2, 2, 10, 10), 0xFF00FF00);
    EXPECT_EQ(b.Pixel(1, 1), 0u);
    EXPECT_EQ(b.Pixel(3, 3), 0xFF00FF00u);
    b.FillRectT(QRect(0, 0, 4, 4), 0x80FF0000);
    EXPECT_EQ(b.Pixel(3, 3), BlendPixel(0x80FF0000, 0xFF00FF00));
    b.ResetAlpha(9);
    EXPECT_EQ(b.Pixel(3, 3) >> 24, 9u);
    EXPECT_EQ(b.PixelS(-1, 0), b.OuterColor());
    b.SetPixelS(4, 0, 1);  // ignored
}
