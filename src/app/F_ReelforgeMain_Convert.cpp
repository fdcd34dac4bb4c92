// The main window around one conversion job: the Convert action with its
// checks and questions, the menu-text fit, the start of the driver, the
// driver's events (the frequent ones only post to the window), the status
// line, pause and cancel, the end of the job and the conversion report.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <cmath>

#include "app/C_Etr.h"
#include "app/preview/preview_pane.h"
#include "app/C_ParamHolder.h"
#include "app/C_TextStorage.h"
#include "app/D_QelPushPreview.h"
#include "app/F_ReelforgeMain.h"
#include "app/U_FileBrowser.h"
#include "app/U_ReelforgeSettings.h"
#include "app/convert_texts.h"
#include "app/core/driver_setup.h"
#include "app/dialogs/f_menu_text_overflow.h"
#include "app/dialogs/f_titleset_finalization.h"
#include "app/frames/segments_model.h"
#include "app/html_text.h"
#include "app/tree/project_tree_panel.h"
#include "engine/U_av_convert_50.h"
#include "engine/burn/U_EngineBase.h"
#include "foundation/U_UnicodeUtils.h"
#include "foundation/utils.h"
#include "input/av_titlesets.h"
#include "input/snapshots.h"
#include "model/chapters.h"
#include "model/menu_customizers.h"
#include "model/menu_templates.h"
#include "model/titlesets.h"
#include "platform/system_power.h"
#include "text/subtitle_map32.h"
#include "text/type_setting.h"

namespace kf {

namespace {

// Broadcast codes.
constexpr int kCmdJobStarted = 2;
constexpr int kCmdProgress = 3;
constexpr int kCmdJobEnded = 4;
// Progress posts scale to this; the bars end one below it.
constexpr int64_t kProgressScale = 65536;
constexpr int kProgressMax = 65535;
// Status texts closer together than this are dropped.
constexpr auto kStatusPeriod = std::chrono::milliseconds(40);
// Average video rate below which the quality question comes (bit/s).
constexpr int64_t kPoorQualityRate = 1000000;
// Beyond this the remaining time is not worth showing (ms).
constexpr int64_t kLongestShownRemainingMs = 2 * 3600 * 1000;
// The quality divisor's range (the encoder's qmin).
constexpr int32_t kQualityMin = 1;
constexpr int32_t kQualityMax = 31;
// The folder name when the first file gives none.
const QString kNamelessDvd = QStringLiteral("Kinofold");
constexpr int kStatusGap = 8;
// How soon a Convert press that came while the last job's thread finished is tried again (ms).
constexpr int kFinishingRetryMs = 10;
constexpr int kStatusBelowBar = 9;

double Percent(int progress)
{
    return double(progress) * 100.0 / double(kProgressScale);
}

// The physical files of every source of the project.
QStringList SourceFiles(const Tinput_titlesets& project)
{
    QStringList files;
    for (int t = 0; t < project.Count(); ++t) {
        const Tinput_files& set = project.GetTitleset(t)->FileSet();
        for (int f = 0; f < set.Count(); ++f) {
            const TFileCluster& cluster = set.GetItem(f)->File_Cluster();
            for (int a = 0; a < cluster.Count(); ++a)
                files << cluster.Atoms(a).FileName();
            if (cluster.Count() == 0 && !set.GetItem(f)->file_name.isEmpty())
                files << set.GetItem(f)->file_name;
        }
    }
    return files;
}

// Folder with symbolic links resolved where it exists, cleaned otherwise.
QString RealPath(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

bool IsStrictlyInside(const QString& path, const QString& folder)
{
    const QString parent = RealPath(folder);
    const QString child = RealPath(path);
    return child.size() > parent.size() + 1 && child.startsWith(parent) &&
           (parent.endsWith(QLatin1Char('/')) || child.at(parent.size()) == QLatin1Char('/'));
}

// A customizer's text, style name and box.
struct TFitCandidate {
    TMenu_customizer* customizer = nullptr;
    QString Text() const
    {
        if (auto* c = dynamic_cast<TChapter_customizer*>(customizer))
            return c->text_label();
        return customizer->value();
    }
    void SetText(const QString& text) const
    {
        if (auto* c = dynamic_cast<TChapter_customizer*>(customizer))
            c->SetText_label(text);
        else
            customizer->SetValue(text);
    }
    QString StyleName() const
    {
        if (auto* c = dynamic_cast<TChapter_customizer*>(customizer))
            return c->text_style;
        return customizer->Style();
    }
    QSize Box() const
    {
        if (auto* c = dynamic_cast<TChapter_customizer*>(customizer))
            return {c->text_width, c->text_height};
        return {customizer->Width(), customizer->Height()};
    }
};

}  // namespace

QString TFrm_ReelforgeMain::EngineText(const char* English) const
{
    return engine_ts->Translate(QString::fromUtf8(English));
}

QString TFrm_ReelforgeMain::MainText(const char* English) const
{
    return main_ts->Translate(QString::fromUtf8(English));
}

QString TFrm_ReelforgeMain::HtmText(const char* English) const
{
    return Htm_ts->Translate(QString::fromUtf8(English));
}

// ---- the Convert action ----------------------------------------------------------------------

void TFrm_ReelforgeMain::BtConvertClick()
{
    ActConvertExecute();
}

void TFrm_ReelforgeMain::ActConvertExecute()
{
    if (!FConverter)
        return;  // before start-up
    if (!Converting() && FConverter->HasWorker()) {
        // The last job has ended but its thread is not joined yet (its end
        // handler may still be on the stack): the driver would refuse a start
        // and the window would wait for a job that never runs. Again shortly.
        QTimer::singleShot(kFinishingRetryMs, this, &TFrm_ReelforgeMain::ActConvertExecute);
        return;
    }
    if (Copying()) {
        // The copy's end (CopyOriginalsDone) sees the cancel and starts no burn.
        if (ConfirmCancel())
            FCopier->StopCopy(true);
        return;
    }
    // From Start until the end handler: a second press must not set up a
    // job under the starting worker.
    if (Converting() || FConverter->Busy()) {
        if (ConfirmCancel()) {
            Btconvert->setEnabled(false);
            ActPause->setChecked(false);
            FConverter->SetPaused(false);
            Preview->SetPaused(false);
            FConverter->Abort();
            SbStatus->clear();
            Log.LogInfo(EngineText("User requested cancellation"));
            ActShutDown->setChecked(false);
            ActCloseOnTerminate->setChecked(false);
        }
        return;
    }
    if (Burning()) {
        if (ConfirmCancel()) {
            SbStatus->setText(MainText("Cancelling burn..."));
            FBurner->AbortWrite();
        }
        return;
    }
    FCancelRequested = false;
    FStatusOverride = false;
    StopAudioPreview();
    if (FProject->Count() == 0) {
        // The add dialog opens; the job starts by itself once files are in,
        // and a cancelled dialog clears the request (ActAddSegmentExecute).
        if (!m_addingFiles) {
            FCmdAuto = true;
            ActAddSegmentExecute();
        }
        return;
    }
    // The job reads the project: an open editor writes its value now or never.
    TreePanel->EndEdit();
    if (!CheckTitlesets())
        return;
    StopInputPreview();
    if (PreviewPlaces.TeardownPushPreview)
        PreviewPlaces.TeardownPushPreview();
    FConverter->Clear();
    if (!CheckFreeSpace())
        return;
    FFrameCount = 0;

    Log.LogInfo(EngineText("--------------Burn settings begin--------------"));
    Log.LogChecked(EngineText("Burn result to DVD"), FSettings->Burn_On_Dvd);
    Log.LogChecked(EngineText("Include originals"), FSettings->Burn_AddOriginalFilesToDvd);
    Log.LogInfoFmt(EngineText("SAO setting: %s"), {FSettings->SaoOptionText()});
    Log.LogChecked(EngineText("Don't eject after burn complete"),
                   FSettings->Burn_Dont_Eject_At_Completion);
    Log.LogChecked(EngineText("Delete files after burn complete"), FSettings->Burn_delete_files);
    if (FSettings->Burn_Writer().isEmpty()) {
        Log.LogInfo(EngineText("No default writer set"));
    } else {
        FBurner->SetWriterByDosDevice(FSettings->Burn_Writer());
        Log.LogInfoFmt(EngineText("Default speed selected: %s"), {FSettings->Burn_Speed});
    }
    Log.LogInfo(EngineText("--------------Burn settings end--------------"));

    if (!MenuSettings())
        return;
    Log.LogInfo(EngineText("--------------Menu settings end--------------"));
    Log.LogInfo(EngineText("--------------Encoding begin--------------"));

    // A damaged settings file may hold 0: the divisor stays in the encoder's range.
    FSettings->Enc_video_qmin = std::clamp(FSettings->Enc_video_qmin, kQualityMin, kQualityMax);
    Log.LogInfoFmt(EngineText("Encoder quality: %d%%"), {100 / FSettings->Enc_video_qmin});
    Log.LogChecked(EngineText("Engine Log"), FSettings->enc_Log_Engine_Messages);
    Log.LogChecked(EngineText("Don't fix audio gaps"), FSettings->Aud_no_fix_gaps);

    if (!PrepareOutputFolder())
        return;
    if (!SetUpDriver())
        return;
    if (!QualityCheck())
        return;
    StartConversion();
}

bool TFrm_ReelforgeMain::CheckTitlesets()
{
    for (int i = 0; i < FProject->Count(); ++i) {
        const Tinput_titleset* ts = FProject->GetTitleset(i);
        QString text;
        if (ts->output().video().Count() == 0)
            text = SafeFormat(MainText("The titleset %d doesn't have an enabled video stream."),
                              {i + 1}) +
                   QLatin1Char('\n') +
                   MainText("Each titleset must contain at least one enabled video stream.");
        else if (!ts->output().IsComplete())
            text = SafeFormat(MainText("The titleset %d is incomplete. A least one merged file is "
                                       "missing."),
                              {i + 1}) +
                   QLatin1Char('\n') +
                   MainText(
                       "Complete the titleset with the file merger before attempting to "
                       "convert.");
        if (!text.isEmpty()) {
            FSettings->PlayEventSound(kSoundProblem, false);
            WideMessageBox(text, Title, MB_OK | MB_ICONERROR);
            return false;
        }
    }
    return true;
}

bool TFrm_ReelforgeMain::CheckFreeSpace()
{
    const QString folder = FSettings->Gen_Workingfolder;
    const int64_t target = int64_t(FSettings->Enc_target_size) * kMiB;
    const int64_t free = DiskFreeSpace ? DiskFreeSpace(folder) : WideDiskFreeSpace(folder);
    if (free >= target)
        return true;
    FSettings->PlayEventSound(kSoundProblem, false);
    WideMessageBox(
        SafeFormat(MainText("There is not enough free space left in folder \"%s\""), {folder}) +
            QLatin1Char('\n') +
            SafeFormat(MainText("Make sure this drive has at least %s free."),
                       {FormatByteSize(target)}),
        Title, MB_OK | MB_ICONERROR);
    return false;
}

bool TFrm_ReelforgeMain::MenuSettings()
{
    Log.LogInfo(EngineText("--------------Menu settings begin--------------"));
    TMenu_Template& tpl = FProject->MenuTemplate();
    if (tpl.pages.Count() == 0) {
        Log.LogInfo(EngineText("No menu generated"));
        return true;
    }
    const int customizable =
        (FProject->Count() > 0 ? FProject->GetTitleset(0)->snaps().Count() : 0) +
        FProject->snaps().Count();
    Log.LogInfoFmt(EngineText("Template: %s, contains %d page(s), %d customizable element(s)"),
                   {tpl.GetLocalizedName(), tpl.pages.Count(), customizable});
    if (!MenuTextFit())
        return false;
    Log.LogChecked(EngineText("Play video automatically (skip menu)"), FProject->auto_play);
    Log.LogChecked(EngineText("Loop playback"), FProject->loop_playback);
    Log.LogChecked(EngineText("Play videos one after the other"), FProject->sequential_play);
    Log.LogChecked(EngineText("Skip root menu"), FProject->direct_tt_play);
    return true;
}

bool TFrm_ReelforgeMain::MenuTextFit()
{
    TTypeSettingList& styles = FProject->MenuTemplate().TypeSettings;
    FProject->CheckTextOverflow();
    std::vector<TFitCandidate> candidates;
    auto collect = [&](TMenu_customizer& c) {
        if (c.IsTextTooLarge())
            candidates.push_back({&c});
    };
    for (int t = 0; t < FProject->Count(); ++t) {
        Tinput_titleset* ts = FProject->GetTitleset(t);
        for (int i = 0; i < ts->snaps().Count(); ++i)
            collect(*ts->snaps().GetItem(i));
        for (int i = 0; i < ts->Chapters().Count(); ++i)
            collect(*ts->Chapters().GetItem(i));
        collect(ts->title_menu());
    }
    for (int i = 0; i < FProject->snaps().Count(); ++i)
        collect(*FProject->snaps().GetItem(i));
    if (candidates.empty())
        return true;

    // The template style the candidate names, with the candidate's box.
    auto working = [&](const TFitCandidate& c, TTypeSettingEntry& copy) -> TTypeSettingEntry& {
        TTypeSettingEntry& style = styles.FindStyle(c.StyleName());
        copy.Assign(style);
        const QSize box = c.Box();
        copy.SetRenderResX(uint16_t(std::clamp(box.width(), 0, 0xFFFF)));
        copy.SetRenderResY(uint16_t(std::clamp(box.height(), 0, 0xFFFF)));
        return style;
    };
    auto reduce = [&] {
        for (const TFitCandidate& c : candidates) {
            TTypeSettingEntry copy(nullptr);
            TTypeSettingEntry& style = working(c, copy);
            const int before = copy.Font().Size();
            if (!ShrinkFontToFit(c.Text(), copy)) {
                Log.LogWarning(EngineText("Menu fit: Text reduction failed (Too much text ?)"));
                continue;
            }
            if (copy.Font().Size() < before) {
                Log.LogInfoFmt(
                    EngineText("Menu fit: Text size reduced from %d to %d in style \"%s\""),
                    {before, copy.Font().Size(), style.Name()});
                // Later texts of the style start from the reduced size.
                const TColor32 color = style.TextColor();
                style.SetFont(copy.Font());
                style.SetTextColor(color);
            }
        }
    };

    switch (Tfrm_menu_text_overflow::Ask(*FSettings, this)) {
        case MTR_REDUCE:
            reduce();
            break;
        case MTR_CROP:
            for (const TFitCandidate& c : candidates) {
                TTypeSettingEntry copy(nullptr);
                working(c, copy);
                const QString before = c.Text();
                QString text = before;
                if (!TruncateTextToFit(text, copy)) {
                    Log.LogWarning(EngineText(
                        "Menu fit: Text truncation failed, switching to text reduction"));
                    reduce();
                    break;
                }
                Log.LogInfoFmt(EngineText("Menu fit: text truncated from \"%s\" to \"%s\""),
                               {before, text});
                c.SetText(text);
            }
            break;
        case MTR_IGNORE:
            for (const TFitCandidate& c : candidates)
                Log.LogWarningFmt(EngineText("Menu fit: Text \"%s\" may not fit."), {c.Text()});
            break;
        case MTR_FAIL:
            Log.LogErrorFmt(
                EngineText("Menu fit: Conversion cancelled because \"%s\" doesn't fit in menu."),
                {candidates.front().Text()});
            TreePanel->ShowCustomizerNode(candidates.front().customizer);
            FConverter->Clear();
            return false;
        default:
            break;  // closed without a choice: nothing changes
    }
    return true;
}

bool TFrm_ReelforgeMain::PrepareOutputFolder()
{
    const Tinput_file* first = FProject->GetTitleset(0)->FileSet().GetItem(0);
    QString firstFile;
    if (first)
        firstFile = first->File_Cluster().Count() > 0 ? first->File_Cluster().Atoms(0).FileName()
                                                      : first->file_name;
    QString name = WideExtractFileBaseName(firstFile);
    name = name.trimmed();
    name.remove(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f]")));
    while (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    name = name.trimmed();
    // An empty name would make the working folder itself the output.
    FDvdName = name.isEmpty() ? kNamelessDvd : name;
    const QString working = FSettings->Gen_Workingfolder;
    FDvdFolder = WideIncludeTrailingPathDelimiter(working) + FDvdName;

    const QDir dir(FDvdFolder);
    if (!dir.exists() ||
        dir.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        return true;
    for (const QString& file : SourceFiles(*FProject))
        if (IsStrictlyInside(file, FDvdFolder)) {
            FSettings->PlayEventSound(kSoundProblem, false);
            WideMessageBox(SafeFormat(MainText("The folder \"%s\" holds source files of this "
                                               "project and cannot be erased."),
                                      {FDvdFolder}),
                           Title, MB_OK | MB_ICONERROR);
            FConverter->Clear();
            return false;
        }
    if (!FCmdOverwrite) {
        FSettings->PlayEventSound(kSoundQuestion, false);
        const QString text =
            SafeFormat(MainText("The folder \"%s\" already exist."), {FDvdFolder}) +
            QLatin1Char('\n') + MainText("All the content will be erased.") + QLatin1Char('\n') +
            MainText("Are you sure you want to continue?");
        // A run nobody watches was not told to overwrite: its answer is No.
        const uint32_t flags = MB_YESNO | MB_ICONQUESTION | (Unattended() ? MB_DEFBUTTON2 : 0);
        if (WideMessageBox(text, MainText("Overwriting folder"), flags) != IDYES) {
            FConverter->Clear();
            return false;
        }
    }
    // Only ever a folder strictly inside the working folder.
    if (!IsStrictlyInside(FDvdFolder, working) || !WideDeleteFolderEx(FDvdFolder, false, nullptr)) {
        Log.LogErrorFmt(EngineText("The folder \"%s\" could not be erased."), {FDvdFolder});
        FConverter->Clear();
        return false;
    }
    return true;
}

bool TFrm_ReelforgeMain::SetUpDriver()
{
    TDriverSetup setup;
    setup.outputFolder = FDvdFolder;
    setup.targetMiB = FSettings->Enc_target_size;
    setup.includeOriginals = FSettings->Burn_AddOriginalFilesToDvd;
    const TDriverSetupResult set = SetUpConversionDriver(
        *FConverter, *FProject, setup,
        [this](TSeverity s, const QString& format, std::span<const TFormatArg> args) {
            Log.AddLogFmt(&Log, s, engine_ts->Translate(format), args);
        });
    PH->WriteString(QStringLiteral("Dvd_Folder"), FDvdFolder);
    if (!set.ok) {
        SetOperation(OP_IDLE);
        return false;
    }
    AvConverter& d = *FConverter;
    d.SetEncoderQuality(FSettings->Enc_video_qmin);
    d.SetEngineLog(FSettings->enc_Log_Engine_Messages);
    d.EngineLog = FSettings->enc_Log_Engine_Messages;
    d.NoGapFix = FSettings->Aud_no_fix_gaps;
    return true;
}

bool TFrm_ReelforgeMain::QualityCheck()
{
    const int64_t budget = FConverter->GetVideoBudget();
    const int64_t duration = FConverter->GetTotalDuration();
    // Without a duration there is no rate to judge.
    if (duration <= 0)
        return true;
    constexpr int64_t kBitsPerByteMicro = 8 * 1000000;
    const long double rate = (long double)budget * kBitsPerByteMicro / (long double)duration;
    if (std::floor(rate) >= kPoorQualityRate)
        return true;
    FSettings->PlayEventSound(kSoundProblem, false);
    const QString indent = QStringLiteral("  ");
    const QString text =
        MainText("The quality of this DVD may be poor because:") + QLatin1Char('\n') + indent +
        MainText("* The video is too long") + QLatin1Char('\n') + indent +
        MainText("* The target size is too small") + QLatin1Char('\n') + indent +
        MainText("* There is too many audio streams kept") + QStringLiteral("\n\n") +
        MainText("Do you want to ignore this warning and start the conversion?");
    const int answer = WideMessageBox(text, Title + QLatin1Char(' ') + MainText("Quality warning"),
                                      MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
    if (answer == IDNO) {
        Log.LogError(EngineText("User cancelled conversion after quality warning."));
        FConverter->Clear();
        SetOperation(OP_IDLE);
        return false;
    }
    Log.LogWarning(EngineText("QUALITY WARNING: User has accepted heavy compression."));
    return true;
}

void TFrm_ReelforgeMain::StartConversion()
{
    AvConverter& d = *FConverter;
    d.Preview = Dkp_Preview->isVisible();
    d.SetPriority(uint8_t(FSettings->Enc_Conversion_priority));
    QAction* const priorities[] = {ActIdle,   ActLowest,  ActLower,       ActNormal,
                                   ActHigher, ActHighest, ActTimeCritical};
    priorities[std::min<int>(d.Priority(), 6)]->setChecked(true);
    StartJob();
}

// ---- stage handlers (main thread) ------------------------------------------------------------

void TFrm_ReelforgeMain::ConverterJobStart()
{
    if (FBurner)
        FBurner->SetEnablePolling(false);
    Pgb_progress->setRange(0, kProgressMax);
    Pgb_progress->setValue(0);
    if (ETR->Started())
        ETR->Stop();
    ETR->SetMin(0);
    ETR->SetMax(kProgressMax);
    ETR->Start();
    SetOperation(OP_CONVERTING);
    FCurrentTitle = 0;
    if (PreviewPlaces.ClearLabel)
        PreviewPlaces.ClearLabel();
    SetTrayHint(MainText("Building DVD..."));
    Broadcast(kCmdJobStarted, 0);
    PH->WriteString(QStringLiteral("Completion_Status"), QStringLiteral("converting"));
}

void TFrm_ReelforgeMain::ConverterMenuStart()
{
    m_finalization->HideNotice();
    PGB_MenuProgress->setGeometry(Pgb_progress->x(), Pgb_progress->geometry().bottom() + 1,
                                  Pgb_progress->width(), PGB_MenuProgress->height());
    PGB_MenuProgress->setRange(0, kProgressMax);
    PGB_MenuProgress->setValue(0);
    PGB_MenuProgress->show();
    FWaitText = HtmText("Rendering menu...");
    FStatusOverride = true;
    FLastMenuScene = {};
}

void TFrm_ReelforgeMain::ConverterMenuEnd()
{
    m_finalization->HideNotice();
    PGB_MenuProgress->hide();
    FWaitText = HtmText("Converting...");
    FStatusOverride = false;
    FLastMenuScene = {};
}

void TFrm_ReelforgeMain::ConverterJobEnd()
{
    m_finalization->HideNotice();
    if (FBurner)
        FBurner->SetEnablePolling(true);
    if (ETR->Started())
        ETR->Stop();
    // Idle before anything below looks at the actions (a burn, a copy, a
    // box): they follow the operation, never a stale flag.
    SetOperation(OP_IDLE);
    Btconvert->setEnabled(true);
    setWindowTitle(Title);
    const QString elapsed = FormatDateTimeText(QStringLiteral("hh:nn:ss"), ETR->ElapsedTime());
    const bool success = FConverter->Result();
    if (success) {
        Broadcast(kCmdJobEnded, 1);
        PH->WriteString(QStringLiteral("Completion_Status"), QStringLiteral("ok"));
        Log.LogInfoFmt(EngineText("Conversion completed in %s"), {elapsed});
        SetTrayHint(Log.LastLogEntry());
        FDvdFolder = FConverter->OutputFolder();
        m_lastOperationOk = true;
        LogDiscOccupation();
        if (!FSettings->Burn_AddOriginalFilesToDvd || !StartCopyOriginals()) {
            UpdateProjectSummary();
            setWindowTitle(Title);
            if (FSettings->Burn_On_Dvd) {
                // After the driver's end handling has returned: the dialog is modal.
                QMetaObject::invokeMethod(
                    this, [this] { StartBurn(false, GetDiscName(true)); }, Qt::QueuedConnection);
            } else {
                AfterOperationComplete();
            }
        }
    } else {
        Broadcast(kCmdJobEnded, 0);
        PH->WriteString(QStringLiteral("Completion_Status"), QStringLiteral("failed"));
        m_lastOperationOk = false;
        SbStatus->setText(MainText("Conversion failed - See log for details"));
        Log.LogInfoFmt(EngineText("Conversion failed after %s"), {elapsed});
        SetTrayHint(Log.LastLogEntry());
        AfterOperationComplete();
    }
    Log.LogInfo(EngineText("--------------Encoding end--------------"));
    FConverter->Clear();
    TVSegments->viewport()->update();
    if (m_closeAfterJob) {
        m_closeAfterJob = false;
        // After the driver's end handling has returned.
        m_noQuestion = true;
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
}

void TFrm_ReelforgeMain::AfterOperationComplete()
{
    if (ActShutDown->isChecked()) {
        Log.LogInfo(MainText("Computer shut down initiated"));
        SaveLogFile();
        const QString refused = m_systemPower->PowerOff();
        if (!refused.isEmpty()) {
            // Refused (policy, inhibitor, no bus): said in the log, which is written again.
            Log.LogErrorFmt(MainText("The computer cannot be shut down: %s"), {refused});
            SaveLogFile();
        }
        m_exitCode = m_lastOperationOk && !FCancelRequested ? 0 : 1;
        if (!m_closeAfterJob) {
            m_noQuestion = true;
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        }
        return;
    }
    if (ActCloseOnTerminate->isChecked()) {
        // A script reads the exit status: a failed or cancelled job is no success.
        m_exitCode = m_lastOperationOk && !FCancelRequested ? 0 : 1;
        // Queued: the driver's end handling returns first.
        if (!m_closeAfterJob) {
            m_noQuestion = true;
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        }
        return;
    }
    ShowJobReport();
}

// ---- worker handlers -------------------------------------------------------------------------

void TFrm_ReelforgeMain::ConverterTitlesetFinalize()
{
    // The worker does not wait for the notice.
    QMetaObject::invokeMethod(
        this, [this] { m_finalization->ShowNotice(); }, Qt::QueuedConnection);
}

void TFrm_ReelforgeMain::ConverterStatus(const QString& Text)
{
    const auto now = std::chrono::steady_clock::now();
    if (now - FLastStatusPost <= kStatusPeriod)
        return;
    FLastStatusPost = now;
    FPostProgress = true;
    QMetaObject::invokeMethod(
        this, [this, Text] { WMStatusText(Text); }, Qt::QueuedConnection);
}

void TFrm_ReelforgeMain::ConverterProgress(int64_t Done, int64_t Total)
{
    if (!FPostProgress.exchange(false))
        return;
    const int p = Total > 0 ? int(std::clamp<int64_t>(Done, 0, Total) * kProgressScale / Total) : 0;
    QMetaObject::invokeMethod(
        this, [this, p] { WMConvertProgress(p); }, Qt::QueuedConnection);
}

void TFrm_ReelforgeMain::ConverterMenuProgress(const AvConverter* Driver, int32_t Page,
                                               int32_t Scale, int32_t Done)
{
    if (!FPostProgress.exchange(false))
        return;
    const int p = Scale > 0 ? int(std::clamp<int64_t>(Done, 0, Scale) * kProgressScale / Scale) : 0;
    int32_t style = MNUS_UNSPECIFIED, number = 0;
    // Asked here, while the page exists.
    // Asked of the driver that reports, not FConverter, which the window
    // empties before the driver's destructor joins this thread.
    if (TMenuStage* stage = Driver ? Driver->MenuStage() : nullptr;
        !stage || !stage->PageScene(Page, style, number))
        style = MNUS_UNSPECIFIED;
    QMetaObject::invokeMethod(
        this, [this, p, style, number] { WMMenuProgress(p, style, number); }, Qt::QueuedConnection);
}

void TFrm_ReelforgeMain::ConverterFrameReady(const TAvPicture& Picture)
{
    ++FFrameCount;
    // Worker: the frame goes straight into the filter's slot (a copy; a
    // frame of another size than the one set up is refused there).
    if (const auto filter = PushTarget()) {
        TQelPushPicture push;
        push.Planes = Picture;
        push.PixFmt = AV_PIX_FMT_YUV420P;
        push.Width = m_frameWidth;
        push.Height = m_frameHeight;
        if (!FSessionLocked)
            filter->PushPicture(push);
    }
}

void TFrm_ReelforgeMain::ConverterVideoSize(int32_t Width, int32_t Height, int32_t AspectNum,
                                            int32_t AspectDen)
{
    // Worker: the frames that follow have this size; the graph follows on the main thread.
    m_frameWidth = Width;
    m_frameHeight = Height;
    QMetaObject::invokeMethod(
        this,
        [this, Width, Height, AspectNum, AspectDen] {
            SetPreviewMode(PM_PUSH);
            // A DVD frame's pixels are not square: drawn at the title's 4:3 or 16:9.
            const double aspect = AspectNum > 0 && AspectDen > 0 ? double(AspectNum) / AspectDen : 0;
            Preview->SetupPushPreview(Width, Height, false, kPushFormatConvertFrame, aspect);
        },
        Qt::QueuedConnection);
}

void TFrm_ReelforgeMain::ConverterTranslate(QString& Text) const
{
    Text = converter_ts->Translate(Text);
}

// ---- posted to the window --------------------------------------------------------------------

void TFrm_ReelforgeMain::WMStatusText(const QString& Text)
{
    ++m_statusPosts;
    SbStatus->setText(Text);
}

void TFrm_ReelforgeMain::WMConvertProgress(int Progress)
{
    Pgb_progress->setValue(std::clamp(Progress, 0, kProgressMax));
    const double percent = Percent(Progress);
    setWindowTitle(SafeFormat(MainText("%s - %2.1f%%"), {Title, percent}));
    SetTrayHint(SafeFormat(MainText("%s - Building DVD, %2.1f%% completed"),
                           {FProject->Project_Name, percent}));
    Broadcast(kCmdProgress, Progress);
}

void TFrm_ReelforgeMain::WMMenuProgress(int Progress, int32_t Style, int32_t Scene)
{
    PGB_MenuProgress->setValue(std::clamp(Progress, 0, kProgressMax));
    const TMenuSceneRef scene{Style, Scene};
    if (!(scene == FLastMenuScene)) {
        FLastMenuScene = scene;
        const char* text = nullptr;
        switch (Style) {
            case MNUS_LANGUAGE:
                text = "Rendering menu language selection menu";
                break;
            case MNUS_TITLE:
                text = "Rendering <b>Title</b> menu, Scene <b>#%d</b>";
                break;
            case MNUS_ROOT:
                text = "Rendering <b>root</b> menu";
                break;
            case MNUS_SETTINGS:
                text = "Rendering <b>audio/subtitle settings</b> menu, Scene <b>#%d</b>";
                break;
            case MNUS_CHAPTER:
                text = "Rendering <b>chapter</b> menu, Scene <b>#%d</b>";
                break;
            case MNUS_INTRO:
                text = "Rendering <b>DVD introduction</b>, Scene <b>#%d</b>";
                break;
            case MNUS_TRANSITION:
                text = "Rendering <b>inter-scene</b> transition <b>#%d</b>";
                break;
            case MNUS_BONUS:
                text = "Rendering <b>bonus</b> menu, Scene <b>#%d</b>";
                break;
            default:
                text = "Rendering menu...";
                break;
        }
        FWaitText = SafeFormat(HtmText(text), {Scene});
    }
    const double percent = Percent(Progress);
    setWindowTitle(SafeFormat(MainText("%s - Menu %2.1f%%"), {Title, percent}));
    SetTrayHint(SafeFormat(MainText("%s - Building menu, %2.1f%% completed"),
                           {FProject->Project_Name, percent}));
    Broadcast(kCmdProgress, Progress);
}

// ---- status line -----------------------------------------------------------------------------

void TFrm_ReelforgeMain::ETRPoll(int& Position)
{
    Position = Pgb_progress->value();
}

void TFrm_ReelforgeMain::ETRDisplay()
{
    const QString eta = ETR->EtaText();
    const TDateTime remaining = ETR->EstimatedTimeRemaining();
    const int64_t remainingMs = std::llround(remaining * 86400000.0);
    if (FStatusOverride || eta.isEmpty() || remainingMs > kLongestShownRemainingMs)
        ShowStatusLabel(FWaitText);
    else
        ShowStatusLabel(SafeFormat(HtmText("%s <b>%s remaining</b>"), {FWaitText, eta}));
}

void TFrm_ReelforgeMain::ShowStatusLabel(const QString& Html)
{
    LbStatus->setTextFormat(Qt::RichText);
    LbStatus->setText(TmsToRichText(Html));
    int left = img_quality->x();
    if (img_quality->isVisible())
        left += img_quality->width() + kStatusGap;
    const int width = std::max(0, Btconvert->x() - kStatusGap - left);
    if (Pgb_progress->isVisible()) {
        LbStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        LbStatus->setGeometry(left, Pgb_progress->geometry().bottom() + kStatusBelowBar, width,
                              Btconvert->height());
    } else {
        LbStatus->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        LbStatus->setGeometry(left, Btconvert->y(), width, Btconvert->height());
    }
    LbStatus->setVisible(true);
}

// ---- pause -----------------------------------------------------------------------------------

void TFrm_ReelforgeMain::ActPauseUpdate()
{
    ActPause->setEnabled(Converting());
    ActPause->setChecked(FConverter && FConverter->Paused());
}

void TFrm_ReelforgeMain::ActPauseExecute()
{
    SetPaused(!(FConverter && FConverter->Paused()));
    ActPauseUpdate();
}

void TFrm_ReelforgeMain::SetPaused(bool Paused)
{
    if (!Converting() || !FConverter || Paused == FConverter->Paused())
        return;
    FConverter->SetPaused(Paused);
    Preview->SetPaused(Paused);
}

// ---- conversion report -----------------------------------------------------------------------

void TFrm_ReelforgeMain::ConverterTitleStart(Tav_titleset* Titleset)
{
    FCurrentTitle = Titleset->Index() + 1;
    SegmentsModel->RefreshRoots();  // converted titles and the one being converted
    const AvConverter& d = *FConverter;
    Log.LogInfo(QStringLiteral("*"));
    Log.LogInfoFmt(EngineText("----------------Title #%d----------------"), {FCurrentTitle});
    Log.LogInfo(QStringLiteral("*"));
    Log.LogInfoFmt(
        EngineText("Resolution, TV standard, TV Screen: %s [%d*%d], %s, %s"),
        {engine_ts->Translate(Titleset->GetOutputResolutionName()), Titleset->GetOutputWidth(),
         Titleset->GetOutputHeight(), Titleset->IsPal() ? EngineText("pal") : EngineText("ntsc"),
         Titleset->IsWide() ? EngineText("16:9") : EngineText("4:3")});
    Log.LogInfoFmt(EngineText("Video bitrate %d/%d/%d Kbps (min/avg/max)"),
                   {d.Parameters.rc_min_rate / 1000, d.Parameters.bit_rate / 1000,
                    d.Parameters.rc_max_rate / 1000});
    // A chapter a later change left past the title's end is never reached: said, not lost silently.
    const int64_t length = Titleset->FileSet().GetTotalDuration();
    const TChapter_collection& chapters = Titleset->Chapters();
    for (int i = 0; length > 0 && i < chapters.Count(); ++i)
        if (chapters.GetItem(i)->start_pts() >= length)
            Log.LogWarningFmt(
                EngineText("Chapter %d starts at %s, past the end of title %d (%s): it is left out."),
                {i + 1, FormatDateTimeText(QStringLiteral("hh:nn:ss"),
                                           double(chapters.GetItem(i)->start_pts()) / 86400e6),
                 FCurrentTitle,
                 FormatDateTimeText(QStringLiteral("hh:nn:ss"), double(length) / 86400e6)});
    const Tinput_files& files = Titleset->FileSet();
    for (int i = 0; i < files.Count(); ++i) {
        const Tinput_file* file = files.GetItem(i);
        Log.LogInfoFmt(EngineText("******** Source file #%d DETAILS ********"), {i + 1});
        Log.LogInfo(file->file_name);
        const char* type = "unknown";
        switch (file->av_file_type) {
            case AVF_AUDIOVIDEO:
                type = "Audio/Video";
                break;
            case AVF_VIDEO:
                type = "Video";
                break;
            case AVF_AUDIO:
                type = "Audio";
                break;
            case AVF_SUBTITLE:
                type = "Subtitle";
                break;
            default:
                break;
        }
        Log.LogInfoFmt(
            EngineText("Type: %s file with %d stream(s) - Playback order:%d - Queue:%d"),
            {EngineText(type), file->GetStreamCount(), int(file->Queue_Pos) + 1, file->Queue_ID});
        for (int j = 0; j < file->streams().Count(); ++j) {
            const Tinput_stream* s = file->streams().GetItem(j);
            QString line;
            switch (s->st_stream_type) {
                case 0:
                    line = SafeFormat(EngineText("Stream #%d (VIDEO): %s, %.2f FPS"),
                                      {j + 1, s->description, s->frame_rate});
                    break;
                case 1:
                    line =
                        SafeFormat(EngineText("Stream #%d (AUDIO): %s"), {j + 1, s->description});
                    if (!s->Copy && s->compress_audio)
                        line += QLatin1Char(' ') + SafeFormat(EngineText("Audio boost: %.1f dB"),
                                                              {s->compress_audio_maxgain / 10.0});
                    break;
                case 2:
                    line = SafeFormat(EngineText("Stream #%d (DATA): %s"), {j + 1, s->description});
                    break;
                case 3:
                    line = SafeFormat(EngineText("Stream #%d (SUBTITLE): %s"),
                                      {j + 1, s->description});
                    break;
                case 5:
                    line = SafeFormat(EngineText("Stream #%d (NB): %s"), {j + 1, s->description});
                    break;
                default:
                    line = SafeFormat(EngineText("Stream #%d (Unknown type)"), {j + 1});
                    break;
            }
            const char* tag = nullptr;
            if (s->Unsupported)
                tag = "[REMOVED (no support)]";
            else if (s->Discard)
                tag = "[REMOVED (user request)]";
            else if (s->dest_stream_index == 0)
                tag = "[REMOVED (too many sources)]";
            else if (s->Copy)
                tag = "[RAW COPY]";
            if (tag)
                line += QLatin1Char(' ') + EngineText(tag);
            Log.LogInfo(line);
        }
        Log.LogInfoFmt(EngineText("****** Source file #%d END DETAILS ******"), {i + 1});
    }
    const int64_t snaps = Titleset->video_snap_writers
                              ? Titleset->video_snap_writers->GetTotalSize(Titleset->IsPal())
                              : 0;
    Log.LogInfoFmt(EngineText("Chapter sequences require %s temp space"), {FormatByteSize(snaps)});
    m_finalization->HideNotice();
    TVSegments->viewport()->update();
}

}  // namespace kf
