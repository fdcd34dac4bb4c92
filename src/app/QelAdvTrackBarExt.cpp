#include "app/QelAdvTrackBarExt.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>

namespace kf {

// --- mark item -------------------------------------------------------------

void TQelTrackBarMarkItem::Changed()
{
    if (FOwner)
        FOwner->Repaint();
}

void TQelTrackBarMarkItem::SetPosition(int v)
{
    FPosition = v;
    Changed();
}
void TQelTrackBarMarkItem::SetImageIndex(int v)
{
    FImageIndex = v;
    Changed();
}
void TQelTrackBarMarkItem::SetHotIndex(int v)
{
    FHotIndex = v;
    Changed();
}
void TQelTrackBarMarkItem::SetDownIndex(int v)
{
    FDownIndex = v;
    Changed();
}
void TQelTrackBarMarkItem::SetDisabledIndex(int v)
{
    FDisabledIndex = v;
    Changed();
}
void TQelTrackBarMarkItem::SetEnabled(bool v)
{
    FEnabled = v;
    FState = v ? TQelMarkState::Normal : TQelMarkState::Disabled;
    Changed();
}
void TQelTrackBarMarkItem::SetTag(int v)
{
    FTag = v;
    Changed();
}
void TQelTrackBarMarkItem::SetText(const QString& v)
{
    FText = v;
    Changed();
}
void TQelTrackBarMarkItem::SetState(TQelMarkState v)
{
    FState = v;
    FEnabled = v != TQelMarkState::Disabled;
    Changed();
}

void TQelTrackBarMarkItem::Assign(const TQelTrackBarMarkItem& other)
{
    FPosition = other.FPosition;
    FImageIndex = other.FImageIndex;
    FHotIndex = other.FHotIndex;
    FDownIndex = other.FDownIndex;
    FDisabledIndex = other.FDisabledIndex;
    FState = other.FState;
    FEnabled = other.FEnabled;
    FTag = other.FTag;
    FText = other.FText;
    Changed();
}

// --- mark collection -------------------------------------------------------

TQelTrackBarMarkItem* TQelTrackBarMarkItems::Items(int i) const
{
    if (i < 0 || i >= Count())
        return nullptr;
    return FItems[static_cast<size_t>(i)].get();
}

TQelTrackBarMarkItem* TQelTrackBarMarkItems::AddMark(int position, int imageIndex, int hotIndex)
{
    auto at = std::lower_bound(FItems.begin(), FItems.end(), position,
                               [](const auto& item, int p) { return item->Position() < p; });
    if (at != FItems.end() && (*at)->Position() == position)
        return at->get();
    auto item = std::make_unique<TQelTrackBarMarkItem>(FOwner);
    item->FPosition = position;
    item->FImageIndex = imageIndex;
    item->FHotIndex = hotIndex;
    TQelTrackBarMarkItem* added = item.get();
    FItems.insert(at, std::move(item));
    if (FOwner)
        FOwner->Repaint();
    return added;
}

void TQelTrackBarMarkItems::Delete(int i)
{
    Extract(i).reset();
}

std::unique_ptr<TQelTrackBarMarkItem> TQelTrackBarMarkItems::Extract(int i)
{
    if (i < 0 || i >= Count())
        return nullptr;
    auto item = std::move(FItems[static_cast<size_t>(i)]);
    FItems.erase(FItems.begin() + i);
    item->FOwner = nullptr;
    if (FOwner)
        FOwner->Repaint();
    return item;
}

void TQelTrackBarMarkItems::Clear()
{
    FItems.clear();
    if (FOwner)
        FOwner->Repaint();
}

// --- mark options ----------------------------------------------------------

void TQelTrackBarMark::SetMarkSpacing(int v)
{
    if (FMarkSpacing == v)
        return;
    FMarkSpacing = v;
    if (OnChange)
        OnChange();
}

void TQelTrackBarMark::SetBindCursor(bool v)
{
    if (FBindCursor == v)
        return;
    FBindCursor = v;
    if (OnChange)
        OnChange();
}

void TQelTrackBarMark::Assign(const TQelTrackBarMark& other)
{
    FMarkSpacing = other.FMarkSpacing;
    FBindCursor = other.FBindCursor;
    FRestricToAdjacent = other.FRestricToAdjacent;
    OnChange = other.OnChange;
}

// --- track bar -------------------------------------------------------------

TQelCustomTrackBar::TQelCustomTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    FMark.OnChange = [this] { Repaint(); };
    // Hover needs moves without a button held.
    setMouseTracking(true);
}

TQelCustomTrackBar::~TQelCustomTrackBar() = default;

void TQelCustomTrackBar::SetMarksImages(std::vector<QPixmap> images)
{
    FMarksImages = std::move(images);
    Repaint();
}

void TQelCustomTrackBar::SetCursorZoneEnabled(bool v)
{
    FCursorZoneEnabled = v;
    Repaint();
}
void TQelCustomTrackBar::SetCursorZoneMin(int v)
{
    FCursorZoneMin = v;
    Repaint();
}
void TQelCustomTrackBar::SetCursorZoneMax(int v)
{
    FCursorZoneMax = v;
    Repaint();
}

QRect TQelCustomTrackBar::TrackRect() const
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect groove =
        style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const QRect handle =
        style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    const int half = handle.width() / 2;
    return QRect(QPoint(groove.left() + half, groove.top()),
                 QPoint(groove.right() - half, groove.bottom()));
}

int TQelCustomTrackBar::PositionToX(int position) const
{
    const QRect r = TrackRect();
    const long long span = static_cast<long long>(maximum()) - minimum();
    // An empty range puts every mark at the left end.
    if (span <= 0)
        return r.left();
    const double x = static_cast<double>(static_cast<long long>(position) - minimum()) /
                         static_cast<double>(span) * (r.right() - r.left()) +
                     r.left();
    // The default rounding mode: halves go to the even neighbour.
    return static_cast<int>(std::nearbyint(x));
}

QSize TQelCustomTrackBar::ImageSize() const
{
    return FMarksImages.empty() ? QSize() : FMarksImages.front().size();
}

int TQelCustomTrackBar::HitTest(int x, int y)
{
    const QSize size = ImageSize();
    if (size.isEmpty())
        return -1;
    if (!(FMark.MarkSpacing() < y && y < FMark.MarkSpacing() + size.height()))
        return -1;
    const int half = size.width() / 2;
    for (int i = FMarks.Count() - 1; i >= 0; --i) {
        const int xm = PositionToX(FMarks.Items(i)->Position());
        if (xm - half < x && x < xm + half) {
            FGrabOffset = xm - x;
            return i;
        }
    }
    return -1;
}

const QPixmap* TQelCustomTrackBar::StateImage(const TQelTrackBarMarkItem& item) const
{
    int index = item.ImageIndex();
    switch (item.State()) {
        case TQelMarkState::Normal:
            break;
        case TQelMarkState::Hot:
            index = item.HotIndex();
            break;
        case TQelMarkState::Down:
            index = item.DownIndex();
            break;
        case TQelMarkState::Disabled:
            index = item.DisabledIndex();
            break;
    }
    if (index < 0 || index >= static_cast<int>(FMarksImages.size()))
        return nullptr;
    return &FMarksImages[static_cast<size_t>(index)];
}

void TQelCustomTrackBar::paintEvent(QPaintEvent* event)
{
    QSlider::paintEvent(event);
    if (FMarksImages.empty())
        return;
    QPainter painter(this);
    const int count = static_cast<int>(FMarksImages.size());
    for (int i = 0; i < FMarks.Count(); ++i) {
        const TQelTrackBarMarkItem& item = *FMarks.Items(i);
        if (item.ImageIndex() < 0 || item.ImageIndex() >= count)
            continue;
        const QPixmap* image = StateImage(item);
        if (!image)
            continue;
        const int left = PositionToX(item.Position()) - image->width() / 2;
        if (item.State() == TQelMarkState::Disabled) {
            QStyleOption opt;
            opt.initFrom(this);
            painter.drawPixmap(left, FMark.MarkSpacing(),
                               style()->generatedIconPixmap(QIcon::Disabled, *image, &opt));
        } else {
            painter.drawPixmap(left, FMark.MarkSpacing(), *image);
        }
    }
}

TShiftState TQelCustomTrackBar::ReadShift() const
{
    if (FModifiers & Qt::ShiftModifier)
        return TShiftState::ssShift;
    if (FModifiers & Qt::AltModifier)
        return TShiftState::ssAlt;
    if (FModifiers & Qt::ControlModifier)
        return TShiftState::ssCtrl;
    if (FButtons & Qt::LeftButton)
        return TShiftState::ssLeft;
    if (FButtons & Qt::RightButton)
        return TShiftState::ssRight;
    if (FButtons & Qt::MiddleButton)
        return TShiftState::ssMiddle;
    return TShiftState::Empty;
}

void TQelCustomTrackBar::ReadButton()
{
    if (FButtons & Qt::LeftButton)
        FButton = TMouseButton::mbLeft;
    else if (FButtons & Qt::RightButton)
        FButton = TMouseButton::mbRight;
    else if (FButtons & Qt::MiddleButton)
        FButton = TMouseButton::mbMiddle;
}

void TQelCustomTrackBar::MarkDown(int index)
{
    TQelTrackBarMarkItem* item = FMarks.Items(index);
    if (item && item->Enabled())
        item->SetState(TQelMarkState::Down);
    FDownIndex = index;
    FPressedIndex = index;
    ReadButton();
    if (OnMarkDown)
        OnMarkDown(this, FButton, ReadShift(), index);
    Repaint();
}

void TQelCustomTrackBar::MarkUp(int index)
{
    TQelTrackBarMarkItem* item = FMarks.Items(index);
    if (item && item->Enabled())
        item->SetState(TQelMarkState::Normal);
    if (index == FDownIndex)
        MarkClick(index);
    if (OnMarkUp)
        OnMarkUp(this, FButton, ReadShift(), FDownIndex);
    FDownIndex = -1;
    FHotIndex = -1;
    Repaint();
}

void TQelCustomTrackBar::MarkClick(int index)
{
    if (OnMarkClick)
        OnMarkClick(this, FButton, ReadShift(), index);
}

void TQelCustomTrackBar::MarkOver(int index, bool over)
{
    TQelTrackBarMarkItem* item = FMarks.Items(index);
    if (item && item->Enabled())
        item->SetState(over ? TQelMarkState::Hot : TQelMarkState::Normal);
    if (OnMarkOver)
        OnMarkOver(this, ReadShift(), index, over);
    Repaint();
}

void TQelCustomTrackBar::DragStep(int x)
{
    TQelTrackBarMarkItem* item = FMarks.Items(FPressedIndex);
    if (!item || !item->Enabled())
        return;
    const QRect r = TrackRect();
    const int width = r.right() - r.left();
    // An empty range or a track narrower than the handle leaves nothing to drag along.
    if (maximum() <= minimum() || width <= 0)
        return;
    const double span = static_cast<double>(maximum()) - minimum();
    const int px = x + FGrabOffset;
    // While the mark's centre stays on the pixel it is drawn at, it keeps its
    // value: a press or a click must not move it by the rounding of one pixel.
    long long v = px == PositionToX(item->Position())
                      ? item->Position()
                      : static_cast<long long>(std::nearbyint(
                            static_cast<double>(px - r.left()) / width * span + minimum()));
    long long lo = minimum();
    long long hi = maximum();
    if (FCursorZoneEnabled) {
        lo = std::max<long long>(lo, FCursorZoneMin);
        hi = std::min<long long>(hi, FCursorZoneMax);
    }
    if (FMark.RestricToAdjacent()) {
        if (const TQelTrackBarMarkItem* prev = FMarks.Items(FPressedIndex - 1))
            lo = std::max<long long>(lo, static_cast<long long>(prev->Position()) + 1);
        if (const TQelTrackBarMarkItem* next = FMarks.Items(FPressedIndex + 1))
            hi = std::min<long long>(hi, static_cast<long long>(next->Position()) - 1);
    }
    // No room left (neighbours one apart, a zone beside the mark): it stays.
    if (lo > hi)
        return;
    v = std::clamp(v, lo, hi);
    const int nv = static_cast<int>(v);
    if (nv == item->Position() && (!FMark.BindCursor() || nv == value()))
        return;
    item->SetPosition(nv);
    if (FMark.BindCursor())
        setValue(nv);
}

void TQelCustomTrackBar::PollMouse(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers,
                                   QPoint pos)
{
    FButtons = buttons;
    FModifiers = modifiers;
    if (buttons & (Qt::LeftButton | Qt::RightButton | Qt::MiddleButton)) {
        if (FPressedIndex >= 0 && (buttons & Qt::LeftButton))
            DragStep(pos.x());
        return;
    }
    if (rect().contains(pos)) {
        if (FPressedIndex >= 0) {
            MarkUp(FPressedIndex);
            FPressedIndex = -1;
        }
        const int hit = HitTest(pos.x(), pos.y());
        if (hit == FHotIndex)
            return;
        if (FHotIndex >= 0)
            MarkOver(FHotIndex, false);
        FHotIndex = hit;
        if (hit >= 0)
            MarkOver(hit, true);
        return;
    }
    if (FPressedIndex >= 0)
        MarkUp(FPressedIndex);
    if (FHotIndex >= 0)
        MarkOver(FHotIndex, false);
    FPressedIndex = -1;
    FHotIndex = -1;
}

void TQelCustomTrackBar::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    FButtons = event->buttons();
    FModifiers = event->modifiers();
    const int hit = HitTest(pos.x(), pos.y());
    FPressedIndex = hit;
    if (hit < 0) {
        QSlider::mousePressEvent(event);
        return;
    }
    MarkDown(hit);
    const TQelTrackBarMarkItem* item = FMarks.Items(hit);
    if (item && item->Enabled() && event->button() == Qt::LeftButton)
        DragStep(pos.x());
    event->accept();
}

void TQelCustomTrackBar::mouseMoveEvent(QMouseEvent* event)
{
    PollMouse(event->buttons(), event->modifiers(), event->position().toPoint());
    if (FPressedIndex < 0)
        QSlider::mouseMoveEvent(event);
}

void TQelCustomTrackBar::mouseReleaseEvent(QMouseEvent* event)
{
    const bool onMark = FPressedIndex >= 0;
    PollMouse(event->buttons(), event->modifiers(), event->position().toPoint());
    if (!onMark)
        QSlider::mouseReleaseEvent(event);
}

void TQelCustomTrackBar::leaveEvent(QEvent* event)
{
    if (!(FButtons & (Qt::LeftButton | Qt::RightButton | Qt::MiddleButton)))
        PollMouse(Qt::NoButton, FModifiers, QPoint(-1, -1));
    QSlider::leaveEvent(event);
}

}  // namespace kf
