// Parsing markup into block trees, the tree walks and trimming at breaks.
#include <gtest/gtest.h>

#include <thread>

#include "styled_text_util.h"

namespace kf {
namespace {

using test::ParseToString;

struct ParseCase {
    const char16_t* text;
    const char16_t* tree;
    int lines;
};

void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << QString::fromUtf16(c.text).toStdString();
}

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, GivesTree)
{
    const ParseCase& c = GetParam();
    test::EnsureSrtTags();
    TSrtBloc root(QString::fromUtf16(c.text));
    root.Parse();
    EXPECT_EQ(test::Serialise(&root), QString::fromUtf16(c.tree));
    EXPECT_EQ(CountTextLines(&root), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Markup, ParseTable,
    ::testing::Values(
        // plain text stays the root's own text
        ParseCase{u"abc", u"'abc'", 1}, ParseCase{u"", u"''", 1},
        // nesting and closing by class
        ParseCase{u"a <i>b</i> c", u"['a ', i['b'], ' c']", 1},
        ParseCase{u"<i>a</i><i>b</i>", u"[i['a'], i['b']]", 1},
        ParseCase{u"<i></i>x", u"[i, 'x']", 1},
        ParseCase{u"<i>a<b>b</b>c</i>d", u"[i['a', b['b'], 'c'], 'd']", 1},
        // unclosed: runs to the end, keeping its text as its own
        ParseCase{u"<i>b", u"[i'b']", 1},
        // a stray closing tag of a class not open becomes a tag of its own
        ParseCase{u"b</i>", u"['b', i]", 1},
        ParseCase{u"<i>a<b>b</i>c", u"[i['a', b['b', i'c']]]", 1},
        // crossed tags: </b> inside <i> opens bold again, </i> never closes
        ParseCase{u"<b><i>x</b></i>", u"[b[i['x', b[i]]]]", 1},
        // line breaks, both forms, any case; never closed
        ParseCase{u"x<br>y", u"['x', br, 'y']", 2},
        ParseCase{u"x<BR></br>y", u"['x', br, br, 'y']", 3},
        ParseCase{u"<i>a<br>b</i>", u"[i['a', br, 'b']]", 2}, ParseCase{u"<br/>", u"'<br/>'", 1},
        // letters in either case, nothing else between the brackets
        ParseCase{u"<I>x</i>", u"[i['x']]", 1}, ParseCase{u"< i>x", u"'< i>x'", 1},
        ParseCase{u"<u>a</U><s>b</s>", u"[u['a'], s['b']]", 1},
        ParseCase{u"<!b>x</!B>y", u"[!b['x'], 'y']", 1},
        ParseCase{u"<!i><!u><!s>z", u"[!i[!u[!s'z']]]", 1},
        // unknown tags and lone openers are text
        ParseCase{u"<q>x</q>", u"'<q>x</q>'", 1}, ParseCase{u"a<", u"'a<'", 1},
        ParseCase{u"a{", u"'a{'", 1}, ParseCase{u"<i", u"'<i'", 1},
        ParseCase{u"\u0130<\u0130>", u"'\u0130<\u0130>'", 1},
        // font tags
        ParseCase{u"<font size=\"20\" color=\"#FF0000\">x</font>y",
                  u"[font(size=20,color=FFFF0000)['x'], 'y']", 1},
        ParseCase{u"<FONT face=\"Arial\">x</Font>", u"[font(face=Arial)['x']]", 1},
        ParseCase{u"<font face=\"Arial Black\">x</font>", u"[font['x']]", 1},
        ParseCase{u"<font color=\"#GG0000\">x", u"'<font color=\"#GG0000\">x'", 1},
        ParseCase{u"<fonts size=\"3\">x", u"'<fonts size=\"3\">x'", 1},
        ParseCase{u"x</font>", u"['x', font]", 1},
        // override blocks never close; text after them is their subtree
        ParseCase{u"{\\i1}x", u"[ssa'x']", 1},
        ParseCase{u"{\\b1}a{\\b0}b", u"[ssa['a', ssa'b']]", 1},
        ParseCase{u"Hello{\\i1}", u"['Hello', ssa]", 1}, ParseCase{u"{comment}x", u"[ssa'x']", 1},
        ParseCase{u"{}x", u"[ssa'x']", 1}, ParseCase{u"{\\b1 x", u"'{\\b1 x'", 1},
        ParseCase{u"{/\\b1}x</b>", u"[ssa['x', b]]", 1},
        ParseCase{u"<i>a{\\b1}b</i>c", u"[i['a', ssa['b', i'c']]]", 1}));

TEST(Parse, DeepNestingStopsAtTheLimitAndKeepsTheText)
{
    test::EnsureSrtTags();
    // 64 levels are tags; the 65th and deeper stay text.
    const struct {
        int opened, depth;
    } cases[] = {{63, 63}, {64, 64}, {65, 64}, {5000, 64}};
    for (const auto& c : cases) {
        QString text;
        for (int i = 0; i < c.opened; ++i)
            text += "<i>";
        text += "x";
        TSrtBloc root(text);
        root.Parse();
        int depth = 0;
        QString plain;
        const TSrtBloc* b = &root;
        while (b->Children.Count() > 0) {
            const TSrtBloc* first = b->Children[0];
            if (dynamic_cast<const TSrtTag*>(first) == nullptr) {
                // the remaining tags and the text are plain blocks
                for (int i = 0; i < b->Children.Count(); ++i)
                    plain += b->Children[i]->Text;
                break;
            }
            ++depth;
            b = first;
        }
        if (b->Children.Count() == 0)
            plain = b->Text;  // the innermost tag holds the text itself
        EXPECT_EQ(depth, c.depth) << c.opened;
        EXPECT_EQ(plain, QString("<i>").repeated(c.opened - c.depth) + "x") << c.opened;
    }
    EXPECT_EQ(kMaxTagDepth, 64);
}

TEST(Parse, ParsingAgainReplacesChildren)
{
    test::EnsureSrtTags();
    TSrtBloc root("a<br>b");
    root.Parse();
    ASSERT_EQ(root.Children.Count(), 3);
    root.Text = "<i>c";
    root.Parse();
    EXPECT_EQ(test::Serialise(&root), "[i'c']");
}

TEST(Parse, PrototypesStayUntouchedByMatches)
{
    test::EnsureSrtTags();
    ASSERT_EQ(GSrtTagFactory->Count(), 11);
    // The registration order decides which prototype a text meets first.
    EXPECT_TRUE(dynamic_cast<const TSrtBRTag*>(GSrtTagFactory->Prototype(0)));
    EXPECT_TRUE(dynamic_cast<const TSrtFontTag*>(GSrtTagFactory->Prototype(5)));
    EXPECT_TRUE(dynamic_cast<const TSsaTag*>(GSrtTagFactory->Prototype(10)));

    const QString text = "<font size=\"30\" color=\"#00FF00\">";
    auto a = GSrtTagFactory->FindTagAt(text, 0, int(text.size()));
    ASSERT_TRUE(a);
    auto* font = dynamic_cast<const TSrtFontTag*>(GSrtTagFactory->Prototype(5));
    EXPECT_FALSE(font->HasSize);
    EXPECT_FALSE(font->HasColor);
    // A later match does not change an earlier result.
    const QString other = "<font face=\"X\">";
    auto b = GSrtTagFactory->FindTagAt(other, 0, int(other.size()));
    auto* fa = dynamic_cast<TSrtFontTag*>(a.get());
    auto* fb = dynamic_cast<TSrtFontTag*>(b.get());
    ASSERT_TRUE(fa && fb);
    EXPECT_TRUE(fa->HasSize && fa->HasColor && !fa->HasFace);
    EXPECT_EQ(fa->TagLength(), text.size());
    EXPECT_TRUE(fb->HasFace && !fb->HasSize);
}

TEST(Parse, TwoThreadsParsingAtOnceGetTheirOwnResults)
{
    test::EnsureSrtTags();
    const QString textA = "<font size=\"10\">a</font>{\\fs12\\an8}<i>b</i>";
    const QString textB = "<font color=\"#80FF0000\">c</font>{\\pos(5,6)\\b1}<br>d";
    const QString wantA = ParseToString(textA);
    const QString wantB = ParseToString(textB);
    ASSERT_NE(wantA, wantB);
    std::atomic<int> wrong{0};
    auto run = [&wrong](const QString& text, const QString& want) {
        for (int i = 0; i < 3000; ++i) {
            if (ParseToString(text) != want)
                ++wrong;
        }
    };
    std::thread ta(run, std::cref(textA), std::cref(wantA));
    std::thread tb(run, std::cref(textB), std::cref(wantB));
    ta.join();
    tb.join();
    EXPECT_EQ(wrong.load(), 0);
}

// ---------------------------------------------------------------- tree walks

TEST(TreeWalk, NeighboursInPreOrder)
{
    test::EnsureSrtTags();
    TSrtBloc root("a<i>b<b>c</b></i>d");
    root.Parse();
    ASSERT_EQ(test::Serialise(&root), "['a', i['b', b['c']], 'd']");
    // Pre-order: root, a, i, b, <b>, c, d
    std::vector<TSrtBloc*> order{&root,
                                 root.Children[0],
                                 root.Children[1],
                                 root.Children[1]->Children[0],
                                 root.Children[1]->Children[1],
                                 root.Children[1]->Children[1]->Children[0],
                                 root.Children[2]};
    for (size_t k = 0; k < order.size(); ++k) {
        EXPECT_EQ(FindPrecedingBlock(&root, order[k]), k == 0 ? nullptr : order[k - 1]) << k;
        EXPECT_EQ(FindFollowingBlock(&root, order[k]),
                  k + 1 == order.size() ? nullptr : order[k + 1])
            << k;
    }
    // Moving a child out keeps the neighbours of the rest right.
    std::unique_ptr<TSrtBloc> a = root.Children.Extract(0);
    EXPECT_EQ(a->Parent(), nullptr);
    EXPECT_EQ(FindFollowingBlock(&root, a.get()), nullptr);
    EXPECT_EQ(FindFollowingBlock(&root, &root), order[2]);
    EXPECT_EQ(FindPrecedingBlock(&root, order[6]), order[5]);
    EXPECT_EQ(FindPrecedingBlock(&root, order[2]), &root);
    TSrtBloc stranger("z");
    EXPECT_EQ(FindPrecedingBlock(&root, &stranger), nullptr);
    EXPECT_EQ(FindFollowingBlock(&root, &stranger), nullptr);
}

TEST(TreeWalk, HasText)
{
    struct Case {
        const char* text;
        bool has;
    } cases[] = {{"", false},
                 {"a", true},
                 {"<i></i>", false},
                 {"<i><b>x</b></i>", true},
                 {"<br>", false},
                 {"<font color=\"#FF0000\"></font>", false},
                 // a tag that carries a colour answers for itself only
                 {"<font size=\"9\">x</font>", true}};
    test::EnsureSrtTags();
    for (const Case& c : cases) {
        TSrtBloc root(c.text);
        root.Parse();
        EXPECT_EQ(root.HasText(), c.has) << c.text;
    }
    TSrtBloc root("<font color=\"#FF0000\">x</font>");
    root.Parse();
    EXPECT_FALSE(root.Children[0]->HasText());
}

// ---------------------------------------------------------------- trimming

TEST(Trim, SpacesAroundBreaksAndAtTheEnd)
{
    struct Case {
        const char* text;
        const char* tree;
    } cases[] = {
        {"a <br> b ", "['a', br, 'b']"},
        {"  a  ", "'  a'"},
        {"x <br>", "['x', br]"},
        {"<br>  ", "[br, '']"},
        {"a  <br><br>  b", "['a', br, br, 'b']"},
        // a block emptied by the trim passes it on, across tags
        {"a <i> </i><br> b", "['a', i[''], br, 'b']"},
        {"a<br> <i> b</i>", "['a', br, '', i['b']]"},
        {"<i>a </i><br>b", "[i['a'], br, 'b']"},
        // only U+0020 is stripped
        {"a\t<br>\u00a0b", "['a\t', br, '\u00a0b']"},
        // spaces away from breaks stay
        {" a <i> b </i> c", "[' a ', i[' b '], ' c']"},
    };
    test::EnsureSrtTags();
    for (const Case& c : cases) {
        TSrtBloc root(QString::fromUtf8(c.text));
        root.Parse();
        TrimTextAtBreaks(&root);
        EXPECT_EQ(test::Serialise(&root), QString::fromUtf8(c.tree)) << c.text;
    }
}

TEST(Trim, ManyBreaksStayCheap)
{
    // A walk over every earlier break for every break would take hours here.
    test::EnsureSrtTags();
    QString text;
    for (int i = 0; i < 20000; ++i)
        text += " x <br>  ";
    TSrtBloc root(text);
    root.Parse();
    TrimTextAtBreaks(&root);
    ASSERT_EQ(CountTextLines(&root), 20001);
    EXPECT_EQ(root.Children[0]->Text, " x");
    for (int i = 2; i < root.Children.Count() - 1; i += 2)
        ASSERT_EQ(root.Children[i]->Text, "x") << i;
    EXPECT_EQ(root.Children[root.Children.Count() - 1]->Text, "");
}

TEST(Trim, AnswersWhetherTextRemains)
{
    TSrtBloc b("  x  ");
    EXPECT_TRUE(TrimTrailingSpaces(&b));
    EXPECT_EQ(b.Text, "  x");
    EXPECT_TRUE(TrimLeadingSpaces(&b));
    EXPECT_EQ(b.Text, "x");
    TSrtBloc e("   ");
    EXPECT_FALSE(TrimLeadingSpaces(&e));
    EXPECT_TRUE(e.Text.isEmpty());
    EXPECT_FALSE(TrimTrailingSpaces(&e));
}

}  // namespace
}  // namespace kf
