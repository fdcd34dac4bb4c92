/*
 * Runs the dialog that edits crop, pad and aspect settings for a set of video sources while
 * showing a processed sample picture. EditProcessing works on a private copy of the settings and
 * writes it back only after Ok. A change of a control goes through StoreSettings into the selected
 * item, then ProcessAndShow redraws the last decoded picture, and ShowSettings puts the resulting
 * values back into the controls. Independently, a timer opens the selected source and, when the
 * position bar has moved, has ShowFrameAt seek, decode and hand a new picture to ProcessAndShow.
 * FUpdating keeps StoreSettings and ShowSettings from triggering each other, and ClosePreview has
 * to run before the source or its item is replaced.
 */
#include "app/dialogs/F_Resize.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

#include "app/C_TextStorage.h"
#include "app/D_QelPushPreview.h"
#include "app/QelAdvTrackBarExt.h"
#include "app/preview_video_widget.h"
#include "foundation/log.h"
#include "foundation/utils.h"
#include "input/av_input_file.h"
#include "model/image_processing.h"
#include "model/titlesets.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
}

namespace kf {

// Set by the first form created while it is null and cleared by that same form, so a second form
// alive at the same time does not take it over.
Tfrm_resize* frm_resize = nullptr;

namespace {

const char* const kTimeAtCursor = "Time at cursor: %s";

// Bar maxima until the first picture is decoded; from then on ShowFrameAt replaces them with
// limits worked out from the real sizes.
constexpr int kPadVerticalMax = 240;
constexpr int kPadHorizontalMax = 352;
constexpr int kCropMax = 400;
constexpr int kPadTick = 20;
constexpr int kCropTick = 40;
constexpr int kCropPage = 4;
constexpr QSize kSettingsSize(220, 530);
constexpr int kPreviewPanelHeight = 61;
// Turns microseconds into a fraction of a day, the unit handed to FormatDateTimeText: 43200000000
// us gives 0.5, which is noon.
constexpr double kMicrosecondsPerDay = 86400.0 * 1e6;

// A stream's start in its time base, INT64_MIN when it has none.
int64_t StartOf(const AVStream* st)
{
    return st->start_time == AV_NOPTS_VALUE ? INT64_MIN : st->start_time;
}

// The range of a pair of margin bars for a dimension of Size; a value cut
// to it is no change of the settings.
void SetMarginRange(std::initializer_list<TQelAdvTrackBar*> Bars, int Size)
{
    for (TQelAdvTrackBar* bar : Bars) {
        // Lowering the maximum below the current value makes the slider cut the value and emit
        // valueChanged. Unblocked, that would run BarChanged and store the cut value in the middle
        // of showing a picture.
        const QSignalBlocker quiet(bar);
        bar->setMaximum(ResizeMarginMax(Size));
    }
}

}  // namespace

// Keeps the order of the file set and skips null entries and files of other types. The pointers
// are borrowed, so the result must not outlive the titleset's files.
std::vector<TBase_av_file*> ResizeSourceFiles(const Tinput_titleset& Titleset)
{
    std::vector<TBase_av_file*> files;
    const Tinput_files& set = Titleset.FileSet();
    for (int i = 0; i < set.Count(); ++i) {
        Tinput_file* f = set.GetItem(i);
        if (f && (f->av_file_type == AVF_AUDIOVIDEO || f->av_file_type == AVF_VIDEO))
            files.push_back(f);
    }
    return files;
}

// Gives the seek position in microseconds, or -1 for an unusable time base. With 1/90000, 10
// seconds and a start of 45000, the target is 900000 + 45000 = 945000 ticks, which is 10500000 us.
// The WMV branch leaves the start time out: with 1/1000, 10 seconds become 10000 ticks and then
// 10000000 us.
int64_t ResizeSeekTime(CodecID Codec, int64_t Seconds, AVRational TimeBase, int64_t StartTime)
{
    if (TimeBase.num <= 0 || TimeBase.den <= 0)
        return -1;
    int64_t target;
    if (Codec == CODEC_ID_WMV1 || Codec == CODEC_ID_WMV2)
        target = av_rescale(1000000 * Seconds, TimeBase.num, TimeBase.den);
    else
        target = av_rescale(Seconds, TimeBase.den, TimeBase.num) +
                 (StartTime == INT64_MIN ? 0 : StartTime);
    return av_rescale_q(target, TimeBase, AV_TIME_BASE_Q);
}

int ResizeMarginMax(int Size)
{
    // A source under 16 pixels would give a negative maximum, and the bars
    // would then offer crops before the picture.
    const int half = Size / 2 - 8;
    // Rounds down to a multiple of 8: 720 gives 352, 576 gives 280, and 100 gives 42, cut to 40.
    // For a Size of 16 or more, two opposite bars at their maximum still leave at least 16 pixels.
    return half <= 0 ? 0 : half / 8 * 8;
}

// Draws a two-pixel border and, on request, the safe area with hatching outside it. It writes into
// the luma plane alone, so the marks keep the colour tint of the picture below them.
void DrawResizeMarks(uint8_t* Luma, int LineSize, int Width, int Height, bool SafeArea)
{
    // A line size below the width would let the memset of a row run into the next one; the test
    // also turns away negative line sizes.
    if (!Luma || Width <= 0 || Height <= 0 || LineSize < Width)
        return;
    // Only the picture's own bytes: padded lines are longer than the picture.
    auto line = [&](int y) { return Luma + static_cast<ptrdiff_t>(y) * LineSize; };
    auto put = [&](int x, int y) {
        if (x >= 0 && x < Width && y >= 0 && y < Height)
            line(y)[x] = Tfrm_resize::kMarkLuma;
    };
    for (int y = 0; y < Height; ++y) {
        // The two top and two bottom rows are filled whole; the rows between get two pixels at
        // each side. A picture less than four rows high is filled completely.
        if (y < 2 || y >= Height - 2) {
            std::memset(line(y), Tfrm_resize::kMarkLuma, static_cast<size_t>(Width));
            continue;
        }
        for (int x : {0, 1, Width - 2, Width - 1})
            put(x, y);
    }
    if (!SafeArea)
        return;
    // The margin is a twelfth on each side. For 720x480 the area is x 60 to 659 and y 40 to 439,
    // so its vertical lines lie at 58, 59, 660 and 661. On tiny pictures these coordinates can
    // fall outside, which put() ignores.
    const int x1 = Width / 12, x2 = Width - x1;
    const int y1 = Height / 12, y2 = Height - y1;
    // Two-pixel lines just outside [x1, x2) x [y1, y2), corners closed.
    for (int y : {y1 - 2, y1 - 1, y2, y2 + 1})
        for (int x = x1 - 2; x <= x2 + 1; ++x)
            put(x, y);
    for (int y = y1; y < y2; ++y)
        for (int x : {x1 - 2, x1 - 1, x2, x2 + 1})
            put(x, y);
    // Diagonal hatch over what lies outside the safe area.
    for (int k = 1; k < Height / 2; ++k)
        for (int y : {2 * k, 2 * k + 1}) {
            if (y >= Height)
                continue;
            // Rows level with the safe area are hatched only in the strips left and right of it;
            // rows above and below are hatched across the full width.
            const bool inside = y >= y1 && y < y2;
            // The start moves one pixel right for each pair of rows, which makes the slant: rows 2
            // and 3 get x = 1, 33, 65 and so on, rows 4 and 5 get x = 2, 34, 66. The pattern
            // repeats after 64 rows.
            for (int x = k % 32; x < Width; x += 32)
                if (!inside || x < x1 || x >= x2)
                    put(x, y);
        }
}

// ---- the form ------------------------------------------------------------------------------

Tfrm_resize::Tfrm_resize(QWidget* parent)
    : QDialog(parent),
      MakePushPreview(DefaultPushPreviewFactory()),
      FProcessings(std::make_unique<TImageProcessings>()),
      FPicture(MakeAvFrame())
{
    TntFormCreate();
}

Tfrm_resize::~Tfrm_resize()
{
    // Done in the destructor body because the child widgets are still alive here; the base class
    // deletes them later, and the teardown uses both the timer and the video window.
    TntFormDestroy();
}

void Tfrm_resize::TntFormCreate()
{
    setObjectName(QStringLiteral("frm_resize"));
    setWindowTitle(QStringLiteral("Input image resizing and video processing"));
    ts_resize = new TTextStorage(QStringLiteral("ts_resize"),
                                 QStringList{QString::fromUtf8(kTimeAtCursor)}, this);
    BuildControls();
    Preview_timer = new QTimer(this);
    Preview_timer->setObjectName(QStringLiteral("Preview_timer"));
    // The tick polls the position bar instead of reacting to each of its changes, so a quick drag
    // costs one decode per tick at most.
    Preview_timer->setInterval(kTimerMs);
    connect(Preview_timer, &QTimer::timeout, this, &Tfrm_resize::Preview_timerTimer);
    resize(800, 640);
    if (!frm_resize)
        frm_resize = this;
}

void Tfrm_resize::TntFormDestroy()
{
    if (Preview_timer)
        Preview_timer->stop();
    // Closing comes before the global pointer is cleared and while Preview_timer still exists, as
    // ClosePreview stops the timer through SetTimer.
    ClosePreview();
    TeardownGraph();
    if (frm_resize == this)
        frm_resize = nullptr;
}

void Tfrm_resize::BuildControls()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    // The panels stay docks of a window of their own inside the dialog.
    pn_docks = new QMainWindow(nullptr);
    pn_docks->setObjectName(QStringLiteral("pn_docks"));
    // A QMainWindow is a top-level window by default. With the plain widget flag it can be
    // embedded, and adding it to the column gives it the dialog as its parent and owner.
    pn_docks->setWindowFlags(Qt::Widget);
    column->addWidget(pn_docks, 1);

    DsVideoWindow = new PreviewVideoWidget(pn_docks);
    DsVideoWindow->setObjectName(QStringLiteral("DsVideoWindow"));
    DsVideoWindow->setMinimumSize(160, 120);
    pn_docks->setCentralWidget(DsVideoWindow);

    const auto features = QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable;
    dp_img_resize_settings = new QDockWidget(QStringLiteral("Settings"), pn_docks);
    dp_img_resize_settings->setObjectName(QStringLiteral("dp_img_resize_settings"));
    dp_img_resize_settings->setFeatures(features);
    dp_img_resize_settings->setWidget(BuildSettingsPanel());
    pn_docks->addDockWidget(Qt::RightDockWidgetArea, dp_img_resize_settings);
    pn_docks->resizeDocks({dp_img_resize_settings}, {kSettingsSize.width()}, Qt::Horizontal);

    dp_preview_trackbar = new QDockWidget(QStringLiteral("Preview"), pn_docks);
    dp_preview_trackbar->setObjectName(QStringLiteral("dp_preview_trackbar"));
    dp_preview_trackbar->setFeatures(features);
    dp_preview_trackbar->setWidget(BuildPreviewPanel());
    pn_docks->addDockWidget(Qt::BottomDockWidgetArea, dp_preview_trackbar);

    auto* bottom = new QHBoxLayout();
    bottom->setContentsMargins(8, 4, 8, 8);
    ck_show_safe_area = new QCheckBox(QStringLiteral("Show safe area"), this);
    ck_show_safe_area->setObjectName(QStringLiteral("ck_show_safe_area"));
    bottom->addWidget(ck_show_safe_area);
    bottom->addStretch(1);
    bt_ok = new QPushButton(QStringLiteral("Ok"), this);
    bt_ok->setObjectName(QStringLiteral("bt_ok"));
    bt_ok->setDefault(true);
    bt_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    bt_cancel->setObjectName(QStringLiteral("bt_cancel"));
    bottom->addWidget(bt_ok);
    bottom->addWidget(bt_cancel);
    column->addLayout(bottom);

    connect(ck_show_safe_area, &QCheckBox::clicked, this, &Tfrm_resize::ck_show_safe_areaClick);
    connect(bt_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(bt_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The activated signal comes from a choice by the user, not from setCurrentIndex, which is why
    // EditProcessing calls cb_sourcesSelect itself. The connection has to follow
    // BuildPreviewPanel, which creates cb_sources.
    connect(cb_sources, &QComboBox::activated, this, &Tfrm_resize::cb_sourcesSelect);
}

// The bar is made without a parent and gets one when it is added to the grid. A page of 0 leaves
// the slider's default page step in place.
TQelAdvTrackBar* Tfrm_resize::MakeBar(const char* name, int maximum, int tick, int page)
{
    auto* bar = new TQelAdvTrackBar();
    bar->setObjectName(QString::fromLatin1(name));
    bar->setOrientation(Qt::Horizontal);
    bar->setRange(0, maximum);
    bar->setTickPosition(QSlider::TicksBelow);
    bar->setTickInterval(tick);
    if (page > 0)
        bar->setPageStep(page);
    // Lets eventFilter see a mouse press before the bar handles it.
    bar->installEventFilter(this);
    return bar;
}

QWidget* Tfrm_resize::BuildSettingsPanel()
{
    auto* panel = new QWidget();
    panel->setObjectName(QStringLiteral("pn_img_resize_settings"));
    auto* column = new QVBoxLayout(panel);

    auto radio = [&](const char* name, const char* text, QLayout* into) {
        // Adding the button to the layout moves it from the panel to the group box that owns the
        // layout. Radio buttons exclude each other among siblings, so aspect and resize method
        // stay two independent choices.
        auto* b = new QRadioButton(QString::fromUtf8(text), panel);
        b->setObjectName(QString::fromLatin1(name));
        into->addWidget(b);
        // Checking by code counts as a click too; the guard keeps ShowSettings out.
        connect(b, &QRadioButton::toggled, this, [this](bool on) {
            // A new choice toggles two buttons, one off and one on; reacting to the one turned on
            // gives a single store, made when the new state is complete.
            if (on)
                generic_update_image();
        });
        return b;
    };

    auto* aspect = new QGroupBox(QStringLiteral("Aspect ratio"), panel);
    aspect->setObjectName(QStringLiteral("gb_aspect"));
    auto* aspectRow = new QHBoxLayout(aspect);
    rb_format_narrow = radio("rb_format_narrow", "4:3", aspectRow);
    rb_format_wide = radio("rb_format_wide", "16:9", aspectRow);
    column->addWidget(aspect);

    auto* resizing = new QGroupBox(QStringLiteral("Resize"), panel);
    resizing->setObjectName(QStringLiteral("gb_resize"));
    auto* resizeColumn = new QVBoxLayout(resizing);
    rb_resize_auto = radio("rb_resize_auto", "Automatic (Recommended)", resizeColumn);
    rb_resize_letterbox = radio("rb_resize_letterbox", "Letterbox", resizeColumn);
    rb_resize_panscan = radio("rb_resize_panscan", "Pan-Scan", resizeColumn);
    rb_resize_stretch = radio("rb_resize_stretch", "Stretch", resizeColumn);
    rb_resize_user = radio("rb_resize_user", "User-Defined", resizeColumn);
    column->addWidget(resizing);
    {
        // The defaults are set silently, since a toggled signal would run StoreSettings while the
        // panel is still being built.
        const QSignalBlocker a(rb_format_narrow), b(rb_resize_auto);
        rb_format_narrow->setChecked(true);
        rb_resize_auto->setChecked(true);
    }

    auto* user = new QGroupBox(QStringLiteral("User-Defined resize"), panel);
    user->setObjectName(QStringLiteral("gb_user_resize"));
    auto* grid = new QGridLayout(user);
    auto label = [&](const char* text, int row, int col) {
        grid->addWidget(new QLabel(QString::fromUtf8(text), user), row, col);
    };
    auto* padTitle = new QLabel(QStringLiteral("Pad (Add black bars)"), user);
    padTitle->setObjectName(QStringLiteral("lb_pad"));
    grid->addWidget(padTitle, 0, 0, 1, 2);
    tb_padtop = MakeBar("tb_padtop", kPadVerticalMax, kPadTick, 0);
    tb_padbottom = MakeBar("tb_padbottom", kPadVerticalMax, kPadTick, 0);
    tb_padleft = MakeBar("tb_padleft", kPadHorizontalMax, kPadTick, 0);
    tb_padright = MakeBar("tb_padright", kPadHorizontalMax, kPadTick, 0);
    auto* cropTitle = new QLabel(QStringLiteral("Crop (Use image portion)"), user);
    cropTitle->setObjectName(QStringLiteral("lb_crop"));
    tb_croptop = MakeBar("tb_croptop", kCropMax, kCropTick, kCropPage);
    tb_cropbottom = MakeBar("tb_cropbottom", kCropMax, kCropTick, kCropPage);
    tb_cropleft = MakeBar("tb_cropleft", kCropMax, kCropTick, kCropPage);
    tb_cropright = MakeBar("tb_cropright", kCropMax, kCropTick, kCropPage);
    const char* const sides[] = {"Top", "Bottom", "Left", "Right"};
    TQelAdvTrackBar* pads[] = {tb_padtop, tb_padbottom, tb_padleft, tb_padright};
    TQelAdvTrackBar* crops[] = {tb_croptop, tb_cropbottom, tb_cropleft, tb_cropright};
    // The labels and both bar arrays share the order top, bottom, left, right. Pads fill grid rows
    // 1 to 4 and crops rows 6 to 9, with the titles in rows 0 and 5.
    for (int i = 0; i < 4; ++i) {
        label(sides[i], 1 + i, 0);
        grid->addWidget(pads[i], 1 + i, 1);
    }
    grid->addWidget(cropTitle, 5, 0, 1, 2);
    for (int i = 0; i < 4; ++i) {
        label(sides[i], 6 + i, 0);
        grid->addWidget(crops[i], 6 + i, 1);
    }
    ck_sym_pad_crop = new QCheckBox(QStringLiteral("Symetric Pad/Crop"), user);
    ck_sym_pad_crop->setObjectName(QStringLiteral("ck_sym_pad_crop"));
    grid->addWidget(ck_sym_pad_crop, 10, 0, 1, 2);
    column->addWidget(user);
    column->addStretch(1);

    // valueChanged also fires when code sets a value, so code that moves a bar without meaning an
    // edit has to block its signals.
    connect(tb_padtop, &QSlider::valueChanged, this, &Tfrm_resize::tb_padtopChange);
    connect(tb_padbottom, &QSlider::valueChanged, this, &Tfrm_resize::tb_padbottomChange);
    connect(tb_padleft, &QSlider::valueChanged, this, &Tfrm_resize::tb_padleftChange);
    connect(tb_padright, &QSlider::valueChanged, this, &Tfrm_resize::tb_padrightChange);
    connect(tb_croptop, &QSlider::valueChanged, this, &Tfrm_resize::tb_croptopChange);
    connect(tb_cropbottom, &QSlider::valueChanged, this, &Tfrm_resize::tb_cropbottomChange);
    connect(tb_cropleft, &QSlider::valueChanged, this, &Tfrm_resize::tb_cropleftChange);
    connect(tb_cropright, &QSlider::valueChanged, this, &Tfrm_resize::tb_croprightChange);
    return panel;
}

QWidget* Tfrm_resize::BuildPreviewPanel()
{
    // Placed by hand (dp_preview_trackbarResize), as the panel's own layout.
    auto* panel = new QWidget();
    panel->setObjectName(QStringLiteral("pn_preview_trackbar"));
    panel->setMinimumHeight(kPreviewPanelHeight);
    LbpreviewDetails = new QLabel(panel);
    LbpreviewDetails->setObjectName(QStringLiteral("LbpreviewDetails"));
    tb_preview_position = new TQelAdvTrackBar(panel);
    tb_preview_position->setObjectName(QStringLiteral("tb_preview_position"));
    tb_preview_position->setOrientation(Qt::Horizontal);
    // There is nothing to scroll until OpenPreview knows the duration.
    tb_preview_position->setRange(0, 0);
    cb_sources = new QComboBox(panel);
    cb_sources->setObjectName(QStringLiteral("cb_sources"));
    cb_sources->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cb_sources->setMinimumContentsLength(8);
    panel->installEventFilter(this);
    return panel;
}

bool Tfrm_resize::eventFilter(QObject* watched, QEvent* e)
{
    // The margin bars are filtered before the preview dock is created, so events can arrive while
    // there is no dock to compare with.
    if (e->type() == QEvent::Resize && dp_preview_trackbar &&
        watched == dp_preview_trackbar->widget())
        dp_preview_trackbarResize();
    if (e->type() == QEvent::MouseButtonPress) {
        for (QObject* bar : {tb_padtop, tb_padbottom, tb_padleft, tb_padright, tb_croptop,
                             tb_cropbottom, tb_cropleft, tb_cropright})
            if (watched == bar) {
                // The method must be User-Defined before the bar moves. Under another method
                // StoreSettings does not read the bars, and ShowSettings would put the moved bar
                // back to the item's value. The event is passed on, so the bar still handles the
                // press.
                tb_padleftMouseDown();
                break;
            }
    }
    return QDialog::eventFilter(watched, e);
}

void Tfrm_resize::dp_preview_trackbarResize()
{
    QWidget* panel = dp_preview_trackbar->widget();
    const int w = panel->width();
    // Top row: the time label, the sources to its right; the bar below, inset.
    const int rowHeight = cb_sources->sizeHint().height();
    const int labelWidth = std::max(LbpreviewDetails->sizeHint().width(), 200);
    LbpreviewDetails->setGeometry(kBarInset, 2, labelWidth, rowHeight);
    const int left = kBarInset + labelWidth + 8;
    const int sourcesWidth = std::max(kMinSourcesWidth, w - kBarInset - left);
    // In a narrow panel the list keeps its minimum width and slides left over the label rather
    // than past the right edge.
    cb_sources->setGeometry(std::min(left, w - kBarInset - sourcesWidth), 2, sourcesWidth,
                            rowHeight);
    tb_preview_position->setGeometry(kBarInset, 4 + rowHeight, std::max(0, w - 2 * kBarInset),
                                     tb_preview_position->sizeHint().height());
}

void Tfrm_resize::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    TntFormShow();
}

void Tfrm_resize::hideEvent(QHideEvent* e)
{
    TntFormHide();
    QDialog::hideEvent(e);
}

void Tfrm_resize::TntFormShow()
{
    DsVideoWindow->SetPainting(true);
    dp_preview_trackbarResize();
    SetTimer(true);
}

void Tfrm_resize::TntFormHide()
{
    SetTimer(false);
    DsVideoWindow->SetPainting(false);
}

// A request to start while the form is hidden stops the timer instead. EditProcessing selects its
// first source before the dialog is visible, so ticking really begins in TntFormShow.
void Tfrm_resize::SetTimer(bool On)
{
    if (On && isVisible())
        Preview_timer->start();
    else
        Preview_timer->stop();
}

// ---- editing -------------------------------------------------------------------------------

bool Tfrm_resize::EditProcessing(TImageProcessings& Processings,
                                 const std::vector<TBase_av_file*>& Files)
{
    // All editing goes to this copy, so Cancel leaves the caller's object as it was.
    FProcessings->Assign(Processings);
    FFiles = Files;
    FCurrentIndex = -1;
    FCurrentRow = -1;
    FCurrentItem = nullptr;
    {
        const QSignalBlocker quiet(cb_sources);
        cb_sources->clear();
        // A null file still gets an empty entry, because the row in the list is used as the index
        // into FFiles.
        for (TBase_av_file* f : FFiles)
            cb_sources->addItem(f ? f->file_name : QString());
        cb_sources->setCurrentIndex(FFiles.empty() ? -1 : 0);
    }
    LbpreviewDetails->clear();
    cb_sourcesSelect();
    // Without files the row and index are both -1, the values just set above, so SetCurrentSource
    // returns early and the controls have to be filled from here.
    if (FFiles.empty())
        ShowSettings();

    Preview_timer->stop();
    const bool ok = exec() == QDialog::Accepted;
    Preview_timer->stop();

    TeardownGraph();
    ClosePreview();
    FCurrentItem = nullptr;
    FCurrentIndex = -1;
    FCurrentRow = -1;
    // The files belong to the caller, so no pointer to them is kept after the call. The same goes
    // for FCurrentItem, which points into the working copy.
    FFiles.clear();
    if (!ok)
        return false;
    Processings.Assign(*FProcessings);
    // The preview's square-pixel target is the dialog's own: the items get
    // the set's target size back.
    Processings.ApplyTargetSize();
    return true;
}

// The row selects the file to preview, while the file's Queue_Pos selects the processing item to
// edit. A missing file gives index -1, which means no current item.
void Tfrm_resize::cb_sourcesSelect()
{
    const int row = cb_sources->currentIndex();
    TBase_av_file* file = row >= 0 && row < int(FFiles.size()) ? FFiles[size_t(row)] : nullptr;
    SetCurrentSource(row, file ? file->Queue_Pos : -1);
}

void Tfrm_resize::SetCurrentSource(int Row, int Index)
{
    // Another row of the same segment still previews another file.
    if (Index == FCurrentIndex && Row == FCurrentRow)
        return;
    // Closing frees the processing set up with the old item while that item is still current. It
    // also stops the timer, which is started again only for a valid index; the file itself is
    // opened on a later tick.
    ClosePreview();
    FCurrentIndex = Index;
    FCurrentRow = Row;
    if (Index >= 0 && Index < FProcessings->Count()) {
        FCurrentItem = FProcessings->GetItem(Index);
        SetTimer(true);
    } else {
        FCurrentItem = nullptr;
    }
    ShowSettings();
}

// Copies the settings into the controls. Checking a radio button emits toggled and so reaches
// StoreSettings, which FUpdating turns away; otherwise half-filled controls would be stored.
void Tfrm_resize::ShowSettings()
{
    if (FUpdating)
        return;
    FUpdating = true;
    (FProcessings->Wide ? rb_format_wide : rb_format_narrow)->setChecked(true);
    if (FCurrentItem) {
        const TImageProcessing& S = *FCurrentItem;
        const std::pair<TQelAdvTrackBar*, int> bars[] = {
            {tb_cropleft, S.crop_left},   {tb_croptop, S.crop_top},
            {tb_cropright, S.crop_right}, {tb_cropbottom, S.crop_bottom},
            {tb_padleft, S.pad_left},     {tb_padtop, S.pad_top},
            {tb_padright, S.pad_right},   {tb_padbottom, S.pad_bottom}};
        for (const auto& [bar, value] : bars) {
            // FUpdating is not enough here: BarChanged copies the value to the opposite bar before
            // StoreSettings tests the flag, so with symmetric mode on, unequal margins would
            // overwrite each other.
            const QSignalBlocker quiet(bar);
            bar->setValue(value);
        }
        // Indexed by padding_method, so the order must match the values of EImgPaddingMethod. A
        // value out of range shows as automatic.
        QRadioButton* const methods[] = {rb_resize_auto, rb_resize_stretch, rb_resize_letterbox,
                                         rb_resize_panscan, rb_resize_user};
        const int m = S.padding_method;
        methods[m >= IPM_AUTO && m <= IPM_USER ? m : IPM_AUTO]->setChecked(true);
    }
    FUpdating = false;
}

// Copies the controls into the working settings and refreshes the preview. The aspect ratio
// belongs to the whole set and is stored even when no item is selected.
void Tfrm_resize::StoreSettings()
{
    if (FUpdating)
        return;
    FUpdating = true;
    FProcessings->SetWide(rb_format_wide->isChecked());
    if (FCurrentItem) {
        TImageProcessing& S = *FCurrentItem;
        EImgPaddingMethod method = IPM_AUTO;
        if (rb_resize_stretch->isChecked())
            method = IPM_STRETCH;
        else if (rb_resize_letterbox->isChecked())
            method = IPM_LETTERBOX;
        else if (rb_resize_panscan->isChecked())
            method = IPM_PANSCAN;
        else if (rb_resize_user->isChecked())
            method = IPM_USER;
        S.SetPaddingMethod(method);
        // Under the other methods the bars merely display margins, so reading them back would turn
        // a shown result into an input.
        if (method == IPM_USER) {
            S.crop_left = tb_cropleft->value();
            S.crop_top = tb_croptop->value();
            S.crop_right = tb_cropright->value();
            S.crop_bottom = tb_cropbottom->value();
            S.pad_left = tb_padleft->value();
            S.pad_top = tb_padtop->value();
            S.pad_right = tb_padright->value();
            S.pad_bottom = tb_padbottom->value();
        }
    }
    // The flag is released before the preview is refreshed, because ProcessAndShow calls
    // ShowSettings, which would otherwise do nothing.
    FUpdating = false;
    // Shown again: the bars then hold the margins the processing worked out.
    if (FInputOpen && FPicture->data[0])
        ProcessAndShow(true);
    // Covers the case without a decoded picture too: a bar moved under a method other than
    // User-Defined goes back to the item's value.
    ShowSettings();
}

void Tfrm_resize::generic_update_image()
{
    StoreSettings();
}

// In symmetric mode the opposite bar follows silently, so both values are in place for one
// StoreSettings: moving the top crop to 40 sets the bottom to 40 and stores the pair. Unblocked,
// the opposite bar would call back here and store a second time.
void Tfrm_resize::BarChanged(TQelAdvTrackBar* Bar, TQelAdvTrackBar* Opposite)
{
    if (ck_sym_pad_crop->isChecked()) {
        const QSignalBlocker quiet(Opposite);
        Opposite->setValue(Bar->value());
    }
    StoreSettings();
}

void Tfrm_resize::tb_padtopChange()
{
    BarChanged(tb_padtop, tb_padbottom);
}
void Tfrm_resize::tb_padbottomChange()
{
    BarChanged(tb_padbottom, tb_padtop);
}
void Tfrm_resize::tb_padleftChange()
{
    BarChanged(tb_padleft, tb_padright);
}
void Tfrm_resize::tb_padrightChange()
{
    BarChanged(tb_padright, tb_padleft);
}
void Tfrm_resize::tb_croptopChange()
{
    BarChanged(tb_croptop, tb_cropbottom);
}
void Tfrm_resize::tb_cropbottomChange()
{
    BarChanged(tb_cropbottom, tb_croptop);
}
void Tfrm_resize::tb_cropleftChange()
{
    BarChanged(tb_cropleft, tb_cropright);
}
void Tfrm_resize::tb_croprightChange()
{
    BarChanged(tb_cropright, tb_cropleft);
}

// With the button already checked no toggled signal follows, so further presses on a bar store
// nothing by themselves.
void Tfrm_resize::tb_padleftMouseDown()
{
    // Checking it stores the eight bars as they stand.
    rb_resize_user->setChecked(true);
}

// The marks are drawn after processing, so the kept picture is processed and marked again without
// a new seek or a new chain.
void Tfrm_resize::ck_show_safe_areaClick()
{
    if (FInputOpen && FPicture->data[0])
        ProcessAndShow(false);
}

// ---- preview -------------------------------------------------------------------------------

bool Tfrm_resize::PreviewShowing() const
{
    return isVisible();
}

void Tfrm_resize::Preview_timerTimer()
{
    // A slow open or decode must not run into the next tick.
    if (FInTimer)
        return;
    FInTimer = true;
    // FInput is tested rather than FInputOpen: a source that failed to open keeps its object,
    // which stops a new attempt on each tick.
    if (PreviewShowing() && !FInput && FCurrentItem)
        OpenPreview();
    if (FInputOpen && tb_preview_position->value() != FLastSecond) {
        // Noted before the attempt, so a second that cannot be shown is not tried again until the
        // bar moves.
        FLastSecond = tb_preview_position->value();
        ShowFrameAt(FLastSecond);
    }
    FInTimer = false;
}

// Opens the file of the current row and selects its reference stream. FInputOpen becomes true only
// when the file, its decoders and that stream are all usable; a std::exception on the way counts
// as a failed open.
void Tfrm_resize::OpenPreview()
{
    const int row = FCurrentRow;
    TBase_av_file* file = row >= 0 && row < int(FFiles.size()) ? FFiles[size_t(row)] : nullptr;
    if (!file)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Made even when it does not open: no retry while the source stays selected.
    FInput = std::make_unique<TAv_input_file>();
    try {
        FInput->Assign(*file);
        if (FInput->Open(false) && FInput->OpenDecoders() && FInput->reference_stream >= 0) {
            TAV_Input_Stream* s = FInput->GetStreamItem(FInput->reference_stream);
            if (s && s->st && s->DecoderOpen()) {
                FStream = s;
                FInputOpen = true;
            }
        }
    } catch (const std::exception&) {
        FInputOpen = false;
    }
    if (FInputOpen) {
        // Whole seconds, with a negative duration taken as 0: 90500000 us gives a range of 0 to
        // 90, and the preview starts at 45.
        const int seconds = int(std::clamp<int64_t>(FInput->GetDuration() / 1000000, 0, INT32_MAX));
        const QSignalBlocker quiet(tb_preview_position);
        tb_preview_position->setRange(0, seconds);
        // No bar position equals -1, so the first picture is shown by the same tick, even when the
        // position is 0.
        FLastSecond = -1;
        tb_preview_position->setValue(tb_preview_position->maximum() / 2);
    } else {
        FStream = nullptr;
        FInput->Close();
    }
    // Override cursors are stacked, so the one set above has to be taken off after a failed open
    // as well.
    QApplication::restoreOverrideCursor();
}

// Returns to the state with no source open and may be called when that is already so. It leaves
// the timer stopped; a caller that wants it running starts it again.
void Tfrm_resize::ClosePreview()
{
    SetTimer(false);
    // The stream was obtained from FInput, so its processing is freed and the pointer dropped
    // before the input is closed and destroyed.
    if (FStream)
        FStream->FreeProcessing();
    FStream = nullptr;
    FChainReady = false;
    av_frame_unref(FPicture.get());
    if (FInput) {
        // An exception from Close must not skip the reset below, nor leave the destructor, which
        // also comes through here.
        try {
            FInput->Close();
        } catch (const std::exception&) {
        }
    }
    FInput.reset();
    FInputOpen = false;
    FLastSecond = -1;
}

// Decodes one picture near the given second and shows it, with its own time in the label. Returns
// false when no picture could be decoded; the picture shown earlier then stays in the window.
bool Tfrm_resize::ShowFrameAt(int64_t Seconds)
{
    if (!FInputOpen || !FStream || !FStream->st)
        return false;
    const AVStream* st = FStream->st;
    const auto codec = static_cast<CodecID>(FStream->st_codec_id);
    try {
        const int64_t time = ResizeSeekTime(codec, Seconds, st->time_base, StartOf(st));
        // A time of -1 skips the seek, and a failed seek gives up only at the end of the file.
        // Otherwise reading goes on from the current position.
        if (time >= 0 && !FInput->Seek(time)) {
            const AVFormatContext* ctx = FInput->FormatContext();
            if (FInput->end_of_file || (ctx && ctx->pb && avio_feof(ctx->pb)))
                return false;
        }
        // The decoder starts clean only at a key frame of these codings.
        bool keyFirst =
            codec == CODEC_ID_MPEG1VIDEO || codec == CODEC_ID_MPEG2VIDEO || codec == CODEC_ID_WMV2;
        // If decoding fails below, FPicture stays empty, and the tests of data[0] elsewhere then
        // skip redrawing.
        av_frame_unref(FPicture.get());
        AvPacketPtr packet = MakeAvPacket();
        AvFramePtr frame = MakeAvFrame();
        int32_t got = 0, changed = 0;
        int64_t packetTime = AV_NOPTS_VALUE;
        // The limit counts packets of the chosen stream; those of other streams are passed over
        // without using it up.
        for (int read = 0; read < kMaxVideoPackets && !got;) {
            if (!FInput->ReadPacket(packet.get())) {
                // Pictures the decoder still holds come before the end.
                FInput->DecodeVideoPacket(nullptr, frame.get(), got, changed);
                break;
            }
            if (packet->stream_index != FInput->reference_stream) {
                av_packet_unref(packet.get());
                continue;
            }
            // Skipped packets count as well: a stream without key frames
            // would otherwise be read to its end.
            ++read;
            if (keyFirst && !(packet->flags & AV_PKT_FLAG_KEY)) {
                av_packet_unref(packet.get());
                continue;
            }
            keyFirst = false;
            // Kept as a fallback for the label, used when the decoded picture has no timestamp of
            // its own.
            packetTime = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            const bool ok = FInput->DecodeVideoPacket(packet.get(), frame.get(), got, changed);
            av_packet_unref(packet.get());
            if (!ok)
                return false;
        }
        if (!got || frame->width <= 0 || frame->height <= 0)
            return false;
        // Moves the buffers without copying them. FPicture keeps the picture after this call, so
        // later edits can be previewed without decoding again.
        av_frame_move_ref(FPicture.get(), frame.get());

        // Crops are limited by the source picture: 720x576 allows 352 at the sides and 280 at top
        // and bottom.
        SetMarginRange({tb_cropleft, tb_cropright}, FPicture->width);
        SetMarginRange({tb_croptop, tb_cropbottom}, FPicture->height);
        // The chain is rebuilt when the decoder reports a change, when there is none yet, or when
        // the stream's format changed; otherwise it is reused for the next position.
        ProcessAndShow(changed != 0 || !FChainReady || FStream->FormatChanged());
        // Pads are limited by the target size, which ProcessAndShow may just have set, so these
        // ranges come after it.
        if (FCurrentItem) {
            SetMarginRange({tb_padtop, tb_padbottom}, FCurrentItem->target_height);
            SetMarginRange({tb_padleft, tb_padright}, FCurrentItem->target_width);
        }
        // The time of the picture shown: with reordered pictures the last
        // packet read is not the one that made it.
        int64_t shown = FPicture->best_effort_timestamp;
        if (shown == AV_NOPTS_VALUE)
            shown = packetTime;
        if (shown != AV_NOPTS_VALUE) {
            const AVFormatContext* ctx = FInput->FormatContext();
            // The label counts from the start of the container. A timestamp of 945000 at 1/90000
            // is 10500000 us; with a container start of 500000 us, 10 seconds are shown. Times
            // before the start are shown as 0.
            int64_t us = av_rescale_q(shown, st->time_base, AV_TIME_BASE_Q);
            if (ctx && ctx->start_time != AV_NOPTS_VALUE)
                us -= ctx->start_time;
            LbpreviewDetails->setText(SafeFormat(
                ts_resize->Translate(QString::fromUtf8(kTimeAtCursor)),
                {FormatDateTimeText(QStringLiteral("hh:nn:ss.zzz"),
                                    double(std::max<int64_t>(us, 0)) / kMicrosecondsPerDay)}));
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Processes the kept picture, draws the marks and pushes the result to the video window. NewSetup
// rebuilds the chain after a change of settings or format; without it the existing chain is used
// if it is ready.
void Tfrm_resize::ProcessAndShow(bool NewSetup)
{
    if (!FCurrentItem || !FStream || !FPicture->data[0])
        return;
    if (NewSetup || !FChainReady) {
        // This changes the item's target size for the preview, which is why EditProcessing applies
        // the set's own size again after Ok.
        FCurrentItem->SetTargetWidth(kTargetWidth, FProcessings->Wide);
        FChainReady = FStream->SetupVideoProcessing(FCurrentItem, FProcessings->Wide, false);
        // Setting up the chain can change the margins, so the bars are filled again from the item.
        ShowSettings();
    }
    if (!FChainReady)
        return;
    const int w = FCurrentItem->target_width, h = FCurrentItem->target_height;
    if (!SetupGraph(w, h, kPreviewRate))
        return;
    TAvPicture processed;
    if (!FStream->ProcessPicture(FPicture.get(), processed))
        return;
    // The marks go into a copy: the chain may hand back the decoded picture itself.
    TAvPicture marked;
    // An alignment of 1 packs the rows without padding: 640x480 takes 460800 bytes, one and a half
    // per pixel.
    const int size = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, w, h, 1);
    if (size <= 0)
        return;
    FMarked.resize(size_t(size));
    av_image_fill_arrays(marked.data, marked.linesize, FMarked.data(), AV_PIX_FMT_YUV420P, w, h, 1);
    // The copy reads the result as YUV420P of w by h, so the chain has to deliver that format and
    // size.
    av_image_copy(marked.data, marked.linesize, const_cast<const uint8_t**>(processed.data),
                  processed.linesize, AV_PIX_FMT_YUV420P, w, h);
    DrawResizeMarks(marked.data[0], marked.linesize[0], w, h, ck_show_safe_area->isChecked());
    if (IQelPushPreviewControl2* control = FPushFilter->QueryControl2()) {
        TQelPushPicture picture;
        // These planes point into FMarked, a member, so the memory is still there after this
        // function returns and until the next picture is written into it.
        picture.Planes = marked;
        picture.PixFmt = AV_PIX_FMT_YUV420P;
        picture.Width = w;
        picture.Height = h;
        control->PushPicture(picture);
    }
}

// Prepares the push filter for a picture size and rate and connects it to the window. It costs
// nothing when all three values are unchanged, so it can be called for each picture.
bool Tfrm_resize::SetupGraph(int32_t Width, int32_t Height, int32_t Rate)
{
    if (FGraphValid && Width == FGraphWidth && Height == FGraphHeight && Rate == FGraphRate)
        return true;
    TeardownGraph();
    // The filter is made on first need and kept for later sizes and edits. The factory may be
    // unset or return nothing, in which case there is no preview but editing still works.
    if (!FPushFilter && MakePushPreview)
        FPushFilter = MakePushPreview();
    if (!FPushFilter)
        return false;
    IQelPushPreviewControl* control = FPushFilter->QueryControl();
    // Both controls must exist, because ProcessAndShow pushes through the second one. On failure
    // FGraphValid is still false from the teardown, so the next picture tries again.
    if (!control || !FPushFilter->QueryControl2() || !control->SetVideoSize(Width, Height) ||
        !control->SetFrameRate(Rate, 1))
        return false;
    DsVideoWindow->SetFilter(FPushFilter);
    FGraphWidth = Width;
    FGraphHeight = Height;
    FGraphRate = Rate;
    FGraphValid = true;
    return true;
}

// Detaches the filter from the window and forgets the size, which forces SetupGraph to configure
// it anew. The filter object itself is kept in FPushFilter.
void Tfrm_resize::TeardownGraph()
{
    if (DsVideoWindow)
        DsVideoWindow->SetFilter(nullptr);
    FGraphValid = false;
    FGraphWidth = FGraphHeight = FGraphRate = 0;
}

}  // namespace kf
