// The main window around one conversion job: the Convert action with its
// checks and questions, the menu-text fit, the start of the driver, the
// driver's events (the frequent ones only post to the window), the status
// line, pause and cancel, the end of the job and the conversion report.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <cmath>
#include <utility>

#include "app/C_Etr.h"
#include "app/preview/preview_pane.h"
#include "app/C_ParamHolder.h"
#include "app/C_TextStorage.h"
#include "app/D_QelPushPreview.h"
#include "app/F_ReelforgeMain.h"
#include "app/core/event_sounds.h"
#include "app/U_FileBrowser.h"
#include "app/core/U_ReelforgeSettings.h"
#include "app/convert_texts.h"
#include "app/core/conversion_run.h"
#include "app/core/source_defaults.h"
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
// Beyond this the remaining time is not worth showing (ms).
constexpr int64_t kLongestShownRemainingMs = 2 * 3600 * 1000;

double Percent(int progress)
{
    return double(progress) * 100.0 / double(kProgressScale);
}

// The window's answers to the run's questions: its boxes (which a run
// nobody watches answers with their default buttons).
class TWindowQuestions : public TConversionQuestions {
public:
    std::function<void(const QString&)> refuse;
    std::function<bool(const QString&)> replace;
    std::function<TMenuTextRedux()> fit;
    std::function<bool()> quality;
    std::function<void(TMenu_customizer&)> show;

    void Refuse(TRunRefusal, const QString& text) override { refuse(text); }
    bool ReplaceDisc(const QString& folder) override { return replace(folder); }
    TMenuTextRedux MenuTextOverflow(const QString&) override { return fit(); }
    bool AcceptPoorQuality(int64_t) override { return quality(); }
    void ShowText(TMenu_customizer& c) override { show(c); }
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
    if (Copying()) {
        // The copy's end (CopyOriginalsDone) sees the cancel and starts no burn.
        if (ConfirmCancel())
            FCopier->StopCopy(true);
        return;
    }
    // From Start until the worker is joined: a second press must not set up
    // a job under the worker.
    if (Converting() || FConverter->Busy() || FConverter->HasWorker()) {
        if (ConfirmCancel()) {
            Btconvert->setEnabled(false);
            ActPause->setChecked(false);
            FConverter->SetPaused(false);
            Preview->SetPaused(false);
            m_jobTally.SetPaused(false);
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
    // What the job adjusts for its own run (a menu text fitted to its place)
    // is no change of the user's: a project saved before stays saved.
    m_savedBeforeJob = !m_savedProject.isEmpty() && !ProjectUnsaved();
    if (!PrepareConversion()) {
        KeepSavedStateAfterJob();
        return;
    }
    AvConverter& d = *FConverter;
    d.Preview = Dkp_Preview->isVisible();
    d.SetPriority(uint8_t(FSettings->Enc_Conversion_priority));
    QAction* const priorities[] = {ActIdle,   ActLowest,  ActLower,       ActNormal,
                                   ActHigher, ActHighest, ActTimeCritical};
    priorities[std::min<int>(d.Priority(), 6)]->setChecked(true);
    StartJob();
}

TConversionRun& TFrm_ReelforgeMain::ConversionRun()
{
    if (m_run)
        return *m_run;
    auto questions = std::make_unique<TWindowQuestions>();
    questions->refuse = [this](const QString& text) {
        FSounds->PlayEventSound(kSoundProblem, false);
        WideMessageBox(text, Title, MB_OK | MB_ICONERROR);
    };
    questions->replace = [this](const QString& folder) {
        if (FCmdOverwrite)
            return true;
        FSounds->PlayEventSound(kSoundQuestion, false);
        // Only the earlier disc goes, and only once the new one is complete.
        const QString text = SafeFormat(MainText("The folder \"%s\" already exists."), {folder}) +
                             QLatin1Char('\n') + MainText("Are you sure you want to continue?");
        // A run nobody watches was not told to overwrite: its answer is No.
        const uint32_t flags = MB_YESNO | MB_ICONQUESTION | (Unattended() ? MB_DEFBUTTON2 : 0);
        return WideMessageBox(text, MainText("Overwriting folder"), flags) == IDYES;
    };
    questions->fit = [this] {
        return static_cast<TMenuTextRedux>(Tfrm_menu_text_overflow::Ask(*FSettings, FSounds.get(), this));
    };
    questions->quality = [this] {
        FSounds->PlayEventSound(kSoundProblem, false);
        const QString indent = QStringLiteral("  ");
        const QString text =
            MainText("The quality of this DVD may be poor because:") + QLatin1Char('\n') + indent +
            MainText("* The video is too long") + QLatin1Char('\n') + indent +
            MainText("* The target size is too small") + QLatin1Char('\n') + indent +
            MainText("* There is too many audio streams kept") + QStringLiteral("\n\n") +
            MainText("Do you want to ignore this warning and start the conversion?");
        return WideMessageBox(text, Title + QLatin1Char(' ') + MainText("Quality warning"),
                              MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDNO;
    };
    questions->show = [this](TMenu_customizer& c) { TreePanel->ShowCustomizerNode(&c); };

    m_run = std::make_unique<TConversionRun>(*FConverter, *FProject, std::move(questions));
    TConversionRun& run = *m_run;
    run.OnLog = [this](TSeverity s, const QString& text) { Log.AddLog(&Log, s, text); };
    run.TranslateLog = [this](const QString& s) { return engine_ts->Translate(s); };
    run.TranslateText = [this](const QString& s) { return main_ts->Translate(s); };
    // Tests replace the free-space answer after the run exists.
    run.FreeSpace = [this](const QString& folder) { return DiskFreeSpace(folder); };
    run.WireDriver();
    return run;
}

bool TFrm_ReelforgeMain::PrepareConversion()
{
    TConversionRun& run = ConversionRun();

    // A damaged settings file may hold 0: the divisor stays in the encoder's range.
    FSettings->Enc_video_qmin = std::clamp(FSettings->Enc_video_qmin, kQualityMin, kQualityMax);
    TConversionOptions options = ConversionOptionsFrom(*FSettings);
    options.discFolder = DefaultDiscFolder(*FProject, FSettings->Gen_Workingfolder);
    FDvdFolder = options.discFolder;
    FDvdName = QFileInfo(FDvdFolder).fileName();

    if (!run.CheckProject(options))
        return false;
    StopInputPreview();
    if (PreviewPlaces.TeardownPushPreview)
        PreviewPlaces.TeardownPushPreview();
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

    const bool prepared = run.Prepare(options);
    PH->WriteString(QStringLiteral("Dvd_Folder"), FDvdFolder);
    if (!prepared) {
        SetOperation(OP_IDLE);
        return false;
    }
    return true;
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
    // A job that failed inside a menu never reached its menu's end: its bar
    // and status go with the job.
    PGB_MenuProgress->hide();
    FStatusOverride = false;
    FLastMenuScene = {};
    if (FBurner)
        FBurner->SetEnablePolling(true);
    if (ETR->Started())
        ETR->Stop();
    // Idle before anything below looks at the actions (a burn, a copy, a
    // box): they follow the operation, never a stale flag.
    SetOperation(OP_IDLE);
    Btconvert->setEnabled(true);
    setWindowTitle(Title);
    // The job's working time, pauses and questions left out: the figure the
    // report box gives too.
    const QString elapsed = JobDurationText(m_jobTally.ElapsedMs());
    // A staged disc takes the earlier one's place here. A signal that came
    // before that cancels the disc even when the job got past its last
    // check: a run that ends cancelled leaves no disc behind.
    bool success = false;
    if (m_signalAborts)
        ConversionRun().Abandon();
    else
        success = ConversionRun().Finish();
    if (success) {
        Broadcast(kCmdJobEnded, 1);
        PH->WriteString(QStringLiteral("Completion_Status"), QStringLiteral("ok"));
        Log.LogInfoFmt(EngineText("Conversion completed in %s"), {elapsed});
        SetTrayHint(Log.LastLogEntry());
        const QString disc = ConversionRun().DiscFolder();
        FDvdFolder = disc.isEmpty() ? FConverter->OutputFolder()
                                    : WideIncludeTrailingPathDelimiter(disc);
        m_lastOperationOk = true;
        m_discMade = true;
        m_lastDamagedTitles = FConverter->DamagedTitles();
        m_lastStarvedTitles = FConverter->StarvedTitles();
        m_lastLostSubtitles = FConverter->LostSubtitles();
        LogDiscOccupation();
        FollowOperationEnd([this] {
            // A close waits for this end: no copy, no burn.
            if (m_closeAfterJob) {
                AfterOperationComplete();
                return;
            }
            if (FSettings->Burn_AddOriginalFilesToDvd && StartCopyOriginals())
                return;
            UpdateProjectSummary();
            setWindowTitle(Title);
            if (FSettings->Burn_On_Dvd) {
                // After the driver's end handling has returned: the dialog is modal.
                QMetaObject::invokeMethod(
                    this, [this] { StartBurn(false, GetDiscName(true)); }, Qt::QueuedConnection);
            } else {
                AfterOperationComplete();
            }
        });
    } else {
        Broadcast(kCmdJobEnded, 0);
        PH->WriteString(QStringLiteral("Completion_Status"), QStringLiteral("failed"));
        m_lastOperationOk = false;
        m_lastDamagedTitles = 0;
        m_lastStarvedTitles = 0;
        m_lastLostSubtitles = 0;
        // A cancel the user asked for is no failure to look into.
        SbStatus->setText(FCancelRequested ? MainText("Operation cancelled.")
                                           : MainText("Conversion failed - See log for details"));
        Log.LogInfoFmt(EngineText(FCancelRequested ? "Conversion cancelled after %s"
                                                   : "Conversion failed after %s"),
                       {elapsed});
        SetTrayHint(Log.LastLogEntry());
        FollowOperationEnd([this] { AfterOperationComplete(); });
    }
    Log.LogInfo(EngineText("--------------Encoding end--------------"));
    FConverter->Clear();
    KeepSavedStateAfterJob();
    TVSegments->viewport()->update();
}

void TFrm_ReelforgeMain::KeepSavedStateAfterJob()
{
    // The tree takes no edit while a job runs: what differs now is the job's.
    if (std::exchange(m_savedBeforeJob, false))
        m_savedProject = ProjectSnapshot();
}

int TFrm_ReelforgeMain::JobExitCode() const
{
    if (FCancelRequested)
        return kExitAborted;
    if (!m_lastOperationOk)
        return 1;
    // A title cut short outweighs a stall: what is missing cannot be played at all.
    if (m_lastDamagedTitles > 0)
        return kExitDamagedSources;
    return m_lastStarvedTitles > 0 || m_filesLeftOut > 0 || m_lastLostSubtitles > 0
               ? kExitDoneWithWarning
               : 0;
}

void TFrm_ReelforgeMain::AfterOperationComplete()
{
    // A script reads the exit status: a failed or cancelled job is no success.
    if (ActShutDown->isChecked() || ActCloseOnTerminate->isChecked() || m_closeAfterJob)
        m_exitCode = JobExitCode();
    if (m_closeAfterJob) {
        // A close waited for this end: it goes on now, without power-off or
        // report. Queued: the end's own handling returns first.
        m_closeAfterJob = false;
        m_jobTally.End();
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        return;
    }
    if (ActShutDown->isChecked()) {
        Log.LogInfo(MainText("Computer shut down initiated"));
        SaveLogFile();
        const QString refused = m_systemPower->PowerOff();
        if (!refused.isEmpty()) {
            // Refused (policy, inhibitor, no bus): said in the log, which is written again.
            Log.LogErrorFmt(MainText("The computer cannot be shut down: %s"), {refused});
            SaveLogFile();
        }
        m_noQuestion = true;
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        return;
    }
    if (ActCloseOnTerminate->isChecked()) {
        // Queued: the end's own handling returns first.
        m_noQuestion = true;
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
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
    // A post still queued when the job ended speaks of a job that is over.
    if (!Converting())
        return;
    Pgb_progress->setValue(std::clamp(Progress, 0, kProgressMax));
    const double percent = Percent(Progress);
    setWindowTitle(SafeFormat(MainText("%s - %2.1f%%"), {Title, percent}));
    SetTrayHint(SafeFormat(MainText("%s - Building DVD, %2.1f%% completed"),
                           {FProject->Project_Name, percent}));
    Broadcast(kCmdProgress, Progress);
}

void TFrm_ReelforgeMain::WMMenuProgress(int Progress, int32_t Style, int32_t Scene)
{
    if (!Converting())
        return;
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
    // A held job (paused, or while the close question is up) has no time remaining.
    if (Converting() && FConverter && FConverter->Paused()) {
        ShowStatusLabel(HtmText("Paused"));
        return;
    }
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
    PlaceStatusLabel();
    LbStatus->setVisible(true);
}

void TFrm_ReelforgeMain::PlaceStatusLabel()
{
    // The layout places the text: a geometry set by hand lasted until the
    // next layout pass and could lie under a docked panel.
    const bool under = !Pgb_progress->isHidden();
    int row = 0, column = 0, rows = 0, columns = 0;
    StatusArea->getItemPosition(StatusArea->indexOf(LbStatus), &row, &column, &rows, &columns);
    if ((under && row == 1 && rows == 1) || (!under && row == 0 && rows == 2))
        return;
    StatusArea->removeWidget(LbStatus);
    if (under) {
        LbStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        StatusArea->addWidget(LbStatus, 1, 1);
    } else {
        LbStatus->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        StatusArea->addWidget(LbStatus, 0, 1, 2, 1);
    }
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
    m_jobTally.SetPaused(Paused);
    // Said at once, not at the estimator's next tick.
    if (ETR->Started())
        ETRDisplay();
}

// ---- conversion report -----------------------------------------------------------------------

void TFrm_ReelforgeMain::ConverterTitleStart(Tav_titleset* Titleset)
{
    FCurrentTitle = Titleset->Index() + 1;
    SegmentsModel->RefreshRoots();  // converted titles and the one being converted
    ConversionRun().ReportTitle(*Titleset);
    m_finalization->HideNotice();
    TVSegments->viewport()->update();
}

}  // namespace kf
