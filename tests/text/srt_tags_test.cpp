// What each tag class reads from its markup: font tag attributes, override
// block commands, and the bounds put on values that come from files.
#include <gtest/gtest.h>

#include <QLocale>

#include "styled_text_util.h"

namespace kf {
namespace {

// Looks for a tag at offset 0 and hands it over as the class asked for. The result is null in two
// cases: nothing matches there, or the match is of another class. A null therefore does not prove
// that the text holds no tag.
template <class Tag>
std::unique_ptr<Tag> MatchTag(const QString& text)
{
    test::EnsureSrtTags();
    std::unique_ptr<TSrtTag> t = GSrtTagFactory->FindTagAt(text, 0, int(text.size()));
    if (!t)
        return nullptr;
    auto* tag = dynamic_cast<Tag*>(t.get());
    if (!tag)
        return nullptr;
    // Ownership moves only after the cast has succeeded. On the failed cast above, the base
    // pointer still owns the tag and frees it; without the release here, two owners would delete
    // the same object.
    t.release();
    return std::unique_ptr<Tag>(tag);
}

// Lists the attributes whose Has flag is set, in the fixed order below and not in the order of the
// markup. Expected strings must follow this order: "{\\fs100000\\fsp-5}" is written as "sp=0
// fs=432".
QString SsaAttributes(const TSsaTag& t)
{
    QStringList a;
    if (t.HasAlign)
        a << QStringLiteral("align=%1").arg(t.Align);
    if (t.HasBold)
        a << QStringLiteral("b=%1").arg(t.Bold);
    if (t.HasItalic)
        a << QStringLiteral("i=%1").arg(t.Italic);
    if (t.HasStrikeOut)
        a << QStringLiteral("s=%1").arg(t.StrikeOut);
    if (t.HasUnderline)
        a << QStringLiteral("u=%1").arg(t.Underline);
    if (t.HasPosX)
        a << QStringLiteral("x=%1").arg(t.PosX);
    if (t.HasPosY)
        a << QStringLiteral("y=%1").arg(t.PosY);
    if (t.HasAngle)
        a << QStringLiteral("angle=%1").arg(t.Angle);
    if (t.HasScaleX)
        a << QStringLiteral("scx=%1").arg(t.ScaleX);
    if (t.HasScaleY)
        a << QStringLiteral("scy=%1").arg(t.ScaleY);
    if (t.HasSpacing)
        a << QStringLiteral("sp=%1").arg(t.Spacing);
    if (t.HasFontName)
        a << "fn=" + t.FontName;
    if (t.HasFontSize)
        a << QStringLiteral("fs=%1").arg(t.FontSize);
    return a.join(' ');
}

TEST(SsaTag, Commands)
{
    // Legacy alignment is the column 1 to 3, plus 4 at the top or 8 in the middle, so \an8 is
    // 2+4=6 and \an4 is 1+8=9. An angle loses its whole turns but keeps its sign: -450 becomes
    // -90. A scale or angle command without a number falls back to 100 or 0, while spacing and
    // size without one set nothing.
    struct Case {
        const char16_t* block;
        const char16_t* attributes;
    } cases[] = {
        // alignment: numpad layout mapped to the legacy numbers, or legacy as is
        {u"{\\an8}", u"align=6"},
        {u"{\\an1}", u"align=1"},
        {u"{\\an4}", u"align=9"},
        {u"{\\an5}", u"align=10"},
        {u"{\\an7}", u"align=5"},
        {u"{\\an0}", u""},
        {u"{\\an10}", u""},
        {u"{\\anx}", u""},
        {u"{\\a6}", u"align=6"},
        {u"{\\a}", u""},
        // position: '.' always the decimal point, |y|, rounded half to even
        {u"{\\pos(100,200)}", u"x=100 y=200"},
        {u"{\\pos(100,-20)}", u"x=100 y=20"},
        {u"{\\pos(10.5,21.5)}", u"x=10 y=22"},
        {u"{\\pos( 7 , 8 )}", u"x=7 y=8"},
        {u"{\\pos(abc,5)}", u""},
        {u"{\\pos(5,abc)}", u""},
        {u"{\\pos(5)}", u""},
        {u"{\\pos(5,6,7)}", u""},
        {u"{\\pos(inf,5)}", u""},
        // on/off switches
        {u"{\\b1\\i0\\s1\\u1}", u"b=1 i=0 s=1 u=1"},
        {u"{\\b1\\b0}", u"b=0"},
        {u"{\\bx}", u"b=0"},
        // an unknown three-letter command is skipped, a longer one stops the block
        {u"{\\B1\\i1}", u"i=1"},
        {u"{\\b1\\c&H00FF00&\\i1}", u"b=1"},
        {u"{\\k10\\i1}", u""},
        {u"{\\fe1\\i1}", u"i=1"},
        {u"{comment}", u""},
        {u"{\\i1 comment}", u""},
        {u"{   \\i1}", u"i=1"},
        {u"{i1\\b1}", u""},  // "i" takes the backslash's place: the unknown "\1" stops the block
        {u"{}", u""},
        // font commands
        {u"{\\fscx50\\fs8}", u"scx=50 fs=8"},
        {u"{\\fscy75.5}", u"scy=76"},
        {u"{\\fscx}", u"scx=100"},
        {u"{\\fsp3}", u"sp=3"},
        {u"{\\fspx}", u""},
        {u"{\\fsabc}", u""},
        {u"{\\fsc}", u""},
        {u"{\\frz45}", u"angle=45"},
        {u"{\\fr-30.6}", u"angle=-31"},
        {u"{\\frz1,5}", u"angle=2"},
        {u"{\\frx30}", u"angle=30"},
        {u"{\\frz}", u"angle=0"},
        {u"{\\fnDejaVu Sans}", u"fn=DejaVu Sans"},
        {u"{\\fn\u041c\u043e\u0441\u043a\u0432\u0430}", u"fn=\u041c\u043e\u0441\u043a\u0432\u0430"},
        {u"{\\fn}", u""},
        // values from files are bounded
        {u"{\\pos(1e9,-1e9)}", u"x=8192 y=8192"},
        {u"{\\pos(-99999,0)}", u"x=-8192 y=0"},
        {u"{\\fscx0\\fscy99999999999999999999}", u"scx=1 scy=1000"},
        {u"{\\fscx-50}", u"scx=1"},
        {u"{\\fs100000\\fsp-5}", u"sp=0 fs=432"},
        {u"{\\fs0\\fsp999}", u"sp=255 fs=1"},
        {u"{\\fr720}", u"angle=0"},
        {u"{\\fr-450}", u"angle=-90"},
    };
    for (const Case& c : cases) {
        const QString block = QString::fromUtf16(c.block);
        auto tag = MatchTag<TSsaTag>(block);
        // Stops the test on a null tag, since the lines below dereference it.
        ASSERT_TRUE(tag) << block.toStdString();
        EXPECT_EQ(SsaAttributes(*tag), QString::fromUtf16(c.attributes)) << block.toStdString();
        // The length covers the block up to its brace even where an unknown command ended the
        // reading early, so the unread commands do not turn into visible text.
        EXPECT_EQ(tag->TagLength(), block.size()) << block.toStdString();
        EXPECT_FALSE(tag->Closing);
    }
}

// Four hundred nines are far above the largest double, about 1.8e308. The test fixes no exact
// angle, only that one is set and stays within a turn.
TEST(SsaTag, HugeAngleStaysInsideATurn)
{
    auto tag = MatchTag<TSsaTag>(QString("{\\fr") + QString(400, '9') + "}");
    ASSERT_TRUE(tag);
    EXPECT_TRUE(tag->HasAngle);
    EXPECT_LE(std::abs(tag->Angle), 360);
}

// In German the comma is the decimal separator and the point groups thousands, so reading by
// locale would not give these numbers. 20.6 rounds to 21, and 50.5 goes to the even 50.
TEST(SsaTag, NumbersIgnoreTheUserLocale)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    auto tag = MatchTag<TSsaTag>("{\\pos(10.4,20.6)\\fscx50.5}");
    // The default locale is process-wide. It is put back before the assertion, because a failing
    // ASSERT leaves the function and would pass the German locale on to later tests.
    QLocale::setDefault(saved);
    ASSERT_TRUE(tag);
    EXPECT_EQ(SsaAttributes(*tag), "x=10 y=21 scx=50");
}

// The matched block is 22 characters long, but the new instance reports 2, the length of a bare
// "{}". Code that needs the matched length must ask the tag that came from the match.
TEST(SsaTag, NewInstanceCopiesAttributesNotLength)
{
    auto tag = MatchTag<TSsaTag>("{\\an8\\b1\\fnX\\pos(3,4)}");
    ASSERT_TRUE(tag);
    auto copy = tag->NewInstance();
    auto* ssa = dynamic_cast<TSsaTag*>(copy.get());
    ASSERT_TRUE(ssa);
    EXPECT_EQ(SsaAttributes(*ssa), SsaAttributes(*tag));
    EXPECT_EQ(ssa->TagLength(), 2);
}

TEST(SsaTag, NeedsAClosingBrace)
{
    EXPECT_FALSE(MatchTag<TSsaTag>("{\\b1"));
    EXPECT_FALSE(MatchTag<TSsaTag>("<\\b1}"));
}

// The second argument is returned when no number can be read; -7 differs from the valid results
// here, so a fallback is easy to tell. In "1.000,5" the comma comes last and is the decimal point,
// so the earlier point is dropped. In "1-2" the minus is not in front, which spoils the number.
TEST(LenientNumber, KeepsDigitsSignAndTheLastPoint)
{
    struct Case {
        const char* text;
        double value;
    } cases[] = {{"12", 12},   {"1,5", 1.5},     {"1.000,5", 1000.5}, {"1,000.5", 1000.5},
                 {"12px", 12}, {"-3.25", -3.25}, {"abc", -7},         {"-", -7},
                 {"1-2", -7},  {"", -7},         {" 4 ", 4},          {"x4y.5z", 4.5}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(LenientNumber(c.text, -7), c.value) << c.text;
}

// A bad attribute has one of two effects. A colour with wrong digits, such as "#GG0000", rejects
// the whole tag, while an unusable size or face is dropped and the tag still matches. Alpha is
// inverted as 255 minus the value: 0x80 becomes 0x7F, and six digits give an opaque colour. Size
// 99999 is cut to 576, but 99999999999 does not fit 32 bits and is dropped.
TEST(FontTag, Attributes)
{
    struct Case {
        const char* tag;
        bool matches;
        const char* attributes;  // as the tree shows them
        int length;
    } cases[] = {
        {R"(<font size="20" color="#FF0000">)", true, "font(size=20,color=FFFF0000)", 32},
        // #AARRGGBB carries an inverted alpha
        {R"(<font color="#80FF0000">)", true, "font(color=7FFF0000)", 24},
        {R"(<font color="#00ff00">)", true, "font(color=FF00FF00)", 22},
        {R"(<font color="#">)", true, "font(color=FF000000)", 16},
        {R"(<font color="">)", true, "font(color=FF000000)", 15},
        {R"(<font color="#GG0000">)", false, "", 0},
        {R"(<font face="Arial">)", true, "font(face=Arial)", 19},
        {R"(<font face="Arial Black">)", true, "font", 25},
        {R"(<font face="Arial Black" size="12">)", true, "font(size=12)", 35},
        {R"(<font size = "14" unknown="1">)", true, "font(size=14)", 30},
        {R"(<FoNt size="9">)", true, "font(size=9)", 15},
        {R"(<font>)", true, "font", 6},
        {R"(<font size=20>)", true, "font", 14},
        {R"(<fonts size="3">)", false, "", 0},
        {R"(<font size="3")", false, "", 0},
        // sizes are character heights, bounded
        {R"(<font size="-20">)", true, "font", 17},  // '-' is no value character
        {R"(<font size="99999">)", true, "font(size=576)", 19},
        {R"(<font size="99999999999">)", true, "font", 25},
        {R"(<font size="0">)", true, "font(size=1)", 15},
        {R"(<font size="abc">)", true, "font", 17},
    };
    for (const Case& c : cases) {
        auto tag = MatchTag<TSrtFontTag>(c.tag);
        EXPECT_EQ(bool(tag), c.matches) << c.tag;
        // Rows that expect no match end here; their attributes and length are placeholders.
        if (!tag)
            continue;
        EXPECT_EQ(test::TagName(tag.get()), c.attributes) << c.tag;
        EXPECT_EQ(tag->TagLength(), c.length) << c.tag;
        EXPECT_FALSE(tag->Closing);
    }
    auto closing = MatchTag<TSrtFontTag>("</FONT>x");
    ASSERT_TRUE(closing);
    EXPECT_TRUE(closing->Closing);
    // The "x" after the bracket is not counted.
    EXPECT_EQ(closing->TagLength(), 7);
}

// Matching ignores case, and the slash adds one to the length: "<i>" is 3 and "</i>" is 4.
TEST(SimpleTags, LengthsAndClosingForms)
{
    struct Case {
        const char* text;
        const char* name;
        bool closing;
        int length;
    } cases[] = {{"<br>", "br", false, 4}, {"</BR>", "br", true, 5}, {"<i>", "i", false, 3},
                 {"</i>", "i", true, 4},   {"<B>", "b", false, 3},   {"</u>", "u", true, 4},
                 {"<s>", "s", false, 3},   {"<!i>", "!i", false, 4}, {"</!I>", "!i", true, 5},
                 {"<!b>", "!b", false, 4}, {"</!u>", "!u", true, 5}, {"<!S>", "!s", false, 4}};
    for (const Case& c : cases) {
        // Asking for the base class accepts whichever tag class matches, so the name check below
        // has to tell them apart.
        auto tag = MatchTag<TSrtTag>(c.text);
        ASSERT_TRUE(tag) << c.text;
        EXPECT_EQ(test::TagName(tag.get()), c.name) << c.text;
        EXPECT_EQ(tag->Closing, c.closing) << c.text;
        EXPECT_EQ(tag->TagLength(), c.length) << c.text;
    }
    for (const char* text : {"<i", "<!>", "<!x>", "</>", "<b >", "{i}x"}) {
        auto tag = MatchTag<TSrtTag>(text);
        // "{i}x" is a valid override block and does match, hence the second condition. The other
        // texts have to give null.
        EXPECT_TRUE(!tag || dynamic_cast<TSsaTag*>(tag.get())) << text;
    }
}

}  // namespace
}  // namespace kf
