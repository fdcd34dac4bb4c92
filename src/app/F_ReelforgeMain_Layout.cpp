// The main window's own bookkeeping: where its two panels sit, how small it
// may become, the controls of each operation state, the project summary,
// the conversion advisor, the disc-occupation report, the tray, and the
// Options and priority actions.
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDockWidget>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>

#include "app/C_Etr.h"
#include "app/C_TextStorage.h"
#include "app/F_ReelforgeMain.h"
#include "app/dock_size_keeper.h"
#include "app/QelAdvTrackBarExt.h"
#include "app/core/U_ReelforgeSettings.h"
#include "app/core/program_key.h"
#include "app/convert_texts.h"
#include "app/dialogs/F_Resize.h"
#include "app/frames/segments_model.h"
#include "app/html_text.h"
#include "app/window_stacking.h"
#include "app/preview/preview_pane.h"
#include "app/preview_video_widget.h"
#include "app/tree/project_tree_panel.h"
#include "engine/U_av_convert_50.h"
#include "foundation/U_UnicodeUtils.h"
#include "foundation/log.h"
#include "foundation/utils.h"
#include "model/titlesets.h"
#include "platform/screen_saver.h"

namespace kf {

namespace {

// The size a panel takes when it floats.
QSize FloatingSizeOf(const QDockWidget* Panel)
{
    // A dynamic property that was never set reads as an invalid QVariant; the panel's present size
    // then stands in for the floating one.
    const QVariant size = Panel->property(kFloatingSizeProperty);
    return size.isValid() ? size.toSize() : Panel->size();
}

// Ties the area name kept in the settings to Qt's area. AreaName and AreaOf both read this one
// table, so what SaveDockLayout writes is what RestoreDockPanel understands.
struct TDockArea {
    const char* name;
    Qt::DockWidgetArea area;
};
// The names are compared exactly, case included, and RestoreLayout passes two of them as defaults.
// Respelling one, even "Mdright", would make places already stored under it unknown.
const TDockArea kDockAreas[] = {
    {"MdTop", Qt::TopDockWidgetArea},
    {"MdBottom", Qt::BottomDockWidgetArea},
    {"MdLeft", Qt::LeftDockWidgetArea},
    {"Mdright", Qt::RightDockWidgetArea},
};
// Also the value RestoreDockPanel assumes when no dock name is stored, so a first start and a
// stored "*" take the same path.
const QString kDefaultDockName = QStringLiteral("*");

QString AreaName(Qt::DockWidgetArea area)
{
    for (const TDockArea& a : kDockAreas)
        if (a.area == area)
            return QString::fromLatin1(a.name);
    return {};
}

// An unknown name gives nullopt, not a fallback area, so that the caller can tell "leave the panel
// where it is" from "move it".
std::optional<Qt::DockWidgetArea> AreaOf(const QString& name)
{
    for (const TDockArea& a : kDockAreas)
        if (name == QLatin1String(a.name))
            return a.area;
    return std::nullopt;
}

// True for the side areas. There the thickness of a panel is its width and neighbours are stacked
// downwards; in the top and bottom areas it is its height and they stand side by side.
bool Across(Qt::DockWidgetArea area)
{
    return area == Qt::LeftDockWidgetArea || area == Qt::RightDockWidgetArea;
}

// Room the window needs besides the project tree and the docks.
constexpr int kChromeHeight = 54;
constexpr int kChromeWidth = 40;

// The Convert action's pictures.
constexpr int kImageCancel = 4;
constexpr int kImageConvert = 16;
constexpr int kButtonImageBusy = 1;
constexpr int kButtonImageIdle = 0;

// Traffic lights of the advisor: red, orange, green; one unit is the time a
// 4300 MiB target holds in a minute.
constexpr int kLightRed = 0;
constexpr int kLightOrange = 1;
constexpr int kLightGreen = 2;
// With a target of 4300 one unit is exactly a minute, so the limits below are 100 and 210 minutes.
// With 8100 a unit is about 1.88 minutes, and they move to about 188 and 396 minutes.
constexpr int64_t kReferenceTargetMiB = 4300;
constexpr int64_t kUnitsExcellent = 100;
constexpr int64_t kUnitsGood = 210;
// Bytes a second of the finished disc takes, for the summary's estimate.
constexpr int64_t kDiscBytesPerSecond = 384000;

// These English texts double as the keys for HtmText and MainText, so a changed wording here needs
// the same change in the translations.
const char* const kAdvisorExcellent = "<b>Conversion advisor</b><br>Excellent";
const char* const kAdvisorGood = "<b>Conversion advisor</b><br>Good";
const char* const kAdvisorLow =
    "<b>Conversion advisor</b><br><FONT color=\"clred\">Low quality</FONT> - Reduce total time of "
    "project";
const char* const kWaitCopying = "Copying original files";
const char* const kWaitConverting = "Converting...";
const char* const kWaitBurning = "Burning...";
const char* const kSummaryEmpty = "Drag and drop video files to the list or click the add button";
const char* const kSummary = "%d Titleset(s), Total time ~ %s - %s on disc";
const char* const kOccupation = "Total size %s, Target size %s, Occupation %.2f%%";
const char* const kOverflow = "Total size %s, Target size %s (Overflow %s), Occupation %.2f%%";

// Draws the light with one lamp lit. A number outside 0 to 2 matches no lamp and leaves all three
// dark.
QPixmap TrafficLight(int lit)
{
    constexpr int kSide = 12;
    constexpr int kGap = 2;
    // Three lamps of 12 and four gaps of 2 make 16 by 44 pixels. The lamps start at 2, 16 and 30,
    // so the last ends at 42 with the same gap below it.
    QPixmap pixmap(kSide + 2 * kGap, 3 * kSide + 4 * kGap);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(40, 40, 40));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(pixmap.rect(), 3, 3);
    // Top to bottom: red, orange, green.
    const QColor on[] = {QColor(230, 30, 30), QColor(245, 160, 20), QColor(40, 200, 60)};
    // The loop index serves both as the position and as the light's number, so the constants must
    // keep this order or the wrong lamp would burn.
    static_assert(kLightRed == 0 && kLightOrange == 1 && kLightGreen == 2);
    for (int i = 0; i < 3; ++i) {
        // darker(400) divides the brightness by four: an unlit lamp keeps its hue and can still be
        // told from the dark housing.
        p.setBrush(i == lit ? on[i] : on[i].darker(400));
        p.drawEllipse(kGap, kGap + i * (kSide + kGap), kSide, kSide);
    }
    return pixmap;
}

// Tests for the cancel number alone; whatever else is passed gets the play picture.
QIcon ConvertImage(int image)
{
    const QStyle::StandardPixmap pixmap =
        image == kImageCancel ? QStyle::SP_DialogCancelButton : QStyle::SP_MediaPlay;
    return QApplication::style()->standardIcon(pixmap);
}

}  // namespace

// The English texts this code hands to MainText. A new MainText call here needs its text added to
// the list.
QStringList LayoutMainTexts()
{
    return {QStringLiteral("Convert"),          QStringLiteral("Cancel"),
            QString::fromLatin1(kSummaryEmpty), QString::fromLatin1(kSummary),
            QString::fromLatin1(kOccupation),   QString::fromLatin1(kOverflow)};
}

// FitStatusLabel measures each of these together with ConvertHtmTexts, so a longer text added here
// can also widen the status label.
QStringList LayoutHtmTexts()
{
    return {QString::fromLatin1(kAdvisorExcellent), QString::fromLatin1(kAdvisorGood),
            QString::fromLatin1(kAdvisorLow), QString::fromLatin1(kWaitCopying),
            QString::fromLatin1(kWaitBurning)};
}

// Tells whether the window may go from Form to NewForm. It assumes the segments area takes the
// whole loss: at 500 wide, with the window going from 900 to 800, it would be left with 400, and
// that is held against the minimum.
bool FormCanResize(QSize Form, QSize NewForm, QSize Segments)
{
    // An axis is checked when it shrinks and not otherwise, so a window whose segments area is
    // already too narrow can still grow, or change its height. Landing exactly on the minimum is
    // allowed.
    if (NewForm.width() < Form.width() &&
        Segments.width() + NewForm.width() - Form.width() < kMinSegmentsSize.width())
        return false;
    if (NewForm.height() < Form.height() &&
        Segments.height() + NewForm.height() - Form.height() < kMinSegmentsSize.height())
        return false;
    return true;
}

// Both ends of each range count, and whatever falls between the ranges is Custom: 4300 gives DVD5,
// 4350 still does, 4351 does not.
QString DiscTargetLabel(int64_t Megabytes)
{
    if (Megabytes >= 601 && Megabytes <= 679)
        return QStringLiteral("CD");
    if (Megabytes >= 4251 && Megabytes <= 4350)
        return QStringLiteral("DVD5");
    if (Megabytes >= 8051 && Megabytes <= 8150)
        return QStringLiteral("DVD9");
    return QStringLiteral("Custom");
}

// ---- controls ---------------------------------------------------------------------------------

void TFrm_ReelforgeMain::BuildLayoutControls()
{
    // Set first, because MinFormWidth and MinFormHeight read this minimum when
    // FormConstrainedResize runs at the end.
    Tw_Segments->setMinimumSize(kMinSegmentsSize);
    {
        // The advisor's light and text come after the first window is sized:
        // the bar keeps room for them and for the progress bars (their
        // places even while hidden), and the text is as wide as its longest
        // stage text needs, so no text is cut and none lies over the tree.
        LbStatus->setWordWrap(true);
        FitStatusLabel();
        // The pixmap's size does not depend on which lamp is lit, so one sample fits all three
        // states.
        img_quality->setFixedSize(TrafficLight(kLightGreen).size());
        for (QWidget* kept :
             {static_cast<QWidget*>(img_quality), static_cast<QWidget*>(Pgb_progress)}) {
            QSizePolicy policy = kept->sizePolicy();
            policy.setRetainSizeWhenHidden(true);
            kept->setSizePolicy(policy);
        }
    }

    // Tray: hides the window to the tray icon, whose menu converts and pauses.
    ActTray = new QAction(QStringLiteral("Minimize to tray"), this);
    ActTray->setObjectName(QStringLiteral("ActTray"));
    // The check mark is the state: checked means the window is put away. ActTrayExecute reads it
    // to choose the direction.
    ActTray->setCheckable(true);
    connect(ActTray, &QAction::triggered, this, &TFrm_ReelforgeMain::ActTrayExecute);
    if (QMenu* window = findChild<QMenu*>(QStringLiteral("MnuWindow")))
        window->addAction(ActTray);
    PopTray = new QMenu(this);
    PopTray->setObjectName(QStringLiteral("PopTray"));
    PoptConvert = PopTray->addAction(ActConvert->text());
    PoptConvert->setObjectName(QStringLiteral("PoptConvert"));
    // The tray entries hold no logic of their own; they trigger the window's actions, so both ways
    // in run the same code.
    connect(PoptConvert, &QAction::triggered, ActConvert, &QAction::trigger);
    PoptPause = PopTray->addAction(ActPause->text());
    PoptPause->setObjectName(QStringLiteral("PoptPause"));
    connect(PoptPause, &QAction::triggered, ActPause, &QAction::trigger);
    // The entries are copies and go stale, for instance when ActConvert turns from Convert to
    // Cancel, so they are brought up to date each time the menu opens. ActPauseUpdate comes first,
    // so that the enabled state copied below is the current one.
    connect(PopTray, &QMenu::aboutToShow, this, [this] {
        ActPauseUpdate();
        PoptConvert->setText(ActConvert->text());
        PoptPause->setEnabled(ActPause->isEnabled());
        PoptPause->setCheckable(true);
        // Clicking the entry flips its own mark as well; copying the mark from ActPause at the
        // next opening keeps the two from drifting apart.
        PoptPause->setChecked(ActPause->isChecked());
    });
    Tray->setContextMenu(PopTray);
    // A tray icon needs a picture to be shown, so a window without an icon of its own borrows one
    // from the style.
    Tray->setIcon(windowIcon().isNull()
                      ? QApplication::style()->standardIcon(QStyle::SP_ComputerIcon)
                      : windowIcon());
    connect(Tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::DoubleClick)
            TrayDblClick();
    });

    // Options: one action per page of the dialog.
    MnuOptions =
        menuBar()
            ->insertMenu(MnuHelp->menuAction(), new QMenu(QStringLiteral("&Options"), this))
            ->menu();
    MnuOptions->setObjectName(QStringLiteral("MnuOptions"));
    // One row for each page action: the member to fill, the object name, the menu text, and the
    // page number that ShowOptions passes to the dialog.
    struct OptionsItem {
        QAction** field;
        const char* name;
        const char* text;
        int page;
    };
    const OptionsItem pages[] = {
        {&ActSetGeneral, "ActSetGeneral", "General", 0},
        {&ActSetLanguage, "ActSetLanguage", "Language", 1},
        {&ActSetChapters, "ActSetChapters", "Chapters", 2},
        {&ActSetMenu, "ActSetMenu", "Menu", 3},
        {&ActSetTvFormat, "ActSetTvFormat", "TV Format", 4},
        {&ActSetBurning, "ActSetBurning", "Burning", 5},
        {&ActSetSubtitles, "ActSetSubtitles", "Subtitles", 6},
        {&ActSetAudio, "ActSetAudio", "Audio", 7},
        {&ActSetEncoding, "ActSetEncoding", "Encoding", 8},
        {&ActSetImgProc, "ActSetImgProc", "Video processing", 9},
        {&ActSetVoicePrompts, "ActSetVoicePrompts", "Sound events", 10},
    };
    for (const OptionsItem& item : pages) {
        QAction* a = MnuOptions->addAction(QString::fromLatin1(item.text));
        a->setObjectName(QString::fromLatin1(item.name));
        a->setData(item.page);
        // The lambda outlives this local table, so it captures a copy of the number and not the
        // row it came from.
        const int page = item.page;
        connect(a, &QAction::triggered, this, [this, page] { ShowOptions(page); });
        *item.field = a;
    }
    MnuOptions->addSeparator();
    // Stands in the same menu but is no page of the dialog: ActSetGeneralUpdate passes over it,
    // and ActSetVideoParametersUpdate holds its rule.
    ActSetVideoParameters = MnuOptions->addAction(QStringLiteral("Set video parameters"));
    ActSetVideoParameters->setObjectName(QStringLiteral("ActSetVideoParameters"));
    connect(ActSetVideoParameters, &QAction::triggered, this,
            &TFrm_ReelforgeMain::ActSetVideoParametersExecute);
    // The same action object, not a copy, so enabling or disabling it shows in both menus at once.
    TreePanel->VideoMenu()->addAction(ActSetVideoParameters);
    // The resize dialog made at start-up, over the titleset's files with video.
    OpenVideoParametersDialog = [this](Tinput_titleset& Titleset) {
        // Without a resize dialog nothing happens. The list is repainted when EditProcessing
        // returns true.
        if (frm_resize &&
            frm_resize->EditProcessing(Titleset.img_processings(), ResizeSourceFiles(Titleset)))
            TVSegments->viewport()->update();
    };
    // The rules are run again as the menu opens, so its entries match the operation state of that
    // moment.
    connect(MnuOptions, &QMenu::aboutToShow, this, [this] {
        ActSetGeneralUpdate();
        ActSetVideoParametersUpdate();
    });
    connect(BtSettings, &QPushButton::clicked, this, &TFrm_ReelforgeMain::BtSettings_oldClick);

    // Priority of the running job's worker.
    const QAction* const levels[] = {ActIdle,   ActLowest,  ActLower,       ActNormal,
                                     ActHigher, ActHighest, ActTimeCritical};
    // The position in the array is the level handed to SetJobPriority: ActIdle is 0, ActNormal 3,
    // ActTimeCritical 6. Reordering the array changes what the menu entries do.
    for (uint8_t level = 0; level < 7; ++level)
        connect(levels[level], &QAction::triggered, this, [this, level] { SetJobPriority(level); });

    // Panels: their visibility is watched through their own show and hide.
    for (QDockWidget* panel : {Dkp_Preview, Dkp_Log}) {
        // QDockWidget reports visibility changes by signal too, but that signal also fires when
        // the window is minimised; the raw events let eventFilter tell the cases apart.
        panel->installEventFilter(this);
        // A floating panel no longer counts towards the window's minimum size, and a docked one
        // does again, so the minimum is worked out anew.
        connect(panel, &QDockWidget::topLevelChanged, this,
                &TFrm_ReelforgeMain::FormConstrainedResize);
        // Undocked, a panel takes its floating size; a restored place is set after this.
        connect(panel, &QDockWidget::topLevelChanged, this, [panel](bool floating) {
            if (floating && panel->property(kFloatingSizeProperty).isValid())
                panel->resize(FloatingSizeOf(panel));
        });
        // Moving between a side area and the top or bottom changes which dimension of the panel
        // counts towards the minimum.
        connect(panel, &QDockWidget::dockLocationChanged, this,
                &TFrm_ReelforgeMain::FormConstrainedResize);
    }
    // A window grown again from a smaller size gives the panels back their sizes.
    m_dockSizes = new TDockSizeKeeper(this, {Dkp_Preview, Dkp_Log});
    // The starting point for eventFilter: a later show or hide event counts when isHidden()
    // differs from what is noted here.
    m_previewHidden = Dkp_Preview->isHidden();
    m_logHidden = Dkp_Log->isHidden();
    FormConstrainedResize();
}

// ---- panels -----------------------------------------------------------------------------------

bool TFrm_ReelforgeMain::eventFilter(QObject* watched, QEvent* e)
{
    // Tested before the panels, as the object waited for is neither tied to them nor to their
    // flags. The event still goes on to the base class.
    if (e->type() == QEvent::Hide && m_deferredUntil && watched == m_deferredUntil) {
        // The dialog peers' requests waited for has closed.
        DialogGone();
        return QMainWindow::eventFilter(watched, e);
    }
    if (e->type() == QEvent::Show || e->type() == QEvent::Hide) {
        // Minimising or closing the window hides the panels without making
        // them hidden: only a change of isHidden() counts.
        if (watched == Dkp_Preview && Dkp_Preview->isHidden() != m_previewHidden) {
            // The flag is noted before the handlers run, so an event they cause in turn finds no
            // difference and does not start them again.
            m_previewHidden = Dkp_Preview->isHidden();
            Dkp_PreviewVisibleChanged();
            // Comes after the change, since AreaExtent skips hidden panels and the minimum shrinks
            // or grows with them.
            FormConstrainedResize();
        } else if (watched == Dkp_Log && Dkp_Log->isHidden() != m_logHidden) {
            m_logHidden = Dkp_Log->isHidden();
            Dkp_LogVisibleChanged();
            FormConstrainedResize();
        }
    }
    // Events are watched here, never swallowed: the base class gets each one and decides the
    // result.
    return QMainWindow::eventFilter(watched, e);
}

void TFrm_ReelforgeMain::Dkp_PreviewVisibleChanged()
{
    // isHidden() and not isVisible(): with the main window minimised the panel is not visible, yet
    // the user has not closed it, and the preview should count as on.
    const bool visible = !Dkp_Preview->isHidden();
    if (FConverter)
        FConverter->Preview = visible;
    if (FScreenSaver)
        FScreenSaver->SetActive(visible);
    // Hidden, nothing is converted for painting.
    if (Preview)
        Preview->SetPainting(visible);
    // Both toggles mirror the panel, so they stay right when it is closed by its own button or
    // from the command line.
    Toggle_VideoPreview->setChecked(visible);
    toggle_preview->setChecked(visible);
    Dkp_PreviewDockChanged();
}

// Stores a panel's place under keys that begin with its object name, so renaming the object loses
// the stored place. Values that do not apply at the moment, such as the docked size of a floating
// panel, are read back and written again instead of being overwritten. Whether the panel is
// visible is not written here.
void TFrm_ReelforgeMain::SaveDockLayout(QDockWidget* Panel)
{
    const QString name = Panel->objectName();
    auto key = [&](const char* suffix) { return name + QLatin1String(suffix); };
    const bool floating = Panel->isFloating();
    const Qt::DockWidgetArea area = dockWidgetArea(Panel);
    // The docks of the panel's area in their order along it.
    QList<QDockWidget*> docked;
    // Hidden panels are counted as well: floating and the area are what is tested.
    for (QDockWidget* d : {Dkp_Preview, Dkp_Log})
        if (!d->isFloating() && dockWidgetArea(d) == area)
            docked << d;
    // Panels in a side area are stacked, so y gives their order; in the top and bottom areas x
    // does.
    std::sort(docked.begin(), docked.end(), [&](QDockWidget* a, QDockWidget* b) {
        return Across(area) ? a->y() < b->y() : a->x() < b->x();
    });
    // Only beside a neighbour does the panel's size say how the user divided the area.
    const bool shared = !floating && docked.size() > 1;

    WriteRegBool(key("_Floating"), floating);
    // With the log at x 0 and the preview at x 600 in the bottom area, the log stores 0 and the
    // preview 1. The max keeps a panel that is not found, index -1, from storing a negative place.
    WriteRegInteger(key("_DockPos"), floating ? 0 : std::max<qsizetype>(docked.indexOf(Panel), 0));
    // The floating place is the panel's own while it floats, else the one it had.
    const QRect home(QPoint(x() + 5, y() + 5), FloatingSizeOf(Panel));
    // Docked, the stored rectangle passes through unchanged. If there is none yet, the place is 5
    // pixels in from the window's corner: a window at 100, 80 gives 105, 85.
    const QRect floatRect = floating
                                ? Panel->geometry()
                                : QRect(int(ReadRegInteger(key("_FloatingX"), home.x())),
                                        int(ReadRegInteger(key("_FloatingY"), home.y())),
                                        int(ReadRegInteger(key("_FloatingWidth"), home.width())),
                                        int(ReadRegInteger(key("_FloatingHeight"), home.height())));
    WriteRegInteger(key("_FloatingX"), floatRect.x());
    WriteRegInteger(key("_FloatingY"), floatRect.y());
    WriteRegInteger(key("_FloatingHeight"), floatRect.height());
    WriteRegInteger(key("_FloatingWidth"), floatRect.width());
    // Docked, the size the user chose: a window still too small for it
    // (or not yet at its final size) squeezed the panel without asking.
    const QSize dockedSize = floating ? QSize(int(ReadRegInteger(key("_Width"), Panel->width())),
                                              int(ReadRegInteger(key("_Height"), Panel->height())))
                                      : m_dockSizes->ChosenSize(Panel);
    WriteRegInteger(key("_Height"), dockedSize.height());
    WriteRegInteger(key("_Width"), dockedSize.width());
    // Alone in its area, or floating, the panel keeps its earlier split size; without one, the
    // docked size is taken.
    const QSize split = shared
                            ? Panel->size()
                            : QSize(int(ReadRegInteger(key("_SplitWidth"), dockedSize.width())),
                                    int(ReadRegInteger(key("_SplitHeight"), dockedSize.height())));
    WriteRegInteger(key("_SplitHeight"), split.height());
    WriteRegInteger(key("_SplitWidth"), split.width());
    WriteRegString(key("_CurrentDock"), floating ? QString() : AreaName(area));
}

// Puts a panel back as SaveDockLayout stored it. The order matters: first the area, then floating,
// then the geometry, then visibility, and the docked size last. The split between two panels is
// left to RestoreLayout, which needs both of them in place.
void TFrm_ReelforgeMain::RestoreDockPanel(QDockWidget* Panel, const QString& DefaultDock)
{
    const QString name = Panel->objectName();
    auto key = [&](const char* suffix) { return name + QLatin1String(suffix); };
    // With nothing stored a panel starts hidden.
    const bool visible = ReadRegBool(key("_Visible"), false);
    QRect floatRect(int(ReadRegInteger(key("_FloatingX"), x() + 5)),
                    int(ReadRegInteger(key("_FloatingY"), y() + 5)), 0, 0);
    const QSize floatSize = FloatingSizeOf(Panel);
    // At least 1, here and for the sizes below, so that a stored zero or negative number cannot
    // make an empty panel.
    floatRect.setHeight(
        std::max<int>(1, int(ReadRegInteger(key("_FloatingHeight"), floatSize.height()))));
    floatRect.setWidth(
        std::max<int>(1, int(ReadRegInteger(key("_FloatingWidth"), floatSize.width()))));
    const bool floating = ReadRegBool(key("_Floating"), false);
    const int dockPos = int(ReadRegInteger(key("_DockPos"), 0));
    // Left on the panel for RestoreLayout, which can compare the two places only after both panels
    // have been restored. The split size below travels the same way.
    Panel->setProperty("dockPos", dockPos);
    const QString dock = ReadRegString(key("_CurrentDock"), kDefaultDockName);
    const int height = std::max<int>(1, int(ReadRegInteger(key("_Height"), Panel->height())));
    const int width = std::max<int>(1, int(ReadRegInteger(key("_Width"), Panel->width())));
    // Without a stored split size the docked size serves.
    const int splitHeight = std::max<int>(1, int(ReadRegInteger(key("_SplitHeight"), height)));
    const int splitWidth = std::max<int>(1, int(ReadRegInteger(key("_SplitWidth"), width)));
    Panel->setProperty("splitSize", QSize(splitWidth, splitHeight));

    // An area name moves the panel; "*" is its default; any other name leaves it.
    const std::optional<Qt::DockWidgetArea> area =
        AreaOf(dock == kDefaultDockName ? DefaultDock : dock);
    // A panel already in the wanted area is not added again, so its position there stays as it is.
    if (area && dockWidgetArea(Panel) != *area)
        addDockWidget(*area, Panel);
    // Floating the panel fires topLevelChanged, whose handler may resize it. The stored geometry
    // therefore has to be set afterwards, or it would be lost.
    Panel->setFloating(floating);
    if (floating) {
        // A place on no screen (a monitor gone) moves onto the primary one.
        bool seen = false;
        // Any overlap with a working area is enough, even a corner. Otherwise only the position
        // changes and the stored size stays.
        for (const QScreen* s : QGuiApplication::screens())
            seen = seen || s->availableGeometry().intersects(floatRect);
        if (!seen)
            if (const QScreen* s = QGuiApplication::primaryScreen())
                floatRect.moveTopLeft(s->availableGeometry().topLeft());
        Panel->setGeometry(floatRect);
    }
    Panel->setVisible(visible);
    // The user's size, given back once the window has room for it.
    m_dockSizes->Keep(Panel, QSize(int(ReadRegInteger(key("_Width"), 0)),
                                   int(ReadRegInteger(key("_Height"), 0))));
    if (!floating) {
        // Sizes apply to the laid-out areas.
        layout()->activate();
        // Asked again and not taken from the stored name, which may have been unknown and left the
        // panel elsewhere.
        const Qt::DockWidgetArea at = dockWidgetArea(Panel);
        // Only the thickness can be chosen; the other dimension follows from the window.
        if (Across(at))
            resizeDocks({Panel}, {width}, Qt::Horizontal);
        else
            resizeDocks({Panel}, {height}, Qt::Vertical);
    }
}

// Needs BuildLayoutControls to have run, since restoring a panel uses m_dockSizes. The command
// line is read after the stored state, so it has the last word on the preview.
void TFrm_ReelforgeMain::RestoreLayout()
{
    RestoreDockPanel(Dkp_Log, QStringLiteral("MdBottom"));
    RestoreDockPanel(Dkp_Preview, QStringLiteral("Mdright"));
    // Two panels in one area: their stored order and sizes across the split.
    if (!Dkp_Log->isFloating() && !Dkp_Preview->isFloating() &&
        dockWidgetArea(Dkp_Log) == dockWidgetArea(Dkp_Preview)) {
        const Qt::DockWidgetArea area = dockWidgetArea(Dkp_Log);
        // The log goes first unless the preview's stored place is strictly lower. Equal places,
        // such as two zeros when nothing is stored, keep the log first.
        QDockWidget* first = Dkp_Log;
        QDockWidget* second = Dkp_Preview;
        if (Dkp_Preview->property("dockPos").toInt() < Dkp_Log->property("dockPos").toInt())
            std::swap(first, second);
        // In a side area the panels lie one above the other, so the split runs vertically and the
        // heights count; elsewhere the widths do.
        const Qt::Orientation along = Across(area) ? Qt::Vertical : Qt::Horizontal;
        splitDockWidget(first, second, along);
        const QSize a = first->property("splitSize").toSize();
        const QSize b = second->property("splitSize").toSize();
        const QList<int> sizes = along == Qt::Vertical ? QList<int>{a.height(), b.height()}
                                                       : QList<int>{a.width(), b.width()};
        // The split's sizes only take once the main window has laid the new
        // split out, which its own posted layout requests do first.
        QTimer::singleShot(0, this, [this, first, second, sizes, along] {
            // With the window as the context object, the pending call is dropped if the window
            // goes away first.
            QTimer::singleShot(0, this, [this, first, second, sizes, along] {
                resizeDocks({first, second}, sizes, along);
            });
        });
    }
    // Case does not matter. Any value other than these four, or none at all, leaves the restored
    // visibility alone.
    const QString preview = FCmdLine.ValueOf(QStringLiteral("preview")).toLower();
    if (preview == QLatin1String("true") || preview == QLatin1String("1"))
        Dkp_Preview->show();
    else if (preview == QLatin1String("false") || preview == QLatin1String("0"))
        Dkp_Preview->hide();
    FormConstrainedResize();
}

// ---- size -------------------------------------------------------------------------------------

namespace {

// The thickness of what sits docked in an area: tool bars or panels.
template <typename W, typename AreaFn>
int AreaExtent(const QMainWindow& window, bool across, AreaFn areaOf, Qt::DockWidgetArea dockArea)
{
    // The thickest widget counts, not the sum, because neighbours along an area share its
    // thickness: widths of 200 and 320 give 320.
    int extent = 0;
    // Tool bars and panels of the window are its direct children; a tool bar nested inside some
    // other widget takes no room of its own here.
    for (W* w : window.findChildren<W*>(Qt::FindDirectChildrenOnly)) {
        if (w->isHidden() || !areaOf(w, dockArea))
            continue;
        extent = std::max(extent, across ? w->width() : w->height());
    }
    return extent;
}

}  // namespace

int TFrm_ReelforgeMain::MinFormHeight() const
{
    // AreaExtent speaks in dock areas, so the tool bar's area is translated. Just the top and the
    // bottom are asked for here, which is why two cases are enough.
    auto toolbarIn = [this](QToolBar* t, Qt::DockWidgetArea a) {
        return toolBarArea(t) ==
               (a == Qt::TopDockWidgetArea ? Qt::TopToolBarArea : Qt::BottomToolBarArea);
    };
    // A floating panel takes no room in the window, whatever area it last belonged to.
    auto panelIn = [this](QDockWidget* d, Qt::DockWidgetArea a) {
        return !d->isFloating() && dockWidgetArea(d) == a;
    };
    // Never below what the layout needs: a smaller window lays controls over each other.
    return std::max(AreaExtent<QToolBar>(*this, false, toolbarIn, Qt::TopDockWidgetArea) +
                        Tw_Segments->minimumHeight() + kChromeHeight +
                        AreaExtent<QToolBar>(*this, false, toolbarIn, Qt::BottomDockWidgetArea) +
                        AreaExtent<QDockWidget>(*this, false, panelIn, Qt::TopDockWidgetArea) +
                        AreaExtent<QDockWidget>(*this, false, panelIn, Qt::BottomDockWidgetArea),
                    minimumSizeHint().height());
}

// The sideways counterpart of MinFormHeight: side tool bars and side panels add their present
// width, while those at the top and bottom do not count. With a left panel of 200, a segments
// minimum of 300 and no side bars, the sum is 200 + 300 + 40 = 540, unless the layout's own hint
// is larger.
int TFrm_ReelforgeMain::MinFormWidth() const
{
    auto toolbarIn = [this](QToolBar* t, Qt::DockWidgetArea a) {
        return toolBarArea(t) ==
               (a == Qt::LeftDockWidgetArea ? Qt::LeftToolBarArea : Qt::RightToolBarArea);
    };
    auto panelIn = [this](QDockWidget* d, Qt::DockWidgetArea a) {
        return !d->isFloating() && dockWidgetArea(d) == a;
    };
    return std::max(AreaExtent<QToolBar>(*this, true, toolbarIn, Qt::LeftDockWidgetArea) +
                        Tw_Segments->minimumWidth() + kChromeWidth +
                        AreaExtent<QToolBar>(*this, true, toolbarIn, Qt::RightDockWidgetArea) +
                        AreaExtent<QDockWidget>(*this, true, panelIn, Qt::LeftDockWidgetArea) +
                        AreaExtent<QDockWidget>(*this, true, panelIn, Qt::RightDockWidgetArea),
                    minimumSizeHint().width());
}

// The sums use the panels' present sizes, so this has to run again whenever a panel is shown,
// hidden, floated or moved. Qt enlarges a window that is smaller than its new minimum.
void TFrm_ReelforgeMain::FormConstrainedResize()
{
    setMinimumSize(MinFormWidth(), MinFormHeight());
}

// Finds the smallest label size at which each of the texts fits in two lines, by laying them out
// in two hidden labels, and makes it the label's minimum.
void TFrm_ReelforgeMain::FitStatusLabel()
{
    // Every text the label shows, as long as it gets: the advisor's, each
    // stage's with a long remaining time, the menu scenes', the cancel's.
    QStringList texts;
    // The pattern that wraps a stage text with its remaining time. It is filled with each text
    // below, so the loop skips the bare patterns that contain the word.
    const QString remaining = HtmText("%s <b>%s remaining</b>");
    const QString eta = QStringLiteral("55 ") + EtrWords().minutes;
    for (const QString& english : ConvertHtmTexts() + LayoutHtmTexts()) {
        if (english.contains(QLatin1String("remaining")))
            continue;
        const QString text = Htm_ts->Translate(english);
        // Measured both without and with the remaining time, with 99 filling a place for a number.
        texts << SafeFormat(text, {99});
        texts << SafeFormat(remaining, {text, eta});
    }
    texts << converter_ts->Translate(QStringLiteral("Cancelling operation. Please wait..."));
    // This label does not wrap, so its width hint is that of the longest line as written; the
    // wrapping one answers how tall the text gets at a given width.
    QLabel line;  // each text on its own lines
    line.setFont(LbStatus->font());
    line.setTextFormat(Qt::RichText);
    QLabel wrapped;
    wrapped.setFont(LbStatus->font());
    wrapped.setTextFormat(Qt::RichText);
    wrapped.setWordWrap(true);
    // Two lines: the advisor's height.
    line.setText(TmsToRichText(HtmText(kAdvisorGood)));
    // The height the search below must stay within, and the label's minimum height too.
    const int height = line.sizeHint().height();
    int width = 0;
    for (const QString& text : texts) {
        line.setText(TmsToRichText(text));
        wrapped.setText(line.text());
        // The narrowest width that keeps the text within two lines.
        int low = 1, high = line.sizeHint().width();
        // Halving search for the first width that fits. From 300 it tries 150; if that fits it
        // tries 75, otherwise it goes on between 151 and 300. If no narrower width fits, it ends
        // at the full unwrapped width.
        while (low < high) {
            const int mid = (low + high) / 2;
            if (wrapped.heightForWidth(mid) <= height)
                high = mid;
            else
                low = mid + 1;
        }
        // The widest need of all the texts decides, so the label keeps one width while the stages
        // change.
        width = std::max(width, high);
    }
    LbStatus->setMinimumSize(width, height);
}

// A floating panel needs no room. For a docked one the window grows along the axis the panel takes
// from: at a minimum of 1040, a width of 900 becomes 1040, while 1200 stays.
void TFrm_ReelforgeMain::MakeRoomForPanel(QDockWidget* Panel)
{
    if (Panel->isFloating())
        return;
    // Only a window too small for the docked panel grows, and only to the
    // minimum: growing on every start would creep the stored size along.
    const Qt::DockWidgetArea area = dockWidgetArea(Panel);
    if (area == Qt::LeftDockWidgetArea || area == Qt::RightDockWidgetArea) {
        if (width() < MinFormWidth())
            resize(MinFormWidth(), height());
    } else if (area == Qt::TopDockWidgetArea || area == Qt::BottomDockWidgetArea) {
        if (height() < MinFormHeight())
            resize(width(), MinFormHeight());
    }
}

QSize TFrm_ReelforgeMain::FirstWindowSize() const
{
    // What the layout asks for shows every control whole; the screen's
    // working area (without panels and docks) bounds it.
    QSize size = sizeHint().expandedTo(minimumSizeHint()).expandedTo(minimumSize());
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    // The bound comes last and so wins over the wished size: 1400 by 1100 on a working area of
    // 1366 by 728 gives 1366 by 728. With no screen known the size stays unbounded.
    if (s)
        size = size.boundedTo(s->availableGeometry().size());
    return size;
}

// ---- operation state --------------------------------------------------------------------------

void TFrm_ReelforgeMain::SetOperation(TOperation Operation)
{
    if (Operation != OP_IDLE) {
        // A new job: what the last conversion's disc was like is no longer its news.
        if (!m_jobTally.Running()) {
            // Cleared when a job starts and not when it ends, so the figures can still be read
            // while idle. A change of stage in a job the tally already counts as running leaves
            // them alone.
            m_lastDamagedTitles = 0;
            m_lastStarvedTitles = 0;
            m_lastLostSubtitles = 0;
        }
        m_jobTally.Busy(m_warningsLogged, Operation == OP_COPYING || Operation == OP_BURNING);
    } else {
        m_jobTally.Idle();
    }
    // Set before the update, since the rules run by UpdateOperationState read the state from here.
    m_operation = Operation;
    UpdateOperationState();
}

void TFrm_ReelforgeMain::UpdateOperationState()
{
    // Sets each control for the current state, then runs the part common to both. It does not
    // depend on the state before, so it can be called again at any time.
    const bool busy = m_operation != OP_IDLE;
    if (busy) {
        img_quality->hide();
        // -1 stands for no light shown, as it does in UpdateConversionAdvisor.
        m_advisorLight = -1;
        // Copying and burning leave adding and settings open; converting locks them.
        BtAddSegment->setEnabled(!Converting());
        BtSettings->setEnabled(!Converting());
        if (Preview && Converting())
            Preview->HideSlider();
        Pgb_progress->show();
        LbStatus->show();
        PlaceStatusLabel();
        // One action both starts and cancels, so its text and picture say which of the two a click
        // does now.
        ActConvert->setText(MainText("Cancel"));
        ActConvert->setProperty("imageIndex", kImageCancel);
        ActConvert->setIcon(ConvertImage(kImageCancel));
        Btconvert->setToolTip(QString());
        Btconvert->setProperty("imageIndex", kButtonImageBusy);
        FWaitText = Copying() ? HtmText(kWaitCopying)
                              : (Converting() ? HtmText(kWaitConverting) : HtmText(kWaitBurning));
        // The levels act on the converting worker, so the menu is closed to the other stages.
        MnuPriority->setEnabled(Converting());
    } else {
        BtAddSegment->setEnabled(true);
        BtSettings->setEnabled(true);
        Pgb_progress->hide();
        // Placed after the progress bar is hidden, as in the busy branch it is placed after the
        // bar is shown.
        PlaceStatusLabel();
        ActConvert->setText(MainText("Convert"));
        ActConvert->setProperty("imageIndex", kImageConvert);
        ActConvert->setIcon(ConvertImage(kImageConvert));
        Btconvert->setToolTip(ActConvert->toolTip());
        Btconvert->setProperty("imageIndex", kButtonImageIdle);
        // The busy branch does not touch the button's enabled state; here it is usable again,
        // whatever happened to it during the job.
        Btconvert->setEnabled(true);
        FWaitText.clear();
        MnuPriority->setEnabled(false);
        setWindowTitle(Title);
    }
    // The button copies the action, so this has to follow both branches.
    Btconvert->setText(ActConvert->text());
    Btconvert->setIcon(ActConvert->icon());
    UpdateActionStates();
    SegmentsModel->RefreshRoots();
    // When idle this also brings back the advisor's light and text, which the busy branch hid or
    // replaced.
    UpdateProjectSummary();
}

void TFrm_ReelforgeMain::UpdateActionStates()
{
    // Each action's own rule reads Operation(); this runs them all.
    ActPauseUpdate();
    ActBurnDvdUpdate();
    // Despite its name this sets the whole priority menu, and the next call sets all the page
    // actions of the Options menu.
    ActIdleUpdate();
    ActSetGeneralUpdate();
    ActSetVideoParametersUpdate();
    ActLoadProjectUpdate();
    ActNewProjectUpdate();
    ActSaveProjectUpdate();
    ActAddChapterUpdate();
    ActRemoveChapterUpdate();
    ActReactivatePreviewUpdate();
    ActShutDownUpdate();
    ActCloseOnTerminateUpdate();
    UpdateSourceActions();
    TreePanel->UpdateTreeActions();
}

void TFrm_ReelforgeMain::UpdateConversionAdvisor()
{
    // Without titles there is nothing to judge: the light goes, and a text left from an earlier
    // project is cleared.
    if (!FProject || FProject->Count() == 0) {
        img_quality->hide();
        m_advisorLight = -1;
        LbStatus->clear();
        return;
    }
    // Microseconds; a target of a few GiB times 60,000,000 needs 64 bits.
    const int64_t unit = int64_t(FSettings->Enc_target_size) * 60 * 1000000 / kReferenceTargetMiB;
    const int64_t total = FProject->GetTotalDuration();
    // Starts from the worst verdict; the tests below can only improve it.
    const char* text = kAdvisorLow;
    int light = kLightRed;
    // Strictly below: at a target of 4300, exactly 100 minutes is already Good, and exactly 210 is
    // Low quality.
    if (total < kUnitsExcellent * unit) {
        light = kLightGreen;
        text = kAdvisorExcellent;
    } else if (total < kUnitsGood * unit) {
        light = kLightOrange;
        text = kAdvisorGood;
    }
    m_advisorLight = light;
    img_quality->setPixmap(TrafficLight(light));
    img_quality->show();
    ShowStatusLabel(HtmText(text));
}

void TFrm_ReelforgeMain::UpdateProjectSummary()
{
    if (!FProject || FProject->Count() == 0) {
        SbStatus->setText(MainText(kSummaryEmpty));
    } else {
        // Parts of a second are cut off. 5,025,999,999 microseconds become 5025 seconds, shown as
        // 01:23:45 and estimated at 5025 * 384000 = 1,929,600,000 bytes. Hours are not wrapped, so
        // 100 hours read 100:00:00.
        const int64_t seconds = FProject->GetTotalDuration() / 1000000;
        const QString time = QStringLiteral("%1:%2:%3")
                                 .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
                                 .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                                 .arg(seconds % 60, 2, 10, QLatin1Char('0'));
        SbStatus->setText(
            SafeFormat(MainText(kSummary),
                       {FProject->Count(), time, FormatByteSize(seconds * kDiscBytesPerSecond)}));
    }
    // During a job the status label belongs to the progress texts, and the advisor would overwrite
    // them.
    if (m_operation == OP_IDLE)
        UpdateConversionAdvisor();
    // Its key works with the menu closed: the state follows the titles.
    ActSaveProjectUpdate();
}

void TFrm_ReelforgeMain::LogDiscOccupation()
{
    const int64_t targetMiB = FSettings->Enc_target_size;
    // MiB to bytes in 64 bits: 4300 gives 4,508,876,800, more than 32 bits hold.
    const int64_t target = targetMiB * 1048576;
    // Measures the folder as it is at the time of the call, so the report is right once the disc's
    // files are all written.
    const int64_t total = WideFolderSize(FDvdFolder);
    const QString label = DiscTargetLabel(targetMiB) + QLatin1Char(' ') + FormatMegabytes(target);
    // 4,000,000,000 bytes on a target of 4300 are 88.71%. A target of zero reports 0 instead of
    // dividing by it.
    const double occupation = target > 0 ? 100.0 * double(total) / double(target) : 0.0;
    // A total exactly equal to the target still fits; one byte more is logged as a warning with
    // the overflow.
    if (total <= target)
        Log.LogInfoFmt(MainText(kOccupation), {FormatMegabytes(total), label, occupation});
    else
        Log.LogWarningFmt(MainText(kOverflow), {FormatMegabytes(total), label,
                                                FormatMegabytes(total - target), occupation});
}

// ---- tray -------------------------------------------------------------------------------------

void TFrm_ReelforgeMain::ActTrayExecute()
{
    // Qt has flipped the check mark before triggered arrives, so this is the state wanted, not the
    // one being left.
    if (ActTray->isChecked()) {
        // Without a tray to come back from, the window only minimises.
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            // The icon appears before the window goes, so there is always something to come back
            // from.
            Tray->show();
            hide();
        } else {
            showMinimized();
        }
    } else {
        // Also the way back from the minimised case, where the icon was never shown and hiding it
        // changes nothing.
        Tray->hide();
        showNormal();
        RaiseWindow(this, true);
    }
}

void TFrm_ReelforgeMain::TrayDblClick()
{
    // setChecked does not fire triggered, so the action's work has to be called by hand.
    ActTray->setChecked(false);
    ActTrayExecute();
}

// ---- Options and priority ---------------------------------------------------------------------

void TFrm_ReelforgeMain::ShowOptions(int Page)
{
    // Repeats the rule of the disabled actions, because the settings button arrives here as well.
    // OpenOptionsDialog is a callback and may not be set.
    if (Converting() || !OpenOptionsDialog)
        return;
    OpenOptionsDialog(Page);
}

void TFrm_ReelforgeMain::BtSettings_oldClick()
{
    // -1 is none of the page numbers 0 to 10: the button asks for the dialog without naming a
    // page.
    ShowOptions(-1);
}

void TFrm_ReelforgeMain::ActSetGeneralUpdate()
{
    // Goes through the menu and not a list of members, so a page added to the table follows the
    // rule without a change here.
    for (QAction* a : MnuOptions->actions())
        if (a != ActSetVideoParameters && !a->isSeparator())
            a->setEnabled(!Converting());
}

void TFrm_ReelforgeMain::ActSetVideoParametersUpdate()
{
    ActSetVideoParameters->setEnabled(!Converting());
}

void TFrm_ReelforgeMain::ActSetVideoParametersExecute()
{
    // Tested again here, so the rule holds even if the action's enabled state has not been
    // refreshed yet.
    if (Converting())
        return;
    // With no row selected, or on a row that carries no titleset, there is nothing to edit and the
    // preview is left as it is.
    const TSegmentNodeData* data = SegmentsModel->NodeData(TVSegments->currentIndex());
    Tinput_titleset* titleset = data ? data->titleset : nullptr;
    if (!titleset)
        return;
    // The preview mode is reset before the dialog opens, while the titleset's processing is still
    // unchanged.
    SetPreviewMode(PM_NONE);
    if (OpenVideoParametersDialog)
        OpenVideoParametersDialog(*titleset);
}

void TFrm_ReelforgeMain::SetJobPriority(uint8_t Level)
{
    // The worker alone changes; a refusal is the driver's to log.
    if (FConverter && Converting())
        FConverter->SetPriority(Level);
}

void TFrm_ReelforgeMain::ActIdleUpdate()
{
    // The actions are disabled one by one besides the menu itself, so a shortcut or another place
    // that holds them follows the same rule.
    for (QAction* a : MnuPriority->actions())
        a->setEnabled(Converting());
}

}  // namespace kf
