// The command line the window applies at start-up, the commands peers send
// to this instance, command lines handed over by later starts, and the
// session's lock and unlock.
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QSystemTrayIcon>
#include <QTextStream>
#include <cstdio>

#include "app/C_LangPack.h"
#include "app/C_NetUpdater.h"
#include "app/F_ReelforgeMain.h"
#include "app/core/U_ReelforgeSettings.h"
#include "app/core/unknown_switches.h"
#include "app/remote_commands.h"
#include "foundation/log.h"
#include "app/unattended_answers.h"
#include "foundation/session_notification.h"
#include "model/menu_templates.h"
#include "platform/app_instances.h"
#include "platform/safe_files.h"

namespace kf {

namespace {

// wParam's low byte of a command addressed to an instance.
constexpr int64_t kCommandCode = 1;

bool IsTrue(const QString& Value)
{
    return Value.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0;
}

// What a list file held past the bounds.
enum class ListCut { None, Bytes, Names };

// The lines of a list file, blanks dropped, up to the first of the bounds
// (the line cut by the byte bound goes too); empty when it cannot be read.
// A list of gigabytes would otherwise be read whole on the main thread.
QStringList ReadListFile(const QString& Path, ListCut& Cut)
{
    QFile file;
    QStringList lines;
    QString why;
    Cut = ListCut::None;
    if (!OpenRegularFile(file, Path, &why, QIODevice::ReadOnly)) {
        LogEvent(EVT_WARNING, why);
        return lines;
    }
    // A byte past the bound tells a longer file.
    QByteArray data = file.read(kMaxListFileBytes + 1);
    if (data.size() > kMaxListFileBytes) {
        data.truncate(data.lastIndexOf('\n', kMaxListFileBytes - 1) + 1);
        Cut = ListCut::Bytes;
    }
    QTextStream in(data);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty())
            continue;
        if (lines.size() == kMaxListFileNames) {
            Cut = ListCut::Names;
            break;
        }
        lines << line;
    }
    return lines;
}

// Whether a name of a command line (this start's, its list file's, or one
// handed over by another start) goes to the batch: a regular file or a
// folder. A pipe, device or socket is named in the log and left out before
// anything opens it (a pipe would hold the batch up).
bool TakesCommandLineName(const QString& Path, TLog& Log)
{
    if (IsRegularFileOrFolder(Path))
        return true;
    if (QFileInfo::exists(Path))
        Log.LogWarningFmt(QStringLiteral("Command line: \"%s\" is not a regular file; ignored."),
                          {Path});
    return false;
}

// The names of a list that exist; the others are counted in one log line, so
// a long list of stale names costs no line (and no probe) each.
QStringList ExistingListedFiles(const QString& ListFile, TLog& Log)
{
    QStringList existing;
    QString firstMissing;
    int missing = 0;
    ListCut cut = ListCut::None;
    for (const QString& name : ReadListFile(ListFile, cut)) {
        if (!QFileInfo::exists(name)) {
            if (missing++ == 0)
                firstMissing = name;
        } else if (TakesCommandLineName(name, Log)) {
            existing << name;
        }
    }
    if (missing > 0)
        Log.LogWarningFmt(
            QStringLiteral("Command line: %d names of the list \"%s\" do not exist (the first: "
                           "\"%s\")."),
            {missing, ListFile, firstMissing});
    if (cut == ListCut::Bytes)
        Log.LogWarningFmt(QStringLiteral("Command line: the list \"%s\" is longer than %d MiB; "
                                         "the names past that were not read."),
                          {ListFile, int(kMaxListFileBytes / (1024 * 1024))});
    else if (cut == ListCut::Names)
        Log.LogWarningFmt(QStringLiteral("Command line: the list \"%s\" holds more than %d "
                                         "names; the others were not read."),
                          {ListFile, kMaxListFileNames});
    return existing;
}

}  // namespace

void TFrm_ReelforgeMain::StartInstanceServer()
{
    FCmdMessage = AppInstances::kCmdMessage;
    AppInstances* instances = m_options.Instances;
    if (!instances)
        return;
    instances->OnMessage = [this](int64_t w, int64_t l) { AppEvtMessage(FCmdMessage, w, l); };
    instances->OnCmdLine = [this](const QStringList& line, const QString& cwd) {
        AppInstancesCmdLineReceived(line, cwd);
    };
    instances->OnWarning = [this](const QString& text) { Log.LogWarning(text); };
    if (!instances->Listen())
        Log.LogWarningFmt(
            QStringLiteral("Remote control is not available: %s"),
            {instances->FolderRefusal().isEmpty() ? instances->SocketFile(instances->Index())
                                                  : instances->FolderRefusal()});
    connect(this, &TFrm_ReelforgeMain::CmdBroadcast, this,
            [instances](qint64 w, qint64 l) { instances->Broadcast(w, l); });
}

void TFrm_ReelforgeMain::ApplyCommandLine()
{
    // A run that converts and closes by itself has nobody to choose files, to
    // notice a template left out or to answer a box, from the first step on
    // ("co" may show one).
    const bool unattended =
        IsTrue(FCmdLine.ValueOf(QStringLiteral("auto"))) && FCmdLine.HasSwitch(QStringLiteral("close"));
    if (unattended && RunsWithoutDisplay())
        StartUnattended();
    // A switch the program does not know, or one given no value, is a typing
    // error or a switch of some other program: said at once. A run told to
    // close, or one nobody can answer, ends on it before any work instead of
    // doing something other than asked (or waiting for ever).
    const bool endsOnUnread = FCmdLine.HasSwitch(QStringLiteral("close")) || !Attended();
    const TUnknownSwitches& unknownSwitches = FCmdLine.UnknownSwitches();
    QStringList unread;
    for (const QString& unknown : unknownSwitches.Names)
        unread << SafeFormat(
            QStringLiteral("Command line: Unknown switch \"%s\". The known switches: %s."),
            {unknown, KnownSwitchList()});
    for (const QString& valueless : FCmdLine.EmptyValues())
        unread << SafeFormat(QStringLiteral("Command line: The value of \"%s\" is empty."),
                             {valueless});
    for (const QString& said : unread) {
        if (endsOnUnread)
            Log.LogError(said);
        else
            Log.LogWarning(said);
        // An unattended run without a screen says its log's warnings there already.
        if (!m_unattended) {
            std::fprintf(stderr, "%s\n", qPrintable(said));
            std::fflush(stderr);
        }
    }
    if (endsOnUnread && !unread.isEmpty()) {
        FCmdAuto = false;
        CloseAsFailed();
        return;
    }
    const bool exporting = FCmdLine.HasSwitch(QStringLiteral("co"));
    if (exporting)
        NetUpdate->WriteControlFile();
    FSettings->ApplyCommandLine(FCmdLine);

    const QString menu = FCmdLine.ValueOf(QStringLiteral("menu"));
    QString menuRefused;  // why the named template cannot be used
    if (!menu.isEmpty() && QFileInfo(menu).isFile()) {
        if (TMenu_Template* t =
                FTemplates->AddTemplateFile(QFileInfo(menu).absoluteFilePath(), false)) {
            const QString name = t->GetLocalizedName();
            if (!name.isEmpty())
                FSettings->OverrideForRun([&] { FSettings->menu_template_name = name; });
        } else {
            TMenu_Template probe;
            probe.SetFileName(QFileInfo(menu).absoluteFilePath());
            probe.LoadFromFile(false);
            menuRefused = probe.LoadError().isEmpty()
                              ? SafeFormat(QStringLiteral("Template file \"%s\" cannot be loaded"),
                                           {menu})
                              : probe.LoadError();
        }
        FTemplatesReady = true;
    } else if (FCmdLine.HasSwitch(QStringLiteral("menu"))) {
        menuRefused = SafeFormat(QStringLiteral("Template file \"%s\" not found"), {menu});
    }

    // Why nothing is to be added, for a run that must not wait for a person.
    QString nothingWhy = QStringLiteral("Command line: No file to add.");
    if (FCmdLine.HasSwitch(QStringLiteral("file"))) {
        // Each "-file" adds its file, in order, taken as given: AddFiles
        // reports a name it cannot add.
        QStringList named = FCmdLine.ValuesOf(QStringLiteral("file"));
        named.removeAll(QString());
        if (named.isEmpty())
            nothingWhy = QStringLiteral("Command line: -file names no file.");
        FPendingFiles << named;
    } else {
        // A list's names join the line's own: a list that cannot be read
        // leaves the files named beside it in.
        const bool listed = FCmdLine.HasSwitch(QStringLiteral("fl"));
        if (listed) {
            const QString list = FCmdLine.ValueOf(QStringLiteral("fl"));
            FPendingFiles << ExistingListedFiles(list, Log);
            nothingWhy = SafeFormat(
                QStringLiteral("Command line: The list \"%s\" names no file that exists."), {list});
        }
        const QStringList& entries = FCmdLine.Entries();
        for (int i = 0; i < entries.size(); ++i) {
            // The template named by "menu" and the list named by "fl" are no sources.
            if (i > 0 &&
                (entries[i - 1].compare(QLatin1String("menu"), Qt::CaseInsensitive) == 0 ||
                 (listed && entries[i - 1].compare(QLatin1String("fl"), Qt::CaseInsensitive) == 0)))
                continue;
            if (unknownSwitches.Values.contains(i))
                continue;
            const QFileInfo info(entries[i]);
            if (TakesCommandLineName(info.absoluteFilePath(), Log))
                FPendingFiles << info.absoluteFilePath();
        }
        // A name of nothing is said: a run nobody watches has no other way to tell.
        for (const QString& name : FCmdLine.Names())
            if (!QFileInfo::exists(name))
                Log.LogWarningFmt(QStringLiteral("Command line: File \"%s\" not found."), {name});
    }
    FCmdAuto = IsTrue(FCmdLine.ValueOf(QStringLiteral("auto")));
    FCmdOverwrite = IsTrue(FCmdLine.ValueOf(QStringLiteral("overwrite")));
    ActShutDown->setChecked(FCmdLine.HasSwitch(QStringLiteral("shutdown")));
    ActCloseOnTerminate->setChecked(FCmdLine.HasSwitch(QStringLiteral("close")));
    // Exporting the original texts was all such a run had to do when it
    // names nothing to convert: it ends by how the export went.
    if (unattended && exporting && menuRefused.isEmpty() && FPendingFiles.isEmpty()) {
        const QFileInfo exported(Lng_LangId->ExportFolder() + Lng_LangId->FilePrefix +
                                 QStringLiteral("ORIGINAL.SPK"));
        FCmdAuto = false;
        if (exported.isFile() && !exported.isSymLink()) {
            Log.LogInfo(QStringLiteral("Command line: the original texts were exported; no file to convert."));
            m_noQuestion = true;
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        } else {
            Log.LogError(QStringLiteral("Command line: the original texts could not be exported."));
            CloseAsFailed();
        }
        return;
    }
    // Without files or with a template left out such a run ends at once, failed.
    if (unattended && (!menuRefused.isEmpty() || FPendingFiles.isEmpty())) {
        Log.LogError(menuRefused.isEmpty()
                         ? nothingWhy
                         : QStringLiteral("Command line: %1.").arg(menuRefused));
        FPendingFiles.clear();
        FCmdAuto = false;
        CloseAsFailed();
        return;
    }
    if (!menuRefused.isEmpty())
        Log.LogWarning(QStringLiteral("Command line: %1.").arg(menuRefused));

    if (!FPendingFiles.isEmpty())
        AddFiles();
    else if (FCmdAuto)
        ActAddSegment->trigger();
}

bool TFrm_ReelforgeMain::Attended() const
{
    return m_options.Attended.value_or(!RunsWithoutDisplay());
}

void TFrm_ReelforgeMain::StartUnattended()
{
    if (m_unattended)
        return;
    m_unattended = new TUnattendedAnswers(this);
    // Logged as a warning, which reaches standard error with the rest.
    m_unattended->OnReport = [this](const QString& line) { Log.LogWarning(line); };
}

void TFrm_ReelforgeMain::RunAutoConvert()
{
    if (m_closed)
        return;  // a signal closed the window while the files were added
    ActConvertExecute();
    // A run told to close at the end has nobody to wait for when no job started.
    if (!Converting() && ActCloseOnTerminate->isChecked())
        CloseAsFailed();
}

void TFrm_ReelforgeMain::CloseOnSignal()
{
    // A script reads status 0 as a disc made: a run told to convert whose
    // disc is not whole is cancelled, wherever its start-up stands.
    if (!m_signalAborts && !m_discMade && IsTrue(FCmdLine.ValueOf(QStringLiteral("auto")))) {
        m_signalAborts = true;
        FCmdAuto = false;
        Log.LogError(MainText("Stopped by a signal before the disc was made."));
    }
    CloseWithoutQuestion();
}

void TFrm_ReelforgeMain::CloseAsFailed()
{
    m_exitCode = 1;
    m_noQuestion = true;
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void TFrm_ReelforgeMain::AppEvtMessage(uint32_t Message, int64_t wParam, int64_t lParam)
{
    if (FCmdMessage == 0 || Message != FCmdMessage)
        return;
    if (wParam - int64_t(std::max(InstanceIndex(), 0)) * 256 - kCommandCode != 0)
        return;
    switch (uint8_t(lParam & 0xFF)) {
        case RC_SHOW_PREVIEW:
            Dkp_Preview->show();
            break;
        case RC_HIDE_PREVIEW:
            Dkp_Preview->hide();
            break;
        case RC_SHOW_LOG:
            Dkp_Log->show();
            break;
        case RC_HIDE_LOG:
            Dkp_Log->hide();
            break;
        case RC_PAUSE:
            SetPaused(true);
            break;
        case RC_RESUME:
            SetPaused(false);
            break;
        case RC_CLOSE:
            // Not under a dialog that still works on the project.
            RunWhenNoDialog([this] { close(); });
            break;
        case RC_END:
            if (m_options.ExitProcess)
                m_options.ExitProcess(0);
            else
                ::_exit(0);
            break;
        case RC_SHUTDOWN_ON:
        case RC_SHUTDOWN_OFF:
            ActShutDown->setChecked((lParam & 0xFF) == RC_SHUTDOWN_ON);
            break;
        case RC_CLOSE_ON:
        case RC_CLOSE_OFF:
            ActCloseOnTerminate->setChecked((lParam & 0xFF) == RC_CLOSE_ON);
            break;
        case RC_VANISH:
            hide();
            Tray->hide();
            break;
        case RC_TO_TRAY:
        case RC_FROM_TRAY:
            ActTray->setChecked((lParam & 0xFF) == RC_TO_TRAY);
            ActTrayExecute();
            break;
        default:
            break;
    }
}

void TFrm_ReelforgeMain::SessionChanged(int32_t Code)
{
    if (Code == WTS_SESSION_LOCK)
        SetSessionLocked(true);
    else if (Code == WTS_SESSION_UNLOCK)
        SetSessionLocked(false);
}

void TFrm_ReelforgeMain::SetSessionLocked(bool Locked)
{
    if (FSessionLocked.exchange(Locked) == Locked)
        return;
    if (!Locked)
        Q_EMIT sessionUnlocked();
}

void TFrm_ReelforgeMain::RunWhenNoDialog(std::function<void()> Request)
{
    if (m_deferred.empty() && !QApplication::activeModalWidget()) {
        Request();
        return;
    }
    m_deferred.push_back(std::move(Request));
    WaitForDialog();
}

void TFrm_ReelforgeMain::WaitForDialog()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) {
        QMetaObject::invokeMethod(this, &TFrm_ReelforgeMain::RunDeferredRequests,
                                  Qt::QueuedConnection);
        return;
    }
    if (modal == m_deferredUntil)
        return;
    if (m_deferredUntil)
        m_deferredUntil->removeEventFilter(this);
    m_deferredUntil = modal;
    // Its hiding (eventFilter) or its end sends the queue on.
    modal->installEventFilter(this);
    connect(modal, &QObject::destroyed, this, &TFrm_ReelforgeMain::DialogGone, Qt::QueuedConnection);
}

void TFrm_ReelforgeMain::DialogGone()
{
    if (m_deferredUntil)
        m_deferredUntil->removeEventFilter(this);
    m_deferredUntil = nullptr;
    QMetaObject::invokeMethod(this, &TFrm_ReelforgeMain::RunDeferredRequests, Qt::QueuedConnection);
}

void TFrm_ReelforgeMain::RunDeferredRequests()
{
    // A request that pumps events (a batch of files) finishes before the next starts.
    if (m_runningDeferred)
        return;
    m_runningDeferred = true;
    while (!m_deferred.empty()) {
        if (QApplication::activeModalWidget()) {
            WaitForDialog();
            break;
        }
        std::function<void()> request = std::move(m_deferred.front());
        m_deferred.pop_front();
        request();
    }
    m_runningDeferred = false;
}

void TFrm_ReelforgeMain::AppInstancesCmdLineReceived(const QStringList& CmdLine, const QString& Cwd)
{
    // A dialog may be editing a titleset that adding files would move or free.
    RunWhenNoDialog([this, CmdLine, Cwd] { AddHandedOverFiles(CmdLine, Cwd); });
}

void TFrm_ReelforgeMain::AddHandedOverFiles(const QStringList& CmdLine, const QString& Cwd)
{
    if (m_closed || Converting())
        return;
    // The other start's names are relative to its own folder; switches and
    // names of nothing are not sources.
    const QDir base(Cwd);
    for (const QString& entry : CmdLine) {
        const QString name = entry.trimmed();
        if (name.isEmpty() || (!QDir::isAbsolutePath(name) && !QDir::isAbsolutePath(Cwd)))
            continue;
        const QFileInfo info(base.filePath(name));
        if (TakesCommandLineName(info.absoluteFilePath(), Log))
            FPendingFiles << info.absoluteFilePath();
    }
    if (!FPendingFiles.isEmpty())
        AddFiles();
}

}  // namespace kf
