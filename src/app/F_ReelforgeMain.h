// The main window: what it builds when created, the start-up it runs once on
// its first activation, and its closing. Later features add their handlers
// in F_ReelforgeMain_<theme>.cpp and connect them at the places marked here.
#pragma once

#include <QMainWindow>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/core/U_CommandLine.h"
#include "app/U_ExtensionFilter.h"
#include "app/core/job_report.h"
#include "app/preview/preview_host.h"
#include "app/tree/project_tree_host.h"
#include "app/video_choice_texts.h"
#include "app/vt_edit_tree.h"
#include "foundation/log.h"

class QAction;
class QComboBox;
class QDockWidget;
class QGridLayout;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QSlider;
class QSystemTrayIcon;
class QTabWidget;
class QToolBar;
class QTreeView;

namespace kf {

class AppInstances;
struct TAvPicture;
class AvConverter;
class IQelPushPreviewControl2;
class PreviewPane;
class PreviewVideoWidget;
class ProjectTreePanel;
class ScreenSaverSuppressor;
class TAVAudioStreamPlayer;
class TChapter_collection;
class TDockSizeKeeper;
class TFrm_AddChapter;
class TQelPushPreviewFilter;
class IFileDialogs;
class TAbstractSubtitleFile;
class TAv_input_file;
class ISystemPower;
class TBrowseFolder;
class TBrowseTree;
class TBurningEngine;
class TFileEntry;
class TFrm_CheckMedia;
class TFrm_SearchUpdate;
class TFrm_About;
class TFrm_MovieDuration;
class TFrm_TimeEdit;
class TNetUpdater;
class TFrm_Titleset_content_editor;
class TEtr;
class TMenu_Template;
class TMenu_Templates;
class TParamHolder;
class TPreview_stack;
class TReelforgeSettings;
class TEventSounds;
class TBase_av_file;
class TMenu_customizer;
class TSegmentsModel;
class TUnattendedAnswers;
class TConversionRun;
class TLogTreeModel;
class TLogTreeView;
class TLangList;
struct TSegmentNodeData;
class TTextStorage;
class XmlPropertyFile;
class Tav_titleset;
class Tfrm_titleset_finalization;
class Tinput_file;
class Tinput_titleset;
class Tinput_titlesets;
struct TSourceDefaults;

// Set when the main window starts closing; other threads (update check) test it.
extern std::atomic<bool> GMainWindowClosing;

// How a main window is made; tests change what the program would find itself.
struct TMainWindowOptions {
    // The templates folder scanned at creation; unset: the program's own.
    std::optional<QString> TemplatesFolder;
    // Makes the conversion driver at start-up; unset: the real driver.
    std::function<std::unique_ptr<AvConverter>()> MakeConverter;
    // The processor the codecs are tuned for; unset: the running machine's.
    std::optional<QString> ProcessorInfoRoot;
    // This instance's slot among the running ones (names the crash log); -1: none.
    int InstanceIndex = 0;
    // The file dialogs; unset: Qt's.
    std::shared_ptr<IFileDialogs> FileDialogs;
    // Writes a project file; unset: the XML file's own SaveToFile. Raises
    // kf::Error when the file cannot be written.
    std::function<void(const XmlPropertyFile& file, const QString& path)> WriteProjectFile;
    // The command line the window applies at start-up (main passes the process's).
    QStringList Arguments;
    // The instance slot whose socket the window serves; null: none.
    AppInstances* Instances = nullptr;
    // Ends the process at once (the remote "end" command); unset: _exit.
    std::function<void(int)> ExitProcess;
    // Makes the push-preview filter; unset: ours. A null answer is a filter
    // that cannot be created.
    std::function<std::shared_ptr<TQelPushPreviewFilter>()> MakePushPreview;
    // The D-Bus address the screen-saver suppressor talks to; unset: the
    // session bus.
    std::optional<QString> ScreenSaverBus;
    // Powers the computer off ("Shutdown when finished"); unset: logind.
    std::shared_ptr<ISystemPower> SystemPower;
    // The online-help address; unset: the one the program was built with.
    std::optional<QString> HelpUrl;
    // Whether a close stores the window's place and size and its panels'
    // layout; unset: only on a screen a person sees (a run drawing in memory
    // has no place a later start should take).
    std::optional<bool> StorePlacement;
    // Whether a person can answer the window; unset: only on a screen a
    // person sees. A run nobody can answer ends on a command line it cannot
    // read instead of waiting for ever.
    std::optional<bool> Attended;
};

// A panel's property holding the size it takes when it floats (a QSize);
// without it a panel floats at the size it had.
inline constexpr char kFloatingSizeProperty[] = "floatingSize";

// The smallest the project tree's tab control may become.
inline constexpr QSize kMinSegmentsSize(180, 228);

// Whether the window may shrink from Form to NewForm: growing always, shrinking
// only while the project tree (now Segments) keeps kMinSegmentsSize.
bool FormCanResize(QSize Form, QSize NewForm, QSize Segments);

// The label of a disc target of Megabytes: "CD", "DVD5", "DVD9" or "Custom".
QString DiscTargetLabel(int64_t Megabytes);

// The preview pane's own drawing, which the preview feature fills in; the
// preview mode machine calls these. Empty members do nothing (the template
// picture then counts as shown).
struct TPreviewPlaces {
    std::function<void()> ShowPreviewLogo;
    std::function<bool()> ShowTemplatePreview;  // false: the picture could not be shown
    std::function<void()> TeardownPushPreview;
    std::function<void()> HideSlider;
    std::function<void()> ClearLabel;
};

// Preview modes.
enum TPreviewMode : uint8_t {
    PM_NONE = 0,
    PM_LOGO = 1,
    PM_TEMPLATE = 2,
    PM_INPUT = 3,
    PM_PUSH = 4,
};

class TFrm_ReelforgeMain : public QMainWindow, private PreviewHost, private ProjectTreeHost {
    Q_OBJECT

public:
    static constexpr int kDefaultWidth = 500;
    static constexpr int kDefaultHeight = 300;

    explicit TFrm_ReelforgeMain(TMainWindowOptions options = {}, QWidget* parent = nullptr);
    ~TFrm_ReelforgeMain() override;

    // Box captions and the window title.
    const QString Title = QStringLiteral("Kinofold");

    // --- components
    TLog Log;
    TTextStorage* main_ts = nullptr;
    TTextStorage* engine_ts = nullptr;
    TTextStorage* Htm_ts = nullptr;
    TTextStorage* Menu_ts = nullptr;
    TTextStorage* converter_ts = nullptr;
    TParamHolder* PH = nullptr;
    TEtr* ETR = nullptr;
    TBrowseFolder* BFF = nullptr;

    QMenu* MnuFile = nullptr;
    QMenu* MnuAction = nullptr;
    QMenu* MnuHelp = nullptr;
    QMenu* MnuPriority = nullptr;
    QAction* MnuExit = nullptr;
    QAction* ActNewProject = nullptr;
    QAction* ActLoadProject = nullptr;
    QAction* ActSaveProject = nullptr;
    QAction* MnuOpenLogFile = nullptr;
    QAction* ActOnlinehelp = nullptr;  // hidden without a help address
    QAction* ActConvert = nullptr;
    QAction* ActPause = nullptr;
    QAction* ActShutDown = nullptr;
    QAction* ActCloseOnTerminate = nullptr;
    QAction* ActIdle = nullptr;
    QAction* ActLowest = nullptr;
    QAction* ActLower = nullptr;
    QAction* ActNormal = nullptr;
    QAction* ActHigher = nullptr;
    QAction* ActHighest = nullptr;
    QAction* ActTimeCritical = nullptr;
    QAction* ActAddSegment = nullptr;
    QAction* ActAddStream = nullptr;
    QAction* ActAppendSegment = nullptr;  // "Merge files"
    QTabWidget* Tw_Segments = nullptr;
    // The project tree's view, the panel's (TreePanel); the window's other
    // parts read and refresh rows through it.
    TVTEditTree* TVSegments = nullptr;
    // The project tree's rows (owned by the window, bound to FProject).
    TSegmentsModel* SegmentsModel = nullptr;
    QDockWidget* Dkp_Preview = nullptr;
    QDockWidget* Dkp_Log = nullptr;
    QLabel* img_quality = nullptr;
    QLabel* LbStatus = nullptr;
    QProgressBar* Pgb_progress = nullptr;
    QProgressBar* PGB_MenuProgress = nullptr;
    // The advisor's light, the two progress bars and the status text, laid
    // out beside the buttons.
    QGridLayout* StatusArea = nullptr;
    QPushButton* BtAddSegment = nullptr;
    QPushButton* BtSettings = nullptr;
    QPushButton* Btconvert = nullptr;
    QLabel* SbStatus = nullptr;
    QComboBox* ThemeSwitch = nullptr;
    QSystemTrayIcon* Tray = nullptr;
    QAction* ActTray = nullptr;
    QMenu* PopTray = nullptr;
    QAction* PoptConvert = nullptr;
    QAction* PoptPause = nullptr;
    QMenu* MnuOptions = nullptr;
    QAction* ActSetGeneral = nullptr;
    QAction* ActSetLanguage = nullptr;
    QAction* ActSetChapters = nullptr;
    QAction* ActSetMenu = nullptr;
    QAction* ActSetTvFormat = nullptr;
    QAction* ActSetBurning = nullptr;
    QAction* ActSetSubtitles = nullptr;
    QAction* ActSetAudio = nullptr;
    QAction* ActSetEncoding = nullptr;
    QAction* ActSetImgProc = nullptr;
    QAction* ActSetVoicePrompts = nullptr;
    QAction* ActSetVideoParameters = nullptr;
    // The preview pane: picture, slider with the chapter marks, details line.
    PreviewPane* Preview = nullptr;
    QAction* Toggle_VideoPreview = nullptr;  // Window menu
    QAction* toggle_preview = nullptr;       // the titles' context menu
    QAction* Toggle_Log = nullptr;           // Window menu

    // --- owned objects (FormCreate / AppEvtActivate; freed by FormDestroy)
    std::unique_ptr<Tinput_titlesets> FProject;
    QStringList FPendingFiles;
    QString FFileVersion;
    std::unique_ptr<TReelforgeSettings> FSettings;
    // Plays the settings' sound files; goes before the settings.
    std::unique_ptr<TEventSounds> FSounds;
    std::unique_ptr<TMenu_Templates> FTemplates;
    std::unique_ptr<TBurningEngine> FBurner;
    std::unique_ptr<AvConverter> FConverter;
    std::unique_ptr<TPreview_stack> FPreviewStack;
    bool FCmdAuto = false;
    bool FCmdOverwrite = false;
    bool FTemplatesReady = false;
    bool FCancelRequested = false;
    bool FStatusOverride = false;
    QString FWaitText;
    // The job's output: the working folder + FDvdName; after a successful
    // job the driver's output folder (trailing "/", holding VIDEO_TS).
    QString FDvdName;
    QString FDvdFolder;
    // The title the job works on (1-based; 0 before the first), main thread.
    int FCurrentTitle = 0;
    // Frames the job handed to the live preview (worker writes).
    std::atomic<int64_t> FFrameCount{0};
    // Free bytes of a folder's volume; tests replace it.
    std::function<int64_t(const QString&)> DiskFreeSpace;
    uint8_t FPreviewMode = PM_NONE;
    bool FPreviewDisabled = false;
    TPreviewPlaces PreviewPlaces;
    std::shared_ptr<IFileDialogs> FileDialogs;
    TExtensionFilter FExtensionFilter;
    bool FRealSupportOk = false;

    // --- project tree (src/app/tree/project_tree_panel.h)
    ProjectTreePanel* TreePanel = nullptr;  // child
    // The video-format editor's lists (unset: English); the Options dialog
    // sets its translated ones.
    std::function<QStringList(TVideoChoiceList)> VideoChoiceEntries;

    // --- preview pane
    // Ignored while the preview is disabled; mode 2 keeps the old mode when
    // the template picture cannot be shown.
    void SetPreviewMode(uint8_t Mode);
    // Disabled: the preview panel hidden and its toggles off.
    void SetPreviewDisabled(bool Disabled);
    void StopInputPreview();
    // One mark per chapter of the previewed title, its index in Tag.
    void RefreshChapterMarks();

    // --- preview pane (F_ReelforgeMain_Preview.cpp)
    QPushButton* BtTogglePreview = nullptr;
    QMenu* popm_preview = nullptr;
    QAction* ActAddChapter = nullptr;
    QAction* ActRemoveChapter = nullptr;
    QAction* ActReactivatePreview = nullptr;
    QAction* ActPlayAudio = nullptr;
    TFrm_AddChapter* Frm_AddChapter = nullptr;
    std::unique_ptr<TAVAudioStreamPlayer> FAudioPlayer;
    std::unique_ptr<ScreenSaverSuppressor> FScreenSaver;

    // The preview stack's state: 0 none, 1 opening, 2 ready.
    void PreviewModeChanged(uint8_t State);
    // The last picture again, through a rebuilt filter (the flip changed).
    void RefreshPushPreview();
    // The chapters the slider's marks show; null when no title is previewed.
    TChapter_collection* PreviewedChapters() const override;
    void ShowPreviewLogo();
    bool ShowTemplatePreview();
    // A chapter may start only before its title's end; false (said in a box,
    // with the title's length) otherwise. A title of unknown length takes any.
    bool ChapterStartFits(const Tinput_titleset& Titleset, int64_t Start);
    void ActAddChapterExecute();
    void ActAddChapterUpdate();
    void ActRemoveChapterExecute();
    void ActRemoveChapterUpdate();
    void BtTogglePreviewClick();
    void Dkp_PreviewDockChanged();
    // True when the panel's context menu may open (a conversion runs).
    bool Dkp_PreviewContextPopup();
    void ActReactivatePreviewExecute();
    void ActReactivatePreviewUpdate();
    void ActPlayAudioExecute();
    void ActPlayAudioUpdate();
    void StopAudioPreview();
    // Plays a stream of a file, or says why it cannot.
    void PlayAudioStream(const QString& FileName, int StreamIndex);
    // How often the input preview was stopped, for tests.
    int InputPreviewStops() const { return m_inputPreviewStops; }

    // --- life cycle
    void AppEvtActivate();
    bool Started() const { return m_started; }
    // The close question; true when the window may close (a running job is
    // then being cancelled and the close waits for its end).
    bool FormCloseQuery();
    void MnuExitClick();
    // A close the user is not asked about (a signal, logout): a running
    // operation is cancelled as if the question were answered Yes.
    void CloseWithoutQuestion();
    // SIGTERM, SIGINT or SIGHUP: that close, and a run told to convert (-auto) whose
    // disc is not whole yet ends cancelled (kExitAborted, said in the log),
    // nothing started after it.
    void CloseOnSignal();

    // --- conversion job
    // Starts the driver's job; the window counts it as running until its end
    // handler has run.
    void StartJob();
    // The Convert action: checks, questions and the start of a job; cancels
    // a running operation instead (F_ReelforgeMain_Convert.cpp).
    void ActConvertExecute();
    void BtConvertClick();
    void ActPauseExecute();
    void ActPauseUpdate();
    void SetPaused(bool Paused);
    // The driver's stage events, on the main thread.
    void ConverterJobStart();
    void ConverterJobEnd();
    void ConverterMenuStart();
    void ConverterMenuEnd();
    // The conversion report of a titleset about to be converted.
    void ConverterTitleStart(Tav_titleset* Titleset);
    // The driver's frequent events, on the worker: they only post to the window.
    void ConverterTitlesetFinalize();
    void ConverterStatus(const QString& Text);
    void ConverterProgress(int64_t Done, int64_t Total);
    void ConverterMenuProgress(const AvConverter* Driver, int32_t Page, int32_t Scale, int32_t Done);
    // A conversion frame (yuv420p at the last video size) into the push preview.
    void ConverterFrameReady(const TAvPicture& Picture);
    // The frames that follow: their size and display aspect (0/0: square pixels).
    void ConverterVideoSize(int32_t Width, int32_t Height, int32_t AspectNum = 0,
                            int32_t AspectDen = 0);
    void ConverterTranslate(QString& Text) const;
    // What the worker posts, handled on the main thread.
    void WMStatusText(const QString& Text);
    void WMConvertProgress(int Progress);
    void WMMenuProgress(int Progress, int32_t Style, int32_t Scene);
    // The status line: the estimator's poll and display ticks.
    void ETRPoll(int& Position);
    void ETRDisplay();
    void ShowStatusLabel(const QString& Html);
    // The status text under the progress bars while they show, else beside
    // the advisor's light across their row.
    void PlaceStatusLabel();
    // Gives the status text the width every stage text needs to show whole
    // on two lines; again after a language switch.
    void FitStatusLabel();
    // Shut-down, sound and box, or close once an operation is over.
    void AfterOperationComplete();
    // The run's exit status after its last operation: 0, 1 failed, kExitAborted cancelled.
    int JobExitCode() const;
    // Runs Step, what follows an operation's end (a copy, a burn, the
    // after-operation step), now; while the close question is up it waits
    // for the answer, which drops it when the window closes.
    void FollowOperationEnd(std::function<void()> Step);
    Tfrm_titleset_finalization* FinalizationNotice() const { return m_finalization; }
    // Status texts shown since creation, for tests of the throttle.
    int StatusPosts() const { return m_statusPosts; }

    // --- original files and burning (F_ReelforgeMain_Burn.cpp)
    QAction* ActBurnDvd = nullptr;
    // Copies the sources beside a finished DVD folder (owned by the window).
    TBrowseTree* FCopier = nullptr;
    TFrm_CheckMedia* Frm_CheckMedia = nullptr;
    // Delete FDvdFolder after a successful burn (the dialog's choice).
    bool FDeleteAfterBurn = false;
    void ActBurnDvdExecute();
    void ActBurnDvdUpdate();
    // The folder browser's OK: only for a folder holding a DVD-Video.
    void BFFEnableOk(TSender Sender, bool& EnableOk);
    // Whether Folder holds VIDEO_TS.IFO or VIDEO_TS/VIDEO_TS.IFO (names without case).
    static bool HoldsDvdVideo(const QString& Folder);
    // The name of a DVD folder: its last name that is not VIDEO_TS; "Kinofold" when none.
    static QString DvdNameOf(const QString& Folder);
    // The burner dialog, then the burn of FDvdFolder; false when it did not start.
    bool StartBurn(bool ExistingFolder, const QString& DiscName);
    QString GetDiscName(bool UseProjectName) const;
    // The engine's events, on the main thread.
    void BurnerStatus(int32_t Code, int32_t Value);
    void BurnerCompletion(int32_t Result);
    void BurnerLog(TSeverity Severity, const QString& Text, const std::vector<TFormatArg>& Args);
    // A finished job's sources copied to FDvdFolder/ORIGINAL; false when no copy started.
    bool StartCopyOriginals();
    void CopyOriginalsStart();
    void CopyOriginalsProgress(int Progress, const TFileEntry* Entry);
    void CopyOriginalsDone();
    void ActShutDownUpdate();
    void ActCloseOnTerminateUpdate();
    // FDvdFolder removed after a burn, unless it is or holds the home or working folder.
    bool DeleteDvdFolder();
    // The end of a job told to the user: sound, then where the disc is, its
    // size, the time taken and the warnings logged (F_ReelforgeMain_Burn.cpp).
    void ShowJobReport();
    // The running job's clock and warnings (main thread).
    TJobTally m_jobTally;
    int m_warningsLogged = 0;  // warnings and errors logged since creation (main thread)

    // --- operation state (F_ReelforgeMain_Layout.cpp)
    // What the window is doing; converting lasts from the job's start until
    // its end handler has run.
    enum TOperation : uint8_t { OP_IDLE, OP_CONVERTING, OP_COPYING, OP_BURNING };
    TOperation Operation() const { return m_operation; }
    bool Converting() const { return m_operation == OP_CONVERTING; }
    bool Burning() const { return m_operation == OP_BURNING; }
    bool Copying() const { return m_operation == OP_COPYING; }
    // The one place the operation changes; the controls follow at once.
    void SetOperation(TOperation Operation);
    // Enabled states, captions and texts of the controls for the operation.
    void UpdateOperationState();
    // Every action's enabled state, each by its own rule over Operation().
    void UpdateActionStates();
    // Asks whether the running operation is to be cancelled; true when none runs.
    bool ConfirmCancel();
    void UpdateProjectSummary();
    void UpdateConversionAdvisor();
    // The traffic light last shown (0 red, 1 orange, 2 green), -1: hidden.
    int AdvisorLight() const { return m_advisorLight; }
    // The output folder's size against the target, in the log.
    void LogDiscOccupation();

    // --- panels and size (F_ReelforgeMain_Layout.cpp)
    void SaveDockLayout(QDockWidget* Panel);
    // DefaultDock: an area name (MdTop, MdBottom, MdLeft, Mdright).
    void RestoreDockPanel(QDockWidget* Panel, const QString& DefaultDock);
    // Both panels, then the command line's "preview".
    void RestoreLayout();
    // The panels' visibility handlers: they store the panel's state.
    void Dkp_PreviewVisibleChanged();
    void Dkp_LogVisibleChanged();
    int MinFormHeight() const;
    int MinFormWidth() const;
    // The window's minimum size from the present docks and bars.
    void FormConstrainedResize();
    // A docked, shown panel: the window grows to the minimum that holds it.
    void MakeRoomForPanel(QDockWidget* Panel);
    // The size of a window with no stored size: the layout's own wish within
    // the screen's available area.
    QSize FirstWindowSize() const;

    // --- tray, Options and priority (F_ReelforgeMain_Layout.cpp)
    void ActTrayExecute();
    void TrayDblClick();
    // The Options dialog at Page (-1: the page last shown); the dialog's
    // feature fills OpenOptionsDialog in.
    std::function<void(int Page)> OpenOptionsDialog;
    // The picture-size dialog for a titleset; its feature fills it in.
    std::function<void(Tinput_titleset&)> OpenVideoParametersDialog;
    void ShowOptions(int Page);
    void BtSettings_oldClick();
    void ActSetGeneralUpdate();
    void ActSetVideoParametersExecute();
    void ActSetVideoParametersUpdate();
    // The running job's worker priority 0 (idle) .. 6 (time critical); the setting is kept.
    void SetJobPriority(uint8_t Level);
    void ActIdleUpdate();

    // --- command line and remote control (F_ReelforgeMain_Remote.cpp)
    TCmdLine FCmdLine;
    // The command message's id, set at the first activation (0 before).
    uint32_t FCmdMessage = 0;
    // Written on the main thread, read by the preview's push side on others.
    std::atomic<bool> FSessionLocked{false};
    void ApplyCommandLine();
    // The Convert action of an automatic run (-auto or a peer's Convert).
    void RunAutoConvert();
    // From here on every modal box and dialog takes its default answer,
    // reported on standard error and in the log (a run nobody watches).
    void StartUnattended();
    bool Unattended() const { return m_unattended != nullptr; }
    // Whether a person can answer the window (TMainWindowOptions::Attended).
    bool Attended() const;
    // A command or session message; commands addressed to this instance run.
    void AppEvtMessage(uint32_t Message, int64_t wParam, int64_t lParam);
    // Another start's command line: its existing files and folders (relative
    // to its folder) are added, unless a conversion runs.
    void AppInstancesCmdLineReceived(const QStringList& CmdLine, const QString& Cwd);
    // A peer's request runs now, or once no modal dialog is up (in the order
    // they came): a dialog may hold project objects the request would free.
    void RunWhenNoDialog(std::function<void()> Request);
    int DeferredRequests() const { return int(m_deferred.size()); }
    void SetSessionLocked(bool Locked);
    // The process's exit status once the window has closed: 1 when a close
    // on termination followed an operation that did not complete.
    int ExitCode() const { return m_exitCode; }

    // --- log pane, templates and help (F_ReelforgeMain_Log.cpp)
    TLogTreeView* LvLog = nullptr;
    TLogTreeModel* LvLogModel = nullptr;
    // The log's entry-added event: warnings, errors and critical entries show the pane.
    void LogLogEntryAdded(TSender Sender, TSeverity Severity, const QString& Text);
    // Shows the log pane; a hidden one opens at its docked size, the window
    // growing for it when too small.
    void ShowLogPane();
    void LvLogResize();
    void TemplateLoading(TMenu_Template* Template);
    void TemplatesLoaded();
    // The templates the user added in earlier runs join the list again.
    void AddRememberedTemplates();
    // Copies the settings' default template into the project's (read in
    // full); a template no longer there gives way to the program's own,
    // with a warning.
    void TakeDefaultMenuTemplate();
    void MnushowLogClick();
    void ActOnlinehelpExecute();
    // The manual update check's permission: always granted.
    bool AllowUpdateCheck() const { return true; }
    // The online-help address in use: an https address, else empty (the item hidden).
    QString HelpUrl() const;
    // Runs the event loop until the template scan has ended (at most about a minute).
    void WaitForTemplates();

    // --- update check and small dialogs (F_ReelforgeMain_update.cpp)
    TNetUpdater* NetUpdate = nullptr;  // child; released first when the window goes
    TFrm_SearchUpdate* Frm_SearchUpdate = nullptr;
    QAction* MnucheckUpdate = nullptr;
    // The automatic check's reports.
    void NetUpdateUpdateCheckRequest(TSender Sender, bool& CanUpdate);
    void NetUpdateUpdateCheckFailure(TSender Sender, const QString& Reason, int Code);
    void NetUpdateUpdateCheckReport(TSender Sender, bool UpdateAvail);
    // The manual check: its own reports from then on.
    void MnucheckUpdateClick();
    void UpdateCheckFailed(TSender Sender, const QString& Reason, int Code);
    void UpdateReportResult(TSender Sender, bool UpdateAvail);
    // Logs why a check failed; false when no site is set up (nothing was fetched).
    bool LogUpdateCheckFailure(const QString& Reason);
    // The small dialogs, made once and reused.
    QAction* ActAbout = nullptr;
    TFrm_About* Frm_About = nullptr;
    TFrm_MovieDuration* Frm_MovieDuration = nullptr;
    TFrm_TimeEdit* Frm_TimeEdit = nullptr;  // the chapter actions fill it in
    void ActAboutExecute();

    // --- language packs (F_ReelforgeMain_Lang.cpp)
    TLangList* Lng_LangId = nullptr;
    // Re-texts what the window's code has set, after a switch.
    void Lng_LangIdAfterLanguageSwitch();
    // The locale template names are shown in: the language in use, else the user's.
    int32_t LanguageLcid() const;

    // --- adding sources (F_ReelforgeMain_Sources.cpp)
    void BuildExtensionFilter();
    // Open dialogs over the filter for kinds; the initial folder is the
    // remembered one of the kinds' purpose unless Folder exists.
    bool OpenSegmentFilesDialog(const TFileKinds& Kinds, QStringList& Files, const QString& Folder);
    bool OpenMediaFileDialog(const TFileKinds& Kinds, QString& FileName, const QString& Folder);
    // Every name of FPendingFiles becomes a titleset; with a target root the
    // new rows go before or after it (TVTNodeAttachMode), else at the end.
    // A call while a batch runs only leaves its names for after the batch.
    void AddFiles(const QModelIndex& Target = {}, int AttachMode = 0);
    bool AddingFiles() const { return m_addingFiles; }
    Tinput_file* AttachInputFile(Tinput_titleset& Titleset, const TAv_input_file& Probe, int Lane,
                                 int Position);
    void SetupTitlesetChapters(Tinput_titleset& Titleset);
    int AddCompanionSubtitles(Tinput_file& Video);
    Tinput_file* AddSubtitleFile(Tinput_file& Video, const QString& FileName);
    Tinput_file* AttachSubtitleFile(Tinput_titleset& Titleset,
                                    const TAbstractSubtitleFile& Subtitle, int Lane, int Position);
    bool CheckRealSupport();
    // The settings' values the source steps use.
    TSourceDefaults SourceDefaults() const;
    void ActAddSegmentExecute();
    void ActAddSegmentUpdate();
    void ActAddStreamExecute();
    void ActAddStreamUpdate();
    // The content editor for the selected titleset row (made at its first use).
    TFrm_Titleset_content_editor* Frm_Titleset_content_editor = nullptr;
    void ActAppendSegmentExecute();
    void ActAppendSegmentUpdate();
    // The actions' enabled states and captions for the present state.
    void UpdateSourceActions();
    // Opens and analyses a source; null when no format opens it. May throw
    // (the batch catches per file).
    virtual std::unique_ptr<TAv_input_file> ProbeSourceFile(const QString& FileName);
    // Asks for the length of a file whose duration is unknown or implausible;
    // false: the file is refused ("Unknown duration").
    virtual bool AskMovieDuration(TAv_input_file& File);

    // --- project file
    // True when a file was written.
    bool SaveProject();
    // True when the loaded project holds a titleset. A file that fails its
    // checks or cannot be read leaves the current project as it was.
    bool LoadProject(const QString& Path);
    void ActSaveProjectExecute();
    void ActLoadProjectExecute();
    void ActNewProjectExecute();
    void ActSaveProjectUpdate();
    void ActLoadProjectUpdate();
    void ActNewProjectUpdate();
    // Empties the tree and the project; the preview leaves the project first.
    void ClearProject();
    // The project as its file would hold it now.
    QByteArray ProjectSnapshot() const;
    // The project holds titles and differs from what was last saved or
    // loaded (or was never saved).
    bool ProjectUnsaved() const;
    // After a job (or its refusal): the saved state moves past the job's own adjustments.
    void KeepSavedStateAfterJob();
    // "Do you want to save it ?": false for Cancel or a save that did not happen.
    bool OfferToSaveProject();

    // --- text styles opened from the project tree (F_ReelforgeMain_Styles.cpp)
    // The template's menu-text styles; a confirmed edit shows the template picture again.
    bool EditTemplateStyles();
    // The styles of a subtitle file.
    bool EditFileStyles(TBase_av_file& File);
    // A click on a file's styles row (its button); other rows are left alone.
    // True when it opened the editor.
    bool TVSegmentsStylesButtonClick(const QModelIndex& Index);
    // Files dropped onto the tree: a subtitle on a title joins it, the rest
    // become titles before or after DropRow.
    void TVSegmentsDropFiles(const QStringList& Names, const QModelIndex& DropRow, bool Above);

    void SetTrayHint(const QString& Text);
    // Tells listening peers about a state change.
    void Broadcast(int Code, int64_t Value);
    int InstanceIndex() const { return Log.InstanceIndex(); }
    // "Default" keeps Qt's style; a style Qt knows (any case) is applied; any other name is ignored.
    void ApplyTheme(const QString& Name);
    void ApplyMenuDefaultTexts(Tinput_titleset& Titleset) const;

    // The codec threads chosen at start-up, for tests.
    int CodecThreads() const { return m_codecThreads; }

Q_SIGNALS:
    void CmdBroadcast(qint64 wParam, qint64 lParam);
    // The user's session was unlocked (the push preview sets itself up again).
    void sessionUnlocked();
    // The window has closed: the program ends.
    void Closed();

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void BuildControls();
    void BuildLayoutControls();
    void BuildPreviewControls();
    void BuildLogControls();
    void BuildUpdateControls();
    void BuildSmallDialogs();
    void ReleaseNetUpdate();
    // Start-up's automatic check, when the settings want one.
    void StartUpdateCheck();
    // The preview stack's events, wired at the first activation.
    void InstallPreviewStackEvents();
    // What worker threads push conversion frames into (null: nothing).
    std::shared_ptr<TQelPushPreviewFilter> PushTarget() const;
    // What the preview pane asks of the window.
    TLog& PreviewLog() override;
    TTextStorage& PreviewTexts() override;
    TTextStorage& PreviewHintTexts() override;
    TTextStorage& PreviewMenuTexts() override;
    Tinput_titlesets* PreviewProject() override;
    TPreview_stack* InputPreview() override;
    std::shared_ptr<TQelPushPreviewFilter> MakePushFilter() override;
    bool PreviewPanelShown() const override;
    bool PreviewFlipped() const override;
    bool PreviewDisabled() const override;
    void DisablePreview() override;
    bool SessionLocked() const override;
    // The tree's chapters row of a titleset (made on the way); invalid when none.
    QModelIndex ChaptersRow(const Tinput_titleset* Titleset) const;
    // After the chapters of Titleset changed: template, tree rows, marks;
    // Select (when set) becomes the selected row.
    void ChaptersChanged(Tinput_titleset* Titleset, const void* Select) override;
    // The slot's socket: peers' messages and handed-over command lines come in,
    // broadcasts go out.
    void StartInstanceServer();
    // The session receiver's lock (7) and unlock (8).
    void SessionChanged(int32_t Code);
    void AddHandedOverFiles(const QStringList& CmdLine, const QString& Cwd);
    void WaitForDialog();
    void DialogGone();
    void RunDeferredRequests();
    // Closes the window after an operation that did not complete (status 1).
    void CloseAsFailed();
    void BuildProjectActions();
    void BuildTreeControls();
    // The folder the project dialogs start in; Remember stores the chosen one.
    QString ProjectDialogFolder();
    void RememberProjectFolder(const QString& FileName);
    void BuildTexts();
    void BuildLanguageList();
    // The window and the forms it makes, as owners of translated components.
    void RegisterLanguageOwners();
    // The language list's start: scan, remembered choice (a refused file is logged).
    void InitLanguages();
    void ForgetLanguage();
    void FormCreate();
    void FormClose();
    void FormDestroy();
    void RestorePlacement();
    void SavePlacement();
    void TuneProcessor();
    void InstallConverterEvents();
    void InstallBurnerEvents();
    // Writes the log file now; a failure is already in the log.
    void SaveLogFile();
    void CreateBurnParts();
    void CancelForClose();
    // The Convert action's steps through the conversion run; false ends the action.
    bool PrepareConversion();
    // The window's conversion run, made with the first use.
    TConversionRun& ConversionRun();
    QString EngineText(const char* English) const;
    QString MainText(const char* English) const;

    // --- the project tree's host (F_ReelforgeMain_Tree.cpp)
    Tinput_titlesets& Project() override;
    TReelforgeSettings& Settings() override;
    TMenu_Templates* MenuTemplates() override;
    int32_t InterfaceLcid() const override;
    QStringList VideoChoices(TVideoChoiceList List) const override;
    bool IsConverting() const override;
    int ConvertingTitleNumber() const override;
    bool IsAddingFiles() const override;
    void ShowPreview(uint8_t Mode) override;
    void PreviewTitle(Tinput_titleset* Titleset) override;
    bool PreviewOff() const override;
    TChapter_collection* PreviewedChapterList() const override;
    void ChapterMarksChanged() override;
    bool ChapterStartAllowed(const Tinput_titleset& Titleset, int64_t Start) override;
    void OpenPictureSettings(Tinput_titleset& Titleset) override;
    void OpenTemplateStyles() override;
    bool MenuTemplateUsable(const TMenu_Template& Chosen) override;
    void DropFiles(const QStringList& Names, const QModelIndex& DropRow, bool Above) override;
    void TreeChanged() override;
    void RowMenuOpening() override;
    void RemoveSelectedChapters() override;
    QString HtmText(const char* English) const;

    TMainWindowOptions m_options;
    bool m_started = false;
    bool m_activationQueued = false;
    TOperation m_operation = OP_IDLE;  // main thread; changed by SetOperation only
    bool m_closeAfterJob = false;      // a close waits for the operation's end
    bool m_askingToClose = false;      // the close's cancel question is up
    std::function<void()> m_heldEnd;   // what followed an end during that question
    bool m_noQuestion = false;         // the next close asks nothing
    bool m_closed = false;
    bool m_firstWindow = false;  // no stored place and size at this start (main thread)
    std::deque<std::function<void()>> m_deferred;  // peers' requests waiting for a dialog (main thread)
    QPointer<QWidget> m_deferredUntil;              // the dialog they wait for
    bool m_runningDeferred = false;                 // RunDeferredRequests is on the stack
    TUnattendedAnswers* m_unattended = nullptr;  // child; set for a run nobody watches
    QByteArray m_savedProject;  // the project as last saved or loaded; empty: never
    bool m_savedBeforeJob = false;  // the project was as saved when the running job began
    bool m_addingFiles = false;  // AddFiles runs (it pumps the event loop)
    int m_codecThreads = 1;
    int m_inputPreviewStops = 0;
    int m_advisorLight = -1;
    int m_exitCode = 0;
    bool m_lastOperationOk = true;  // the last conversion completed (main thread)
    bool m_discMade = false;        // a conversion of this run completed (main thread)
    bool m_signalAborts = false;    // a signal ends the run before its disc (main thread)
    int m_lastDamagedTitles = 0;    // of those, titles cut short by a damaged source
    int m_lastStarvedTitles = 0;    // of those, titles whose video starves the decoder somewhere
    int m_filesLeftOut = 0;  // files given for the project the titleset limit kept out (main thread)
    int64_t m_lastLostSubtitles = 0;  // captions its damaged subtitle tracks lost
    std::shared_ptr<ISystemPower> m_systemPower;
    // The panels' last seen hidden state (main thread).
    bool m_previewHidden = true;
    bool m_logHidden = true;
    TDockSizeKeeper* m_dockSizes = nullptr;  // child: the panels' sizes as the user chose them
    Tfrm_titleset_finalization* m_finalization = nullptr;  // child, main thread
    int m_statusPosts = 0;                                 // main thread
    // The conversion run over FConverter and FProject (main thread).
    std::unique_ptr<TConversionRun> m_run;
    // Status throttle. The driver raises its status and progress events one
    // at a time (the menu encoder's page threads under its events' lock), so
    // the last post's time belongs to whichever thread raises them; a progress
    // post is allowed once after each status post.
    std::chrono::steady_clock::time_point FLastStatusPost{};
    std::atomic<bool> FPostProgress{false};
    // The scene last named in the status line (main thread); style -1: none.
    struct TMenuSceneRef {
        int32_t style = -1;
        int32_t number = 0;
        bool operator==(const TMenuSceneRef&) const = default;
    };
    TMenuSceneRef FLastMenuScene;
    // Set first in FormDestroy: the handlers the window gave the driver and the
    // preview stack return at once from then on (main thread only).
    std::shared_ptr<bool> m_gone = std::make_shared<bool>(false);
    // The conversion's picture size as the worker last announced it.
    std::atomic<int32_t> m_frameWidth{0};
    std::atomic<int32_t> m_frameHeight{0};
};

// The main window of the running program; null before it is made and after it is gone.
extern TFrm_ReelforgeMain* Frm_ReelforgeMain;

}  // namespace kf
