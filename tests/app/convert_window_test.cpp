// The Convert action of the main window: its checks and questions, the
// output folder, the menu-text fit, the throttled posts of the worker, the
// job's life, cancel and pause, the status line, the conversion report and a
// whole disc made through the window. Offscreen, each test in a home of its
// own, with a strict prompt and the event sounds off.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <optional>
#include <ostream>
#include <thread>

#include "../engine/job/job_fakes.h"
#include "app/C_Etr.h"
#include "app/C_TextStorage.h"
#include "app/D_QelPushPreview.h"
#include "app/F_ReelforgeMain.h"
#include "app/core/U_ReelforgeSettings.h"
#include "app/core/program_key.h"
#include "app/core/project_document.h"
#include "app/dialogs/f_menu_text_overflow.h"
#include "app/dialogs/f_titleset_finalization.h"
#include "app/frames/segments_model.h"
#include "app/html_text.h"
#include "app/preview/preview_pane.h"
#include "app/preview_video_widget.h"
#include "convert_session.h"
#include "disc_support.h"
#include "engine/U_av_convert_50.h"
#include "input/av_titlesets.h"
#include "model/chapters.h"
#include "model/menu_customizers.h"
#include "model/menu_templates.h"
#include "model/titlesets.h"
#include "platform/key_store.h"
#include "platform/property_files.h"
#include "support/fixtures.h"
#include "support/strict_prompt.h"
#include "test_home.h"

using namespace kf;

namespace {

// The box that ends a successful job. A test announces it to the prompt before it starts the job.
constexpr const char* kComplete = "Operation complete.";

// Runs the event loop until done; it sleeps between events (a timer wakes
// it) so that the job's threads have the processors.
bool PumpUntil(const std::function<bool()>& done, int ms = 20000)
{
    // The timer bounds each wait: WaitForMoreEvents would otherwise sleep until something
    // happened, past the time limit too. The condition is tested once more at the end, so the
    // result tells a timeout from success. A condition that is never true makes this a plain wait
    // that keeps events running.
    QElapsedTimer clock;
    clock.start();
    QTimer wake;
    wake.start(10);
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

// The log keeps its newest entry at index 0, so walking down from the last one gives the texts
// oldest first. Tests rely on that order: an EntryCount() taken earlier is the index of the first
// text added since.
QStringList LogTexts(const TLog& log)
{
    QStringList texts;
    for (int i = log.EntryCount() - 1; i >= 0; --i)
        texts << log.Entries(i).Text;
    return texts;
}

// Finds the first text that starts with prefix, from the given index on, or -1. Passing the index
// of an earlier hit is how tests check the order of log lines.
int IndexOf(const QStringList& texts, const QString& prefix, int from = 0)
{
    for (int i = from; i < texts.size(); ++i)
        if (texts[i].startsWith(prefix))
            return i;
    return -1;
}

// An H.264 + AAC clip of a test picture and a tone.
QString Clip(const char* name = "window_clip.mp4", const char* size = "320x240", int seconds = 1)
{
    // The one length goes to both the picture and the tone. Callers that want another size or
    // length also pass a file name of their own.
    const QString length = QString::number(seconds);
    return test::FfmpegFixture(
        name, {"-f", "lavfi", "-i",
               QStringLiteral("testsrc2=size=%1:rate=25:duration=%2").arg(size, length), "-f",
               "lavfi", "-i", "sine=frequency=440:duration=" + length, "-c:v", "libx264",
               "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

// Drives a real main window over a scripted driver. Make builds the window, Load fills its
// project, and Convert presses the action and waits for the end; the job's work is whatever body
// does on the worker thread. The home comes first among the members, so it is there before the
// window and is destroyed after it.
class ConvertWindow : public ::testing::Test {
protected:
    test::TestHome home;
    QTemporaryDir scratch;
    test::StrictPrompt prompt;
    test::JobScript script;
    // Made anew by Make. The tests that loop reset it at the end of each row, so no row inherits
    // settings, log lines or a job from the one before.
    std::unique_ptr<TFrm_ReelforgeMain> w;
    // What the scripted job saw of the driver.
    std::atomic<int64_t> seenTarget{0};
    std::atomic<bool> seenOriginals{true};
    std::atomic<int> jobs{0};
    std::function<bool(AvConverter&)> body;  // null: the quick job below
    std::atomic<bool> holding{false};         // the held job has started

    // A job that holds, checking in, until it is cancelled; then it fails.
    void HoldUntilCancelled()
    {
        // Reports through holding that the job has begun, then calls Checkpoint every 2 ms.
        // Checkpoint returns true once the job is cancelled, and it is also where a pause holds
        // the worker. The false returned at the end makes the job count as not completed.
        body = [this](AvConverter& d) {
            holding = true;
            while (!d.Checkpoint())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return false;
        };
    }

    QString Working() const { return scratch.path() + "/work"; }
    // The DVD folder's name the clip gives.
    static QString ClipName() { return QFileInfo(Clip()).completeBaseName(); }

    // A window whose driver runs body (or a job that succeeds at once), with
    // the settings of a headless job.
    void Make(std::unique_ptr<TMenuStage> menuStage = nullptr)
    {
        // Everything the converter needs has to be in these options before the window is
        // constructed, since the window makes its converter through MakeConverter.
        TMainWindowOptions o;
        o.TemplatesFolder = QString();
        // A std::function has to be copyable and a unique_ptr is not, hence the shared holder. The
        // stage is moved out on the first call; a converter made later from the same options would
        // get none.
        auto stage = std::make_shared<std::unique_ptr<TMenuStage>>(std::move(menuStage));
        o.MakeConverter = [this, stage] {
            auto d = std::make_unique<AvConverter>(
                std::make_unique<test::ScriptedTitleStage>(script), std::move(*stage),
                std::make_unique<test::ScriptedIfoStage>(script));
            // The body needs its driver, but ownership leaves with the return value. The raw
            // pointer stays good, because the body is stored in the very driver it points to.
            AvConverter* driver = d.get();
            d->JobBody = [this, driver] {
                // Counts the job and notes what it was given before body runs, on the worker
                // thread. That is why these members are atomic.
                ++jobs;
                seenTarget = driver->TargetSize;
                seenOriginals = driver->CopyOriginals;
                return body ? body(*driver) : true;
            };
            return d;
        };
        jobs = 0;
        w = std::make_unique<TFrm_ReelforgeMain>(o);
        w->show();
        // Settings are changed only after the window reports that it has started.
        ASSERT_TRUE(PumpUntil([&] { return w->Started(); }));
        TReelforgeSettings& s = *w->FSettings;
        s.Vp_PlaySoundEvents = false;
        s.Gen_Workingfolder = Working();
        s.Enc_target_size = 500;
        s.Burn_On_Dvd = false;
        QDir(Working()).removeRecursively();  // a job before left its disc there
        QDir().mkpath(Working());
        // 1 TiB free, whatever the machine has. A row that tests the space check sets its own
        // answer later.
        w->DiskFreeSpace = [](const QString&) { return int64_t(1) << 40; };
    }
    // The window's project, built the way kf_convert builds its own.
    void Load(const QStringList& sources, const QString& templateFile = {})
    {
        // Each source gives one title. Assign copies the session's project into the window's
        // existing one, because other parts of the window hold on to that object.
        ConvertSession session;
        ConvertRequest r;
        for (const QString& s : sources)
            r.titles.push_back({{s}, {}});
        r.outFolder = scratch.path() + "/session";
        r.noMenu = templateFile.isEmpty();
        r.templateName = templateFile;
        ASSERT_TRUE(session.Prepare(r)) << session.Error().toStdString();
        w->FProject->Assign(session.Project());
    }
    // Runs the action and waits for whatever it started to end.
    void Convert()
    {
        // Both conditions are waited for, since the window's state and the worker thread are
        // separate things. When a check refuses the job both hold already and the wait ends at
        // once.
        w->ActConvertExecute();
        ASSERT_TRUE(PumpUntil([&] { return !w->Converting() && !w->FConverter->HasWorker(); }));
    }
    // A value as other programs read it from the program's key.
    QString Stored(const QString& name) const
    {
        // Opens the store afresh at each call, so it sees what has been written by then, even in
        // the middle of a job. A value that is not there reads as an empty string.
        KeyStore store(home.ConfigFile(), true);
        return store.ReadString(QString::fromLatin1(kProgramKey), name).value_or(QString());
    }
    // Asks three things: no body has run, the window is not converting and no worker exists. A job
    // that started and ended quickly would still show in the count.
    bool NothingStarted() const
    {
        return jobs == 0 && !w->Converting() && !w->FConverter->HasWorker();
    }
    QStringList Logged() const { return LogTexts(w->Log); }
    bool Logged(const QString& prefix) const { return IndexOf(Logged(), prefix) >= 0; }
};

// ---- checks before a job ---------------------------------------------------------------------

TEST_F(ConvertWindow, RefusedChecksStartNothing)
{
    const QString clip = Clip();
    ASSERT_FALSE(clip.isEmpty());
    struct Row {
        const char* name;
        std::function<void()> arrange;
        // Empty for the free-space row, whose message needs the working folder and a formatted
        // size and is put together in the loop.
        QString box;
    };
    const Row rows[] = {
        {"second titleset without video",
         [this] { w->FProject->GetTitleset(1)->output().video().Clear(); },
         "The titleset 2 doesn't have an enabled video stream.\n"
         "Each titleset must contain at least one enabled video stream."},
        {"incomplete titleset",
         [this] {
             // Appends a second audio stream to the first title's output. The message counts from
             // 1, so it speaks of titleset 1 and audio stream 2.
             TTitleset_output& out = w->FProject->GetTitleset(0)->output();
             // A copied stream has its slots, all empty: a merged file is missing.
             out.audio().AddLimited()->Assign(*out.audio().GetItem(0));
         },
         "The titleset 1 is incomplete. A least one merged file is missing.\n"
         "Title 1: \"" + clip + "\" has no stream for the title's audio stream 2; the files "
         "joined in a title need the same streams.\n"
         "Complete the titleset with the file merger before attempting to convert."},
        {"free space below the target",
         [this] { w->DiskFreeSpace = [](const QString&) { return int64_t(1000); }; }, QString()},
        // Its chapter page's buttons have no box and no picture: found before
        // any title is encoded, not when the chapter menu is built.
        {"a menu template the builder cannot use",
         [this] {
             // Loads the template into the project and then adds chapters every half second. The
             // chapters are what brings the template's chapter page into use, and with it the
             // button that cannot be sized.
             TMenu_Template& tpl = w->FProject->MenuTemplate();
             tpl.SetFileName(QString(KF_TEST_DATA_DIR) + "/templates/plain_blue/plain_blue.ini");
             ASSERT_TRUE(tpl.LoadFromFile(false));
             w->FProject->GetTitleset(0)->Chapters().AddEvery(1, 500000);
         },
         "The menu template \"Plain Blue\" cannot be used: Button 1 of menu page \"Chapters\" "
         "has no size and no highlight picture to take one from"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The window comes first, then the project, then the damage: arrange reaches through w to
        // the project that Load has just filled.
        Make();
        Load({clip, clip});
        row.arrange();
        const QString box = row.box.isEmpty()
                                ? QString(
                                      "There is not enough free space left in folder \"%1\"\n"
                                      "Make sure this drive has at least %2 free.")
                                      .arg(Working(), FormatByteSize(500 * int64_t(1048576)))
                                : row.box;
        // Announced before the action, because the box opens inside ActConvertExecute and is
        // answered there.
        prompt.Expect(box, "Kinofold");
        // Called directly and not through Convert(), since a refusal happens within the call and
        // its outcome can be checked on return.
        w->ActConvertExecute();
        EXPECT_TRUE(NothingStarted());
        EXPECT_FALSE(QDir(Working() + "/" + ClipName()).exists());
        w.reset();
    }
}

TEST_F(ConvertWindow, SizeBudgetAndQualityQuestion)
{
    const QString clip = Clip();
    ASSERT_FALSE(clip.isEmpty());
    const QString question =
        "The quality of this DVD may be poor because:\n  * The video is too long\n"
        "  * The target size is too small\n  * There is too many audio streams kept\n\n"
        "Do you want to ignore this warning and start the conversion?";
    {
        SCOPED_TRACE("4300 MiB target");
        Make();
        Load({clip});
        w->FSettings->Enc_target_size = 4300;
        prompt.Expect(kComplete);
        Convert();
        // 4300 MiB are 4508876800 bytes. The driver is given 4477419520, which is 30 MiB less.
        // Both figures exceed 32 bits, so this also checks that the size is not cut on its way.
        EXPECT_EQ(seenTarget, 4477419520LL);
        w.reset();
    }
    {
        SCOPED_TRACE("1 GiB of originals on a small target");
        Make();
        Load({clip});
        const QString big = scratch.path() + "/big.bin";
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(int64_t(1) << 30));  // sparse
        f.close();
        // The originals counted are the files in the cluster of the title's file. With the 1 GiB
        // file added they come to more than the 500 MiB target.
        w->FProject->GetTitleset(0)->FileSet().GetItem(0)->File_Cluster().LoadFromList({clip, big});
        w->FSettings->Burn_AddOriginalFilesToDvd = true;
        prompt.Expect(kComplete);
        Convert();
        EXPECT_EQ(jobs, 1);
        // Copying is switched off for this job alone, as the check on the setting further down
        // shows.
        EXPECT_FALSE(seenOriginals);
        EXPECT_TRUE(Logged("Original files are too big (" +
                           FormatByteSize(QFileInfo(clip).size() + (int64_t(1) << 30)) +
                           ") to fit on the disc."));
        EXPECT_TRUE(w->FSettings->Burn_AddOriginalFilesToDvd);  // the setting stays
        w.reset();
    }
    // Five hours' audio alone would fill 200 MiB: 2000 MiB leave video a
    // budget, at well under 1 Mbit/s.
    constexpr int64_t kFiveHours = 5LL * 3600 * 1000000;
    struct Row {
        const char* name;
        int64_t duration;  // of the first file; -1: none known
        // IDNO, IDYES, or 0 for a row in which the question must not appear.
        int answer;        // 0: no question
        bool starts;
    };
    const Row rows[] = {
        {"5 hours, No", kFiveHours, IDNO, false},
        {"5 hours, Yes", kFiveHours, IDYES, true},
        {"no duration", -1, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Make();
        Load({clip});
        w->FSettings->Enc_target_size = 2000;
        Tinput_file* f = w->FProject->GetTitleset(0)->FileSet().GetItem(0);
        if (row.duration > 0) {
            f->duration_from_user = row.duration;
        } else {
            // Both durations are cleared, the user's and the file's, so the length is unknown. No
            // rate can be judged then, and the job is expected to start without a question.
            f->duration_from_user = 0;
            f->duration_from_file = 0;
        }
        // Expected in the order they appear: the question first, then the box at the job's end,
        // which a declined conversion never reaches.
        if (row.answer)
            prompt.Expect(question, "Kinofold Quality warning", row.answer);
        if (row.starts)
            prompt.Expect(kComplete);
        Convert();
        EXPECT_EQ(jobs, row.starts ? 1 : 0) << Logged().join("\n").toStdString();
        EXPECT_EQ(Logged("User cancelled conversion after quality warning."), row.answer == IDNO);
        EXPECT_EQ(Logged("QUALITY WARNING: User has accepted heavy compression."),
                  row.answer == IDYES);
        for (const auto& shown : prompt.ShownPrompts())
            if (shown.text == question) {
                // The flag makes the second button, No, the one that Enter presses, so a poor disc
                // is not accepted by accident.
                EXPECT_EQ(shown.flags & MB_DEFBUTTON2, MB_DEFBUTTON2);  // No is the default
            }
        w.reset();
    }
}

// Five hours' audio alone fills the smallest target the settings take
// (200 MiB, less the disc's reserve and the budget's), which leaves the
// video nothing: an automatic run refuses it in the log, shows no box,
// starts no job and closes as failed.
TEST_F(ConvertWindow, AProjectLeavingNoVideoBudgetIsRefusedWithoutABox)
{
    const QString clip = Clip();
    ASSERT_FALSE(clip.isEmpty());
    Make();
    Load({clip});
    w->FProject->GetTitleset(0)->FileSet().GetItem(0)->duration_from_user =
        5LL * 3600 * 1000000;
    // 45 is below the smallest size accepted and becomes 200, which the next line confirms before
    // the test builds on it.
    w->FSettings->SetTargetSizeText("45");
    ASSERT_EQ(w->FSettings->Enc_target_size, 200);
    // Has the window close by itself when the run is over. The test waits for that and reads the
    // exit code, as a caller of an automatic run would.
    w->ActCloseOnTerminate->setChecked(true);
    bool closed = false;
    QObject::connect(w.get(), &TFrm_ReelforgeMain::Closed, [&] { closed = true; });
    // No box is announced to the prompt, so the refusal has to show in the log alone.
    w->RunAutoConvert();
    ASSERT_TRUE(PumpUntil([&] { return closed; }));
    EXPECT_TRUE(NothingStarted());
    EXPECT_EQ(w->ExitCode(), 1);
    EXPECT_TRUE(Logged("Project too big to fit on the target size. Remove some video titles or "
                       "increase the target size."))
        << Logged().join("\n").toStdString();
    // Destroys the window while closed still exists, because the connected lambda holds a
    // reference to that local.
    w.reset();
}

// ---- the output folder -----------------------------------------------------------------------

TEST_F(ConvertWindow, OutputFolder)
{
    // Follows one DVD folder through the cases of a new, an existing and a forbidden target. In
    // each, the other project's file, the user's notes and the source have to survive.
    const QString clip = Clip();
    ASSERT_FALSE(clip.isEmpty());
    const QString overwrite =
        "The folder \"%1\" already exists.\nAre you sure you want to continue?";
    struct Row {
        const char* name;
        QString source;  // relative to the scratch folder; empty: the clip
        QString folder;  // the DVD folder's name under the working folder
        bool earlierDisc;  // the folder holds a disc before
        bool overwriteFlag;
        int answer;    // the overwrite question's answer; 0: none asked
        bool refused;  // the source-inside refusal
        bool starts;
    };
    // The folder takes the source's base name. "....mp4" leaves just dots, which cannot serve as a
    // name, so "Kinofold" is used. A source in work/Holiday but outside VIDEO_TS does not stop the
    // job; one inside VIDEO_TS is refused before the overwrite question, hence the answer 0 in
    // that row.
    const Row rows[] = {
        {"absent", {}, ClipName(), false, false, 0, false, true},
        {"no disc in it", {}, ClipName(), false, false, 0, false, true},
        {"a disc, No", {}, ClipName(), true, false, IDNO, false, false},
        {"a disc, Yes", {}, ClipName(), true, false, IDYES, false, true},
        {"overwrite flag", {}, ClipName(), true, true, 0, false, true},
        {"name of dots only", "src/....mp4", "Kinofold", false, false, 0, false, true},
        {"source beside the disc", "work/Holiday/Holiday.mp4", "Holiday", true, false, IDYES,
         false, true},
        {"source inside the disc", "work/Holiday/VIDEO_TS/Holiday.mp4", "Holiday", true, false, 0,
         true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Make();
        QString source = clip;
        if (!row.source.isEmpty()) {
            source = scratch.path() + "/" + row.source;
            QDir().mkpath(QFileInfo(source).path());
            // QFile::copy does not overwrite, so an older copy has to go first.
            QFile::remove(source);
            ASSERT_TRUE(QFile::copy(clip, source));
        }
        Load({source});
        const QString dvd = Working() + "/" + row.folder;
        // Another project's folder under the same working folder; a job may replace its own disc
        // but not its neighbours.
        const QString sibling = Working() + "/Other project/keep.txt";
        QDir().mkpath(QFileInfo(sibling).path());
        QFile(sibling).open(QIODevice::WriteOnly);
        // A file of the user's beside the disc is never touched.
        const QString own = dvd + "/notes.txt";
        QDir().mkpath(dvd);
        QFile(own).open(QIODevice::WriteOnly);
        // This file is what makes the folder hold an earlier disc. Without it the folder has only
        // the notes, and nothing is asked.
        const QString earlier = dvd + "/VIDEO_TS/VTS_01_0.IFO";
        if (row.earlierDisc) {
            QDir().mkpath(QFileInfo(earlier).path());
            QFile(earlier).open(QIODevice::WriteOnly);
        }
        // Stands for the user having agreed beforehand: the disc is replaced and the question left
        // out.
        w->FCmdOverwrite = row.overwriteFlag;
        if (row.answer)
            prompt.Expect(overwrite.arg(dvd), "Overwriting folder", row.answer);
        if (row.refused)
            prompt.Expect(
                QString(
                    "The folder \"%1\" holds source files of this project and cannot be erased.")
                    .arg(dvd),
                "Kinofold");
        if (row.starts)
            prompt.Expect(kComplete);
        Convert();
        EXPECT_EQ(jobs, row.starts ? 1 : 0);
        EXPECT_TRUE(QFile::exists(sibling));
        EXPECT_TRUE(QFile::exists(own));
        EXPECT_TRUE(QFile::exists(source));
        // The scripted job writes no IFO: a replaced disc is gone, a kept one stays.
        EXPECT_EQ(QFile::exists(earlier), row.earlierDisc && !row.starts);
        EXPECT_FALSE(QDir(dvd + "/.kinofold-new").exists());
        if (row.starts) {
            // The name is kept without a path, the folder as a full path with a slash at its end.
            // VIDEO_TS exists even though the scripted job wrote nothing.
            EXPECT_EQ(w->FDvdName, row.folder);
            EXPECT_EQ(w->FDvdFolder, dvd + "/");
            EXPECT_TRUE(QDir(dvd + "/VIDEO_TS").exists());
        }
        w.reset();
        // Some rows use the same folder name, so the next one has to start without this one's
        // disc.
        QDir(Working()).removeRecursively();
    }
}

// ---- menu-text fit ---------------------------------------------------------------------------

class MenuTextFit : public ConvertWindow {
protected:
    // A project on the plain template whose root-page title, in a box of
    // 400 x 120, is far too long.
    void Arrange()
    {
        Make();
        Load({Clip()}, QString(KF_TEST_DATA_DIR) + "/templates/plain_blue/plain_blue.ini");
        TMenu_Customizers& snaps = w->FProject->GetTitleset(0)->snaps();
        // Takes the first text item. The test for !text ends the loop there, so a later text does
        // not replace it.
        for (int i = 0; i < snaps.Count() && !text; ++i)
            if (snaps.GetItem(i)->gfx_type() == GT_TEXT)
                text = snaps.GetItem(i);
        ASSERT_NE(text, nullptr);
        text->SetWidth(400);
        text->SetHeight(120);
        text->SetValue("A title far too long for its place on the page, far too long");
        w->FCmdOverwrite = true;  // runs after the first write over its disc
    }
    // Reads the item each time, so it shows what a crop or a reduction has made of it. It must be
    // called after Arrange.
    QString TitleText() const { return text->value(); }
    // Belongs to the window's project, not to this fixture.
    TMenu_customizer* text = nullptr;
    // Clicks through the overflow dialog once it is up.
    void Answer(const std::function<void(Tfrm_menu_text_overflow&)>& click)
    {
        // Has to be called before Convert. The timer fires in the first event loop that runs,
        // which is the dialog's own, opened inside ActConvertExecute; by then the dialog is the
        // active modal widget and can be clicked.
        QTimer::singleShot(0, [click] {
            auto* d = qobject_cast<Tfrm_menu_text_overflow*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            click(*d);
        });
    }
};

TEST_F(MenuTextFit, FailLogsAndStartsNothing)
{
    Arrange();
    w->FSettings->menu_text_reduction = MTR_FAIL;
    // No box is announced: with MTR_FAIL in the settings the run neither asks nor reports in a
    // window, and the log line is the only sign.
    Convert();
    EXPECT_TRUE(Logged("Menu fit: Conversion cancelled because \"" + TitleText() +
                       "\" doesn't fit in menu (Title on the root page of title 1)."))
        << Logged().join("\n").toStdString();
    EXPECT_TRUE(NothingStarted());
}

TEST_F(MenuTextFit, ReduceRememberedThenAsksNothing)
{
    Arrange();
    w->FSettings->menu_text_reduction = MTR_ASK;
    // The tick comes before the button, because the click closes the dialog and the choice is read
    // with it.
    Answer([](Tfrm_menu_text_overflow& d) {
        d.CkDontAsk->setChecked(true);
        d.BtReduce->click();
    });
    prompt.Expect(kComplete);
    Convert();
    EXPECT_TRUE(Logged("Menu fit: Text size reduced from ")) << Logged().join("\n").toStdString();
    // A separate settings object that loads what was stored, so the choice is shown to have been
    // saved and not just changed in the window.
    TReelforgeSettings stored(QString{});
    stored.LoadFromRegistry();
    EXPECT_EQ(stored.menu_text_reduction, MTR_REDUCE);
    // The next run asks nothing (no dialog would be answered).
    prompt.Expect(kComplete);
    // The folder holds the first job's output, but Arrange has set the overwrite flag, so that
    // question does not come up either.
    Convert();
    EXPECT_EQ(jobs, 2);
}

TEST_F(MenuTextFit, ATextTheJobFittedLeavesASavedProjectSaved)
{
    Arrange();
    const QString path = scratch.path() + "/fit.Kfproj";
    {
        XmlPropertyFile file(QString::fromLatin1(kProjectRootName));
        // The project is saved and loaded again because the window has to regard it as unchanged
        // before the job; the next assertion makes sure that it does.
        WriteProjectDocument(file, *w->FProject, w->FFileVersion);
        file.SaveToFile(path);
    }
    ASSERT_TRUE(w->LoadProject(path));
    ASSERT_FALSE(w->ProjectUnsaved());
    w->FSettings->menu_text_reduction = MTR_REDUCE;
    prompt.Expect(kComplete);
    Convert();
    ASSERT_TRUE(Logged("Menu fit: Text size reduced from ")) << Logged().join("\n").toStdString();
    EXPECT_FALSE(w->ProjectUnsaved()) << "closing would ask to save what the user never changed";

    // A change of the user's after the job is one.
    w->FProject->GetTitleset(0)->Chapters().AddChapter(500000);
    // The counterpart of the check above: the window still notices real changes after a job that
    // altered a menu text.
    EXPECT_TRUE(w->ProjectUnsaved());
}

TEST_F(MenuTextFit, CloseBoxChangesNothing)
{
    Arrange();
    w->FSettings->menu_text_reduction = MTR_ASK;
    const QString before = TitleText();
    // Closing the dialog without choosing means going on as things are. The text, the setting and
    // the log stay unchanged and the job still runs.
    Answer([](Tfrm_menu_text_overflow& d) { d.reject(); });
    prompt.Expect(kComplete);
    Convert();
    EXPECT_EQ(TitleText(), before);
    EXPECT_FALSE(Logged("Menu fit:"));
    EXPECT_EQ(w->FSettings->menu_text_reduction, MTR_ASK);
    EXPECT_EQ(jobs, 1);
}

TEST_F(MenuTextFit, FailedCropSwitchesToReduction)
{
    Arrange();
    // Not even one character fits a place one pixel wide.
    text->SetWidth(1);
    w->FSettings->menu_text_reduction = MTR_CROP;
    prompt.Expect(kComplete);
    Convert();
    const QStringList log = Logged();
    const int sw = IndexOf(log, "Menu fit: Text truncation failed for ");
    ASSERT_GE(sw, 0);
    // After the truncation line either outcome of a reduction will do. IndexOf gives -1 for the
    // one that is absent, so the larger of the two reaches sw only if at least one line follows.
    EXPECT_GE(std::max(IndexOf(log, "Menu fit: Text size reduced from", sw),
                       IndexOf(log, "Menu fit: Text reduction failed", sw)),
              sw);
}

// ---- the worker's posts and the job's life ---------------------------------------------------

TEST_F(ConvertWindow, StatusAndProgressPostsAreThrottled)
{
    const QString clip = Clip();
    int progressPosts = 0;
    QElapsedTimer clock;
    // The worker reports 20000 times with a sleep of at least 50 microseconds between, which makes
    // a second or more in all. The clock starts inside the job, so the window's start does not
    // count.
    body = [&](AvConverter& d) {
        d.TotalInputSize = 20000;
        clock.start();
        for (int i = 0; i < 20000; ++i) {
            d.DoStatus(QString("frame %1").arg(i));
            d.DoProgress(i);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        return true;
    };
    Make();
    Load({clip});
    // The lowest eight bits of the code tell the kind of message: 2 for the start, 3 for progress
    // and 4 for the end. The comparisons take the rest off with % 256.
    QObject::connect(w.get(), &TFrm_ReelforgeMain::CmdBroadcast, [&](qint64 code, qint64) {
        if (code % 256 == 3)
            ++progressPosts;
    });
    prompt.Expect(kComplete);
    const int before = w->StatusPosts();
    Convert();
    const int statusPosts = w->StatusPosts() - before;
    EXPECT_GT(statusPosts, 1);
    // At most one post in 40 ms, plus the first one. A job of 1000 ms may therefore post 26 times,
    // against 20000 reports.
    EXPECT_LE(statusPosts, clock.elapsed() / 40 + 1);
    EXPECT_LE(progressPosts, statusPosts);
}

TEST_F(ConvertWindow, JobLifeThroughTheHandlers)
{
    const QString clip = Clip();
    auto stage = std::make_unique<test::ScriptedMenuStage>(script);
    // The stage claims to be rendering scene 2 of a chapter menu, which is what the status line is
    // expected to say in the successful round.
    stage->sceneStyle = MNUS_CHAPTER;
    stage->sceneNumber = 2;
    for (const bool success : {true, false}) {
        SCOPED_TRACE(success ? "success" : "failure");
        // The sleeps of 60 ms are longer than the 40 ms between posts, so each of the two reports
        // gets a post of its own. TotalInputSize is 8, so progress 1 makes 12.5 percent, and 32768
        // of 65536 makes the menu 50 percent.
        body = [&, success](AvConverter& d) {
            d.TotalInputSize = 8;
            d.DoStatus("s1");
            d.DoProgress(1);  // 1/8: 12.5 %
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            d.DoMenuStart();
            d.DoStatus("s2");
            d.OnMenuProgress(&d, 0, 65536, 32768);
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            d.DoMenuEnd();
            return success;
        };
        // The stage can be moved just once. The first round takes it and the failing round runs
        // without one.
        Make(success ? std::move(stage) : nullptr);
        Load({clip});
        QList<qint64> codes;
        QStringList titles, status;
        QList<bool> overrides;
        // Collects what the window shows at the moment of each message. Looking after the job
        // would be too late, since the title and status are set back by then.
        QObject::connect(w.get(), &TFrm_ReelforgeMain::CmdBroadcast,
                         [&](qint64 code, qint64 value) {
                             codes << code % 256;
                             if (code % 256 == 3) {
                                 // The first progress message adds the stored state before the
                                 // status text. So status holds "converting" at index 0, the first
                                 // text at 1 and the menu scene's text at 2.
                                 if (titles.isEmpty())
                                     status << Stored("Completion_Status");
                                 titles << w->windowTitle();
                                 overrides << w->FStatusOverride;
                                 status << w->FWaitText;
                             }
                             if (code % 256 == 4)
                                 codes << value;
                         });
        prompt.Expect(success ? kComplete : "Operation failed. See the log for details.");
        Convert();
        ASSERT_GE(codes.size(), 3);
        EXPECT_EQ(codes.front(), 2);
        // The end message adds two entries, its number and its value, so the last pair reads 4 and
        // then 1 for success or 0 for failure.
        EXPECT_EQ(codes.mid(codes.size() - 2), (QList<qint64>{4, success ? 1 : 0}));
        EXPECT_EQ(status.value(0), "converting");
        EXPECT_EQ(Stored("Completion_Status"), success ? "ok" : "failed");
        EXPECT_EQ(titles.value(0), "Kinofold - 12.5%");
        EXPECT_EQ(w->windowTitle(), "Kinofold");
        const QStringList log = Logged();
        if (success) {
            EXPECT_GE(IndexOf(log, "Conversion completed in 00:00:0"), 0);
            EXPECT_EQ(w->FDvdFolder, Working() + "/" + ClipName() + "/");
            ASSERT_EQ(titles.size(), 2);
            EXPECT_EQ(status.value(2), "Rendering <b>chapter</b> menu, Scene <b>#2</b>");
            // While a menu renders, the status text takes the place of the usual line with the
            // remaining time; the flag has to be off again once the job is over.
            EXPECT_TRUE(overrides.value(1));
            EXPECT_EQ(titles.value(1), "Kinofold - Menu 50.0%");
            EXPECT_FALSE(w->FStatusOverride);
        } else {
            EXPECT_GE(IndexOf(log, "Conversion failed after 00:00:0"), 0);
            EXPECT_EQ(w->SbStatus->text(), "Conversion failed - See log for details");
        }
        EXPECT_GE(IndexOf(log, "--------------Encoding end--------------"), 0);
        w.reset();
    }
}

// The job's end reaches the window once its worker is joined: Convert
// pressed there starts the next job at once.
TEST_F(ConvertWindow, ConvertPressedAsTheLastJobEnds)
{
    Make();
    Load({Clip()});
    w->FCmdOverwrite = true;
    bool pressed = false;
    QObject::connect(w.get(), &TFrm_ReelforgeMain::CmdBroadcast, [&](qint64 code, qint64) {
        // The pressed flag lets just the first end start another job; without it each end would
        // start the next.
        if (code % 256 == 4 && !pressed) {
            pressed = true;
            // The worker must already be joined here, as the driver cannot take a second job while
            // the first one's thread is still there.
            EXPECT_FALSE(w->FConverter->HasWorker());
            w->ActConvertExecute();
            EXPECT_TRUE(w->FConverter->HasWorker());
        }
    });
    prompt.Expect(kComplete);
    prompt.Expect(kComplete);
    Convert();
    // The count is part of the condition, so a quiet moment between the two jobs does not end the
    // wait.
    ASSERT_TRUE(
        PumpUntil([&] { return jobs == 2 && !w->Converting() && !w->FConverter->HasWorker(); }));
}

// Load, convert, New, load again, convert: everything that holds the
// project (tree, preview, the conversion run) still holds the one the
// second load filled.
TEST_F(ConvertWindow, ConvertsAfterNewAndASecondLoad)
{
    Make();
    Load({Clip()});
    const QString path = scratch.path() + "/trip.Kfproj";
    {
        XmlPropertyFile file(QString::fromLatin1(kProjectRootName));
        WriteProjectDocument(file, *w->FProject, w->FFileVersion);
        file.SaveToFile(path);
    }
    // Empties the project after saving it, so what the rounds convert can have come from the file
    // alone.
    w->FProject->Clear();
    w->FCmdOverwrite = true;
    // Remembers the address. The tree, the preview and the run refer to this object, so a load
    // that put a new one in its place would leave them with the old.
    const Tinput_titlesets* project = w->FProject.get();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(w->LoadProject(path));
        EXPECT_EQ(w->FProject.get(), project) << "a load fills the window's own project";
        EXPECT_EQ(w->SegmentsModel->RootCount(), 2);
        prompt.Expect(kComplete);
        Convert();
        EXPECT_EQ(jobs, round + 1);
        EXPECT_TRUE(w->FConverter->Result());
        // The project counts as not empty after the job, so New asks about saving. No lets the
        // next round start from nothing.
        prompt.Expect("The current project is not empty. Do you want to save it?", {}, IDNO);
        w->ActNewProjectExecute();
        EXPECT_EQ(w->FProject->Count(), 0);
        EXPECT_EQ(w->SegmentsModel->RootCount(), 0);
    }
}

TEST_F(ConvertWindow, CancelByConvertAndPause)
{
    HoldUntilCancelled();
    Make();
    Load({Clip()});
    // Not Convert(), which would wait for a job that ends only when it is cancelled.
    w->ActConvertExecute();
    // A second press before the job's start handler has run asks to cancel
    // and leaves the starting job its titlesets.
    prompt.Expect("Conversion in progress, do you want to cancel it?", "Kinofold", IDNO);
    w->ActConvertExecute();
    // Answering No must not have cleared what the starting job is about to work on.
    EXPECT_EQ(w->FConverter->Titlesets().Count(), 1);
    ASSERT_TRUE(PumpUntil([&] { return holding && w->Converting(); }));

    w->ActPauseExecute();
    EXPECT_TRUE(w->FConverter->Paused());
    EXPECT_TRUE(w->ActPause->isChecked());
    // Paused() says just that a pause was asked for. Waiting for the worker to stand still means
    // that the cancel below has to wake a thread that is really held.
    ASSERT_TRUE(PumpUntil([&] { return w->FConverter->WorkerWaiting(); }));

    // Both are ticked so that the cancel can be seen to untick them: a user who stops a job does
    // not want the machine switched off or the window closed after it.
    w->ActShutDown->setChecked(true);
    w->ActCloseOnTerminate->setChecked(true);
    prompt.Expect("Conversion in progress, do you want to cancel it?", "Kinofold", IDYES);
    prompt.Expect("Operation cancelled.", "Kinofold");
    w->ActConvertExecute();
    EXPECT_TRUE(Logged("User requested cancellation"));
    EXPECT_FALSE(w->ActShutDown->isChecked());
    EXPECT_FALSE(w->ActCloseOnTerminate->isChecked());
    ASSERT_TRUE(PumpUntil([&] { return !w->Converting(); }));
    EXPECT_FALSE(w->FConverter->Result());
    // In the stored state a cancelled job counts as failed.
    EXPECT_EQ(Stored("Completion_Status"), "failed");
    EXPECT_TRUE(w->Btconvert->isEnabled());
    EXPECT_FALSE(w->ActPause->isChecked());
}

// While the close question holds the job, the status says so ("Paused"),
// not a time remaining that does not pass; a cancel the user asked for is
// logged and shown as cancelled, not as a failure to look into.
TEST_F(ConvertWindow, AHeldJobSaysPausedAndACancelIsNoFailure)
{
    HoldUntilCancelled();
    Make();
    Load({Clip()});
    w->ActConvertExecute();
    ASSERT_TRUE(PumpUntil([&] { return holding && w->Converting(); }));
    const QString paused = TmsToRichText("Paused");
    EXPECT_NE(w->LbStatus->text(), paused);
    QString whileAsked;
    // Reads the label while the question is on the screen. Once close() has returned the job runs
    // again and the text has changed.
    prompt.OnShown = [&](const test::StrictPrompt::Shown&) { whileAsked = w->LbStatus->text(); };
    prompt.Expect("Conversion in progress, do you want to cancel it?", "Kinofold", IDNO);
    // No keeps the window open, and the pause that held the job during the question is lifted
    // again.
    EXPECT_FALSE(w->close());
    EXPECT_EQ(whileAsked, paused);
    EXPECT_FALSE(w->FConverter->Paused());
    EXPECT_NE(w->LbStatus->text(), paused) << "going on again, it says so";
    // The Pause action says it too.
    w->ActPauseExecute();
    EXPECT_EQ(w->LbStatus->text(), paused);
    w->ActPauseExecute();
    EXPECT_NE(w->LbStatus->text(), paused);

    prompt.OnShown = nullptr;
    prompt.Expect("Conversion in progress, do you want to cancel it?", "Kinofold", IDYES);
    prompt.Expect("Operation cancelled.", "Kinofold");
    w->ActConvertExecute();
    ASSERT_TRUE(PumpUntil([&] { return !w->Converting() && !w->FConverter->HasWorker(); }));
    EXPECT_TRUE(Logged("Conversion cancelled after ")) << Logged().join('\n').toStdString();
    EXPECT_FALSE(Logged("Conversion failed after "));
    EXPECT_EQ(w->SbStatus->text(), "Operation cancelled.");
    // Unlike a refused or failed run, a cancel by the user leaves the exit code at 0.
    EXPECT_EQ(w->ExitCode(), 0);
}

// One job, one time: the log's last line and the report box give the same
// working time, a pause and the cancel question left out of both.
TEST_F(ConvertWindow, TheLogAndTheReportGiveOneTimeForAJob)
{
    HoldUntilCancelled();
    Make();
    Load({Clip()});
    int64_t now = 0;
    // Replaces the clock before the job starts, so the time measured comes from now, in
    // milliseconds, and not from the speed of the machine.
    w->m_jobTally.Clock = [&now] { return now; };
    w->ActConvertExecute();
    ASSERT_TRUE(PumpUntil([&] { return holding && w->Converting(); }));
    // 3000 ms of work here and 2000 after the pause make the 5 seconds expected. The 12000 of the
    // pause and the 8000 of the question would bring it to 25 if they were counted.
    now += 3000;
    w->ActPauseExecute();
    now += 12000;  // paused
    w->ActPauseExecute();
    now += 2000;
    prompt.OnShown = [&](const test::StrictPrompt::Shown& shown) {
        // Moves the clock for the question alone. The box that reports the end passes through the
        // same hook and must not add to the time.
        if (shown.text.startsWith("Conversion in progress"))
            now += 8000;  // the question is up
    };
    prompt.Expect("Conversion in progress, do you want to cancel it?", "Kinofold", IDYES);
    prompt.Expect("Operation cancelled.", "Kinofold");
    w->ActConvertExecute();
    ASSERT_TRUE(PumpUntil([&] { return !w->Converting() && !w->FConverter->HasWorker(); }));
    prompt.OnShown = nullptr;
    ASSERT_FALSE(prompt.ShownPrompts().empty());
    // The last box shown is the report, whose lines are separated by "\r\n". One of them has to be
    // the time, exactly as in the log.
    const QStringList box = prompt.ShownPrompts().back().text.split("\r\n");
    EXPECT_TRUE(box.contains("Time taken: 00:00:05")) << box.join('|').toStdString();
    EXPECT_TRUE(Logged("Conversion cancelled after 00:00:05")) << Logged().join('\n').toStdString();
}

TEST_F(ConvertWindow, PauseHoldsThePreviewsFrameWhichIsDrawnAtTheTitlesAspect)
{
    HoldUntilCancelled();
    Make();
    Load({Clip()});
    w->Dkp_Preview->show();
    w->ActConvertExecute();
    ASSERT_TRUE(PumpUntil([&] { return holding && w->Converting(); }));
    // The frames of a 16:9 title: stored 720x576, drawn at 16:9.
    w->ConverterVideoSize(720, 576, 16, 9);
    ASSERT_TRUE(PumpUntil([&] { return w->Preview->PushFormat() == kPushFormatConvertFrame; }));
    EXPECT_DOUBLE_EQ(w->Preview->Video()->DisplayAspect(), 16.0 / 9);

    // Sends one plain grey frame and returns the brightness in the middle of the preview. A 4:2:0
    // picture takes 720 * 576 bytes of luma and half as much again for the colour planes, where
    // 128 means no colour. The planes live just for this call, so the pixel is read before it
    // returns.
    auto frame = [&](uint8_t luma) {
        std::vector<uint8_t> planes(720 * 576 * 3 / 2, 128);
        std::fill_n(planes.begin(), 720 * 576, luma);
        TAvPicture picture;
        AvPictureFill(&picture, planes.data(), AV_PIX_FMT_YUV420P, 720, 576);
        w->ConverterFrameReady(picture);
        return qGray(w->Preview->PushTarget()->GetLastPicture().pixel(360, 288));
    };
    // 235 and 16 are the white and black of video levels. The wide limits of 200 and 40 leave room
    // for conversion to screen colours.
    EXPECT_GT(frame(235), 200);
    w->ActPauseExecute();
    ASSERT_TRUE(w->FConverter->Paused());
    EXPECT_GT(frame(16), 200) << "a paused job's preview keeps its frame";
    w->ActPauseExecute();
    EXPECT_LT(frame(16), 40) << "resumed, frames show again";

    // Pauses once more before the cancel, so that the last check shows the preview let go of a
    // pause that was still on.
    w->ActPauseExecute();
    prompt.Expect("Conversion in progress, do you want to cancel it?", "Kinofold", IDYES);
    prompt.Expect("Operation cancelled.", "Kinofold");
    w->ActConvertExecute();
    ASSERT_TRUE(PumpUntil([&] { return !w->Converting(); }));
    // After the job the logo shows, whatever the pause was.
    EXPECT_FALSE(w->Preview->Paused());
}

// ---- the status line -------------------------------------------------------------------------

TEST_F(ConvertWindow, RemainingTimeShownUpToTwoHours)
{
    Make();
    using Clock = TEtr::Clock;
    Clock::time_point now = Clock::now();
    // Gives the estimator a clock that the test moves, so hours pass without waiting.
    w->ETR->SetClock([&] { return now; });
    w->FWaitText = "Converting...";
    struct Row {
        const char* name;
        int64_t remainingS;  // -1: no estimate yet
        bool override;
        QString shown;
    };
    // Two hours is still within the limit: 7200 seconds show an estimate and 7260 do not. In the
    // last row ten minutes would be shown, but the override leaves the text as it is.
    const Row rows[] = {
        {"no estimate", -1, false, "Converting..."},
        {"1 h 59 min", 7140, false, "Converting... <b>1 hour remaining</b>"},
        {"exactly 2 h", 7200, false, "Converting... <b>1 hour remaining</b>"},
        {"2 h 1 min", 7260, false, "Converting..."},
        {"override", 600, true, "Converting..."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The estimator is shared by the rows, so it is stopped and given its range again before
        // each start.
        if (w->ETR->Started())
            w->ETR->Stop();
        w->ETR->SetMin(0);
        w->ETR->SetMax(100);
        w->Pgb_progress->setRange(0, 100);
        w->Pgb_progress->setValue(0);
        w->ETR->Start();
        if (row.remainingS >= 0) {
            // Half done after the remaining time: as long again to go.
            now += std::chrono::seconds(row.remainingS);
            w->Pgb_progress->setValue(50);
            // Makes the estimator look at the new position. Half the work in 600 seconds, for
            // example, leaves 600 to go.
            w->ETR->PollTick();
        }
        w->FStatusOverride = row.override;
        w->ETRDisplay();
        EXPECT_EQ(w->LbStatus->text(), TmsToRichText(row.shown));
        EXPECT_TRUE(w->LbStatus->isVisible());
    }
}

// ---- the conversion report -------------------------------------------------------------------

TEST_F(ConvertWindow, ReportOfATitleset)
{
    const QString clip = Clip();
    Make();
    Load({clip});
    AvConverter& d = *w->FConverter;
    // Hands the titlesets to the driver without starting a job, so the report can be called
    // directly for one title with its streams set up by hand.
    d.Titlesets().Assign(*w->FProject);
    Tav_titleset* ts = d.Titlesets().GetTitleset(0);
    ASSERT_NE(ts, nullptr);
    Tinput_file* file = ts->FileSet().GetItem(0);
    ASSERT_EQ(file->streams().Count(), 2);
    Tinput_stream* video = file->streams().GetItem(0);
    Tinput_stream* audio = file->streams().GetItem(1);
    ASSERT_EQ(video->st_stream_type, 0);
    ASSERT_EQ(audio->st_stream_type, 1);
    d.Parameters.rc_min_rate = 1500000;
    // Divided by 1000 and cut off, not rounded: 6000999 is reported as 6000.
    d.Parameters.bit_rate = 6000999;
    d.Parameters.rc_max_rate = 9800000;

    struct Row {
        const char* name;
        std::function<void()> arrange;
        QString audioLine;  // after "Stream #2 (AUDIO): <description>"
    };
    // The rows build on each other, as arrange changes the same stream each time. The second
    // leaves the compression on to show that a copied stream is reported as a copy alone; the
    // third takes both back.
    const Row rows[] = {
        {"compressed",
         [&] {
             audio->compress_audio = true;
             // Counted in tenths of a decibel, so 60 is reported as 6.0 dB.
             audio->compress_audio_maxgain = 60;
         },
         " Audio boost: 6.0 dB"},
        {"copied", [&] { audio->Copy = true; }, " [RAW COPY]"},
        {"unsupported and discarded",
         [&] {
             audio->Copy = false;
             audio->compress_audio = false;
             audio->Unsupported = true;
             audio->Discard = true;
         },
         " [REMOVED (no support)]"},
        {"no output stream",
         [&] {
             audio->Unsupported = audio->Discard = false;
             audio->dest_stream_index = 0;
         },
         " [REMOVED (too many sources)]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.arrange();
        // The log goes on growing over the rows; from marks where this row's lines begin.
        const int from = w->Log.EntryCount();
        w->ConverterTitleStart(ts);
        QStringList lines = Logged().mid(from);
        // The exact number also shows that no line is added or lost. It has to be a fatal check,
        // because fixed indices are read below.
        ASSERT_EQ(lines.size(), 12) << lines.join("\n").toStdString();
        EXPECT_EQ(w->FCurrentTitle, 1);
        EXPECT_EQ(lines.mid(0, 3),
                  (QStringList{"*", "----------------Title #1----------------", "*"}));
        EXPECT_EQ(
            lines[3],
            "Resolution, TV standard, TV Screen: " + ts->GetOutputResolutionName() +
                QString(" [%1*%2], pal, 4:3").arg(ts->GetOutputWidth()).arg(ts->GetOutputHeight()));
        EXPECT_EQ(lines[4], "Video bitrate 1500/6000/9800 Kbps (min/avg/max)");
        EXPECT_EQ(lines[5], "******** Source file #1 DETAILS ********");
        EXPECT_EQ(lines[6], file->file_name);
        EXPECT_EQ(lines[7], "Type: Audio/Video file with 2 stream(s) - Playback order:1 - Queue:0");
        EXPECT_TRUE(lines[8].startsWith("Stream #1 (VIDEO): ") && lines[8].endsWith(", 25.00 FPS"))
            << lines[8].toStdString();
        EXPECT_EQ(lines[9], "Stream #2 (AUDIO): " + audio->description + row.audioLine);
        EXPECT_EQ(lines[10], "****** Source file #1 END DETAILS ******");
        EXPECT_EQ(lines[11], "Chapter sequences require 0    b. temp space");
    }

    // In another language the fixed texts change and the figures stay.
    QStringList items = w->engine_ts->Items();
    // Marks a few texts of the translation table with "[xx]", as if they had been translated. A
    // line that shows the mark has gone through the table; one that does not was put together from
    // fixed text or figures.
    for (QString& item : items)
        if (item.startsWith("Video bitrate") || item.startsWith("******** Source") ||
            item == "pal" || item.startsWith("Type: ") || item == "Audio/Video")
            item = "[xx] " + item;
    w->engine_ts->SetItems(items);
    const int from = w->Log.EntryCount();
    w->ConverterTitleStart(ts);
    const QStringList lines = Logged().mid(from);
    ASSERT_EQ(lines.size(), 12);
    EXPECT_TRUE(lines[3].endsWith(", [xx] pal, 4:3")) << lines[3].toStdString();
    EXPECT_EQ(lines[4], "[xx] Video bitrate 1500/6000/9800 Kbps (min/avg/max)");
    EXPECT_EQ(lines[5], "[xx] ******** Source file #1 DETAILS ********");
    EXPECT_EQ(lines[6], file->file_name);
    // Two marks in one line: the sentence and the file type within it are looked up separately.
    EXPECT_EQ(lines[7],
              "[xx] Type: [xx] Audio/Video file with 2 stream(s) - Playback order:1 - Queue:0");
}

TEST_F(ConvertWindow, ChaptersPastTheTitlesEndAreNamedWhenTheJobLeavesThemOut)
{
    Make();
    Load({Clip()});  // one second
    AvConverter& d = *w->FConverter;
    d.Titlesets().Assign(*w->FProject);
    Tav_titleset* ts = d.Titlesets().GetTitleset(0);
    ASSERT_NE(ts, nullptr);
    TChapter_collection& chapters = ts->Chapters();
    chapters.Clear();
    // The title lasts one second. The chapters at 0 and 0.5 seconds lie within it, those at 3 and
    // 60 seconds are past its end, so chapters 3 and 4 have to be named.
    for (const int64_t at : {0LL, 500000LL, 3000000LL, 60000000LL})
        static_cast<Tchapter*>(chapters.Add())->Setstart_pts(at);
    const int from = w->Log.EntryCount();
    w->ConverterTitleStart(ts);
    QStringList warned;
    for (const QString& line : Logged().mid(from))
        if (line.contains("past the end of title"))
            warned << line;
    ASSERT_EQ(warned.size(), 2) << warned.join("\n").toStdString();
    // The last digit of the title's length is left open, since an encoded clip need not be exactly
    // one second long.
    EXPECT_TRUE(warned[0].startsWith("Chapter 3 starts at 00:00:03, past the end of title 1 (00:00:0"))
        << warned[0].toStdString();
    EXPECT_TRUE(warned[1].startsWith("Chapter 4 starts at 00:01:00, past the end of title 1 ("));
    EXPECT_TRUE(warned[1].endsWith("): it is left out."));
}

// ---- the operation state through a real job ----------------------------------------------------

namespace {

// What the window's controls and actions show, as one comparable row.
struct TControlStates {
    // The order of these fields is also the order of the initialisers in ControlStates and in the
    // tables of the test, where most values are bare true or false. A new field has to go in the
    // same place in all of them.
    bool convertIsCancel, progress, addButton, settingsButton, pause, priority, options,
        burnFolder, addVideo, loadProject, newProject, videoParameters, shutDownAndClose;
    QString waitText;
    bool operator==(const TControlStates&) const = default;
};

// Lets a failed comparison print each state by name and not as raw bytes.
std::ostream& operator<<(std::ostream& out, const TControlStates& c)
{
    return out << "cancel " << c.convertIsCancel << " progress " << c.progress << " add button "
               << c.addButton << " settings " << c.settingsButton << " pause " << c.pause
               << " priority " << c.priority << " options " << c.options << " burn folder "
               << c.burnFolder << " add video " << c.addVideo << " load " << c.loadProject
               << " new " << c.newProject << " video parameters " << c.videoParameters
               << " shutdown/close " << c.shutDownAndClose << " wait \""
               << c.waitText.toStdString() << "\"";
}

TControlStates ControlStates(TFrm_ReelforgeMain& w)
{
    // The menus refresh some actions as they open: the state must not depend on it.
    bool priority = w.MnuPriority->isEnabled();
    // Enabled counts only if the menu and all its entries are; a single disabled entry makes it
    // false. The options below are judged the same way, with separators left out.
    for (QAction* a : w.MnuPriority->actions())
        priority = priority && a->isEnabled();
    bool options = true;
    for (QAction* a : w.MnuOptions->actions())
        if (!a->isSeparator())
            options = options && a->isEnabled();
    // The convert button counts as Cancel only if the action and the button both say so. The bar
    // is asked for isHidden, which depends on its own setting and not on whether the window around
    // it is visible.
    return {w.ActConvert->text() == "Cancel" && w.Btconvert->text() == "Cancel",
            !w.Pgb_progress->isHidden(),
            w.BtAddSegment->isEnabled(),
            w.BtSettings->isEnabled(),
            w.ActPause->isEnabled(),
            priority,
            options,
            w.ActBurnDvd->isEnabled(),
            w.ActAddSegment->isEnabled(),
            w.ActLoadProject->isEnabled(),
            w.ActNewProject->isEnabled(),
            w.ActSetVideoParameters->isEnabled(),
            w.ActShutDown->isEnabled() && w.ActCloseOnTerminate->isEnabled(),
            w.FWaitText};
}

}  // namespace

// Uses no scripted driver: without MakeConverter in the options the window makes its own, and the
// job really encodes the clip. The state is compared before, right after the start, during the job
// and after it.
TEST(ConvertWindowStates, IdleConvertingBurningCopyingIdleAfterARealJob)
{
    test::TestHome home;
    test::StrictPrompt prompt;
    QTemporaryDir scratch;
    TMainWindowOptions o;
    o.TemplatesFolder = QString();
    TFrm_ReelforgeMain w(o);
    w.show();
    ASSERT_TRUE(PumpUntil([&] { return w.Started(); }));
    ConvertSession session;
    ConvertRequest r;
    r.titles.push_back({{Clip()}, {}});
    r.outFolder = scratch.path() + "/session";
    r.noMenu = true;
    ASSERT_TRUE(session.Prepare(r)) << session.Error().toStdString();
    w.FProject->Assign(session.Project());
    TReelforgeSettings& s = *w.FSettings;
    s.Vp_PlaySoundEvents = false;
    s.Gen_Workingfolder = scratch.path() + "/work";
    s.Enc_target_size = 500;
    s.Burn_On_Dvd = false;

    //                 cancel progress addBt setBt pause prio  opts  burn  addV  load  new   vpar  shut
    const TControlStates idle{false, false, true, true, false, false, true, true, true, true, true,
                              true, true, ""};
    // While converting, what could change the project or the settings is disabled. Pause, priority
    // and the choice to shut down or close afterwards stay available.
    const TControlStates converting{true, true, false, false, true, true, false, false, false,
                                    false, false, false, true, "Converting..."};
    // Burning and copying work on a finished folder, so titles and projects may be edited
    // meanwhile; pausing and priority are off. The two differ in their text alone.
    const TControlStates burning{true, true, true, true, false, false, true, false, true, true,
                                 true, true, true, "Burning..."};
    const TControlStates copying{true, true, true, true, false, false, true, false, true, true,
                                 true, true, true, "Copying original files"};

    EXPECT_EQ(ControlStates(w), idle);
    // Keeps the state at the first progress message. It being optional lets the test tell a job
    // without any such message from one with wrong controls.
    std::optional<TControlStates> duringJob;
    QObject::connect(&w, &TFrm_ReelforgeMain::CmdBroadcast, [&](qint64 code, qint64) {
        if (code % 256 == 3 && !duringJob)
            duringJob = ControlStates(w);
    });
    prompt.Expect(kComplete);
    w.ActConvert->trigger();
    EXPECT_TRUE(w.Converting());
    EXPECT_EQ(ControlStates(w), converting) << "from the start, before the worker reports";
    // Five minutes instead of the usual 20 seconds, because real encoding takes its time on a slow
    // machine.
    ASSERT_TRUE(PumpUntil([&] { return !w.Converting() && !w.FConverter->HasWorker(); }, 300000));
    ASSERT_TRUE(w.FConverter->Result()) << LogTexts(w.Log).join("\n").toStdString();
    ASSERT_TRUE(duringJob.has_value());
    EXPECT_EQ(*duringJob, converting);
    EXPECT_EQ(ControlStates(w), idle) << "after the job, burning a converted folder is offered";

    // Sets the states directly, so no burner and no files to copy are needed.
    w.SetOperation(TFrm_ReelforgeMain::OP_BURNING);
    EXPECT_EQ(ControlStates(w), burning);
    w.SetOperation(TFrm_ReelforgeMain::OP_COPYING);
    EXPECT_EQ(ControlStates(w), copying);
    w.SetOperation(TFrm_ReelforgeMain::OP_IDLE);
    EXPECT_EQ(ControlStates(w), idle);
}

// ---- a whole disc through the window ---------------------------------------------------------

TEST(ConvertWindowDisc, DiscMadeThroughTheWindowPlays)
{
    test::TestHome home;
    test::StrictPrompt prompt;
    QTemporaryDir scratch;
    const QString clip = Clip("window_hd.mp4", "1280x720", 3);
    ASSERT_FALSE(clip.isEmpty());

    TMainWindowOptions o;
    o.TemplatesFolder = QString();
    TFrm_ReelforgeMain w(o);
    w.show();
    ASSERT_TRUE(PumpUntil([&] { return w.Started(); }));
    QStringList missing;
    // Collects the English texts for which the converter's table has no entry. At the end the list
    // has to be empty, so a new message without one fails here.
    w.converter_ts->OnMissing = [&](TSender, const QString& english) { missing << english; };

    ConvertSession session;
    ConvertRequest r;
    r.titles.push_back({{clip}, {}});
    r.outFolder = scratch.path() + "/session";
    // With templates given and noMenu left alone, the disc gets menus, whose scenes the status
    // line is watched for below.
    r.templatesFolder = QStringLiteral(KF_BUILD_TEMPLATES_DIR);
    ASSERT_TRUE(session.Prepare(r)) << session.Error().toStdString();
    w.FProject->Assign(session.Project());

    // The headless road: no box from start to end, and the window closes.
    TReelforgeSettings& s = *w.FSettings;
    s.Vp_PlaySoundEvents = false;
    s.Gen_Workingfolder = scratch.path() + "/work";
    s.Enc_target_size = 500;
    s.Burn_On_Dvd = false;
    w.ActCloseOnTerminate->setChecked(true);
    w.Dkp_Preview->show();
    bool closed = false;
    // Set when the window closes itself, which is what the wait further down looks for.
    QObject::connect(&w, &TFrm_ReelforgeMain::Closed, [&] { closed = true; });
    // The scenes the status line named while the titleset's menus rendered.
    QStringList scenes;
    QObject::connect(&w, &TFrm_ReelforgeMain::CmdBroadcast, [&](qint64 code, qint64) {
        // The override is on just while a menu renders, so this picks the scene texts out of all
        // the progress messages.
        if (code % 256 == 3 && w.FStatusOverride)
            scenes << w.FWaitText;
    });
    w.ActConvert->trigger();
    ASSERT_TRUE(w.Converting());
    ASSERT_TRUE(PumpUntil([&] { return closed; }, 300000));
    // On failure the whole log is printed, as the window has no box to explain it.
    ASSERT_TRUE(w.FConverter->Result()) << LogTexts(w.Log).join("\n").toStdString();

    const QString folder = scratch.path() + "/work/" + QFileInfo(clip).completeBaseName();
    EXPECT_EQ(w.FDvdFolder, folder + "/");
    test::ExpectedTitle title;
    title.seconds = 3.0;
    title.audioFormats = {"ac3"};
    test::ExpectDiscPlays(folder, {title});
    // The preview was opened before the job, so frames of the real encoding have to have reached
    // it.
    EXPECT_GT(w.FFrameCount.load(), 0);

    const QStringList log = LogTexts(w.Log);
    int at = 0;
    for (const char* mark :
         {"--------------Burn settings begin--------------",
          "--------------Burn settings end--------------",
          "--------------Menu settings begin--------------",
          "Template: ", "--------------Menu settings end--------------",
          "--------------Encoding begin--------------", "Encoder quality: 100%", "Project size ",
          "----------------Title #1----------------", "Chapter sequences require ",
          "Output Stream #1 (VIDEO)", "Conversion completed in ",
          "--------------Encoding end--------------"}) {
        // Each mark is looked for from the place of the one before, which checks their order as
        // well as their presence. A missing mark leaves the position unchanged, so the ones after
        // it are still checked.
        const int next = IndexOf(log, mark, at);
        EXPECT_GE(next, at) << mark;
        if (next >= 0)
            at = next;
    }
    scenes.removeDuplicates();
    EXPECT_TRUE(scenes.contains("Rendering <b>root</b> menu") ||
                scenes.contains("Rendering <b>chapter</b> menu, Scene <b>#1</b>"))
        << scenes.join("\n").toStdString();
    missing.removeDuplicates();
    EXPECT_TRUE(missing.isEmpty()) << missing.join("\n").toStdString();
}

// A real job on a loaded project with menus, chapters and a subtitle file
// leaves the project as loaded: closing asks nothing.
TEST(ConvertWindowDisc, AJobLeavesTheLoadedProjectUnchanged)
{
    test::TestHome home;
    test::StrictPrompt prompt;
    QTemporaryDir scratch;
    const QString clip = Clip("window_unchanged.mp4", "320x240", 3);
    ASSERT_FALSE(clip.isEmpty());
    const QString srt = scratch.path() + "/across.srt";
    {
        QFile f(srt);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // With a chapter each second the first text, from 0.8 to 1.6 seconds, runs across the mark
        // at 1.0, and the second, from 1.9 to 2.3, across the one at 2.0.
        f.write("1\n00:00:00,800 --> 00:00:01,600\nAcross the mark\n\n"
                "2\n00:00:01,900 --> 00:00:02,300\nSecond\n");
    }
    TMainWindowOptions o;
    o.TemplatesFolder = QStringLiteral(KF_BUILD_TEMPLATES_DIR);
    TFrm_ReelforgeMain w(o);
    w.show();
    ASSERT_TRUE(PumpUntil([&] { return w.Started(); }));

    ConvertSession session;
    ConvertRequest r;
    r.titles.push_back({{clip}, {srt}});
    r.chapterPeriod = 1000000;
    r.outFolder = scratch.path() + "/session";
    r.templatesFolder = QStringLiteral(KF_BUILD_TEMPLATES_DIR);
    ASSERT_TRUE(session.Prepare(r)) << session.Error().toStdString();
    const QString path = scratch.path() + "/loaded.Kfproj";
    {
        XmlPropertyFile file(QString::fromLatin1(kProjectRootName));
        // Written to a file and loaded through the window, because what counts as unsaved is
        // measured against the project as loaded.
        WriteProjectDocument(file, session.Project(), w.FFileVersion);
        file.SaveToFile(path);
    }
    ASSERT_TRUE(w.LoadProject(path));
    ASSERT_FALSE(w.ProjectUnsaved());
    // Kept so that a difference after the job can be shown line by line, not just reported as
    // unsaved.
    const QByteArray loaded = w.ProjectSnapshot();

    TReelforgeSettings& s = *w.FSettings;
    s.Vp_PlaySoundEvents = false;
    s.Gen_Workingfolder = scratch.path() + "/work";
    s.Enc_target_size = 500;
    s.Burn_On_Dvd = false;
    w.Dkp_Preview->show();
    // Opens the tree and selects the title, as a user would. Row 1 at the root is the title; the
    // selection must not change the project by itself.
    w.TVSegments->expandAll();
    w.TVSegments->setCurrentIndex(w.SegmentsModel->index(1, 0));
    // The condition is never true, so this just lets events run for half a second. Updates that
    // the window has put off are done before the project is compared; the same wait follows the
    // job.
    PumpUntil([] { return false; }, 500);
    ASSERT_FALSE(w.ProjectUnsaved()) << "selecting the title changed the project";
    prompt.Expect(kComplete);
    w.ActConvert->trigger();
    ASSERT_TRUE(PumpUntil([&] { return !w.Converting() && !w.FConverter->HasWorker(); }, 300000));
    ASSERT_TRUE(w.FConverter->Result()) << LogTexts(w.Log).join("\n").toStdString();
    PumpUntil([] { return false; }, 500);
    const QByteArray after = w.ProjectSnapshot();
    if (after != loaded) {
        const QList<QByteArray> a = loaded.split('\n'), b = after.split('\n');
        // Goes on to the end of the longer text. value() gives an empty line past the end of the
        // shorter one, so added and removed lines are reported too.
        for (int i = 0; i < std::max(a.size(), b.size()); ++i)
            if (a.value(i) != b.value(i))
                ADD_FAILURE() << "line " << i << ": " << a.value(i).toStdString() << "  =>  "
                              << b.value(i).toStdString();
    }
    EXPECT_FALSE(w.ProjectUnsaved()) << "the job changed what the user saved";
}

}  // namespace
