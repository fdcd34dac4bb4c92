// The main window's preview pane: building the push preview (through a
// factory that counts and fails on demand), the chapter marks on the slider
// and the chapter actions, the screen-saver suppressor on a private bus.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QDockWidget>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QTreeView>

#include <deque>
#include <mutex>

#include "app/screens_support.h"
#include "app/D_QelPushPreview.h"
#include "app/F_ReelforgeMain.h"
#include "app/QelAdvTrackBarExt.h"
#include "app/preview/preview_pane.h"
#include "app/core/U_ReelforgeSettings.h"
#include "app/U_VTEditors.h"
#include "app/dialogs/F_AddChapter.h"
#include "app/frames/fr_text_edit.h"
#include "app/frames/segments_model.h"
#include "app/time_spin_box.h"
#include "app/app_test_support.h"
#include "app/tree/project_tree_panel.h"
#include "input/audio/audio_play.h"
#include "input/input_plugins.h"
#include "input/preview.h"
#include "input/preview_sources.h"
#include "model/chapters.h"
#include "platform/audio/fake_audio_out.h"
#include "platform/screen_saver.h"
#include "app/project_builder.h"
#include "support/fixtures.h"
#include "support/strict_prompt.h"
#include "app/test_home.h"

namespace kf {
namespace {

// Records what the window asks of its filters.
class RecordingFilter : public TQelPushPreviewFilter {
public:
    bool SetSize(int32_t Width, int32_t Height) override
    {
        Sizes.push_back({Width, Height});
        return TQelPushPreviewFilter::SetSize(Width, Height);
    }
    std::vector<std::pair<int32_t, int32_t>> Sizes;
};

class NoInterfaceFilter : public TQelPushPreviewFilter {
public:
    IQelPushPreviewControl2* QueryControl2() override { return nullptr; }
};

class OldFilter : public TQelPushPreviewFilter {
public:
    bool GetVersion(uint32_t& Major, uint32_t& Minor) override
    {
        Major = 1;
        Minor = 4;
        return true;
    }
};

QStringList Texts(const TLog& log)
{
    QStringList texts;
    for (int i = log.EntryCount() - 1; i >= 0; --i)
        texts << log.Entries(i).Text;
    return texts;
}

class PreviewPane : public ::testing::Test {
protected:
    void Make(std::function<std::shared_ptr<TQelPushPreviewFilter>()> factory)
    {
        TMainWindowOptions o;
        o.TemplatesFolder = QString();
        o.ScreenSaverBus = QStringLiteral("unix:path=/nonexistent/kf-no-bus");
        o.MakePushPreview = [this, factory] {
            ++made;
            auto f = factory();
            if (auto* r = dynamic_cast<RecordingFilter*>(f.get()))
                last = r;
            return f;
        };
        w = std::make_unique<TFrm_ReelforgeMain>(o);
        w->FSettings->Vp_PlaySoundEvents = false;
        w->AppEvtActivate();
    }
    void TearDown() override
    {
        w.reset();
        QCoreApplication::processEvents();
    }

    test::TestHome home;
    std::unique_ptr<TFrm_ReelforgeMain> w;
    int made = 0;
    RecordingFilter* last = nullptr;
};

TEST_F(PreviewPane, SameGeometryBuildsOnceNewSizeOrForceRebuilds)
{
    Make([] { return std::make_shared<RecordingFilter>(); });
    const int atStart = made;  // the logo
    w->Preview->SetupPushPreview(720, 576, false, kPushFormatInputFrame);
    w->Preview->SetupPushPreview(720, 576, false, kPushFormatInputFrame);
    EXPECT_EQ(made, atStart + 1);
    w->Preview->SetupPushPreview(720, 480, false, kPushFormatInputFrame);
    EXPECT_EQ(made, atStart + 2);
    w->Preview->SetupPushPreview(720, 480, true, kPushFormatInputFrame);
    EXPECT_EQ(made, atStart + 3);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->Sizes.back(), std::make_pair(720, 480));
    EXPECT_EQ(w->Preview->PushControl(), static_cast<IQelPushPreviewControl2*>(last));

    w->FSettings->Gen_FlipPreview = true;
    w->Preview->SetupPushPreview(720, 480, true, kPushFormatInputFrame);
    EXPECT_EQ(last->Sizes.back(), std::make_pair(720, -480));
}

TEST_F(PreviewPane, LockedSessionBuildsNothingAndUnlockRebuilds)
{
    Make([] { return std::make_shared<RecordingFilter>(); });
    w->SetSessionLocked(true);
    const int before = made;
    w->Preview->SetupPushPreview(352, 288, false, kPushFormatInputFrame);
    EXPECT_EQ(made, before);
    EXPECT_TRUE(w->Preview->PreviewWanted());
    w->SetSessionLocked(false);
    EXPECT_EQ(made, before + 1);
    EXPECT_EQ(last->Sizes.back(), std::make_pair(352, 288));
}

struct FailingCase {
    const char* name;
    std::function<std::shared_ptr<TQelPushPreviewFilter>()> factory;
    const char* text;
};

class PreviewPaneFailing : public PreviewPane, public ::testing::WithParamInterface<FailingCase> {};

TEST_P(PreviewPaneFailing, WarnsOnceHidesThePanelAndBuildsNoMore)
{
    Make(GetParam().factory);
    w->Preview->SetupPushPreview(640, 480, false, kPushFormatInputFrame);
    w->Preview->SetupPushPreview(320, 240, true, kPushFormatInputFrame);
    const int after = made;
    EXPECT_EQ(after, 1);  // the logo's attempt; none after it
    EXPECT_EQ(Texts(w->Log).count(QString::fromLatin1(GetParam().text)), 1);
    EXPECT_TRUE(w->Dkp_Preview->isHidden());
    EXPECT_FALSE(w->Toggle_VideoPreview->isEnabled());
    EXPECT_FALSE(w->toggle_preview->isEnabled());
    EXPECT_EQ(w->Preview->PushControl(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Factories, PreviewPaneFailing,
    ::testing::Values(
        FailingCase{"NotCreated", [] { return std::shared_ptr<TQelPushPreviewFilter>(); },
                    "DirectX preview is not available (filter unavailable or obsolete)."},
        FailingCase{"NoInterface", [] { return std::make_shared<NoInterfaceFilter>(); },
                    "DirectX preview interface is not available (filter obsolete, please "
                    "reinstall)."},
        FailingCase{"Obsolete", [] { return std::make_shared<OldFilter>(); },
                    "DirectX preview is not available (filter obsolete, please reinstall)."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PreviewPane, LogoIsShownThroughTheFilter)
{
    Make([] { return std::make_shared<RecordingFilter>(); });
    EXPECT_EQ(w->FPreviewMode, PM_LOGO);
    ASSERT_NE(last, nullptr);
    const QImage shown = last->GetLastPicture();
    EXPECT_EQ(shown.size(), QSize(320, 240));
    EXPECT_EQ(w->Preview->PushFormat(), kPushFormatLogo);
    EXPECT_TRUE(w->Preview->Slider()->isHidden());
}

// One solid colour per second (the input preview's own fixtures).
QString ColourClip(const QString& name, const QStringList& colours, const QStringList& out)
{
    QString graph;
    QString labels;
    for (int i = 0; i < colours.size(); ++i) {
        graph += QString("color=c=%1:s=320x240:r=25:d=1[c%2];").arg(colours[i]).arg(i);
        labels += QString("[c%1]").arg(i);
    }
    graph += labels + QString("concat=n=%1:v=1:a=0,format=yuv420p[v]").arg(colours.size());
    return test::FfmpegFixture(
        name, QStringList{"-filter_complex", graph, "-map", "[v]", "-c:v", "libx264", "-g", "25",
                          "-keyint_min", "25", "-sc_threshold", "0"} +
                  out);
}

QString MiddleColour(const QImage& image)
{
    const QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
    if (c.red() > 200 && c.green() < 60 && c.blue() > 200)
        return "magenta";
    if (c.red() < 60 && c.green() > 200 && c.blue() > 200)
        return "cyan";
    if (c.red() > 200 && c.green() < 60 && c.blue() < 60)
        return "red";
    return c.name();
}

TEST_F(PreviewPane, InputPreviewShowsTheSecondUnderTheSlider)
{
    RegisterInputPlugins();
    Make([] { return std::make_shared<RecordingFilter>(); });
    Tinput_titleset* t = w->FProject->AddTitleset();
    AddSource(*t, ColourClip("prev_a.mkv", {"red", "lime", "blue", "yellow"}, {}), 0);
    AddSource(*t, ColourClip("prev_b.mkv", {"magenta", "cyan"}, {}), 1);
    std::vector<int> states;
    auto windowHandler = w->FPreviewStack->OnStateChange;
    w->FPreviewStack->OnStateChange = [&](TPreview_stack* s, uint8_t state) {
        states.push_back(state);
        windowHandler(s, state);
    };
    w->SetPreviewMode(PM_INPUT);
    ASSERT_TRUE(w->FPreviewStack->LoadTitleset(t));
    w->FPreviewStack->StartThread();
    auto shows = [&](const char* colour) {
        return test::PumpUntil(
            [&] {
                return last && w->Preview->PushFormat() == kPushFormatInputFrame &&
                       MiddleColour(last->GetLastPicture()) == colour;
            },
            20000);
    };
    ASSERT_TRUE(shows("red"));
    ASSERT_TRUE(test::PumpUntil([&] { return states.size() >= 2; }));
    EXPECT_EQ(states, (std::vector<int>{1, 2}));
    EXPECT_EQ(w->Preview->Slider()->minimum(), 0);
    EXPECT_EQ(w->Preview->Slider()->maximum(), 6);
    EXPECT_FALSE(w->Preview->Slider()->isHidden());
    w->Preview->Slider()->setValue(5);
    ASSERT_TRUE(shows("cyan"));
    EXPECT_EQ(last->GetLastPicture().size(), QSize(720, 540));
    EXPECT_EQ(w->Preview->Details()->text(), "Time at cursor: 00:00:05");
    w->FPreviewStack->StopThread();
}

TEST_F(PreviewPane, RawH264SourceSaysItCannotSeek)
{
    RegisterInputPlugins();
    Make([] { return std::make_shared<RecordingFilter>(); });
    Tinput_titleset* t = w->FProject->AddTitleset();
    AddSource(*t, ColourClip("prev_raw.h264", {"magenta", "cyan"}, {"-f", "h264"}), 0);
    w->SetPreviewMode(PM_INPUT);
    ASSERT_TRUE(w->FPreviewStack->LoadTitleset(t));
    w->FPreviewStack->StartThread();
    ASSERT_TRUE(
        test::PumpUntil([&] { return w->FPreviewStack->current_file_cannot_seek.load(); }, 20000));
    // A raw stream has no duration to range the slider over: the handler itself.
    w->Preview->SliderChanged(1);
    EXPECT_EQ(w->Preview->Details()->text(),
              "Time at cursor: 00:00:01 (Cannot seek - image out of sync.)");
    w->FPreviewStack->StopThread();
}

// A WAV file whose format tag no decoder knows.
QString UnknownWav(const QString& folder)
{
    QByteArray fmt;
    auto put16 = [](QByteArray& b, quint16 v) { b.append(char(v & 0xff)).append(char(v >> 8)); };
    auto put32 = [&](QByteArray& b, quint32 v) {
        put16(b, quint16(v & 0xffff));
        put16(b, quint16(v >> 16));
    };
    put16(fmt, 0x7A21);  // no codec has this tag
    put16(fmt, 2);
    put32(fmt, 48000);
    put32(fmt, 48000 * 4);
    put16(fmt, 4);
    put16(fmt, 16);
    const QByteArray data(48000 * 4, '\x11');
    QByteArray file("RIFF");
    put32(file, quint32(4 + 8 + fmt.size() + 8 + data.size()));
    file += "WAVEfmt ";
    put32(file, quint32(fmt.size()));
    file += fmt;
    file += "data";
    put32(file, quint32(data.size()));
    file += data;
    const QString path = folder + "/unknown.wav";
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(file);
    return path;
}

class AudioPreview : public PreviewPane {
protected:
    void SetUp() override
    {
        SetAudioOutFactory(FakeAudioOut::Factory(sink));
        RegisterInputPlugins();
        Make([] { return std::make_shared<RecordingFilter>(); });
    }
    void TearDown() override
    {
        PreviewPane::TearDown();
        SetAudioOutFactory(nullptr);
    }
    std::shared_ptr<FakeAudioOut> sink = std::make_shared<FakeAudioOut>();
    QTemporaryDir dir;
};

TEST_F(AudioPreview, UnknownFormatSoundsAndWarns)
{
    const QString sound = test::FfmpegFixture(
        "beep.wav", {"-f", "lavfi", "-i", "sine=frequency=880:duration=0.2", "-ac", "2"});
    w->FSettings->Vp_PlaySoundEvents = true;
    w->FSettings->Vp_OnProblemDetected = sound;
    sink->SetAutoPlay(true);
    test::StrictPrompt prompt;
    prompt.Expect(
        "No available decoder for this audio format.\r\nDuring conversion, this audio "
        "track will be ignored.");
    w->PlayAudioStream(UnknownWav(dir.path()), 0);
    EXPECT_EQ(w->FAudioPlayer, nullptr);
    EXPECT_TRUE(test::PumpUntil([&] { return !sink->Written().isEmpty(); }));
}

TEST_F(AudioPreview, CaptionFollowsThePlayer)
{
    const QString wav = test::FfmpegFixture(
        "tone-1s.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-ac", "2"});
    w->ActPlayAudioUpdate();
    EXPECT_EQ(w->ActPlayAudio->text(), "Play Audio");
    w->PlayAudioStream(wav, 0);
    ASSERT_NE(w->FAudioPlayer, nullptr);
    EXPECT_EQ(w->ActPlayAudio->text(), "Stop Audio");
    w->ActPlayAudioExecute();  // playing: stops it
    sink->SetAutoPlay(true);
    EXPECT_TRUE(test::PumpUntil([&] { return w->ActPlayAudio->text() == "Play Audio"; }));
    EXPECT_FALSE(w->FAudioPlayer->Playing());
}

TEST_F(AudioPreview, ConvertAndCloseStopTheAudioAndEndTheEdit)
{
    const QString wav = test::FfmpegFixture(
        "tone-1s.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-ac", "2"});
    test::AddSimpleTitle(*w->FProject, wav, 1);
    w->SegmentsModel->SetRootCount(w->FProject->Count() + 1);
    const QModelIndex discName = w->SegmentsModel->index(6, 0, w->SegmentsModel->index(0, 0));
    // The job stops at the free-space check, after the steps looked at here.
    w->DiskFreeSpace = [](const QString&) { return int64_t(0); };
    struct AnyAnswer : IWidePrompt {
        IWidePrompt* before = SetWidePrompt(this);
        ~AnyAnswer() override { SetWidePrompt(before); }
        int MessageBox(const QString&, const QString&, uint32_t) override { return IDNO; }
    } answers;

    w->PlayAudioStream(wav, 0);
    ASSERT_TRUE(w->FAudioPlayer && w->FAudioPlayer->Playing());
    ASSERT_TRUE(w->TVSegments->EditNode(discName));
    w->TreePanel->Frames().frame_text_edit->Ed_Text->setText(
        QStringLiteral("Typed before Convert"));
    w->ActConvertExecute();
    // The sink plays nothing by itself: only a stop ends the player.
    EXPECT_TRUE(test::PumpUntil([&] { return !w->FAudioPlayer->Playing(); }));
    EXPECT_FALSE(w->TVSegments->IsEditing());
    EXPECT_EQ(w->FProject->Project_Name, "Typed before Convert");

    ASSERT_TRUE(w->TVSegments->EditNode(discName));
    w->TreePanel->Frames().frame_text_edit->Ed_Text->setText(
        QStringLiteral("Typed before closing"));
    w->close();  // "save it?" No
    EXPECT_FALSE(w->TVSegments->IsEditing());
    EXPECT_EQ(w->FProject->Project_Name, "Typed before closing");
    GMainWindowClosing = false;
}

// A title with chapters at 0, 2.4, 2.8 and 5 s, previewed.
class ChapterMarks : public PreviewPane {
protected:
    void SetUp() override
    {
        RegisterInputPlugins();
        Make([] { return std::make_shared<RecordingFilter>(); });
        t = test::AddSimpleTitle(*w->FProject, test::MakeSizedFile(dir.path(), "a.mpg", 10), 10);
        w->SegmentsModel->SetRootCount(w->FProject->Count() + 1);
        TChapter_collection& c = t->Chapters();
        c.Clear();
        for (int64_t at : {0LL, 2400000LL, 2800000LL, 5000000LL})
            static_cast<Tchapter*>(c.Add())->Setstart_pts(at);
        w->FPreviewStack->titleset = t;
        w->FPreviewMode = PM_INPUT;
        w->Preview->Slider()->setRange(0, 10);
        w->RefreshChapterMarks();
    }
    std::vector<int64_t> Starts() const
    {
        std::vector<int64_t> v;
        for (int i = 0; i < t->Chapters().Count(); ++i)
            v.push_back(t->Chapters().GetItem(i)->start_pts());
        return v;
    }
    std::vector<std::pair<int, int>> Marks() const
    {
        std::vector<std::pair<int, int>> v;
        for (int i = 0; i < w->Preview->Slider()->Marks().Count(); ++i) {
            const TQelTrackBarMarkItem* m = w->Preview->Slider()->Marks().Items(i);
            v.push_back({m->Position(), m->Tag()});
        }
        return v;
    }
    void MoveMark(int index, int second)
    {
        w->Preview->Slider()->Marks().Items(index)->SetPosition(second);
        w->Preview->MarkUp(index);
    }
    QTemporaryDir dir;
    Tinput_titleset* t = nullptr;
};

TEST_F(ChapterMarks, OneMarkPerSecondTaggedWithItsChapterFirstDisabled)
{
    EXPECT_EQ(Marks(), (std::vector<std::pair<int, int>>{{0, 0}, {2, 1}, {5, 3}}));
    EXPECT_FALSE(w->Preview->Slider()->Marks().Items(0)->Enabled());
    EXPECT_TRUE(w->Preview->Slider()->Marks().Items(1)->Enabled());
    EXPECT_EQ(w->Preview->Slider()->Marks().Items(1)->DownIndex(), 2);
    EXPECT_TRUE(w->Preview->AddChapterAtCursorAction()->isEnabled());
}

TEST_F(ChapterMarks, ReleaseMovesOnlyAMovedMark)
{
    MoveMark(2, 4);
    EXPECT_EQ(Starts(), (std::vector<int64_t>{0, 2400000, 2800000, 4000000}));
    // A click leaves 2.4 s as it is.
    w->Preview->MarkUp(1);
    EXPECT_EQ(Starts()[1], 2400000);
    EXPECT_EQ(Marks(), (std::vector<std::pair<int, int>>{{0, 0}, {2, 1}, {4, 3}}));
    // Second to time: 1:00:05.
    w->Preview->Slider()->setRange(0, 4000);
    MoveMark(2, 3605);
    EXPECT_EQ(Starts()[3], 3605000000LL);
}

TEST_F(ChapterMarks, AddAtCursorAddsOnceAndNotWhenFull)
{
    w->Preview->Slider()->setValue(3);
    w->Preview->AddChapterAtCursor();
    EXPECT_EQ(Starts(), (std::vector<int64_t>{0, 2400000, 2800000, 3000000, 5000000}));
    EXPECT_EQ(Marks().size(), 4u);
    // At an exact start nothing is added.
    w->Preview->Slider()->setValue(5);
    w->Preview->AddChapterAtCursor();
    EXPECT_EQ(Starts().size(), 5u);
    t->Chapters().Setmax_chapters(5);
    w->Preview->Slider()->setValue(7);
    w->Preview->AddChapterAtCursor();
    EXPECT_EQ(Starts().size(), 5u);
}

// A chapter added on the slider leaves the title selected, its picture and
// the slider where they were: the next one is added from there.
TEST_F(ChapterMarks, AddAtCursorKeepsTheTitleAndThePlace)
{
    const QModelIndex root = w->SegmentsModel->RootOf(t);
    w->TVSegments->setCurrentIndex(root);
    w->FPreviewStack->titleset = t;
    w->FPreviewMode = PM_INPUT;
    w->Preview->Slider()->setValue(7);
    w->Preview->AddChapterAtCursor();
    EXPECT_EQ(Starts(), (std::vector<int64_t>{0, 2400000, 2800000, 5000000, 7000000}));
    EXPECT_EQ(w->TVSegments->currentIndex(), root);
    EXPECT_EQ(w->FPreviewMode, PM_INPUT);
    EXPECT_EQ(w->FPreviewStack->titleset, t);
    EXPECT_EQ(w->Preview->Slider()->value(), 7);
    EXPECT_EQ(Marks().back(), (std::pair<int, int>{7, 4}));
    EXPECT_TRUE(w->grab().save(test::ScreenFile("preview_chapter_added_at_cursor")));
    // Standing on the new mark, the menu offers to remove it.
    w->Preview->UpdateSliderMenu();
    EXPECT_TRUE(w->Preview->RemoveChapterAtCursorAction()->isEnabled());
}

TEST_F(ChapterMarks, ActionAtTheLimitShowsItsTextAndZeroAddsNothing)
{
    w->TreePanel->Targets.SelectedTitleNode = w->SegmentsModel->RootOf(t);
    w->TreePanel->Targets.PopupNode = w->TreePanel->Targets.SelectedTitleNode;
    {
        t->Chapters().Setmax_chapters(4);
        test::StrictPrompt prompt;
        prompt.Expect(
            "Unable to add another chapter: The maximum number of chapters (4) has been reached.");
        w->ActAddChapterExecute();
    }
    t->Chapters().Setmax_chapters(0);
    int proposed = -1;
    QTimer::singleShot(0, w.get(), [&] {
        proposed = w->Frm_AddChapter->spin_chapter_start->value();
        w->Frm_AddChapter->spin_chapter_start->setValue(0);
        w->Frm_AddChapter->accept();
    });
    w->ActAddChapterExecute();
    EXPECT_EQ(proposed, 5000);  // the last chapter; no period set
    EXPECT_EQ(Starts().size(), 4u);

    // The last chapter plus the period would lie past the 10 s title: half
    // way to its end is proposed instead.
    t->Chapters().Auto_add_period = 60000000;
    QTimer::singleShot(0, w.get(), [&] {
        proposed = w->Frm_AddChapter->spin_chapter_start->value();
        w->Frm_AddChapter->accept();
    });
    w->ActAddChapterExecute();
    EXPECT_EQ(proposed, 7500);
    EXPECT_EQ(Starts().back(), 7500000);
    EXPECT_EQ(Marks().size(), 4u);
}

TEST_F(ChapterMarks, AStartAtOrPastTheTitlesEndIsRefusedWithItsLength)
{
    w->TreePanel->Targets.SelectedTitleNode = w->SegmentsModel->RootOf(t);
    w->TreePanel->Targets.PopupNode = w->TreePanel->Targets.SelectedTitleNode;
    const std::vector<int64_t> before = Starts();
    // 10 s (the end itself) and 12 s are refused, each bringing the dialog
    // back; 9 s is taken.
    std::deque<int> typed = {10000, 12000, 9000};
    std::function<void()> answer = [&] {
        QTimer::singleShot(0, w.get(), [&] {
            w->Frm_AddChapter->spin_chapter_start->setValue(typed.front());
            typed.pop_front();
            w->Frm_AddChapter->accept();
        });
    };
    test::StrictPrompt prompt;
    prompt.Expect({});
    prompt.Expect({});
    prompt.OnShown = [&](const test::StrictPrompt::Shown&) { answer(); };
    answer();
    w->ActAddChapterExecute();
    EXPECT_TRUE(typed.empty());
    ASSERT_EQ(prompt.ShownPrompts().size(), 2u);
    for (const auto& shown : prompt.ShownPrompts()) {
        EXPECT_TRUE(shown.text.startsWith("A chapter cannot start at ")) << shown.text.toStdString();
        EXPECT_TRUE(shown.text.endsWith("the title lasts " + TimeSpinBox::FormatMs(10000) + "."))
            << shown.text.toStdString();
    }
    std::vector<int64_t> expected = before;
    expected.push_back(9000000);
    EXPECT_EQ(Starts(), expected);

    // The tree's editor offers no such start: its range ends before the title does.
    const QModelIndex root = w->SegmentsModel->RootOf(t);
    QModelIndex chaptersRow;
    for (int i = 0; i < w->SegmentsModel->rowCount(root); ++i)
        if (w->SegmentsModel->Kind(w->SegmentsModel->index(i, 0, root)) == RK_TS_CHAPTERS)
            chaptersRow = w->SegmentsModel->index(i, 0, root);
    ASSERT_TRUE(chaptersRow.isValid());
    ASSERT_TRUE(w->TVSegments->EditNode(w->SegmentsModel->index(1, 0, chaptersRow)));
    auto* link = dynamic_cast<TChapterEntryEditLink*>(w->TVSegments->EditLink());
    ASSERT_NE(link, nullptr);
    EXPECT_LT(link->Spin()->maximum(), 10);
    link->Spin()->setValue(20);
    EXPECT_LT(link->Spin()->value(), 10);
    w->TVSegments->CancelEditNode();
    EXPECT_EQ(Starts(), expected);
}

TEST_F(ChapterMarks, RemoveKeepsTheFirstChapterAndMarksFollow)
{
    // Only on a mark, and never the first one's: elsewhere the menu offers
    // no removal and the action removes nothing.
    QAction* remove = w->Preview->RemoveChapterAtCursorAction();
    for (int second : {0, 1, 3}) {
        SCOPED_TRACE(second);
        w->Preview->Slider()->setValue(second);
        w->Preview->UpdateSliderMenu();
        EXPECT_FALSE(remove->isEnabled());
        w->Preview->RemoveChapterAtCursor();
        EXPECT_EQ(Starts().size(), 4u);
    }
    // On the mark at 2 s: chapter 1 goes.
    w->Preview->Slider()->setValue(2);
    w->Preview->UpdateSliderMenu();
    EXPECT_TRUE(remove->isEnabled());
    w->Preview->RemoveChapterAtCursor();
    EXPECT_EQ(Starts(), (std::vector<int64_t>{0, 2800000, 5000000}));
    EXPECT_EQ(Marks(), (std::vector<std::pair<int, int>>{{0, 0}, {2, 1}, {5, 2}}));

    // The tree's action with the first chapter's row among the selected ones.
    const QModelIndex root = w->SegmentsModel->RootOf(t);
    QModelIndex chaptersRow;
    for (int i = 0; i < w->SegmentsModel->rowCount(root); ++i)
        if (w->SegmentsModel->Kind(w->SegmentsModel->index(i, 0, root)) == RK_TS_CHAPTERS)
            chaptersRow = w->SegmentsModel->index(i, 0, root);
    ASSERT_TRUE(chaptersRow.isValid());
    QItemSelectionModel* sel = w->TVSegments->selectionModel();
    sel->clearSelection();
    sel->select(w->SegmentsModel->index(0, 0, chaptersRow),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
    sel->select(w->SegmentsModel->index(2, 0, chaptersRow),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
    w->TreePanel->Targets.SelectedTitleNode = root;
    w->ActRemoveChapterExecute();
    EXPECT_EQ(Starts(), (std::vector<int64_t>{0, 2800000}));
}

TEST_F(ChapterMarks, SliderShowsTheTimeAndTheChapterHint)
{
    w->Preview->Slider()->setValue(5);
    EXPECT_EQ(w->Preview->Details()->text(), "Time at cursor: 00:00:05");
    w->Preview->MarkOver(1, true);
    EXPECT_EQ(w->Preview->Details()->text(), "Chapter #2: 00:00:02");
    EXPECT_TRUE(w->Preview->Slider()->toolTip().contains("Click on the pin"));
    w->Preview->MarkOver(0, true);
    EXPECT_TRUE(w->Preview->Slider()->toolTip().contains("The first chapter can't be moved"));
    w->Preview->MarkOver(0, false);
    EXPECT_EQ(w->Preview->Details()->text(), "Time at cursor: 00:00:05");
    EXPECT_TRUE(w->Preview->Slider()->toolTip().isEmpty());
}

// A ScreenSaver service that keeps its calls, answering from its own thread.
class FakeScreenSaver : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return QString(); }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        std::lock_guard lock(mutex);
        if (message.member() == QLatin1String("Inhibit")) {
            calls << QStringLiteral("Inhibit");
            connection.send(message.createReply(QVariant::fromValue(uint(77))));
            return true;
        }
        if (message.member() == QLatin1String("UnInhibit")) {
            calls << QStringLiteral("UnInhibit %1").arg(message.arguments().value(0).toUInt());
            connection.send(message.createReply());
            return true;
        }
        return false;
    }
    QStringList Calls()
    {
        std::lock_guard lock(mutex);
        return calls;
    }

private:
    std::mutex mutex;
    QStringList calls;
};

TEST(PreviewScreenSaver, InhibitedWhileThePanelShows)
{
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
        GTEST_SKIP() << "dbus-daemon is not installed";
    test::TestHome home;
    QProcess daemon;
    daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(daemon.waitForStarted());
    while (!daemon.canReadLine() && daemon.waitForReadyRead()) {
    }
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    ASSERT_FALSE(address.isEmpty());
    QThread serviceThread;
    serviceThread.start();
    FakeScreenSaver saver;
    saver.moveToThread(&serviceThread);
    {
        QDBusConnection service = QDBusConnection::connectToBus(address, "kf-test-saver");
        ASSERT_TRUE(service.registerService("org.freedesktop.ScreenSaver"));
        ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/ScreenSaver", &saver));
        {
            TMainWindowOptions o;
            o.TemplatesFolder = QString();
            o.ScreenSaverBus = address;
            TFrm_ReelforgeMain w(o);
            w.show();
            ASSERT_TRUE(test::PumpUntil([&] { return w.Started(); }));
            w.Dkp_Preview->hide();
            QCoreApplication::processEvents();
            const QStringList before = saver.Calls();
            w.Dkp_Preview->show();
            QCoreApplication::processEvents();
            EXPECT_EQ(saver.Calls(), before + QStringList{"Inhibit"});
            w.Dkp_Preview->hide();
            QCoreApplication::processEvents();
            EXPECT_EQ(saver.Calls(), before + (QStringList{"Inhibit", "UnInhibit 77"}));
        }
        service.unregisterObject("/org/freedesktop/ScreenSaver");
    }
    QDBusConnection::disconnectFromBus("kf-test-saver");
    serviceThread.quit();
    serviceThread.wait();
    daemon.kill();
    daemon.waitForFinished();
}

TEST(PreviewScreenSaver, WithoutABusNothingHappens)
{
    ScreenSaverSuppressor s(QStringLiteral("unix:path=/nonexistent/kf-no-bus"));
    s.SetActive(true);
    EXPECT_TRUE(s.Active());
    EXPECT_EQ(s.Cookie(), 0u);
    s.SetActive(false);
    EXPECT_FALSE(s.Active());
}

}  // namespace
}  // namespace kf
