// The window's road for sources: batches of names (DVD folders, VOB parts,
// refused files, the titleset limit, durations, probes that throw, Real
// files), the first title's settings, placement before and after a title,
// names handed over while a batch waits, the open dialogs and the add
// actions. Offscreen, every box expected, dialogs scripted.
#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <set>

#include "adding_sources_support.h"
#include "app/F_ReelforgeMain.h"
#include "app/core/U_ReelforgeSettings.h"
#include "app/file_dialogs.h"
#include "app/frames/segments_model.h"
#include "app/tree/project_tree_panel.h"
#include "app_test_support.h"
#include "input/codecs/codec_libraries.h"
#include "input/input_plugins.h"
#include "model/menu_templates.h"
#include "model/template_folders.h"
#include "model/titlesets.h"
#include "platform/errors.h"
#include "support/dvd_fixture_disc.h"
#include "support/qt_printers.h"
#include "support/strict_prompt.h"
#include "test_home.h"

using namespace kf;
using namespace kf::test;

namespace {

// The main window with its probe and its duration question overridden, so a test can make one
// chosen file fail in a chosen way while the rest of AddFiles runs as usual.
class TestWindow : public TFrm_ReelforgeMain {
public:
    using TFrm_ReelforgeMain::TFrm_ReelforgeMain;

    // Grows by one name per question, in the order asked, so a test can tell both which file was
    // asked about and how often.
    QStringList DurationAsked;
    QString ThrowFor;       // probing this name throws
    QString NoDurationFor;  // this name probes without a duration
    std::function<void()> BeforeProbe;

    // The hook runs first, then the scripted exception, then the real probe. ThrowFor and
    // NoDurationFor are compared with the whole name as AddFiles passes it, so tests must set them
    // to the full path that Place returned.
    std::unique_ptr<TAv_input_file> ProbeSourceFile(const QString& name) override
    {
        if (BeforeProbe)
            BeforeProbe();
        if (name == ThrowFor)
            throw EReadError("damaged");
        auto f = TFrm_ReelforgeMain::ProbeSourceFile(name);
        // The probe has already succeeded here; only the duration is wiped, so the file is refused
        // for that reason and no other.
        if (f && name == NoDurationFor)
            f->duration_from_file = 0;
        return f;
    }
    // Answering false plays a user who cancels the duration dialog.
    bool AskMovieDuration(TAv_input_file& file) override
    {
        DurationAsked << file.file_name;
        return false;
    }
};

// Compared as full text, line breaks included, so a change of wording in the window must be
// repeated here.
const QString kYesNoQuestion =
    "Opening VTS_01_1.VOB from DVD source.\r\nDo you want to open (VTS_01_0.ifo) instead "
    "(recommended)?";
const QString kProblemBox =
    "One or more files can't be converted.\r\nSee the log for more details.";

// Gives each test a started window, a temporary folder, scripted file dialogs and a marker into
// the log. Tests queue names in FPendingFiles, call AddFiles, then compare project, tree rows and
// log.
class AddingSources : public ::testing::Test {
protected:
    // The plugins are registered before the window exists, and the marker is taken last, so that
    // whatever start-up logs is not counted as output of the test.
    void SetUp() override
    {
        RegisterInputPlugins();  // as start-up does; a second call adds nothing
        TMainWindowOptions o;
        o.TemplatesFolder = QStringLiteral(KF_BUILD_TEMPLATES_DIR);
        // The window and the fixture share this object: tests queue answers in it and read back
        // the requests the window made.
        o.FileDialogs = dialogs;
        w = std::make_unique<TestWindow>(o);
        w->show();
        // A fatal failure here keeps GoogleTest from running the test body on a window that is not
        // ready.
        ASSERT_TRUE(PumpUntil([&] { return w->Started() && w->FTemplatesReady; }, 30000));
        w->FSettings->Vp_PlaySoundEvents = false;
        m_seen = w->Log.EntryCount();
    }
    // The window goes first on purpose: dir is declared after w, so without this the temporary
    // folder would be deleted while the window still exists.
    void TearDown() override { w.reset(); }

public:
    // The texts logged at severity since the last call.
    QStringList Logged(TSeverity severity)
    {
        // Reading does not move the marker; only SetUp and Mark do. A batch can therefore be asked
        // for its warnings and afterwards for its errors or infos.
        QStringList texts;
        // Entry 0 is the newest, so counting down gives the texts oldest first. With the marker at
        // 10 and 13 entries now, the loop reads 2, 1, 0.
        for (int i = w->Log.EntryCount() - m_seen - 1; i >= 0; --i)
            if (w->Log.Entries(i).Severity == severity)
                texts << w->Log.Entries(i).Text;
        return texts;
    }
    void Mark() { m_seen = w->Log.EntryCount(); }
    // File names of the first files of titlesets from first on.
    QStringList Titles(int first = 0) const
    {
        // Reads item 0 of each titleset, so the titlesets from first on must hold at least one
        // file.
        QStringList names;
        for (int i = first; i < w->FProject->Count(); ++i)
            names << QFileInfo(w->FProject->GetTitleset(i)->FileSet().GetItem(0)->file_name)
                         .fileName();
        return names;
    }
    QString Folder(const QString& name) const { return QDir(dir.path()).filePath(name); }

    TestHome home;
    StrictPrompt prompt;
    std::shared_ptr<TScriptedFileDialogs> dialogs = std::make_shared<TScriptedFileDialogs>();
    std::unique_ptr<TestWindow> w;
    QTemporaryDir dir;

private:
    int m_seen = 0;
};

// A copy of the 4-title-set disc, names in lower case when asked.
QString CopyDisc(const QString& to, bool lower)
{
    // Cases get their own copy because some of them rewrite its files; the fixture disc itself
    // stays as it is.
    const QString from = PictureSizesDisc(true);
    QDir().mkpath(to);
    for (const QString& name : QDir(from).entryList(QDir::Files))
        EXPECT_TRUE(QFile::copy(QDir(from).filePath(name),
                                QDir(to).filePath(lower ? name.toLower() : name)));
    return to;
}

// Counts title sets with the lsdvd tool, as a second opinion independent of the window's own
// reading. The tool is given the folder above VIDEO_TS. If it prints nothing usable the count is
// 0.
int LsdvdTitleSets(const QString& videoTs)
{
    const ToolResult r = RunTool("lsdvd", {"-x", "-Ox", QFileInfo(videoTs).absolutePath()});
    // Several titles may lie in one title set and repeat its number, so a set is needed to count
    // each number once.
    std::set<QString> sets;
    const QRegularExpression vts("<vts>(\\d+)</vts>");
    for (auto it = vts.globalMatch(QString::fromUtf8(r.out)); it.hasNext();)
        sets.insert(it.next().captured(1));
    return int(sets.size());
}

// One second of RealVideo 2 without sound, for the cases about the Real support libraries.
QString RealVideoClip()
{
    return FfmpegFixture("adding_rv20.rm", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25",
                                            "-t", "1", "-c:v", "rv20", "-an"});
}

// One batch: the names, the boxes expected on the way, and what it leaves.
struct Batch {
    QStringList names;
    // Registered in this order before AddFiles runs.
    std::vector<StrictPrompt::Expected> prompts;
    // Only titles the batch itself adds; left empty when each name is refused or skipped.
    QStringList titles;           // first files' names of the new titlesets
    // The whole list of warnings is compared, so an empty list also demands that none was logged.
    QStringList warnings;         // verbatim, in order
    bool box = false;             // the closing box
    // A shared_ptr to void can keep a guard of any type and still runs the right destructor. It
    // lives as long as the Batch, so the guard also covers the check below.
    std::shared_ptr<void> hold;   // kept while the batch runs
    // Runs last, with the log marker still where it was before the batch.
    std::function<void()> check;  // more checks afterwards
};

// make runs with the window already up, so a case can write its files, set the failure hooks or
// fill the project before the batch starts.
struct BatchCase {
    const char* name;
    std::function<Batch(AddingSources&, TestWindow&, const QString& folder)> make;
};

}  // namespace

// Takes only the parameter interface, because AddingSources already derives from testing::Test and
// TestWithParam would bring in that base a second time.
class AddingSourcesBatch : public AddingSources, public ::testing::WithParamInterface<BatchCase> {};

// Runs one table row: make prepares files and window, the expected boxes are registered, AddFiles
// takes the names, and the results are compared with what the row promised.
TEST_P(AddingSourcesBatch, Batch)
{
    Batch b = GetParam().make(*this, *w, dir.path());
    // Counted after make, since a case may add titlesets of its own. The titleset limit case puts
    // in 99 empty ones, which Titles must skip because they have no item 0.
    const int before = w->FProject->Count();
    for (const StrictPrompt::Expected& p : b.prompts)
        prompt.Expect(p.text, p.caption, p.answer);
    if (b.box) {
        // The box names the files it refused, and why: eight, then "...".
        constexpr int kNamed = 8;
        // Builds the box from the expected warnings, so its lines must match the log word for
        // word. Nine warnings give eight lines and then the dots; two give two lines and no dots.
        QString box = kProblemBox + "\r\n";
        for (const QString& line : b.warnings.mid(0, kNamed))
            box += "\r\n" + line;
        if (b.warnings.size() > kNamed)
            box += "\r\n...";
        prompt.Expect(box, "Kinofold");
    }
    // Leaves out anything that make caused to be logged.
    Mark();
    w->FPendingFiles = b.names;
    w->AddFiles();
    // AddFiles must use up the queue even when it refuses files or stops at the limit.
    EXPECT_TRUE(w->FPendingFiles.isEmpty());
    EXPECT_EQ(Titles(before), b.titles);
    EXPECT_EQ(Logged(EVT_WARNING), b.warnings);
    // Row 0 holds the DVD options and each titleset has one row after it, so four titlesets give
    // five rows. An empty project has no rows at all, not even the options row.
    EXPECT_EQ(w->SegmentsModel->rowCount(),
              w->FProject->Count() > 0 ? w->FProject->Count() + 1 : 0);
    if (b.check)
        b.check();
}

namespace {

// One row per kind of batch. Each lambda sets only the fields that matter to it; what it leaves
// out is expected to be empty, which means no title, no warning or no closing box.
const BatchCase kBatchCases[] = {
    {"DvdFolderOneTitlePerTitleSet",
     [](AddingSources&, TestWindow&, const QString& folder) {
         const QString disc = CopyDisc(folder + "/DISC/VIDEO_TS", false);
         Batch b;
         b.names = {disc + "/VIDEO_TS.IFO"};
         // The names come from the lsdvd count, padded to two digits: 1 gives VTS_01_0.IFO.
         for (int i = 1; i <= LsdvdTitleSets(disc); ++i)
             b.titles << QStringLiteral("VTS_%1_0.IFO").arg(i, 2, 10, QLatin1Char('0'));
         // Guards the loop above: if lsdvd failed, the expected list would be empty and this line
         // would show why.
         EXPECT_EQ(b.titles.size(), 4);
         return b;
     }},
    {"LowerCaseDvdFolder",
     [](AddingSources&, TestWindow&, const QString& folder) {
         const QString disc = CopyDisc(folder + "/disc/video_ts", true);
         Batch b;
         // With every name on the disc in lower case, the title sets must still be found on a file
         // system that tells case apart, and the titles keep the names as they are on disk.
         b.names = {disc + "/video_ts.ifo"};
         b.titles = {"vts_01_0.ifo", "vts_02_0.ifo", "vts_03_0.ifo", "vts_04_0.ifo"};
         return b;
     }},
    // The folders stand for the disc as its VIDEO_TS.IFO does.
    {"FolderHoldingVideoTsOneTitlePerTitleSet",
     [](AddingSources&, TestWindow&, const QString& folder) {
         CopyDisc(folder + "/disc/video_ts", true);
         Batch b;
         // Names the parent of the video folder, so the window has to look one level down.
         b.names = {folder + "/disc"};
         b.titles = {"vts_01_0.ifo", "vts_02_0.ifo", "vts_03_0.ifo", "vts_04_0.ifo"};
         return b;
     }},
    {"VideoTsFolderOneTitlePerTitleSet",
     [](AddingSources&, TestWindow&, const QString& folder) {
         const QString disc = CopyDisc(folder + "/DISC/VIDEO_TS", false);
         Batch b;
         // Names the video folder itself rather than a file in it.
         b.names = {disc};
         b.titles = {"VTS_01_0.IFO", "VTS_02_0.IFO", "VTS_03_0.IFO", "VTS_04_0.IFO"};
         return b;
     }},
    {"VobYesOpensTheIfo",
     [](AddingSources&, TestWindow&, const QString& folder) {
         const QString disc = CopyDisc(folder + "/VIDEO_TS", false);
         Batch b;
         b.names = {disc + "/VTS_01_1.VOB"};
         // Yes swaps the source: the VOB was named, but the title's first file is the IFO.
         b.prompts = {
             {kYesNoQuestion, "Kinofold recommends opening IFO files instead of VOB file", IDYES}};
         b.titles = {"VTS_01_0.IFO"};
         return b;
     }},
    {"VobNoOpensTheVob",
     [](AddingSources&, TestWindow&, const QString& folder) {
         const QString disc = CopyDisc(folder + "/VIDEO_TS", false);
         Batch b;
         b.names = {disc + "/VTS_01_1.VOB"};
         // No keeps the VOB that was named.
         b.prompts = {{kYesNoQuestion, {}, IDNO}};
         b.titles = {"VTS_01_1.VOB"};
         return b;
     }},
    {"VobCancelSkipsIt",
     [](AddingSources&, TestWindow&, const QString& folder) {
         const QString disc = CopyDisc(folder + "/VIDEO_TS", false);
         Batch b;
         b.names = {disc + "/VTS_01_1.VOB"};
         // Cancel leaves no trace: no title, no warning and no closing box.
         b.prompts = {{kYesNoQuestion, {}, IDCANCEL}};
         return b;
     }},
    {"TwoPartsOfOneVobSetGiveOneTitle",
     [](AddingSources&, TestWindow&, const QString& folder) {
         const QString disc = CopyDisc(folder + "/VIDEO_TS", false);
         // The first VOB split at a sector boundary into two parts.
         const QByteArray vob = ReadBytes(disc + "/VTS_01_1.VOB");
         // Rounds half the size down to a multiple of the 2048-byte sector, so neither part starts
         // inside a sector. For 10240 bytes, half is 5120 and the cut falls at 4096: two sectors
         // in the first part, three in the second.
         const qsizetype half = vob.size() / 2 / 2048 * 2048;
         EXPECT_TRUE(WriteBytes(disc + "/VTS_01_1.VOB", vob.left(half)));
         EXPECT_TRUE(WriteBytes(disc + "/VTS_01_2.VOB", vob.mid(half)));
         Batch b;
         // The second part is named first, yet the title must start with VTS_01_1.VOB and the
         // question comes only once. The other part is then reported as already taken.
         b.names = {disc + "/VTS_01_2.VOB", disc + "/VTS_01_1.VOB"};
         b.prompts = {{kYesNoQuestion, {}, IDNO}};
         b.titles = {"VTS_01_1.VOB"};
         b.warnings = {"File \"VTS_01_2.VOB\" ignored. It is already in the titleset."};
         return b;
     }},
    {"UnknownFormatAndAudioOnlyCloseWithTheBox",
     [](AddingSources&, TestWindow&, const QString& folder) {
         Batch b;
         const QString garbage = folder + "/garbage.avi";
         // The extension promises a video file but the content is one repeated byte, so it takes
         // the probe to refuse it.
         EXPECT_TRUE(WriteBytes(garbage, QByteArray(8192, '\x5a')));
         const QString mp3 = Place(
             FfmpegFixture("adding_tone.mp3", {"-f", "lavfi", "-i", "sine=r=44100", "-t", "1"}),
             folder, "tone.mp3");
         b.names = {mp3, garbage};
         // The garbage file is reported first although the sound file was named first; here that
         // is the order of the file names.
         b.warnings = {"File \"" + garbage + "\" ignored. Unknown file format.",
                       "File \"" + mp3 +
                           "\" ignored. There is no decodable video stream. It holds audio only: "
                           "add it to a title as an extra audio stream (right-click Audio > Add "
                           "audio)."};
         b.box = true;
         return b;
     }},
    {"NineRefusedFilesBoxNamesEight",
     [](AddingSources&, TestWindow&, const QString& folder) {
         Batch b;
         // One more than the box can name, which brings out the trailing dots. The log still has
         // to hold all nine warnings.
         for (int i = 1; i <= 9; ++i) {
             const QString garbage = folder + QStringLiteral("/garbage%1.avi").arg(i);
             EXPECT_TRUE(WriteBytes(garbage, QByteArray(8192, '\x5a')));
             b.names << garbage;
             b.warnings << "File \"" + garbage + "\" ignored. Unknown file format.";
         }
         b.box = true;
         return b;
     }},
    {"SubtitleInABatchIsSkippedSilently",
     [](AddingSources&, TestWindow&, const QString& folder) {
         Batch b;
         const QString srt = folder + "/alone.srt";
         EXPECT_TRUE(WriteBytes(srt, "1\n00:00:00,100 --> 00:00:00,800\nHello\n"));
         // Without a title to belong to, the subtitle is passed over: no titleset, no warning, no
         // box.
         b.names = {srt};
         return b;
     }},
    {"TitlesetLimitStopsTheBatchOnce",
     [](AddingSources&, TestWindow& w, const QString& folder) {
         // Fills the project up to the limit directly, which is much quicker than adding 99 clips.
         for (int i = 0; i < 99; ++i)
             w.FProject->AddTitleset();
         // The titlesets were added behind the model's back, so its rows are brought in step by
         // hand: 99 titles and the options row make 100.
         w.SegmentsModel->SetRootCount(100);
         Batch b;
         // Two files show that the limit message comes once for the batch, while the line about
         // being left out comes once per file. No closing box is expected.
         b.names = {Place(Clip("adding_25.mkv", "25"), folder, "a.mkv"),
                    Place(Clip("adding_25.mkv", "25"), folder, "b.mkv")};
         // ...and each file it keeps out is named.
         b.warnings = {
             "The limit in number of titlesets (99) has been reached. No other titleset can be "
             "added.",
             "File \"" + b.names[0] + "\" left out: the disc holds no more titlesets.",
             "File \"" + b.names[1] + "\" left out: the disc holds no more titlesets."};
         return b;
     }},
    {"CancelledDurationWarnsWithoutTheBox",
     [](AddingSources&, TestWindow& w, const QString& folder) {
         Batch b;
         b.names = {Place(Clip("adding_25.mkv", "25"), folder, "long.mkv")};
         // The probe yields a duration of 0, the window asks for one, and TestWindow cancels. That
         // was the user's own choice, so there is a warning but no closing box.
         w.NoDurationFor = b.names.front();
         b.warnings = {"File \"long.mkv\" ignored. Unknown duration."};
         // The name is captured by value because b is a local of this lambda and check runs after
         // it has returned. The window belongs to the fixture and outlives the check, so a
         // reference will do.
         b.check = [&w, name = b.names.front()] { EXPECT_EQ(w.DurationAsked, QStringList{name}); };
         return b;
     }},
    {"ProbeThatThrowsIsCaughtPerFile",
     [](AddingSources&, TestWindow& w, const QString& folder) {
         Batch b;
         const QString bad = Place(Clip("adding_25.mkv", "25"), folder, "a.mkv");
         b.names = {bad, Place(Clip("adding_25.mkv", "25"), folder, "b.mkv")};
         // Only the first file throws; the second must still become a title, so the exception has
         // to end that file and not the batch.
         w.ThrowFor = bad;
         b.titles = {"b.mkv"};
         b.warnings = {"File \"" + bad + "\" ignored. Unrecoverable error while reading."};
         b.box = true;
         return b;
     }},
    {"RealFilesWithALibraryMissing",
     [](AddingSources& f, TestWindow&, const QString& folder) {
         Batch b;
         b.names = {Place(RealVideoClip(), folder, "a.rm"), Place(RealVideoClip(), folder, "b.rm")};
         // Makes the library count as missing until the Batch is destroyed, which covers both
         // AddFiles and the check.
         b.hold = std::make_shared<ScopedMissingCodecLibraries>(QStringList{"drv23260.dll"});
         b.warnings = {"File \"a.rm\" ignored. External support DLL are missing",
                       "File \"b.rm\" ignored. External support DLL are missing"};
         b.box = true;
         // The missing library is logged as an error beside each file's warning, so two files give
         // two equal entries. The warnings compared earlier do not include them.
         b.check = [&f] {
             EXPECT_EQ(
                 f.Logged(EVT_ERROR),
                 QStringList(2, "Missing REAL support dll drv23260.dll with version 6.0.7.3928"));
         };
         return b;
     }},
    {"RealFilesCheckedOncePerRun",
     [](AddingSources& f, TestWindow& w, const QString& folder) {
         Batch b;
         b.names = {Place(RealVideoClip(), folder, "a.rm"), Place(RealVideoClip(), folder, "b.rm")};
         b.titles = {"a.rm", "b.rm"};
         b.check = [&f, &w] {
             // These counts cover the whole batch of two files, so a second search that logged its
             // finds again would raise them.
             const QStringList info = f.Logged(EVT_INFO);
             EXPECT_EQ(info.count("----------------Real Video / Audio Support----------------"), 2);
             EXPECT_EQ(
                 info.filter(QRegularExpression("^Found REAL support dll \\S+ version \\d+\\."))
                     .size(),
                 5);
             EXPECT_TRUE(w.FRealSupportOk);
         };
         return b;
     }},
};

}  // namespace

// GoogleTest accepts only letters, digits and underscores in these names and needs each to be
// unique. The full name reads like Names/AddingSourcesBatch.Batch/VobNoOpensTheVob.
INSTANTIATE_TEST_SUITE_P(Names, AddingSourcesBatch, ::testing::ValuesIn(kBatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Settings are copied into the project when its first title arrives. The test changes them
// afterwards and adds a second title, which must leave the project as the first one set it.
TEST_F(AddingSources, FirstTitleTakesTheSettingsAndLaterOnesDoNot)
{
    const QString a = Place(Clip("adding_25.mkv", "25"), dir.path(), "first clip.mkv");
    const QString b = Place(Clip("adding_25.mkv", "25"), dir.path(), "second.mkv");
    struct Case {
        const char* name;
        QString defaultName;
        QString project;
    } cases[] = {{"default name", "My DVD", "My DVD"},
                 {"empty: the file's name", "", "first clip.mkv"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases share one window, so the project must be empty again for the next file to
        // count as first. The rows are cleared before the titlesets their nodes point to.
        w->SegmentsModel->Clear();
        w->FProject->Clear();
        w->FSettings->Gen_Default_Project_Name = c.defaultName;
        w->FSettings->Auth_Auto_Start = true;
        w->FSettings->Auth_Loop_Playback = true;
        w->FSettings->Auth_Sequential_Playback = true;
        // Set to false while the other three are true, so copying one value to all four would be
        // noticed.
        w->FSettings->Auth_direct_tt_play = false;
        w->FPendingFiles = {a};
        w->AddFiles();
        // Still refers to the same project after the second AddFiles below, so the later checks
        // compare the state before and after.
        Tinput_titlesets& p = *w->FProject;
        EXPECT_EQ(p.Project_Name, c.project);
        EXPECT_TRUE(p.auto_play && p.loop_playback && p.sequential_play);
        EXPECT_FALSE(p.direct_tt_play);
        EXPECT_FALSE(p.MenuTemplate().IsEmpty());
        EXPECT_TRUE(p.menu_template_file.endsWith("/default_simple.ini"))
            << p.menu_template_file.toStdString();
        TMenu_customizer* title = nullptr;
        // The menu title comes back through the reference argument. The added test of the pointer
        // stops the case before the next line would use a null one.
        ASSERT_TRUE(p.snaps().FindCustomizer(MNUS_TITLE, ML_PAGE_TITLE, title, GT_TEXT) && title);
        EXPECT_EQ(title->value(), c.project);
        EXPECT_EQ(title->cust_action(), SNAPACTION_REPLACE);
        const Tinput_titleset* ts = p.GetTitleset(0);
        // The title's label drops the extension, whereas a project name taken from the file keeps
        // it: first clip against first clip.mkv.
        EXPECT_EQ(ts->title_menu().text_label(), "first clip");
        EXPECT_FALSE(ts->title_menu().Active);
        EXPECT_GT(ts->snaps().Count(), 0);
        // Row 1 is titleset 0. The clip lasts one second and is shown as about one minute.
        EXPECT_EQ(w->SegmentsModel->RootText(1).toStdString(),
                  "Titleset 1 - ~1 min. \"first clip\"");

        // From here on the settings differ from the project, so a second copy would change
        // Project_Name and auto_play.
        w->FSettings->Gen_Default_Project_Name = "Changed";
        w->FSettings->Auth_Auto_Start = false;
        w->FPendingFiles = {b};
        w->AddFiles();
        EXPECT_EQ(p.Count(), 2);
        EXPECT_EQ(p.Project_Name, c.project);
        EXPECT_TRUE(p.auto_play);
        EXPECT_EQ(w->SegmentsModel->RootText(0).toStdString(),
                  "DVD Options - \"" + c.project.toStdString() + "\"");
    }
}

// Placement is given as a tree row plus a mode, and the order of several names depends on the
// mode.
TEST_F(AddingSources, NamesDroppedBeforeATitleGoInReverseAfterItInOrder)
{
    QStringList clips;
    for (const char* n : {"a.mkv", "b.mkv", "c.mkv", "d.mkv", "e.mkv"})
        clips << Place(Clip("adding_25.mkv", "25"), dir.path(), n);
    w->FPendingFiles = {clips[0]};
    w->AddFiles();
    w->FPendingFiles = {clips[1], clips[2]};
    // Each name goes directly before the first title's row: a becomes b a, then c b a, so the last
    // name ends up first.
    w->AddFiles(w->SegmentsModel->RootIndex(1), amInsertBefore);
    EXPECT_EQ(Titles(), QStringList({"c.mkv", "b.mkv", "a.mkv"}));
    w->FPendingFiles = {clips[3], clips[4]};
    // Row 1 is now c. The first name goes after it and the next one after that, giving c d e b a,
    // so the names keep their order.
    w->AddFiles(w->SegmentsModel->RootIndex(1), amInsertAfter);
    EXPECT_EQ(Titles(), QStringList({"c.mkv", "d.mkv", "e.mkv", "b.mkv", "a.mkv"}));
    // Checks that rows and project were moved alike: tree row r must point to titleset r - 1,
    // because row 0 is the options row.
    for (int row = 1; row < w->SegmentsModel->RootCount(); ++row)
        EXPECT_EQ(w->SegmentsModel->NodeData(w->SegmentsModel->RootIndex(row))->titleset,
                  w->FProject->GetTitleset(row - 1));
}

// Names handed over while the first title waits for the template scan
// join after the batch; the actions that change the project are off meanwhile.
TEST_F(AddingSources, NamesHandedOverDuringTheBatchFollowIt)
{
    const QString a = Place(Clip("adding_25.mkv", "25"), dir.path(), "a.mkv");
    const QString b = Place(Clip("adding_25.mkv", "25"), dir.path(), "b.mkv");
    // Lowering the flag makes AddFiles wait inside its first title until something raises it
    // again, which the timer below does.
    w->FTemplatesReady = false;  // the scan still runs
    bool handed = false;
    // Fires from the events AddFiles processes while it waits. If it did not pump events, this
    // would never run and the wait would not end. The window is the timer's context, so nothing
    // fires once it is gone.
    QTimer::singleShot(30, w.get(), [&] {
        EXPECT_FALSE(w->ActAddSegment->isEnabled());
        EXPECT_FALSE(w->ActConvert->isEnabled());
        w->FPendingFiles << b;
        // A nested call must return without adding anything. The count stays at 1, the title a
        // that is still waiting, and b stays queued for the outer call.
        w->AddFiles();  // another instance's command line: only queued
        EXPECT_EQ(w->FProject->Count(), 1);
        handed = true;
        // Comes last because it lets the outer AddFiles go on; the checks above need the batch to
        // be still waiting.
        w->FTemplatesReady = true;
    });
    w->FPendingFiles = {a};
    w->AddFiles();
    // Tells a batch that really waited from one that finished before the timer fired.
    EXPECT_TRUE(handed);
    EXPECT_EQ(Titles(), QStringList({"a.mkv", "b.mkv"}));
    // The options row and two titles.
    EXPECT_EQ(w->SegmentsModel->rowCount(), 3);
    EXPECT_TRUE(w->ActAddSegment->isEnabled());
    EXPECT_TRUE(w->ActConvert->isEnabled());
}

// Each set of file kinds has its own key, under which the folder last used is remembered. The test
// checks the request handed to the dialog, then what the window remembers.
TEST_F(AddingSources, OpenDialogsPurposesFoldersAndEmptyFiles)
{
    struct Case {
        TFileKinds kinds;
        const char* key;
        const char* caption;  // the title bar's text
    } cases[] = {{FileKinds({1}), "vid", "Add video file"},
                 {FileKinds({2}), "aud", "Add audio"},
                 {FileKinds({4}), "sub", "Add subtitle"},
                 {FileKinds({1, 2}), "audvid", ""},
                 {FileKinds({0, 1, 2, 4}), "audvidsubimg", ""}};
    const QString picked = Place(Clip("adding_25.mkv", "25"), Folder("chosen"), "x.mkv");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // The answer is queued first, because the dialog takes it during the call.
        dialogs->Answer({picked});
        QStringList files;
        ASSERT_TRUE(w->OpenSegmentFilesDialog(c.kinds, files, QString()));
        EXPECT_EQ(files, QStringList{picked});
        const TFileDialogRequest& r = dialogs->Requests().back();
        EXPECT_EQ(r.Caption, c.caption);
        EXPECT_TRUE(r.Multi);
        // Each key is used here for the first time, so the default folder is right even though
        // earlier rounds already remembered another folder under their own keys.
        EXPECT_EQ(r.Folder, w->FSettings->Gen_MRU_Pathes().DefaultFolder());
        EXPECT_TRUE(r.Filters.front().startsWith("All supported files ("))
            << r.Filters.front().toStdString();
        EXPECT_EQ(r.Filters.back(), "Any file (*)");
        EXPECT_EQ(w->FSettings->Gen_MRU_Pathes().FindOrAdd(c.key)->path, Folder("chosen"));
    }
    // The remembered folder is where the next dialog of that purpose starts, and it is stored.
    dialogs->Answer({picked});
    QString one;
    ASSERT_TRUE(w->OpenMediaFileDialog(FileKinds({1}), one, QString()));
    // The vid key was filled in the loop, so the dialog for a single video starts in the chosen
    // folder.
    EXPECT_EQ(dialogs->Requests().back().Folder, Folder("chosen"));
    EXPECT_FALSE(dialogs->Requests().back().Multi);
    QFile ini(home.ConfigFile());
    // Read while the window is still open, which shows that the folder is written at once and not
    // only on closing.
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(ini.readAll()).contains(Folder("chosen")));

    // An existing folder given is where the dialog starts; with the setting
    // off a missing one falls back to the default folder.
    dialogs->Cancel();
    // Cancelling gives false, but the request is recorded all the same and shows that a folder
    // passed in wins over the one remembered for audio.
    EXPECT_FALSE(w->OpenMediaFileDialog(FileKinds({2}), one, dir.path()));
    EXPECT_EQ(dialogs->Requests().back().Folder, dir.path());
    w->FSettings->Gen_RememberLastOpenedFolder = false;
    dialogs->Cancel();
    // The audio key still remembers the chosen folder from the loop; with the setting off it must
    // not be used in place of the missing one.
    EXPECT_FALSE(w->OpenMediaFileDialog(FileKinds({2}), one, Folder("missing")));
    EXPECT_EQ(dialogs->Requests().back().Folder, w->FSettings->Gen_MRU_Pathes().DefaultFolder());

    // A file of 0 bytes is no source.
    const QString empty = Folder("empty.mkv");
    ASSERT_TRUE(WriteBytes(empty, {}));
    dialogs->Answer({empty});
    // The dialog was answered, yet the call reports failure and leaves no name behind, just as if
    // it had been cancelled.
    EXPECT_FALSE(w->OpenMediaFileDialog(FileKinds({1}), one, QString()));
    EXPECT_TRUE(one.isEmpty());
}

// One action serves both audio and subtitles. Its text, state and effect follow the stream list of
// the row the popup menu was opened on.
TEST_F(AddingSources, AddStreamActionsAndCancelledAddSegment)
{
    const QString clip = Place(Clip("adding_25.mkv", "25"), dir.path(), "movie.mkv");
    w->FPendingFiles = {clip};
    w->AddFiles();
    ASSERT_EQ(w->FProject->Count(), 1);
    Tinput_titleset* ts = w->FProject->GetTitleset(0);
    const QModelIndex root = w->SegmentsModel->RootIndex(1);
    // Sets the row as opening its popup menu would; the update and execute calls below work on it.
    w->TreePanel->Targets.PopupNode = root;
    w->ActAddStreamUpdate();
    EXPECT_FALSE(w->ActAddStream->isEnabled());  // a titleset row holds no stream list

    // The audio streams row.
    w->SegmentsModel->NodeData(root)->stream_list = &ts->output().audio();
    // The title's row now carries the audio list, which is what turns the action on, without
    // expanding the tree to reach the real audio row.
    w->ActAddStreamUpdate();
    EXPECT_TRUE(w->ActAddStream->isEnabled());
    EXPECT_EQ(w->ActAddStream->text(), "Add audio");
    EXPECT_EQ(w->ActAddStream->toolTip(), "Click here to add an extra audio stream in the title");
    const QString tone =
        Place(FfmpegFixture("adding_tone.mp3", {"-f", "lavfi", "-i", "sine=r=44100", "-t", "1"}),
              dir.path(), "tone.mp3");
    dialogs->Answer({tone});
    w->ActAddStreamExecute();
    // The dialog starts where the title's own clip lies.
    EXPECT_EQ(dialogs->Requests().back().Folder, dir.path());
    // The sound joins the title as a second file, and its Queue_ID of 1 equals its position. The
    // output then has two audio streams: the clip's own and the added one.
    EXPECT_EQ(ts->FileSet().Count(), 2);
    EXPECT_EQ(ts->FileSet().GetItem(1)->Queue_ID, 1);
    EXPECT_EQ(ts->output().audio().Count(), 2);
    // The added sound is told from the title's own by its file's name, in
    // the tree and on the disc's audio page (the output stream's label).
    const Tbase_output_stream* own = ts->output().audio().GetItem(0);
    const Tbase_output_stream* added = ts->output().audio().GetItem(1);
    EXPECT_EQ(added->thumb_label, "tone");
    EXPECT_NE(own->thumb_label, added->thumb_label);
    // Looks up the real audio row by its list; row 1 below it is the added stream.
    const QModelIndex audioRows = w->SegmentsModel->NodeOf(&ts->output().audio());
    ASSERT_TRUE(audioRows.isValid());
    EXPECT_TRUE(w->SegmentsModel->index(1, 0, audioRows).data().toString().contains("\"tone\""))
        << w->SegmentsModel->index(1, 0, audioRows).data().toString().toStdString();
    // Moves the marker past the successful addition, so the list compared below holds nothing but
    // the refusal.
    Mark();
    dialogs->Answer({clip});  // has video: refused
    w->ActAddStreamExecute();
    // Still two files: a refused file must not stay in the title half added.
    EXPECT_EQ(ts->FileSet().Count(), 2);
    EXPECT_EQ(
        Logged(EVT_WARNING),
        QStringList{"File not added, it contains video stream(s) - I need audio only files here"});

    // The subtitle streams row.
    w->SegmentsModel->NodeData(root)->stream_list = &ts->output().subtitle();
    // The action takes its new text only when updated, after the node has been given the subtitle
    // list.
    w->ActAddStreamUpdate();
    EXPECT_EQ(w->ActAddStream->text(), "Add subtitle");
    EXPECT_EQ(w->ActAddStream->toolTip(),
              "Click here to add an extra subtitle stream in the title");
    const QString srt = Folder("extra.srt");
    ASSERT_TRUE(WriteBytes(srt, "1\n00:00:00,100 --> 00:00:00,800\nHello\n"));
    dialogs->Answer({srt});
    w->ActAddStreamExecute();
    EXPECT_EQ(ts->output().subtitle().Count(), 1);

    // A cancelled Add video drops the automatic start.
    w->FCmdAuto = true;
    // FCmdAuto was just raised as if an automatic run were pending. Giving up the dialog must
    // lower it, so that the run does not start without the video.
    dialogs->Cancel();
    // Goes through the action itself, which Qt ignores while it is disabled, so this also relies
    // on the batch having switched it on again.
    w->ActAddSegment->trigger();
    EXPECT_FALSE(w->FCmdAuto);
    EXPECT_EQ(w->ActAddSegment->shortcut(), QKeySequence(Qt::Key_Insert));
    EXPECT_EQ(w->ActAddSegment->text(), "Add video file");
}

// Names given before start-up (the command line) become titles once the window is up.
TEST(AddingSourcesStartUp, PendingNamesBecomeRoots)
{
    TestHome home;
    StrictPrompt prompt;
    QTemporaryDir dir;
    RegisterInputPlugins();
    TMainWindowOptions o;
    o.TemplatesFolder = QStringLiteral(KF_BUILD_TEMPLATES_DIR);
    // Built without the fixture, because the names must be queued before the window is shown and
    // SetUp would already have shown it.
    TFrm_ReelforgeMain w(o);
    w.FSettings->Vp_PlaySoundEvents = false;
    w.FPendingFiles = {Place(Clip("adding_25.mkv", "25"), dir.path(), "given.mkv")};
    w.show();
    // AddFiles is not called here; the window has to do it on its own after starting. Two rows are
    // the options row and the one title.
    ASSERT_TRUE(PumpUntil([&] { return w.Started() && w.SegmentsModel->rowCount() == 2; }, 30000));
    // The names were consumed, so a later batch would not add them again.
    EXPECT_TRUE(w.FPendingFiles.isEmpty());
    EXPECT_EQ(w.TVSegments->model()->index(1, 0).data().toString().toStdString(),
              "Titleset 1 - ~1 min. \"given\"");
}
