// Assembly of menu domains from template pages: expansion over items,
// numbering, removal by location, chapter listing and the root page.
#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>
#include <vector>

#include "engine/menus/U_adv_menu_builder.h"
#include "foundation/image_loaders.h"
#include "model/base_streams.h"
#include "model/chapters.h"
#include "model/titlesets.h"

namespace kf {
namespace {

// Checks how TAdvanced_menu_encoder turns template pages into finished menu pages. Slots describe
// the buttons and graphics of a page, AddTemplatePage puts them into a TMenu_Template, and a Build
// call or SetTemplate fills the encoder from it. ButtonParams, GraphicsAt and GraphicParams then
// read back what is left at a location, so a missing, doubled or misnumbered element shows up as a
// different list. Pages of successive Build calls collect in the same encoder until Clear, and the
// root page depends on them: it keeps a link only if the menu it leads to is already there.
struct Slot {
    EMenuLocation loc;
    int param;
};

// The template owns the page, and the returned pointer is for further changes to it. All graphics
// go into a single block, which is added even when the list is empty, so a caller can rely on
// block 0.
TMenu_Scene* AddTemplatePage(TMenu_Template& tpl, EMenuStyle style, std::vector<Slot> buttons,
                             std::vector<Slot> graphics, int kind = 0, QString name = {})
{
    auto* p = static_cast<TMenu_Scene*>(tpl.pages.Add());
    p->style = style;
    p->kind_index = kind;
    p->name = name;
    p->Width = 720;
    p->Height = 576;
    for (const Slot& s : buttons) {
        TMenu_Button* b = p->buttons.AddItem();
        b->location = s.loc;
        b->param = s.param;
    }
    TMenu_Block* block = p->blocks.AddItem();
    for (const Slot& s : graphics) {
        TMenu_Graphic* g = block->Gfx.AddItem();
        g->SetLocation(s.loc);
        g->Setparam(s.param);
        // A placeholder text. The language test expects it to be replaced by the label of the
        // stream.
        g->SetValue("label");
        g->Setcustomizable(true);
    }
    return p;
}

// Lists the params in the order of the page's buttons. An empty result means that the page has no
// button for this location, which the tests use to check removal.
std::vector<int> ButtonParams(const TMenu_Scene* p, EMenuLocation loc)
{
    std::vector<int> v;
    for (int i = 0; i < p->buttons.Count(); ++i)
        if (p->buttons.GetItem(i)->location == loc)
            v.push_back(p->buttons.GetItem(i)->param);
    return v;
}

// Searches all blocks of the page, in order. The pointers belong to the page and are valid only as
// long as it is.
std::vector<const TMenu_Graphic*> GraphicsAt(const TMenu_Scene* p, EMenuLocation loc)
{
    std::vector<const TMenu_Graphic*> v;
    for (int b = 0; b < p->blocks.Count(); ++b)
        for (int i = 0; i < p->blocks.GetItem(b)->Gfx.Count(); ++i)
            if (p->blocks.GetItem(b)->Gfx.GetItem(i)->Location() == loc)
                v.push_back(p->blocks.GetItem(b)->Gfx.GetItem(i));
    return v;
}

std::vector<int> GraphicParams(const TMenu_Scene* p, EMenuLocation loc)
{
    std::vector<int> v;
    for (const TMenu_Graphic* g : GraphicsAt(p, loc))
        v.push_back(g->param());
    return v;
}

// A list of n streams labelled from 1, so index 0 is "Track 1". With n = 0 the list stays empty,
// which stands for a disc without such streams.
struct Streams {
    Tbase_output_streams list{nullptr, OutputStreamClassOf<Tbase_output_stream>(), 0};
    explicit Streams(int n)
    {
        // Add returns the item under its base type, so it is fetched again by index as
        // Tbase_output_stream to reach thumb_label.
        for (int i = 0; i < n; ++i)
            list.ItemAs<Tbase_output_stream>(list.Add()->Index())->thumb_label =
                QString("Track %1").arg(i + 1);
    }
};

using V = std::vector<int>;

TEST(MenuAssembly, LanguagePagesNumberTheStreams)
{
    struct Row {
        const char* what;
        int audio, subtitles, buttonsPerPage;
        std::vector<V> params;  // audio button params per page
    };
    // Two streams on three buttons leave the third button out. Five streams on two buttons need
    // three pages, numbering continues from page to page, and the last page keeps one button.
    const Row rows[] = {
        {"fewer streams than buttons", 2, 0, 3, {{0, 1}}},
        {"spread over pages", 5, 0, 2, {{0, 1}, {2, 3}, {4}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TMenu_Template tpl;
        std::vector<Slot> buttons, graphics;
        for (int i = 0; i < r.buttonsPerPage; ++i) {
            buttons.push_back({ML_SET_AUD, i});
            graphics.push_back({ML_SET_AUD, i});
        }
        // These locations test removal: there are no subtitles to reset, chapters do not belong on
        // a settings page, and next and previous depend on the page's position.
        for (EMenuLocation loc : {ML_RESET_STT, ML_NEXT, ML_PREV, ML_PLAY_CHAPTER}) {
            buttons.push_back({loc, 0});
            graphics.push_back({loc, 0});
        }
        // The template page has kind 3, yet the finished pages must count from 0.
        AddTemplatePage(tpl, MNUS_SETTINGS, buttons, graphics, 3);
        TMenu_Customizers none;
        Streams audio(r.audio), subs(r.subtitles);
        TAdvanced_menu_encoder enc;
        ASSERT_TRUE(enc.BuildLanguageMenus(tpl, none, audio.list, subs.list));
        ASSERT_EQ(enc.Count(), int(r.params.size()));
        for (int i = 0; i < enc.Count(); ++i) {
            SCOPED_TRACE(i);
            const TVideo_Scene_Renderer* p = enc.Page(i);
            EXPECT_EQ(p->style, MNUS_SETTINGS);
            EXPECT_EQ(p->kind_index, i);
            // Only the first page of the menu carries the type; the pages after it have 0.
            EXPECT_EQ(p->menu_type, i == 0 ? 0x85 : 0);
            EXPECT_EQ(p->titleset_number, 1);
            EXPECT_EQ(ButtonParams(p, ML_SET_AUD), r.params[size_t(i)]);
            EXPECT_EQ(GraphicParams(p, ML_SET_AUD), r.params[size_t(i)]);
            // The label follows the renumbered param and not the position on the page: the first
            // button of the second page in the last row has param 2 and shows "Track 3".
            for (const TMenu_Graphic* g : GraphicsAt(p, ML_SET_AUD))
                EXPECT_EQ(g->value(), QString("Track %1").arg(g->param() + 1));
            EXPECT_TRUE(ButtonParams(p, ML_RESET_STT).empty());
            EXPECT_TRUE(ButtonParams(p, ML_PLAY_CHAPTER).empty());
            EXPECT_TRUE(GraphicsAt(p, ML_PLAY_CHAPTER).empty());
            // Comparing emptiness with the position checks both directions: the link is missing on
            // the first page and present on the others. A menu of one page loses both links.
            EXPECT_EQ(ButtonParams(p, ML_PREV).empty(), i == 0);
            EXPECT_EQ(ButtonParams(p, ML_NEXT).empty(), i + 1 == enc.Count());
            EXPECT_EQ(GraphicsAt(p, ML_NEXT).empty(), i + 1 == enc.Count());
        }
    }
}

TEST(MenuAssembly, ChapterMenusListOnlyChaptersOnTheDisc)
{
    TMenu_Template tpl;
    // Buttons count chapters from 1 and graphics from 0, so params 1 and 0 on the same page mean
    // the same chapter.
    AddTemplatePage(tpl, MNUS_CHAPTER,
                    {{ML_PLAY_CHAPTER, 1}, {ML_PLAY_CHAPTER, 2}, {ML_PLAY_CHAPTER, 3}, {ML_PLAY_CHAPTER, 4}},
                    {{ML_PLAY_CHAPTER, 0}, {ML_PLAY_CHAPTER, 1}, {ML_PLAY_CHAPTER, 2}, {ML_PLAY_CHAPTER, 3}});
    TChapter_collection chapters;
    for (int i = 0; i < 5; ++i)
        chapters.Add();
    // Chapters 1 and 3 get a time, and chapter 0 counts without one. Chapters 2 and 4 have none
    // and must be left out.
    chapters.GetItem(1)->actual_pts = 5000000;
    chapters.GetItem(3)->actual_pts = 15000000;
    chapters.GetItem(2)->SetValue("/tmp/picture-the-user-chose.png");  // never reached
    chapters.GetItem(4)->Active = true;                                 // stale flag
    TMenu_Customizers none;
    TAdvanced_menu_encoder enc;
    ASSERT_TRUE(enc.BuildChapterMenus(tpl, none, chapters));
    // Three chapters fit on the four buttons of one page, and the fourth button disappears.
    ASSERT_EQ(enc.Count(), 1);
    EXPECT_EQ(enc.Page(0)->menu_type, 0x87);
    // The numbers stay those of the full chapter list, so leaving out chapter 2 gives 4 and not 3
    // for the last button.
    EXPECT_EQ(ButtonParams(enc.Page(0), ML_PLAY_CHAPTER), (V{1, 2, 4}));
    EXPECT_EQ(GraphicParams(enc.Page(0), ML_PLAY_CHAPTER), (V{0, 1, 3}));
    // The build sets Active anew for the whole list: the flag set by hand on chapter 4 is cleared,
    // and those listed in the menu are switched on.
    const bool active[] = {true, true, false, true, false};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(chapters.GetItem(i)->Active, active[i]) << i;

    TChapter_collection one;
    one.Add();
    // A single chapter is not worth a menu, so the build answers false.
    EXPECT_FALSE(enc.BuildChapterMenus(tpl, none, one));
}

TEST(MenuAssembly, TitlePagesCarryEveryTitle)
{
    TMenu_Template tpl;
    std::vector<Slot> buttons, graphics;
    for (int i = 0; i < 6; ++i) {
        buttons.push_back({ML_PLAY_EPISODE, i + 1});
        graphics.push_back({ML_PLAY_EPISODE, i});
    }
    buttons.push_back({ML_BACK, 0});
    buttons.push_back({ML_RESUME, 0});
    AddTemplatePage(tpl, MNUS_TITLE, buttons, graphics);
    Tinput_titlesets titles;
    // Thirteen titles on six buttons per page make pages of 6, 6 and 1.
    for (int i = 0; i < 13; ++i)
        titles.Add();
    TMenu_Customizers none;
    TAdvanced_menu_encoder enc;
    ASSERT_TRUE(enc.BuildVmgMenus(tpl, none, titles));
    ASSERT_EQ(enc.Count(), 3);
    V params, labels;
    for (int i = 0; i < 3; ++i) {
        // The params of all pages are joined into one list, so a title that is lost, repeated or
        // out of order at a page change is noticed.
        for (int p : ButtonParams(enc.Page(i), ML_PLAY_EPISODE))
            params.push_back(p);
        // Expands the tag for each graphic and reads the result as a number. The graphic's param
        // counts from 0 but the text from 1, so the labels must equal the button params.
        for (const TMenu_Graphic* g : GraphicsAt(enc.Page(i), ML_PLAY_EPISODE))
            labels.push_back(static_cast<const TScene_Graphic_renderer*>(g)->ExpandTags("<c>").toInt());
        EXPECT_TRUE(ButtonParams(enc.Page(i), ML_BACK).empty());
        EXPECT_TRUE(ButtonParams(enc.Page(i), ML_RESUME).empty());
    }
    V expected(13);
    for (int i = 0; i < 13; ++i)
        expected[size_t(i)] = i + 1;
    EXPECT_EQ(params, expected);
    EXPECT_EQ(labels, expected);
}

TEST(MenuAssembly, BuildsWithoutTheirKindAnswerFalseAtOnce)
{
    TMenu_Template tpl;
    // The template has only a root page, so there is nothing to build title, chapter or settings
    // pages from, although titles, chapters and streams are all present.
    AddTemplatePage(tpl, MNUS_ROOT, {{ML_PLAY, 0}}, {{ML_PAGE_TITLE, 0}});
    Tinput_titlesets titles;
    titles.Add();
    TChapter_collection chapters;
    chapters.Add();
    chapters.Add();
    Streams audio(3), subs(1);
    TMenu_Customizers none;
    TAdvanced_menu_encoder enc;
    EXPECT_FALSE(enc.BuildVmgMenus(tpl, none, titles));
    EXPECT_FALSE(enc.BuildChapterMenus(tpl, none, chapters));
    EXPECT_FALSE(enc.BuildLanguageMenus(tpl, none, audio.list, subs.list));
    // This is refused although the template has a root page. That page holds only a play button
    // and a title, while the roots accepted in the other tests have a link to the chapter menu.
    EXPECT_FALSE(enc.BuildTitlesetRootMenu(tpl, none));
    // The refused builds must not leave half-made pages in the encoder.
    EXPECT_EQ(enc.Count(), 0);
}

TEST(MenuAssembly, RootPageComesFirstWithKindZero)
{
    TMenu_Template tpl;
    AddTemplatePage(tpl, MNUS_TITLE, {{ML_PLAY_EPISODE, 1}}, {});
    // The root stands second in the template and has kind 1, to show that neither its place nor
    // its kind number carries over.
    AddTemplatePage(tpl, MNUS_ROOT,
                    {{ML_GO_CHAPTER_MENU, 0}, {ML_GO_SETTINGS_MENU, 0}, {ML_PLAY, 0}, {ML_NEXT, 0}},
                    {{ML_GO_CHAPTER_MENU, 0}, {ML_GO_SETTINGS_MENU, 0}, {ML_PAGE_TITLE, 0}}, 1, "second");
    AddTemplatePage(tpl, MNUS_CHAPTER, {{ML_PLAY_CHAPTER, 1}}, {});
    TChapter_collection chapters;
    chapters.Add();
    chapters.Add();
    // The second chapter needs a time, or it would not count and there would be no chapter menu.
    chapters.GetItem(1)->actual_pts = 1000000;
    TMenu_Customizers none;
    TAdvanced_menu_encoder enc;
    // Chapter pages are built first, because the root keeps its chapter link only if they exist.
    // The root is then put in front of them, so they move to pages 1 and 2.
    ASSERT_TRUE(enc.BuildChapterMenus(tpl, none, chapters));
    ASSERT_TRUE(enc.BuildTitlesetRootMenu(tpl, none));
    ASSERT_EQ(enc.Count(), 3);  // root, then one page per chapter button
    EXPECT_EQ(enc.Page(1)->kind_index, 0);
    EXPECT_EQ(enc.Page(2)->kind_index, 1);
    // With one button per page, the second chapter gets a page of its own, and its button counts
    // on to 2.
    EXPECT_EQ(ButtonParams(enc.Page(2), ML_PLAY_CHAPTER), V{2});
    const TVideo_Scene_Renderer* root = enc.Page(0);
    EXPECT_EQ(root->name, "second");
    EXPECT_EQ(root->style, MNUS_ROOT);
    EXPECT_EQ(root->kind_index, 0);
    EXPECT_EQ(root->menu_type, 0);
    EXPECT_EQ(ButtonParams(root, ML_GO_CHAPTER_MENU).size(), 1u);
    EXPECT_TRUE(ButtonParams(root, ML_GO_SETTINGS_MENU).empty());  // no settings page
    EXPECT_TRUE(GraphicsAt(root, ML_GO_SETTINGS_MENU).empty());
    EXPECT_TRUE(ButtonParams(root, ML_NEXT).empty());
    EXPECT_EQ(ButtonParams(root, ML_PLAY).size(), 1u);
    EXPECT_EQ(GraphicsAt(root, ML_PAGE_TITLE).size(), 1u);

    // One chapter: no chapter page, and the root loses its way there.
    TAdvanced_menu_encoder alone;
    // A new encoder is used because enc still holds the chapter pages that would keep the link
    // alive.
    ASSERT_TRUE(alone.BuildTitlesetRootMenu(tpl, none));
    EXPECT_TRUE(ButtonParams(alone.Page(0), ML_GO_CHAPTER_MENU).empty());
    EXPECT_TRUE(GraphicsAt(alone.Page(0), ML_GO_CHAPTER_MENU).empty());
}

}  // namespace
}  // namespace kf

namespace kf {
namespace {

TEST(MenuAssembly, CustomizersReplaceAndRemoveElements)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage img(8, 8, QImage::Format_ARGB32);
    img.fill(Qt::green);
    const QString picture = dir.filePath("new.png");
    ASSERT_TRUE(img.save(picture));
    // These tests do not use a fixture, so the loaders are set up here, before the replacement
    // picture is handed to the build.
    InitImageLoaders();

    TMenu_Template tpl;
    TMenu_Scene* page = AddTemplatePage(tpl, MNUS_ROOT, {{ML_GO_CHAPTER_MENU, 0}}, {});
    TMenu_Graphic* bg = page->blocks.GetItem(0)->Gfx.AddItem();
    bg->SetLocation(ML_PAGE_BACKGROUND);
    bg->Setgfx_type(GT_BITMAP);
    bg->SetValue(dir.filePath("old.png"));
    bg->Setcustomizable(true);
    // The title gets a block to itself, so that deleting it leaves an empty block behind and the
    // block count can show its removal.
    TMenu_Block* titleBlock = page->blocks.AddItem();
    TMenu_Graphic* title = titleBlock->Gfx.AddItem();
    title->SetLocation(ML_PAGE_TITLE);
    title->SetValue("Title");
    title->Setcustomizable(true);
    // These are only names; no sound files are written, and the test just counts the entries.
    for (const char* file : {"a.wav", "b.wav"})
        page->audios.AddItem()->SetValue(dir.filePath(file));

    TMenu_Customizers cust;
    // Adds one change for root pages, aimed at a location. Original and new type are the same, so
    // a replacement changes the value but not the kind of the graphic.
    auto add = [&](EMenuLocation loc, EGraphicType type, Esnap_action action, const QString& value) {
        TMenu_customizer* c = cust.AddItem();
        c->Setmenu_style(MNUS_ROOT);
        c->SetLocation(loc);
        c->Setoriginal_type(type);
        c->Setgfx_type(type);
        c->SetValue(value);
        c->Setcust_action(action);
    };
    add(ML_PAGE_BACKGROUND, GT_BITMAP, SNAPACTION_REPLACE, picture);
    add(ML_PAGE_TITLE, GT_TEXT, SNAPACTION_DELETE, QString());
    // One customizer has to remove both audio entries, as the last check expects none to be left.
    add(ML_AUDIO_BULLET, GT_AUDIO, SNAPACTION_DELETE, QString());

    TAdvanced_menu_encoder enc;
    ASSERT_TRUE(enc.BuildTitlesetRootMenu(tpl, cust));
    const TVideo_Scene_Renderer* root = enc.Page(0);
    ASSERT_EQ(GraphicsAt(root, ML_PAGE_BACKGROUND).size(), 1u);
    EXPECT_EQ(GraphicsAt(root, ML_PAGE_BACKGROUND)[0]->value(), picture);
    EXPECT_EQ(GraphicsAt(root, ML_PAGE_BACKGROUND)[0]->gfx_type(), GT_BITMAP);
    EXPECT_TRUE(GraphicsAt(root, ML_PAGE_TITLE).empty());
    EXPECT_EQ(root->blocks.Count(), 1);  // the title's block went with it
    EXPECT_EQ(root->audios.Count(), 0);
}

}  // namespace
}  // namespace kf

namespace kf {
namespace {

TEST(MenuAssembly, TransitionPagesAreCopiedAsTheyAre)
{
    TMenu_Template tpl;
    AddTemplatePage(tpl, MNUS_ROOT, {{ML_PLAY, 0}}, {});
    // Kind 2 and the name must come through unchanged, while the Build calls number their pages
    // from 0.
    AddTemplatePage(tpl, MNUS_TRANSITION, {}, {{ML_PAGE_BACKGROUND, 0}}, 2, "fade");
    TAdvanced_menu_encoder enc;
    enc.SetMode(3);
    // SetMode also sets where the PGC numbers start.
    EXPECT_EQ(enc.pgc_counter, 3);
    ASSERT_TRUE(enc.SetTemplate(tpl));
    // Only the transition page is taken over; the root page of the same template stays out.
    ASSERT_EQ(enc.Count(), 1);
    EXPECT_EQ(enc.Page(0)->name, "fade");
    EXPECT_EQ(enc.Page(0)->kind_index, 2);
    EXPECT_EQ(enc.Page(0)->titleset_number, 1);
    EXPECT_EQ(GraphicsAt(enc.Page(0), ML_PAGE_BACKGROUND).size(), 1u);

    enc.Clear();
    EXPECT_EQ(enc.Count(), 0);
    // Clear drops the pages and also takes the mode back from 3 to 1.
    EXPECT_EQ(enc.mode, 1);
    TMenu_Template plain;
    AddTemplatePage(plain, MNUS_ROOT, {{ML_PLAY, 0}}, {});
    // Without a transition page there is nothing to copy, and SetTemplate answers false.
    EXPECT_FALSE(enc.SetTemplate(plain));
}

}  // namespace
}  // namespace kf
