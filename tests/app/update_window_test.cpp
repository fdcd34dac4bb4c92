// The main window's side of the update check: the permission question and
// what its answers store, the automatic and manual reports, the start-up
// check against a local https server, and the "co" switch. Offscreen, each
// case in a home of its own.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "app/C_NetUpdater.h"
#include "app/C_TextStorage.h"
#include "app/F_ReelforgeMain.h"
#include "app/core/U_ReelforgeSettings.h"
#include "app/dialogs/F_AskForUpdatecheck.h"
#include "app_test_support.h"
#include "https_test_server.h"
#include "platform/audio/fake_audio_out.h"
#include "support/fixtures.h"
#include "support/strict_prompt.h"
#include "test_home.h"

using namespace kf;
using kf::test::PumpUntil;

namespace {

// The window reads its update site from this key while it is constructed, so a test that wants a
// site writes NetUpdate_Site here before Make().
const QString kKey = QStringLiteral("Software\\QEL\\Kinofold\\NetUpdate");
const QString kQuestion = "A new version is available.\r\nDo you want to open the update site.";

TMainWindowOptions NoTemplates()
{
    TMainWindowOptions o;
    o.TemplatesFolder = QString();
    return o;
}

// Holds one window with its surroundings replaced: addresses to open are recorded instead of
// reaching a browser, and sounds can go to a fake sink. A test calls Make(), changes the updater
// or the settings, then calls Start(), because start-up is when the automatic check and the
// switches act.
class UpdateWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A process-wide flag that outlives each window, so it is cleared before and after every
        // case; left true, it would make the next window refuse its update check.
        GMainWindowClosing = false;
        SetDocumentOpener([this](const QUrl& u) {
            opened << u;
            return true;
        });
    }
    void TearDown() override
    {
        // The window goes first, while the opener, the audio factory and the home it was made with
        // are still in place.
        w.reset();
        SetDocumentOpener(nullptr);
        SetAudioOutFactory(nullptr);
        GMainWindowClosing = false;
    }
    // Made after the test has put its values into the key store.
    void Make(TMainWindowOptions o = NoTemplates())
    {
        w = std::make_unique<TFrm_ReelforgeMain>(std::move(o));
        // Silent unless a test calls ListenForSounds().
        w->FSettings->Vp_PlaySoundEvents = false;
        QObject::connect(w.get(), &TFrm_ReelforgeMain::Closed, [this] { closed = true; });
    }
    void Start()
    {
        w->show();
        // A failed ASSERT here returns from Start() only; the calling test goes on.
        ASSERT_TRUE(PumpUntil([&] { return w->Started(); }));
    }
    // The update sound's file, played into a fake sink.
    void ListenForSounds()
    {
        // Needs Make() first, since it changes the settings of the existing window.
        SetAudioOutFactory(FakeAudioOut::Factory(sink));
        sink->SetAutoPlay(true);
        w->FSettings->Vp_PlaySoundEvents = true;
        w->FSettings->Vp_OnUpdateAvailable = test::FfmpegFixture(
            "update-beep.wav", {"-f", "lavfi", "-i", "sine=frequency=660:duration=0.2", "-ac", "2"});
    }
    QStringList LogTexts(int from) const
    {
        QStringList texts;
        // Entry 0 is the newest, so this walks from the first entry added after `from` up to the
        // latest. With 12 entries and from = 10 it reads index 1, then 0.
        for (int i = w->Log.EntryCount() - 1 - from; i >= 0; --i)
            texts << w->Log.Entries(i).Text;
        return texts;
    }

    // Declared before the window, so it is constructed earlier and destroyed later than anything
    // that reads its store.
    test::TestHome home;
    std::unique_ptr<TFrm_ReelforgeMain> w;
    std::shared_ptr<FakeAudioOut> sink = std::make_shared<FakeAudioOut>();
    QList<QUrl> opened;
    bool closed = false;
};

TEST_F(UpdateWindow, PermissionAnswersAndWhatTheyStore)
{
    Make();
    // Inputs first, then the expected results. A plain No refuses this one check but leaves
    // checking on; No with the box ticked turns the setting off, and the bypass flag stays false
    // because there is nothing left to ask about.
    struct Case {
        const char* what;
        bool closing, checkOn, bypass;
        int button;  // 0: no dialog, 1 Yes, 2 No
        bool dontAsk;
        bool allowed, checkAfter, bypassAfter, saved;
    } cases[] = {
        {"closing", true, true, false, 0, false, false, true, false, false},
        {"setting off", false, false, false, 0, false, false, false, false, false},
        {"bypass", false, true, true, 0, false, true, true, true, false},
        {"Yes", false, true, false, 1, false, true, true, false, true},
        {"Yes, do not ask again", false, true, false, 1, true, true, true, true, true},
        {"No", false, true, false, 2, false, false, true, false, true},
        {"No, do not ask again", false, true, false, 2, true, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TReelforgeSettings& s = *w->FSettings;
        s.Gen_CheckForUpdate = c.checkOn;
        s.Gen_BypassPromptForUpdateDialog = c.bypass;
        // The theme serves as a probe for saving: "before" is stored and "after" exists only in
        // memory, so reading "after" back proves that the request saved the settings.
        s.Gen_Theme = "before";
        ASSERT_TRUE(s.SaveToRegistry());
        // Only a save puts this into the store.
        s.Gen_Theme = "after";
        GMainWindowClosing = c.closing;
        QString shownText;
        bool shown = false;
        // Queued before the request because the dialog blocks inside it; the timer fires in the
        // dialog's own event loop and presses the button there.
        QTimer::singleShot(0, w.get(), [&] {
            TFrm_SearchUpdate* d = w->Frm_SearchUpdate;
            if (!d->isVisible())
                return;
            shown = true;
            shownText = d->lb_searchupdatetitle->text();
            // The window keeps one dialog for all cases, so the tick left by "Yes, do not ask
            // again" must be gone when the "No" case opens it.
            EXPECT_FALSE(d->CkDontAsk->isChecked());
            d->CkDontAsk->setChecked(c.dontAsk);
            (c.button == 1 ? d->BtYes : d->BtNo)->click();
        });
        bool allowed = true;
        w->NetUpdateUpdateCheckRequest(w->NetUpdate, allowed);
        // In cases without a dialog the timer is still pending. It has to run now, as its lambda
        // refers to locals of this iteration.
        QCoreApplication::processEvents();
        GMainWindowClosing = false;
        EXPECT_EQ(allowed, c.allowed);
        EXPECT_EQ(shown, c.button != 0);
        if (shown) {
            EXPECT_EQ(shownText,
                      "Do you allow Kinofold to connect to the internet to search for an update?");
        }
        // A second settings object, so the values come from the store and not from the window's
        // memory.
        TReelforgeSettings stored(".");
        stored.LoadFromRegistry();
        EXPECT_EQ(stored.Gen_Theme, c.saved ? "after" : "before");
        if (c.saved) {
            EXPECT_EQ(stored.Gen_CheckForUpdate, c.checkAfter);
            EXPECT_EQ(stored.Gen_BypassPromptForUpdateDialog, c.bypassAfter);
        }
        EXPECT_EQ(s.Gen_CheckForUpdate, c.checkAfter);
        EXPECT_EQ(s.Gen_BypassPromptForUpdateDialog, c.bypassAfter);
    }
    EXPECT_EQ(w->Frm_SearchUpdate->windowTitle(), "Check for update");
}

TEST_F(UpdateWindow, AutomaticReportAsksOpensHttpsOnlyAndCloses)
{
    Make();
    Start();
    ListenForSounds();
    // Entries written during start-up are left out of the comparison below.
    const int before = w->Log.EntryCount();
    // Filled in by hand in place of a fetch; the report handler takes the version and the page
    // from the updater.
    w->NetUpdate->LatestVersion = "9.1.0.0";
    w->NetUpdate->DownloadPage = "https://example.org/products/kinofold/?source=update";
    {
        test::StrictPrompt prompt;
        // The answer is queued before the report, since the box opens and closes within that call.
        prompt.Expect(kQuestion, "Kinofold", IDNO);
        w->NetUpdateUpdateCheckReport(w->NetUpdate, true);
        // A plain http page is never opened, and the window stays.
        w->NetUpdate->DownloadPage = "http://example.org/download";
        prompt.Expect(kQuestion, "Kinofold", IDYES);
        w->NetUpdateUpdateCheckReport(w->NetUpdate, true);
        EXPECT_TRUE(opened.isEmpty());
        EXPECT_FALSE(closed);
        w->NetUpdateUpdateCheckReport(w->NetUpdate, false);
        // Playback goes on after the report returns, so the loop is pumped until the sink has
        // received data.
        EXPECT_TRUE(PumpUntil([&] { return !sink->Written().isEmpty(); }));

        w->NetUpdate->DownloadPage = "https://example.org/products/kinofold/?source=update";
        prompt.Expect(kQuestion, "Kinofold", IDYES);
        w->NetUpdateUpdateCheckReport(w->NetUpdate, true);
    }
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].toString(), "https://example.org/products/kinofold/?source=update");
    EXPECT_TRUE(closed);
    const QString newer = "Newer version (9.1.0.0) is available on internet";
    // Four reports give five lines: the refused one logs the newer version, the http one logs it
    // and then the rejected address, the third says up to date, and the https one logs the newer
    // version again.
    EXPECT_EQ(LogTexts(before),
              QStringList({newer, newer,
                           "Unable to reach the Internet update site (Only https addresses are allowed)",
                           "Version is up to date", newer}));

    // Closing: reports and failures are left alone.
    const int after = w->Log.EntryCount();
    w->NetUpdateUpdateCheckReport(w->NetUpdate, true);
    w->NetUpdateUpdateCheckFailure(w->NetUpdate, "gone", 0);
    EXPECT_EQ(w->Log.EntryCount(), after);
}

TEST_F(UpdateWindow, ManualCheckWithoutASiteSaysSo)
{
    Make();
    Start();
    EXPECT_TRUE(w->NetUpdate->WebBaseForUpdateFiles.isEmpty());
    EXPECT_TRUE(w->NetUpdate->DownloadPage.isEmpty());
    const int before = w->Log.EntryCount();
    test::StrictPrompt prompt;
    // Nothing was fetched: the box and the log say what is missing, not
    // that the Internet might be.
    const QString noSite =
        "No update site is set up: this copy of the program cannot check for updates.";
    prompt.Expect(noSite, "Kinofold");
    w->MnucheckUpdate->trigger();
    // Checked without pumping events: the refusal comes inside trigger(), and no request is left
    // under way.
    EXPECT_FALSE(w->NetUpdate->Running());
    EXPECT_EQ(LogTexts(before), QStringList{noSite});
    // The text is one of the window's own, for the language files.
    EXPECT_TRUE(w->main_ts->Items().contains(noSite));
}

// The site comes from the key store; start-up checks by itself when the
// settings want it, and the manual check reports through the window's boxes.
TEST_F(UpdateWindow, ConfiguredSiteIsCheckedAtStartUpAndByHand)
{
    test::HttpsTestServer server;
    ASSERT_TRUE(test::TestCertificates().Ok);
    ASSERT_TRUE(server.Listen());
    AppKeyStore(KeyRoot::CurrentUser).WriteString(kKey, "NetUpdate_Site", server.Site() + "/");
    Make();
    TNetUpdater& u = *w->NetUpdate;
    EXPECT_EQ(u.WebBaseForUpdateFiles, server.Site() + "/");
    EXPECT_EQ(u.DownloadPage, server.Site() + "/products/kinofold/?source=update");
    // Certificate, delay and settings must all be set between Make() and Start(), because the
    // start-up check uses them as soon as it runs.
    u.CaCertificates = QList<QSslCertificate>{test::TestCertificates().Server};
    u.StartDelayMs = 0;
    w->FSettings->Gen_CheckForUpdate = true;
    // Gives permission without the dialog, which would otherwise wait for an answer during
    // start-up.
    w->FSettings->Gen_BypassPromptForUpdateDialog = true;
    server.Response = test::HttpsTestServer::Answer("200 OK", u.CurrentVersion().toUtf8());
    const int before = w->Log.EntryCount();
    Start();
    ASSERT_TRUE(PumpUntil([&] { return LogTexts(before).contains("Version is up to date"); }));
    // The log line can come before the updater is idle; the manual check below should begin with
    // no other check running.
    ASSERT_TRUE(PumpUntil([&] { return !u.Running(); }));
    EXPECT_EQ(server.Requests.size(), 1);

    test::StrictPrompt prompt;
    // The same result that start-up only logged is shown in a box when the user asked for the
    // check.
    prompt.Expect("No update available.", "Kinofold");
    w->MnucheckUpdate->trigger();
    ASSERT_TRUE(PumpUntil([&] { return !u.Running(); }));
    EXPECT_EQ(server.Requests.size(), 2);

    server.Response = test::HttpsTestServer::Answer("200 OK", "999.0.0.0");
    prompt.Expect(kQuestion, "Kinofold", IDYES);
    w->MnucheckUpdate->trigger();
    ASSERT_TRUE(PumpUntil([&] { return !u.Running(); }));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].toString(),
              "https://" + server.Site() + "/products/kinofold/?source=update");
    EXPECT_FALSE(closed);  // a manual check leaves the window open

    // With the setting off, start-up asks nobody.
    w.reset();
    // The site is still in the store, so the new window has one too and only the setting below
    // keeps it from checking.
    Make();
    w->NetUpdate->StartDelayMs = 0;
    w->FSettings->Gen_CheckForUpdate = false;
    Start();
    QThread::msleep(100);
    EXPECT_FALSE(w->NetUpdate->Running());
    // One request from the first start-up and two from the manual checks; the second start-up
    // added none.
    EXPECT_EQ(server.Requests.size(), 3);
}

TEST_F(UpdateWindow, CoSwitchWritesTheControlFile)
{
    QTemporaryDir dir;
    TMainWindowOptions o = NoTemplates();
    o.Arguments = {"-co"};
    Make(o);
    // Set before Start(), which is when the switch is carried out, so that the file lands in the
    // temporary folder. The "update" subfolder is not there yet and has to be created by the
    // program.
    w->NetUpdate->ProgramFolder = dir.path();
    Start();
    ASSERT_TRUE(PumpUntil([&] { return QFile::exists(dir.filePath("update/kinofold3.htm")); }));
    QFile f(dir.filePath("update/kinofold3.htm"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file must open with the running version followed directly by a tab; what comes after is
    // not compared.
    EXPECT_TRUE(f.readAll().startsWith(w->NetUpdate->CurrentVersion().toUtf8() + '\t'));
}

}  // namespace
