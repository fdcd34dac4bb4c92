// The project tree's texts: hint markup to Qt rich text, the wrap of long
// descriptions, the help and row texts of menu items and chapters, the
// thumbnail description and a titleset's minutes.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTextDocument>

#include "app/C_TextStorage.h"
#include "app/U_VTEditors.h"
#include "app/frames/segments_model.h"
#include "app/html_text.h"
#include "model/chapters.h"
#include "project_builder.h"

using namespace kf;

namespace {

// Checks the functions that turn stored hint markup, menu items, chapters and titlesets into the
// texts of the project tree. Most checks compare whole strings, so a change to wording, spacing or
// attribute order in the output has to be made here too. Wording comes from a TTextStorage opened
// on a named set, while the minutes are read from a TSegmentsModel over a small project. Plain
// serves the one check that lets Qt parse the rich text: it loads it into a document and reads the
// text back.
QString Plain(const QString& richText)
{
    QTextDocument doc;
    doc.setHtml(richText);
    return doc.toPlainText();
}

}  // namespace

TEST(TreeTexts, HintMarkupBecomesQtRichText)
{
    struct Case {
        const char* name;
        QString tms;
        QString rich;
    };
    // The number after idx: is a position in this list, so idx:1 is ":/b.png" and idx:9 has no
    // entry.
    const QStringList images = {":/a.png", ":/b.png"};
    // An IND gives a position from the left edge but a cell needs a width: stops at 16 and 150
    // make cells of 16 and 150 - 16 = 134, and the last cell gets none. Bold that spans a line
    // break is closed and reopened, so each paragraph has balanced tags.
    const Case cases[] = {
        {"bold across a line break", "<b>x<br>y</b>z",
         "<p style=\"margin:0\"><b>x</b></p><p style=\"margin:0\"><b>y</b>z</p>"},
        {"indent makes cells", "<b>Duration:</b><IND x=\"120\">00:01:00<br>",
         "<table cellspacing=\"0\" cellpadding=\"0\"><tr><td width=\"120\" "
         "valign=\"middle\"><b>Duration:</b>"
         "</td><td valign=\"middle\">00:01:00</td></tr></table>"},
        {"two stops", "<IND x=\"16\">a<IND x=\"150\">b",
         "<table cellspacing=\"0\" cellpadding=\"0\"><tr><td width=\"16\" valign=\"middle\"></td>"
         "<td width=\"134\" valign=\"middle\">a</td><td valign=\"middle\">b</td></tr></table>"},
        {"rule", "<B>Menu</B><hr><br>",
         "<p style=\"margin:0\"><b>Menu</b></p><hr><p style=\"margin:0\">&nbsp;</p>"},
        {"image by index, out of range dropped",
         "<IMG src=\"idx:1\" align=\"middle\"><IMG src=\"idx:9\">",
         "<p style=\"margin:0\"><img src=\":/b.png\" align=\"middle\"></p>"},
        {"file image", "<IMG src=\"file:///t/a b.png\">",
         "<p style=\"margin:0\"><img src=\"file:///t/a%20b.png\"></p>"},
        {"VCL colour, underline", "<FONT color=\"clred\"><u>Low</u></FONT> q",
         "<p style=\"margin:0\"><u><font color=\"#ff0000\">Low</font></u> q</p>"},
        {"unknown tags and a lone <", "<blink>a < b</blink>", "<p style=\"margin:0\">a &lt; b</p>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TmsToRichText(c.tms, images).toStdString(), c.rich.toStdString());
    }
    // Qt reads the cells back in order.
    EXPECT_EQ(
        Plain(TmsToRichText("<b>File(s):</b><IND x=\"120\">2<br><b>Audio(s):</b><IND x=\"120\">1"))
            .split(u'\n', Qt::SkipEmptyParts),
        (QStringList{"File(s):", "2", "Audio(s):", "1"}));
    EXPECT_EQ(VclColorToHtml("clSkyBlue"), "#a6caf0");
    EXPECT_EQ(VclColorToHtml("#00FF00"), "#00ff00");
    // Text that is not a colour gives an empty string, so its quote and tag characters do not
    // reach the markup.
    EXPECT_EQ(VclColorToHtml("red\"><script>"), "");
}

TEST(TreeTexts, DescriptionsWrapAtBreakCharacters)
{
    const QString chars = QStringLiteral("\t !,-.;?");
    struct Case {
        QString text;
        int max;
        QStringList lines;
    };
    // The break character stays at the end of its line and may exceed the limit: "aaaa bbbb" fits
    // 9 and keeps its space as a tenth character, but at 8 it is split after "aaaa ". A word
    // without a break character is not cut, however long. Joined again, the lines give the input.
    const Case cases[] = {
        {"short", 60, {"short"}},
        {"aaaa bbbb cccc", 9, {"aaaa bbbb ", "cccc"}},
        {"aaaa bbbb cccc", 8, {"aaaa ", "bbbb ", "cccc"}},
        {"one,two;three", 5, {"one,", "two;", "three"}},
        {"nobreakhereatall but", 6, {"nobreakhereatall ", "but"}},
        {"a  b", 2, {"a  ", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(WrapAtBreakChars(c.text, chars, c.max), c.lines);
    }
}

TEST(TreeTexts, MenuItemTexts)
{
    TTextStorage ts(QStringLiteral("Htm_ts"));
    TMenu_customizer c;
    c.SetLocation(ML_PLAY_EPISODE);
    c.Setoriginal_type(GT_TEXT);
    c.Setgfx_type(GT_TEXT);
    c.Setmenu_style(MNUS_TITLE);
    EXPECT_EQ(MenuItemNodeText(&c, false, ts),
              "\"Play title\" button text in Title menu - Use template default");
    // With the flag set the item stands for several pages, so both the page name and the chosen
    // action are left out.
    EXPECT_EQ(MenuItemNodeText(&c, true, ts), "\"Play title\" button text in several menu pages.");
    c.SetValue(QStringLiteral("Play <all>"));
    // The node text is plain, so the angle brackets stay as they are; the help below is markup and
    // has them escaped.
    EXPECT_EQ(MenuItemNodeText(&c, false, ts),
              "\"Play title\" button text in Title menu - Use text \"Play <all>\"");
    EXPECT_EQ(MenuItemHelp(c, false, ts),
              "<IMG src=\"idx:20\" align=\"middle\"><IND x=\"80\">Text for a \"Play Episode\" "
              "button<hr><br>"
              "<b>Text</b><IND x=\"120\">Play &lt;all&gt;<br><b>Style</b><IND x=\"120\"><br>"
              "<b>Menu page</b><IND x=\"120\">title<br>");
    EXPECT_EQ(MenuItemHelp(c, true, ts),
              "<IMG src=\"idx:20\" align=\"middle\"><IND x=\"80\">Text for a \"Play Episode\" "
              "button<hr><br>"
              "<b>Menu page</b><IND x=\"120\">several<br>");

    TMenu_customizer v;
    v.SetLocation(ML_PAGE_BACKGROUND);
    v.Setoriginal_type(GT_VIDEO);
    v.Setgfx_type(GT_VIDEO);
    v.Setmenu_style(MNUS_ROOT);
    v.SetValue(QStringLiteral("/v/intro.mkv"));
    // 75 seconds are shown as 00:01:15.
    v.SetSrc_start_pts(75 * test::kSecond);
    EXPECT_EQ(MenuItemNodeText(&v, false, ts),
              "Background video in Root menu - Use video sequence in \"intro.mkv\" starting from "
              "00:01:15");
    v.SetValue(QString());
    // Without a file the quoted name drops out and the start time stays. With one, only the file
    // name is shown, not its folder.
    EXPECT_EQ(MenuItemNodeText(&v, false, ts),
              "Background video in Root menu - Use video sequence starting from 00:01:15");
    v.Setcust_action(SNAPACTION_DELETE);
    // The removal wins over the start time, which is still set.
    EXPECT_EQ(MenuItemNodeText(&v, false, ts), "Background video in Root menu - Remove");
    EXPECT_EQ(MenuItemNodeText(nullptr, false, ts), "unavailable customizer");

    EXPECT_EQ(GraphicItemHeader(ML_AUDIO_BULLET, ts),
              "<IMG src=\"idx:2\" align=\"middle\"> <IND x=\"80\">Audio sequence<hr><br>");
    EXPECT_EQ(TextItemHeader(ML_PAGE_TITLE, ts),
              "<IMG src=\"idx:19\" align=\"middle\"><IND x=\"80\">Title text of the menu<hr><br>");
    // 40 has no text of its own as a location, so the general header is used; as a menu style
    // below it gives "Unknown".
    EXPECT_EQ(TextItemHeader(40, ts),
              "<IMG src=\"idx:19\" align=\"middle\"><IND x=\"80\">Text in menu<hr><br>");
    EXPECT_EQ(MenuStyleName(MNUS_SETTINGS, ts), "audio/subtitle settings");
    EXPECT_EQ(MenuStyleName(40, ts), "Unknown");
}

TEST(TreeTexts, ChapterHelpAndThumbnailDescription)
{
    QTemporaryDir dir;
    // The file really exists, because the description names an external file only if it is
    // present; a missing one falls back to the time in the title.
    const QString picture = test::MakeSizedFile(dir.path(), "pic.png", 10);
    TTextStorage ts(QStringLiteral("Menu_ts"));
    TChapter_collection chapters;
    Tchapter* c = static_cast<Tchapter*>(chapters.Add());
    c->SetLocation(ML_PLAY_CHAPTER);
    c->Setmenu_style(MNUS_CHAPTER);
    c->Setgfx_type(GT_BITMAP);
    c->SetText_label(QStringLiteral("Chapter #<c>"));
    c->Setcust_action(SNAPACTION_NOCHANGES);

    struct Case {
        const char* name;
        Esnap_action action;
        QString value;
        QString description;
    };
    const Case cases[] = {
        {"as in the template", SNAPACTION_NOCHANGES, {}, "As defined in the template"},
        {"hidden", SNAPACTION_DELETE, {}, "hidden"},
        {"external file present", SNAPACTION_REPLACE, picture,
         "Will be taken from external file \"pic.png\" at 01:05"},
        {"external file missing", SNAPACTION_REPLACE, dir.filePath("gone.png"),
         "Will be taken from 01:05"},
        {"from the title", SNAPACTION_REPLACE, {}, "Will be taken from 01:05"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        c->Setcust_action(k.action);
        c->SetValue(k.value);
        // Set again after the value, so the case's action holds whatever SetValue did to it.
        c->Setcust_action(k.action);
        // 65 seconds, shown as 01:05 in the descriptions.
        c->SetSrc_start_pts(65 * test::kSecond);
        EXPECT_EQ(DescribeThumbnail(*c, ts), k.description);
    }

    c->SetValue(QString());
    c->have_text = false;
    c->have_bg = true;
    // The flag picks the help: true for the button's text, false for its image. With have_text off
    // the text help ends in a note that the template does not use it; have_bg is on, and the image
    // help has no such note.
    EXPECT_EQ(ChapterItemHelp(*c, true, ts),
              "<IMG src=\"idx:20\" align=\"middle\"><IND x=\"80\">Text for a \"Play chapter\" "
              "button<hr><br>"
              "<b>Text</b><IND x=\"120\">Chapter #&lt;c&gt;<br><b>Style</b><IND x=\"120\"><br>"
              "<b>Menu page</b><IND x=\"120\">chapter<br><br><IND x=\"60\">Text not used in this "
              "template.");
    EXPECT_EQ(
        ChapterItemHelp(*c, false, ts),
        "<IMG src=\"idx:1\" align=\"middle\"> <IMG src=\"idx:4\" align=\"middle\"><IND x=\"80\">"
        "Video sequence or image for \"Play Chapter\" button<hr><br>"
        "<b>Image</b><IND x=\"120\">Taken from conversion<br><b>Menu page</b><IND "
        "x=\"120\">chapter<br>");
}

TEST(TreeTexts, TitlesetMinutesRoundToTheNearestAtLeastOne)
{
    QTemporaryDir dir;
    Tinput_titlesets project;
    // Values on both sides of the half minute: 89 s is 1.48 and gives 1, 91 s is 1.52 and gives 2.
    // 0 and 29 s would round to 0 and are raised to 1.
    const int seconds[] = {0, 29, 31, 89, 91};
    const int minutes[] = {1, 1, 1, 1, 2};
    for (int s : seconds)
        test::AddSimpleTitle(
            project, test::MakeSizedFile(dir.path(), QStringLiteral("c%1.mpg").arg(s), 1), s);
    TSegmentsModel model;
    model.SetProject(&project);
    // Root row 0 is not a titleset, hence one row more than the project's count and i + 1 below
    // for both the row and the printed number.
    model.SetRootCount(project.Count() + 1);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(seconds[i]);
        EXPECT_EQ(model.RootText(i + 1), QStringLiteral("Titleset %1 - ~%2 min. \"c%3\"")
                                             .arg(i + 1)
                                             .arg(minutes[i])
                                             .arg(seconds[i]));
    }
}
