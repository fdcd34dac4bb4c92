/*
 * Tests how menu templates are read from ini files into scenes, graphics and buttons, and how a
 * list of templates is filled by scanning a folder on another thread. Loading tests set a file
 * name first and then call LoadFromFile, where true reads the names alone and false reads the
 * pages too. Some tests use templates from the data folder, others write small ini files into a
 * temporary folder or build pages in memory. The scan tests install a dispatcher that runs queued
 * main-thread work only when the test pumps it, so the scan moves on only while they do so.
 * Durations are in microseconds.
 */
#include "model/menu_templates.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <thread>

#include "foundation/image_loaders.h"
#include "platform/main_thread_dispatcher.h"
#include "support/fixtures.h"

namespace kf {
namespace {

QString FixtureFile()
{
    return QString::fromUtf8(KF_TEST_DATA_DIR) + "/templates/plain_blue/plain_blue.ini";
}

QString FixtureFolder()
{
    return QString::fromUtf8(KF_TEST_DATA_DIR) + "/templates/plain_blue/";
}

// Creates the parent folders first, so nested paths such as classic/old/old.ini need no setup. A
// failed open is a fatal assertion, but it leaves only this helper: the calling test runs on with
// the failure recorded.
void WriteFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(data);
}

// Gives the least content a names-only load accepts; a full load refuses it, because it has no
// pages. The closing newline lets callers append a pages section directly. No test writes
// missing.png, so such a template has a preview name without a picture.
QByteArray NamesOnlyIni(const QString& name)
{
    return "[KFT\\localized_names]\nCount=1\n[KFT\\localized_names\\Item0]\nlocale=1033\n"
           "template_name=" +
           name.toUtf8() + "\nThumbnail=missing.png\n";
}

// Ties the image loaders to a scope. Declare it before objects that may decode pictures: locals
// are destroyed in reverse order, so the loaders are then freed last.
class ImageLoaderScope {
public:
    ImageLoaderScope() { InitImageLoaders(); }
    ~ImageLoaderScope() { FreeImageLoaders(); }
};

TEST(MenuTemplate, FixtureLoadsIntoTheObjectTree)
{
    TMenu_Template tpl;
    tpl.SetFileName(FixtureFile());
    ASSERT_TRUE(tpl.LoadFromFile(false));
    EXPECT_TRUE(tpl.IsLoaded());
    EXPECT_EQ(tpl.Folder(), FixtureFolder());

    // Fatal assertion, because the lines below index into the list; the same holds for the other
    // ASSERT_EQ checks on counts.
    ASSERT_EQ(tpl.localized_names.Count(), 2);
    EXPECT_EQ(tpl.localized_names.GetItem(1)->template_name, QString::fromUtf8("Bleu simple"));
    EXPECT_EQ(tpl.localized_names.GetItem(1)->locale_name, QString::fromUtf8("Français"));
    tpl.SetLocale(1036);
    EXPECT_EQ(tpl.GetLocalizedName(), "Bleu simple");
    tpl.SetLocale(0x0407);  // unknown: the first entry
    EXPECT_EQ(tpl.GetLocalizedName(), "Plain Blue");
    EXPECT_EQ(tpl.GetLocalizedThumbnail(), FixtureFolder() + "thumb.png");

    ASSERT_EQ(tpl.TypeSettings.Count(), 1);
    EXPECT_EQ(tpl.TypeSettings.Usage(), TSU_VIDEO);

    ASSERT_EQ(tpl.pages.Count(), 2);
    TMenu_Scene* main = tpl.pages.GetItem(0);
    EXPECT_EQ(main->style, MNUS_ROOT);
    // 11500000 microseconds, so 11.5 s for the parts of the page together.
    EXPECT_EQ(main->GetTotalDuration(), 11500000);
    EXPECT_EQ(main->thumb, FixtureFolder() + "images/bg.png");
    ASSERT_EQ(main->blocks.Count(), 1);
    const TMenu_Graphics& gfx = main->blocks.GetItem(0)->Gfx;
    ASSERT_EQ(gfx.Count(), 3);
    // A backslash path becomes an absolute one that exists; texts stay texts.
    EXPECT_EQ(gfx.GetItem(0)->value(), FixtureFolder() + "images/bg.png");
    EXPECT_EQ(gfx.GetItem(0)->GetLocalizedValue(), FixtureFolder() + "images/bg.png");
    EXPECT_EQ(gfx.GetItem(1)->value(), "Play Movie");
    EXPECT_EQ(gfx.GetItem(1)->Locale(), 1033);
    EXPECT_TRUE(gfx.GetItem(2)->stored_customizable());
    ASSERT_NE(gfx.GetItem(1)->GetTypeSetting(), nullptr);
    EXPECT_EQ(gfx.GetItem(1)->GetTypeSetting()->Name(), "Title");
    EXPECT_EQ(main->audios.GetItem(0)->value(), FixtureFolder() + "sound/loop.wav");

    ASSERT_EQ(main->buttons.Count(), 3);
    EXPECT_TRUE(main->buttons.GetItem(0)->Default());
    EXPECT_EQ(main->buttons.GetItem(0)->GetDownButton(), main->buttons.GetItem(1));
    ASSERT_EQ(main->buttons.color_schemes.Count(), 1);
    EXPECT_EQ(main->buttons.color_schemes.GetItem(0)->selection_pattern, 0xFFFF0000u);
    // Colours written as signed decimals read as the same 32 bits.
    EXPECT_EQ(main->buttons.color_schemes.GetItem(0)->action_pattern, 0xFF00FF00u);
    EXPECT_EQ(main->buttons.pattern, 0xFFFFFFFFu);

    // The stated count of a million buttons yields the four that exist.
    TMenu_Scene* chapters = tpl.pages.GetItem(1);
    EXPECT_EQ(chapters->buttons.Count(), 4);
    // Counts by location, not by page: the chapter page has four buttons, but only three of them
    // play a chapter.
    EXPECT_EQ(tpl.CountButtonsAt(ML_PLAY_CHAPTER), 3);

    TMenu_Scene* page = nullptr;
    EXPECT_EQ(tpl.pages.FindButton(ML_PLAY_CHAPTER, 2, &page), chapters->buttons.GetItem(1));
    EXPECT_EQ(page, chapters);
    // The title is a text, so a search over GT_ALL finds it and the GT_BITMAP search below returns
    // null. The page pointer is set to the scene that holds the match.
    EXPECT_EQ(tpl.pages.FindGraphic(ML_PAGE_TITLE, 0, GT_ALL, &page), gfx.GetItem(1));
    EXPECT_EQ(page, main);
    EXPECT_EQ(tpl.pages.FindGraphic(ML_PAGE_TITLE, 0, GT_BITMAP), nullptr);
    // Scene numbers count from 1 over the whole page list, while the second argument counts from 0
    // within the style. The first chapter page is at index 1, so its number is 2; 0 means there is
    // no such scene.
    EXPECT_EQ(tpl.pages.GetSceneNumber(MNUS_CHAPTER, 0), 2);
    EXPECT_EQ(tpl.pages.GetSceneNumber(MNUS_CHAPTER, 1), 0);
    EXPECT_EQ(tpl.pages.FindScene(MNUS_CHAPTER, 0), chapters);
    EXPECT_EQ(chapters->GetNextPage(), nullptr);
    // The location set is a 64-bit mask with one bit per location, hence the 64-bit operand before
    // the shift. Two graphics at the same location would set the same bit once.
    EXPECT_EQ(main->GetLocationSet(),
              (uint64_t(1) << ML_PAGE_BACKGROUND) | (uint64_t(1) << ML_PAGE_TITLE));
    EXPECT_EQ(tpl.pages.CountScenesWithLocations(uint64_t(1) << ML_PAGE_TITLE), 1);
    // Starts with one null entry to show that ListGraphics appends: one match makes the size 2,
    // where clearing the list first would give 1.
    std::vector<TMenu_Graphic*> list{nullptr};
    tpl.pages.ListGraphics(MNUS_ROOT, ML_PAGE_TITLE, list, GT_TEXT);
    EXPECT_EQ(list.size(), 2u);

    // A second full load is a no-op on a loaded template.
    main->name = "changed";
    EXPECT_TRUE(tpl.LoadFromFile(false));
    EXPECT_EQ(main->name, "changed");
}

// Written as a template made elsewhere: byte-order mark, CRLF, a lower-case
// root section, backslash paths whose case differs from the files on disk.
TEST(MenuTemplate, SecondFixtureResolvesLooseFileNames)
{
    ImageLoaderScope loaders;
    const QString folder = QString::fromUtf8(KF_TEST_DATA_DIR) + "/templates/two_titles/";
    TMenu_Template tpl;
    tpl.SetFileName(folder + "two_titles.ini");
    ASSERT_TRUE(tpl.LoadFromFile(false));
    ASSERT_EQ(tpl.pages.Count(), 3);
    EXPECT_EQ(tpl.localized_names.GetItem(0)->template_name, "Two Titles");
    EXPECT_TRUE(tpl.pages.GetItem(0)->buttons.GetItem(0)->auto_action);
    EXPECT_EQ(tpl.pages.GetItem(0)->buttons.GetItem(0)->tx_type, TX_SCENE_OUTRO);

    TMenu_Scene* titles = tpl.pages.GetItem(1);
    // Next and previous links stay within a style. Page 0 comes before this page in the list, yet
    // GetPrevPage returns null here.
    EXPECT_EQ(titles->GetNextPage(), tpl.pages.GetItem(2));
    EXPECT_EQ(tpl.pages.GetItem(2)->GetPrevPage(), titles);
    EXPECT_EQ(titles->GetPrevPage(), nullptr);
    EXPECT_EQ(tpl.pages.CountScenesOfStyle(MNUS_TITLE), 2);
    // The second title page, asked for as 1, is at index 2 of the whole list and so has number 3.
    EXPECT_EQ(tpl.pages.GetSceneNumber(MNUS_TITLE, 1), 3);

    const TMenu_Graphics& gfx = titles->blocks.GetItem(0)->Gfx;
    ASSERT_EQ(gfx.Count(), 2);
    // The French picture is found beside the named one, ignoring case.
    EXPECT_EQ(gfx.GetItem(0)->GetLocalizedValue(), folder + "Pics/Menu_040C.png");
    EXPECT_EQ(gfx.GetItem(1)->GetLocalizedValue(), folder + "Pics/Menu.png");
    EXPECT_EQ(gfx.GetItem(1)->GetResolvedType(), GT_BITMAP);

    // Equal navigation indexes keep list order.
    const TMenu_Buttons& b = titles->buttons;
    EXPECT_EQ(b.GetItem(1)->GetRightButton(), b.GetItem(2));
    EXPECT_EQ(b.GetItem(0)->GetRightButton(), b.GetItem(1));
    // Button numbers count from 1, so the left neighbour at index 0 is reported as 1.
    EXPECT_EQ(b.GetItem(1)->GetLeftButtonNumber(), 1);

    // Two title pages of 10 s with three episodes each.
    EXPECT_EQ(tpl.EstimateTitleMenuDuration(7), 30000000);
    EXPECT_EQ(tpl.EstimateTitleMenuDuration(6), 20000000);
}

// Guards IsEqual and Assign together. Each row changes one field of a new scene: the comparison
// must see the change and the copy must carry it over. A new stored field needs its own row here,
// with a value other than its default, or the inequality check fails.
TEST(MenuScene, EveryStoredFieldTakesPartInCompareAndCopy)
{
    using Change = std::function<void(TMenu_Scene&)>;
    const std::pair<const char*, Change> changes[] = {
        {"Width", [](TMenu_Scene& s) { s.Width = 704; }},
        {"main_duration", [](TMenu_Scene& s) { s.main_duration = 5; }},
        {"Height", [](TMenu_Scene& s) { s.Height = 480; }},
        {"outro_duration", [](TMenu_Scene& s) { s.outro_duration = 6; }},
        {"intro_duration", [](TMenu_Scene& s) { s.intro_duration = 7; }},
        {"name", [](TMenu_Scene& s) { s.name = "x"; }},
        {"style", [](TMenu_Scene& s) { s.style = MNUS_BONUS; }},
        {"kind_index", [](TMenu_Scene& s) { s.kind_index = 2; }},
        {"thumb", [](TMenu_Scene& s) { s.thumb = "t.png"; }},
        {"blocks", [](TMenu_Scene& s) { s.blocks.AddItem()->name = "b"; }},
        {"buttons", [](TMenu_Scene& s) { s.buttons.AddItem()->param = 3; }},
        {"audios", [](TMenu_Scene& s) { s.audios.AddItem()->SetValue("a.wav"); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        TMenu_Scene a, b;
        // Two untouched scenes must be equal first; otherwise the inequality after the change
        // would prove nothing about the field.
        ASSERT_TRUE(a.IsEqual(b));
        change(a);
        EXPECT_FALSE(a.IsEqual(b));
        b.Assign(a);
        EXPECT_TRUE(a.IsEqual(b));
    }
}

TEST(MenuTemplate, NamesOnlyThenFullLoadKeepsTheCopysStyles)
{
    TMenu_Template tpl;
    tpl.SetFileName(FixtureFile());
    ASSERT_TRUE(tpl.LoadFromFile(true));
    EXPECT_EQ(tpl.pages.Count(), 0);
    EXPECT_EQ(tpl.localized_names.Count(), 2);
    // A names-only load does not count as loaded. That is what lets a later full load read the
    // pages instead of returning early as it does on a loaded template.
    EXPECT_FALSE(tpl.IsLoaded());
    EXPECT_TRUE(tpl.IsEmpty());

    // The project's copy: its styles come from the project file, not the template.
    TMenu_Template copy;
    // Assign carries the file name, which is all the copy needs to read the pages from disk itself
    // later.
    copy.Assign(tpl);
    EXPECT_EQ(copy.FileName(), tpl.FileName());
    copy.TypeSettings.Clear();
    copy.TypeSettings.AddItem()->SetName("Project style");
    ASSERT_TRUE(copy.LoadFromFile(false));
    EXPECT_EQ(copy.pages.Count(), 2);
    ASSERT_EQ(copy.TypeSettings.Count(), 1);
    // The name is the telling check. The template file also holds exactly one style, called Title,
    // so the count would be 1 even if loading had replaced the project's style.
    EXPECT_EQ(copy.TypeSettings.GetItem(0)->Name(), "Project style");

    // A copy carries pages and names but not the locale.
    TMenu_Template other;
    // Set before Assign, and different from the locale of the source, so an Assign that copied the
    // locale would show.
    other.SetLocale(0x0C0C);
    other.Assign(copy);
    EXPECT_EQ(other.GetLocale(), 0x0C0C);
    ASSERT_EQ(other.pages.Count(), 2);
    EXPECT_TRUE(other.pages.GetItem(0)->IsEqual(*copy.pages.GetItem(0)));
    EXPECT_EQ(other.Folder(), copy.Folder());
}

TEST(MenuTemplate, FilesThatAreNotTemplates)
{
    QTemporaryDir dir;
    // Each case fails for a different reason: names missing, pages missing on a full load, no
    // content, and bytes that are not ini text. namesOnly matters for the second one, since the
    // same content loads when only names are asked for.
    struct Case {
        const char* name;
        QByteArray content;
        bool namesOnly;
    } cases[] = {
        {"no_names.ini", "[KFT\\pages]\nCount=1\n[KFT\\pages\\Item0]\nname=x\n", true},
        {"no_pages.ini", NamesOnlyIni("x"), false},
        {"empty.ini", "", true},
        {"garbage.ini", QByteArray("\0\xff\xfe[[[=\n", 9), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir.filePath(c.name), c.content);
        TMenu_Template tpl;
        tpl.SetFileName(dir.filePath(c.name));
        EXPECT_FALSE(tpl.LoadFromFile(c.namesOnly));
        // A failed load must leave the folder empty, so nothing can be resolved against a file
        // that was refused.
        EXPECT_TRUE(tpl.Folder().isEmpty());
    }
    TMenu_Template missing;
    missing.SetFileName(dir.filePath("missing.ini"));
    EXPECT_FALSE(missing.LoadFromFile(true));
}

// A page's parts are bounded on loading: a 71-minute intro would otherwise be
// encoded as it stands. A part below zero is outside the stored range and is
// ignored as it is read, so only the long one counts as cut.
TEST(MenuTemplate, LongPagePartsAreCutOnLoading)
{
    QTemporaryDir dir;
    // Each page tests one limit. Page a has an intro of 4260 s, which is too large for a signed
    // 32-bit number; page b has a negative outro; page c has a main part of 300 s, exactly the
    // bound, which must not count as cut.
    const QByteArray pages =
        "[KFT\\pages]\nCount=3\n"
        "[KFT\\pages\\Item0]\nname=a\nintro_duration=4260000000\nmain_duration=10000000\n"
        "outro_duration=0\n"
        "[KFT\\pages\\Item1]\nname=b\nintro_duration=0\nmain_duration=20000000\n"
        "outro_duration=-5\n"
        "[KFT\\pages\\Item2]\nname=c\nintro_duration=0\nmain_duration=300000000\n"
        "outro_duration=0\n";
    WriteFile(dir.filePath("long.ini"), NamesOnlyIni("Long") + pages);
    TMenu_Template tpl;
    tpl.SetFileName(dir.filePath("long.ini"));
    ASSERT_TRUE(tpl.LoadFromFile(false));
    ASSERT_EQ(tpl.pages.Count(), 3);
    EXPECT_EQ(tpl.CutPages(), 1);
    EXPECT_EQ(tpl.pages.GetItem(0)->intro_duration, TMenu_Template::kMaxPagePart);
    EXPECT_EQ(tpl.pages.GetItem(0)->main_duration, 10000000);
    EXPECT_EQ(tpl.pages.GetItem(1)->outro_duration, 0);
    EXPECT_EQ(tpl.pages.GetItem(2)->main_duration, TMenu_Template::kMaxPagePart) << "at the bound: kept";
    // The longest page is measured after cutting: 300 s of intro plus 10 s of main part gives 310
    // s, more than the 300 s of page c.
    EXPECT_EQ(tpl.LongestPage(), TMenu_Template::kMaxPagePart + 10000000);
    TMenu_Template copy;
    copy.Assign(tpl);
    // The number of cut pages travels with a copy, so it can still be reported without loading the
    // file again.
    EXPECT_EQ(copy.CutPages(), 1);

    // A template within the bounds loads as it stands.
    TMenu_Template plain;
    plain.SetFileName(FixtureFile());
    ASSERT_TRUE(plain.LoadFromFile(false));
    EXPECT_EQ(plain.CutPages(), 0);
}

// A page size of 0 is no size: the page keeps the standard one in that
// direction, and the other as the template gives it.
TEST(MenuTemplate, PageOfNoWidthOrHeightKeepsTheStandardSize)
{
    QTemporaryDir dir;
    const QByteArray pages =
        "[KFT\\pages]\nCount=2\n"
        "[KFT\\pages\\Item0]\nname=a\nWidth=0\nHeight=480\n"
        "[KFT\\pages\\Item1]\nname=b\nWidth=704\nHeight=0\n";
    WriteFile(dir.filePath("sizes.ini"), NamesOnlyIni("Sizes") + pages);
    TMenu_Template tpl;
    tpl.SetFileName(dir.filePath("sizes.ini"));
    // Prints the load error when the assertion fails, which tells a refused size from a file that
    // could not be read.
    ASSERT_TRUE(tpl.LoadFromFile(false)) << tpl.LoadError().toStdString();
    ASSERT_EQ(tpl.pages.Count(), 2);
    EXPECT_EQ(tpl.pages.GetItem(0)->Width, TMenu_Scene::kStandardWidth);
    EXPECT_EQ(tpl.pages.GetItem(0)->Height, 480);
    EXPECT_EQ(tpl.pages.GetItem(1)->Width, 704);
    EXPECT_EQ(tpl.pages.GetItem(1)->Height, TMenu_Scene::kStandardHeight);
}

// Checks the order of preference among elements that share a slot: the wanted locale first, then
// locale 0, then whichever other language comes first. For 0x040C and 0 with 0x0407 wanted, the
// neutral second one stays; for 0x040C and 0x0410 neither fits, so the first stays. Two elements
// that both have the wanted locale are both kept.
TEST(MenuScene, SelectLocaleKeepsOneElementPerSlot)
{
    struct Case {
        int32_t first, second, wanted;
        int kept;  // index of the survivor, or -1 when both stay
    } cases[] = {
        {0x0407, 0, 0x0407, 0},      {0x040C, 0, 0x0407, 1},      {0x040C, 0x0410, 0x0407, 0},
        {0, 0x0407, 0x0407, 1},      {0x0407, 0x0407, 0x0407, -1}, {0x040C, 0x0407, 0x0407, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.first << " " << c.second);
        TMenu_Scene page;
        TMenu_Graphics& gfx = page.blocks.AddItem()->Gfx;
        for (int32_t loc : {c.first, c.second}) {
            TMenu_Graphic* g = gfx.AddItem();
            g->SetLocation(ML_PAGE_TITLE);
            g->SetLocale(loc);
            // The value records the locale as a decimal text, for example 1031 for 0x0407, so the
            // survivor can be recognised after the other element is gone.
            g->SetValue(QString::number(loc));
            // Buttons get the same pair of locales, because SelectLocale must apply the same
            // choice to them as to graphics.
            TMenu_Button* b = page.buttons.AddItem();
            b->location = ML_PLAY;
            b->SetLocale(loc);
            b->SetValue(QString::number(loc));
        }
        // Another slot is never touched.
        TMenu_Graphic* other = gfx.AddItem();
        other->SetLocation(ML_PAGE_TITLE);
        // Same location but another param, which makes it a slot of its own. It stays although its
        // locale is not the wanted one, since it has no rival there.
        other->Setparam(1);
        other->SetLocale(0x0999);

        page.SelectLocale(c.wanted);
        if (c.kept < 0) {
            EXPECT_EQ(gfx.Count(), 3);
            EXPECT_EQ(page.buttons.Count(), 2);
            continue;
        }
        const QString survivor = QString::number(c.kept == 0 ? c.first : c.second);
        ASSERT_EQ(gfx.Count(), 2);
        EXPECT_EQ(gfx.GetItem(0)->value(), survivor);
        EXPECT_EQ(gfx.GetItem(1)->Locale(), 0x0999);
        ASSERT_EQ(page.buttons.Count(), 1);
        EXPECT_EQ(page.buttons.GetItem(0)->value(), survivor);
    }
}

TEST(MenuScene, RenderSizeScalesTheButtons)
{
    TMenu_Scene page;
    page.Width = 720;
    page.Height = 576;
    page.SetRenderWidth(704);
    page.SetRenderHeight(480);
    EXPECT_FLOAT_EQ(page.buttons.scale_h, 704.0f / 720.0f);
    EXPECT_FLOAT_EQ(page.buttons.scale_v, 480.0f / 576.0f);
    EXPECT_EQ(page.buttons.render_width, 704);
    TMenu_Button* b = page.buttons.AddItem();
    b->Left = 720;
    b->Width = 100;
    // 720 * 704 / 720 gives 704. The right edge would be 820 * 704 / 720, about 801, but it is
    // held at the render width of 704.
    EXPECT_EQ(b->GetScaledLeft(), 704);
    EXPECT_EQ(b->GetScaledRight(), 704);

    // A page without a size keeps unscaled boxes.
    TMenu_Scene broken;
    broken.Width = 0;
    broken.Height = 0;
    // Dividing by a page size of 0 has no usable result, so both scales must stay at 1.
    broken.SetRenderWidth(720);
    broken.SetRenderHeight(576);
    EXPECT_EQ(broken.buttons.scale_h, 1.0f);
    EXPECT_EQ(broken.buttons.scale_v, 1.0f);
}

// Adds a page of style with duration (seconds) and buttons at the given locations.
TMenu_Scene* AddPage(TMenu_Template& tpl, EMenuStyle style, int seconds,
                     std::initializer_list<std::pair<EMenuLocation, int>> buttons)
{
    // The template's page list creates the page and keeps it; the returned pointer is for access
    // only.
    TMenu_Scene* p = static_cast<TMenu_Scene*>(tpl.pages.Add());
    p->style = style;
    // Widened before the multiplication: as a 32-bit int the product would overflow from 2148
    // seconds on.
    p->main_duration = int64_t(seconds) * 1000000;
    for (auto [loc, n] : buttons)
        for (int i = 0; i < n; ++i)
            p->buttons.AddItem()->location = loc;
    return p;
}

// The estimate goes round the title pages until the titles are used up. With 7 titles the two
// pages take 3 + 3, and the first is shown again for the last one: 30 s. The root page between
// them adds no time, and a count of zero or less gives 0.
TEST(MenuTemplate, EstimateTitleMenuDuration)
{
    TMenu_Template tpl;
    EXPECT_EQ(tpl.EstimateTitleMenuDuration(3), 0);
    AddPage(tpl, MNUS_TITLE, 10, {{ML_PLAY_EPISODE, 3}});
    AddPage(tpl, MNUS_ROOT, 4, {{ML_PLAY, 1}});
    AddPage(tpl, MNUS_TITLE, 10, {{ML_PLAY_EPISODE, 3}});
    const struct {
        int titles;
        int64_t seconds;
    } cases[] = {{7, 30}, {6, 20}, {3, 10}, {1, 10}, {0, 0}, {-2, 0}};
    for (auto c : cases)
        EXPECT_EQ(tpl.EstimateTitleMenuDuration(c.titles), c.seconds * 1000000) << c.titles;

    // Episode buttons only off the title pages: nothing to estimate, and no endless loop.
    TMenu_Template odd;
    AddPage(odd, MNUS_ROOT, 4, {{ML_PLAY_EPISODE, 1}});
    AddPage(odd, MNUS_TITLE, 4, {});
    EXPECT_EQ(odd.EstimateTitleMenuDuration(5), 0);
}

// Arguments are chapters, audio streams and subtitle streams. Root and bonus pages always add 5 +
// 3 = 8 s here. A single chapter or audio stream leaves nothing to choose and adds no page, while
// a single subtitle stream does. Nine chapters on a page of four need three visits: 8 + 3 * 10 =
// 38 s.
TEST(MenuTemplate, EstimateMenuDuration)
{
    TMenu_Template tpl;
    EXPECT_EQ(tpl.EstimateMenuDuration(10, 2, 2), 0);
    AddPage(tpl, MNUS_ROOT, 5, {{ML_PLAY, 1}, {ML_GO_CHAPTER_MENU, 1}});
    AddPage(tpl, MNUS_CHAPTER, 10, {{ML_PLAY_CHAPTER, 4}});
    AddPage(tpl, MNUS_SETTINGS, 7, {{ML_SET_AUD, 2}, {ML_SET_STT, 2}});
    AddPage(tpl, MNUS_BONUS, 3, {});
    const struct {
        int c, a, s;
        int64_t seconds;
    } cases[] = {
        {1, 1, 0, 8},    // root and bonus only
        {4, 1, 0, 18},   // one chapter page
        {9, 1, 0, 38},   // 4 + 4 + 1 chapters: three visits
        {1, 2, 0, 15},   // two audio streams need the settings page
        {1, 1, 1, 15},   // one subtitle stream too
        {4, 2, 1, 25},   // chapter page, then the settings page right after it
        {1, 5, 0, 29},   // 2 + 2 + 1 audio streams
    };
    for (auto c : cases)
        EXPECT_EQ(tpl.EstimateMenuDuration(c.c, c.a, c.s), c.seconds * 1000000)
            << c.c << " " << c.a << " " << c.s;

    // Without chapter buttons chapters cost nothing.
    TMenu_Template plain;
    AddPage(plain, MNUS_ROOT, 5, {{ML_PLAY, 1}});
    EXPECT_EQ(plain.EstimateMenuDuration(20, 3, 3), 5000000);
}

// Runs queued main-thread work until the scan has ended.
bool PumpUntilDone(ManualDispatcher& dispatcher, const TMenu_Templates& list)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (list.IsBrowsing()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        if (dispatcher.ProcessPending() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Gives each test its own dispatcher, whose queue runs only inside ProcessPending. A list that is
// local to a test body is destroyed before TearDown removes the dispatcher and before the image
// loaders are freed, so no scan outlives either of them.
class BrowseTest : public testing::Test {
protected:
    void SetUp() override
    {
        dispatcher = std::make_shared<ManualDispatcher>();
        SetMainThreadDispatcher(dispatcher);
    }
    void TearDown() override { SetMainThreadDispatcher(nullptr); }

    std::shared_ptr<ManualDispatcher> dispatcher;
    ImageLoaderScope loaders;
};

TEST_F(BrowseTest, ScansOneLevelAndFollowsTheNameRules)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    WriteFile(root + "/Blue.INI", NamesOnlyIni("Blue"));
    WriteFile(root + "/notes.ini.txt", NamesOnlyIni("Notes"));
    WriteFile(root + "/blue.in", NamesOnlyIni("NotRead"));
    WriteFile(root + "/broken.ini", "[KFT\\pages]\nCount=1\n");
    WriteFile(root + "/classic/classic.ini", NamesOnlyIni("Classic"));
    WriteFile(root + "/classic/old/old.ini", NamesOnlyIni("TooDeep"));
    WriteFile(root + "/.svn/svn.ini", NamesOnlyIni("Svn"));
    WriteFile(root + "/a.b/ab.ini", NamesOnlyIni("AB"));
    QFile::copy(FixtureFile(), root + "/classic/plain_blue.ini");
    // The copied template looks for its preview in its own new folder, so the picture must be
    // copied along with it.
    QFile::copy(FixtureFolder() + "thumb.png", root + "/classic/thumb.png");

    TMenu_Templates list;
    list.SetLocale(1033);
    QStringList added;
    int done = 0;
    list.OnTemplateAdded = [&](TMenu_Template* t) {
        EXPECT_TRUE(dispatcher->IsMainThread());
        added << t->GetLocalizedName();
    };
    list.OnBrowseDone = [&] { ++done; };
    list.StartBrowsing(root);
    EXPECT_TRUE(list.IsBrowsing());
    list.StartBrowsing(root);  // one scan at a time
    ASSERT_TRUE(PumpUntilDone(*dispatcher, list));
    // Runs anything still queued after the scan has ended, so that a second done event would be
    // counted below.
    dispatcher->ProcessPending();

    EXPECT_EQ(done, 1);
    // Sorted because the order in which a folder lists its files is not fixed.
    added.sort();
    EXPECT_EQ(added, QStringList({"Blue", "Classic", "Notes", "Plain Blue"}));
    ASSERT_EQ(list.Count(), 4);
    // The lookup takes a bare file name and ignores case: the file on disk is Blue.INI. The whole
    // name must match, though, so blue.in finds nothing.
    EXPECT_NE(list.FindByFileName("blue.ini"), nullptr);
    EXPECT_EQ(list.FindByFileName("blue.in"), nullptr);
    EXPECT_EQ(list.GetItem(0)->GetLocale(), 1033);
    EXPECT_EQ(list.GetItem(0)->pages.Count(), 0);  // names only

    // One thumbnail per template, in the order they were added.
    ASSERT_EQ(list.Thumbnails().size(), 4u);
    for (int i = 0; i < list.Count(); ++i) {
        const Bitmap32& thumb = list.Thumbnails()[size_t(i)];
        EXPECT_EQ(thumb.Width(), 90);
        EXPECT_EQ(thumb.Height(), 68);
        const bool hasPicture = list.GetItem(i)->GetLocalizedName() == "Plain Blue";
        // The fixture's picture is red; a missing one leaves white with dark text.
        int dark = 0, red = 0;
        for (int y = 0; y < thumb.Height(); ++y)
            for (int x = 0; x < thumb.Width(); ++x) {
                const TColor32 c = thumb.Pixel(x, y);
                dark += RedComponent(c) < 100 && GreenComponent(c) < 100 ? 1 : 0;
                red += RedComponent(c) > 150 && GreenComponent(c) < 80 ? 1 : 0;
            }
        if (hasPicture) {
            // The picture must cover the whole thumbnail, 90 * 68 = 6120 pixels, with no border
            // left.
            EXPECT_EQ(red, 90 * 68);
        } else {
            EXPECT_EQ(thumb.Pixel(0, 0), 0xFFFFFFFFu);
            EXPECT_GT(dark, 20);
        }
    }

    // Names of all languages are searched; the target gets the full template.
    TMenu_Template target;
    // The name search respects case, unlike the file name search above. It also finds the French
    // name while the list is set to 1033.
    EXPECT_FALSE(list.FindByName("bleu simple", &target, true));
    EXPECT_TRUE(list.FindByName("Bleu simple", &target, true));
    // The listed template holds names only, so these pages were read from the file for the target.
    EXPECT_EQ(target.pages.Count(), 2);
    std::vector<std::pair<QString, TMenu_Template*>> names;
    EXPECT_EQ(list.GetNames(names), 4);
    // Changing the locale of the list must reach the templates already in it, so GetNames now
    // gives the French name.
    list.SetLocale(1036);
    list.GetNames(names);
    EXPECT_TRUE(std::any_of(names.begin(), names.end(),
                            [](const auto& n) { return n.first == "Bleu simple"; }));
}

// Without a scan the event comes directly from the call: no queued work is run here. A file that
// cannot be loaded returns null, raises no event and is not added to the list.
TEST_F(BrowseTest, AddingAFileOutsideAScanRaisesTheEventWithoutThumbnail)
{
    TMenu_Templates list;
    int events = 0;
    list.OnTemplateAdded = [&](TMenu_Template*) { ++events; };
    ASSERT_NE(list.AddTemplateFile(FixtureFile(), false), nullptr);
    EXPECT_EQ(list.AddTemplateFile(FixtureFolder() + "missing.ini", true), nullptr);
    EXPECT_EQ(events, 1);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_TRUE(list.Thumbnails().empty());
}

TEST_F(BrowseTest, DestroyingTheListDuringAScanDoesNotWaitForTheMainThread)
{
    QTemporaryDir dir;
    for (int i = 0; i < 20; ++i)
        WriteFile(dir.filePath(QString("t%1.ini").arg(i)), NamesOnlyIni(QString::number(i)));
    // Held by pointer so that the test can destroy the list in the middle of the scan.
    auto list = std::make_unique<TMenu_Templates>();
    bool doneCalled = false;
    list->OnBrowseDone = [&] { doneCalled = true; };
    list->StartBrowsing(dir.path());
    // The thread now waits for the main thread to take its first template.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (dispatcher->PendingCount() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Makes sure the thread has really queued its work; without that the destructor would not meet
    // a waiting thread.
    ASSERT_GT(dispatcher->PendingCount(), 0);
    // The main thread is inside the destructor and cannot run the queue, so the waiting scan
    // thread has to be released in another way or both would wait for ever.
    list.reset();  // returns only after the thread has ended
    // Work the thread queued before it stopped is harmless now.
    dispatcher->ProcessPending();
    EXPECT_FALSE(doneCalled);
}

// A preview that exists but cannot be decoded gives an empty bitmap, whereas the templates with a
// missing preview in the scan test get a white one with text. The path is absolute because this
// template was never loaded and has no folder.
TEST(MenuTemplates, ThumbnailSizeAndUnreadablePreview)
{
    EXPECT_EQ(TMenu_Templates::kThumbWidth, 90);
    EXPECT_EQ(TMenu_Templates::kThumbHeight, 68);
    QTemporaryDir dir;
    WriteFile(dir.filePath("bad.png"), "not a picture");
    ImageLoaderScope loaders;
    TMenu_Templates list;
    TMenu_Template tpl;
    tpl.localized_names.AddItem()->Thumbnail = dir.filePath("bad.png");
    EXPECT_TRUE(list.MakeThumbnail(tpl).Empty());
}

}  // namespace
}  // namespace kf
