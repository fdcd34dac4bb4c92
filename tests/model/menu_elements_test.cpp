/*
 * Checks the elements a menu page is made of: button geometry and navigation, the button colour
 * table, file lookup for graphics, and the equality, copying and storing of their fields. Elements
 * find their surroundings through their owners: a button takes scale and frame size from its list,
 * and a graphic climbs through its block to the page for the template folder and text styles.
 * Without an owner, buttons fall back to defaults and graphics have no scene or style. The field
 * checks walk the property tables of the classes instead of naming fields, so a property added to
 * one of those tables is tested without a change here.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <functional>

#include "../support/qt_printers.h"
#include "foundation/image_loaders.h"
#include "model/menu_elements.h"
#include "platform/property_files.h"
#include "platform/property_table.h"
#include "text/sub_palette.h"
#include "text/type_setting.h"

namespace kf {
namespace {

// A page as the template model provides it: owns elements and tells them
// the template's folder and text styles.
class FakePage : public TPersistent, public IMenuPageContext {
public:
    QString folder;
    // Mutable because the const TemplateTypeSettings has to hand out a pointer through which the
    // styles can be changed.
    mutable TTypeSettingList styles{TSU_VIDEO};
    // The lists receive the page as owner; this link is what GetScene and the template folder
    // lookup follow.
    TMenu_Buttons buttons{this};
    TMenu_Blocks blocks{this};
    Taudio_sources audio{this};

    QString TemplateFolder() const override { return folder; }
    TTypeSettingList* TemplateTypeSettings() const override { return &styles; }
};

// ---------------------------------------------------------------------------
// Scaled button geometry
// ---------------------------------------------------------------------------

struct GeometryCase {
    const char* what;
    // Scale and render size are set on the list, not on the button.
    float scaleH, scaleV;
    int32_t renderW, renderH;
    // The box as the template gives it, before scaling.
    int32_t left, top, width, height;
    // Right and bottom come from the scaled position plus the scaled size, and are then limited to
    // the frame.
    int32_t sLeft, sTop, sWidth, sHeight, sRight, sBottom;
};

TEST(MenuButtonGeometry, ScaledBoxesRoundHalfToEvenAndStayEvenInsideTheFrame)
{
    // Values are scaled, rounded with ties to even, and then top, width and height are cut to even
    // numbers. In the tie row, 3 * 1.5 = 4.5 gives 4 and 5 * 1.5 = 7.5 gives 8, so right is 12. In
    // the second row, 100 + 498 = 598 exceeds the frame, and bottom becomes 576 - 2 = 574.
    const GeometryCase cases[] = {
        {"odd top and height drop to even", 1, 1, 720, 576, 10, 101, 41, 33, 10, 100, 40, 32, 50,
         132},
        {"bottom clamps at render height less 2", 1, 1, 720, 576, 0, 101, 20, 499, 0, 100, 20, 498,
         20, 574},
        {"right clamps at render width", 1, 1, 720, 576, 700, 0, 40, 2, 700, 0, 40, 2, 720, 2},
        {"ties go to even (4.5 -> 4, 7.5 -> 8)", 1.5f, 1, 720, 576, 3, 0, 5, 2, 4, 0, 8, 2, 12, 2},
        {"ties on the vertical axis", 1, 0.5f, 720, 576, 0, 7, 2, 13, 0, 4, 2, 6, 2, 10},
        {"2.5 rounds to 2, then stays even", 1, 0.5f, 720, 576, 0, 5, 2, 9, 0, 2, 2, 4, 2, 6},
        {"small frame clamps", 0.5f, 0.5f, 352, 288, 600, 560, 200, 40, 300, 280, 100, 20, 352,
         286},
    };
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(c.what);
        TMenu_Buttons list;
        list.scale_h = c.scaleH;
        list.scale_v = c.scaleV;
        list.render_width = c.renderW;
        list.render_height = c.renderH;
        // The button has to be in the list, because it reads the scale and frame size from there.
        TMenu_Button* b = list.AddItem();
        b->Left = c.left;
        b->Top = c.top;
        b->Width = c.width;
        b->Height = c.height;
        EXPECT_EQ(b->GetScaledLeft(), c.sLeft);
        EXPECT_EQ(b->GetScaledTop(), c.sTop);
        EXPECT_EQ(b->GetScaledWidth(), c.sWidth);
        EXPECT_EQ(b->GetScaledHeight(), c.sHeight);
        EXPECT_EQ(b->GetScaledRight(), c.sRight);
        EXPECT_EQ(b->GetScaledBottom(), c.sBottom);
    }
}

TEST(MenuButtonGeometry, ButtonInNoListUsesAFullFrameAndEvenRounding)
{
    TMenu_Button b;
    b.Left = 711;
    b.Top = 101;
    b.Width = 21;
    b.Height = 600;
    // Left may stay odd; of the position, only the top is made even.
    EXPECT_EQ(b.GetScaledLeft(), 711);
    EXPECT_EQ(b.GetScaledTop(), 100);
    EXPECT_EQ(b.GetScaledWidth(), 20);
    // The height itself is not limited by the frame. Just the edge is: 100 + 600 = 700 becomes
    // 574.
    EXPECT_EQ(b.GetScaledHeight(), 600);
    // 711 + 20 = 731 is cut to 720, the frame width assumed without a list.
    EXPECT_EQ(b.GetScaledRight(), 720);
    EXPECT_EQ(b.GetScaledBottom(), 574);
    // The plain rectangle ignores scale, rounding and frame: 711 + 21 = 732 and 101 + 600 = 701.
    EXPECT_EQ(b.GetRect(), (TMenu_Button::Rect{711, 101, 732, 701}));
}

TEST(MenuButtonGeometry, HugeValuesFromAFileSaturateInsteadOfOverflowing)
{
    TMenu_Buttons list;
    list.scale_h = 4.0f;
    TMenu_Button* b = list.AddItem();
    b->Left = 0x7FFFFFF0;
    b->Width = 0x7FFFFFF0;
    // Four times 0x7FFFFFF0 does not fit 32 bits, so the result stops at the largest int32_t.
    EXPECT_EQ(b->GetScaledLeft(), 0x7FFFFFFF);
    // Left and width are both huge here, so their sum must not wrap to a negative number before it
    // is cut to the frame.
    EXPECT_EQ(b->GetScaledRight(), 720);
}

// ---------------------------------------------------------------------------
// Neighbours
// ---------------------------------------------------------------------------

TEST(MenuButtonNavigation, NeighboursFollowTheIndexesAndWrap)
{
    TMenu_Buttons list;
    // Sorted by index, the buttons stand in the order 4, 2, 3, 1; left and right are the
    // neighbours in that ring.
    const int navh[] = {3, 1, 2, 0};
    for (int h : navh)
        list.AddItem()->navh_index = h;
    // Button numbers are 1-based positions in the list.
    struct Row {
        int button, left, right;
    };
    const Row rows[] = {
        {1, 3, 4},  // index 3: left is index 2 (button 3), right wraps to index 0 (button 4)
        {2, 4, 3},  // index 1
        {3, 2, 1},  // index 2
        {4, 1, 2},  // index 0: left wraps to index 3
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.button);
        const TMenu_Button* b = list.GetItem(r.button - 1);
        EXPECT_EQ(b->GetLeftButtonNumber(), r.left);
        EXPECT_EQ(b->GetRightButtonNumber(), r.right);
        // The pointer and the number must name the same button; the number is the list position
        // plus 1.
        EXPECT_EQ(b->GetLeftButton(), list.GetItem(r.left - 1));
    }
}

TEST(MenuButtonNavigation, EqualIndexesKeepListOrder)
{
    TMenu_Buttons list;
    const int navv[] = {5, 1, 5, 1, 5};
    for (int v : navv)
        list.AddItem()->navv_index = v;
    // Order by navv_index, ties by list position: 2, 4, 1, 3, 5.
    const int down[] = {3, 4, 5, 1, 2};
    // The reverse of the table above. Button 2 is first in the order, so up wraps to button 5, and
    // down from button 5 wraps to button 2.
    const int up[] = {4, 5, 1, 2, 3};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(list.GetItem(i)->GetDownButtonNumber(), down[i]);
        EXPECT_EQ(list.GetItem(i)->GetUpButtonNumber(), up[i]);
    }
}

TEST(MenuButtonNavigation, LoneButtonIsItsOwnNeighbour)
{
    TMenu_Button free;
    // Even without a list the neighbour is never null; the button answers with itself.
    EXPECT_EQ(free.GetUpButton(), &free);
    // 0 stands for no number, since positions count from 1. The same lone button inside a list
    // gets 1.
    EXPECT_EQ(free.GetRightButtonNumber(), 0);
    TMenu_Buttons list;
    TMenu_Button* only = list.AddItem();
    EXPECT_EQ(only->GetDownButton(), only);
    EXPECT_EQ(only->GetLeftButtonNumber(), 1);
}

TEST(MenuButtons, LocationQueriesAndSingleDefault)
{
    TMenu_Buttons list;
    const EMenuLocation locs[] = {ML_PLAY_CHAPTER, ML_NEXT, ML_PLAY_CHAPTER, ML_BACK};
    for (EMenuLocation l : locs)
        list.AddItem()->location = l;
    // The order of the wanted locations decides, not the order of the buttons: ML_PLAY is absent,
    // so ML_BACK at button 4 wins over ML_NEXT at button 2.
    EXPECT_EQ(list.GetButtonNumberByLocations({ML_PLAY, ML_BACK, ML_NEXT}), 4);
    EXPECT_EQ(list.GetButtonNumberByLocations({ML_PLAY, ML_RESUME}), 0);
    // The occurrence is counted from 0, so 1 asks for the second chapter button. Numbers out of
    // range, negative ones included, give null.
    EXPECT_EQ(list.FindNthButtonAt(ML_PLAY_CHAPTER, 1), list.GetItem(2));
    EXPECT_EQ(list.FindNthButtonAt(ML_PLAY_CHAPTER, 2), nullptr);
    EXPECT_EQ(list.FindNthButtonAt(ML_PLAY_CHAPTER, -1), nullptr);
    EXPECT_EQ(list.CountButtonsAt(ML_PLAY_CHAPTER), 2);

    list.GetItem(0)->SetDefault(true);
    // Making one button the default takes the mark from its siblings, so at most one holds it.
    list.GetItem(2)->SetDefault(true);
    EXPECT_FALSE(list.GetItem(0)->Default());
    EXPECT_TRUE(list.GetItem(2)->Default());

    list.background = 0x11223344;
    list.GetColorsAsColorRef();
    // Red and blue change places while the top byte and green stay: 0x11223344 becomes 0x11443322.
    EXPECT_EQ(list.colorref[0], 0x11443322u);
}

// ---------------------------------------------------------------------------
// Button colour table
// ---------------------------------------------------------------------------

TSub_Palette FixturePalette()
{
    TSub_Palette p;
    // The order fixes the indexes used in the expected tables: 0 black, 1 white, 2 red, 3 green, 4
    // blue.
    for (uint32_t c : {0xFF000000u, 0xFFFFFFFFu, 0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu})
        p.AddColor(c);
    return p;
}

void AddScheme(TColor_Schemes& s, std::array<TColor32, 8> c)
{
    // The array lists the four selection colours first and then the four action colours, both as
    // background, pattern, emphasis 1, emphasis 2.
    TColor_Scheme* x = s.AddItem();
    x->selection_background = c[0];
    x->selection_pattern = c[1];
    x->selection_emphasis1 = c[2];
    x->selection_emphasis2 = c[3];
    x->action_background = c[4];
    x->action_pattern = c[5];
    x->action_emphasis1 = c[6];
    x->action_emphasis2 = c[7];
}

TEST(ButtonColorTable, PaletteIndexesAndContrastsPerScheme)
{
    TColor_Schemes schemes;
    // Entries match on red, green and blue; alpha only gives the contrast.
    AddScheme(schemes, {0xFF000000, 0xFFFFFFFF, 0xFFFF0000, 0xFF00FF00,  //
                        0x7F123456, 0xFFFF0000, 0xFFFFFFFF, 0xFF000000});
    AddScheme(schemes, {0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF,  //
                        0xFFFFFFFF, 0xFF00FF00, 0xFF0000FF, 0x30FF8000});
    // Eight bytes per scheme: four for selection, four for action. Each four hold two bytes of
    // palette indexes and two of contrasts, with emphasis 2 in the highest half-byte and
    // background in the lowest. The selection indexes 3, 2, 1, 0 give 0x32 0x10. The contrast is
    // the top four bits of alpha, so the action background 0x7F123456 ends its group with 7.
    const uint8_t group0[8] = {0x32, 0x10, 0xFF, 0xFF, 0x01, 0x25, 0xFF, 0xF7};
    const uint8_t group1[8] = {0x44, 0x44, 0xFF, 0xFF, 0x64, 0x31, 0x3F, 0xFF};

    struct Case {
        const char* what;
        int schemes;
        bool answer;
        const uint8_t* groups[3];
    };
    // The white background matches index 1 in spite of its alpha and gets contrast 4 from 0x40.
    // The repeated new colour takes index 7, and its alpha 0x0A leaves a contrast of 0.
    const uint8_t group2[8] = {0x77, 0x71, 0x00, 0x04, 0x77, 0x77, 0x00, 0x00};
    AddScheme(schemes, {0x40FFFFFF, 0x0A0A0A0A, 0x0A0A0A0A, 0x0A0A0A0A,  //
                        0x0A0A0A0A, 0x0A0A0A0A, 0x0A0A0A0A, 0x0A0A0A0A});
    // The table has room for three groups. With fewer schemes the last one fills the rest, and the
    // result is true only when three were there.
    const Case cases[] = {
        {"three schemes", 3, true, {group0, group1, group2}},
        {"two schemes: the last one repeats", 2, false, {group0, group1, group1}},
        {"one scheme", 1, false, {group0, group0, group0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TColor_Schemes used;
        used.Assign(schemes);
        while (used.Count() > c.schemes)
            used.Delete(used.Count() - 1);
        // A fresh palette per case, because building the table appends missing colours and would
        // shift the indexes of the next case.
        TSub_Palette palette = FixturePalette();
        uint8_t table[24];
        // A filler that appears in none of the expected groups shows up bytes that were left
        // unwritten.
        std::memset(table, 0xAA, sizeof table);
        EXPECT_EQ(used.BuildButtonColorTable(table, palette), c.answer);
        for (int g = 0; g < 3; ++g)
            for (int i = 0; i < 8; ++i)
                EXPECT_EQ(table[8 * g + i], c.groups[g][i]) << "group " << g << " byte " << i;
    }
    // New colours were appended to the palette in table order.
    TSub_Palette palette = FixturePalette();
    uint8_t table[24];
    schemes.BuildButtonColorTable(table, palette);
    // New colours are stored with the alpha of their first use, although matching ignores it.
    EXPECT_EQ(palette.GetColor(5), 0x7F123456u);
    EXPECT_EQ(palette.GetColor(6), 0x30FF8000u);
    EXPECT_EQ(palette.GetColor(7), 0x0A0A0A0Au);
    // Five fixture colours plus three new ones; 0x0A0A0A0A was used several times but added once.
    EXPECT_EQ(palette.color_used(), 8);
}

TEST(ButtonColorTable, NoSchemeGivesAZeroTable)
{
    TColor_Schemes none;
    TSub_Palette palette = FixturePalette();
    uint8_t table[24];
    // The table starts out non-zero, so the zeros checked below must have been written even though
    // the call returns false.
    std::memset(table, 0xAA, sizeof table);
    EXPECT_FALSE(none.BuildButtonColorTable(table, palette));
    for (uint8_t b : table)
        EXPECT_EQ(b, 0);
}

// ---------------------------------------------------------------------------
// Localized files and resolved types
// ---------------------------------------------------------------------------

class MenuFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = dir.path();
        ASSERT_TRUE(QDir(root).mkpath("tpl/Pics"));
        ASSERT_TRUE(QDir(root).mkpath("elsewhere"));
        // Real image files are saved, since the type tests need pictures a loader can decode.
        QImage img(4, 4, QImage::Format_ARGB32);
        img.fill(Qt::red);
        for (const char* name :
             {"tpl/Pics/menu.png", "tpl/Pics/menu_040C.png", "tpl/back.png", "tpl/Pics/photo.png"})
            ASSERT_TRUE(img.save(root + "/" + name));
        Write("tpl/Pics/clip.mpg", "\x00\x00\x01\xBA not a picture");
        Write("tpl/Pics/Intro.MPG", "\x00\x00\x01\xBA");
        // Bait for the working folder test: it shares its name with tpl/back.png, and its mere
        // existence is what counts.
        Write("elsewhere/back.png", "x");
        InitImageLoaders();
    }
    // The loaders are process-wide: later tests must not inherit them.
    void TearDown() override { FreeImageLoaders(); }

    void Write(const QString& name, const QByteArray& data)
    {
        // The file is closed when f leaves scope, so the data is complete before a test reads it.
        QFile f(root + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }

    // Deletes the folder and its files when the fixture is destroyed.
    QTemporaryDir dir;
    QString root;
};

TEST_F(MenuFiles, LocalizedValueLookUp)
{
    FakePage page;
    page.folder = root + "/tpl";
    TMenu_Block* block = page.blocks.AddItem();
    // The graphic has to sit in a block of the page, for that is how the lookup reaches the
    // template folder.
    TMenu_Graphic* g = block->Gfx.AddItem();
    g->Setgfx_type(GT_BITMAP);

    struct Case {
        const char* what;
        QString value;
        // 0 means no language. Otherwise the locale is added to the file's base name as four hex
        // digits: menu.png with 0x040C becomes menu_040C.png.
        int32_t locale;
        QString expected;  // relative to root, "" for none
    };
    const QString pics = root + "/tpl/Pics/";
    // A language file is preferred and the plain file is the fallback. A path that no longer
    // exists is retried by its bare name in the template folder, and a name whose case differs is
    // matched to the file on disk.
    const Case cases[] = {
        {"language file present", pics + "menu.png", 0x040C, "tpl/Pics/menu_040C.png"},
        {"language file missing", pics + "menu.png", 0x0407, "tpl/Pics/menu.png"},
        {"no language", pics + "menu.png", 0, "tpl/Pics/menu.png"},
        {"lower-case locale digits still found", pics + "menu.png", 0x40c,
         "tpl/Pics/menu_040C.png"},
        {"stale folder: bare name beside the template", "/gone/away/back.png", 0, "tpl/back.png"},
        {"relative path against the template", "Pics/menu.png", 0, "tpl/Pics/menu.png"},
        {"backslashes and case", "pics\\MENU.PNG", 0x040C, "tpl/Pics/menu_040C.png"},
        {"case of a video name", "PICS\\intro.mpg", 0, "tpl/Pics/Intro.MPG"},
        {"nothing anywhere", "/gone/nothing.png", 0, ""},
        {"empty value", "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One graphic serves all rows, so a result remembered from an earlier value or locale
        // would show up as a mismatch.
        g->SetValue(c.value);
        g->SetLocale(c.locale);
        EXPECT_EQ(g->GetLocalizedValue(),
                  c.expected.isEmpty() ? QString() : root + "/" + c.expected);
    }
}

TEST_F(MenuFiles, BareNameNeverComesFromTheWorkingFolder)
{
    const QString saved = QDir::currentPath();
    // The working folder now holds a back.png, so opening the bare name would succeed. The lookup
    // must still find nothing.
    QDir::setCurrent(root + "/elsewhere");
    TMenu_Graphic loose;  // on no page: no template folder to fall back on
    loose.SetValue("/gone/back.png");
    EXPECT_EQ(loose.GetLocalizedValue(), QString());
    // The working folder belongs to the whole process and is put back for the tests that follow.
    // The check above is an EXPECT, which does not return early and skip this.
    QDir::setCurrent(saved);
}

TEST_F(MenuFiles, ResolvedTypeFollowsTheContent)
{
    struct Case {
        EGraphicType declared;
        QString file;
        EGraphicType resolved;
    };
    // A declared bitmap or video is corrected by what the file turns out to be. A missing file
    // leaves the declared type alone, whatever its extension, and text is never looked up as a
    // file.
    const Case cases[] = {
        {GT_BITMAP, "tpl/Pics/clip.mpg", GT_VIDEO},
        {GT_BITMAP, "tpl/Pics/photo.png", GT_BITMAP},
        {GT_VIDEO, "tpl/Pics/photo.png", GT_BITMAP},
        {GT_VIDEO, "tpl/Pics/clip.mpg", GT_VIDEO},
        {GT_BITMAP, "tpl/Pics/missing.mpg", GT_BITMAP},
        {GT_TEXT, "tpl/Pics/photo.png", GT_TEXT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        TMenu_Graphic g;
        g.Setgfx_type(c.declared);
        g.SetValue(root + "/" + c.file);
        EXPECT_EQ(g.GetResolvedType(), c.resolved);
    }
}

TEST_F(MenuFiles, ExpandPathsTouchOnlyFiles)
{
    TMenu_Block block;
    auto add = [&](EGraphicType t, const QString& v, const QString& style) {
        TMenu_Graphic* g = block.Gfx.AddItem();
        g->Setgfx_type(t);
        g->SetValue(v);
        g->SetStyle(style);
    };
    add(GT_TEXT, "Chapter 1", "Title");
    add(GT_BITMAP, "Pics\\menu.png", "Title");
    // For a video the style can hold a path too, so it is expanded along with the value; the
    // bitmap's style "Title" is a plain name and stays.
    add(GT_VIDEO, "clip.mpg", "loop/clip.mpg");
    add(GT_AUDIO, "sound.wav", "");
    block.ExpandPaths("/t/x");
    EXPECT_EQ(block.Gfx.GetItem(0)->value(), "Chapter 1");
    // The folder is put in front and backslashes become slashes.
    EXPECT_EQ(block.Gfx.GetItem(1)->value(), "/t/x/Pics/menu.png");
    EXPECT_EQ(block.Gfx.GetItem(1)->Style(), "Title");
    EXPECT_EQ(block.Gfx.GetItem(2)->value(), "/t/x/clip.mpg");
    EXPECT_EQ(block.Gfx.GetItem(2)->Style(), "/t/x/loop/clip.mpg");
    // Audio graphics are left as they are, although the value looks like a file name.
    EXPECT_EQ(block.Gfx.GetItem(3)->value(), "sound.wav");

    Tlocalized_names names;
    names.AddItem()->Thumbnail = "thumbs\\en.png";
    names.ExpandPaths("/t/x");
    EXPECT_EQ(names.GetItem(0)->Thumbnail, "/t/x/thumbs/en.png");
}

// ---------------------------------------------------------------------------
// Small rules
// ---------------------------------------------------------------------------

TEST(MenuElements, EmptyElementIsCustomizableAndCopiesSo)
{
    TMenu_Graphic g;
    EXPECT_TRUE(g.customizable());
    // The flag itself is not set; customizable() answers true because the element is empty.
    EXPECT_FALSE(g.stored_customizable());
    TMenu_Graphic copy;
    copy.Assign(g);
    // Assign copies the answer of customizable(), not the raw flag, so the copy remains
    // customizable once it gets a value while the original does not.
    EXPECT_TRUE(copy.stored_customizable());
    g.SetValue("text");
    EXPECT_FALSE(g.customizable());
    EXPECT_TRUE(g.HasContent());
    g.Setgfx_type(GT_AUDIO);
    // The value is still there, but an audio element never counts as having content.
    EXPECT_FALSE(g.HasContent());
}

TEST(MenuElements, KeyFrameUnsetValuesKeepTheBlocks)
{
    TScene_Item_Animation a;
    // A new key frame changes nothing: its five properties begin as unset.
    EXPECT_TRUE(a.LeftUnset() && a.TopUnset() && a.WidthUnset() && a.HeightUnset() &&
                a.AlphaUnset());
    TMenu_Block block;
    block.Left = 40;
    // Apply returns the key frame's number if it is set and the block's otherwise, so 40 passes
    // through here and 12 replaces it below.
    EXPECT_EQ(TScene_Item_Animation::Apply(a.left, block.Left), 40);
    a.left = 12;
    EXPECT_FALSE(a.LeftUnset());
    EXPECT_EQ(TScene_Item_Animation::Apply(a.left, block.Left), 12);
}

TEST(MenuElements, LocalizedNamesForLocale)
{
    Tlocalized_names names;
    // Asking an empty list creates an entry, so the returned reference is valid even then.
    TLocalized_name& created = names.GetForLocale(0x0409);
    EXPECT_EQ(names.Count(), 1);
    EXPECT_EQ(created.template_name, QString());
    created.template_name = "Blue";
    TLocalized_name* fr = names.AddItem();
    fr->locale = 0x040C;
    EXPECT_EQ(&names.GetForLocale(0x040C), fr);
    // Once entries exist, an unknown locale falls back to the first one.
    EXPECT_EQ(&names.GetForLocale(0x0411), names.GetItem(0));
}

TEST(MenuElements, SceneAndTextStyleThroughThePage)
{
    FakePage page;
    page.styles.AddItem()->SetName("Title");
    TMenu_Graphic* inBlock = page.blocks.AddItem()->Gfx.AddItem();
    inBlock->SetStyle("Title");
    // The way up leads from the graphic over its list, block and block list to the page.
    EXPECT_EQ(inBlock->GetScene(), &page);
    ASSERT_NE(inBlock->GetTypeSetting(), nullptr);
    EXPECT_EQ(inBlock->GetTypeSetting()->Name(), "Title");
    EXPECT_EQ(page.buttons.AddItem()->GetScene(), &page);
    TMenu_Graphic loose;
    EXPECT_EQ(loose.GetScene(), nullptr);
    // Without a page there are no styles to search, and the result is null.
    EXPECT_EQ(loose.GetTypeSetting(), nullptr);
}

// ---------------------------------------------------------------------------
// Equality and copying of every stored field
// ---------------------------------------------------------------------------

PropValue Changed(const PropertyDef& d, const PropValue& v)
{
    switch (d.kind) {
        case PropKind::Bool:
            return !std::get<bool>(v);
        case PropKind::Int: {
            const int64_t x = std::get<int64_t>(v);
            // Steps down at the maximum, so the new value is different and still in range.
            return x < d.intMax ? x + 1 : x - 1;
        }
        case PropKind::Enum:
            // Moves to the next enumerator and wraps from the last to the first.
            return (std::get<int64_t>(v) + 1) % d.names.size();
        case PropKind::UInt: {
            const uint64_t x = std::get<uint64_t>(v);
            return x < d.uintMax ? x + 1 : x - 1;
        }
        case PropKind::Color:
            // Flips one bit in each of the four colour bytes, so losing a single byte would be
            // noticed.
            return std::get<uint64_t>(v) ^ 0x01020304u;
        case PropKind::Float:
        case PropKind::Double:
            return std::get<double>(v) + 1.5;
        case PropKind::String:
            return std::get<QString>(v) + "~";
        default:
            // Collections and objects are handled by the caller. Another kind arriving here fails
            // the test instead of passing unchanged and untested.
            ADD_FAILURE() << "unexpected kind of " << d.name.toStdString();
            return v;
    }
}

template <class T>
void CheckEveryStoredField(const std::function<bool(const T&, const T&)>& equal,
                           const std::function<void(T&)>& seed = {})
{
    // One property is changed per pass on fresh objects, so a failure points to the property named
    // in the trace.
    for (const PropertyDef& def : T::Table().Defs()) {
        SCOPED_TRACE(def.name.toStdString());
        T base;
        T changed;
        if (seed) {
            seed(base);
            seed(changed);
        }
        if (def.kind == PropKind::Collection) {
            auto* list = dynamic_cast<TCollection*>(def.object(changed));
            ASSERT_NE(list, nullptr);
            // A collection is changed by giving it one entry; its own properties are covered by
            // the checks of the item class.
            list->Add();
        } else if (def.kind != PropKind::Object) {
            def.set(changed, Changed(def, def.get(changed)));
            // Confirms that the setter took effect; otherwise the comparison below would blame
            // IsEqual for a setter's refusal.
            EXPECT_FALSE(def.get(changed) == def.get(base));
        }
        EXPECT_FALSE(equal(changed, base));
        T copy;
        copy.Assign(changed);
        EXPECT_TRUE(equal(copy, changed));
        // Some kinds, such as collections, may have no getter, and for them the comparison of
        // whole objects has to do.
        if (def.get) {
            EXPECT_TRUE(def.get(copy) == def.get(changed));
        }
    }
}

template <class T>
bool SameElement(const T& a, const T& b)
{
    return a.IsEqual(b);
}

TEST(MenuElementsStoredFields, EachFieldCountsForEqualityAndSurvivesCopying)
{
    // A value is set first, so that customizable reads as stored.
    auto withValue = [](auto& e) { e.SetValue("content"); };
    // On an empty graphic customizable reads true whether the flag is set or not, so changing the
    // flag could not be seen without this value.
    CheckEveryStoredField<TMenu_Graphic>(SameElement<TMenu_Graphic>,
                                         std::function<void(TMenu_Graphic&)>(withValue));
    CheckEveryStoredField<TMenu_Button>(SameElement<TMenu_Button>,
                                        std::function<void(TMenu_Button&)>(withValue));
    CheckEveryStoredField<Taudio_source>(SameElement<Taudio_source>,
                                         std::function<void(Taudio_source&)>(withValue));
    CheckEveryStoredField<TMenu_Block>(SameElement<TMenu_Block>);
    CheckEveryStoredField<TScene_Item_Animation>(SameElement<TScene_Item_Animation>);
    CheckEveryStoredField<TColor_Scheme>(SameElement<TColor_Scheme>);
    CheckEveryStoredField<TScene_audio_processing>(SameElement<TScene_audio_processing>);
    CheckEveryStoredField<TLocalized_name>(SameElement<TLocalized_name>);
    CheckEveryStoredField<TMenu_Buttons>(SameElement<TMenu_Buttons>);
}

TEST(MenuElementsStoredFields, WorkingValuesAreCarriedAlong)
{
    // These fields lie outside the stored properties, so the table-driven check cannot reach them
    // and they are listed by hand.
    const std::vector<std::pair<const char*, std::function<void(TMenu_Graphic&)>>> graphic = {
        {"work", [](TMenu_Graphic& g) { g.work[1] = 7; }},
        {"fit_mode", [](TMenu_Graphic& g) { g.fit_mode = 3; }},
        {"drawing", [](TMenu_Graphic& g) {
             g.placement = 2;
             g.draw_mode = dmOpaque;
             g.resampler_kernel = "TLanczosKernel";
             g.background_color = 0x12345678u;
             g.combine_mode = cmBlend;
             g.wrap_mode = wmRepeat;
         }},
    };
    for (const auto& [what, change] : graphic) {
        SCOPED_TRACE(what);
        TMenu_Graphic g, copy;
        change(g);
        copy.Assign(g);
        EXPECT_TRUE(copy.IsEqual(g));
        // Fields are also compared one by one, because a field missing from both Assign and
        // IsEqual would slip past the line above.
        EXPECT_EQ(copy.fit_mode, g.fit_mode);
        EXPECT_EQ(copy.placement, g.placement);
        EXPECT_EQ(copy.draw_mode, g.draw_mode);
        EXPECT_EQ(copy.resampler_kernel, g.resampler_kernel);
        EXPECT_EQ(copy.background_color, g.background_color);
        EXPECT_EQ(copy.combine_mode, g.combine_mode);
        EXPECT_EQ(copy.wrap_mode, g.wrap_mode);
        EXPECT_EQ(copy.work, g.work);
    }
    TMenu_Graphic moved, copy;
    moved.SetTop(3);
    copy.Assign(moved);
    // SetTop also notes that the geometry was given, and the copy must keep that note.
    EXPECT_TRUE(copy.geometry_set());

    TMenu_Button b, bcopy;
    b.work_fields.values[2] = 9;
    // Working values count for equality even though they are not stored, so two buttons that would
    // be written alike can still differ.
    EXPECT_FALSE(b.IsEqual(bcopy));
    bcopy.Assign(b);
    EXPECT_TRUE(bcopy.IsEqual(b));

    TMenu_Buttons list, lcopy;
    list.scale_h = 0.5f;
    list.render_height = 480;
    list.work_fields.marks[0] = 3;
    EXPECT_FALSE(list.IsEqual(lcopy));
    lcopy.Assign(list);
    EXPECT_TRUE(lcopy.IsEqual(list));
    EXPECT_EQ(lcopy.scale_h, 0.5f);

    TScene_Item_Animation a, acopy;
    a.work[0] = 5;
    EXPECT_FALSE(a.IsEqual(acopy));
    acopy.Assign(a);
    EXPECT_TRUE(acopy.IsEqual(a));
}

TEST(MenuElementsStoredFields, ElementsOfDifferentClassesDiffer)
{
    TMenu_Graphic g;
    TMenu_Button b;
    // Compared in both directions, since each class brings its own IsEqual and either side could
    // wrongly accept the other.
    EXPECT_FALSE(g.IsEqual(b));
    EXPECT_FALSE(b.IsEqual(g));
}

TEST(MenuElementsStoredFields, ButtonListRoundTripsThroughTheTemplateForm)
{
    TMenu_Buttons list;
    TMenu_Button* b = list.AddItem();
    // The value contains backslashes, which the section names also use as separators; it has to
    // come back unchanged.
    b->SetValue("C:\\menu\\b.png");
    b->location = ML_PLAY_CHAPTER;
    b->tx_type = TX_CUSTOM;
    b->src_emphasis1 = 0x80FF00FFu;
    b->SetDefault(true);
    AddScheme(list.color_schemes, {1, 2, 3, 4, 5, 6, 7, 0xFFFFFFFF});
    list.pattern = 0x12345678;

    IniPropertyFile ini;
    WriteStoredProperties(ini, "Page\\Buttons", list);
    const QByteArray text = ini.SaveToData();
    EXPECT_TRUE(text.contains("location=ML_PLAY_CHAPTER")) << text.toStdString();
    EXPECT_TRUE(text.contains("tx_type=TX_CUSTOM")) << text.toStdString();

    IniPropertyFile again;
    again.LoadFromData(text);
    TMenu_Buttons read;
    ReadStoredProperties(again, "Page\\Buttons", read);
    EXPECT_TRUE(read.IsEqual(list));
}

TEST(MenuElementsStoredFields, BlockFromAFileWithAnInflatedCount)
{
    IniPropertyFile ini;
    // The counts promise far more items than there are sections. Reading must stop at the items
    // present, without reserving space for two billion.
    ini.LoadFromData(
        "[Block]\nname=Layer\nAlpha=128\n"
        "[Block\\Gfx]\nCount=2000000000\n"
        "[Block\\Gfx\\Item0]\nvalue=Hello\ngfx_type=GT_TEXT\nLocation=ML_PAGE_TITLE\n"
        "[Block\\Anim]\nCount=7\n"
        "[Block\\Anim\\Item0]\ntimestamp=40000\nleft=12\n");
    TMenu_Block block;
    ReadStoredProperties(ini, "Block", block);
    EXPECT_EQ(block.name, "Layer");
    EXPECT_EQ(block.Alpha, 128);
    ASSERT_EQ(block.Gfx.Count(), 1);
    EXPECT_EQ(block.Gfx.GetItem(0)->Location(), ML_PAGE_TITLE);
    ASSERT_EQ(block.Anim.Count(), 1);
    EXPECT_EQ(block.Anim.GetItem(0)->left, 12);
    // The key frame in the file gives no top, so it stays unset and does not turn into 0.
    EXPECT_TRUE(block.Anim.GetItem(0)->TopUnset());
}

}  // namespace
}  // namespace kf
