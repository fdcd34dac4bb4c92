// The main window's start-up, placement and closing, offscreen, each test in
// a home of its own.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <atomic>
#include <thread>

#include "app/C_Etr.h"
#include "app/F_ReelforgeMain.h"
#include "app/core/U_ReelforgeSettings.h"
#include "app/core/program_key.h"
#include "app/frames/segments_model.h"
#include "app_test_support.h"
#include "engine/U_av_convert_50.h"
#include "foundation/U_UnicodeUtils.h"
#include "input/input_plugins.h"
#include "input/preview.h"
#include "input/preview_sources.h"
#include "model/menu_templates.h"
#include "model/template_folders.h"
#include "platform/key_store.h"
#include "project_builder.h"
#include "support/fixtures.h"
#include "support/strict_prompt.h"
#include "test_home.h"

using namespace kf;

namespace {

using test::PumpUntil;

// Answers every question with one button and keeps the questions.
class RecordingPrompt : public IWidePrompt {
public:
    // SetWidePrompt hands back the prompt it replaces, which the destructor puts in place again.
    // Prompts therefore nest by scope, and the one made last must go first.
    explicit RecordingPrompt(int answer) : m_answer(answer), m_previous(SetWidePrompt(this)) {}
    ~RecordingPrompt() override { SetWidePrompt(m_previous); }
    // Caption and flags are ignored, so the same answer is given whatever buttons the box offers.
    int MessageBox(const QString& Text, const QString&, uint32_t) override
    {
        Questions << Text;
        return m_answer;
    }
    QStringList Questions;

private:
    int m_answer;
    // Not owned: it has to outlive this object, which installs it again at the end.
    IWidePrompt* m_previous;
};

// The log's texts, oldest first.
QStringList LogTexts(const TLog& log)
{
    QStringList texts;
    for (int i = log.EntryCount() - 1; i >= 0; --i)
        texts << log.Entries(i).Text;
    return texts;
}

int CountStarting(const QStringList& texts, const QString& prefix)
{
    // Counts by beginning, because the rest of such an entry differs from machine to machine.
    return int(std::count_if(texts.begin(), texts.end(),
                             [&](const QString& t) { return t.startsWith(prefix); }));
}

// Gives the position of the first match, or -1 if there is none. Callers comparing two positions
// must rule out -1 for the smaller one.
int IndexStarting(const QStringList& texts, const QString& prefix)
{
    for (int i = 0; i < texts.size(); ++i)
        if (texts[i].startsWith(prefix))
            return i;
    return -1;
}

QPoint CentredOnPrimary(QSize size)
{
    // Goes through QRect so that halves are rounded as Qt does it. In an available area of 800 by
    // 800 at the origin the centre is (399, 399), and a window of 784 by 360 lands at (8, 220).
    QRect r(QPoint(0, 0), size);
    r.moveCenter(QGuiApplication::primaryScreen()->availableGeometry().center());
    return r.topLeft();
}

// A driver whose job holds at the gate until released.
struct HeldJob {
    // Not owned, since the window holds the converter it got from MakeConverter. It is null until
    // a window made with Options() has called the factory, and must not be used once that window
    // is gone.
    AvConverter* driver = nullptr;
    std::atomic<bool> ran{false};

    // The factory and the job's body both keep a pointer to this object. Declare the HeldJob
    // before the window, so that it is destroyed after it, and do not move it in between.
    TMainWindowOptions Options()
    {
        TMainWindowOptions o;
        o.TemplatesFolder = QString();
        o.MakeConverter = [this] {
            auto d = std::make_unique<AvConverter>();
            driver = d.get();
            // Runs on the converter's worker thread. It loops until Checkpoint answers true, which
            // the tests bring about with Abort or a close that goes ahead, and it never finishes
            // by itself.
            d->JobBody = [this] {
                ran = true;
                while (!driver->Checkpoint())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return false;
            };
            return d;
        };
        return o;
    }
    // Starts the job and waits until the worker sits at the gate.
    void StartAndHold(TFrm_ReelforgeMain& w)
    {
        // Pausing comes right after the start, so the worker stops at its next Checkpoint. Both
        // conditions are awaited: the worker at the gate, and the window aware that it is
        // converting.
        w.StartJob();
        driver->SetPaused(true);
        // The start handler runs on this thread while the worker waits for it.
        ASSERT_TRUE(PumpUntil([&] { return driver->WorkerWaiting() && w.Converting(); }));
    }
};

class MainWindow : public ::testing::Test {
protected:
    // A member of the fixture, so every test gets a new home and every window made in a test body
    // is gone before it.
    test::TestHome home;

    static TMainWindowOptions NoTemplates()
    {
        TMainWindowOptions o;
        o.TemplatesFolder = QString();
        return o;
    }
    // Shows the window and waits for its start-up.
    static void Start(TFrm_ReelforgeMain& w)
    {
        w.show();
        ASSERT_TRUE(PumpUntil([&] { return w.Started(); }));
    }
    std::optional<QString> StoredString(const QString& name)
    {
        // Opens the settings file anew, so what is checked is what reached the file and not what
        // the window has in memory. An entry that is not there gives an empty optional, which
        // differs from a stored empty text.
        KeyStore store(home.ConfigFile(), true);
        return store.ReadString(QString::fromLatin1(kProgramKey), name);
    }
};

}  // namespace

TEST_F(MainWindow, FirstStartOnAnEmptyStore)
{
    TMainWindowOptions o;
    // The templates of the build, among which the default menu template must be found at the end
    // of the test.
    o.TemplatesFolder = QStringLiteral(KF_BUILD_TEMPLATES_DIR);
    TFrm_ReelforgeMain w(o);
    Start(w);

    // The layout's own size within the screen: the bar's texts come out whole.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(w.size(), w.FirstWindowSize());
    EXPECT_GT(w.width(), 500);
    EXPECT_TRUE(area.contains(QRect(w.pos(), w.size()))) << w.width() << "x" << w.height();
    // Room for the advisor's text, which comes later.
    QLabel advisor;
    advisor.setText("<b>Conversion advisor</b><br>Good");
    EXPECT_GE(w.LbStatus->width(), advisor.sizeHint().width());
    EXPECT_EQ(w.pos(), CentredOnPrimary(w.size()));
    EXPECT_FALSE(w.isMaximized());
    EXPECT_EQ(StoredString("Completion_Status"), QString("idle"));

    const QStringList texts = LogTexts(w.Log);
    // The three entries must come in this order. Since the first is checked to be at 0 or later, a
    // missing second or third one, at -1, fails its comparison as well.
    const int os = IndexStarting(texts, "OS : ");
    const int tuning = IndexStarting(texts, "Tuning Performances for ");
    const int arch = texts.indexOf("Compilation Architecture: Unknown");
    EXPECT_GE(os, 0);
    EXPECT_GT(tuning, os);
    EXPECT_GT(arch, tuning);
    EXPECT_EQ(CountStarting(texts, "Tuning Performances for "), 1);
    EXPECT_GE(w.CodecThreads(), 1);
    // The number of threads depends on the machine, so only its range from 1 to 8 is fixed.
    EXPECT_LE(w.CodecThreads(), 8);
    EXPECT_TRUE(w.MnuOpenLogFile->toolTip().contains(w.Log.LogFileName())) << qPrintable(w.MnuOpenLogFile->toolTip());
    EXPECT_TRUE(w.Log.LogFileName().startsWith(home.LogFolder()));

    // The scan goes on after the start-up has ended, so it gets a wait of its own with a longer
    // limit.
    ASSERT_TRUE(PumpUntil([&] { return w.FTemplatesReady; }, 30000));
    EXPECT_TRUE(w.FTemplates->FindByName(DefaultMenuTemplateName()));
}

TEST_F(MainWindow, WithoutATemplatesFolderTheScanIsOverAtOnce)
{
    TFrm_ReelforgeMain w(NoTemplates());
    // True straight after construction, with no events pumped.
    EXPECT_TRUE(w.FTemplatesReady);
}

TEST_F(MainWindow, ControlsCarryTheirNames)
{
    TFrm_ReelforgeMain w(NoTemplates());
    // The search goes by object name through all levels of children. A member that is renamed or
    // left without a name would still compile, and fails only here.
    for (const char* name :
         {"MnuExit", "ActConvert", "ActPause", "ActShutDown", "ActCloseOnTerminate", "ActIdle",
          "ActTimeCritical", "MnuPriority", "Tw_Segments", "TVSegments", "Dkp_Preview", "Dkp_Log",
          "img_quality", "LbStatus", "Pgb_progress", "PGB_MenuProgress", "BtAddSegment",
          "BtSettings", "Btconvert", "ThemeSwitch", "main_ts", "engine_ts", "Htm_ts", "Menu_ts",
          "converter_ts", "PH", "ETR", "BFF"})
        EXPECT_NE(w.findChild<QObject*>(name), nullptr) << name;
    EXPECT_TRUE(w.ActCloseOnTerminate->isCheckable());
    EXPECT_FLOAT_EQ(w.ETR->RatePerSecond(), 30);
}

TEST_F(MainWindow, StartUpRunsOnceWhetherActivatedTwiceOrNever)
{
    {
        SCOPED_TRACE("activated twice");
        TFrm_ReelforgeMain w(NoTemplates());
        // The start-up can be reached by a direct call and by an activation event. Three
        // activations on a window that is never shown must still write the opening entries once.
        w.AppEvtActivate();
        QEvent activate(QEvent::WindowActivate);
        QApplication::sendEvent(&w, &activate);
        w.AppEvtActivate();
        EXPECT_EQ(CountStarting(LogTexts(w.Log), "OS : "), 1);
    }
    {
        SCOPED_TRACE("shown, never activated");
        TFrm_ReelforgeMain w(NoTemplates());
        Start(w);
        // Here the start-up has come from showing the window, and the activation that follows must
        // add nothing.
        QEvent activate(QEvent::WindowActivate);
        QApplication::sendEvent(&w, &activate);
        QCoreApplication::processEvents();
        EXPECT_EQ(CountStarting(LogTexts(w.Log), "OS : "), 1);
    }
}

TEST_F(MainWindow, SettingsTheLoaderRefusesGiveTheDefaults)
{
    // A folder where the settings file should be: the store cannot be read.
    ASSERT_TRUE(QDir().mkpath(home.ConfigFile()));
    // The store is opened again so that it meets the folder now lying at its path, before the
    // window loads from it.
    home.ReopenStore();
    TFrm_ReelforgeMain w(NoTemplates());
    EXPECT_EQ(LogTexts(w.Log).count("Load settings error. Reset to defaults."), 1);
    // Compared with a second settings object set to its defaults, so the test need not be changed
    // when a default is.
    TReelforgeSettings defaults(QApplication::applicationDirPath());
    defaults.SetDefaults();
    EXPECT_EQ(w.FSettings->Gen_Theme, defaults.Gen_Theme);
    EXPECT_EQ(w.FSettings->Gen_Default_Project_Name, defaults.Gen_Default_Project_Name);
    EXPECT_EQ(w.FSettings->Gen_CheckForUpdate, defaults.Gen_CheckForUpdate);
}

TEST_F(MainWindow, PlacementFromTheStoreAndBack)
{
    struct Case {
        const char* name;
        int left, top, height, width;
        bool maximized;
        bool centred;
    };
    // Widths between the window's smallest (its status text's longest stage
    // text on two lines) and the 800-pixel offscreen screen.
    const Case cases[] = {
        {"normal", 40, 30, 380, 796, false, false},
        {"maximized", 40, 30, 380, 796, true, false},
        {"left -1", -1, 50, 370, 790, false, true},
        // The client area is stored: offscreen's 2-pixel frame then lies at the origin.
        {"frame at the origin", 2, 2, 360, 784, false, false},
        {"on no screen", 20000, 20000, 360, 784, false, true},
    };
    // All cases share one home, so each writes all five values and none is left over from the case
    // before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteRegInteger("Main_Left", c.left));
        ASSERT_TRUE(WriteRegInteger("Main_Top", c.top));
        ASSERT_TRUE(WriteRegInteger("Main_Height", c.height));
        ASSERT_TRUE(WriteRegInteger("Main_Width", c.width));
        ASSERT_TRUE(WriteRegBool("Main_Maximized", c.maximized));
        {
            // Templates installed: no error opens the log pane, which would make room for itself.
            TMainWindowOptions o;
            o.TemplatesFolder = QStringLiteral(KF_BUILD_TEMPLATES_DIR);
            // Offscreen runs do not store their placement unless asked to, and the checks after
            // the close need it written.
            o.StorePlacement = true;
            TFrm_ReelforgeMain w(o);
            Start(w);
            EXPECT_EQ(w.isMaximized(), c.maximized);
            if (c.maximized) {
                // While maximized, the stored size shows in the normal geometry, the one the
                // window would return to.
                EXPECT_EQ(w.normalGeometry().size(), QSize(c.width, c.height));
            } else {
                EXPECT_EQ(w.size(), QSize(c.width, c.height));
                if (c.centred)
                    EXPECT_EQ(w.pos(), CentredOnPrimary(w.size()));
                else
                    EXPECT_EQ(w.geometry().topLeft(), QPoint(c.left, c.top));
            }
            EXPECT_TRUE(w.close());
        }
        // A centred window stores the place it was given, not the one in the table, so there is
        // nothing to compare.
        if (c.centred)
            continue;
        // The default -2 is no value of the table, and for the last entry the default is the
        // opposite of the expected one. A value that was not written cannot pass by chance.
        EXPECT_EQ(ReadRegInteger("Main_Left", -2), c.left);
        EXPECT_EQ(ReadRegInteger("Main_Top", -2), c.top);
        EXPECT_EQ(ReadRegInteger("Main_Height", -2), c.height);
        EXPECT_EQ(ReadRegInteger("Main_Width", -2), c.width);
        EXPECT_EQ(ReadRegBool("Main_Maximized", !c.maximized), c.maximized);
    }
}

TEST_F(MainWindow, ThemeNames)
{
    TFrm_ReelforgeMain w(NoTemplates());
    // The style belongs to the whole application and not to one window, so its name is kept for
    // comparing and for putting it back.
    const QString before = QApplication::style()->name();
    w.ApplyTheme("Default");
    // An unknown name leaves the style as it is.
    w.ApplyTheme("no such style");
    EXPECT_EQ(QApplication::style()->name(), before);
    // Style names are matched without regard to case.
    w.ApplyTheme("FUSION");
    EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
    w.ApplyTheme("windows");
    EXPECT_EQ(w.ThemeSwitch->currentText(), "Windows");
    // "Default" goes back to the platform's style.
    w.ApplyTheme("Default");
    EXPECT_EQ(QApplication::style()->name(), before);
    EXPECT_EQ(w.ThemeSwitch->currentIndex(), 0);
    // Put back whatever the checks found, so that the tests after this one do not run in another
    // style.
    QApplication::setStyle(before);
}

TEST_F(MainWindow, BroadcastCarriesTheInstance)
{
    TMainWindowOptions o = NoTemplates();
    o.InstanceIndex = 2;
    TFrm_ReelforgeMain w(o);
    // Both start at -1, so a signal that never came is seen as such.
    qint64 wParam = -1, lParam = -1;
    QObject::connect(&w, &TFrm_ReelforgeMain::CmdBroadcast, [&](qint64 a, qint64 b) {
        wParam = a;
        lParam = b;
    });
    w.Broadcast(5, 77);
    // The instance goes above the low eight bits: instance 2 with 5 gives 2 * 256 + 5 = 517. The
    // second value passes unchanged.
    EXPECT_EQ(wParam, 2 * 256 + 5);
    EXPECT_EQ(lParam, 77);
}

TEST_F(MainWindow, DriverLogReachesTheWindowLog)
{
    TMainWindowOptions o = NoTemplates();
    AvConverter* driver = nullptr;
    o.MakeConverter = [&] {
        auto d = std::make_unique<AvConverter>();
        driver = d.get();
        d->JobBody = [&] {
            // Written on the worker's thread, with the argument filled into the format, so "x %s"
            // with "y" must arrive as "x y".
            driver->Log(EVT_INFO, "x %s", {QString("y")});
            return true;
        };
        return d;
    };
    TFrm_ReelforgeMain w(o);
    w.AppEvtActivate();
    // Not waiting in the burner dialog for a disc after the job.
    w.FSettings->Burn_On_Dvd = false;
    w.StartJob();
    // The window's end of the job and the end of the worker are two moments, and both are awaited.
    ASSERT_TRUE(PumpUntil([&] { return !w.Converting() && !driver->HasWorker(); }));
    // The entry has a wait of its own, as it may reach the window's log only with later events.
    EXPECT_TRUE(PumpUntil([&] { return LogTexts(w.Log).contains("x y"); }));
}

TEST_F(MainWindow, ConfirmCancelAsksAboutTheRunningOperation)
{
    struct Case {
        const char* name;
        TFrm_ReelforgeMain::TOperation operation;
        const char* question;
    };
    const Case cases[] = {
        {"converting", TFrm_ReelforgeMain::OP_CONVERTING,
         "Conversion in progress, do you want to cancel it?"},
        {"burning", TFrm_ReelforgeMain::OP_BURNING,
         "Burning in progress, do you want to cancel it?"},
        {"copying", TFrm_ReelforgeMain::OP_COPYING,
         "Copying in progress, do you want to cancel it?"},
    };
    TFrm_ReelforgeMain w(NoTemplates());
    for (const Case& c : cases) {
        for (const int answer : {IDYES, IDNO}) {
            SCOPED_TRACE(std::string(c.name) + (answer == IDYES ? " yes" : " no"));
            RecordingPrompt prompt(answer);
            // Each round needs a fresh state: the cancel flags set by a yes must be down again
            // when the next round answers no. The waiting text is cleared by hand.
            w.SetOperation(c.operation);
            w.FWaitText.clear();
            EXPECT_EQ(w.ConfirmCancel(), answer == IDYES);
            EXPECT_EQ(prompt.Questions, QStringList{c.question});
            // A yes does not stop anything within this call. It leaves the request, the status
            // override and the waiting text, and a no leaves all three untouched.
            EXPECT_EQ(w.FCancelRequested, answer == IDYES);
            EXPECT_EQ(w.FStatusOverride, answer == IDYES);
            EXPECT_EQ(w.FWaitText, answer == IDYES ? "Cancelling operation. Please wait..." : "");
        }
    }
    // With nothing running there is nothing to ask. The prompt would say no, so the true result
    // shows that it was not consulted.
    RecordingPrompt prompt(IDNO);
    w.SetOperation(TFrm_ReelforgeMain::OP_IDLE);
    EXPECT_TRUE(w.ConfirmCancel());
    EXPECT_TRUE(prompt.Questions.isEmpty());
}

// A close stores where the window was, except in a run drawing in memory,
// whose place no later start on a screen should take.
TEST_F(MainWindow, IdleCloseWritesThePlacementOnlyOnAScreen)
{
    // The run that must store nothing comes first. Both share one home, and in the other order the
    // values of the screen run would still be in the file.
    for (const bool onScreen : {false, true}) {
        SCOPED_TRACE(onScreen ? "on a screen" : "in memory");
        TMainWindowOptions o = NoTemplates();
        if (onScreen)
            o.StorePlacement = true;  // offscreen stands in for a screen here
        TFrm_ReelforgeMain w(o);
        bool closed = false;
        QObject::connect(&w, &TFrm_ReelforgeMain::Closed, [&] { closed = true; });
        Start(w);
        RecordingPrompt prompt(IDNO);
        EXPECT_TRUE(w.close());
        EXPECT_TRUE(closed);
        EXPECT_TRUE(GMainWindowClosing);
        // The closing flag is global and outlives the window. It is reset here, and in the other
        // tests that close one, so that the next window does not start out as if closing.
        GMainWindowClosing = false;
        EXPECT_TRUE(prompt.Questions.isEmpty());
        for (const char* name :
             {"Main_Left", "Main_Top", "Main_Height", "Main_Width", "Main_Maximized",
              "Dkp_Log_CurrentDock", "Dkp_Preview_FloatingWidth", "Dkp_Log_SplitHeight"})
            EXPECT_EQ(StoredString(name).has_value(), onScreen) << name;
    }
}

TEST_F(MainWindow, CommandLineOverridesLastOneRun)
{
    {
        TMainWindowOptions o = NoTemplates();
        o.Arguments = {"-burn=false", "-targetsize=500", "-priority=2", "-quality=low",
                       "-text_resize=fail", "-close"};
        TFrm_ReelforgeMain w(o);
        Start(w);
        // The overrides must be in force before the save, or their absence from the store would
        // prove nothing.
        ASSERT_EQ(w.FSettings->Enc_target_size, 500);
        ASSERT_FALSE(w.FSettings->Burn_On_Dvd);
        // A save on the way (a remembered folder, the update answer) keeps them out too.
        w.FSettings->Gen_CheckForUpdate = false;
        ASSERT_TRUE(w.FSettings->SaveToRegistry());
        EXPECT_EQ(w.FSettings->Enc_target_size, 500) << "the run keeps its overrides";
        EXPECT_TRUE(w.close());
        GMainWindowClosing = false;
    }
    TReelforgeSettings defaults(QApplication::applicationDirPath());
    defaults.SetDefaults();
    {
        // A second run in the same home without arguments. Nothing was stored before the first
        // run, so every overridden setting must show its default.
        TFrm_ReelforgeMain w(NoTemplates());
        Start(w);
        EXPECT_EQ(w.FSettings->Enc_target_size, defaults.Enc_target_size);
        EXPECT_EQ(w.FSettings->Burn_On_Dvd, defaults.Burn_On_Dvd);
        EXPECT_EQ(w.FSettings->Enc_Conversion_priority, defaults.Enc_Conversion_priority);
        EXPECT_EQ(w.FSettings->Enc_video_qmin, defaults.Enc_video_qmin);
        EXPECT_EQ(w.FSettings->menu_text_reduction, defaults.menu_text_reduction);
        EXPECT_FALSE(w.FSettings->Gen_CheckForUpdate) << "what the user changed is kept";
    }
    {
        SCOPED_TRACE("a setting changed after its override is the user's");
        TMainWindowOptions o = NoTemplates();
        o.Arguments = {"-targetsize=500", "-burn=false"};
        TFrm_ReelforgeMain w(o);
        Start(w);
        // The value now differs from the 500 of the command line, which marks it as the user's
        // own.
        w.FSettings->Enc_target_size = 700;  // as the Options dialog's OK leaves it
        ASSERT_TRUE(w.FSettings->SaveToRegistry());
        // Read back through a separate object, because the window's settings still hold the run's
        // overrides. The changed 700 is stored, while the untouched override of the burn setting
        // is left out.
        TReelforgeSettings stored(QApplication::applicationDirPath());
        stored.LoadFromRegistry();
        EXPECT_EQ(stored.Enc_target_size, 700);
        EXPECT_EQ(stored.Burn_On_Dvd, defaults.Burn_On_Dvd);
    }
}

TEST_F(MainWindow, DisabledConvertButtonRefusesTheClose)
{
    TFrm_ReelforgeMain w(NoTemplates());
    Start(w);
    // A disabled convert button makes the window refuse the close, and it stays visible.
    w.Btconvert->setEnabled(false);
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(StoredString("Main_Width").has_value());
}

TEST_F(MainWindow, CloseDuringAJob)
{
    struct Case {
        const char* name;
        int answer;
        bool withoutQuestion;
        bool closes;
    };
    // The signal case has a prompt that would answer no. That the window closes all the same shows
    // that the answer was not needed.
    const Case cases[] = {
        {"yes", IDYES, false, true},
        {"no", IDNO, false, false},
        {"signal", IDNO, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldJob job;
        TFrm_ReelforgeMain w(job.Options());
        bool closed = false, endRanFirst = false;
        QObject::connect(&w, &TFrm_ReelforgeMain::Closed, [&] {
            closed = true;
            endRanFirst = !w.Converting() && !w.Converting();
        });
        Start(w);
        job.StartAndHold(w);
        RecordingPrompt prompt(c.answer);
        if (c.withoutQuestion)
            w.CloseWithoutQuestion();
        else
            w.close();
        EXPECT_EQ(prompt.Questions.size(), c.withoutQuestion ? 0 : 1);
        // close() has returned by now, but the end of the job is delivered through events, which
        // have not been pumped yet.
        EXPECT_FALSE(closed) << "never before the job has ended";
        if (c.closes) {
            ASSERT_TRUE(PumpUntil([&] { return closed; }));
            EXPECT_TRUE(endRanFirst);
            // The window can report its closing a little before the worker is gone, so the end of
            // the thread is awaited separately.
            EXPECT_TRUE(PumpUntil([&] { return !job.driver->HasWorker(); }));
        } else {
            EXPECT_TRUE(w.Converting());
            // After a no the job must be where it was before the question: still running for the
            // window, and still held at the gate.
            EXPECT_TRUE(job.driver->WorkerWaiting());
        }
        GMainWindowClosing = false;
    }
}

// With unsaved work, a close during a job asks about the job first. Agreed,
// the job stops, and only once it has ended comes the save question, with
// no end box before or over it, even when the job ends while the first
// question is up. No keeps the window and the job, and asks nothing more.
TEST_F(MainWindow, CloseDuringAJobAsksAboutTheJobBeforeTheProject)
{
    const QString cancel = "Conversion in progress, do you want to cancel it?";
    const QString save = "The current project is not empty. Do you want to save it?";
    struct Case {
        const char* name;
        bool agree;
        bool endsWhileAsked;
    };
    const Case cases[] = {
        {"no", false, false},
        {"yes", true, false},
        {"yes after the job's end", true, true},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldJob job;
        TFrm_ReelforgeMain w(job.Options());
        bool closed = false;
        QObject::connect(&w, &TFrm_ReelforgeMain::Closed, [&] { closed = true; });
        Start(w);
        // No sounds while the tests run.
        w.FSettings->Vp_PlaySoundEvents = false;
        test::AddSimpleTitle(*w.FProject, test::MakeSizedFile(dir.path(), "film.mpg", 1000), 60);
        // The tree is told its number of top rows by hand, one more than the project's titles: one
        // title gives 2.
        w.SegmentsModel->SetRootCount(2);
        job.StartAndHold(w);
        test::StrictPrompt prompt;
        // The questions are announced in the order they must come. After a no to the first, the
        // second is not announced, because it must not be asked.
        prompt.Expect(cancel, {}, c.agree ? IDYES : IDNO);
        if (c.agree)
            prompt.Expect(save, {}, IDNO);
        // Called while a box is up, so it can check the window's state at that moment or change it
        // beneath the question.
        prompt.OnShown = [&](const test::StrictPrompt::Shown& shown) {
            if (shown.text == cancel && c.endsWhileAsked) {
                // The close question has paused the job, so it is released before being aborted.
                // The events pumped here let the window take in the end of the job while the
                // question still stands.
                job.driver->SetPaused(false);
                job.driver->Abort();
                ASSERT_TRUE(PumpUntil([&] { return !w.Converting(); }));
            }
            if (shown.text == save) {
                EXPECT_FALSE(w.Converting()) << "the job has ended first";
            }
        };
        w.close();
        if (c.agree) {
            ASSERT_TRUE(PumpUntil([&] { return closed; }));
            // If the job ends first, the answer has nothing left to cancel, and the log must say
            // so. In the plain yes case that entry must be missing.
            bool said = false;
            for (int i = 0; i < w.Log.EntryCount(); ++i)
                said = said || w.Log.Entries(i).Text.contains("ended before the answer");
            EXPECT_EQ(said, c.endsWhileAsked);
        } else {
            EXPECT_FALSE(closed);
            EXPECT_TRUE(w.Converting());
            EXPECT_TRUE(job.driver->WorkerWaiting());
            // Let go without a question: the job stops and the window closes quietly.
            w.CloseWithoutQuestion();
            ASSERT_TRUE(PumpUntil([&] { return closed; }));
        }
        EXPECT_FALSE(prompt.Pending());
        GMainWindowClosing = false;
    }
}

// The close question holds a running conversion while it is up: the job
// cannot end beneath a box that calls it running. No lets it go on; a job
// the user had paused stays paused.
TEST_F(MainWindow, TheCloseQuestionHoldsTheJobWhileItIsUp)
{
    const QString cancel = "Conversion in progress, do you want to cancel it?";
    for (const bool pausedBefore : {false, true}) {
        SCOPED_TRACE(pausedBefore ? "paused before" : "running");
        HeldJob job;
        TFrm_ReelforgeMain w(job.Options());
        bool closed = false;
        QObject::connect(&w, &TFrm_ReelforgeMain::Closed, [&] { closed = true; });
        Start(w);
        w.FSettings->Vp_PlaySoundEvents = false;
        // Used to get a job that is certainly under way. It is then let go again, since the
        // question has to do the holding here.
        job.StartAndHold(w);
        // Running again, as a job left alone is.
        job.driver->SetPaused(false);
        ASSERT_TRUE(PumpUntil([&] { return !job.driver->WorkerWaiting(); }));
        if (pausedBefore)
            w.ActPauseExecute();
        test::StrictPrompt prompt;
        prompt.Expect(cancel, {}, IDNO);
        bool heldWhileAsked = false;
        prompt.OnShown = [&](const test::StrictPrompt::Shown&) {
            // Checks the request to pause and then that the worker has really stopped. The second
            // takes time, so events are pumped while the box is up.
            heldWhileAsked = job.driver->Paused() &&
                             PumpUntil([&] { return job.driver->WorkerWaiting(); });
        };
        w.close();
        EXPECT_FALSE(closed);
        EXPECT_TRUE(heldWhileAsked);
        EXPECT_TRUE(w.Converting());
        // The question puts back the state it found and does not simply release the job. The menu
        // item's check mark must agree with the driver.
        EXPECT_EQ(job.driver->Paused(), pausedBefore);
        EXPECT_EQ(w.ActPause->isChecked(), pausedBefore);
        w.CloseWithoutQuestion();
        ASSERT_TRUE(PumpUntil([&] { return closed; }));
        EXPECT_FALSE(prompt.Pending());
        GMainWindowClosing = false;
    }
}

TEST_F(MainWindow, CloseAskedInsideTheEndHandlerCompletesAfterIt)
{
    HeldJob job;
    TFrm_ReelforgeMain w(job.Options());
    bool closed = false;
    QObject::connect(&w, &TFrm_ReelforgeMain::Closed, [&] { closed = true; });
    Start(w);
    RecordingPrompt prompt(IDYES);
    // The window's own handler is kept and called from the new one. Without that call the window
    // would never learn that the job has ended, and the close would wait for ever.
    auto windowEnd = job.driver->OnFinished;
    bool closeAsked = false;
    job.driver->OnFinished = [&](TSender s) {
        closeAsked = true;
        // Asked before the window has handled the end, so the close cannot complete here. It is
        // put off until windowEnd has done its work.
        w.close();
        EXPECT_FALSE(closed);
        windowEnd(s);
    };
    job.StartAndHold(w);
    job.driver->Abort();
    ASSERT_TRUE(PumpUntil([&] { return closed; }));
    EXPECT_TRUE(closeAsked);
    GMainWindowClosing = false;
}

TEST_F(MainWindow, DestroyedWhileAJobRuns)
{
    {
        SCOPED_TRACE("held at the gate");
        HeldJob job;
        // Held by a pointer so that the window can be destroyed at a chosen moment, while the job
        // object it refers to still exists.
        auto w = std::make_unique<TFrm_ReelforgeMain>(job.Options());
        w->AppEvtActivate();
        job.StartAndHold(*w);
        // The worker is paused in a loop that ends only when Checkpoint answers true, so the
        // destructor has to bring it out of the gate to get rid of the thread.
        w.reset();
    }
    {
        SCOPED_TRACE("just after Start");
        HeldJob job;
        auto w = std::make_unique<TFrm_ReelforgeMain>(job.Options());
        w->AppEvtActivate();
        // No events run between the start and the destruction. The worker may then be waiting for
        // a start handler that this thread has not run, and the destructor must not wait for it in
        // turn.
        w->StartJob();
        w.reset();
    }
    // Deliveries the destroyed windows' drivers posted find nobody.
    QCoreApplication::processEvents();
}

TEST_F(MainWindow, DestroyedWhileThePreviewRuns)
{
    RegisterInputPlugins();
    // One second at 25 pictures a second, with a key picture interval of 25: short to make, and
    // enough for a running preview.
    const QString clip = test::FfmpegFixture(
        "window_preview_1s.mkv", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1",
                                  "-c:v", "libx264", "-g", "25", "-pix_fmt", "yuv420p"});
    ASSERT_FALSE(clip.isEmpty());
    auto w = std::make_unique<TFrm_ReelforgeMain>(NoTemplates());
    w->AppEvtActivate();
    Tinput_titleset* titleset = w->FProject->AddTitleset();
    AddSource(*titleset, clip, 0);
    // Atomic, because the handler may be called from the preview's thread. The window is reset
    // before this counter goes out of scope, so the handler never outlives it.
    std::atomic<int> pictures{0};
    w->FPreviewStack->OnPicture = [&](const QImage&) { ++pictures; };
    ASSERT_TRUE(w->FPreviewStack->LoadTitleset(titleset));
    w->FPreviewStack->StartThread();
    // Once a picture has come, the preview is certainly at work when the window is destroyed.
    ASSERT_TRUE(PumpUntil([&] { return pictures > 0; }));
    w.reset();
    QCoreApplication::processEvents();
}

TEST_F(MainWindow, PreviewModeMachine)
{
    TFrm_ReelforgeMain w(NoTemplates());
    QStringList calls;
    bool templateShows = true;
    // The window's actions are replaced by recorders, so the test sees which ones a change of mode
    // calls and in which order.
    w.PreviewPlaces.ShowPreviewLogo = [&] { calls << "logo"; };
    w.PreviewPlaces.ShowTemplatePreview = [&] {
        calls << "template";
        return templateShows;
    };
    w.PreviewPlaces.TeardownPushPreview = [&] { calls << "teardown"; };
    w.PreviewPlaces.HideSlider = [&] { calls << "slider"; };
    w.PreviewPlaces.ClearLabel = [&] { calls << "label"; };
    auto record = [&](uint8_t from, uint8_t to) {
        // The old mode is set directly and not through SetPreviewMode, which would itself make
        // calls and stop the preview.
        w.FPreviewMode = from;
        calls.clear();
        const int stops = w.InputPreviewStops();
        w.SetPreviewMode(to);
        // Stops are seen through a counter and always noted last. The lists therefore say that a
        // stop happened, not when it came among the other calls.
        if (w.InputPreviewStops() > stops)
            calls << "stop";
        return calls;
    };
    // The calls a change of mode makes (another mode before), and a repeat.
    struct Row {
        uint8_t to;
        QStringList changed, repeated;
    };
    // Asking again for the current mode does nothing, except for the template, which may be
    // another one by then and is drawn again. Going to the input mode makes no call and leaves the
    // input preview running.
    const Row rows[] = {
        {PM_NONE, {"slider", "label", "teardown", "stop"}, {}},
        {PM_LOGO, {"logo", "stop"}, {}},
        {PM_TEMPLATE, {"template", "stop"}, {"template", "stop"}},
        {PM_INPUT, {}, {}},
        {PM_PUSH, {"stop"}, {}},
    };
    // Every mode is tried from every other and from itself, which relies on the modes being
    // consecutive numbers from PM_NONE to PM_PUSH.
    for (uint8_t from = PM_NONE; from <= PM_PUSH; ++from) {
        for (const Row& r : rows) {
            SCOPED_TRACE(QString("%1 -> %2").arg(from).arg(r.to).toStdString());
            EXPECT_EQ(record(from, r.to), from == r.to ? r.repeated : r.changed);
            EXPECT_EQ(w.FPreviewMode, r.to);
        }
    }

    // When the template cannot be shown, the input preview is stopped all the same, but the mode
    // does not change.
    templateShows = false;
    EXPECT_EQ(record(PM_LOGO, PM_TEMPLATE), QStringList({"template", "stop"}));
    EXPECT_EQ(w.FPreviewMode, PM_LOGO) << "the old mode stays";

    w.SetPreviewDisabled(true);
    EXPECT_FALSE(w.Toggle_VideoPreview->isEnabled());
    EXPECT_FALSE(w.toggle_preview->isEnabled());
    EXPECT_FALSE(w.Dkp_Preview->isVisible());
    // While the preview is disabled a change of mode is ignored altogether: no calls, no stop, and
    // the old mode stays.
    EXPECT_EQ(record(PM_LOGO, PM_NONE), QStringList());
    EXPECT_EQ(w.FPreviewMode, PM_LOGO);
    w.SetPreviewDisabled(false);
    EXPECT_TRUE(w.Toggle_VideoPreview->isEnabled());
    // Enabled again, the same change makes the full set of calls listed for PM_NONE above.
    EXPECT_EQ(record(PM_LOGO, PM_NONE), QStringList({"slider", "label", "teardown", "stop"}));
}
