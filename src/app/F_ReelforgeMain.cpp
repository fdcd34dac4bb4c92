#include "app/F_ReelforgeMain.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDockWidget>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTreeView>
#include <QVBoxLayout>
#include <utility>

#include "app/C_BrowseFolder.h"
#include "app/C_Etr.h"
#include "app/C_ParamHolder.h"
#include "app/C_TextStorage.h"
#include "app/D_QelPushPreview.h"
#include "app/QelAdvTrackBarExt.h"
#include "app/U_FileBrowser.h"
#include "app/convert_texts.h"
#include "app/core/U_ReelforgeSettings.h"
#include "app/core/app_key_stores.h"
#include "app/core/conversion_run.h"
#include "app/core/event_sounds.h"
#include "app/core/program_key.h"
#include "app/dialogs/F_Titleset_content_editor.h"
#include "app/dialogs/f_titleset_finalization.h"
#include "app/file_dialogs.h"
#include "app/frames/segments_model.h"
#include "app/preview/preview_pane.h"
#include "app/sources_texts.h"
#include "app/tree/project_tree_panel.h"
#include "app/unattended_answers.h"
#include "engine/U_av_convert_50.h"
#include "engine/burn/U_EngineBase.h"
#include "foundation/U_UnicodeUtils.h"
#include "foundation/ffmpeg_binding.h"
#include "foundation/processor_info.h"
#include "foundation/session_notification.h"
#include "foundation/utils.h"
#include "foundation/version_info.h"
#include "input/audio/audio_play.h"
#include "input/preview.h"
#include "model/menu_templates.h"
#include "model/template_folders.h"
#include "model/titlesets.h"
#include "platform/app_instances.h"
#include "platform/errors.h"
#include "platform/screen_saver.h"

namespace kf {

// The layout's own texts (F_ReelforgeMain_Layout.cpp).
QStringList LayoutMainTexts();
QStringList LayoutHtmTexts();
// The burn's own texts (F_ReelforgeMain_Burn.cpp).
QStringList BurnMainTexts();
QStringList LogMainTexts();  // F_ReelforgeMain_Log.cpp
QStringList UpdateMainTexts();  // F_ReelforgeMain_update.cpp
QStringList LangMainTexts();  // F_ReelforgeMain_Lang.cpp

std::atomic<bool> GMainWindowClosing{false};
TFrm_ReelforgeMain* Frm_ReelforgeMain = nullptr;

namespace {

// The status text's distance from the advisor's light and below the progress bars.
constexpr int kStatusGap = 8;
constexpr int kStatusBelowBar = 9;

// Texts the window's own code shows, by table (the language files translate them).
const QStringList kMainTexts = {
    QStringLiteral("Log file is located in \"%s\""),
    // The style editor opened on a subtitle file.
    QStringLiteral("Sample text for subtitle settings"),
    // The project tree's root rows.
    QStringLiteral("DVD Options - \"%s\""),
    QStringLiteral("Titleset %d - ~%d min. \"%s\""),
    // The project file.
    QStringLiteral("Project is empty. Add a file before saving the project."),
    QStringLiteral("Save Kinofold Project"),
    QStringLiteral("Open Kinofold project"),
    QStringLiteral("Kinofold projects (*.Kfproj)"),
    QStringLiteral("Any file (*)"),
    QStringLiteral("File \"%s\" already exists. Do you want to replace it?"),
    QStringLiteral("Project \"%s\" saved."),
    QStringLiteral("File \"%s\" is not a valid project file"),
    QStringLiteral("This %s project file is invalid."),
    QStringLiteral("File \"%s\" comes from an older version (%s) that is no longer supported."),
    QStringLiteral("This project file is too old to be loaded. A more recent project file is needed."),
    QStringLiteral("File \"%s\" was created with an earlier version, re-save it with this version to update."),
    QStringLiteral("The menu template \"%s\" cannot be loaded. No menu will be generated"),
    QStringLiteral("This project contains more titles (%d) than the limit (%d). Last titles will be removed."),
    QStringLiteral("Title %d removed: File \"%s\" not found."),
    QStringLiteral("Title %d removed: File \"%s\" is modified. Size expected %d, actual %d, difference %d"),
    QStringLiteral("One or more file can't be loaded."),
    QStringLiteral("See the log for more details."),
    QStringLiteral("The current project is not empty. Do you want to save it?"),
    QStringLiteral("The operation had ended before the answer: nothing was cancelled."),
    QStringLiteral("Stopped by a signal before the disc was made."),
    // The project tree's rows and actions.
    QStringLiteral("No template found"),
    QStringLiteral("Template : \"%s\""),
    QStringLiteral("Play video automatically (skip menu)"),
    QStringLiteral("Loop Playback"),
    QStringLiteral("Play videos one after the other"),
    QStringLiteral("Skip root menu"),
    QStringLiteral("Title Menu parameters"),
    QStringLiteral("Disc name - \"%s\""),
    QStringLiteral("Menu text style editor"),
    QStringLiteral("In title menu"),
    QStringLiteral("Menu parameters"),
    QStringLiteral("Audio (%d %s)"),
    QStringLiteral("Subtitle (%d %s)"),
    QStringLiteral("Chapter (%d %s)"),
    QStringLiteral("File set (%d %s)"),
    QStringLiteral("stream"),
    QStringLiteral("streams"),
    QStringLiteral("entry"),
    QStringLiteral("entries"),
    QStringLiteral("file"),
    QStringLiteral("files"),
    QStringLiteral("Video"),
    QStringLiteral("%s - Title in menu: \"%s\""),
    QStringLiteral("%s subtitle - Title in menu: \"%s\""),
    QStringLiteral("Index error..."),
    QStringLiteral("Resolution: %s (%dx%d)"),
    QStringLiteral("Standard: %s"),
    QStringLiteral("TV Screen: 16:9 (WideScreen)"),
    QStringLiteral("TV Screen: 4:3"),
    QStringLiteral("Video resize method"),
    QStringLiteral("Deinterlace"),
    QStringLiteral("Deinterlace source"),
    QStringLiteral("User settings: source crop(%d,%d,%d,%d), black bars(%d,%d,%d,%d) (left,top,right,bottom)"),
    QStringLiteral("Play first"),
    QStringLiteral("Play #%d"),
    QStringLiteral("File #%d (%s): \"%s\""),
    QStringLiteral("Input file type: %s"),
    QStringLiteral("Estimated framerate: %s"),
    QStringLiteral("Duration: %s"),
    QStringLiteral("TV Screen: %s"),
    QStringLiteral("Subtitle text style editor"),
    QStringLiteral("Stream count: %s"),
    QStringLiteral("(click once on a selected stream to change its offset)"),
    QStringLiteral("#%d - %s {discarded}"),
    QStringLiteral("#%d - %s, Offset %s ms"),
    QStringLiteral(" {raw copy}"),
    QStringLiteral(" {audio boost: %ddB}"),
    QStringLiteral("Remove audio stream"),
    QStringLiteral("Remove this audio stream (all the matching input will be disabled)"),
    QStringLiteral("Remove subtitle stream"),
    QStringLiteral("Remove this subtitle stream (all the matching input will be disabled)"),
};
const QStringList kEngineTexts = {
    QStringLiteral("Load settings error. Reset to defaults."),
    QStringLiteral("Tuning Performances for %s with %d logical core(s)"),
    QStringLiteral("Tuning Performances for %s with %d core(s) CPU"),
    QStringLiteral("Compilation Architecture: %s"),
    QStringLiteral("Unknown"),
};
const QStringList kConverterTexts = {
    QStringLiteral("Conversion in progress, do you want to cancel it?"),
    QStringLiteral("Burning in progress, do you want to cancel it?"),
    QStringLiteral("Copying in progress, do you want to cancel it?"),
    QStringLiteral("Cancelling operation. Please wait..."),
    QStringLiteral("Aborting burn..."),
};

constexpr int kHintHidePauseMs = 25000;
const QString kDefaultTheme = QStringLiteral("Default");
constexpr const char* kLogFileName = "Kinofold.log";

QAction* NamedAction(QObject* owner, const char* name, const QString& text)
{
    auto* a = new QAction(text, owner);
    a->setObjectName(QString::fromLatin1(name));
    return a;
}

// A place another feature fills in; nothing while it is empty.
void Call(const std::function<void()>& place)
{
    if (place)
        place();
}

template <typename W>
W* Named(W* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

}  // namespace

TFrm_ReelforgeMain::TFrm_ReelforgeMain(TMainWindowOptions options, QWidget* parent)
    : QMainWindow(parent), m_options(std::move(options))
{
    setObjectName(QStringLiteral("Frm_ReelforgeMain"));
    DiskFreeSpace = WideDiskFreeSpace;
    setWindowTitle(Title);
    // Closing ends the program, but the window stays until main() destroys it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(kDefaultWidth, kDefaultHeight);
    BuildTexts();
    BuildControls();
    for (QWidget* w : findChildren<QWidget*>())
        w->setToolTipDuration(kHintHidePauseMs);
    FormCreate();
    BuildLanguageList();
    RegisterLanguageOwners();
    if (!Frm_ReelforgeMain)
        Frm_ReelforgeMain = this;
}

TFrm_ReelforgeMain::~TFrm_ReelforgeMain()
{
    FormDestroy();
    ForgetLanguage();
    if (Frm_ReelforgeMain == this)
        Frm_ReelforgeMain = nullptr;
}

void TFrm_ReelforgeMain::BuildTexts()
{
    main_ts = new TTextStorage(QStringLiteral("main_ts"),
                               kMainTexts + ConvertMainTexts() + SourcesMainTexts() + LayoutMainTexts() +
                                   BurnMainTexts() + LogMainTexts() + LangMainTexts() +
                                   UpdateMainTexts(),
                               this);
    engine_ts =
        new TTextStorage(QStringLiteral("engine_ts"), kEngineTexts + ConvertEngineTexts(), this);
    Htm_ts = new TTextStorage(QStringLiteral("Htm_ts"), ConvertHtmTexts() + LayoutHtmTexts(), this);
    Menu_ts = new TTextStorage(QStringLiteral("Menu_ts"), QStringList(), this);
    converter_ts = new TTextStorage(QStringLiteral("converter_ts"),
                                    kConverterTexts + ConverterMessageTexts(), this);

    PH = new TParamHolder(this);
    PH->setObjectName(QStringLiteral("PH"));
    PH->SetRegRoot(RK_CURRENT_USER);
    PH->SetBaseKey(QString::fromLatin1(kProgramKey));
    ETR = new TEtr(this);
    ETR->setObjectName(QStringLiteral("ETR"));
    ETR->SetRatePerSecond(30);
    ETR->OnPoll = [this](TSender, int& position) { ETRPoll(position); };
    ETR->OnDisplay = [this](TSender) { ETRDisplay(); };
    BFF = new TBrowseFolder(this);
    BFF->setObjectName(QStringLiteral("BFF"));
}

void TFrm_ReelforgeMain::BuildControls()
{
    MnuFile = Named(menuBar()->addMenu(QStringLiteral("&File")), "MnuFile");
    BuildProjectActions();
    MnuExit = NamedAction(this, "MnuExit", QStringLiteral("E&xit"));
    MnuExit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    MnuFile->addSeparator();
    MnuFile->addAction(MnuExit);
    connect(MnuExit, &QAction::triggered, this, &TFrm_ReelforgeMain::MnuExitClick);

    MnuAction = Named(menuBar()->addMenu(QStringLiteral("&Action")), "MnuAction");
    ActConvert = NamedAction(this, "ActConvert", QStringLiteral("&Convert"));
    ActPause = NamedAction(this, "ActPause", QStringLiteral("&Pause"));
    ActPause->setCheckable(true);
    ActShutDown = NamedAction(this, "ActShutDown", QStringLiteral("Shutdown when finished"));
    ActShutDown->setCheckable(true);
    ActCloseOnTerminate = NamedAction(this, "ActCloseOnTerminate", QStringLiteral("Close on terminate"));
    ActCloseOnTerminate->setCheckable(true);
    ActBurnDvd = NamedAction(this, "ActBurnDvd", QStringLiteral("Burn a project already converted"));
    MnuAction->addActions({ActConvert, ActPause, ActBurnDvd, ActShutDown, ActCloseOnTerminate});
    connect(ActBurnDvd, &QAction::triggered, this, &TFrm_ReelforgeMain::ActBurnDvdExecute);
    connect(ActConvert, &QAction::triggered, this, &TFrm_ReelforgeMain::ActConvertExecute);
    connect(ActPause, &QAction::triggered, this, &TFrm_ReelforgeMain::ActPauseExecute);
    connect(MnuAction, &QMenu::aboutToShow, this, &TFrm_ReelforgeMain::ActPauseUpdate);
    ActPause->setEnabled(false);
    MnuPriority = Named(MnuAction->addMenu(QStringLiteral("P&riority")), "MnuPriority");
    auto* priorities = new QActionGroup(this);
    struct PriorityItem {
        QAction** field;
        const char* name;
        const char* text;
    };
    const PriorityItem items[] = {
        {&ActIdle, "ActIdle", "Idle"},          {&ActLowest, "ActLowest", "Lowest"},
        {&ActLower, "ActLower", "Lower"},       {&ActNormal, "ActNormal", "Normal"},
        {&ActHigher, "ActHigher", "Higher"},    {&ActHighest, "ActHighest", "Highest"},
        {&ActTimeCritical, "ActTimeCritical", "Time critical"},
    };
    for (const PriorityItem& p : items) {
        *p.field = NamedAction(this, p.name, QString::fromLatin1(p.text));
        (*p.field)->setCheckable(true);
        priorities->addAction(*p.field);
        MnuPriority->addAction(*p.field);
    }
    ActNormal->setChecked(true);

    auto* window = Named(menuBar()->addMenu(QStringLiteral("&Window")), "MnuWindow");
    Toggle_VideoPreview = NamedAction(this, "Toggle_VideoPreview", QStringLiteral("Video Preview"));
    window->addAction(Toggle_VideoPreview);
    // A closed log pane comes back from here, not only when something warns.
    Toggle_Log = NamedAction(this, "Toggle_Log", QStringLiteral("Log"));
    Toggle_Log->setCheckable(true);
    window->addAction(Toggle_Log);
    toggle_preview = NamedAction(this, "toggle_preview", QStringLiteral("Preview"));

    MnuHelp = Named(menuBar()->addMenu(QStringLiteral("&Help")), "MnuHelp");
    MnuOpenLogFile = NamedAction(this, "MnuOpenLogFile", QStringLiteral("Open Log file"));
    MnuHelp->addAction(MnuOpenLogFile);
    MnuHelp->setToolTipsVisible(true);

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(2, 2, 2, 2);
    Tw_Segments = Named(new QTabWidget(central), "Tw_Segments");
    SegmentsModel = new TSegmentsModel(this);
    SegmentsModel->setObjectName(QStringLiteral("SegmentsModel"));
    SegmentsModel->Translate = [this](const QString& text) { return main_ts->Translate(text); };
    column->addWidget(Tw_Segments, 1);

    auto* bar = new QHBoxLayout();
    img_quality = Named(new QLabel(central), "img_quality");
    LbStatus = Named(new QLabel(central), "LbStatus");
    Pgb_progress = Named(new QProgressBar(central), "Pgb_progress");
    PGB_MenuProgress = Named(new QProgressBar(central), "PGB_MenuProgress");
    PGB_MenuProgress->setVisible(false);
    BtAddSegment = Named(new QPushButton(QStringLiteral("Add video"), central), "BtAddSegment");
    ActAddSegment = NamedAction(this, "ActAddSegment", QStringLiteral("Add video file"));
    ActAddSegment->setShortcut(QKeySequence(Qt::Key_Insert));
    ActAddStream = NamedAction(this, "ActAddStream", QStringLiteral("Add audio"));
    ActAppendSegment = NamedAction(this, "ActAppendSegment", QStringLiteral("Merge files"));
    addActions({ActAddSegment, ActAddStream, ActAppendSegment});
    MnuFile->insertAction(MnuExit, ActAddSegment);
    connect(ActAddSegment, &QAction::triggered, this, &TFrm_ReelforgeMain::ActAddSegmentExecute);
    connect(ActAddStream, &QAction::triggered, this, &TFrm_ReelforgeMain::ActAddStreamExecute);
    connect(ActAppendSegment, &QAction::triggered, this,
            &TFrm_ReelforgeMain::ActAppendSegmentExecute);
    connect(BtAddSegment, &QPushButton::clicked, ActAddSegment, &QAction::trigger);
    connect(MnuFile, &QMenu::aboutToShow, this, &TFrm_ReelforgeMain::UpdateSourceActions);
    BtSettings = Named(new QPushButton(QStringLiteral("Settings"), central), "BtSettings");
    Btconvert = Named(new QPushButton(QStringLiteral("Convert"), central), "Btconvert");
    connect(Btconvert, &QPushButton::clicked, this, &TFrm_ReelforgeMain::BtConvertClick);
    Btconvert->setDefault(true);  // an open editor takes it off meanwhile
    ThemeSwitch = Named(new QComboBox(central), "ThemeSwitch");
    ThemeSwitch->addItem(kDefaultTheme);
    ThemeSwitch->addItems(QStyleFactory::keys());
    connect(ThemeSwitch, &QComboBox::textActivated, this, &TFrm_ReelforgeMain::ApplyTheme);
    // The bars keep their row while hidden (BuildLayoutControls): a state
    // change never moves the text or squeezes it out of the window.
    StatusArea = new QGridLayout();
    StatusArea->setContentsMargins(0, 0, 0, 0);
    StatusArea->setHorizontalSpacing(kStatusGap);
    StatusArea->setVerticalSpacing(kStatusBelowBar);
    auto* bars = new QHBoxLayout();
    bars->addWidget(Pgb_progress, 1);
    bars->addWidget(PGB_MenuProgress, 1);
    StatusArea->addWidget(img_quality, 0, 0, 2, 1, Qt::AlignVCenter);
    StatusArea->addLayout(bars, 0, 1);
    StatusArea->addWidget(LbStatus, 1, 1);
    StatusArea->setColumnStretch(1, 1);
    bar->addLayout(StatusArea, 1);
    bar->addWidget(ThemeSwitch);
    bar->addWidget(BtAddSegment);
    bar->addWidget(BtSettings);
    bar->addWidget(Btconvert);
    column->addLayout(bar);
    setCentralWidget(central);
    BuildTreeControls();

    // Empty panels; the layout code restores and saves where they sit.
    Dkp_Preview = Named(new QDockWidget(QStringLiteral("Video Preview"), this), "Dkp_Preview");
    addDockWidget(Qt::RightDockWidgetArea, Dkp_Preview);
    Dkp_Preview->hide();
    for (QAction* toggle : {Toggle_VideoPreview, toggle_preview}) {
        toggle->setCheckable(true);
        connect(toggle, &QAction::triggered, Dkp_Preview, &QDockWidget::setVisible);
    }
    Dkp_Log = Named(new QDockWidget(QStringLiteral("Log"), this), "Dkp_Log");
    addDockWidget(Qt::BottomDockWidgetArea, Dkp_Log);
    Dkp_Log->hide();
    connect(Toggle_Log, &QAction::triggered, this, [this](bool on) {
        if (on)
            ShowLogPane();
        else
            Dkp_Log->hide();
    });

    SbStatus = Named(new QLabel(this), "SbStatus");
    statusBar()->addWidget(SbStatus, 1);

    m_finalization = new Tfrm_titleset_finalization(this);
    // Made with the window, not on first use, so the language applied at
    // start-up reaches it too.
    Frm_Titleset_content_editor = new TFrm_Titleset_content_editor(this);

    Tray = new QSystemTrayIcon(this);
    Tray->setObjectName(QStringLiteral("Tray"));
    Tray->setToolTip(Title);
    BuildLayoutControls();
    BuildPreviewControls();
    BuildLogControls();
    BuildUpdateControls();
    BuildSmallDialogs();
}

// ---- creation ----------------------------------------------------------------------------

void TFrm_ReelforgeMain::FormCreate()
{
    Log.SetInstanceIndex(m_options.InstanceIndex);
    Log.SetCrashLog(true);
    Log.SetLogFileName(TLog::LogFolder() + QLatin1Char('/') + QLatin1String(kLogFileName));
    FTemplatesReady = false;

    FTemplates = std::make_unique<TMenu_Templates>();
    const std::weak_ptr<bool> gone = m_gone;
    FTemplates->OnBrowseDone = [this, gone] {
        if (auto g = gone.lock(); g && !*g)
            TemplatesLoaded();
    };
    FTemplates->OnTemplateAdded = [this, gone](TMenu_Template* added) {
        if (auto g = gone.lock(); g && !*g)
            TemplateLoading(added);
    };
    const QString folder = m_options.TemplatesFolder.value_or(ProgramTemplatesFolder());
    if (folder.isEmpty())
        TemplatesLoaded();  // nothing installed: nobody waits for a scan
    else
        FTemplates->StartBrowsing(folder);

    // Pending files are a list; the open-dialog filter (FExtensionFilter) is added here.
    FPendingFiles.clear();

    TVersionInfo version;
    version.SetFileName(RunningProgramPath());
    FFileVersion = version.FileVersion();

    FSettings = std::make_unique<TReelforgeSettings>(QApplication::applicationDirPath());
    try {
        FSettings->LoadFromRegistry();
    } catch (const std::exception&) {
        Log.LogWarning(engine_ts->Translate(QStringLiteral("Load settings error. Reset to defaults.")));
        FSettings->SetDefaults();
    }
    // A scan already over (none to make) took the list without them.
    AddRememberedTemplates();
    FSounds = std::make_unique<TEventSounds>(*FSettings);
    FCmdLine = TCmdLine::Create(m_options.Arguments);
    CreateBurnParts();
    FProject = std::make_unique<Tinput_titlesets>();
    SegmentsModel->SetProject(FProject.get());
    FileDialogs =
        m_options.FileDialogs ? m_options.FileDialogs : std::make_shared<TQtFileDialogs>();
}

// ---- first activation ----------------------------------------------------------------------

bool TFrm_ReelforgeMain::event(QEvent* e)
{
    if (e->type() == QEvent::WindowActivate && !m_started)
        AppEvtActivate();
    return QMainWindow::event(e);
}

void TFrm_ReelforgeMain::showEvent(QShowEvent* e)
{
    QMainWindow::showEvent(e);
    // Without a window manager no activation comes: start up anyway.
    if (!m_started && !m_activationQueued) {
        m_activationQueued = true;
        QMetaObject::invokeMethod(this, &TFrm_ReelforgeMain::AppEvtActivate, Qt::QueuedConnection);
    }
}

void TFrm_ReelforgeMain::AppEvtActivate()
{
    if (m_started)
        return;
    m_started = true;
    InitLanguages();
    StartInstanceServer();
    RegisterSessionNotification(this, [this](int32_t code) { SessionChanged(code); });
    PH->SetActive(true);
    PH->WriteString(QStringLiteral("Completion_Status"), QStringLiteral("idle"));
    Log.LogSystemInfo();
    // Settings behind a link (or a pipe in their place) are read but never written.
    if (const QString refusal = AppKeyStore(KeyRoot::CurrentUser).Refusal(); !refusal.isEmpty())
        Log.LogWarning(refusal);
    MnuOpenLogFile->setToolTip(SafeFormat(main_ts->Translate(QStringLiteral("Log file is located in \"%s\"")),
                                          {Log.LogFileName()}));
    RestorePlacement();
    RestoreLayout();
    ApplyTheme(FSettings->Gen_Theme);
    Call(PreviewPlaces.ShowPreviewLogo);
    TuneProcessor();
    Log.LogInfoFmt(engine_ts->Translate(QStringLiteral("Compilation Architecture: %s")),
                   {engine_ts->Translate(QStringLiteral("Unknown"))});

    FBurner = std::make_unique<TBurningEngine>(QString(), reinterpret_cast<uintptr_t>(this));
    InstallBurnerEvents();
    FConverter = m_options.MakeConverter ? m_options.MakeConverter() : std::make_unique<AvConverter>();
    InstallConverterEvents();
    BuildExtensionFilter();
    FPreviewStack = std::make_unique<TPreview_stack>();
    InstallPreviewStackEvents();
    StartUpdateCheck();
    UpdateOperationState();
    if (m_firstWindow) {
        // Again, now that the bars hold their texts (the advisor's above all).
        const QSize size = FirstWindowSize();
        if (size != this->size()) {
            resize(size);
            if (const QScreen* s = screen()) {
                QRect frame(pos(), size);
                frame.moveCenter(s->availableGeometry().center());
                move(frame.topLeft());
            }
        }
    }
    // A signal may have closed the window before it started: nothing is added then.
    if (!m_closed)
        ApplyCommandLine();
}

void TFrm_ReelforgeMain::TuneProcessor()
{
    const TProcessorInfo info = ReadProcessorInfo(m_options.ProcessorInfoRoot.value_or(QString()));
    const TCodecTuning tuning = TuneForProcessor(info);
    const QString line =
        tuning.Logical ? QStringLiteral("Tuning Performances for %s with %d logical core(s)")
                       : QStringLiteral("Tuning Performances for %s with %d core(s) CPU");
    Log.LogInfoFmt(engine_ts->Translate(line), {info.Brand, tuning.Count});
    m_codecThreads = tuning.Threads;
    GCodecThreadCount = static_cast<uint8_t>(tuning.Threads);
}

void TFrm_ReelforgeMain::InstallConverterEvents()
{
    FConverter->OnLog = Log.LogHandler();
    const std::weak_ptr<bool> gone = m_gone;
    auto alive = [gone] {
        const auto g = gone.lock();
        return g && !*g;
    };
    FConverter->OnStart = [this, alive](TSender) {
        if (alive())
            ConverterJobStart();
    };
    // Once the worker is joined: a box shown from here holds no worker, and
    // a Convert press from here starts the next job.
    FConverter->OnFinished = [this, alive](TSender) {
        if (alive())
            ConverterJobEnd();
    };
    // Main thread, the worker waiting.
    FConverter->OnMenuStart = [this, alive](TSender) {
        if (alive())
            ConverterMenuStart();
    };
    FConverter->OnMenuEnd = [this, alive](TSender) {
        if (alive())
            ConverterMenuEnd();
    };
    FConverter->OnTitleStart = [this, alive](TSender, Tav_titleset* titleset) {
        if (alive() && titleset)
            ConverterTitleStart(titleset);
    };
    // Worker: these only post to the window, which the driver outlives only
    // while FormDestroy joins it.
    FConverter->OnTitleFinalize = [this](TSender) { ConverterTitlesetFinalize(); };
    FConverter->OnStatus = [this](TSender, const QString& text) { ConverterStatus(text); };
    FConverter->OnProgress = [this](TSender, int64_t total, int64_t, int64_t done) {
        ConverterProgress(done, total);
    };
    FConverter->OnMenuProgress = [this](TSender sender, int32_t page, int32_t scale, int32_t done) {
        ConverterMenuProgress(static_cast<const AvConverter*>(sender), page, scale, done);
    };
    FConverter->OnPreviewFrame = [this](TSender, const TAvPicture& picture, int32_t, int32_t) {
        ConverterFrameReady(picture);
    };
    FConverter->OnVideoFormat = [this](TSender, int32_t width, int32_t height, int32_t aspectNum,
                                       int32_t aspectDen, int32_t) {
        ConverterVideoSize(width, height, aspectNum, aspectDen);
    };
    FConverter->OnTranslate = [this](TSender, QString& text) { ConverterTranslate(text); };
}

void TFrm_ReelforgeMain::RestorePlacement()
{
    const int left = int(ReadRegInteger(QStringLiteral("Main_Left"), -1));
    const int top = int(ReadRegInteger(QStringLiteral("Main_Top"), -1));
    const int height = int(ReadRegInteger(QStringLiteral("Main_Height"), -1));
    const int width = int(ReadRegInteger(QStringLiteral("Main_Width"), -1));
    // Nothing stored (a first start): the size the window's layout asks for.
    m_firstWindow = width <= 0 || height <= 0;
    resize(m_firstWindow ? FirstWindowSize() : QSize(width, height));
    QRect frame(QPoint(left, top), size());
    bool placed = left > -1 && top > -1;
    if (placed) {
        // A stored place on no screen (a monitor gone) would put the window out of reach.
        placed = false;
        for (const QScreen* s : QGuiApplication::screens())
            placed = placed || s->availableGeometry().intersects(frame);
    }
    if (placed) {
        // The stored place is the client area's: a window manager's frame,
        // unknown before it maps the window, cannot shift it start by start.
        setGeometry(QRect(QPoint(left, top), size()));
    } else if (const QScreen* s = QGuiApplication::primaryScreen()) {
        frame.moveCenter(s->availableGeometry().center());
        move(frame.topLeft());
    }
    if (ReadRegBool(QStringLiteral("Main_Maximized"), false))
        setWindowState(windowState() | Qt::WindowMaximized);
}

void TFrm_ReelforgeMain::SavePlacement()
{
    const bool maximized = isMaximized();
    WriteRegBool(QStringLiteral("Main_Maximized"), maximized);
    // The client area (a maximized window's, the one it goes back to):
    // what the restore sets again, whatever frame a window manager adds.
    const QRect normal = maximized ? normalGeometry() : geometry();
    WriteRegInteger(QStringLiteral("Main_Left"), normal.x());
    WriteRegInteger(QStringLiteral("Main_Top"), normal.y());
    WriteRegInteger(QStringLiteral("Main_Height"), normal.height());
    WriteRegInteger(QStringLiteral("Main_Width"), normal.width());
}

void TFrm_ReelforgeMain::ApplyTheme(const QString& Name)
{
    // The style Qt chose for the platform, taken before any theme replaced it.
    static const QString platformStyle = QApplication::style()->name();
    if (Name.compare(kDefaultTheme, Qt::CaseInsensitive) == 0) {
        if (QApplication::style()->name().compare(platformStyle, Qt::CaseInsensitive) != 0)
            QApplication::setStyle(QStyleFactory::create(platformStyle));
        ThemeSwitch->setCurrentIndex(0);
        return;
    }
    for (const QString& key : QStyleFactory::keys()) {
        if (key.compare(Name, Qt::CaseInsensitive) != 0)
            continue;
        QApplication::setStyle(QStyleFactory::create(key));
        ThemeSwitch->setCurrentText(key);
        return;
    }
}

void TFrm_ReelforgeMain::ApplyMenuDefaultTexts(Tinput_titleset& Titleset) const
{
    kf::ApplyMenuDefaultTexts(*FSettings, Titleset);
}

void TFrm_ReelforgeMain::SetTrayHint(const QString& Text)
{
    Tray->setToolTip(Text);
}

void TFrm_ReelforgeMain::Broadcast(int Code, int64_t Value)
{
    const qint64 index = std::max(InstanceIndex(), 0);
    Q_EMIT CmdBroadcast(index * 256 + Code, Value);
}

// ---- operations ------------------------------------------------------------------------------

void TFrm_ReelforgeMain::StartJob()
{
    // Converting from here until the end handler has run: nothing edits the
    // project the starting worker reads.
    SetOperation(OP_CONVERTING);
    FConverter->Start();
}

bool TFrm_ReelforgeMain::ConfirmCancel()
{
    QString question;
    if (Converting())
        question = QStringLiteral("Conversion in progress, do you want to cancel it?");
    else if (Burning())
        question = QStringLiteral("Burning in progress, do you want to cancel it?");
    else if (Copying())
        question = QStringLiteral("Copying in progress, do you want to cancel it?");
    else
        return true;
    // The question holds the conversion while it is up, so the job cannot
    // end beneath a box that still calls it running; No lets it go on.
    const bool hold = !m_noQuestion && Converting() && FConverter && !FConverter->Paused();
    if (hold) {
        SetPaused(true);
        ActPauseUpdate();
    }
    FCancelRequested =
        m_noQuestion ||
        WideMessageBox(converter_ts->Translate(question), Title, MB_YESNO | MB_ICONWARNING) == IDYES;
    if (hold && !FCancelRequested) {
        SetPaused(false);
        ActPauseUpdate();
    }
    if (FCancelRequested)
        FWaitText = converter_ts->Translate(QStringLiteral("Cancelling operation. Please wait..."));
    FStatusOverride = FCancelRequested;
    return FCancelRequested;
}

// ---- preview pane ----------------------------------------------------------------------------

void TFrm_ReelforgeMain::SetPreviewMode(uint8_t Mode)
{
    if (FPreviewDisabled)
        return;
    switch (Mode) {
    case PM_NONE:
        if (FPreviewMode != PM_NONE) {
            Call(PreviewPlaces.HideSlider);
            Call(PreviewPlaces.ClearLabel);
            StopInputPreview();
            Call(PreviewPlaces.TeardownPushPreview);
        }
        break;
    case PM_LOGO:
        if (FPreviewMode != PM_LOGO) {
            StopInputPreview();
            Call(PreviewPlaces.ShowPreviewLogo);
        }
        break;
    case PM_TEMPLATE:
        StopInputPreview();
        if (PreviewPlaces.ShowTemplatePreview && !PreviewPlaces.ShowTemplatePreview())
            return;
        break;
    case PM_INPUT:
        break;  // the project tree starts the input preview itself
    case PM_PUSH:
        if (FPreviewMode != PM_PUSH)
            StopInputPreview();
        break;
    default:
        return;
    }
    FPreviewMode = Mode;
}

void TFrm_ReelforgeMain::SetPreviewDisabled(bool Disabled)
{
    FPreviewDisabled = Disabled;
    if (Disabled)
        Dkp_Preview->hide();
    Toggle_VideoPreview->setEnabled(!Disabled);
    toggle_preview->setEnabled(!Disabled);
}

void TFrm_ReelforgeMain::StopInputPreview()
{
    ++m_inputPreviewStops;
    if (FPreviewStack)
        FPreviewStack->StopThread();
}

// ---- closing ---------------------------------------------------------------------------------

bool TFrm_ReelforgeMain::FormCloseQuery()
{
    // A refused question (or a disabled Convert button while an operation is set up) keeps the window.
    if (!m_noQuestion && !Btconvert->isEnabled())
        return false;
    // An open editor's value belongs to the project that may be saved now.
    TreePanel->EndEdit();
    // A running operation first: the project is offered for saving only once
    // it has stopped, so no end box comes over that question.
    if (Operation() != OP_IDLE) {
        m_askingToClose = true;
        const bool agreed = ConfirmCancel();
        m_askingToClose = false;
        std::function<void()> held = std::exchange(m_heldEnd, nullptr);
        if (!agreed) {
            // The window and the operation stay; an end that came meanwhile goes on.
            if (held)
                held();
            return false;
        }
        if (Operation() != OP_IDLE) {
            CancelForClose();
            // The operation's end closes the window (and asks about saving then).
            m_closeAfterJob = true;
            return true;
        }
        // It ended while the question was up (a burn or a copy goes on under
        // it): what would have followed is dropped, and the log says so.
        if (held)
            Log.LogWarning(MainText("The operation had ended before the answer: nothing was cancelled."));
    }
    // Unsaved work is offered for saving unless nobody is there to answer
    // (a signal, a run told to close when done).
    if (!m_noQuestion && !ActCloseOnTerminate->isChecked() && ProjectUnsaved() &&
        !OfferToSaveProject())
        return false;
    return true;
}

void TFrm_ReelforgeMain::FollowOperationEnd(std::function<void()> Step)
{
    if (m_askingToClose) {
        m_heldEnd = std::move(Step);
        return;
    }
    Step();
}

void TFrm_ReelforgeMain::CancelForClose()
{
    if (Copying()) {
        // Not waiting: the copier's end arrives as usual; destroying it waits.
        FCopier->StopCopy(true);
    } else if (Converting() && FConverter) {
        ActPause->setChecked(false);
        FConverter->SetPaused(false);
        m_jobTally.SetPaused(false);
        FConverter->Abort();
    } else if (Burning() && FBurner) {
        SbStatus->setText(converter_ts->Translate(QStringLiteral("Aborting burn...")));
        FBurner->AbortWrite();
    }
}

void TFrm_ReelforgeMain::closeEvent(QCloseEvent* e)
{
    if (m_closed) {
        e->accept();
        return;
    }
    // Already closing: the operation's end completes it.
    if (m_closeAfterJob) {
        e->ignore();
        return;
    }
    const bool asked = FormCloseQuery();
    if (!asked) {
        m_noQuestion = false;
        e->ignore();
        return;
    }
    if (m_closeAfterJob) {
        // The end of the cancelled operation closes the window; a close
        // nobody is asked about stays so then.
        e->ignore();
        return;
    }
    m_noQuestion = false;
    if (m_signalAborts)
        m_exitCode = kExitAborted;
    FormClose();
    m_closed = true;
    e->accept();
    Q_EMIT Closed();
}

void TFrm_ReelforgeMain::CloseWithoutQuestion()
{
    m_noQuestion = true;
    close();
}

void TFrm_ReelforgeMain::MnuExitClick()
{
    close();
}

void TFrm_ReelforgeMain::FormClose()
{
    GMainWindowClosing = true;
    UnregisterSessionNotification(this);
    if (m_options.StorePlacement.value_or(!RunsWithoutDisplay())) {
        SaveDockLayout(Dkp_Preview);
        SaveDockLayout(Dkp_Log);
        SavePlacement();
    }
    // The settings are saved where they change (the Options dialog's OK and
    // the like), never here: a run's command-line overrides would stick.
}

void TFrm_ReelforgeMain::FormDestroy()
{
    // From here on the handlers given to the driver and the preview stack do nothing.
    *m_gone = true;
    ReleaseNetUpdate();
    // A copy still running stops and its thread ends here, while the log it writes to lives.
    delete FCopier;
    FCopier = nullptr;
    if (m_options.Instances) {
        m_options.Instances->OnMessage = nullptr;
        m_options.Instances->OnCmdLine = nullptr;
        m_options.Instances->OnWarning = nullptr;
    }
    SetPreviewMode(PM_NONE);
    if (FPreviewStack)
        FPreviewStack->StopThread();
    FAudioPlayer.reset();
    // Aborts a running job and joins its worker; its main-thread calls return at once now.
    FConverter.reset();
    if (FBurner) {
        FBurner->SetOnEvent(nullptr);
        FBurner->SetOnLog(nullptr);
    }
    // The tree's editor writes to the window: it goes while the window is whole.
    if (TreePanel)
        TreePanel->CancelEdit();
    // The rows point into the project: they go first.
    if (SegmentsModel)
        SegmentsModel->SetProject(nullptr);
    if (FProject)
        FProject->Clear();
    FPreviewStack.reset();
    FSounds.reset();
    FSettings.reset();
    FBurner.reset();
    FProject.reset();
    FTemplates.reset();
    UnregisterSessionNotification(this);
    // The converter frames stopped with the driver: the graph and the shared converter go.
    Preview->TeardownPushPreview();
    FScreenSaver.reset();
    GPreviewColorConverter().Release();
    // The log outlives this body (its closing entries): it lets go of the pane.
    Log.OnLogEntryAdded = nullptr;
    Log.SetVTV(nullptr);
}

}  // namespace kf
