// The main window's update check (automatic at start-up, manual from the
// Help menu) and its small dialogs: the permission question, About, the
// movie duration and the chapter time.
#include <QAction>
#include <QCheckBox>
#include <QMenu>

#include "app/C_NetUpdater.h"
#include "app/C_TextStorage.h"
#include "app/F_ReelforgeMain.h"
#include "app/core/event_sounds.h"
#include "app/core/U_ReelforgeSettings.h"
#include "app/core/app_key_stores.h"
#include "app/dialogs/F_About.h"
#include "app/dialogs/F_AskForUpdatecheck.h"
#include "app/dialogs/F_Movieduration.h"
#include "app/dialogs/F_TimeEdit.h"
#include "foundation/U_UnicodeUtils.h"

namespace kf {

namespace {

// The %s here takes the failure reason, the one in kNewerVersion the latest version. The texts
// pass through MainText before they are logged or shown.
const char* const kCannotReach = "Unable to reach the Internet update site (%s)";
const char* const kNewerVersion = "Newer version (%s) is available on internet";
const char* const kUpToDate = "Version is up to date";
const char* const kNewVersion = "A new version is available.";
const char* const kOpenSite = "Do you want to open the update site.";
const char* const kCheckFailed = "Check for update failed, Internet access might be unavailable.";
const char* const kSeeLog = "See the log for more details.";
const char* const kNoUpdate = "No update available.";
const char* const kNoSiteSetUp =
    "No update site is set up: this copy of the program cannot check for updates.";

// Where the update check keeps its record and reads its site.
const QString kUpdateKey = QStringLiteral("Software\\QEL\\Kinofold\\NetUpdate");
const QString kSiteValue = QStringLiteral("NetUpdate_Site");
const QString kDownloadPageValue = QStringLiteral("NetUpdate_DownloadPage");
// Starts with a slash, which is why BuildUpdateControls strips trailing slashes from the site
// before joining the two.
const QString kProductPagePath = QStringLiteral("/products/kinofold/?source=update");

QString Joined(const QString& First, const QString& Second)
{
    return First + QStringLiteral("\r\n") + Second;
}

}  // namespace

QStringList UpdateMainTexts()
{
    return {QString::fromUtf8(kCannotReach), QString::fromUtf8(kNewerVersion),
            QString::fromUtf8(kUpToDate),    QString::fromUtf8(kNewVersion),
            QString::fromUtf8(kOpenSite),    QString::fromUtf8(kCheckFailed),
            QString::fromUtf8(kNoUpdate),    QString::fromUtf8(kNoSiteSetUp)};
}

// Sets up the updater with the handlers of the automatic check, then the question dialog and the
// menu entry. MnuHelp must exist by now, and StartUpdateCheck may run only after this.
void TFrm_ReelforgeMain::BuildUpdateControls()
{
    NetUpdate = new TNetUpdater(this);
    NetUpdate->setObjectName(QStringLiteral("NetUpdate"));
    NetUpdate->CheckOnFirstLaunch = true;
    NetUpdate->CheckIfVersionChange = true;
    NetUpdate->ControlFile = QStringLiteral("update/kinofold3.htm");
    NetUpdate->DaysBetweenCheck = 5;
    NetUpdate->SaveKey = kUpdateKey;
    // No site is built in: the user's key store names it, empty by default.
    const KeyStore& store = AppKeyStore(KeyRoot::CurrentUser);
    // A missing value and one of blanks only both end up as an empty site.
    QString site = store.ReadString(kUpdateKey, kSiteValue).value_or(QString()).trimmed();
    // Takes the site as stored, apart from the trimming; the slashes cut below affect only the
    // download page.
    NetUpdate->WebBaseForUpdateFiles = site;
    NetUpdate->DownloadPage = store.ReadString(kUpdateKey, kDownloadPageValue).value_or(QString()).trimmed();
    // A download page from the key store wins. Only without one is it derived from the site, and
    // with neither it stays empty.
    if (NetUpdate->DownloadPage.isEmpty() && !site.isEmpty()) {
        // A loop, not a single test: a site ending in two slashes loses both, and the joined page
        // has exactly the one slash from kProductPagePath.
        while (site.endsWith(QLatin1Char('/')))
            site.chop(1);
        NetUpdate->DownloadPage = site + kProductPagePath;
    }
    // MnucheckUpdateClick later replaces these three handlers with its own and does not put them
    // back, so the automatic check belongs before any manual one.
    NetUpdate->OnUpdateCheckRequest = [this](TSender s, bool& can) { NetUpdateUpdateCheckRequest(s, can); };
    NetUpdate->OnUpdateCheckFailure = [this](TSender s, const QString& reason, int code) {
        NetUpdateUpdateCheckFailure(s, reason, code);
    };
    NetUpdate->OnUpdateCheckReport = [this](TSender s, bool available) {
        NetUpdateUpdateCheckReport(s, available);
    };
    // NetUpdateUpdateCheckRequest uses this dialog without a null check, so it has to be made
    // before a check starts.
    Frm_SearchUpdate = new TFrm_SearchUpdate(this);

    MnucheckUpdate = new QAction(QStringLiteral("Check for update"), this);
    MnucheckUpdate->setObjectName(QStringLiteral("MnucheckUpdate"));
    MnuHelp->addAction(MnucheckUpdate);
    connect(MnucheckUpdate, &QAction::triggered, this, &TFrm_ReelforgeMain::MnucheckUpdateClick);
}

// The F1 key is assigned once, from the state at this moment: ActOnlinehelp must already be
// created and shown or hidden. A later change of its visibility does not move the shortcut.
void TFrm_ReelforgeMain::BuildSmallDialogs()
{
    Frm_About = new TFrm_About(this);
    Frm_MovieDuration = new TFrm_MovieDuration(this);
    Frm_TimeEdit = new TFrm_TimeEdit(this);
    ActAbout = new QAction(QStringLiteral("About"), this);
    ActAbout->setObjectName(QStringLiteral("ActAbout"));
    MnuHelp->addAction(ActAbout);
    connect(ActAbout, &QAction::triggered, this, &TFrm_ReelforgeMain::ActAboutExecute);
    // F1: the online help where there is one, else the About box.
    (ActOnlinehelp && ActOnlinehelp->isVisible() ? ActOnlinehelp : ActAbout)
        ->setShortcut(QKeySequence(Qt::Key_F1));
}

void TFrm_ReelforgeMain::ActAboutExecute()
{
    Frm_About->exec();
}

void TFrm_ReelforgeMain::ReleaseNetUpdate()
{
    // Stops a running check while everything its reports touch still lives.
    delete NetUpdate;
    // Makes a second call harmless, as deleting null does nothing. StartUpdateCheck and the menu
    // handler use the pointer unchecked and must not run after this.
    NetUpdate = nullptr;
}

void TFrm_ReelforgeMain::StartUpdateCheck()
{
    // The setting is tested again in NetUpdateUpdateCheckRequest, before permission is given. A
    // manual check passes true instead of false and has its own handlers.
    if (FSettings->Gen_CheckForUpdate)
        NetUpdate->StartCheck(false);
}

// ---- automatic check ------------------------------------------------------------------------

void TFrm_ReelforgeMain::NetUpdateUpdateCheckRequest(TSender, bool& CanUpdate)
{
    // Once the window closes nobody would see the result: no connection then.
    if (GMainWindowClosing || !FSettings->Gen_CheckForUpdate) {
        CanUpdate = false;
        return;
    }
    // The user has already said yes for good, so the question is skipped.
    if (FSettings->Gen_BypassPromptForUpdateDialog) {
        CanUpdate = true;
        return;
    }
    // The same dialog object serves each question, so a tick left from the last time would
    // otherwise count as part of the new answer.
    Frm_SearchUpdate->CkDontAsk->setChecked(false);
    // Closing the dialog without accepting counts as No.
    CanUpdate = Frm_SearchUpdate->exec() == QDialog::Accepted;
    // "Do not ask again" keeps the answer: Yes checks from now on without
    // asking, No turns the automatic check off.
    if (Frm_SearchUpdate->CkDontAsk->isChecked()) {
        // Yes with the tick makes the next request take the bypass branch above; No with the tick
        // makes StartUpdateCheck stop before it calls the updater.
        if (CanUpdate)
            FSettings->Gen_BypassPromptForUpdateDialog = true;
        else
            FSettings->Gen_CheckForUpdate = false;
    }
    FSettings->SaveToRegistry();
}

// Writes the failure to the log and returns true for a network failure, false when no site is set
// up. UpdateCheckFailed picks its message box by this result; the automatic check ignores it.
bool TFrm_ReelforgeMain::LogUpdateCheckFailure(const QString& Reason)
{
    // Without a site nothing was asked of the network: the Internet is not
    // what failed.
    if (Reason == QLatin1String(kNoUpdateSite)) {
        Log.LogWarning(MainText(kNoSiteSetUp));
        return false;
    }
    Log.LogWarningFmt(MainText(kCannotReach), {Reason});
    return true;
}

void TFrm_ReelforgeMain::NetUpdateUpdateCheckFailure(TSender, const QString& Reason, int)
{
    if (GMainWindowClosing)
        return;
    // The automatic check reports a failure in the log only, without a sound or a message box.
    LogUpdateCheckFailure(Reason);
}

void TFrm_ReelforgeMain::NetUpdateUpdateCheckReport(TSender, bool UpdateAvail)
{
    if (GMainWindowClosing)
        return;
    // Being up to date is no reason to interrupt the user at start-up, so it is only logged; the
    // manual check shows a box instead.
    if (!UpdateAvail) {
        Log.LogInfo(MainText(kUpToDate));
        return;
    }
    Log.LogInfoFmt(MainText(kNewerVersion), {NetUpdate->LatestVersion});
    FSounds->PlayEventSound(kSoundUpdate, false);
    // Any answer but Yes leaves the window as it is.
    if (WideMessageBox(Joined(MainText(kNewVersion), MainText(kOpenSite)), Title,
                       MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    // The window gives way to the download only when the page did open.
    if (NetUpdate->OpenDownloadPage())
        close();
}

// ---- manual check ---------------------------------------------------------------------------

void TFrm_ReelforgeMain::MnucheckUpdateClick()
{
    // The handlers are replaced before StartCheck so that this check's request and result reach
    // the manual versions. Permission comes from AllowUpdateCheck here, not from the question
    // dialog.
    NetUpdate->OnUpdateCheckRequest = [this](TSender, bool& can) { can = AllowUpdateCheck(); };
    NetUpdate->OnUpdateCheckFailure = [this](TSender s, const QString& reason, int code) {
        UpdateCheckFailed(s, reason, code);
    };
    NetUpdate->OnUpdateCheckReport = [this](TSender s, bool available) {
        UpdateReportResult(s, available);
    };
    NetUpdate->StartCheck(true);
}

void TFrm_ReelforgeMain::UpdateCheckFailed(TSender, const QString& Reason, int)
{
    // Logged before the box opens, because the box for a network failure sends the user to the
    // log.
    const bool network = LogUpdateCheckFailure(Reason);
    // Played first, since the message box holds this function until it is answered.
    FSounds->PlayEventSound(kSoundProblem, false);
    if (network)
        WideMessageBox(Joined(MainText(kCheckFailed), MainText(kSeeLog)), Title,
                       MB_OK | MB_ICONWARNING);
    else
        WideMessageBox(MainText(kNoSiteSetUp), Title, MB_OK | MB_ICONINFORMATION);
}

// The manual counterpart of NetUpdateUpdateCheckReport: each outcome gets a box, since the user
// asked for the check. After Yes the download page opens but the main window stays open.
void TFrm_ReelforgeMain::UpdateReportResult(TSender, bool UpdateAvail)
{
    if (!UpdateAvail) {
        WideMessageBox(MainText(kNoUpdate), Title, MB_OK | MB_ICONINFORMATION);
        return;
    }
    FSounds->PlayEventSound(kSoundUpdate, false);
    Log.LogInfoFmt(MainText(kNewerVersion), {NetUpdate->LatestVersion});
    if (WideMessageBox(Joined(MainText(kNewVersion), MainText(kOpenSite)), Title,
                       MB_YESNO | MB_ICONQUESTION) == IDYES)
        NetUpdate->OpenDownloadPage();
}

}  // namespace kf
