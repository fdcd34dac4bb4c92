// The conversion job over scripted stages and real input clips: the order of
// stage calls and events, the log lines, and every way the job can fail.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "engine/U_av_convert_50.h"
#include "engine/engine_log.h"
#include "foundation/U_FileCluster.h"
#include "foundation/ffmpeg_io.h"
#include "input/av_input_file.h"
#include "job_fakes.h"
#include "input/snapshots.h"
#include "model/menu_templates.h"
#include "platform/main_thread_dispatcher.h"
#include "support/fixtures.h"

namespace kf {
namespace {

using test::JobScript;

// The clip has exactly one second of 25 frames per second video and 48 kHz sound. The tests rely
// on that: two clips give the "00:00:02" duration line, and the 25 fps suits a PAL titleset.
QString Clip(const QString& name = QStringLiteral("job_clip.mpg"))
{
    return test::FfmpegFixture(
        name, {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
               "sine=frequency=440:sample_rate=48000:duration=1", "-c:v", "mpeg2video", "-b:v",
               "500k", "-c:a", "mp2", "-f", "vob"});
}

QString TemplateFile()
{
    return test::DataDir() + QStringLiteral("/templates/plain_blue/plain_blue.ini");
}

// The text is stored after formatting, so the tests compare the words a user would read and not a
// format string with its arguments.
struct LogLine {
    TSeverity severity;
    QString text;
};

// The scripted stages and the event handlers all write into one script, which is what makes the
// order between a stage call and an event testable. The members are public because the setup
// functions of the sequence table reach them through a plain reference to this class.
class ConversionJob : public ::testing::Test {
public:
    // The empty hook stays in place for the whole suite and is removed after its last test, so
    // that suites running later in the same process start without it.
    static void SetUpTestSuite() { SetFFmpegLogHook([](int, const QByteArray&) {}); }
    static void TearDownTestSuite() { SetFFmpegLogHook(nullptr); }

    ConversionJob()
    {
        auto title = std::make_unique<test::ScriptedTitleStage>(script);
        auto menu = std::make_unique<test::ScriptedMenuStage>(script);
        auto ifo = std::make_unique<test::ScriptedIfoStage>(script);
        // The raw pointers must be taken before the moves below, which leave the three unique
        // pointers empty. The driver owns the stages from then on.
        titleStage = title.get();
        menuStage = menu.get();
        ifoStage = ifo.get();
        driver = std::make_unique<AvConverter>(std::move(title), std::move(menu), std::move(ifo),
                                               dispatcher);
        // The arguments arrive as a span, which is only a view of the caller's values, so the line
        // is formatted here and not kept for later.
        driver->OnLog = [this](TSender, TSeverity s, const QString& f,
                               std::span<const TFormatArg> a) {
            lines.push_back({s, SafeFormat(f, a)});
        };
        driver->OnStart = [this](TSender) { script.Add("OnStart"); };
        driver->OnEnd = [this](TSender) { script.Add("OnEnd"); };
        driver->OnTitleStart = [this](TSender, Tav_titleset* t) {
            // Titlesets are recorded counting from one, and a null titleset shows up as 0.
            script.Add(QStringLiteral("OnTitleStart %1").arg(t ? t->Index() + 1 : 0));
            // Calling an empty std::function throws, and only the abort test sets this one. It
            // runs after the event is recorded, so the script shows the start during which the job
            // was stopped.
            if (onTitleStart)
                onTitleStart();
        };
        driver->OnMenuStart = [this](TSender) { script.Add("OnMenuStart"); };
        driver->OnMenuEnd = [this](TSender) { script.Add("OnMenuEnd"); };
        driver->OnVideoFormat = [this](TSender, int32_t w, int32_t h, int32_t an, int32_t ad,
                                       int32_t fr) {
            script.Add(QStringLiteral("OnVideoFormat %1 %2 %3:%4 %5").arg(w).arg(h).arg(an).arg(ad).arg(fr));
        };
        driver->SetOutputFolder(dir.path());
    }

    // Builds a titleset ready to convert: one file, analysed, with its output streams built. The
    // two flags decide the format that the job reports: PAL and wide give 720 576 16:9 25, neither
    // gives 720 480 4:3 30.
    Tav_titleset* AddTitleset(const QString& path, bool pal = true, bool wide = true)
    {
        auto* ts = dynamic_cast<Tav_titleset*>(driver->Titlesets().AddTitleset());
        auto* f = dynamic_cast<TAv_input_file*>(ts->FileSet().AddItem());
        TFileCluster cluster;
        cluster.LoadFromFileName(path);
        f->SetFile_Cluster(cluster);
        f->Queue_ID = 0;
        f->Queue_Pos = 0;
        // This has to be an EXPECT, since the ASSERT macros return without a value and do not
        // compile in a method that returns a pointer.
        EXPECT_TRUE(f->Analyze()) << path.toStdString();
        // The file is left closed, so a job has to open it again by itself. The deleted clip test
        // depends on that.
        f->Close();
        ts->FileSet().BuildOutputStreams({}, {});
        ts->SetPal(pal);
        ts->SetWide(wide);
        return ts;
    }

    // A failed ASSERT leaves only this method, and the calling test goes on. The template belongs
    // to the whole project, not to one titleset.
    void UseTemplate()
    {
        TMenu_Template& t = driver->Titlesets().MenuTemplate();
        t.SetFileName(TemplateFile());
        ASSERT_TRUE(t.LoadFromFile(false));
        ASSERT_FALSE(t.IsEmpty());
    }

    // Both the severity and the text must match, and the needle may be any part of the line. A
    // short needle such as "Menu encoding failed" therefore covers the titleset line and the disc
    // line together.
    int Count(TSeverity s, const QString& needle) const
    {
        int n = 0;
        for (const auto& l : lines)
            n += l.severity == s && l.text.contains(needle);
        return n;
    }
    // Stops at the first open file. A project without titlesets counts as closed.
    bool AllInputsClosed() const
    {
        for (int t = 0; t < driver->Titlesets().Count(); ++t) {
            auto& files = driver->Titlesets().GetTitleset(t)->FileSet();
            for (int i = 0; i < files.Count(); ++i)
                if (dynamic_cast<TAv_input_file*>(files.GetItem(i))->opened)
                    return false;
        }
        return true;
    }
    QString Dump() const { return script.calls.join("\n"); }

    QTemporaryDir dir;
    JobScript script;
    std::function<void()> onTitleStart;
    std::shared_ptr<ManualDispatcher> dispatcher = std::make_shared<ManualDispatcher>();
    // These three point into stages owned by the driver and are valid only as long as it lives.
    test::ScriptedTitleStage* titleStage = nullptr;
    test::ScriptedMenuStage* menuStage = nullptr;
    test::ScriptedIfoStage* ifoStage = nullptr;
    // Declared after the script and the dispatcher, so it is destroyed before them while its
    // stages and handlers may still refer to them.
    std::unique_ptr<AvConverter> driver;
    std::vector<LogLine> lines;
};

// One row: how the project and the stages are set up, the whole call and
// event sequence, and the result.
struct SequenceRow {
    const char* name;
    // Runs after the shared state has been reset, so a row states only what differs from a job
    // that succeeds.
    std::function<void(ConversionJob&)> setup;
    // Must match the whole script, with nothing missing or extra, in the form Strip leaves it.
    QStringList calls;
    bool result;
};

// The opening of a first titleset that is PAL and wide, up to the point where transcoding begins.
const QStringList kTitleOne = {"OnTitleStart 1", "OpenOutput", "OnVideoFormat 720 576 16:9 25"};
// The menus of one titleset. They use another mode and other build calls than the disc menus
// below, so a job that swapped the two groups would not match.
const QStringList kTitlesetMenus = {"OnMenuStart", "menu Clear", "SetMenuRecord set", "SetMode 3",
                                    "SetTemplate", "BuildLanguageMenus", "BuildChapterMenus",
                                    "BuildTitlesetRootMenu", "EncodeAll", "OnMenuEnd"};
const QStringList kDiscMenus = {"OnMenuStart",  "menu Clear",      "SetMenuRecord set",
                                "SetMode 4",    "SetTemplate",     "BuildVmgMenus 1",
                                "EncodeAll",    "OnMenuEnd"};

// Works on its own copy, so the recorded script keeps the full calls for the failure message. A
// call such as "TranscodeTitleset 9000000" is reduced to its first word.
QStringList Strip(QStringList calls)
{
    // Rates depend on the clip's analysed size; the sequence is what counts here.
    for (auto& c : calls)
        if (c.startsWith("TranscodeTitleset"))
            c = "TranscodeTitleset";
    return calls;
}

// Two rules hold in all five rows: OnEnd closes the job even when it fails, and Build appears only
// when the job succeeds.
TEST_F(ConversionJob, SequenceTable)
{
    const std::vector<SequenceRow> rows = {
        {"no titleset", [](ConversionJob&) {}, {"OnStart", "OnEnd"}, false},
        {"empty template, two titlesets",
         [](ConversionJob& t) {
             t.AddTitleset(Clip());
             t.AddTitleset(Clip(), false, false);
         },
         {"OnStart", "OnTitleStart 1", "OpenOutput", "OnVideoFormat 720 576 16:9 25",
          "TranscodeTitleset", "OnTitleStart 2", "OpenOutput", "OnVideoFormat 720 480 4:3 30",
          "TranscodeTitleset", "Build", "OnEnd"},
         true},
        {"template, one titleset",
         [](ConversionJob& t) {
             t.AddTitleset(Clip());
             t.UseTemplate();
         },
         QStringList{"OnStart"} + kTitleOne + QStringList{"TranscodeTitleset"} + kTitlesetMenus +
             kDiscMenus + QStringList{"Build", "OnEnd"},
         true},
        {"output fails to open",
         [](ConversionJob& t) {
             t.AddTitleset(Clip());
             t.AddTitleset(Clip());
             // OnVideoFormat is missing from this row because it follows a successful open. The
             // second titleset is there to show that the job stops and does not move on to it.
             t.titleStage->openResult = false;
         },
         {"OnStart", "OnTitleStart 1", "OpenOutput", "OnEnd"},
         false},
        {"transcoding fails",
         [](ConversionJob& t) {
             t.AddTitleset(Clip());
             t.AddTitleset(Clip());
             t.UseTemplate();
             // A negative result means failure. The template is loaded here, so the absence of
             // menu calls shows that they were skipped, not that there was nothing to build.
             t.titleStage->transcodeResult = -12;
         },
         QStringList{"OnStart"} + kTitleOne + QStringList{"TranscodeTitleset", "OnEnd"},
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ConversionJob& self = *this;
        script.calls.clear();
        lines.clear();
        driver->Titlesets().Clear();
        // The rows share one driver and one set of stages, so the failure left by an earlier row
        // has to be undone. This must come before the setup, which may set it again.
        titleStage->openResult = true;
        titleStage->transcodeResult = 0;
        ifoStage->records.clear();
        row.setup(self);
        EXPECT_EQ(driver->Run(), row.result);
        EXPECT_EQ(Strip(script.calls), row.calls) << Dump().toStdString();
        // The result has to remain readable after the run and agree with what Run returned.
        EXPECT_EQ(driver->Result(), row.result);
    }
}

TEST_F(ConversionJob, EmptyTemplateRemovesSnapshotFolderKeepsAudioTs)
{
    AddTitleset(Clip());
    AddTitleset(Clip());
    // The folder has to exist before the run, otherwise its absence afterwards would prove
    // nothing.
    ASSERT_TRUE(QFileInfo::exists(dir.path() + "/MENU_SNAPS"));
    EXPECT_TRUE(driver->Run());
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/MENU_SNAPS"));
    EXPECT_TRUE(QFileInfo(dir.path() + "/AUDIO_TS").isDir());
    // Two clips of one second each add up to the 2 seconds in this line.
    EXPECT_EQ(Count(EVT_INFO, "DVD duration (incl. menus) 00:00:02 (~ 2 sec.)"), 1);
}

TEST_F(ConversionJob, TitleRecordsAndPlaybackOptions)
{
    // Only two of the four playback options are switched on, so the checks of loop and link below
    // also show that no option leaks into another.
    driver->Titlesets().auto_play = true;
    driver->Titlesets().direct_tt_play = true;
    AddTitleset(Clip(), true, true);
    UseTemplate();
    EXPECT_TRUE(driver->Run());
    EXPECT_TRUE(ifoStage->autoPlay);
    EXPECT_FALSE(ifoStage->loop);
    EXPECT_FALSE(ifoStage->link);
    EXPECT_TRUE(ifoStage->direct);
    // Records are looked up by titleset number counted from one, with 0 for the disc, and the flag
    // asks for the menu instead of the title.
    tmux_titleset* title = ifoStage->Record(1, false);
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->wide_screen);
    EXPECT_TRUE(title->GetPal());
    EXPECT_EQ(driver->Parameters.packet_size, 2048);
    EXPECT_EQ(driver->Parameters.mux_rate, 10080000);
    EXPECT_EQ(driver->Parameters.max_b_frames, 2);
    tmux_titleset* menu = ifoStage->Record(1, true);
    ASSERT_NE(menu, nullptr);
    // The title was added as wide, yet its menu record is not: the menu takes the PAL setting from
    // the titleset but not the screen shape.
    EXPECT_FALSE(menu->wide_screen);
    EXPECT_TRUE(menu->GetPal());
    EXPECT_EQ(int(menu->resolution_code()), 0);
    tmux_titleset* disc = ifoStage->Record(0, true);
    ASSERT_NE(disc, nullptr);
    EXPECT_TRUE(disc->GetPal());
    // Nothing left to spread the budget over: the default rate at the disc
    // menus' margin, below the titleset's audio cap.
    ASSERT_EQ(driver->MenuDurationEstimate, 0);
    EXPECT_EQ(menuStage->rate, 9027200);
    // Inputs are re-opened for the job and stay open for the title stage.
    EXPECT_FALSE(AllInputsClosed());
}

TEST_F(ConversionJob, SnapshotWritersBuiltForTheTemplate)
{
    Tav_titleset* ts = AddTitleset(Clip());
    UseTemplate();
    driver->SetOutputFolder(dir.path());
    auto* chapter = ts->Chapters().AddItem();
    chapter->Setgfx_type(GT_VIDEO);
    // Writers need a snapshot size; the parameter keeps their file names apart.
    int param = 1;
    // The chapter gets parameter 1 and the title menu 2. The thumb and the bullet further down
    // continue with 3 and 4.
    for (TMenu_customizer* c : {static_cast<TMenu_customizer*>(chapter),
                                static_cast<TMenu_customizer*>(&ts->title_menu())}) {
        c->SetWidth(160);
        c->SetHeight(90);
        c->Setparam(param++);
    }
    ts->title_menu().Active = true;
    ts->title_menu().Setgfx_type(GT_BITMAP);
    auto* thumb = ts->snaps().AddItem();
    thumb->Setgfx_type(GT_VIDEO);
    thumb->SetWidth(160);
    thumb->SetHeight(90);
    thumb->Setparam(param++);
    auto* bullet = ts->snaps().AddItem();
    bullet->Setgfx_type(GT_AUDIO);
    bullet->SetLocation(ML_AUDIO_BULLET);
    bullet->SetWidth(160);
    bullet->SetHeight(90);
    bullet->Setparam(param++);
    ts->snaps().AddItem()->Setgfx_type(GT_TEXT);  // no snapshot for a text

    // Preparation is called by itself so that the writers can be examined before a full run
    // removes their folder.
    ASSERT_TRUE(driver->PrepareTitlesets());
    // Five items were set up and four writers come out, three for video and one for audio, because
    // the text item gets none.
    EXPECT_EQ(ts->video_snap_writers->Count(), 3);
    EXPECT_EQ(ts->audio_snap_writers->Count(), 1);
    EXPECT_EQ(ts->video_snap_writers->folder, dir.path() + "/MENU_SNAPS");
    // Having a writer is not enough to be listed here: of all the items, a single chapter entry
    // is.
    ASSERT_EQ(driver->Customizers().Count(), 1);
    EXPECT_NE(dynamic_cast<TChapter_customizer*>(driver->Customizers().GetItem(0)), nullptr);
    // The project has been prepared once already, and a full run must still succeed on it.
    EXPECT_TRUE(driver->Run());
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/MENU_SNAPS"));
}

TEST_F(ConversionJob, DeletedClipFailsToReopen)
{
    QString copy = dir.path() + "/gone.mpg";
    // A copy is deleted, not the clip itself, which other tests also use.
    ASSERT_TRUE(QFile::copy(Clip(), copy));
    AddTitleset(Clip());
    // The file that will vanish is in the second titleset, so the first one can already be open
    // when the job fails. The last check of this test shows that it was closed again.
    AddTitleset(copy);
    ASSERT_TRUE(QFile::remove(copy));
    EXPECT_FALSE(driver->Run());
    EXPECT_EQ(Count(EVT_ERROR, "File \"" + copy + "\" failed to re-open. Can't continue"), 1)
        << (lines.empty() ? std::string() : lines.back().text.toStdString());
    // No title has started, so all inputs are opened before the first OnTitleStart.
    EXPECT_EQ(script.calls, (QStringList{"OnStart", "OnEnd"}));
    EXPECT_TRUE(AllInputsClosed());
}

TEST_F(ConversionJob, StatisticsLines)
{
    Tav_titleset* ts = AddTitleset(Clip());
    // The log numbers subtitle streams from one, and two of them with different frame counts, 10
    // and 20, show that each line reports its own stream.
    ts->output().subtitle().Add();
    ts->output().subtitle().Add();
    titleStage->duplicated = 3;
    titleStage->dropped = 4;
    // The counters are set from inside the transcode call, when the driver has a current mux
    // titleset. The job then reads them for its log lines.
    titleStage->onTranscode = [](AvConverter& d) {
        d.CurrentMuxTitleset->overflow_count = 51;
        d.CurrentMuxTitleset->overflow_max = 100;
        d.CurrentMuxTitleset->underflow_count = 2;
        d.CurrentMuxTitleset->underflow_max = 10;
    };
    EXPECT_TRUE(driver->Run());
    EXPECT_EQ(Count(EVT_INFO, "3 frames duplicated"), 1);
    EXPECT_EQ(Count(EVT_INFO, "4 frames dropped"), 1);
    EXPECT_EQ(Count(EVT_WARNING, "P-STD buffer overflow 51 times, 100 bytes peak"), 1);
    // However seldom, a starved decoder is a warning and marks the title.
    EXPECT_EQ(Count(EVT_WARNING, "P-STD buffer Underflow 2 times, 10 bytes peak"), 1);
    // Under the overflow rule, 2 events with a peak of 10 bytes would be mere information.
    // Underflow does not follow that rule.
    EXPECT_EQ(driver->StarvedTitles(), 1);
    EXPECT_EQ(Count(EVT_INFO, "10 subtitles frames encoded in subtitle stream #1"), 1);
    EXPECT_EQ(Count(EVT_INFO, "20 subtitles frames encoded in subtitle stream #2"), 1);
}

// More than 50 events or a peak above 30000 bytes makes a warning. The second row sits exactly on
// both limits and stays information, while the first and third each pass just one of them.
TEST(ConversionJobRules, BufferSeverity)
{
    struct Row { int32_t count; int64_t peak; TSeverity want; };
    for (const Row& r : {Row{51, 100, EVT_WARNING}, Row{50, 30000, EVT_INFO},
                         Row{3, 30001, EVT_WARNING}, Row{1, 0, EVT_INFO}})
        EXPECT_EQ(AvConverter::BufferStatSeverity(r.count, r.peak), r.want) << r.count << "/" << r.peak;
}

// A difference of 5 in 100 is accepted and one of 15 is reported, in either direction. An expected
// duration of zero or less has no meaningful ratio and is never reported.
TEST(ConversionJobRules, DurationRatio)
{
    EXPECT_FALSE(AvConverter::DurationEstimateOff(105, 100));
    EXPECT_TRUE(AvConverter::DurationEstimateOff(115, 100));
    EXPECT_TRUE(AvConverter::DurationEstimateOff(85, 100));
    EXPECT_FALSE(AvConverter::DurationEstimateOff(85, 0));
    EXPECT_FALSE(AvConverter::DurationEstimateOff(1e9, -5));
}

// In both systems the film rate, 24 or 24000/1001, switches compensation off, while the system's
// own rate and the much lower 16.4 and 19.4 switch it on.
TEST_F(ConversionJob, FrameCompensationFromTheSourceRate)
{
    struct Row { bool pal; double rate; bool want; };
    const Row rows[] = {{true, 25.0, true},           {true, 24.0, false},
                        {true, 16.4, true},           {false, 30000.0 / 1001, true},
                        {false, 24000.0 / 1001, false}, {false, 19.4, true}};
    Tav_titleset* ts = AddTitleset(Clip());
    // The rate is written straight into the analysed stream, so one clip can stand for all six
    // source rates.
    auto* input = dynamic_cast<Tinput_stream*>(ts->output().video().GetItem(0)->Inputs()[0]);
    ASSERT_NE(input, nullptr);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.rate);
        ts->SetPal(r.pal);
        input->frame_rate = r.rate;
        // Starting from the opposite value makes a job that never touches the setting fail the
        // row.
        driver->FrameCompensation = !r.want;
        EXPECT_TRUE(driver->Run());
        EXPECT_EQ(driver->FrameCompensation, r.want);
        // The record's rate comes from the titleset's system and not from the source, so a 24 fps
        // clip in a PAL titleset still gives 25.
        EXPECT_EQ(ifoStage->Record(1, false)->GetFrameRate(), r.pal ? 25 : 30);
    }
}

TEST_F(ConversionJob, DurationWarningAfterTitleset)
{
    AddTitleset(Clip());
    // One is so little that it prints as 0.00 seconds, far outside the accepted ratio for a clip
    // of one second. The job still succeeds, since a wrong estimate is only a warning.
    titleStage->generated = 1;
    EXPECT_TRUE(driver->Run());
    EXPECT_EQ(Count(EVT_WARNING, "Estimated Duration of the video was inaccurate."), 1);
    EXPECT_EQ(Count(EVT_INFO, "Generated duration 0.00 sec., expected"), 1);
}

// ---- mended failure paths --------------------------------------------------------------

TEST_F(ConversionJob, AbortFromSecondTitleStartEndsTheJob)
{
    AddTitleset(Clip());
    AddTitleset(Clip());
    int starts = 0;
    // The abort comes from inside the event of the second titleset. OpenOutput is then counted
    // once, so the job must look for an abort between that event and opening the output.
    onTitleStart = [&] {
        if (++starts == 2)
            driver->Abort();
    };
    EXPECT_FALSE(driver->Run());
    EXPECT_EQ(script.calls.count("OpenOutput"), 1);
    EXPECT_FALSE(script.calls.contains("Build"));
}

TEST_F(ConversionJob, AbortDuringDiscMenusSkipsBuild)
{
    AddTitleset(Clip());
    UseTemplate();
    menuStage->onEncode = [&] {
        // With one encoding already counted, this is the call for the disc menus, which is why
        // EncodeAll appears twice in the script.
        if (menuStage->encodes == 1)
            driver->Abort();
    };
    EXPECT_FALSE(driver->Run());
    EXPECT_EQ(script.calls.count("EncodeAll"), 2);
    EXPECT_FALSE(script.calls.contains("Build"));
    // An abort ends the job like a failure but must not be logged as one.
    EXPECT_EQ(Count(EVT_ERROR, "Menu encoding failed"), 0);
}

TEST_F(ConversionJob, MenuEncodingFailureFailsTheJob)
{
    struct Row { std::vector<bool> results; QString line; int encodes; };
    // The results are used up in call order: the titleset menus come first and the disc menus
    // second, so the second row lets the first call pass.
    const Row rows[] = {{{false}, "Menu encoding failed for titleset #1.", 1},
                        {{true, false}, "Menu encoding failed for the disc menu.", 2}};
    AddTitleset(Clip());
    UseTemplate();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line.toStdString());
        script.calls.clear();
        lines.clear();
        // One project serves both rows, so the counter goes back to 0 along with the new results.
        // The second row also shows that a job can be run again after a failure.
        menuStage->encodes = 0;
        menuStage->encodeResults = r.results;
        EXPECT_FALSE(driver->Run());
        EXPECT_EQ(Count(EVT_ERROR, r.line), 1);
        EXPECT_EQ(script.calls.count("EncodeAll"), r.encodes);
        EXPECT_FALSE(script.calls.contains("Build"));
    }
}

TEST_F(ConversionJob, NegativeBudgetStillConvertsEveryTitleset)
{
    AddTitleset(Clip());
    AddTitleset(Clip());
    driver->TargetSize = 20 << 20;
    // At 2048 bytes a sector this is 8192000000 bytes against a target of 20971520, so the budget
    // is far below zero when titleset 2 starts.
    titleStage->sectors = 4000000;  // ~8 GB written by titleset 1
    EXPECT_TRUE(driver->Run());
    EXPECT_EQ(Strip(script.calls).count("TranscodeTitleset"), 2);
    EXPECT_TRUE(script.calls.contains("Build"));
}

// Everything a titleset wrote comes off the budget of the ones after it
// (its NAV packs too, which the plan of each title only reserves for what
// is left), and the sound the budget set aside for it is given back.
TEST_F(ConversionJob, LaterTitlesetsPayForAllAnEarlierOneWrote)
{
    Tav_titleset* first = AddTitleset(Clip());
    AddTitleset(Clip());
    driver->TargetSize = 1400000;
    titleStage->sectors = 100;
    titleStage->navSectors = 50;
    const int64_t B = driver->GetVideoBudget();
    const int64_t D = driver->GetTotalDuration();
    // Titleset 1 writes 100 sectors and 50 NAV sectors, which is 150 * 2048 = 307200 bytes. Its
    // estimated sound is added back because the video budget had already left room for it.
    const int64_t left = B - (150 * 2048 - first->EstimateAudioSize());
    // What is left is spread over the remaining duration only, with the first titleset's share
    // taken off the total.
    const int32_t second =
        AvConverter::BudgetRequest(AvConverter::BudgetRate(left, D - first->GetVideoDuration()),
                                   AvConverter::kTitleRateMargin);
    ASSERT_GT(second, 0);
    ASSERT_LT(second, 9000000) << "below the DVD's cap, so the budget decides";
    EXPECT_TRUE(driver->Run());
    QStringList rates;
    for (const QString& call : script.calls)
        if (call.startsWith("TranscodeTitleset "))
            rates << call.mid(18);
    ASSERT_EQ(rates.size(), 2);
    EXPECT_EQ(rates[1].toInt(), second);
}

TEST_F(ConversionJob, ThrowingStageLogsOnceSavesLogEndsOnce)
{
    AddTitleset(Clip());
    titleStage->throwOnTranscode = true;
    // Only the field is set. SetEngineLog(true) would also start capturing FFmpeg's messages, and
    // the saved file must hold nothing but the kept line.
    driver->EngineLog = true;
    ClearEngineLog();
    EngineLogAppend("kept line\n");
    const QString logFile = dir.path() + "/engine.log";
    TAv_Conv_thread thread(*driver);
    // Execute is called directly and the checks follow at once, so the job has to be finished when
    // it returns, with the exception caught inside.
    thread.Execute();
    EXPECT_EQ(Count(EVT_ERROR, "Exception raised in conversion Thread with message \"stage broke\""), 1);
    EXPECT_EQ(lines.size(), 2u);  // the maximum-rate line and the exception
    EXPECT_EQ(script.calls.count("OnEnd"), 1);
    EXPECT_FALSE(driver->Result());
    QFile f(logFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("kept line\n"));
    // The log belongs to the process, so the kept line would otherwise be seen by later tests.
    ClearEngineLog();
}

}  // namespace
}  // namespace kf
