// The project tree's property frames: a source audio stream's delay and
// boost, a DVD stream's language and label, the template chooser, and a menu
// item's content with its companion sound.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include "../engine/job/job_fakes.h"
#include "app/F_ReelforgeMain.h"
#include "app/core/U_ReelforgeSettings.h"
#include "app/file_dialogs.h"
#include "app/frames/fr_Thumbnail_settings.h"
#include "app/frames/fr_inaudiostream_prop.h"
#include "app/frames/fr_list_templates.h"
#include "app/frames/fr_outstream_prop.h"
#include "app/time_spin_box.h"
#include "engine/U_av_convert_50.h"
#include "foundation/language_tables.h"
#include "input/av_titlesets.h"
#include "input/input_plugins.h"
#include "input/snapshots.h"
#include "model/base_streams.h"
#include "model/chapters.h"
#include "model/menu_customizers.h"
#include "model/menu_templates.h"
#include "model/titlesets.h"
#include "support/fixtures.h"
#include "support/strict_prompt.h"
#include "test_home.h"

using namespace kf;

namespace {

// Types text into a spin box in place of what it shows.
void TypeInto(QAbstractSpinBox* box, const QString& text)
{
    // With all the text selected the first key replaces it. The keys go through the box's own
    // input handling, which setValue would skip.
    box->selectAll();
    QTest::keyClicks(box, text);
}

// ---- source audio stream --------------------------------------------------------------------

TEST(InAudioStreamFrame, CopiedStreamIsNeverBoosted)
{
    Tinput_stream s;
    s.Copy = true;
    s.compress_audio = true;
    s.compress_audio_maxgain = 120;
    Tframe_inaudiostream_prop frame;
    frame.Load(&s);
    EXPECT_FALSE(frame.CkLoudness->isEnabled());
    EXPECT_FALSE(frame.CkLoudness->isChecked());
    EXPECT_FALSE(frame.Tb_loudness->isEnabled());
    frame.Store();
    // Store writes what the box shows, so the flag loaded as true is cleared for a copied stream.
    // The gain is kept and is there again if copying is turned off.
    EXPECT_FALSE(s.compress_audio);
    EXPECT_EQ(s.compress_audio_maxgain, 120);

    // Not copied: the box follows the stream and the slider follows the box.
    s.Copy = false;
    // The Store above has cleared the flag, so it must be set again before the stream is loaded a
    // second time.
    s.compress_audio = true;
    frame.Load(&s);
    EXPECT_TRUE(frame.CkLoudness->isEnabled());
    EXPECT_TRUE(frame.CkLoudness->isChecked());
    EXPECT_TRUE(frame.Tb_loudness->isEnabled());
    // A click, unlike a direct change of the stream, goes through the box's signals, and the
    // slider has to follow at once without a new Load.
    frame.CkLoudness->click();
    EXPECT_FALSE(frame.Tb_loudness->isEnabled());
    frame.Store();
    EXPECT_FALSE(s.compress_audio);
}

TEST(InAudioStreamFrame, DelayShowsTheWholeOffsetAndStoresWithinAMinute)
{
    // ptsOffset and delay are in microseconds, while the spin box counts in milliseconds.
    struct Case {
        int64_t ptsOffset;
        QString typed;
        int64_t delay;
    };
    // The limit of one minute holds for the whole offset shown, and the stream's own offset is
    // taken off afterwards. With an offset of 250'000, "1:30" is held at 60'000'000 and stored as
    // 59'750'000. "-1:30" is stored as -60'250'000, so the stored delay itself may pass a minute.
    const Case cases[] = {
        {0, "1:30", 60'000'000},    // 90 s
        {0, "-1:30", -60'000'000},  // -90 s
        {250'000, "1:30", 60'000'000 - 250'000},
        {250'000, "-1:30", -60'000'000 - 250'000},
        {250'000, "0:12.500", 12'500'000 - 250'000},
        {250'000, "0", -250'000},
    };
    // One frame serves all the cases, so each Load also has to replace what was typed for the one
    // before.
    Tframe_inaudiostream_prop frame;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        Tinput_stream s;
        s.Pts_Offset = c.ptsOffset;
        s.delay = 1'000'000;
        frame.Load(&s);
        // The box shows delay and offset together: 1'000'000 + 250'000 microseconds are 1250
        // milliseconds.
        EXPECT_EQ(frame.spin_start_pts->value(), (1'000'000 + c.ptsOffset) / 1000);
        TypeInto(frame.spin_start_pts, c.typed);
        frame.Store();
        EXPECT_EQ(s.delay, c.delay);
    }
}

TEST(InAudioStreamFrame, GainHintInTenthsOfADecibel)
{
    Tinput_stream s;
    s.compress_audio = true;
    s.compress_audio_maxgain = 30;
    Tframe_inaudiostream_prop frame;
    frame.Load(&s);
    // The gain counts tenths of a decibel, so 30 reads as +3.0 dB and 255 as +25.5 dB.
    EXPECT_EQ(frame.Tb_loudness->toolTip(), "Boost audio (Use amplification up to +3.0 dB.)");
    // The hint has to follow the slider right away; the stream gets the new gain only with Store.
    frame.Tb_loudness->setValue(255);
    EXPECT_EQ(frame.Tb_loudness->toolTip(), "Boost audio (Use amplification up to +25.5 dB.)");
    frame.Store();
    EXPECT_TRUE(s.compress_audio);
    EXPECT_EQ(s.compress_audio_maxgain, 255);
}

// ---- DVD stream -------------------------------------------------------------------------------

class OutStreamFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The list keeps the streams, and the fixture holds plain pointers that it must not
        // delete.
        stream = list.GetItem(list.Add()->Index());
        other = list.GetItem(list.Add()->Index());
        // The other stream starts as the default, so that a test can see the mark move away from
        // it.
        other->SetDefault_stream(true);
        // The inputs get the same kind as the list before they are attached as numbers 0 and 1 to
        // one DVD stream.
        first.st_stream_type = second.st_stream_type = kStreamKindAudio;
        ASSERT_TRUE(stream->AttachInput(&first, 0));
        ASSERT_TRUE(stream->AttachInput(&second, 1));
        stream->language = "eng";
        // The label contains the name of the language, which is the part the frame exchanges when
        // another language is chosen.
        stream->thumb_label = "Main English";
        frame.Load(stream);
    }
    void Choose(const QString& language)
    {
        // The start of the name is enough to find the line. A missing name gives -1, which the
        // next check catches before it is used as an index.
        const int line = frame.Cb_language->findText(language, Qt::MatchStartsWith);
        ASSERT_GE(line, 0) << language.toStdString();
        frame.Cb_language->setCurrentIndex(line);
        // Setting the index from code does not emit activated, which a combo box sends only for a
        // user's choice. It is emitted by hand so that the frame sees a choice.
        Q_EMIT frame.Cb_language->activated(line);
    }

    Tbase_output_streams list{nullptr, OutputStreamClassOf<Tbase_output_stream>(),
                              kStreamKindAudio};
    Tinput_stream first, second;
    Tbase_output_stream* stream = nullptr;
    Tbase_output_stream* other = nullptr;
    // Declared last and so destroyed first, while the stream it has loaded still exists.
    Tfrm_outstream_properties frame;
};

TEST_F(OutStreamFrame, LabelFollowsTheLanguageUntilTyped)
{
    EXPECT_EQ(frame.Ed_Thumbnail_text->text(), "Main English");
    // The stream holds the three-letter "eng" and the table is asked for the two-letter "en": both
    // must lead to the same line.
    EXPECT_EQ(frame.Cb_language->currentText(), Iso639DisplayText(Iso639FindByCode("en"), false));
    Choose("Fran");
    // Taking "English" from "Main English" leaves "Main " with its blank, and the new name is
    // added with a blank of its own, hence two of them.
    EXPECT_EQ(frame.Ed_Thumbnail_text->text(), "Main  Fran\u00e7ais");  // the base kept its blank
    Choose("Unspecified");
    // No language adds neither a name nor a second blank, so only the base is left.
    EXPECT_EQ(frame.Ed_Thumbnail_text->text(), "Main ");
    Choose("German");
    EXPECT_EQ(frame.Ed_Thumbnail_text->text(), "Main  German");

    // Typed: the label is the user's from now on.
    frame.Ed_Thumbnail_text->setFocus();
    frame.Ed_Thumbnail_text->selectAll();
    // Key clicks count as the user's edit, which setText from code would not.
    QTest::keyClicks(frame.Ed_Thumbnail_text, "Director's cut");
    Choose("Italiano");
    EXPECT_EQ(frame.Ed_Thumbnail_text->text(), "Director's cut");

    // A new load starts untyped again.
    frame.Load(stream);
    Choose("Fran");
    EXPECT_EQ(frame.Ed_Thumbnail_text->text(), "Main  Fran\u00e7ais");
}

TEST_F(OutStreamFrame, StoreReachesTheLinkedInputs)
{
    Choose("Fran");
    frame.ck_default_stream->setChecked(true);
    frame.Store();
    // The code is taken from the table, because French has two three-letter codes in ISO 639 and
    // the test should not settle which one is used.
    const QString french = Iso639FindByName(QString::fromUtf8("Fran\u00e7ais")).Code3();
    // An empty code would also match streams that were never written, so the checks below need a
    // real one.
    ASSERT_FALSE(french.isEmpty());
    EXPECT_EQ(stream->language, french);
    // Store passes the language on to both attached inputs, beyond the DVD stream that was loaded.
    EXPECT_EQ(first.language, french);
    EXPECT_EQ(second.language, french);
    EXPECT_EQ(stream->thumb_label, "Main  Fran\u00e7ais");
    EXPECT_TRUE(stream->default_stream);
    EXPECT_FALSE(other->default_stream);  // one default per list

    frame.Load(stream);
    EXPECT_EQ(frame.Cb_language->currentText(), Iso639DisplayText(Iso639FindByCode("fr"), false));
    Choose("Unspecified");
    frame.Store();
    // "Unspecified" is stored as an empty code, and it clears the language of the input as well.
    EXPECT_EQ(stream->language, "");
    EXPECT_EQ(first.language, "");
}

// ---- template list ----------------------------------------------------------------------------

TEST(TemplateListFrame, FillSelectsByNameInTheGivenLanguage)
{
    TMenu_Templates templates;
    // The order of adding gives the indexes used below: 0 for the blue template and 1 for the one
    // with two titles.
    for (const char* t : {"plain_blue/plain_blue.ini", "two_titles/two_titles.ini"})
        ASSERT_NE(templates.AddTemplateFile(test::DataDir() + "/templates/" + t, true), nullptr);
    Tframe_list_template frame;
    // The frame is never shown, so isVisible would be false for any child. isVisibleTo tells
    // whether the button would appear together with the frame.
    EXPECT_FALSE(frame.bt_browse_template->isVisibleTo(&frame));

    struct Case {
        int32_t lcid;
        QString name;
        int selected;
    };
    // 0x0409 is US English and 0x040C is French, and a name is looked for among the names in that
    // language. Case counts: "two titles" is not found and falls back to the first line, like
    // "Missing". Only an empty name leaves nothing selected.
    const Case cases[] = {
        {0x0409, "Two Titles", 1}, {0x040C, "Deux titres", 1},
        {0x0409, "Missing", 0},                       // not there: the first
        {0x0409, "two titles", 0}, {0x0409, "", -1},  // no name: none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        frame.Fill(&templates, c.name, c.lcid);
        // The same frame is filled for each case, so a count of 2 also shows that the old lines
        // are removed first.
        ASSERT_EQ(frame.cb_templates->count(), 2);
        EXPECT_EQ(frame.cb_templates->itemText(0), c.lcid == 0x040C ? "Bleu simple" : "Plain Blue");
        EXPECT_EQ(frame.cb_templates->currentIndex(), c.selected);
        // With no line selected the frame must answer with a null pointer and not with the first
        // template.
        EXPECT_EQ(frame.SelectedTemplate(),
                  c.selected < 0 ? nullptr : templates.GetItem(c.selected));
        EXPECT_TRUE(frame.cb_templates->isEnabled());
        EXPECT_EQ(templates.GetLocale(), c.lcid);
    }
    // Added outside a scan, the templates have their thumbnails made here.
    EXPECT_FALSE(frame.cb_templates->itemIcon(0).isNull());

    TMenu_Templates none;
    // With no templates even a given name selects nothing, and the empty box is disabled.
    frame.Fill(&none, "Plain Blue");
    EXPECT_EQ(frame.cb_templates->count(), 0);
    EXPECT_FALSE(frame.cb_templates->isEnabled());
    EXPECT_EQ(frame.SelectedTemplate(), nullptr);
}

// ---- menu item content ------------------------------------------------------------------------

class ThumbnailFrame : public ::testing::Test {
protected:
    // The list keeps the new item, so the tests work with a plain pointer and never delete it.
    // Original and current type start out equal.
    static TMenu_customizer* Item(TMenu_Customizers& list, EMenuStyle style, EGraphicType type)
    {
        TMenu_customizer* c = list.AddItem();
        c->Setmenu_style(style);
        c->Setoriginal_type(type);
        c->Setgfx_type(type);
        return c;
    }
    // A file that really exists, as the frame tells a custom file from a sequence by looking for
    // it.
    QString ExistingFile() const { return test::DataDir() + "/templates/plain_blue/thumb.png"; }
    QStringList Entries() const
    {
        QStringList entries;
        for (int i = 0; i < frame.cb_thumbnail_kind->count(); ++i)
            entries << frame.cb_thumbnail_kind->itemText(i);
        return entries;
    }
    // As with the languages, activated has to be emitted by hand. For the custom-file entry this
    // is also what opens the file dialog.
    void Pick(int entry)
    {
        frame.cb_thumbnail_kind->setCurrentIndex(entry);
        Q_EMIT frame.cb_thumbnail_kind->activated(entry);
    }
    void TypeFile(const QString& text)
    {
        frame.ed_file->selectAll();
        QTest::keyClicks(frame.ed_file, text);
    }
    // The four content controls must be enabled or disabled together. One out of step fails the
    // test here, and the state of the file box is returned for all of them.
    bool ContentEnabled() const
    {
        const bool on = frame.ed_file->isEnabled();
        EXPECT_EQ(frame.bt_open_av_file->isEnabled(), on);
        EXPECT_EQ(frame.spin_start_pts->isEnabled(), on);
        EXPECT_EQ(frame.SpAlpha->isEnabled(), on);
        return on;
    }

    // Two lists, since an item of the project and one of a titleset are offered different entries.
    TMenu_Customizers projectItems{nullptr};
    TMenu_Customizers titlesetItems{nullptr};
    Tframe_Thumbnail_settings frame;
};

TEST_F(ThumbnailFrame, EntriesByTypeAndMode)
{
    struct Case {
        EMenuStyle style;
        EGraphicType type;
        QStringList entries;
    };
    // A title page has no sequence entry, so its other entries move up by one: "Remove" is entry 1
    // there and entry 2 elsewhere. The tests below pick entries by these numbers.
    const Case cases[] = {
        {MNUS_ROOT,
         GT_VIDEO,
         {"Use a sequence from the conversion", "Use a custom file (Video or Still image)",
          "Remove (will not appear)", "Do not change"}},
        {MNUS_CHAPTER,
         GT_AUDIO,
         {"Use a sequence from the conversion", "Use a custom file (Audio)",
          "Remove (will not appear)", "Do not change"}},
        {MNUS_ROOT,
         GT_TEXT,
         {"Use a sequence from the conversion", "Use a custom file", "Remove (will not appear)",
          "Do not change"}},
        // The project's title pages have no sequence of their own.
        {MNUS_TITLE,
         GT_BITMAP,
         {"Use a custom file (Video or Still image)", "Remove (will not appear)", "Do not change"}},
    };
    for (const Case& c : cases) {
        TMenu_customizer* item = Item(projectItems, c.style, c.type);
        frame.Load(item, nullptr);
        EXPECT_EQ(Entries(), c.entries);
        EXPECT_EQ(frame.CustomFileOnly(), c.style == MNUS_TITLE);
    }
    // A titleset's title-menu entry has one: its title.
    TChapter_customizer entry;
    // The same style as the last case above, but held by a TChapter_customizer, and this is enough
    // to bring the sequence entry back.
    entry.Setmenu_style(MNUS_TITLE);
    entry.Setoriginal_type(GT_VIDEO);
    frame.Load(&entry, nullptr);
    EXPECT_FALSE(frame.CustomFileOnly());
    EXPECT_EQ(Entries().size(), 4);
}

TEST_F(ThumbnailFrame, ActionsAndEnablingInBothModes)
{
    struct Case {
        bool customOnly;
        Esnap_action action;
        bool fileExists;
        int entry;
    };
    // Replacing covers two entries in the normal mode: the custom file (1) if the file exists,
    // else the sequence (0). With custom files only there is no sequence to fall back on, so a
    // missing file stays at entry 0, the custom one.
    const Case cases[] = {
        {false, SNAPACTION_NOCHANGES, true, 3}, {false, SNAPACTION_DELETE, true, 2},
        {false, SNAPACTION_REPLACE, true, 1},   {false, SNAPACTION_REPLACE, false, 0},
        {true, SNAPACTION_NOCHANGES, true, 2},  {true, SNAPACTION_DELETE, true, 1},
        {true, SNAPACTION_REPLACE, true, 0},    {true, SNAPACTION_REPLACE, false, 0},
    };
    TMenu_customizer* custom = Item(projectItems, MNUS_TITLE, GT_VIDEO);
    TMenu_customizer* normal = Item(titlesetItems, MNUS_ROOT, GT_VIDEO);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.customOnly << " " << int(c.action) << " " << c.fileExists);
        frame.Load(c.customOnly ? custom : normal, nullptr);
        // The file name has to be in place before SetAction, which looks at it to choose between
        // the sequence and the custom file.
        frame.ed_file->setText(c.fileExists ? ExistingFile() : "/no/such/file.png");
        frame.SetAction(c.action);
        EXPECT_EQ(frame.cb_thumbnail_kind->currentIndex(), c.entry);
        // Entries 0 and 1 both have to read back as the replace action, so the sequence gives no
        // action of its own.
        EXPECT_EQ(frame.GetAction(), c.action);
        EXPECT_EQ(ContentEnabled(), c.action == SNAPACTION_REPLACE);
    }
    // Choosing an entry by hand enables by the same rule (no file dialog for these).
    frame.Load(normal, nullptr);
    // Entry 2 is "Remove" and disables the content. Entry 0, the sequence, leaves it enabled, the
    // file box included.
    Pick(2);
    EXPECT_FALSE(ContentEnabled());
    Pick(0);
    EXPECT_TRUE(ContentEnabled());
}

TEST_F(ThumbnailFrame, RemoveKeepsFileStartAndOpacity)
{
    TMenu_customizer* item = Item(titlesetItems, MNUS_ROOT, GT_VIDEO);
    item->SetValue(ExistingFile());
    item->SetSrc_start_pts(5'000'000);
    item->SetAlpha(77);
    frame.Load(item, nullptr);
    // 5'000'000 microseconds are 5000 milliseconds, and an alpha of 77 out of 255 is shown as 30
    // percent.
    EXPECT_EQ(frame.spin_start_pts->value(), 5000);
    EXPECT_EQ(frame.SpAlpha->value(), 30);
    Pick(2);
    // Both values are changed after "Remove" was picked, and Store must drop them: 10 percent
    // would give an alpha of about 26, yet the item keeps 77 and its old start.
    frame.SpAlpha->setValue(10);
    frame.spin_start_pts->setValue(1000);
    frame.Store();
    EXPECT_EQ(item->cust_action(), SNAPACTION_DELETE);
    EXPECT_EQ(item->value(), ExistingFile());
    EXPECT_EQ(item->src_start_pts(), 5'000'000);
    EXPECT_EQ(item->Alpha(), 77);
}

TEST_F(ThumbnailFrame, OpacityAndStartStored)
{
    struct Case {
        QString typed;
        int alpha;
    };
    // 50 percent of 255 is 127.5 and is rounded up to 128. Values outside 0 to 100 are held at the
    // nearer end, and text that is no number leaves the item's alpha of 77.
    const Case cases[] = {{"100", 255}, {"50", 128}, {"0", 0},
                          {"150", 255}, {"-50", 0},  {"abc", 77}};
    TMenu_customizer* item = Item(titlesetItems, MNUS_ROOT, GT_VIDEO);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        item->SetValue(ExistingFile());
        // Set again for every case, or the 77 expected for "abc" would be whatever the case before
        // had stored.
        item->SetAlpha(77);
        frame.Load(item, nullptr);
        // What the box holds as text, whatever its own range lets a user type.
        frame.SpAlpha->findChild<QLineEdit*>()->setText(c.typed);
        TypeInto(frame.spin_start_pts, "1:02.500");
        frame.Store();
        EXPECT_EQ(item->Alpha(), c.alpha);
        // One minute and 2.5 seconds are 62.5 seconds, or 62'500'000 microseconds.
        EXPECT_EQ(item->src_start_pts(), 62'500'000);
        EXPECT_EQ(item->value(), ExistingFile());
        EXPECT_EQ(item->cust_action(), SNAPACTION_REPLACE);
    }
    // Each stored percentage shows again as itself.
    for (int percent = 0; percent <= 100; ++percent)
        EXPECT_EQ(Tframe_Thumbnail_settings::AlphaToPercent(
                      Tframe_Thumbnail_settings::PercentToAlpha(percent)),
                  percent);
}

TEST_F(ThumbnailFrame, TypingPicksTheEntry)
{
    // With a sequence offered: an existing file is the custom entry, anything else the sequence.
    TMenu_customizer* item = Item(titlesetItems, MNUS_ROOT, GT_VIDEO);
    frame.Load(item, nullptr);
    // Starts from the sequence, so that the change to entry 1 can only come from the typing.
    Pick(0);
    TypeFile(ExistingFile());
    EXPECT_EQ(frame.cb_thumbnail_kind->currentIndex(), 1);
    // Without its last letter the path names no existing file, so the entry falls back to the
    // sequence.
    QTest::keyClick(frame.ed_file, Qt::Key_Backspace);
    EXPECT_EQ(frame.cb_thumbnail_kind->currentIndex(), 0);
    EXPECT_TRUE(ContentEnabled());

    // Files only: a name being typed keeps the custom entry, never "Remove".
    TMenu_customizer* title = Item(projectItems, MNUS_TITLE, GT_VIDEO);
    title->SetValue(ExistingFile());
    frame.Load(title, nullptr);
    ASSERT_EQ(frame.cb_thumbnail_kind->currentIndex(), 0);
    // No such file exists, and with three entries a fall back by number could land on a wrong one,
    // so the custom entry must stay.
    TypeFile("/tmp/not-yet");
    EXPECT_EQ(frame.cb_thumbnail_kind->currentIndex(), 0);
    EXPECT_TRUE(ContentEnabled());
    frame.Store();
    EXPECT_EQ(title->cust_action(), SNAPACTION_REPLACE);
    // The path is stored as typed although there is no file behind it; Store does not turn this
    // into another action.
    EXPECT_EQ(title->value(), "/tmp/not-yet");
}

// A titleset of the default template whose thumbnails hold a stand-in
// picture: the chapter and the title-menu entry, set to take a frame of the
// conversion, stay so when the template is applied again, and the job makes
// a snapshot writer for each.
TEST_F(ThumbnailFrame, SequenceOfTheConversionIsTakenAndKept)
{
    // Declared before the driver and so destroyed after it, as the three scripted stages are built
    // on it.
    test::JobScript script;
    AvConverter driver(std::make_unique<test::ScriptedTitleStage>(script),
                       std::make_unique<test::ScriptedMenuStage>(script),
                       std::make_unique<test::ScriptedIfoStage>(script));
    QTemporaryDir out;
    driver.SetOutputFolder(out.path());
    TAvConv_titlesets& project = driver.Titlesets();
    TMenu_Template& tpl = project.MenuTemplate();
    ASSERT_TRUE(LoadDefaultMenuTemplate(tpl, QStringLiteral(KF_BUILD_TEMPLATES_DIR)));
    const QString standIn = tpl.Folder() + "no_picture.png";
    // The frame shows the custom entry only for a file that exists, so the check for entry 1 below
    // depends on this picture.
    ASSERT_TRUE(QFileInfo::exists(standIn));
    for (EMenuStyle style : {MNUS_CHAPTER, MNUS_TITLE}) {
        std::vector<TMenu_Graphic*> thumbs;
        tpl.pages.ListGraphics(style, style == MNUS_TITLE ? ML_PLAY_EPISODE : ML_PLAY_CHAPTER,
                               thumbs, GT_VIDEO);
        // An empty list would pass through the loop below without a word and leave the template as
        // it was.
        ASSERT_FALSE(thumbs.empty());
        for (TMenu_Graphic* g : thumbs)
            g->SetValue(standIn);
    }
    Tinput_titleset* ts = project.AddTitleset();
    static_cast<Tchapter*>(ts->Chapters().Add())->Setstart_pts(0);
    static_cast<Tchapter*>(ts->Chapters().Add())->Setstart_pts(60'000'000);
    ASSERT_TRUE(ts->Chapters().ApplyTemplate(tpl));
    ts->ApplyTemplateToTitleMenu(tpl);
    TChapter_customizer& entry = ts->title_menu();
    Tchapter* chapter = ts->Chapters().GetItem(1);
    ASSERT_EQ(chapter->value(), standIn);
    ASSERT_EQ(entry.value(), standIn);

    // The cast gives both pointers one type, so a chapter and the title-menu entry run through the
    // same steps.
    for (TChapter_customizer* item : {static_cast<TChapter_customizer*>(chapter), &entry}) {
        frame.Load(item, nullptr);
        EXPECT_FALSE(frame.CustomFileOnly());
        EXPECT_EQ(frame.cb_thumbnail_kind->currentIndex(), 1);  // the stand-in, a file
        Pick(0);
        frame.Store();
        // An empty value together with the replace action is how an item says that it takes a
        // frame of the conversion.
        EXPECT_EQ(item->value(), "");
        EXPECT_EQ(item->cust_action(), SNAPACTION_REPLACE);
    }
    EXPECT_TRUE(entry.Active);

    ASSERT_TRUE(ts->Chapters().ApplyTemplate(tpl));
    ts->ApplyTemplateToTitleMenu(tpl);
    EXPECT_EQ(chapter->value(), "");
    EXPECT_EQ(entry.value(), "");
    EXPECT_EQ(chapter->Width(), 160);
    EXPECT_EQ(ts->Chapters().GetItem(0)->value(), standIn);  // left as the template gave it

    // The snapshot writers counted below are made during this preparation, so it has to run after
    // the frame has stored its choices.
    ASSERT_TRUE(driver.PrepareTitlesets());
    // The project hands out the base type, while the writers belong to Tav_titleset.
    auto* avts = dynamic_cast<Tav_titleset*>(ts);
    ASSERT_NE(avts, nullptr);
    // One for chapter 1 and one for the title-menu entry. Chapter 0 kept the picture file and
    // needs no frame, so it adds none.
    EXPECT_EQ(avts->video_snap_writers->Count(), 2);

    // Any other choice clears the entry's flag.
    frame.Load(&entry, nullptr);
    // The entry offers the sequence and so has four lines; 3 is "Do not change".
    Pick(3);
    frame.Store();
    EXPECT_FALSE(entry.Active);
}

// ---- browsing, with the window's file dialog ------------------------------------------------

QString Movie(const char* name, bool withSound)
{
    // ffmpeg makes the picture itself from a test pattern: one second at 25 frames, with no source
    // file needed.
    QStringList args = {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1"};
    // The tone is a second input and must stand before the codec options, since ffmpeg applies
    // options to the file named after them.
    if (withSound)
        args << "-f"
             << "lavfi"
             << "-i"
             << "sine=frequency=440:sample_rate=48000:duration=1"
             << "-c:a"
             << "mp2";
    args << "-c:v"
         << "mpeg4";
    return test::FfmpegFixture(QString::fromLatin1(name), args);
}

class ThumbnailBrowse : public ThumbnailFrame {
protected:
    void SetUp() override
    {
        RegisterInputPlugins();
        TMainWindowOptions o;
        o.TemplatesFolder = QString();
        // The window gets the scripted dialogs and the fixture keeps the same object, so a test
        // can set answers and read the requests while the window uses them.
        o.FileDialogs = dialogs;
        w = std::make_unique<TFrm_ReelforgeMain>(o);
        // Building the window also sets the global pointer to it, and the tests go on only if it
        // is this window.
        ASSERT_EQ(Frm_ReelforgeMain, w.get());
        w->FSettings->Vp_PlaySoundEvents = false;
        w->AppEvtActivate();  // builds the extension table
        background = Item(titlesetItems, MNUS_ROOT, GT_VIDEO);
        // The two items form a pair: a menu background that can show a video, and the sound that
        // can go with it.
        background->SetLocation(ML_PAGE_BACKGROUND);
        sound = Item(titlesetItems, MNUS_ROOT, GT_AUDIO);
        sound->SetLocation(ML_AUDIO_BULLET);
    }
    void TearDown() override
    {
        // The window is closed here and not with the other members, so the events it leaves in the
        // queue are handled while the home folder and the dialogs still exist.
        w.reset();
        QCoreApplication::processEvents();
    }

    test::TestHome home;
    std::shared_ptr<TScriptedFileDialogs> dialogs = std::make_shared<TScriptedFileDialogs>();
    std::unique_ptr<TFrm_ReelforgeMain> w;
    TMenu_customizer* background = nullptr;
    TMenu_customizer* sound = nullptr;
};

TEST_F(ThumbnailBrowse, SoundOfAVideoGoesToTheCompanionOnYes)
{
    const QString movie = Movie("frame_movie_sound.mkv", true);
    test::StrictPrompt prompt;
    // Text, title and answer are all given, which fixes the wording of the question. The later
    // prompts leave the first two open and set only the answer.
    prompt.Expect(
        "This file also contains audio track. Do you want to use the audio track in the menu ?",
        "Video/Audio file loaded", IDYES);
    frame.Load(background, sound);
    // The answer has to be ready before Pick, as the dialog is opened and answered inside that
    // call.
    dialogs->Answer({movie});
    Pick(1);  // the custom-file entry opens the dialog at once
    ASSERT_EQ(dialogs->Requests().size(), 1u);
    EXPECT_EQ(frame.ed_file->text(), movie);
    EXPECT_EQ(frame.cb_thumbnail_kind->currentIndex(), 1);
    EXPECT_TRUE(frame.CompanionAccepted());
    // Set after the sound was accepted: Store gives this start to the companion too, as 400'000
    // microseconds.
    TypeInto(frame.spin_start_pts, "0:00.400");
    frame.Store();
    EXPECT_EQ(background->value(), movie);
    EXPECT_EQ(sound->value(), movie);
    EXPECT_EQ(sound->cust_action(), SNAPACTION_REPLACE);
    EXPECT_EQ(sound->src_start_pts(), 400'000);

    // No: the sound item stays as it was.
    TMenu_customizer* quiet = Item(titlesetItems, MNUS_ROOT, GT_AUDIO);
    prompt.Expect({}, {}, IDNO);
    frame.Load(background, quiet);
    dialogs->Answer({movie});
    Pick(1);
    EXPECT_FALSE(frame.CompanionAccepted());
    frame.Store();
    EXPECT_EQ(quiet->cust_action(), SNAPACTION_NOCHANGES);
    EXPECT_EQ(quiet->value(), "");
}

TEST_F(ThumbnailBrowse, TypedPathLosesTheAcceptedSound)
{
    const QString movie = Movie("frame_movie_sound.mkv", true);
    test::StrictPrompt prompt;
    prompt.Expect({}, {}, IDYES);
    frame.Load(background, sound);
    dialogs->Answer({movie});
    Pick(1);
    ASSERT_TRUE(frame.CompanionAccepted());
    // The accepted sound belonged to the film from the dialog. Once another path is typed it no
    // longer fits the file, so the acceptance goes and Store leaves the sound item unchanged.
    TypeFile(ExistingFile());
    EXPECT_FALSE(frame.CompanionAccepted());
    frame.Store();
    EXPECT_EQ(background->value(), ExistingFile());
    EXPECT_EQ(sound->cust_action(), SNAPACTION_NOCHANGES);
}

TEST_F(ThumbnailBrowse, NothingAskedWithoutSoundOrForASoundItem)
{
    const QString silent = Movie("frame_movie_silent.mkv", false);
    const QString movie = Movie("frame_movie_sound.mkv", true);
    test::StrictPrompt prompt;  // no question expected
    frame.Load(background, sound);
    dialogs->Answer({silent});
    Pick(1);
    EXPECT_EQ(frame.ed_file->text(), silent);
    EXPECT_FALSE(frame.CompanionAccepted());

    // A sound item browses sound files; a film's own sound is its content.
    frame.Load(sound, nullptr);
    dialogs->Answer({movie});
    Pick(1);
    // One request for the silent film and one for this pick.
    ASSERT_EQ(dialogs->Requests().size(), 2u);
    EXPECT_EQ(frame.ed_file->text(), movie);
    const QStringList filters = dialogs->Requests().back().Filters;
    // The filters follow the type of the item: sound files are offered and pictures are not.
    EXPECT_TRUE(filters.join(' ').contains("*.wav"));
    EXPECT_FALSE(filters.join(' ').contains("*.png"));

    // Cancelled: nothing changes.
    frame.Load(background, sound);
    // Nothing was stored for the background in this test, so this is the text Load puts there, and
    // a cancelled dialog must leave it alone.
    const QString before = frame.ed_file->text();
    dialogs->Cancel();
    Pick(1);
    EXPECT_EQ(frame.ed_file->text(), before);
}

}  // namespace
