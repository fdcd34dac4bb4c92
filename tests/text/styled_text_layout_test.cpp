// Measuring and drawing block trees through the text engine, what each tag
// changes in the drawing context, and the palette colours a text claims.
#include <gtest/gtest.h>

#include <QFile>

#include "platform/graphics/bitmap32.h"
#include "platform/graphics/font_collection.h"
#include "platform/graphics/qt_text_engine.h"
#include "styled_text_util.h"
#include "text/type_setting.h"

namespace kf {
namespace {

// Fake engine: em = -height, advance (em + 1) / 2, cell = em + em / 4; a
// character covers x in [pen, pen + advance - 1), y in [pen + em/4, pen + em).
struct Layout {
    // InitDrawContext comes before the settings because it resets the context: it leaves UseGdi
    // false and the scale at 0, which is why the scale is set to 100 here. A negative height gives
    // the em in pixels, so -20 is an em of 20. The context keeps a pointer to this object's
    // engine, so a Layout must not be copied or moved.
    explicit Layout(const QString& text, bool gdi = true, int fontHeight = -20) : root(text)
    {
        test::EnsureSrtTags();
        root.Parse();
        InitDrawContext(context);
        context.Engine = &engine;
        context.UseGdi = gdi;
        context.ScaleX = context.ScaleY = 100;
        context.CurrentFont.SetHeight(fontHeight);
        context.CurrentFont.SetColor(0x0000FF);  // red, as Windows colours go
    }

    // Measure must run first, since ComputeLineMetrics builds its lines from the sizes stored in
    // the blocks. The vector gets one entry per line, which is the number of breaks plus one:
    // "a<br>" has two, the second with width 0.
    QString LineMetrics()
    {
        root.Measure(context);
        std::vector<TLineMetrics> lines(size_t(CountTextLines(&root)));
        ComputeLineMetrics(lines, &root);
        QStringList out;
        for (const TLineMetrics& m : lines)
            out << QStringLiteral("%1/%2/%3").arg(m.Width).arg(m.FontHeight).arg(m.Height);
        return out.join(';');
    }

    // The context points at this member, unless a test sets another engine, so it has to live as
    // long as the context is used.
    FakeTextEngine engine;
    TSrtBloc root;
    TDrawContext context;
};

// With an em of 20 the advance is 21/2=10 and the cell 20+5=25; with 40 they are 20 and 50. So
// "a", a 40-high "b" and "c" give 10+20+10=40, and the tallest block sets the line height. \fs
// counts points at 96 dpi: 30*96/72=40. Spacing is added to each character, so \fsp3 gives
// 2*(10+3)=26. The last row applies it too, 2*(10+5)=30, although the caller has UseGdi off.
TEST(Measure, LineMetricsWithTheFakeEngine)
{
    struct Case {
        const char16_t* text;
        bool gdi;
        int spacing;
        const char* lines;  // width/font height/height per line
    } cases[] = {
        // an empty text still has the height of a space
        {u"", true, 0, "0/20/25"},
        {u"ab", true, 0, "20/20/25"},
        {u"a<br>bcd", true, 0, "10/20/25;30/20/25"},
        {u"a<br>", true, 0, "10/20/25;0/20/25"},
        {u"a<font size=\"40\">b</font>c", true, 0, "40/40/50"},
        // a tag's change lasts for its subtree only
        {u"<font size=\"40\">b</font><br>c", true, 0, "20/40/50;10/20/25"},
        {u"{\\fscx50\\fscy200}abcd", true, 0, "20/40/50"},
        {u"{\\fs30}ab", true, 0, "40/40/50"},
        {u"{\\fsp3}ab", true, 0, "26/20/25"},
        {u"ab", true, 2, "24/20/25"},
        // the other way: size in points, no character extra, cell as font height
        {u"ab", false, 5, "20/25/25"},
        // a face in a font tag switches its subtree to the bitmap renderer's way
        {u"<font face=\"X\">ab</font>", false, 5, "30/25/25"},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        Layout l(text, c.gdi);
        // Set after construction, because the constructor resets the context, and before
        // measuring, because the widths include it.
        l.context.CharSpacing = uint8_t(c.spacing);
        EXPECT_EQ(l.LineMetrics(), c.lines) << text.toStdString();
    }
}

// A block measures only its own text. After parsing, the root and the <i> tag hold none, as their
// text sits in child blocks, so both are 0 wide. The root still has the height of a space, 25.
TEST(Measure, BlocksKeepTheirOwnMeasures)
{
    Layout l("a<i>bc</i>");
    l.root.Measure(l.context);
    EXPECT_EQ(l.root.Width, 0);
    EXPECT_EQ(l.root.Height, 25);
    EXPECT_EQ(l.root.Children[0]->Width, 10);
    EXPECT_EQ(l.root.Children[1]->Width, 0);
    EXPECT_EQ(l.root.Children[1]->Children[0]->Width, 20);
    // Measuring leaves the caller's context as it was.
    EXPECT_EQ(l.context.LineIndex, 0);
    EXPECT_EQ(l.context.CurrentFont.Height(), -20);
}

// ---------------------------------------------------------------- drawing

std::vector<QPoint> Covered(const Bitmap32& b)
{
    // A pixel counts as covered when it is not 0, so this works only on a target that was blank
    // before drawing. On a prefilled one, the background would count as well.
    std::vector<QPoint> pts;
    for (int y = 0; y < b.Height(); ++y) {
        for (int x = 0; x < b.Width(); ++x) {
            if (b.Pixel(x, y) != 0)
                pts.push_back(QPoint(x, y));
        }
    }
    return pts;
}

// Uniting with a null QRect gives the other rectangle, so the first point starts the area. An
// empty list leaves a null rectangle with width and height 0.
QRect Bounds(const std::vector<QPoint>& pts)
{
    QRect r;
    for (const QPoint& p : pts)
        r |= QRect(p, QSize(1, 1));
    return r;
}

TEST(Draw, LevelsAtThePenAndAcrossLines)
{
    Layout l("ab<br>c", true, -8);  // em 8: advance 4, boxes 3 wide, rows 2..7
    Bitmap32 target(40, 30);
    l.context.TargetBitmap = &target;
    l.root.Measure(l.context);
    // The first run starts at PenX and PenY, while a break moves the pen to the start held in
    // Lines for the next line. That is why the first entry and the pen get the same values by
    // hand.
    l.context.Lines = {{2, 3, 0, 0, 0}, {20, 15, 0, 0, 0}};
    l.context.LineCount = 2;
    l.context.PenX = 2;
    l.context.PenY = 3;
    l.root.Draw(l.context);
    const auto pts = Covered(target);
    // Three characters, each 6 rows high and 3 pixels wide, make 54. Overlapping or missing boxes
    // would change the count.
    ASSERT_EQ(pts.size(), 3u * 6u * 3u);
    for (const QPoint& p : pts)
        EXPECT_EQ(target.Pixel(p.x(), p.y()), 0xFFFF0000u);
    EXPECT_EQ(target.Pixel(2, 5), 0xFFFF0000u);
    EXPECT_EQ(target.Pixel(5, 5), 0u);  // the gap between the boxes
    // The second character starts at 2+4=6. Its rows begin at 3+2=5 and end at 10, so this is its
    // lowest row.
    EXPECT_EQ(target.Pixel(6, 10), 0xFFFF0000u);
    EXPECT_EQ(target.Pixel(20, 17), 0xFFFF0000u);  // 'c' on the second line
    EXPECT_EQ(l.context.LineIndex, 1);
    // The second line starts at 20 and "c" advances by 4. Unlike Measure, Draw leaves the caller's
    // line index and pen moved.
    EXPECT_EQ(l.context.PenX, 24);
    EXPECT_EQ(l.context.CurrentFont.Height(), -8);
}

// The advance is 4, so the three characters start at 0, 4 and 8, and row 3 lies inside the covered
// rows 2 to 7.
TEST(Draw, FontTagColourGoesThroughTheMapper)
{
    Layout l("a<font color=\"#00FF00\">b</font>c", true, -8);
    Bitmap32 target(20, 10);
    l.context.TargetBitmap = &target;
    // Windows colour values keep red in the low byte.
    l.context.ColorMapper = [](uint32_t argb) {
        // Swaps red and blue and drops alpha: 0xFFFF0000 becomes 0x0000FF. Green stays in place,
        // so 0xFF00FF00 becomes 0x00FF00.
        return TColor(((argb & 0xFF) << 16) | (argb & 0xFF00) | ((argb >> 16) & 0xFF));
    };
    l.root.Measure(l.context);
    l.root.Draw(l.context);
    EXPECT_EQ(target.Pixel(0, 3), 0xFFFF0000u);
    EXPECT_EQ(target.Pixel(4, 3), 0xFF00FF00u);
    EXPECT_EQ(target.Pixel(8, 3), 0xFFFF0000u);  // the colour ends with the tag
    // Without a mapper a font tag's colour is not used.
    Layout plain("<font color=\"#00FF00\">b</font>", true, -8);
    Bitmap32 t2(20, 10);
    plain.context.TargetBitmap = &t2;
    plain.root.Measure(plain.context);
    plain.root.Draw(plain.context);
    EXPECT_EQ(t2.Pixel(0, 3), 0xFFFF0000u);
}

// A plain "a" covers 3 by 6 pixels. Scaling x by 200 doubles the width, scaling y by 50 halves the
// height, and a quarter turn swaps the two. The pen and the centre of rotation lie well inside the
// target, so no pixel is lost at an edge.
TEST(Draw, ScaledAndRotatedRunsReachTheTarget)
{
    struct Case {
        const char* text;
        int width;  // of the covered area
        int height;
    } cases[] = {{"a", 3, 6}, {"{\\fscx200}a", 6, 6}, {"{\\fscy50}a", 3, 3}, {"{\\frz90}a", 6, 3}};
    for (const Case& c : cases) {
        Layout l(c.text, true, -8);
        Bitmap32 target(40, 40);
        l.context.TargetBitmap = &target;
        l.context.RotCenterX = 20;
        l.context.RotCenterY = 20;
        l.root.Measure(l.context);
        l.context.PenX = 16;
        l.context.PenY = 16;
        l.root.Draw(l.context);
        const auto pts = Covered(target);
        // The count and the bounds work together: if the number of pixels equals width times
        // height of the bounds, the area is a solid rectangle without holes from scaling or
        // rotation.
        EXPECT_EQ(int(pts.size()), c.width * c.height) << c.text;
        const QRect r = Bounds(pts);
        EXPECT_EQ(r.width(), c.width) << c.text;
        EXPECT_EQ(r.height(), c.height) << c.text;
        for (const QPoint& p : pts)
            EXPECT_EQ(target.Pixel(p.x(), p.y()), 0xFFFF0000u) << c.text;
    }
}

// With an em of 40 the advance is 20. From pen x -30, "a" ends left of the target, while "b"
// covers x from -10 to 8 and rows from 5 to 34, so part of it must show. The second run is turned
// and ten times as wide, which takes the clipping through the transformed path as well.
TEST(Draw, RunsOutsideTheTargetAreClipped)
{
    Layout l("abcdefgh{\\frz30\\fscx1000}ijk", true, -40);
    Bitmap32 target(16, 16);
    l.context.TargetBitmap = &target;
    l.root.Measure(l.context);
    l.context.PenX = -30;
    l.context.PenY = -5;
    l.root.Draw(l.context);
    EXPECT_FALSE(Covered(target).empty());
}

// The target is filled with a colour that is neither 0 nor the text colour, so a pixel left alone
// can be told from one that was cleared. Column 3 is the gap after the box, and row 8 is the first
// one below it.
TEST(DrawCoverage, RaisesAlphaAndTakesTheBlockColour)
{
    Layout l("a", true, -8);
    Bitmap32 target(10, 10);
    target.Clear(0x40123456);
    l.context.TargetBitmap = &target;
    l.context.AntiAlias = 4;
    l.root.Measure(l.context);
    l.root.DrawCoverage(l.context);
    EXPECT_EQ(l.root.Color, 0xFFFF0000u);
    EXPECT_EQ(target.Pixel(0, 2), 0xFFFF0000u);
    EXPECT_EQ(target.Pixel(3, 2), 0x40123456u);  // not covered: left alone
    EXPECT_EQ(target.Pixel(0, 8), 0x40123456u);
}

// The Qt engine with a font loaded by file: levels never blend, coverage does.
class QtDraw : public ::testing::Test {
protected:
    // Runs once for the suite. The file must provide the family that Prepare selects by name,
    // "DejaVu Sans".
    static void SetUpTestSuite()
    {
        const QString path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
        ASSERT_TRUE(QFile::exists(path)) << "fonts-dejavu-core is needed";
        AddApplicationFontFile(path);
    }

    // Engine and font are set before Measure because the sizes depend on both. The context stores
    // only the address of the target, so the bitmap has to outlive the drawing. A test may move
    // the pen afterwards, as the rotation test does.
    void Prepare(Layout& l, Bitmap32& target)
    {
        l.context.Engine = &engine;
        l.context.CurrentFont.SetName("DejaVu Sans");
        l.context.TargetBitmap = &target;
        l.root.Measure(l.context);
        l.context.PenX = 4;
        l.context.PenY = 4;
    }

    QtTextEngine engine;
};

TEST_F(QtDraw, LevelsHoldOneValueAndCoverageIsSmooth)
{
    Layout l("Hello <i>world</i>", true, -20);
    Bitmap32 levels(200, 40);
    Prepare(l, levels);
    EXPECT_EQ(l.root.Children[0]->FontHeight, 20);
    // Exact glyph widths depend on the font and its rasterising, so this test sets lower limits
    // for widths and pixel counts.
    EXPECT_GT(l.root.Children[0]->Width, 40);
    l.root.Draw(l.context);
    const auto pts = Covered(levels);
    EXPECT_GT(pts.size(), 100u);
    // A single blended edge pixel would differ from the full colour, so this shows that Draw
    // writes opaque pixels only.
    for (const QPoint& p : pts)
        ASSERT_EQ(levels.Pixel(p.x(), p.y()), 0xFFFF0000u);
    EXPECT_GT(Bounds(pts).width(), 100);

    Layout c("Hello", false, -20);
    Bitmap32 cover(200, 40);
    Prepare(c, cover);
    c.context.AntiAlias = 4;
    c.root.DrawCoverage(c.context);
    int partial = 0;
    for (const QPoint& p : Covered(cover)) {
        const uint8_t a = AlphaComponent(cover.Pixel(p.x(), p.y()));
        partial += a > 0 && a < 255;
        // The colour is stored unmultiplied: a pixel of alpha 128 still holds red 0xFF, where
        // premultiplied storage would hold about 0x80.
        EXPECT_EQ(cover.Pixel(p.x(), p.y()) & 0xFFFFFF, 0xFF0000u);
    }
    EXPECT_GT(partial, 10);
}

TEST_F(QtDraw, RotatedRunStandsUpright)
{
    Layout l("{\\frz90}Hello", true, -20);
    Bitmap32 target(120, 120);
    Prepare(l, target);
    // Replaces the pen at 4,4 from Prepare, so that the turned run stays close to the centre of
    // rotation and inside the bitmap.
    l.context.PenX = 40;
    l.context.PenY = 60;
    l.context.RotCenterX = 60;
    l.context.RotCenterY = 60;
    l.root.Draw(l.context);
    const QRect r = Bounds(Covered(target));
    // Lying flat, the word is wider than it is high, so the ratio shows the turn. The comparison
    // is strict, so an empty drawing, with 0 for both sizes, fails too.
    EXPECT_GT(r.height(), 2 * r.width()) << r.width() << "x" << r.height();
}

// ---------------------------------------------------------------- tag state

TDrawContext ApplyTag(const QString& markup, TFontStyles start)
{
    // Applies one tag to a freshly initialised context and returns the result. The start style and
    // the scale are set after InitDrawContext, which would reset them.
    test::EnsureSrtTags();
    TDrawContext c;
    InitDrawContext(c);
    c.CurrentFont.SetStyle(start);
    c.ScaleX = c.ScaleY = 100;
    auto tag = GSrtTagFactory->FindTagAt(markup, 0, int(markup.size()));
    // ASSERT needs a function returning void, so this one uses EXPECT and guards the call below
    // itself.
    EXPECT_TRUE(tag) << markup.toStdString();
    if (tag)
        tag->NewInstance()->ApplyStyle(c);
    return c;
}

TEST(TagState, StyleTags)
{
    const TFontStyles all = FontStyleBit(fsBold) | FontStyleBit(fsItalic) |
                            FontStyleBit(fsUnderline) | FontStyleBit(fsStrikeOut);
    struct Case {
        const char* markup;
        TFontStyles start;
        TFontStyles result;
    } cases[] = {
        {"<i>", 0, FontStyleBit(fsItalic)},
        {"<b>", FontStyleBit(fsItalic), TFontStyles(FontStyleBit(fsItalic) | FontStyleBit(fsBold))},
        {"<u>", 0, FontStyleBit(fsUnderline)},
        {"<s>", 0, FontStyleBit(fsStrikeOut)},
        {"<i>", FontStyleBit(fsItalic), FontStyleBit(fsItalic)},
        {"<!i>", all, TFontStyles(all & ~FontStyleBit(fsItalic))},
        {"<!b>", all, TFontStyles(all & ~FontStyleBit(fsBold))},
        {"<!u>", all, TFontStyles(all & ~FontStyleBit(fsUnderline))},
        {"<!s>", all, TFontStyles(all & ~FontStyleBit(fsStrikeOut))},
        {"<!b>", 0, 0},
        {"{\\b1\\i1\\u1\\s1}", 0, all},
        {"{\\b0\\u0}", all, TFontStyles(FontStyleBit(fsItalic) | FontStyleBit(fsStrikeOut))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ApplyTag(c.markup, c.start).CurrentFont.Style(), c.result) << c.markup;
}

TEST(TagState, FontTag)
{
    TDrawContext c = ApplyTag(R"(<font size="24" face="Serif" color="#FF0000">)", 0);
    // The tag's size becomes a negative height, so 24 is an em of 24 pixels. \fs differs: it sets
    // the size in points.
    EXPECT_EQ(c.CurrentFont.Height(), -24);
    EXPECT_EQ(c.CurrentFont.Name(), "Serif");
    // Switched on by the face attribute. The second tag below has no face and leaves it off.
    EXPECT_TRUE(c.UseGdi);
    EXPECT_EQ(c.CurrentFont.Color(), clWindowText);  // no mapper: colour unused

    test::EnsureSrtTags();
    const QString markup = R"(<font color="#80FF0000">)";
    auto tag = GSrtTagFactory->FindTagAt(markup, 0, int(markup.size()));
    ASSERT_TRUE(tag);
    // This context is built by hand because the mapper must be in place before ApplyStyle, and
    // ApplyTag offers no way to set it.
    TDrawContext m;
    InitDrawContext(m);
    uint32_t seen = 0;
    m.ColorMapper = [&seen](uint32_t argb) {
        seen = argb;
        return TColor(7);
    };
    tag->ApplyStyle(m);
    // The mapper receives the colour with its alpha already inverted, 0xFF-0x80=0x7F. Its answer,
    // 7, is stored as it is, which shows that the result is used and not the input.
    EXPECT_EQ(seen, 0x7FFF0000u);
    EXPECT_EQ(m.CurrentFont.Color(), 7);
    EXPECT_FALSE(m.UseGdi);
    EXPECT_EQ(m.CurrentFont.Height(), TDrawFont().Height());
}

TEST(TagState, OverrideBlock)
{
    TDrawContext c =
        ApplyTag("{\\fnDejaVu Serif\\fs30\\fsp4\\frz45\\fscx50\\fscy70\\an8\\pos(1,2)}", 0);
    EXPECT_EQ(c.CurrentFont.Name(), "DejaVu Serif");
    EXPECT_EQ(c.CurrentFont.Size(), 30);
    EXPECT_EQ(c.CharSpacing, 4);
    EXPECT_EQ(c.Angle, 45);
    EXPECT_EQ(c.ScaleX, 50);
    EXPECT_EQ(c.ScaleY, 70);
    // alignment and position belong to the layout
    EXPECT_EQ(c.PenX, 0);
    EXPECT_EQ(c.PenY, 0);
    // A block without commands sets no Has flag, so the bold style, scale and angle from ApplyTag
    // come through unchanged.
    TDrawContext none = ApplyTag("{comment}", FontStyleBit(fsBold));
    EXPECT_EQ(none.CurrentFont.Style(), FontStyleBit(fsBold));
    EXPECT_EQ(none.ScaleX, 100);
    EXPECT_EQ(none.Angle, 0);
}

// A break first advances LineIndex, then takes the pen from that entry of Lines. The first call
// therefore goes to the second entry, 7 and 30, and the 5 and 6 are not used.
TEST(TagState, LineBreakMovesThePenOnlyWhileDrawing)
{
    test::EnsureSrtTags();
    TSrtBRTag br;
    TDrawContext c;
    InitDrawContext(c);
    c.Lines = {{5, 6, 0, 0, 0}, {7, 30, 0, 0, 0}};
    c.LineCount = 2;
    // A negative index turns the break off: neither the index nor the pen changes.
    c.LineIndex = -1;
    br.ApplyStyle(c);
    EXPECT_EQ(c.LineIndex, -1);
    EXPECT_EQ(c.PenY, 0);
    c.LineIndex = 0;
    br.ApplyStyle(c);
    EXPECT_EQ(c.LineIndex, 1);
    EXPECT_EQ(c.PenX, 7);
    EXPECT_EQ(c.PenY, 30);
    br.ApplyStyle(c);  // no third line: the pen stays
    // The index goes on counting past LineCount, so it can be 2 with two lines. Code that uses it
    // to read Lines has to check it against LineCount first.
    EXPECT_EQ(c.LineIndex, 2);
    EXPECT_EQ(c.PenY, 30);
}

// The fields are changed first, so the checks show a real reset and not just the values of a new
// object.
TEST(DrawContext, InitAndFinalize)
{
    TDrawContext c;
    c.PenX = 9;
    c.Lines.resize(3);
    c.CurrentFont.SetHeight(-99);
    InitDrawContext(c);
    EXPECT_EQ(c.PenX, 0);
    EXPECT_TRUE(c.Lines.empty());
    EXPECT_EQ(c.CurrentFont.Height(), TDrawFont().Height());
    EXPECT_FALSE(c.UseGdi);
    EXPECT_EQ(c.ScaleX, 0);
    EXPECT_FALSE(c.ColorMapper);
    // The count and the loop below together fix the exact set: 13 bits are set, and the 13 listed
    // characters are all among them.
    EXPECT_EQ(c.Separators.count(), 13u);
    for (char ch : {'\t', '\n', '\r', ' ', '!', '#', '*', ',', '.', ':', ';', '?', '|'})
        EXPECT_TRUE(c.Separators.test(uint8_t(ch))) << ch;
    c.Lines.resize(2);
    FinalizeDrawContext(c);
    EXPECT_TRUE(c.Lines.empty());
}

// ---------------------------------------------------------------- colours

TEST(AllocateColors, FontTagsClaimFreeStyleColours)
{
    // Colours take the places text, shadow and outline in that order. In "a" followed by a red
    // tag, the plain text keeps the first place, so red replaces the shadow and both results are
    // 2. With four colours the counter reaches 4 while the returned number stays at 3. "#80000000"
    // has its alpha inverted to 0x7F, which equals the default shadow, so it takes no new place.
    struct Case {
        const char* text;
        int colours;
        int counter;
        uint32_t text_, shadow, outline;
    } cases[] = {
        {"", 0, 0, 0xFFFFFFFF, 0x7F000000, 0xFF000000},
        {"abc", 1, 1, 0xFFFFFFFF, 0x7F000000, 0xFF000000},
        {"<i>a</i>b", 1, 1, 0xFFFFFFFF, 0x7F000000, 0xFF000000},
        // the first colour takes the text's place
        {R"(<font color="#FF0000">x</font>)", 1, 1, 0xFFFF0000, 0x7F000000, 0xFF000000},
        {R"(a<font color="#FF0000">x</font>)", 2, 2, 0xFFFFFFFF, 0xFFFF0000, 0xFF000000},
        {R"(a<font color="#FF0000">b</font><font color="#00FF00">c</font>)", 3, 3, 0xFFFFFFFF,
         0xFFFF0000, 0xFF00FF00},
        // a fourth colour gets no place of its own
        {R"(a<font color="#FF0000">b</font><font color="#00FF00">c</font><font color="#0000FF">d</font>)",
         3, 4, 0xFFFFFFFF, 0xFFFF0000, 0xFF00FF00},
        // a colour the style has already claims nothing
        {R"(<font color="#FFFFFF">x</font>)", 1, 1, 0xFFFFFFFF, 0x7F000000, 0xFF000000},
        {R"(<font color="#80000000">x</font>)", 1, 1, 0xFFFFFFFF, 0x7F000000, 0xFF000000},
        {R"(<font size="30">x</font>)", 1, 1, 0xFFFFFFFF, 0x7F000000, 0xFF000000},
    };
    test::EnsureSrtTags();
    for (const Case& c : cases) {
        // A new style for each row, because AllocateColors overwrites its colours.
        TTypeSettingEntry style;
        ASSERT_EQ(style.TextColor(), 0xFFFFFFFFu);
        TSrtBloc root(c.text);
        root.Parse();
        // Passed by reference and carried through the whole tree, so it has to start at 0 for each
        // text.
        int counter = 0;
        EXPECT_EQ(root.AllocateColors(style, counter), c.colours) << c.text;
        EXPECT_EQ(counter, c.counter) << c.text;
        EXPECT_EQ(style.TextColor(), c.text_) << c.text;
        EXPECT_EQ(style.ShadowColor(), c.shadow) << c.text;
        EXPECT_EQ(style.OutlineColor(), c.outline) << c.text;
    }
}

// White, red and green fill the three places, so the fourth colour, 0xF0F0F0, has to share one. It
// is 15 away from white in each channel, but 240 away from red or green in two of them. The tag's
// own Color is rewritten to the colour chosen, so drawing afterwards uses a colour the style has.
TEST(AllocateColors, BeyondThreeColoursTheNearestIsTaken)
{
    test::EnsureSrtTags();
    TTypeSettingEntry style;
    TSrtBloc root(
        R"(a<font color="#FF0000">b</font><font color="#00FF00">c</font><font color="#F0F0F0">d</font>)");
    root.Parse();
    int counter = 0;
    root.AllocateColors(style, counter);
    // Child 0 is the plain "a", so the fourth colour belongs to child 3.
    auto* last = dynamic_cast<TSrtFontTag*>(root.Children[3]);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->Color, 0xFFFFFFFFu);  // white text is nearest to light grey
}

}  // namespace
}  // namespace kf
