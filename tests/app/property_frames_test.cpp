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
#include "app/U_ReelforgeSettings.h"
#include "app/file_dialogs.h"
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
    EXPECT_FALSE(s.compress_audio);
    EXPECT_EQ(s.compress_audio_maxgain, 120);

    // Not copied: the box follows the stream and the slider follows the box.
    s.Copy = false;
    s.compress_audio = true;
    frame.Load(&s);
    EXPECT_TRUE(frame.CkLoudness->isEnabled());
    EXPECT_TRUE(frame.CkLoudness->isChecked());
    EXPECT_TRUE(frame.Tb_loudness->isEnabled());
    frame.CkLoudness->click();
    EXPECT_FALSE(frame.Tb_loudness->isEnabled());
    frame.Store();
    EXPECT_FALSE(s.compress_audio);
}

TEST(InAudioStreamFrame, DelayShowsTheWholeOffsetAndStoresWithinAMinute)
{
    struct Case {
        int64_t ptsOffset;
        QString typed;
        int64_t delay;
    };
    const Case cases[] = {
        {0, "1:30", 60'000'000},    // 90 s
        {0, "-1:30", -60'000'000},  // -90 s
        {250'000, "1:30", 60'000'000 - 250'000},
        {250'000, "-1:30", -60'000'000 - 250'000},
        {250'000, "0:12.500", 12'500'000 - 250'000},
        {250'000, "0", -250'000},
    };
    Tframe_inaudiostream_prop frame;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        Tinput_stream s;
        s.Pts_Offset = c.ptsOffset;
        s.delay = 1'000'000;
        frame.Load(&s);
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
    EXPECT_EQ(frame.Tb_loudness->toolTip(), "Boost audio (Use amplification up to +3.0 dB.)");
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
        stream = list.GetItem(list.Add()->Index());
        other = list.GetItem(list.Add()->Index());
        other->SetDefault_stream(true);
        first.st_stream_type = second.st_stream_type = kStreamKindAudio;
        ASSERT_TRUE(stream->AttachInput(&first, 0));
        ASSERT_TRUE(stream->AttachInput(&second, 1));
        stream->language = "eng";
        stream->thumb_label = "Main English";
        frame.Load(stream);
    }
    void Choose(const QString& language)
    {
        const int line = frame.Cb_language->findText(language, Qt::MatchStartsWith);
        ASSERT_GE(line, 0) << language.toStdString();
        frame.Cb_language->setCurrentIndex(line);
        Q_EMIT frame.Cb_language->activated(line);
    }

    Tbase_output_streams list{nullptr, OutputStreamClassOf<Tbase_output_stream>(),
                              kStreamKindAudio};
    Tinput_stream first, second;
    Tbase_output_stream* stream = nullptr;
    Tbase_output_stream* other = nullptr;
    Tfrm_outstream_properties frame;
};

TEST_F(OutStreamFrame, LabelFollowsTheLanguageUntilTyped)
{
    EXPECT_EQ(frame.Ed_Thumbnail_text->text(), "Main English");
    EXPECT_EQ(frame.Cb_language->currentText(), Iso639DisplayText(Iso639FindByCode("en"), false));
    Choose("Fran");
    EXPECT_EQ(frame.Ed_Thumbnail_text->text(), "Main  Fran\u00e7ais");  // the base kept its blank
    Choose("Unspecified");
    EXPECT_EQ(frame.Ed_Thumbnail_text->text(), "Main ");
    Choose("German");
    EXPECT_EQ(frame.Ed_Thumbnail_text->text(), "Main  German");

    // Typed: the label is the user's from now on.
    frame.Ed_Thumbnail_text->setFocus();
    frame.Ed_Thumbnail_text->selectAll();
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
    const QString french = Iso639FindByName(QString::fromUtf8("Fran\u00e7ais")).Code3();
    ASSERT_FALSE(french.isEmpty());
    EXPECT_EQ(stream->language, french);
    EXPECT_EQ(first.language, french);
    EXPECT_EQ(second.language, french);
    EXPECT_EQ(stream->thumb_label, "Main  Fran\u00e7ais");
    EXPECT_TRUE(stream->default_stream);
    EXPECT_FALSE(other->default_stream);  // one default per list

    frame.Load(stream);
    EXPECT_EQ(frame.Cb_language->currentText(), Iso639DisplayText(Iso639FindByCode("fr"), false));
    Choose("Unspecified");
    frame.Store();
    EXPECT_EQ(stream->language, "");
    EXPECT_EQ(first.language, "");
}

// ---- template list ----------------------------------------------------------------------------

TEST(TemplateListFrame, FillSelectsByNameInTheGivenLanguage)
{
    TMenu_Templates templates;
    for (const char* t : {"plain_blue/plain_blue.ini", "two_titles/two_titles.ini"})
        ASSERT_NE(templates.AddTemplateFile(test::DataDir() + "/templates/" + t, true), nullptr);
    Tframe_list_template frame;
    EXPECT_FALSE(frame.bt_browse_template->isVisibleTo(&frame));

    struct Case {
        int32_t lcid;
        QString name;
        int selected;
    };
    const Case cases[] = {
        {0x0409, "Two Titles", 1}, {0x040C, "Deux titres", 1},
        {0x0409, "Missing", 0},                       // not there: the first
        {0x0409, "two titles", 0}, {0x0409, "", -1},  // no name: none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        frame.Fill(&templates, c.name, c.lcid);
        ASSERT_EQ(frame.cb_templates->count(), 2);
        EXPECT_EQ(frame.cb_templates->itemText(0), c.lcid == 0x040C ? "Bleu simple" : "Plain Blue");
        EXPECT_EQ(frame.cb_templates->currentIndex(), c.selected);
        EXPECT_EQ(frame.SelectedTemplate(),
                  c.selected < 0 ? nullptr : templates.GetItem(c.selected));
        EXPECT_TRUE(frame.cb_templates->isEnabled());
        EXPECT_EQ(templates.GetLocale(), c.lcid);
    }
    // Added outside a scan, the templates have their thumbnails made here.
    EXPECT_FALSE(frame.cb_templates->itemIcon(0).isNull());

    TMenu_Templates none;
    frame.Fill(&none, "Plain Blue");
    EXPECT_EQ(frame.cb_templates->count(), 0);
    EXPECT_FALSE(frame.cb_templates->isEnabled());
    EXPECT_EQ(frame.SelectedTemplate(), nullptr);
}

}  // namespace
