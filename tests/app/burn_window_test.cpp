// The main window's burns over the scripted engine: stage and result tables
// read back from the status, tray, title, key store and a subscriber socket;
// the step after an operation (box, power-off, close); disc names; the DVD
// folder check of the folder browser; the deletion after a burn.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

#include "app/C_BrowseFolder.h"
#include "app/C_ParamHolder.h"
#include "app/F_ReelforgeMain.h"
#include "app/core/U_ReelforgeSettings.h"
#include "app/dialogs/F_SelectBurner.h"
#include "app/dialogs/browse_folder_dialog.h"
#include "app_test_support.h"
#include "browse_folder_support.h"
#include "engine/burn/U_EngineBase.h"
#include "model/titlesets.h"
#include "platform/app_instances.h"
#include "project_builder.h"
#include "support/fake_system_power.h"
#include "support/strict_prompt.h"
#include "test_home.h"

namespace kf {
namespace {

constexpr const char* kComplete = "Operation complete.";

QStringList LogTexts(const TLog& log)
{
    QStringList texts;
    for (int i = log.EntryCount() - 1; i >= 0; --i)
        texts << log.Entries(i).Text;
    return texts;
}

// A window over the scripted engine, serving an instance slot with one subscriber.
class BurnWindow : public ::testing::Test {
protected:
    test::TestHome home;
    QTemporaryDir dir;
    test::StrictPrompt prompt;
    std::unique_ptr<AppInstances> slots;
    std::shared_ptr<test::FakeSystemPower> power = std::make_shared<test::FakeSystemPower>();
    FakeBurnEngine* fake = nullptr;
    std::unique_ptr<TFrm_ReelforgeMain> w;
    std::unique_ptr<QLocalSocket> subscriber;
    bool closed = false;

    void SetUp() override
    {
        slots = std::make_unique<AppInstances>(dir.path() + "/run");
        ASSERT_EQ(slots->Acquire(), 0);
        SetBurnEngineFactory([this]() -> std::unique_ptr<IBurnEngine> {
            auto f = std::make_unique<FakeBurnEngine>();
            f->Writers = {{"ACME DVD-1", "/dev/sr0"}};
            f->SpeedFactors = {8.0f, 4.0f};
            f->Speeds = {11080, 5540};
            fake = f.get();
            return f;
        });
        TMainWindowOptions o;
        o.TemplatesFolder = QString();
        o.Instances = slots.get();
        o.SystemPower = power;
        w = std::make_unique<TFrm_ReelforgeMain>(o);
        QObject::connect(w.get(), &TFrm_ReelforgeMain::Closed, [this] { closed = true; });
        w->show();
        ASSERT_TRUE(test::PumpUntil([&] { return w->Started(); }));
        SetBurnEngineFactory({});
        ASSERT_NE(fake, nullptr);
        w->FSettings->Vp_PlaySoundEvents = false;
        w->FSettings->Gen_Workingfolder = dir.path() + "/work";
        QDir().mkpath(w->FSettings->Gen_Workingfolder);
        ASSERT_NO_FATAL_FAILURE(test::Subscribe(*slots, subscriber));
    }
    void TearDown() override
    {
        w.reset();
        GMainWindowClosing = false;
    }

    // The broadcasts read since the last call, as "code:value".
    QStringList Broadcasts()
    {
        test::PumpUntil([] { return false; }, 50);
        QStringList out;
        while (subscriber->canReadLine()) {
            const QString line = QString::fromUtf8(subscriber->readLine()).trimmed();
            static const QRegularExpression re(R"(\{"lParam":(\d+),"wParam":(\d+)\})");
            const auto m = re.match(line);
            if (m.hasMatch())
                out << m.captured(2) + ":" + m.captured(1);
        }
        return out;
    }
    QString Completion() const
    {
        return w->PH->ReadString(QStringLiteral("Completion_Status"), QString());
    }
};

TEST_F(BurnWindow, StageAndResultTables)
{
    struct Case {
        int result;
        const char* text;
    };
    const Case cases[] = {
        {0, "Initialization ok - Burning process has started"},
        {1, "Failed - No files in the folder"},
        {2, "Failed - IFO / BUP missing"},
        {3, "Failed - IFO contains invalid data"},
        {4, "Failed - Cannot get access to files"},
        {5, "Failed - Files are too big to fit on a DVD+/-R(W)"},
        {6, "Failed - Disc is not ready to be written"},
        {7, "Failed - Erasure of RW disc failed"},
        {8, "Failed - Not enough space in working folder"},
        {9, "Failed - Image cannot be built (out of space?)"},
        {10, "Failed - Disc formatting failed"},
        {11, "Failed - Burner is busy"},
        {12, "Failed - initialization of burner failed"},
        {13, "Failed - Failed to start data buffering (out of memory?)"},
        {14, "Failed - Bad disc"},
        {15, "Burning maybe good but finalization has failed"},
        {16, "Failed - Write error or aborted by user"},
        {17, "Sucessfully completed"},
        {99, "Unknown write completion status"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        Broadcasts();
        w->BurnerStatus(BEV_CHECKING, 0);
        EXPECT_TRUE(w->Burning());
        EXPECT_EQ(w->SbStatus->text(), "Browsing files...");
        EXPECT_EQ(w->Tray->toolTip(), "Browsing files...");
        EXPECT_EQ(Completion(), "burning");
        EXPECT_FALSE(w->ActBurnDvd->isEnabled());
        w->BurnerStatus(BEV_SIZING, 0);
        EXPECT_EQ(w->SbStatus->text(), "Caching files...");
        w->BurnerStatus(BEV_WRITING, 32768);
        EXPECT_EQ(w->windowTitle(), "Kinofold - 50.0%");
        EXPECT_EQ(w->Tray->toolTip(), "Burning, 50.0% completed");
        w->BurnerStatus(BEV_FINALIZING, 65535);
        EXPECT_EQ(w->windowTitle(), "Kinofold");
        EXPECT_EQ(w->SbStatus->text(), "Finalizing...");
        if (c.result != 0)
            prompt.Expect(c.result == 17 ? kComplete : "Operation failed. See the log for details.",
                          "Kinofold");
        w->BurnerStatus(BEV_FINISHED, c.result);
        EXPECT_EQ(w->SbStatus->text(), c.text);
        QStringList expected = {"8:0", "9:32768"};
        if (c.result == 0) {
            // Started, not ended.
            EXPECT_TRUE(w->Burning());
            EXPECT_EQ(Completion(), "burning");
        } else {
            EXPECT_FALSE(w->Burning());
            EXPECT_TRUE(w->ActBurnDvd->isEnabled());
            EXPECT_EQ(w->Tray->toolTip(), c.text);
            EXPECT_EQ(Completion(), c.result == 17 ? "ok" : "failed");
            expected << (c.result == 17 ? "10:1" : "10:0");
        }
        EXPECT_EQ(Broadcasts(), expected);
    }
    // Device count changes go to the log only.
    w->BurnerStatus(BEV_DRIVES_CHANGED, 3);
    EXPECT_TRUE(LogTexts(w->Log).contains("Number of CD/DVD devices changed. Now 3"));
}

TEST_F(BurnWindow, EngineLogLinesWithTheirSeverity)
{
    // From the engine's thread, through its handler, in order; the engine
    // keeps the blank after the severity's colon.
    fake->Raise(BEV_LOG, EVT_WARNING, "Warning: 100% of the buffer used");
    fake->Raise(BEV_LOG, EVT_INFO, "Info: drive ready");
    fake->WaitIdle();
    ASSERT_TRUE(test::PumpUntil([&] { return LogTexts(w->Log).contains("BURN:  drive ready"); }));
    const QStringList log = LogTexts(w->Log);
    const int warning = log.indexOf("BURN:  100% of the buffer used");
    ASSERT_GE(warning, 0);
    EXPECT_EQ(w->Log.Entries(w->Log.EntryCount() - 1 - warning).Severity, EVT_WARNING);
    // With arguments the text is a format.
    w->BurnerLog(EVT_ERROR, "speed %d", {TFormatArg(4)});
    EXPECT_TRUE(LogTexts(w->Log).contains("BURN: speed 4"));
}

TEST_F(BurnWindow, BurnThroughTheDialogAndTheEngine)
{
    const QString folder = dir.path() + "/work/My Film";
    QDir().mkpath(folder + "/VIDEO_TS");
    QFile f(folder + "/VIDEO_TS/VIDEO_TS.IFO");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'x'));
    f.close();
    w->FDvdFolder = folder;
    w->FSettings->Burn_delete_files = true;
    w->FSettings->Burn_Dont_Eject_At_Completion = true;
    w->FSettings->Burn_SAO_Options = 2;
    w->FSettings->Burn_Speed = "x4";
    prompt.Expect(kComplete);
    QTimer::singleShot(0, w->Frm_CheckMedia, [&] {
        TFrm_CheckMedia& d = *w->Frm_CheckMedia;
        EXPECT_TRUE(d.ck_DeleteFolder->isChecked());
        EXPECT_TRUE(d.Ck_DontEject->isChecked());
        EXPECT_EQ(d.Ed_Volume_Name->text(), "My Film");
        fake->Raise(BEV_MEDIA_CHANGED, 0);
        fake->WaitIdle();
        QCoreApplication::processEvents();
        for (int i = 0; i < TFrm_CheckMedia::kCountdownSeconds && d.isVisible(); ++i)
            d.countdownTimer();
    });
    ASSERT_TRUE(w->StartBurn(false, w->GetDiscName(false)));
    ASSERT_TRUE(test::PumpUntil([&] { return Completion() == "ok"; }));
    EXPECT_EQ(fake->LastFolder, folder);
    EXPECT_EQ(fake->LastDiscName, "My Film");
    EXPECT_EQ(fake->LastSpeed, 5540);
    EXPECT_TRUE(w->FBurner->GetDontAutoEject());
    EXPECT_EQ(w->FBurner->GetDVDRWritingModeAffinity(), 2);
    EXPECT_EQ(Broadcasts(), (QStringList{"8:0", "9:0", "9:65535", "10:1"}));
    // A fresh folder of our own goes after the burn.
    EXPECT_FALSE(QFileInfo::exists(folder));
    const QStringList log = LogTexts(w->Log);
    EXPECT_TRUE(log.contains("Burned folder: \"" + folder + "\""));
    EXPECT_TRUE(log.contains("Disc name: \"My Film\""));
    EXPECT_TRUE(log.contains("Folder " + folder + " has been removed"));

    // Cancelled dialog: nothing starts.
    const int starts = fake->Starts;
    QTimer::singleShot(0, w->Frm_CheckMedia, [&] { w->Frm_CheckMedia->reject(); });
    EXPECT_FALSE(w->StartBurn(true, "x"));
    EXPECT_EQ(fake->Starts, starts);
}

TEST_F(BurnWindow, AConversionWhoseBurnIsCancelledStillReports)
{
    // A finished conversion's disc (its folder, 4 KiB plus 2 KiB) and the
    // project it came from, whose advisor the burn dialog hides.
    const QString folder = dir.path() + "/work/My Film";
    QDir().mkpath(folder + "/VIDEO_TS");
    test::MakeSizedFile(folder + "/VIDEO_TS", "VIDEO_TS.IFO", 4096);
    test::MakeSizedFile(folder + "/VIDEO_TS", "VTS_01_1.VOB", 2048);
    test::AddSimpleTitle(*w->FProject, test::MakeSizedFile(dir.path(), "film.mpg", 1000), 60);
    w->SetOperation(TFrm_ReelforgeMain::OP_IDLE);
    const QString advisor = w->LbStatus->text();
    ASSERT_TRUE(advisor.contains("Conversion advisor")) << advisor.toStdString();

    // Five seconds of work around a pause, then sixteen at the burn box:
    // the report counts the work.
    int64_t now = 0;
    w->m_jobTally.Clock = [&now] { return now; };
    w->SetOperation(TFrm_ReelforgeMain::OP_CONVERTING);
    w->Log.LogWarning("one");
    w->Log.LogError("two");
    w->Log.LogInfo("not counted");
    now += 2000;
    w->SetPaused(true);
    now += 30000;
    w->SetPaused(false);
    now += 3000;
    w->FDvdFolder = folder;
    w->SetOperation(TFrm_ReelforgeMain::OP_IDLE);
    prompt.Expect(kComplete);
    QTimer::singleShot(0, w->Frm_CheckMedia, [&] {
        EXPECT_EQ(w->LbStatus->text(), advisor);  // the advisor stays whole beside its light
        now += 16000;
        w->Frm_CheckMedia->reject();
    });
    EXPECT_FALSE(w->StartBurn(false, "x"));
    ASSERT_EQ(prompt.ShownPrompts().size(), 1u);
    const QStringList lines = prompt.ShownPrompts().back().text.split("\r\n");
    ASSERT_EQ(lines.size(), 6) << lines.join('|').toStdString();
    EXPECT_EQ(lines.mid(0, 4), (QStringList{"Operation complete.", "", "DVD folder: " + folder,
                                            "Size on disc: 6 Kb."}));
    EXPECT_EQ(lines[4], "Time taken: 00:00:05");
    EXPECT_EQ(lines[5], "Warnings and errors in the log: 2");
    EXPECT_EQ(w->LbStatus->text(), advisor);

    // The job is over: a burn of a chosen folder, cancelled, says nothing.
    QTimer::singleShot(0, w->Frm_CheckMedia, [&] { w->Frm_CheckMedia->reject(); });
    EXPECT_FALSE(w->StartBurn(true, "x"));
    EXPECT_EQ(prompt.ShownPrompts().size(), 1u);
}

// A run told to close when done ends when the burn box after its job is
// cancelled (no writer, nobody there), with status 1: the burn it was
// asked for did not happen. No box is left waiting.
TEST_F(BurnWindow, ARunToldToCloseEndsWhenItsBurnIsCancelled)
{
    w->SetOperation(TFrm_ReelforgeMain::OP_CONVERTING);
    w->SetOperation(TFrm_ReelforgeMain::OP_IDLE);
    w->ActCloseOnTerminate->setChecked(true);
    QTimer::singleShot(0, w->Frm_CheckMedia, [&] { w->Frm_CheckMedia->reject(); });
    EXPECT_FALSE(w->StartBurn(false, "x"));
    ASSERT_TRUE(test::PumpUntil([&] { return closed; }));
    EXPECT_EQ(w->ExitCode(), 1);
}

TEST_F(BurnWindow, NoWriterIsSaidInTheDialogAndTheLog)
{
    // The device folder as the dialog sees it: no drive, then one it can use
    // but which the engine does not list.
    QTemporaryDir dev;
    w->Frm_CheckMedia->DeviceFolder = dev.path();
    fake->Writers.clear();
    struct Case {
        bool withDrive;
        QString advice;
    };
    const Case cases[] = {
        {false, "The system shows no optical drive (" + dev.path() +
                    "/sr*). Check that the drive is connected and switched on."},
        {true, dev.path() + "/sr0 cannot write DVDs, or another program holds it."},
    };
    for (const Case& c : cases) {
        if (c.withDrive)
            test::MakeSizedFile(dev.path(), "sr0", 0);
        const QString expected = "No DVD writer was found. " + c.advice;
        QString shown;
        bool burnEnabled = true;
        QTimer::singleShot(0, w->Frm_CheckMedia, [&] {
            shown = w->Frm_CheckMedia->LbTitle->text();
            burnEnabled = w->Frm_CheckMedia->BtBurn->isEnabled();
            w->Frm_CheckMedia->reject();
        });
        EXPECT_FALSE(w->StartBurn(true, "x"));
        EXPECT_EQ(shown, expected);
        EXPECT_FALSE(burnEnabled);
        EXPECT_EQ(w->Log.Entries(0).Text, expected);
        EXPECT_EQ(w->Log.Entries(0).Severity, EVT_WARNING);
    }
    if (::geteuid() != 0) {
        // A drive the user may not open: the access is what to ask for.
        QFile::setPermissions(dev.path() + "/sr0", QFile::ReadOwner);
        EXPECT_TRUE(w->Frm_CheckMedia->NoWriterText().contains(
            "You may not use " + dev.path() + "/sr0. Ask for access to the optical drive devices"));
    }
}

TEST_F(BurnWindow, DeletionRefusesHomeAndWorkingFolder)
{
    const QString work = w->FSettings->Gen_Workingfolder;
    const QString fresh = work + "/fresh";
    QDir().mkpath(fresh + "/VIDEO_TS");
    struct Case {
        QString folder;
        bool removed;
    };
    const Case cases[] = {{QDir::homePath(), false},
                          {work, false},
                          {work + "/", false},
                          {dir.path(), false},  // holds the working folder
                          {"/", false},
                          {fresh, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        w->FDvdFolder = c.folder;
        EXPECT_EQ(w->DeleteDvdFolder(), c.removed);
        EXPECT_EQ(QFileInfo::exists(c.folder), !c.removed);
    }
    EXPECT_TRUE(QFileInfo::exists(work));
    EXPECT_TRUE(LogTexts(w->Log).contains(
        "Folder " + work + " is not removed: it is or holds the home or working folder"));
}

// The guard compares folders, not spellings: a link on the way to the
// burned folder, the working folder or the home hides nothing. The links sit
// above the last piece, which the deletion itself would walk through.
TEST_F(BurnWindow, DeletionRefusesHomeAndWorkingFolderReachedThroughLinks)
{
    const QString work = dir.path() + "/work";
    const QString home = QDir::homePath();
    const QString links = dir.path() + "/links";
    ASSERT_TRUE(QDir().mkpath(links));
    ASSERT_TRUE(QFile::link(dir.path(), links + "/to-dir"));
    ASSERT_TRUE(QFile::link(QFileInfo(home).absolutePath(), links + "/to-homes"));
    ASSERT_TRUE(QFile::link(home, links + "/to-home"));
    const QString viaLink = links + "/to-dir/work";
    struct Case {
        const char* name;
        QString folder;      // burned
        QString working;     // the setting
        QString homeVar;     // HOME while deciding
        QString kept;        // a disc folder that must survive
        bool removed;
    };
    const Case cases[] = {
        {"working folder through a link", viaLink, work, home, work + "/VIDEO_TS", false},
        {"working folder set through a link", work, viaLink, home, work + "/VIDEO_TS", false},
        {"parent of the working folder through a link", links + "/to-dir", work, home,
         work + "/VIDEO_TS", false},
        {"home through a link", links + "/to-homes/" + QFileInfo(home).fileName(), work, home,
         home + "/VIDEO_TS", false},
        {"home set through a link", home, work, links + "/to-home", home + "/VIDEO_TS", false},
        {"a fresh folder through a link", viaLink + "/fresh", work, home, work + "/VIDEO_TS",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir().mkpath(c.kept));
        ASSERT_TRUE(QDir().mkpath(work + "/fresh/VIDEO_TS"));
        w->FSettings->Gen_Workingfolder = c.working;
        w->FDvdFolder = c.folder;
        qputenv("HOME", c.homeVar.toUtf8());
        const bool removed = w->DeleteDvdFolder();
        qputenv("HOME", home.toUtf8());
        EXPECT_EQ(removed, c.removed);
        EXPECT_TRUE(QFileInfo::exists(c.kept));
        EXPECT_EQ(QFileInfo::exists(work + "/fresh"), !c.removed);
    }
}

TEST_F(BurnWindow, AfterOperationStep)
{
    // Box, then the cancelled box.
    prompt.Expect(kComplete);
    w->AfterOperationComplete();
    w->FCancelRequested = true;
    prompt.Expect("Operation cancelled.");
    w->AfterOperationComplete();
    w->FCancelRequested = false;
    EXPECT_EQ(power->Calls, 0);

    // A refused power-off is logged; the window closes either way.
    power->Answer = "org.freedesktop.login1: Access denied";
    w->ActShutDown->setChecked(true);
    w->AfterOperationComplete();
    ASSERT_TRUE(test::PumpUntil([&] { return closed; }));
    EXPECT_EQ(power->Calls, 1);
    const QStringList log = LogTexts(w->Log);
    EXPECT_TRUE(log.contains("Computer shut down initiated"));
    EXPECT_TRUE(log.contains(
        "The computer cannot be shut down: org.freedesktop.login1: Access denied"));
    EXPECT_TRUE(w->ActShutDown->isEnabled());
    EXPECT_TRUE(w->ActCloseOnTerminate->isEnabled());
}

TEST_F(BurnWindow, DiscAndDvdNames)
{
    struct Case {
        const char* folder;
        const char* project;
        bool useProject;
        const char* disc;
        const char* dvdName;
    };
    const Case cases[] = {
        {"/work/MyMovie/VIDEO_TS", "", false, "MyMovie", "MyMovie"},
        {"/work/MyMovie/video_ts/", "", false, "MyMovie", "MyMovie"},
        {"/work/MyMovie/", "Project", true, "Project", "MyMovie"},
        {"/work/MyMovie/", "", true, "MyMovie", "MyMovie"},
        {"/work/MyMovie/", "Project", false, "MyMovie", "MyMovie"},
        {"/work/A name longer than thirty-two characters", "", false,
         "A name longer than thirty-two ch", "A name longer than thirty-two characters"},
        {"/VIDEO_TS", "", false, "", "Kinofold"},
        {"/VIDEO_TS/VIDEO_TS", "", false, "", "Kinofold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        w->FDvdFolder = c.folder;
        w->FProject->Project_Name = c.project;
        EXPECT_EQ(w->GetDiscName(c.useProject), c.disc);
        EXPECT_EQ(TFrm_ReelforgeMain::DvdNameOf(c.folder), c.dvdName);
    }
}

TEST_F(BurnWindow, FolderBrowserOkOnlyForDvdFolders)
{
    const QString d = dir.path();
    auto make = [&](const QString& file) {
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    };
    make(d + "/upper/VIDEO_TS/VIDEO_TS.IFO");
    make(d + "/lower/video_ts/video_ts.ifo");
    make(d + "/direct/VIDEO_TS.IFO");
    make(d + "/mixed/Video_Ts/Video_TS.Ifo");
    QDir().mkpath(d + "/empty");
    make(d + "/wrongname/VIDEO_TS.BUP");
    struct Case {
        QString folder;
        bool ok;
    };
    const Case cases[] = {{d + "/upper", true},         {d + "/upper/VIDEO_TS", true},
                          {d + "/lower", true},         {d + "/direct", true},
                          {d + "/mixed", true},         {d + "/empty", false},
                          {d + "/wrongname", false},    {d + "/missing", false}};
    for (const Case& c : cases)
        EXPECT_EQ(TFrm_ReelforgeMain::HoldsDvdVideo(c.folder), c.ok) << c.folder.toStdString();

    // Through the folder dialog: OK follows the selection.
    w->BFF->SetPath(d);
    const bool chosen = test::ExecuteWith(*w->BFF, [&](TBrowseFolderDialog& dialog) {
        for (const Case& c : cases) {
            if (!QFileInfo::exists(c.folder))
                continue;
            dialog.SelectPath(c.folder);
            QCoreApplication::processEvents();
            EXPECT_EQ(dialog.OkButton()->isEnabled(), c.ok) << c.folder.toStdString();
        }
        dialog.SelectPath(d + "/lower");
        QCoreApplication::processEvents();
        dialog.OkButton()->click();
    });
    EXPECT_TRUE(chosen);
    EXPECT_EQ(QDir::cleanPath(w->BFF->Path()), QDir::cleanPath(d + "/lower"));

    // The action's dialog is captioned after the action, not after the program.
    QString caption;
    QTimer::singleShot(0, [&] {
        if (QDialog* dialog = w->BFF->Dialog()) {
            caption = dialog->windowTitle();
            dialog->reject();
        }
    });
    w->ActBurnDvdExecute();
    EXPECT_EQ(caption, "Burn a project already converted");
}

}  // namespace
}  // namespace kf
