// The main window's copy of original files and its burns: the burner dialog,
// the engine's stages and results, the deletion of a burned folder and the
// step that ends every operation.
#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QCheckBox>
#include <QProgressBar>
#include <QPointer>
#include <QStandardPaths>

#include "app/C_BrowseFolder.h"
#include "app/C_Etr.h"
#include "app/C_ParamHolder.h"
#include "app/C_TextStorage.h"
#include "app/F_ReelforgeMain.h"
#include "app/core/event_sounds.h"
#include "app/U_FileBrowser.h"
#include "app/core/U_ReelforgeSettings.h"
#include "app/convert_texts.h"
#include "app/dialogs/F_SelectBurner.h"
#include "engine/U_av_convert_50.h"
#include "engine/burn/U_EngineBase.h"
#include "foundation/U_FileCluster.h"
#include "foundation/U_UnicodeUtils.h"
#include "foundation/utils.h"
#include "model/titlesets.h"
#include "platform/system_power.h"

namespace kf {

namespace {

// Status codes broadcast to subscribers.
constexpr int kCmdCopyStarted = 5;
constexpr int kCmdCopyProgress = 6;
constexpr int kCmdCopyEnded = 7;
constexpr int kCmdBurnStarted = 8;
constexpr int kCmdBurnProgress = 9;
constexpr int kCmdBurnEnded = 10;

// Full scale shared by the progress bar, ETR and the progress broadcasts. Percentages are taken
// against it: 16384 * 100.0 / 65535 shows as 25.0%.
constexpr int kProgressMax = 65535;
// GetDiscName applies this cut to a name taken from the folder path. A project name passes through
// it uncut.
constexpr int kDiscNameMax = 32;
// A shift by 11 divides by 2048, the bytes in a DVD sector, and drops the remainder: 5000 bytes
// give 2.
constexpr int kSectorShift = 11;
const QString kVideoTs = QStringLiteral("VIDEO_TS");
// The trailing slash makes this a folder path once it is appended to the disc folder.
const QString kOriginalFolder = QStringLiteral("ORIGINAL/");

const char* const kBrowsing = "Browsing files...";
const char* const kCaching = "Caching files...";
const char* const kErasing = "Erasing...";
const char* const kFormatting = "Formatting...";
const char* const kWriting = "Writing...";
const char* const kFinalizing = "Finalizing...";
const char* const kBurnCompleted = "Burn completed...";
const char* const kDevicesChanged = "Number of CD/DVD devices changed. Now %d";
// Used for the window title by both the burn and the copy. It is formatted directly, not through
// MainText, so BurnMainTexts does not list it.
const char* const kBurnProgressTitle = "%s - %2.1f%%";
const char* const kBurningHint = "Burning, %2.1f%% completed";
const char* const kUnknownResult = "Unknown write completion status";
const char* const kFolderRemoved = "Folder %s has been removed";
const char* const kFolderKept = "Folder %s is not removed: it is or holds the home or working folder";
const char* const kBurnStarted = "Burn started...";
const char* const kBurnedFolder = "Burned folder: \"%s\"";
const char* const kDiscNameLine = "Disc name: \"%s\"";
const char* const kSelectDvdFolder = "Select a folder containing a video DVD:";
const char* const kBurnFolderCaption = "Burn a project already converted";
const char* const kCopyingFile = "Please wait, copying \"%s\"...";
const char* const kCopyingHint = "Copying original files, %2.1f%% completed";
const char* const kCopyCompleted = "File copying completed";
const char* const kShutDown = "Computer shut down initiated";
const char* const kShutDownRefused = "The computer cannot be shut down: %s";

// The results' texts by result number (0 .. 17).
const char* const kResultTexts[] = {
    "Initialization ok - Burning process has started",
    "Failed - No files in the folder",
    "Failed - IFO / BUP missing",
    "Failed - IFO contains invalid data",
    "Failed - Cannot get access to files",
    "Failed - Files are too big to fit on a DVD+/-R(W)",
    "Failed - Disc is not ready to be written",
    "Failed - Erasure of RW disc failed",
    "Failed - Not enough space in working folder",
    "Failed - Image cannot be built (out of space?)",
    "Failed - Disc formatting failed",
    "Failed - Burner is busy",
    "Failed - initialization of burner failed",
    "Failed - Failed to start data buffering (out of memory?)",
    "Failed - Bad disc",
    "Burning maybe good but finalization has failed",
    "Failed - Write error or aborted by user",
    "Sucessfully completed",
};

// Resolves links and relative parts so that two spellings of one folder compare equal. Qt returns
// an empty string for a path that does not exist; the cleaned text then stands in, so the
// comparison still has something to work on.
QString Canonical(const QString& Path)
{
    const QString c = QFileInfo(Path).canonicalFilePath();
    return c.isEmpty() ? QDir::cleanPath(Path) : c;
}

// Whether Folder is Other or one of its parents.
bool IsOrHolds(const QString& Folder, const QString& Other)
{
    // An unset path can be neither equal to nor inside Folder. Without this exit, a Folder of "/"
    // would count as holding it.
    if (Other.isEmpty())
        return false;
    const QString f = Canonical(Folder), o = Canonical(Other);
    // The slash added to f keeps siblings apart: "/data/a" holds "/data/a/x" but not "/data/ab".
    // The root needs its own test, because "/" plus a slash gives "//", with which no canonical
    // path below it starts.
    return o == f || f == QLatin1String("/") || o.startsWith(f + QLatin1Char('/'));
}

}  // namespace

// Collects the texts that this part of the window passes to MainText, along with the result texts
// and the job report's.
QStringList BurnMainTexts()
{
    QStringList texts = {kBrowsing,      kCaching,           kErasing,          kFormatting,
                         kWriting,       kFinalizing,        kBurnCompleted,    kDevicesChanged,
                         kBurningHint,   kUnknownResult,     kFolderRemoved,    kFolderKept,
                         kBurnStarted,   kBurnedFolder,      kDiscNameLine,     kSelectDvdFolder,
                         kCopyingFile,   kCopyingHint,       kCopyCompleted,    kShutDown,
                         kShutDownRefused, kBurnFolderCaption};
    for (const char* t : kResultTexts)
        texts << QString::fromUtf8(t);
    // A report text that ConvertMainTexts already has is left out, so joining the two lists does
    // not bring it in twice.
    for (const QString& t : JobReportTexts())
        if (!ConvertMainTexts().contains(t))
            texts << t;
    return texts;
}

// Wires the copier and the folder dialog to this window's methods. BFF and the two actions
// refreshed at the end must exist before this runs, as they are used here without a check.
void TFrm_ReelforgeMain::CreateBurnParts()
{
    FCopier = new TBrowseTree(this);
    FCopier->setObjectName(QStringLiteral("FCopier"));
    FCopier->OnLog = Log.LogHandler();
    FCopier->OnCopyStart = [this](TSender) { CopyOriginalsStart(); };
    FCopier->OnProgress = [this](TSender, int Progress, const TFileEntry* Entry) {
        CopyOriginalsProgress(Progress, Entry);
    };
    FCopier->OnCopyDone = [this](TSender) { CopyOriginalsDone(); };
    Frm_CheckMedia = new TFrm_CheckMedia(this);
    BFF->OnEnableOk = [this](TSender Sender, bool& EnableOk) { BFFEnableOk(Sender, EnableOk); };
    // An implementation given in the options takes precedence; the logind one is created when
    // there is none.
    m_systemPower = m_options.SystemPower ? m_options.SystemPower
                                          : std::make_shared<LogindSystemPower>();
    ActShutDownUpdate();
    ActCloseOnTerminateUpdate();
}

// StartBurn calls this before each start of the engine, which replaces the handlers of the burn
// before. The handlers do no work on the window themselves: they queue a call to BurnerStatus or
// BurnerLog.
void TFrm_ReelforgeMain::InstallBurnerEvents()
{
    // The engine's thread: events go to the main thread by value, in order,
    // and die with the window.
    QPointer<TFrm_ReelforgeMain> self(this);
    // The window is checked twice, when the event is raised and again when the queued call runs,
    // since it may be gone by either moment. The event's text is dropped; BurnerStatus needs just
    // the code and value.
    FBurner->SetOnEvent([self](TSender, int32_t Code, int32_t Value, const QString&) {
        if (self)
            QMetaObject::invokeMethod(
                self.data(), [self, Code, Value] { if (self) self->BurnerStatus(Code, Value); },
                Qt::QueuedConnection);
    });
    FBurner->SetOnLog([self](TSender, TSeverity Severity, const QString& Text,
                             std::span<const TFormatArg> Args) {
        if (!self)
            return;
        // Args is a view of memory that belongs to the caller, while the queued call runs later.
        // The copy gives the lambda arguments of its own.
        std::vector<TFormatArg> args(Args.begin(), Args.end());
        QMetaObject::invokeMethod(
            self.data(),
            [self, Severity, Text, args] {
                if (self)
                    self->BurnerLog(Severity, Text, args);
            },
            Qt::QueuedConnection);
    });
}

// A log that cannot be written must not disturb the operation that asked for the save, so the
// exception stops here.
void TFrm_ReelforgeMain::SaveLogFile()
{
    try {
        Log.SaveToFile(Log.LogFileName());
    } catch (const std::exception&) {
        // SaveToFile has logged why.
    }
}

// ---- burning an existing folder --------------------------------------------------------------

void TFrm_ReelforgeMain::ActBurnDvdUpdate()
{
    // A copy of originals leads into a burn of its own: nothing to start beside it.
    ActBurnDvd->setEnabled(Operation() == OP_IDLE);
}

void TFrm_ReelforgeMain::ActShutDownUpdate()
{
    ActShutDown->setEnabled(true);
}

void TFrm_ReelforgeMain::ActCloseOnTerminateUpdate()
{
    ActCloseOnTerminate->setEnabled(true);
}

namespace {

// The entries of Folder named Name without regard to case (a pattern without
// wildcards is an exact lookup, so the last letter becomes one).
QStringList FindWithoutCase(const QString& Folder, const QString& Name)
{
    QStringList found;
    TWideFindData data;
    // "VIDEO_TS.IFO" is searched as "VIDEO_TS.IF?", which may also find "VIDEO_TS.IFX"; the
    // comparison below removes such names. Folder must end with a slash, as the pattern is
    // appended to it directly. Where the file system tells case apart, several spellings can be
    // returned.
    TWideFindHandle h = WideFindFirst(Folder + Name.chopped(1) + QLatin1Char('?'), data);
    for (bool more = h.IsValid(); more; more = WideFindNext(h, data))
        if (data.FileName.compare(Name, Qt::CaseInsensitive) == 0)
            found << Folder + data.FileName;
    return found;
}

}  // namespace

// Accepts both the folder that holds VIDEO_TS.IFO itself and the one above it, whose VIDEO_TS
// subfolder holds the file. The letter case of either name does not matter.
bool TFrm_ReelforgeMain::HoldsDvdVideo(const QString& Folder)
{
    if (Folder.isEmpty())
        return false;
    const QString base = Folder.endsWith(QLatin1Char('/')) ? Folder : Folder + QLatin1Char('/');
    const QString ifo = QStringLiteral("VIDEO_TS.IFO");
    if (!FindWithoutCase(base, ifo).isEmpty())
        return true;
    // Each spelling found is tried, since "VIDEO_TS" and "video_ts" can stand side by side. The
    // isDir test passes over a plain file with that name.
    for (const QString& sub : FindWithoutCase(base, kVideoTs))
        if (QFileInfo(sub).isDir() && !FindWithoutCase(sub + QLatin1Char('/'), ifo).isEmpty())
            return true;
    return false;
}

void TFrm_ReelforgeMain::BFFEnableOk(TSender Sender, bool& EnableOk)
{
    (void)Sender;
    // Ties the folder dialog's OK button to the current path, so a folder without a video DVD
    // cannot be confirmed.
    EnableOk = HoldsDvdVideo(BFF->Path());
}

// Takes the last path part that is not VIDEO_TS: "/films/Trip/VIDEO_TS/" gives "Trip". When
// nothing is left, as with "/VIDEO_TS", a fixed name is returned, so the result is never empty.
QString TFrm_ReelforgeMain::DvdNameOf(const QString& Folder)
{
    QStringList parts = QDir::fromNativeSeparators(Folder).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    while (!parts.isEmpty() && parts.last().compare(kVideoTs, Qt::CaseInsensitive) == 0)
        parts.removeLast();
    return parts.isEmpty() ? QStringLiteral("Kinofold") : parts.last();
}

// Prefers the project's name if asked to, and otherwise derives one from FDvdFolder by the same
// rule as DvdNameOf. Here a path with no usable part gives an empty name, and the result is not
// yet sanitized; StartBurn does that.
QString TFrm_ReelforgeMain::GetDiscName(bool UseProjectName) const
{
    if (UseProjectName && FProject && !FProject->Project_Name.isEmpty())
        return FProject->Project_Name;
    QStringList parts = FDvdFolder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    while (!parts.isEmpty() && parts.last().compare(kVideoTs, Qt::CaseInsensitive) == 0)
        parts.removeLast();
    return parts.isEmpty() ? QString() : parts.last().left(kDiscNameMax);
}

void TFrm_ReelforgeMain::ActBurnDvdExecute()
{
    // Tested again here because the action's enabled state is no more current than its last
    // update.
    if (Burning() || Converting() || Copying())
        return;
    BFF->SetTitle(MainText(kSelectDvdFolder));
    BFF->SetCaption(MainText(kBurnFolderCaption));
    BFF->SetPath(FSettings->Gen_Workingfolder);
    if (!BFF->Execute())
        return;
    // Must be set before GetDiscName(false) below, which reads the name out of this field.
    FDvdFolder = BFF->Path();
    FDvdName = DvdNameOf(FDvdFolder);
    PH->WriteString(QStringLiteral("Dvd_Folder"), FDvdFolder);
    // A cancel left over from an earlier operation would otherwise make ShowJobReport call this
    // burn cancelled.
    FCancelRequested = false;
    StartBurn(true, GetDiscName(false));
}

// ---- the burn --------------------------------------------------------------------------------

bool TFrm_ReelforgeMain::StartBurn(bool ExistingFolder, const QString& DiscName)
{
    // A folder the user picked starts with deletion unticked, whatever the settings say; a freshly
    // converted one follows the settings. This is just the starting state, as the user can change
    // the box in the dialog.
    Frm_CheckMedia->ck_DeleteFolder->setChecked(ExistingFolder ? false : FSettings->Burn_delete_files);
    Frm_CheckMedia->Ck_DontEject->setChecked(FSettings->Burn_Dont_Eject_At_Completion);
    Frm_CheckMedia->Ed_Volume_Name->setText(SanitizeFileName(DiscName));
    // The advisor stays beside its light while the box is open; the burn's
    // own text replaces it once the burn starts.
    const bool fromTray = ActTray->isChecked();
    if (fromTray) {
        // In Qt, setChecked does not emit triggered, so the action's handler is called by hand to
        // apply the new state.
        ActTray->setChecked(false);
        ActTrayExecute();
    }
    // A negative size counts as zero, so the dialog never receives a negative number of sectors.
    const int64_t sectors = std::max<int64_t>(0, WideFolderSize(FDvdFolder)) >> kSectorShift;
    std::vector<TBurnWriterItem> writers;
    FBurner->GetWriterList(writers);
    // Having no writer is logged but does not end the method: the dialog still opens.
    if (writers.empty())
        Log.LogWarning(Frm_CheckMedia->NoWriterText());
    if (!Frm_CheckMedia->Execute(FSounds.get(), FBurner.get(), sectors, FSettings->Burn_Speed,
                                 FSettings->Burn_Writer())) {
        // Cancelled: the advisor comes back, and a conversion that led here
        // still tells where its disc is. A run told to close or power off
        // when done ends here: the burn it was asked for did not happen.
        UpdateProjectSummary();
        if (!ExistingFolder && m_jobTally.Running()) {
            if (ActCloseOnTerminate->isChecked() || ActShutDown->isChecked()) {
                m_lastOperationOk = false;
                AfterOperationComplete();
            } else {
                ShowJobReport();
            }
        }
        return false;
    }
    // Sanitized a second time, because the user may have edited the name since it was filled in.
    const QString discName = SanitizeFileName(Frm_CheckMedia->Ed_Volume_Name->text());
    // Kept in a field because deletion is decided much later, in BurnerCompletion, when the engine
    // reports its result.
    FDeleteAfterBurn = Frm_CheckMedia->ck_DeleteFolder->isChecked();
    LbStatus->setText(MainText(kBurnStarted));
    // The handlers have to be in place before StartWriting, or the engine's first events would
    // find no receiver.
    InstallBurnerEvents();
    FBurner->SetSendWebStats(FSettings->Burn_Send_Stats);
    FBurner->SetDontAutoEject(Frm_CheckMedia->Ck_DontEject->isChecked());
    FBurner->SetDVDRWritingModeAffinity(FSettings->Burn_SAO_Options);
    Log.LogInfoFmt(MainText(kBurnedFolder), {FDvdFolder});
    Log.LogInfoFmt(MainText(kDiscNameLine), {discName});
    // The true returned below means that writing was requested, not that it succeeded. The state
    // turns to OP_BURNING when the queued BEV_CHECKING arrives, and the result comes through
    // BurnerCompletion.
    FBurner->StartWriting(FDvdFolder, discName);
    if (fromTray) {
        ActTray->setChecked(true);
        ActTrayExecute();
    }
    return true;
}

// Runs in the main thread from the queued events. What Value means depends on Code: progress, a
// result number or a device count. Stages that break share the status and tray update at the end;
// those that return have set their own texts or need none.
void TFrm_ReelforgeMain::BurnerStatus(int32_t Code, int32_t Value)
{
    // Limits Value for use as progress. The finished and device cases use the raw Value, which is
    // not on this scale.
    const int progress = std::clamp(Value, 0, kProgressMax);
    QString status;
    switch (Code) {
        case BEV_CHECKING:
            status = MainText(kBrowsing);
            SetOperation(OP_BURNING);
            // Stopped so that a run left from an earlier operation does not carry over into this
            // burn's range.
            if (ETR->Started())
                ETR->Stop();
            ETR->SetMin(0);
            ETR->SetMax(kProgressMax);
            Pgb_progress->setRange(0, kProgressMax);
            Pgb_progress->setValue(0);
            Broadcast(kCmdBurnStarted, 0);
            PH->WriteString(QStringLiteral("Completion_Status"), QStringLiteral("burning"));
            break;
        case BEV_SIZING:
            status = MainText(kCaching);
            break;
        case BEV_ERASING:
            status = MainText(kErasing);
            break;
        case BEV_FORMATTING:
            status = MainText(kFormatting);
            Pgb_progress->setValue(progress);
            break;
        case BEV_WRITING: {
            // Started at the first writing event rather than at BEV_CHECKING, so that checking,
            // caching and erasing do not count as writing time. Later writing events find it
            // running and leave it alone.
            if (!ETR->Started())
                ETR->Start();
            Pgb_progress->setValue(progress);
            const double percent = double(progress) * 100.0 / kProgressMax;
            setWindowTitle(SafeFormat(QString::fromUtf8(kBurnProgressTitle), {Title, percent}));
            SbStatus->setText(MainText(kWriting));
            SetTrayHint(SafeFormat(MainText(kBurningHint), {percent}));
            Broadcast(kCmdBurnProgress, progress);
            return;
        }
        case BEV_FINALIZING:
            status = MainText(kFinalizing);
            // Takes the percentage off the title, as no further writing progress is expected at
            // this stage.
            setWindowTitle(Title);
            Pgb_progress->setValue(progress);
            if (ETR->Started())
                ETR->Stop();
            break;
        case BEV_FINISHED:
            if (ETR->Started())
                ETR->Stop();
            SbStatus->setText(MainText(kBurnCompleted));
            SetTrayHint(SbStatus->text());
            BurnerCompletion(Value);
            return;
        case BEV_DRIVES_CHANGED:
            Log.LogInfoFmt(MainText(kDevicesChanged), {Value});
            return;
        default:
            // Media changes, log lines (OnLog) and codes the engine keeps to itself.
            return;
    }
    SbStatus->setText(status);
    SetTrayHint(status);
}

void TFrm_ReelforgeMain::BurnerCompletion(int32_t Result)
{
    // The table has 18 entries, so 0 to 17 select a text; -1 or 18 falls back to kUnknownResult
    // instead of reading outside the table.
    const bool known = Result >= 0 && Result < int32_t(std::size(kResultTexts));
    const QString text = MainText(known ? kResultTexts[Result] : kUnknownResult);
    // The library has started: no end yet.
    if (Result != BWR_STARTED)
        SetOperation(OP_IDLE);
    // After the state, whose refresh rewrites the status bar.
    SbStatus->setText(text);
    if (Result == BWR_STARTED)
        return;
    const bool ok = Result == BWR_DONE;
    // Every other result ends the burn as a failure: subscribers, a headless
    // run and "Close on terminate" wait for this end.
    Broadcast(kCmdBurnEnded, ok ? 1 : 0);
    PH->WriteString(QStringLiteral("Completion_Status"),
                    ok ? QStringLiteral("ok") : QStringLiteral("failed"));
    SetTrayHint(text);
    m_lastOperationOk = ok;
    // Done before the closing step, so that a job report shown there no longer finds the folder
    // and does not name it. After a failed burn the folder stays, whatever the box said.
    if (ok && FDeleteAfterBurn)
        DeleteDvdFolder();
    FollowOperationEnd([this] { AfterOperationComplete(); });
}

// Refuses a folder that is, or contains, the home or working folder. With "/work" as working
// folder, "/work" and "/" are kept, while "/work/Trip" may go. The result tells whether the folder
// was deleted; BurnerCompletion goes on either way.
bool TFrm_ReelforgeMain::DeleteDvdFolder()
{
    const QString folder = QDir::cleanPath(FDvdFolder);
    const QString home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    if (folder.isEmpty() || IsOrHolds(folder, home) ||
        IsOrHolds(folder, FSettings->Gen_Workingfolder)) {
        Log.LogWarningFmt(MainText(kFolderKept), {folder});
        return false;
    }
    if (!WideDeleteFolderEx(folder, false, {}))
        return false;
    Log.LogInfoFmt(MainText(kFolderRemoved), {folder});
    return true;
}

void TFrm_ReelforgeMain::BurnerLog(TSeverity Severity, const QString& Text,
                                   const std::vector<TFormatArg>& Args)
{
    // A format even without arguments: the engine escapes the '%' of its lines,
    // which formatting gives back as they stood.
    const QString line = engine_ts->Translate(QStringLiteral("BURN:")) + QLatin1Char(' ') + Text;
    Log.AddLogFmt(&Log, Severity, line, std::span<const TFormatArg>(Args.data(), Args.size()));
}

void TFrm_ReelforgeMain::ShowJobReport()
{
    // A cancel outranks a failure, and a failure outranks starved titles. An operation that was
    // cancelled and also marked as not ok is therefore reported as cancelled.
    const bool failed = !FCancelRequested && !m_lastOperationOk;
    TJobReport report;
    report.End = FCancelRequested          ? JE_CANCELLED
                 : failed                  ? JE_FAILED
                 : m_lastStarvedTitles > 0 ? JE_STARVED
                                           : JE_DONE;
    // A failed or cancelled conversion leaves no disc; a burn or copy
    // worked on one that is there (unless the burn deleted it).
    const QFileInfo folder(FDvdFolder);
    if (!FDvdFolder.isEmpty() && folder.isDir() && (m_lastOperationOk || m_jobTally.OnFolder())) {
        report.Folder = QDir::toNativeSeparators(QDir::cleanPath(folder.absoluteFilePath()));
        report.Bytes = WideFolderSize(FDvdFolder);
    }
    // Time and warnings are read before End closes the tally. StartBurn tests whether the tally is
    // running, so a report already given is not repeated from there.
    report.ElapsedMs = m_jobTally.ElapsedMs();
    report.Warnings = m_jobTally.Warnings(m_warningsLogged);
    m_jobTally.End();
    FSounds->PlayEventSound(report.End == JE_DONE ? kSoundCompletion : kSoundProblem, false);
    WideMessageBox(JobReportText(report, [this](const QString& t) { return main_ts->Translate(t); }),
                   Title, MB_OK | (report.End == JE_DONE ? MB_ICONINFORMATION : MB_ICONWARNING));
}

// ---- copy of the original files ----------------------------------------------------------------

bool TFrm_ReelforgeMain::StartCopyOriginals()
{
    // FCopier serves twice: first it scans the disc folder for its size, then it is cleared and
    // filled with the originals. FProject must be set, as it is used below without a check.
    if (!FCopier->Scan(FDvdFolder, true))
        return false;
    const int64_t folderSize = FCopier->TotalSize();
    QStringList files;
    for (int i = 0; i < FProject->Count(); ++i) {
        const Tinput_titleset* t = FProject->GetTitleset(i);
        // The null tests sit in the loop conditions, so a missing titleset or file is passed over
        // and the rest are still collected.
        for (int j = 0; t && j < t->FileSet().Count(); ++j) {
            const Tinput_file* f = t->FileSet().GetItem(j);
            for (int k = 0; f && k < f->File_Cluster().Count(); ++k)
                files << f->File_Cluster().Atoms(k).FileName();
        }
    }
    // Without this the disc folder's own entries would be copied too, and their size counted twice
    // in the test below.
    FCopier->Clear();
    // The sum must stay below the target; an exact fit is refused. With a target of 4700 and a
    // folder of 4000, originals of 699 are copied and originals of 700 are not.
    if (!FCopier->AddFiles(files) || FCopier->TotalSize() + folderSize >= FConverter->TargetSize) {
        FCopier->Clear();
        return false;
    }
    // The two strings are joined without a separator, so FDvdFolder has to end with a slash here:
    // "/work/Trip/" becomes "/work/Trip/ORIGINAL/".
    return FCopier->StartCopy(FDvdFolder + kOriginalFolder);
}

// Called by the copier's start event. Unlike the burn, which waits for its writing stage, the copy
// starts ETR at once.
void TFrm_ReelforgeMain::CopyOriginalsStart()
{
    SetOperation(OP_COPYING);
    Pgb_progress->setRange(0, kProgressMax);
    Pgb_progress->setValue(0);
    Pgb_progress->show();
    LbStatus->show();
    if (ETR->Started())
        ETR->Stop();
    ETR->SetMin(0);
    ETR->SetMax(kProgressMax);
    ETR->Start();
    Broadcast(kCmdCopyStarted, 0);
    PH->WriteString(QStringLiteral("Completion_Status"), QStringLiteral("filecopy"));
}

void TFrm_ReelforgeMain::CopyOriginalsProgress(int Progress, const TFileEntry* Entry)
{
    // Progress can come without an entry; the status bar then keeps the last file name while the
    // bar and title move on.
    if (Entry)
        SbStatus->setText(SafeFormat(MainText(kCopyingFile),
                                     {QFileInfo(Entry->SourcePath()).fileName()}));
    // Progress is used as it comes, so the copier has to report on the 0 to 65535 scale set in
    // CopyOriginalsStart.
    Pgb_progress->setValue(Progress);
    Broadcast(kCmdCopyProgress, Progress);
    const double percent = double(Progress) * 100.0 / kProgressMax;
    setWindowTitle(SafeFormat(QString::fromUtf8(kBurnProgressTitle), {Title, percent}));
    SetTrayHint(SafeFormat(MainText(kCopyingHint), {percent}));
}

void TFrm_ReelforgeMain::CopyOriginalsDone()
{
    setWindowTitle(Title);
    if (ETR->Started())
        ETR->Stop();
    // Fills the bar even if the last progress event fell short of the maximum.
    Pgb_progress->setValue(Pgb_progress->maximum());
    // The state's refresh also refreshes the disc-size summary.
    SetOperation(OP_IDLE);
    SbStatus->setText(MainText(kCopyCompleted));
    SetTrayHint(SbStatus->text());
    Broadcast(kCmdCopyEnded, 1);
    if (FCancelRequested) {
        // A cancelled copy burns nothing (the dialog would start by itself).
        PH->WriteString(QStringLiteral("Completion_Status"), QStringLiteral("failed"));
        m_lastOperationOk = false;
    } else if (!FSettings->Burn_On_Dvd) {
        // Written when no burn is set to follow. Otherwise the status is left for the burn, whose
        // BEV_CHECKING replaces it with "burning".
        PH->WriteString(QStringLiteral("Completion_Status"), QStringLiteral("ok"));
    }
    // The conditions are read when this step runs, not when it is handed over, so a cancel or
    // close requested in between still prevents the burn. StartBurn's result is ignored because it
    // deals with a cancelled dialog itself.
    FollowOperationEnd([this] {
        // A close waiting for this end burns nothing either.
        if (!FCancelRequested && FSettings->Burn_On_Dvd && !m_closeAfterJob)
            StartBurn(false, GetDiscName(true));
        else
            AfterOperationComplete();
    });
}

}  // namespace kf
