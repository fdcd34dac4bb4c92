/*
 * Checks the blur pass, the choice of resampling kernel, the drawing order of the 32-bit subtitle
 * map and the helpers that make text fit. Most drawing tests use a fake engine whose glyphs are
 * solid rectangles, so the expected pixels can be worked out by geometry. A test points a map at
 * the engine and style of FakeMap32, sets the text, renders and then searches the target for exact
 * colours. The fitting helpers take the style and engine directly and need no map from the test.
 */
#include "text/subtitle_map32.h"

#include <gtest/gtest.h>

#include <QRect>
#include <cmath>

#include "platform/graphics/qt_text_engine.h"
#include "styled_text_util.h"

namespace kf {
namespace {

TEST(SubtitleMap32Blur, ExactValuesAndBorders)
{
    Bitmap32 b(3, 3);
    b.Clear(0);
    b.SetPixel(1, 1, 0xFF102030);
    b.SetPixel(0, 0, 0x10FFFFFF);
    // By the weights below, the centre becomes red 319 >> 4 = 19, green 383 >> 4 = 23, blue 447 >>
    // 4 = 27 and alpha 1036 >> 4 = 64. Alpha is averaged like the other channels.
    BlurPass(b);
    // Centre: 4/16 of itself plus 1/16 of the corner, truncated per channel.
    EXPECT_EQ(b.Pixel(1, 1), Color32((4 * 0x10 + 0xFF) >> 4, (4 * 0x20 + 0xFF) >> 4,
                                     (4 * 0x30 + 0xFF) >> 4, (4 * 0xFF + 0x10) >> 4));
    EXPECT_EQ(b.Pixel(0, 0), 0x10FFFFFFu);  // border kept
    EXPECT_EQ(b.Pixel(1, 0), 0u);

    // Two columns leave no inner pixel, so the pass must change nothing. A blurred zero among 0x80
    // neighbours would have risen above zero.
    Bitmap32 narrow(2, 5);
    narrow.Clear(0x80808080);
    narrow.SetPixel(1, 2, 0);
    BlurPass(narrow);
    EXPECT_EQ(narrow.Pixel(1, 2), 0u);
}

TEST(SubtitleMap32Kernel, NamesSelectKernelsAndUnknownIsBox)
{
    Bitmap32 b(4, 4);
    SelectResamplerKernel(b, "TLanczosKernel");
    EXPECT_EQ(ResamplerName(b.Resampler()), "TLanczosKernel");
    // A known kernel is selected first, so this also shows that an unknown name replaces the
    // earlier choice instead of keeping it.
    SelectResamplerKernel(b, "nonsense");
    EXPECT_EQ(ResamplerName(b.Resampler()), "TBoxKernel");
}

// Text, outline and shadow get distinct opaque colours so that a pixel tells which layer it came
// from. Outline size and shadow offset stay at the style's defaults, which the tests below take as
// 2 pixels each. A map keeps using this engine and style, so the struct must outlive it.
struct FakeMap32 {
    FakeTextEngine engine;
    TTypeSettingEntry style;
    FakeMap32()
    {
        test::EnsureSrtTags();
        style.SetBitmap32Renderer(true);
        TFont f;
        f.SetName("Fake");
        f.SetHeight(-20);
        style.SetFont(f);
        style.SetTextColor(0xFFFFFFFF);
        style.SetOutlineColor(0xFFFF0000);
        style.SetShadowColor(0xFF0000FF);
        style.SetBackGroundColor(0x00000000);
        style.SetShadowSharpness(0);
    }
};

// Matches the whole colour including alpha. Uniting with an empty rectangle gives the other one,
// so the first hit starts the bounds; without a hit the result stays empty and the callers' size
// checks fail.
QRect BoundsOf(const Bitmap32& b, TColor32 c)
{
    QRect r;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            if (b.Pixel(x, y) == c)
                r = r.united(QRect(x, y, 1, 1));
    return r;
}

// right() and bottom() are the last column and row inside the rectangle, so a direct neighbour is
// at distance 1. For columns 10 to 18, x = 20 gives dx = 2, and a point inside gives 0 on both
// axes.
double Distance(const QRect& g, int x, int y)
{
    const int dx = std::max({g.left() - x, 0, x - g.right()});
    const int dy = std::max({g.top() - y, 0, y - g.bottom()});
    return std::sqrt(double(dx * dx + dy * dy));
}

TEST(SubtitleMap32, OutlineIsADiscDilationAndTextIsOnTop)
{
    FakeMap32 m;
    m.style.SetShadowOffset(0);
    m.style.SetShadowColor(0x000000FF);  // invisible
    TSubtitleMap32 map(&m.style, &m.engine);
    map.SetText("a");
    map.Render(true);
    const Bitmap32& b = map.Target();
    const QRect glyph = BoundsOf(b, 0xFFFFFFFF);
    ASSERT_EQ(glyph.size(), QSize(9, 15));
    int wrong = 0;
    // The margin of 4 is wider than the outline radius of 2, so stray pixels beyond the outline
    // are counted as well.
    for (int y = glyph.top() - 4; y <= glyph.bottom() + 4; ++y) {
        for (int x = glyph.left() - 4; x <= glyph.right() + 4; ++x) {
            const double d = Distance(glyph, x, y);
            const TColor32 expected = d == 0 ? 0xFFFFFFFF : d <= 2 ? 0xFFFF0000 : 0x00000000;
            wrong += b.Pixel(x, y) != expected;
        }
    }
    EXPECT_EQ(wrong, 0);
    // The corner of the disc: (1, 1) is inside radius 2, (2, 1) is not.
    EXPECT_EQ(b.Pixel(glyph.right() + 1, glyph.bottom() + 1), 0xFFFF0000u);
    EXPECT_EQ(b.Pixel(glyph.right() + 2, glyph.bottom() + 1), 0x00000000u);
}

TEST(SubtitleMap32, ShadowUnderOutlineUnderTextAndBlendedOverThePicture)
{
    FakeMap32 m;
    m.style.SetShadowColor(0x800000FF);  // half-opaque blue, 2 pixels down-right
    m.style.SetBackGroundColor(0xFF00FF00);
    TSubtitleMap32 map(&m.style, &m.engine);
    map.SetText("a");
    map.Render(true);
    const Bitmap32& b = map.Target();
    const QRect glyph = BoundsOf(b, 0xFFFFFFFF);
    ASSERT_EQ(glyph.size(), QSize(9, 15));
    // Right below the outline's corner the shadow (radius 2, moved by 2) shows.
    const TColor32 shadow = b.Pixel(glyph.right() + 3, glyph.bottom() + 3);
    EXPECT_EQ(AlphaComponent(shadow), 255);  // blended, not replacing the backdrop
    EXPECT_GT(BlueComponent(shadow), 100);
    EXPECT_GT(GreenComponent(shadow), 100);
    // The shadow reaches this pixel too: moved back by 2 it lies 2 above the glyph's last column.
    // Red here proves the drawing order.
    EXPECT_EQ(b.Pixel(glyph.right() + 2, glyph.top()), 0xFFFF0000u);  // outline over shadow
    EXPECT_EQ(b.Pixel(glyph.left() - 3, glyph.top() - 3), 0xFF00FF00u);
}

TEST(SubtitleMap32, RenderThroughTheBaseDrawsInColour)
{
    FakeMap32 m;
    TSubtitleMap32 map32(&m.style, &m.engine);
    // The calls go through a base reference, so the colour drawing is reached only if Render is
    // overridden rather than hidden.
    TSubtitleMap& map = map32;
    map.SetText("a");
    map.Render(true);
    EXPECT_EQ(BoundsOf(map32.Target(), 0xFFFFFFFF).size(), QSize(9, 15));
}

TEST(SubtitleMap32, FontTagDrawsInItsOwnColour)
{
    FakeMap32 m;
    TSubtitleMap32 map(&m.style, &m.engine);
    map.SetText("a<font color=\"#00FF00\">b</font>");
    map.Render(true);
    EXPECT_EQ(BoundsOf(map.Target(), 0xFF00FF00).size(), QSize(9, 15));
    // If the second letter were white as well, the white bounds would span both letters and be 19
    // pixels wide.
    EXPECT_EQ(BoundsOf(map.Target(), 0xFFFFFFFF).size(), QSize(9, 15));
}

TEST(SubtitleMap32Fit, TruncateAndShrink)
{
    FakeMap32 m;
    m.style.SetWrapStyle(WS_NO_WORDWRAP);
    // 570 pixels between the margins: 2 + 10 per character + 2 => 56 fit.
    QString text(70, u'x');
    EXPECT_FALSE(TextFitsStyle(text, m.style, &m.engine));
    EXPECT_TRUE(TruncateTextToFit(text, m.style, &m.engine));
    EXPECT_EQ(text.size(), 56);
    EXPECT_TRUE(TextFitsStyle(text, m.style, &m.engine));

    // A character outside the basic plane is removed whole.
    QString emoji = QString(55, u'x') + QString::fromUtf8("\xF0\x9F\x98\x80") + "yy";
    // The string has 55 letters, a surrogate pair and two more letters. A plain cut at the 56
    // units that fit would keep the first half of the pair alone.
    EXPECT_TRUE(TruncateTextToFit(emoji, m.style, &m.engine));
    EXPECT_FALSE(emoji.back().isHighSurrogate());

    FakeMap32 big;
    big.style.SetWrapStyle(WS_NO_WORDWRAP);
    TFont f;
    f.SetName("Fake");
    f.SetSize(18);
    big.style.SetFont(f);
    big.style.SetBitmap32Renderer(true);
    big.style.SetTextColor(0xFFFFFF00);
    const QString line(60, u'x');
    // The style is changed in place: only the font size may shrink, so the text colour is checked
    // afterwards. At the starting size the 60 characters must be too wide, or the size would not
    // drop below 18.
    ASSERT_TRUE(ShrinkFontToFit(line, big.style, &big.engine));
    const int fitted = big.style.Font().Size();
    EXPECT_LT(fitted, 18);
    EXPECT_TRUE(TextFitsStyle(line, big.style, &big.engine));
    EXPECT_EQ(big.style.TextColor(), 0xFFFFFF00u);
    EXPECT_FALSE(ShrinkFontToFit(QString(2000, u'x'), big.style, &big.engine));
}

}  // namespace
}  // namespace kf
