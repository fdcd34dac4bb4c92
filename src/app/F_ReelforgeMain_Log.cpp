// The main window's log pane (the log's entries, newest first, coloured by
// severity), the template scan's reports, and the Help menu's items.
#include <QAction>
#include <QDockWidget>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <cstdio>

#include "app/C_TextStorage.h"
#include "app/F_ReelforgeMain.h"
#include "app/core/U_ReelforgeSettings.h"
#include "app/dialogs/F_Options.h"
#include "app/core/program_key.h"
#include "app/log_tree_view.h"
#include "foundation/U_UnicodeUtils.h"
#include "foundation/utils.h"
#include "kf_version.h"
#include "model/menu_templates.h"
#include "model/template_folders.h"
#include "model/titlesets.h"
#include "platform/errors.h"

namespace kf {

namespace {

const char* const kTemplateLoading = "Loading menu template #%d - \"%s\"";
const char* const kTemplatesLoaded = "%d Menu templates loaded.";
const char* const kNoTemplates =
    "No menu templates found. Please reinstall this application to have advanced menu support.";
const char* const kLogNotOpened = "No program is set up to open the log file. It is here:\r\n%s";
const char* const kAddedTemplateGone =
    "The menu template \"%s\" added earlier cannot be loaded any more";
const char* const kTemplateReplaced =
    "The menu template \"%s\" cannot be found: the template \"%s\" is used instead";
const char* const kTemplateMissing =
    "The menu template \"%s\" cannot be found: no menu will be generated";

constexpr int kWhenWidth = 100;
constexpr int kDescriptionWidth = 400;
// What the description column leaves of the list's width besides "When".
constexpr int kDescriptionMargin = 18;

}  // namespace

QStringList LogMainTexts()
{
    return {QString::fromUtf8(kTemplateLoading), QString::fromUtf8(kTemplatesLoaded),
            QString::fromUtf8(kNoTemplates), QString::fromUtf8(kLogNotOpened),
            QString::fromUtf8(kAddedTemplateGone), QString::fromUtf8(kTemplateReplaced),
            QString::fromUtf8(kTemplateMissing)};
}

void TFrm_ReelforgeMain::BuildLogControls()
{
    LvLog = new TLogTreeView(Dkp_Log);
    LvLog->setObjectName(QStringLiteral("LvLog"));
    LvLogModel = new TLogTreeModel(LvLog);
    LvLogModel->setObjectName(QStringLiteral("LvLogModel"));
    LvLogModel->SetWindowColor(LvLog->palette().color(QPalette::Base));
    LvLog->setModel(LvLogModel);
    LvLog->setColumnWidth(0, kWhenWidth);
    LvLog->setColumnWidth(1, kDescriptionWidth);
    LvLog->OnResize = [this] { LvLogResize(); };
    Dkp_Log->setWidget(LvLog);
    Dkp_Log->setProperty(kFloatingSizeProperty, TLogTreeView::kFloatingSize);

    Log.SetDateFormat(QStringLiteral("hh:nn:ss"));
    Log.SetLogSize(1000);
    Log.SetFilter(AllSeverities);  // EVT_INFO .. EVT_DEBUG
    Log.SetLogFileFilter(AllSeverities);
    Log.SetLogFileMode(LFM_INCREMENTAL);
    Log.SetLogFileSize(5000);
    LvLogModel->SetRowLimit(Log.LogSize());
    // Rows exist only while the log is attached, so the entry is always there.
    LvLogModel->SetSeverityProvider([this](int node) -> std::optional<TSeverity> {
        if (node < 0 || node >= Log.EntryCount())
            return std::nullopt;
        return Log.Entries(node).Severity;
    });
    Log.SetVTV(LvLogModel);
    Log.OnLogEntryAdded = [this](TSender sender, TSeverity severity, const QString& text) {
        LogLogEntryAdded(sender, severity, text);
    };

    // Shown or hidden reaches Dkp_LogVisibleChanged through the panels' event filter.
    connect(Dkp_Log, &QDockWidget::dockLocationChanged, this,
            &TFrm_ReelforgeMain::Dkp_LogVisibleChanged);
    connect(Dkp_Log, &QDockWidget::topLevelChanged, this,
            &TFrm_ReelforgeMain::Dkp_LogVisibleChanged);

    connect(MnuOpenLogFile, &QAction::triggered, this, &TFrm_ReelforgeMain::MnushowLogClick);
    ActOnlinehelp = new QAction(QStringLiteral("Online Help"), this);
    ActOnlinehelp->setObjectName(QStringLiteral("ActOnlinehelp"));
    MnuHelp->addAction(ActOnlinehelp);
    ActOnlinehelp->setVisible(!HelpUrl().isEmpty());
    connect(ActOnlinehelp, &QAction::triggered, this, &TFrm_ReelforgeMain::ActOnlinehelpExecute);
}

// ---- log pane ---------------------------------------------------------------------------------

void TFrm_ReelforgeMain::LogLogEntryAdded(TSender, TSeverity Severity, const QString& Text)
{
    if (*m_gone || (Severity != EVT_WARNING && Severity != EVT_ERROR && Severity != EVT_CRITICAL))
        return;
    // A run nobody watches says its warnings and errors where its caller reads.
    if (m_unattended) {
        std::fprintf(stderr, "%s\n", qPrintable(Text));
        std::fflush(stderr);
    }
    ++m_warningsLogged;
    ShowLogPane();
}

void TFrm_ReelforgeMain::ShowLogPane()
{
    const bool wasHidden = Dkp_Log->isHidden();
    const QSize docked = TLogTreeView::kDockedSize;
    const Qt::DockWidgetArea area = dockWidgetArea(Dkp_Log);
    const bool across = area == Qt::TopDockWidgetArea || area == Qt::BottomDockWidgetArea;
    if (!Dkp_Log->isFloating()) {
        // Room for the pane beside the project tree's smallest size; a hidden
        // pane also gets its docked size on top of the window's smallest as
        // laid out (the button row too), or it would open squeezed.
        const int separator = style()->pixelMetric(QStyle::PM_DockWidgetSeparatorExtent, nullptr, this);
        const QSize central = centralWidget()->minimumSizeHint();
        const QSize smallest =
            QSize(central.width(), central.height() + menuBar()->height() + statusBar()->height())
                .expandedTo(QSize(MinFormWidth(), MinFormHeight())) +
            QSize(separator, separator);
        if (across) {
            int needed = docked.height() + kMinSegmentsSize.height() + statusBar()->height() +
                         menuBar()->height();
            if (wasHidden)
                needed = std::max(needed, smallest.height() + docked.height());
            if (height() < needed)
                resize(width(), needed);
        } else {
            int needed = docked.width() + kMinSegmentsSize.width();
            if (wasHidden)
                needed = std::max(needed, smallest.width() + docked.width());
            if (width() < needed)
                resize(needed, height());
        }
    }
    // A hidden pane keeps its size: shown again, it takes the size it had
    // (never below the docked one), not the smallest.
    const QSize before = Dkp_Log->size();
    Dkp_Log->show();
    if (wasHidden && !Dkp_Log->isFloating()) {
        // The window's new size reaches its layout through its own events first.
        const int size = across ? std::max(docked.height(), before.height())
                                : std::max(docked.width(), before.width());
        const Qt::Orientation along = across ? Qt::Vertical : Qt::Horizontal;
        QTimer::singleShot(0, this, [this, size, along] {
            if (Dkp_Log->isHidden() || Dkp_Log->isFloating())
                return;
            resizeDocks({Dkp_Log}, {size}, along);
            // The window's smallest follows the pane's new size once laid out.
            QTimer::singleShot(0, this, &TFrm_ReelforgeMain::FormConstrainedResize);
        });
    }
}

void TFrm_ReelforgeMain::LvLogResize()
{
    LvLog->setColumnWidth(1, std::max(0, LvLog->width() - LvLog->columnWidth(0) - kDescriptionMargin));
}

void TFrm_ReelforgeMain::Dkp_LogVisibleChanged()
{
    const bool visible = !Dkp_Log->isHidden();
    Toggle_Log->setChecked(visible);
    if (visible)
        MakeRoomForPanel(Dkp_Log);
    WriteRegBool(QStringLiteral("Dkp_Log_Visible"), visible);
}

// ---- templates --------------------------------------------------------------------------------

void TFrm_ReelforgeMain::TemplateLoading(TMenu_Template* Template)
{
    if (*m_gone || !Template)
        return;
    if (Frm_Options && FTemplates)
        Frm_Options->RefreshTemplates(*FTemplates);
    if (Converting())
        return;
    SbStatus->setText(
        SafeFormat(MainText(kTemplateLoading), {Template->Index(), Template->GetLocalizedName()}));
}

void TFrm_ReelforgeMain::TemplatesLoaded()
{
    FTemplatesReady = true;
    AddRememberedTemplates();
    const int count = FTemplates ? FTemplates->Count() : 0;
    if (count > 0)
        Log.LogInfoFmt(MainText(kTemplatesLoaded), {count});
    else
        Log.LogError(MainText(kNoTemplates));
    if (!Converting())
        UpdateProjectSummary();
}

void TFrm_ReelforgeMain::AddRememberedTemplates()
{
    if (!FSettings || !FTemplates || !FTemplatesReady)
        return;
    for (const QString& file : FSettings->AddedMenuTemplates()) {
        bool listed = false;
        for (int i = 0; i < FTemplates->Count() && !listed; ++i)
            listed = QFileInfo(FTemplates->GetItem(i)->FileName()) == QFileInfo(file);
        if (listed)
            continue;
        if (!WideFileExists(file) || !FTemplates->AddTemplateFile(file, true))
            Log.LogWarning(SafeFormat(
                MainText(kAddedTemplateGone),
                {file}));
    }
}

void TFrm_ReelforgeMain::TakeDefaultMenuTemplate()
{
    TMenu_Template& copy = FProject->MenuTemplate();
    const QString wanted = FSettings->menu_template_name;
    // No name at all is a disc without menus, asked for.
    if (wanted.isEmpty()) {
        copy.Clear();
        return;
    }
    if (FTemplates->FindByName(wanted, &copy, true) && !copy.IsEmpty())
        return;
    const QString fallback = DefaultMenuTemplateName();
    if (wanted != fallback && FTemplates->FindByName(fallback, &copy, true) && !copy.IsEmpty()) {
        Log.LogWarning(SafeFormat(
            MainText(kTemplateReplaced),
            {wanted, fallback}));
        return;
    }
    copy.Clear();
    Log.LogWarning(SafeFormat(
        MainText(kTemplateMissing),
        {wanted}));
}

// ---- help -------------------------------------------------------------------------------------

void TFrm_ReelforgeMain::MnushowLogClick()
{
    try {
        Log.SaveToFile(Log.LogFileName());
    } catch (const std::exception& e) {
        Log.HandleException(e);
        return;
    }
    // A desktop without a handler for text files opens nothing and says so
    // only on standard error: the user gets the path instead.
    if (!OpenDocument(Log.LastFileName()))
        WideMessageBox(SafeFormat(MainText(kLogNotOpened), {Log.LastFileName()}), Title,
                       MB_OK | MB_ICONINFORMATION);
}

QString TFrm_ReelforgeMain::HelpUrl() const
{
    // Only a web page: OpenDocument would also take our own files and folders.
    const QString url = m_options.HelpUrl.value_or(QStringLiteral(KF_HELP_URL)).trimmed();
    return url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive) ? url : QString();
}

void TFrm_ReelforgeMain::ActOnlinehelpExecute()
{
    const QString url = HelpUrl();
    if (!url.isEmpty())
        OpenDocument(url);
}

}  // namespace kf
