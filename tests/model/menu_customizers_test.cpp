/*
 * Checks how a menu page's replaceable elements are collected into a list of customizers, edited,
 * stored, carried over to another template and applied back to graphics and audio, and how a page
 * plans its PGCs. CollectCustomizers turns page elements into TMenu_customizer items, the setters
 * record the user's choice, and ApplyCustomizer writes that choice to an element and reports
 * through a flag whether the element is to go. Order matters on that path: SetValue itself turns
 * the action into a replacement, so an explicit action has to be set after it. The PGC tests share
 * a counter passed by reference, from which planned PGCs draw their numbers.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "../support/qt_printers.h"
#include "foundation/image_loaders.h"
#include "model/menu_customizers.h"
#include "model/menu_templates.h"
#include "platform/property_files.h"
#include "platform/property_table.h"
#include "text/type_setting.h"

namespace kf {
namespace {

// One second in the unit of the pts values, a microsecond. The 64-bit type keeps products such as
// 100 * kSec in 64-bit arithmetic.
constexpr int64_t kSec = 1000000;

// ---------------------------------------------------------------------------
// Time slices
// ---------------------------------------------------------------------------

TEST(TimeSlices, BuildQueriesAndShift)
{
    TTime_Slices s;
    // An empty list answers 0 for both ends, so callers need no count check first.
    EXPECT_EQ(s.GetStartPts(), 0);
    EXPECT_EQ(s.GetEndPts(), 0);
    // The arguments are count, distance between starts, length and first start. Slice i starts at
    // 1 + 10 * i seconds and lasts 4, which gives 1-5, 11-15 and 21-25.
    s.Build(3, 10 * kSec, 4 * kSec, 1 * kSec);
    ASSERT_EQ(s.Count(), 3);
    const int64_t expect[3][2] = {{1, 5}, {11, 15}, {21, 25}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s.GetItem(i)->start_pts, expect[i][0] * kSec);
        EXPECT_EQ(s.GetItem(i)->end_pts, expect[i][1] * kSec);
    }
    // A slice includes its start and excludes its end: 11 s is inside the second slice, while 15 s
    // already lies in the gap after it.
    EXPECT_TRUE(s.ContainsPts(11 * kSec));
    EXPECT_FALSE(s.ContainsPts(15 * kSec));
    EXPECT_FALSE(s.ContainsPts(0));
    // The total adds up the slices without the gaps: 3 * 4 = 12 s, although the list spans 24 s
    // from first start to last end.
    EXPECT_EQ(s.GetTotalDuration(), 12 * kSec);
    EXPECT_EQ(s.GetEndPts(), 25 * kSec);

    // A relative move by the same amount for the whole list: 1 becomes 0 and 25 becomes 24.
    s.Shift(-1 * kSec);
    EXPECT_EQ(s.GetStartPts(), 0);
    EXPECT_EQ(s.GetEndPts(), 24 * kSec);
    // An absolute move: the first start lands on 100 s and the rest keep their distance, so the
    // second slice goes from 10 to 110 s.
    s.ShiftTo(100 * kSec);
    EXPECT_EQ(s.GetItem(1)->start_pts, 110 * kSec);
    EXPECT_EQ(s.GetTotalDuration(), 12 * kSec);

    // Building again starts from an empty list.
    s.Build(1, 0, 2 * kSec, 0);
    EXPECT_EQ(s.Count(), 1);
}

// ---------------------------------------------------------------------------
// Collecting customizers from a page
// ---------------------------------------------------------------------------

struct RootPage {
    TMenu_Scene page;
    // Points into the page's own block list, so it is valid as long as the page is. A copied
    // RootPage would still point at the graphic of the original.
    TMenu_Graphic* background = nullptr;

    RootPage()
    {
        page.style = MNUS_ROOT;
        // The three durations add up to 28 s, the length the collected time slices are expected to
        // have.
        page.intro_duration = 5 * kSec;
        page.main_duration = 20 * kSec;
        page.outro_duration = 3 * kSec;
        TMenu_Block* block = page.blocks.AddItem();
        background = block->Gfx.AddItem();
        background->SetValue("/tpl/back.mpg");
        background->Setgfx_type(GT_VIDEO);
        background->SetLocation(ML_PAGE_BACKGROUND);
        // An element with a value is customizable only if the flag is set; an empty one would be
        // customizable without it.
        background->Setcustomizable(true);
        // A source start other than zero shows that slices begin at the element's own position in
        // its file, not at 0.
        background->SetSrc_start_pts(12 * kSec);
        // Filled from titles and chapters, never collected.
        TMenu_Graphic* chapter = block->Gfx.AddItem();
        chapter->SetValue("x.png");
        chapter->Setgfx_type(GT_BITMAP);
        chapter->SetLocation(ML_PLAY_CHAPTER);
        chapter->Setcustomizable(true);
        // Fixed by the template.
        TMenu_Graphic* fixed = block->Gfx.AddItem();
        fixed->SetValue("logo.png");
        // Setcustomizable is left out on purpose: with a value present and no flag, this graphic
        // must not be collected.
        fixed->Setgfx_type(GT_BITMAP);
        Taudio_source* audio = page.audios.AddItem();
        audio->SetValue("/tpl/music.mp3");
        audio->Setcustomizable(true);
        audio->src_start_pts = 2 * kSec;
        audio->src_stream_index = 1;
    }
};

TEST(CollectCustomizers, PageGraphicsAndAudioWithTheirSlices)
{
    RootPage root;
    TMenu_Customizers list;
    // Of the three graphics and one audio source, the background and the audio qualify. Graphics
    // come before audio in the list, which the indexes below rely on.
    ASSERT_EQ(CollectCustomizers(root.page, list), 2);

    TMenu_customizer* bg = list.GetItem(0);
    EXPECT_EQ(bg->value(), "/tpl/back.mpg");
    EXPECT_EQ(bg->original_type(), GT_VIDEO);
    EXPECT_EQ(bg->menu_style(), MNUS_ROOT);
    // Taking the template's value is no change by the user.
    EXPECT_EQ(bg->cust_action(), SNAPACTION_NOCHANGES);
    ASSERT_EQ(bg->time_slices.Count(), 1);
    EXPECT_EQ(bg->time_slices.GetStartPts(), 12 * kSec);
    // Start 12 s plus the page's 28 s gives 40 s.
    EXPECT_EQ(bg->time_slices.GetEndPts(), 40 * kSec);

    // Setting a new source start moves the existing slice and keeps its length: 30 + 28 = 58 s.
    bg->SetSrc_start_pts(30 * kSec);
    EXPECT_EQ(bg->time_slices.GetStartPts(), 30 * kSec);
    EXPECT_EQ(bg->time_slices.GetEndPts(), 58 * kSec);

    TMenu_customizer* audio = list.GetItem(1);
    // An audio source has no graphic type or location of its own in the template, so the
    // customizer is given GT_AUDIO and ML_AUDIO_BULLET to be found by.
    EXPECT_EQ(audio->gfx_type(), GT_AUDIO);
    EXPECT_EQ(audio->original_type(), GT_AUDIO);
    EXPECT_EQ(audio->Location(), ML_AUDIO_BULLET);
    EXPECT_EQ(audio->src_stream_index(), 1);
    EXPECT_EQ(audio->time_slices.GetStartPts(), 2 * kSec);
    // The same 28 s page length, counted from the audio's start at 2 s.
    EXPECT_EQ(audio->time_slices.GetEndPts(), 30 * kSec);
    EXPECT_EQ(audio->cust_action(), SNAPACTION_NOCHANGES);
}

TEST(CollectCustomizers, PagesFilteredByStyle)
{
    TMenu_Template tpl;
    for (EMenuStyle s : {MNUS_ROOT, MNUS_CHAPTER, MNUS_ROOT}) {
        // Add() hands back the collection's base item type; the cast relies on this collection
        // creating TMenu_Scene items.
        TMenu_Scene* p = static_cast<TMenu_Scene*>(tpl.pages.Add());
        p->style = s;
        TMenu_Graphic* g = p->blocks.AddItem()->Gfx.AddItem();
        g->SetLocation(ML_PAGE_TITLE);  // empty value: always customizable
    }
    TMenu_Customizers list;
    EXPECT_EQ(CollectCustomizers(tpl.pages, list, {MNUS_ROOT}), 2);
    // An empty style set means no filter, so the chapter page is taken as well.
    EXPECT_EQ(CollectCustomizers(tpl.pages, list, {}), 3);
    // Collecting appends and neither clears the list nor merges repeats: 2 from the first call and
    // 3 from the second.
    EXPECT_EQ(list.Count(), 5);
}

// ---------------------------------------------------------------------------
// Customizer fields
// ---------------------------------------------------------------------------

TEST(MenuCustomizer, CopyComparisonAndStoredForm)
{
    TMenu_customizer c;
    c.SetLocation(ML_PAGE_BACKGROUND);
    c.Setgfx_type(GT_BITMAP);
    c.Setoriginal_type(GT_VIDEO);
    c.SetValue("/a/b.png");
    // No action was set by hand; SetValue alone made this a replacement.
    EXPECT_EQ(c.cust_action(), SNAPACTION_REPLACE);
    c.Setmenu_style(MNUS_CHAPTER);
    // Slices are built before the source start is set, because setting the start moves slices that
    // already exist.
    c.time_slices.Build(2, 5 * kSec, kSec, 0);
    c.SetSrc_start_pts(kSec);
    c.work = {3, 4};

    TMenu_customizer copy;
    copy.Assign(c);
    EXPECT_TRUE(copy.IsEqual(c));
    EXPECT_TRUE(copy.time_slices.IsEqual(c.time_slices));
    EXPECT_EQ(copy.original_type(), GT_VIDEO);

    // The unary plus turns each captureless lambda into a plain function pointer. Without it the
    // three lambdas have different types and the braced list would not compile.
    for (auto change : {+[](TMenu_customizer& x) { x.Setcust_action(SNAPACTION_DELETE); },
                        +[](TMenu_customizer& x) { x.Setmenu_style(MNUS_ROOT); },
                        +[](TMenu_customizer& x) { x.Setoriginal_type(GT_TEXT); }}) {
        TMenu_customizer other;
        other.Assign(c);
        // One field is changed per fresh copy, so a field that IsEqual forgot cannot hide behind
        // another difference.
        change(other);
        EXPECT_FALSE(other.IsEqual(c));
    }

    TMenu_Customizers list;
    list.AddItem()->Assign(c);
    IniPropertyFile ini;
    WriteStoredProperties(ini, "snaps", list);
    const QByteArray text = ini.SaveToData();
    // Enumerations are stored by name, not by number. Renaming an enumerator therefore changes the
    // stored form.
    EXPECT_TRUE(text.contains("cust_action=SNAPACTION_REPLACE")) << text.toStdString();
    EXPECT_TRUE(text.contains("menu_style=MNUS_CHAPTER")) << text.toStdString();
    IniPropertyFile again;
    again.LoadFromData(text);
    TMenu_Customizers read;
    ReadStoredProperties(again, "snaps", read);
    ASSERT_EQ(read.Count(), 1);
    EXPECT_EQ(read.GetItem(0)->work, (std::array<int32_t, 2>{0, 0}));  // renderer's, not stored
    // Filled in by hand, since the file does not carry it and the comparison below is meant for
    // the stored fields.
    read.GetItem(0)->work = c.work;
    EXPECT_TRUE(read.GetItem(0)->IsEqual(c));
    EXPECT_TRUE(read.GetItem(0)->time_slices.IsEqual(c.time_slices));
}

TEST(ChapterCustomizer, StoredLabelKeepsItsActionAndCopyCarriesEverything)
{
    TChapter_customizer c;
    c.SetText_label("Chapter <c>");
    // The text part has an action of its own, separate from cust_action, and setting the label
    // marks it as replaced.
    EXPECT_EQ(c.text_action, SNAPACTION_REPLACE);
    // Reset after the label on purpose. If reading assigned the label last and through its setter,
    // the action would come back as SNAPACTION_REPLACE and the check on the read item would fail.
    c.text_action = SNAPACTION_NOCHANGES;
    c.Active = true;
    c.text_style = "Label";
    c.have_text = true;
    c.text_width = 120;

    TChapter_customizer copy;
    copy.Assign(c);
    EXPECT_TRUE(copy.IsEqual(c));
    EXPECT_EQ(copy.text_width, 120);

    TOwnedCollection<TChapter_customizer> list;
    list.AddItem()->Assign(c);
    IniPropertyFile ini;
    WriteStoredProperties(ini, "Chapters", list);
    IniPropertyFile again;
    again.LoadFromData(ini.SaveToData());
    TOwnedCollection<TChapter_customizer> read;
    ReadStoredProperties(again, "Chapters", read);
    ASSERT_EQ(read.Count(), 1);
    EXPECT_EQ(read.GetItem(0)->text_action, SNAPACTION_NOCHANGES);
    EXPECT_TRUE(read.GetItem(0)->IsEqual(c));
}

TEST(ChapterCustomizer, InitFromGraphic)
{
    // No type is set: a new graphic counts as text, which is why the first InitFromGraphic call
    // fills the text fields.
    TMenu_Graphic text;
    text.SetValue("Scene");
    text.SetStyle("Big");
    text.SetWidth(200);
    text.SetHeight(40);
    TMenu_Graphic picture;
    picture.Setgfx_type(GT_BITMAP);
    picture.SetValue("/p/frame.png");
    picture.SetAlpha(90);
    picture.SetLeft(7);
    picture.SetWidth(64);

    TChapter_customizer c;
    c.InitFromGraphic(text);
    EXPECT_TRUE(c.have_text);
    EXPECT_EQ(c.text_label(), "Scene");
    EXPECT_EQ(c.text_style, "Big");
    EXPECT_EQ(c.text_width, 200);
    EXPECT_EQ(c.text_height, 40);

    // A second call on the same entry adds the picture part. One chapter entry thus gathers its
    // template from two graphics, a text and a picture.
    c.InitFromGraphic(picture);
    EXPECT_TRUE(c.have_bg);
    EXPECT_EQ(c.value(), "/p/frame.png");
    EXPECT_EQ(c.Alpha(), 90);
    EXPECT_EQ(c.Left(), 7);
    EXPECT_EQ(c.original_type(), GT_BITMAP);

    // A value of its own is kept; the box follows the template.
    TChapter_customizer own;
    // Setting a value before the template is read makes this the user's own picture.
    own.SetValue("/mine.png");
    own.InitFromGraphic(picture);
    EXPECT_EQ(own.value(), "/mine.png");
    // Alpha stays at its default of 255 instead of the template's 90, because it belongs to the
    // picture that was kept. The width below is still taken from the template.
    EXPECT_EQ(own.Alpha(), 255);
    EXPECT_EQ(own.Width(), 64);

    // An entry showing a frame of the conversion (a replacement naming no
    // file) is given no picture: the template's would stand in for the frame.
    TChapter_customizer sequence;
    sequence.have_bg = true;
    // Setting even an empty value marks a replacement, and that is what tells this entry from one
    // that was never touched.
    sequence.SetValue(QString());
    sequence.SetAlpha(200);
    sequence.InitFromGraphic(picture);
    EXPECT_EQ(sequence.value(), "");
    EXPECT_EQ(sequence.cust_action(), SNAPACTION_REPLACE);
    EXPECT_EQ(sequence.Alpha(), 200);
    EXPECT_EQ(sequence.Left(), 7);
    EXPECT_EQ(sequence.Width(), 64);
    // The template's type is recorded even when its picture is refused.
    EXPECT_EQ(sequence.original_type(), GT_BITMAP);

    TMenu_Graphic audio;
    audio.Setgfx_type(GT_AUDIO);
    TChapter_customizer untouched;
    untouched.InitFromGraphic(audio);
    // A graphic that is neither text nor picture sets neither flag.
    EXPECT_FALSE(untouched.have_text || untouched.have_bg);
}

TEST(MenuCustomizer, TextFit)
{
    // The list holds no styles, so the name "Any" matches nothing in it; the fit rules below must
    // not depend on finding a style.
    TTypeSettingList styles{TSU_VIDEO};
    TMenu_customizer c;
    c.SetStyle("Any");
    c.SetWidth(200);
    c.SetHeight(50);
    // Empty text fits whatever the style.
    EXPECT_TRUE(c.TextFits(styles, "", "Any"));
    // CheckTextFit tests the customizer's own value and keeps the result for IsTextTooLarge,
    // whereas TextFits answers for a text passed in.
    c.CheckTextFit(styles);
    EXPECT_FALSE(c.IsTextTooLarge());
    // No box: nothing to overflow.
    c.SetWidth(0);
    // With a width of 0, even 500 wide letters count as fitting.
    EXPECT_TRUE(c.TextFits(styles, QString(500, 'W'), "Any"));

    c.SetWidth(40);
    c.SetHeight(10);
    // 300 wide letters cannot fit a box of 40 by 10, so the result does not hinge on exact font
    // metrics.
    c.SetValue(QString(300, 'W'));
    c.CheckTextFit(styles);
    EXPECT_TRUE(c.IsTextTooLarge());
    // Only a text element reports it.
    c.Setgfx_type(GT_BITMAP);
    // No new check ran after the type change: the type is looked at when the answer is asked for,
    // not when the text is measured.
    EXPECT_FALSE(c.IsTextTooLarge());
}

// ---------------------------------------------------------------------------
// Applying customizers
// ---------------------------------------------------------------------------

struct ApplyCase {
    // Printed by SCOPED_TRACE, so that a failure names its row.
    const char* what;
    Esnap_action action;
    bool customizable;
    const char* oldValue;
    const char* newValue;
    const char* expectValue;
    const char* expectStyle;
    // Expected value of the flag through which ApplyCustomizer asks its caller to drop the
    // element; the function itself does not delete it.
    bool expectRemove;
};

TEST(ApplyCustomizer, ActionByCustomizableTable)
{
    // Deleting a fixed element asks for its removal but leaves its content, while replacing a
    // fixed element does nothing. Replacing by an empty value takes the new style and still asks
    // for removal.
    const ApplyCase cases[] = {
        {"delete customizable", SNAPACTION_DELETE, true, "/a.png", "", "", "", true},
        {"delete fixed keeps content", SNAPACTION_DELETE, false, "/a.png", "", "/a.png", "Old",
         true},
        {"replace customizable", SNAPACTION_REPLACE, true, "/a.png", "/b.png", "/b.png", "New",
         false},
        {"replace by nothing", SNAPACTION_REPLACE, true, "/a.png", "", "", "New", true},
        {"replace fixed changes nothing", SNAPACTION_REPLACE, false, "/a.png", "/b.png", "/a.png",
         "Old", false},
        {"no changes", SNAPACTION_NOCHANGES, true, "/a.png", "/b.png", "/a.png", "Old", false},
    };
    for (const ApplyCase& k : cases) {
        SCOPED_TRACE(k.what);
        for (EGraphicType type : {GT_TEXT, GT_BITMAP}) {
            TMenu_Graphic g;
            g.Setgfx_type(type);
            g.SetValue(k.oldValue);
            g.SetStyle("Old");
            g.Setcustomizable(k.customizable);
            TMenu_customizer c;
            c.Setgfx_type(type);
            c.SetValue(k.newValue);
            // Must follow SetValue, which would overwrite the row's action with
            // SNAPACTION_REPLACE.
            c.Setcust_action(k.action);
            c.SetStyle("New");
            c.SetAlpha(33);
            c.Setsrc_stream_index(2);
            // Starts as the opposite of the expected answer, so a path that forgets to write the
            // flag fails.
            bool remove = !k.expectRemove;
            ApplyCustomizer(g, c, remove);
            EXPECT_EQ(g.value(), k.expectValue);
            EXPECT_EQ(g.Style(), k.expectStyle);
            EXPECT_EQ(remove, k.expectRemove);
            // Alpha and stream index travel only with a replacement that is allowed; a deletion
            // leaves them at 255 and 0.
            const bool replaced = k.action == SNAPACTION_REPLACE && k.customizable;
            EXPECT_EQ(g.Alpha(), replaced ? 33 : 255);
            EXPECT_EQ(g.src_stream_index(), replaced ? 2 : 0);
        }
    }
}

TEST(ApplyCustomizer, ReplacedPictureThatNoLoaderReadsBecomesVideo)
{
    // No loader at all: the standard one would take the name's extension at its word.
    FreeImageLoaders();
    QTemporaryDir dir;
    const QString file = dir.filePath("clip.png");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    static const char kNotAPicture[] = "\x00\x00\x01\xBA not a picture";
    // The length is passed explicitly because the data begins with zero bytes, where a string
    // function would stop. The 1 taken off is the literal's terminator.
    f.write(kNotAPicture, sizeof kNotAPicture - 1);
    // Closed before applying, so the bytes are on disk when the file is examined.
    f.close();

    TMenu_Graphic g;
    g.Setgfx_type(GT_BITMAP);
    g.Setcustomizable(true);
    TMenu_customizer c;
    c.Setgfx_type(GT_BITMAP);
    c.SetValue(file);
    bool remove = true;
    ApplyCustomizer(g, c, remove);
    EXPECT_FALSE(remove);
    // Both the graphic and the customizer said bitmap and the name ends in .png, yet with nothing
    // able to read the picture the type becomes video.
    EXPECT_EQ(g.gfx_type(), GT_VIDEO);
}

TEST(ApplyCustomizer, ChapterEntryTextAndPictureParts)
{
    TChapter_customizer c;
    c.SetText_label("Part one");
    c.text_style = "Label";
    // Concerns the picture part alone. The text part follows text_action, which SetText_label has
    // set to a replacement, so one entry can replace its text and delete its picture.
    c.Setcust_action(SNAPACTION_DELETE);

    TMenu_Graphic text;
    text.SetValue("Chapter");
    text.Setcustomizable(true);
    bool remove = true;
    ApplyChapterCustomizer(text, c, remove);
    EXPECT_EQ(text.value(), "Part one");
    EXPECT_EQ(text.Style(), "Label");
    EXPECT_FALSE(remove);

    TMenu_Graphic picture;
    picture.Setgfx_type(GT_BITMAP);
    picture.SetValue("/thumb.png");
    picture.Setcustomizable(true);
    remove = false;
    ApplyChapterCustomizer(picture, c, remove);
    EXPECT_TRUE(picture.value().isEmpty());
    EXPECT_TRUE(remove);

    // A replaced picture part takes the type as given.
    c.Setcust_action(SNAPACTION_REPLACE);
    c.Setgfx_type(GT_VIDEO);
    c.SetValue("/nowhere/clip.png");
    ApplyChapterCustomizer(picture, c, remove);
    EXPECT_EQ(picture.gfx_type(), GT_VIDEO);
    EXPECT_EQ(picture.value(), "/nowhere/clip.png");
    // The flag was still true from the deletion above, so the replacement must have cleared it.
    EXPECT_FALSE(remove);
}

TEST(ApplyCustomizer, AudioSource)
{
    Taudio_source a;
    a.SetValue("/music.mp3");
    a.Setcustomizable(true);
    TMenu_customizer c;
    // Makes the action a replacement, which is why none is set before the first ApplyCustomizer
    // call.
    c.SetValue("/other.mp3");
    c.Setsrc_stream_index(3);
    c.SetSrc_start_pts(kSec);
    bool remove = true;
    ApplyCustomizer(a, c, remove);
    EXPECT_EQ(a.value(), "/other.mp3");
    EXPECT_EQ(a.src_stream_index, 3);
    EXPECT_EQ(a.src_start_pts, kSec);
    EXPECT_FALSE(remove);
    c.Setcust_action(SNAPACTION_DELETE);
    ApplyCustomizer(a, c, remove);
    EXPECT_TRUE(a.value().isEmpty());
    EXPECT_TRUE(remove);
}

// ---------------------------------------------------------------------------
// The customizer list
// ---------------------------------------------------------------------------

TMenu_customizer* AddCust(TMenu_Customizers& list, EGraphicType orig, EMenuStyle style,
                          EMenuLocation loc, const QString& name, int param = 0)
{
    // The list owns the item; the returned pointer is for further changes by the test. No value is
    // set, so the action stays at no changes.
    TMenu_customizer* c = list.AddItem();
    c->Setoriginal_type(orig);
    c->Setgfx_type(orig);
    c->Setmenu_style(style);
    c->SetLocation(loc);
    c->Setname(name);
    c->Setparam(param);
    return c;
}

QStringList Names(const TMenu_Customizers& list)
{
    QStringList n;
    for (int i = 0; i < list.Count(); ++i)
        n << list.GetItem(i)->name();
    return n;
}

TEST(MenuCustomizers, SortKeepsEqualItemsInTheirOrder)
{
    TMenu_Customizers list;
    AddCust(list, GT_BITMAP, MNUS_ROOT, ML_PAGE_BACKGROUND, "pic");
    AddCust(list, GT_TEXT, MNUS_ROOT, ML_PLAY, "t1");
    AddCust(list, GT_TEXT, MNUS_TITLE, ML_PAGE_TITLE, "title");
    AddCust(list, GT_TEXT, MNUS_ROOT, ML_PLAY, "t2");
    AddCust(list, GT_TEXT, MNUS_ROOT, ML_PAGE_TITLE, "rootTitle");
    TMenu_customizer* replaced = AddCust(list, GT_TEXT, MNUS_ROOT, ML_PAGE_TITLE, "asVideo");
    replaced->Setgfx_type(GT_VIDEO);
    AddCust(list, GT_TEXT, MNUS_ROOT, ML_PLAY, "t3");
    list.Sort();
    // The item "asVideo" was added after "rootTitle" yet comes first, so the two are not equal to
    // the sort. The three plays do compare equal and keep the order t1, t2, t3, even though other
    // items stood between them.
    const QStringList expect = {"title", "asVideo", "rootTitle", "t1", "t2", "t3", "pic"};
    EXPECT_EQ(Names(list), expect);
    // Sorting a sorted list must change nothing; an unstable sort could swap the equal plays here.
    list.Sort();
    EXPECT_EQ(Names(list), expect);
}

TEST(MenuCustomizers, GroupsFindSelectAndDuplicates)
{
    TMenu_Customizers list;
    AddCust(list, GT_TEXT, MNUS_ROOT, ML_PAGE_TITLE, "title1");
    AddCust(list, GT_TEXT, MNUS_CHAPTER, ML_PAGE_TITLE, "title2");
    AddCust(list, GT_TEXT, MNUS_ROOT, ML_PLAY, "play1");
    AddCust(list, GT_TEXT, MNUS_CHAPTER, ML_PLAY, "play2");
    AddCust(list, GT_BITMAP, MNUS_ROOT, ML_PAGE_TITLE, "pic1");
    AddCust(list, GT_BITMAP, MNUS_CHAPTER, ML_PAGE_TITLE, "pic2");

    // Text titles one each; the rest grouped by type and location.
    ASSERT_EQ(list.GetGroupCount(), 4);
    EXPECT_EQ(list.GetGroupSize(0), 1);
    EXPECT_EQ(list.GetGroupItem(1, 0)->name(), "title2");
    EXPECT_EQ(list.GetGroupSize(2), 2);
    EXPECT_EQ(list.GetGroupItem(2, 1)->name(), "play2");
    EXPECT_EQ(list.GetGroupItem(3, 0)->name(), "pic1");
    // Four groups have indexes 0 to 3. An index outside gives a null item or a size of 0, not a
    // failure.
    EXPECT_EQ(list.GetGroupItem(4, 0), nullptr);
    EXPECT_EQ(list.GetGroupSize(-1), 0);

    TMenu_customizer* found = nullptr;
    EXPECT_TRUE(list.FindCustomizer(MNUS_CHAPTER, ML_PAGE_TITLE, found, GT_BITMAP));
    EXPECT_EQ(found->name(), "pic2");
    EXPECT_FALSE(list.FindCustomizer(MNUS_TITLE, ML_PAGE_TITLE, found, GT_TEXT));
    // A failed search clears the pointer, so the previous hit cannot be mistaken for a result.
    EXPECT_EQ(found, nullptr);

    std::vector<TMenu_customizer*> sel;
    EXPECT_EQ(list.SelectAt({MNUS_ROOT}, ML_PAGE_TITLE, sel, GT_TEXT), 1);
    // SelectAt appends to the vector but returns just the number it added: 1 and then 2, for 3 in
    // total.
    EXPECT_EQ(list.SelectAt({}, ML_PAGE_TITLE, sel, GT_BITMAP), 2);
    EXPECT_EQ(sel.size(), 3u);
    std::vector<TMenu_customizer*> all;
    // Without a type, texts and pictures at the location both count: two titles and two pictures.
    EXPECT_EQ(list.ListAt({MNUS_ROOT, MNUS_CHAPTER}, ML_PAGE_TITLE, all), 4);

    list.AddItem()->Assign(*list.GetItem(2));
    list.AddItem()->Assign(*list.GetItem(0));
    // Returns how many items were removed: the copies of play1 and title1.
    EXPECT_EQ(list.RemoveDuplicates(), 2);
    EXPECT_EQ(list.Count(), 6);
    EXPECT_EQ(list.RemoveDuplicates(), 0);
}

TEST(MenuCustomizers, ApplyToSimilar)
{
    TMenu_Customizers list;
    TMenu_customizer* a = AddCust(list, GT_BITMAP, MNUS_ROOT, ML_PLAY, "a", 1);
    AddCust(list, GT_BITMAP, MNUS_CHAPTER, ML_PLAY, "b", 1);
    AddCust(list, GT_BITMAP, MNUS_ROOT, ML_PLAY, "otherParam", 2);
    AddCust(list, GT_TEXT, MNUS_ROOT, ML_PLAY, "text", 1);
    a->SetValue("/new.png");
    a->SetStyle("S");
    a->Setsrc_stream_index(4);
    // Similar means the same original type, location and param; the menu style may differ. Only
    // "b" matches, and the source itself is not counted.
    EXPECT_EQ(list.ApplyToSimilar(*a), 1);
    TMenu_customizer* b = list.GetItem(1);
    EXPECT_EQ(b->value(), "/new.png");
    EXPECT_EQ(b->Style(), "S");
    EXPECT_EQ(b->src_stream_index(), 4);
    EXPECT_EQ(b->cust_action(), SNAPACTION_REPLACE);
    EXPECT_TRUE(list.GetItem(2)->value().isEmpty());
    EXPECT_TRUE(list.GetItem(3)->value().isEmpty());
    // A removal reaches the others as a removal, not as an empty replacement.
    a->Setcust_action(SNAPACTION_DELETE);
    EXPECT_EQ(list.ApplyToSimilar(*a), 1);
    EXPECT_EQ(b->cust_action(), SNAPACTION_DELETE);
}

TEST(MenuCustomizers, CopyCustomizationsFromAfterATemplateSwitch)
{
    // The user's choices on the old template.
    RootPage oldTpl;
    TMenu_Customizers old;
    CollectCustomizers(oldTpl.page, old);
    old.GetItem(0)->SetValue("/mine/back.mpg");
    old.GetItem(0)->SetSrc_start_pts(50 * kSec);
    old.GetItem(0)->SetStyle("vid");
    // Item 1 is the audio customizer, as graphics are collected first.
    old.GetItem(1)->Setcust_action(SNAPACTION_DELETE);

    // The new template has the same slots with other content and timing.
    RootPage newTpl;
    // Shortens the page to 5 + 10 + 3 = 18 s, so slices copied whole from the old list would show
    // the wrong length.
    newTpl.page.main_duration = 10 * kSec;
    newTpl.background->SetValue("/tpl2/back.mpg");
    newTpl.background->SetSrc_start_pts(0);
    TMenu_Customizers list;
    CollectCustomizers(newTpl.page, list);
    // A text slot with the same location must not take the picture's choice.
    AddCust(list, GT_TEXT, MNUS_ROOT, ML_PAGE_BACKGROUND, "text");

    // Counts the slots that received a choice: the background and the audio.
    EXPECT_EQ(list.CopyCustomizationsFrom(old), 2);
    TMenu_customizer* bg = list.GetItem(0);
    EXPECT_EQ(bg->value(), "/mine/back.mpg");
    EXPECT_EQ(bg->cust_action(), SNAPACTION_REPLACE);
    EXPECT_EQ(bg->Style(), "vid");
    // The start is the user's, the length is the new page's: 50 + 18 = 68 s.
    EXPECT_EQ(bg->time_slices.GetStartPts(), 50 * kSec);
    EXPECT_EQ(bg->time_slices.GetEndPts(), 68 * kSec);  // new page's 18 s
    EXPECT_EQ(list.GetItem(1)->cust_action(), SNAPACTION_DELETE);
    EXPECT_EQ(list.GetItem(2)->cust_action(), SNAPACTION_NOCHANGES);
}

// ---------------------------------------------------------------------------
// PGC plan
// ---------------------------------------------------------------------------

TEST(InternalPGC, CommandCountTable)
{
    struct Row {
        EMenuPart part;
        EPGCAction action;
        int count;
    };
    // The count depends on part and action together: PGCA_LINKTITLE takes 6 commands with
    // MNUP_NONE or MNUP_OUTRO but 3 with MNUP_INTRO.
    const Row rows[] = {
        {MNUP_NONE, PGCA_JUMPTOROOT, 1},  {MNUP_NONE, PGCA_LINKPGC, 1},
        {MNUP_NONE, PGCA_LINKCHAPTER, 1}, {MNUP_NONE, PGCA_JUMPTOTITLE, 2},
        {MNUP_NONE, PGCA_LINKTITLE, 6},   {MNUP_INTRO, PGCA_LINKTITLE, 3},
        {MNUP_MAIN, PGCA_JUMPTOROOT, 3},  {MNUP_OUTRO, PGCA_LINKTITLE, 6},
        {MNUP_OUTRO, PGCA_LINKPGC, 1},    {MNUP_OUTRO, PGCA_JUMPTOTITLE, 1},
    };
    for (const Row& r : rows) {
        TInternal_PGC p;
        p.Menu_Part = r.part;
        p.Action = r.action;
        EXPECT_EQ(p.GetCommandCount(), r.count) << int(r.part) << " " << int(r.action);
    }
}

TEST(InternalPGC, PlanWithIntroAndOutroButNoMain)
{
    TMenu_Scene page;
    // No main duration is set, so the page has no main part to plan.
    page.intro_duration = 2 * kSec;
    page.outro_duration = kSec;
    page.vob_number = 7;
    TInternal_PGCS plan;
    uint16_t counter = 1;
    // Without a page nothing is planned and no number is used up; the intro below still gets 1.
    EXPECT_EQ(plan.GetPGC(MNUP_MAIN, PGCA_JUMPTOROOT, counter, 3), nullptr);  // no page yet
    plan.SetPage(&page);

    TInternal_PGC* intro = plan.GetPGC(MNUP_INTRO, PGCA_JUMPTOROOT, counter, 0);
    ASSERT_NE(intro, nullptr);
    ASSERT_EQ(intro->cells.size(), 1u);
    // A cell is the page's vob number and a cell number counted from 1.
    EXPECT_EQ(intro->cells[0], (std::pair<uint16_t, uint8_t>(7, 1)));
    EXPECT_EQ(intro->PGC_Number, 1);

    TInternal_PGC* main1 = plan.GetPGC(MNUP_MAIN, PGCA_JUMPTOROOT, counter, 9);
    TInternal_PGC* main2 = plan.GetPGC(MNUP_MAIN, PGCA_JUMPTOROOT, counter, 4);
    // Spare PGCs: outside the plan, each with its caller's number.
    EXPECT_NE(main1, main2);
    // Read after the second request, so an earlier spare PGC has to stay alive and unchanged when
    // another is made.
    EXPECT_EQ(main1->PGC_Number, 9);
    EXPECT_EQ(main2->PGC_Number, 4);
    EXPECT_TRUE(main1->cells.empty());
    EXPECT_EQ(plan.Count(), 1);
    // Only the intro has drawn a number so far; the spare PGCs left the counter alone.
    EXPECT_EQ(counter, 2);

    TInternal_PGC* outro = plan.GetPGC(MNUP_OUTRO, PGCA_LINKTITLE, counter, 2);
    ASSERT_EQ(outro->cells.size(), 1u);
    // Cell numbers skip absent parts: with an intro and no main, the outro is cell 2.
    EXPECT_EQ(outro->cells[0].second, 2);
    EXPECT_EQ(outro->PGC_Number, 2);
    EXPECT_EQ(outro->Linked_PGC_Number, 2);
    // Outros are told apart by link and action.
    EXPECT_EQ(plan.GetPGC(MNUP_OUTRO, PGCA_LINKTITLE, counter, 2), outro);
    // A different link makes a second outro, which takes number 3 and leaves the counter at 4.
    EXPECT_NE(plan.GetPGC(MNUP_OUTRO, PGCA_LINKTITLE, counter, 5), outro);
    EXPECT_EQ(counter, 4);

    EXPECT_EQ(plan.GetPGCNumber(MNUP_OUTRO), 2);
    EXPECT_EQ(plan.GetPGCNumber(MNUP_MAIN), 1);  // none: the first PGC's
}

TEST(InternalPGC, FullPageCellsAndCounter)
{
    TMenu_Scene page;
    page.intro_duration = kSec;
    page.main_duration = kSec;
    page.outro_duration = kSec;
    TInternal_PGCS plan;
    plan.SetPage(&page);
    uint16_t counter = 5;
    TInternal_PGC* main = plan.GetPGC(MNUP_MAIN, PGCA_JUMPTOROOT, counter, 0);
    EXPECT_EQ(main->PGC_Number, 5);
    EXPECT_EQ(counter, 6);
    // Unlike outros, a main PGC is shared whatever the action and link, so the first one comes
    // back and the counter stands still.
    EXPECT_EQ(plan.GetPGC(MNUP_MAIN, PGCA_LINKPGC, counter, 1), main);
    EXPECT_EQ(counter, 6);
    ASSERT_EQ(main->cells.size(), 1u);
    // The main part is cell 2 although its PGC was asked for first: cells follow the page's parts,
    // not the order of requests.
    EXPECT_EQ(main->cells[0].second, 2);

    TInternal_PGC* intro = plan.GetPGC(MNUP_INTRO, PGCA_JUMPTOROOT, counter, 0);
    // With a main part present, the intro's PGC runs on into cell 2, the main's.
    ASSERT_EQ(intro->cells.size(), 2u);
    EXPECT_EQ(intro->cells[1].second, 2);
    EXPECT_EQ(plan.GetPGC(MNUP_OUTRO, PGCA_LINKPGC, counter, 0)->cells[0].second, 3);
    TInternal_PGC* none = plan.GetPGC(MNUP_NONE, PGCA_LINKTITLE, counter, 0);
    EXPECT_TRUE(none->cells.empty());
    // Main, intro and outro took 5, 6 and 7. A PGC for no part still gets a planned number, but no
    // cells.
    EXPECT_EQ(none->PGC_Number, 8);
}

}  // namespace
}  // namespace kf

namespace kf {
namespace {

TEST(InternalPGC, PagePlansItsOwnPGCsAndCopiesCarryThePlan)
{
    TMenu_Template tpl;
    auto* page = static_cast<TMenu_Scene*>(tpl.pages.Add());
    page->main_duration = kSec;
    page->vob_number = 3;
    page->style = MNUS_ROOT;
    page->blocks.AddItem()->Gfx.AddItem()->SetLocation(ML_PAGE_TITLE);
    uint16_t counter = 1;
    // No SetPage call is needed here: a page's own plan already knows its page.
    ASSERT_NE(page->pgcs.GetPGC(MNUP_MAIN, PGCA_JUMPTOROOT, counter, 0), nullptr);
    EXPECT_EQ(page->GetPGCCount(), 1);
    EXPECT_EQ(page->pgcs.GetItem(0)->cells[0].first, 3);

    TMenu_Scene copy;
    copy.Assign(*page);
    EXPECT_EQ(copy.GetPGCCount(), 1);

    TMenu_Customizers list;
    // The graphic has no value, so it is customizable without the flag.
    EXPECT_EQ(page->CollectCustomizers(list), 1);
    EXPECT_EQ(tpl.pages.CollectCustomizers(list, {MNUS_CHAPTER}), 0);
}

}  // namespace
}  // namespace kf
