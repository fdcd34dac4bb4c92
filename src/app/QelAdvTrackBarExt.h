// A horizontal track bar with marks: small images laid along the groove at
// given values, which the user can hover, press, click and drag. The preview
// slider shows chapter points with them.
#pragma once

#include <QPixmap>
#include <QSlider>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kf {

enum class TMouseButton { mbLeft, mbRight, mbMiddle };

// The one modifier or button reported with a mark event: the first held of
// shift, alt, ctrl, left, right, middle; Empty when none is.
enum class TShiftState { Empty, ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle };

class TQelCustomTrackBar;

enum class TQelMarkState : std::uint8_t { Normal = 0, Hot = 1, Down = 2, Disabled = 3 };

class TQelTrackBarMarkItem {
public:
    explicit TQelTrackBarMarkItem(TQelCustomTrackBar* owner) : FOwner(owner) {}

    int Position() const { return FPosition; }
    int ImageIndex() const { return FImageIndex; }
    int HotIndex() const { return FHotIndex; }
    int DownIndex() const { return FDownIndex; }
    int DisabledIndex() const { return FDisabledIndex; }
    bool Enabled() const { return FEnabled; }
    int Tag() const { return FTag; }
    const QString& Text() const { return FText; }
    TQelMarkState State() const { return FState; }

    void SetPosition(int v);
    void SetImageIndex(int v);
    void SetHotIndex(int v);
    void SetDownIndex(int v);
    void SetDisabledIndex(int v);
    // Disabling puts the mark in the disabled state; enabling back to normal.
    void SetEnabled(bool v);
    void SetTag(int v);
    void SetText(const QString& v);
    // The state decides Enabled: only the disabled state is not enabled.
    void SetState(TQelMarkState v);

    void Assign(const TQelTrackBarMarkItem& other);

private:
    friend class TQelTrackBarMarkItems;
    void Changed();

    TQelCustomTrackBar* FOwner;
    int FPosition = 0;
    int FImageIndex = 0;
    int FHotIndex = 0;
    int FDownIndex = 0;
    int FDisabledIndex = 0;
    bool FEnabled = true;
    int FTag = 0;
    QString FText;
    TQelMarkState FState = TQelMarkState::Normal;
};

class TQelTrackBarMarkItems {
public:
    explicit TQelTrackBarMarkItems(TQelCustomTrackBar* owner) : FOwner(owner) {}

    int Count() const { return static_cast<int>(FItems.size()); }
    TQelTrackBarMarkItem* Items(int i) const;
    // Keeps the marks sorted by position; a mark already at `position` is
    // returned as it is.
    TQelTrackBarMarkItem* AddMark(int position, int imageIndex, int hotIndex);
    void Delete(int i);
    std::unique_ptr<TQelTrackBarMarkItem> Extract(int i);
    void Clear();

private:
    TQelCustomTrackBar* FOwner;
    std::vector<std::unique_ptr<TQelTrackBarMarkItem>> FItems;
};

class TQelTrackBarMark {
public:
    int MarkSpacing() const { return FMarkSpacing; }
    bool BindCursor() const { return FBindCursor; }
    bool RestricToAdjacent() const { return FRestricToAdjacent; }
    void SetMarkSpacing(int v);
    void SetBindCursor(bool v);
    void SetRestricToAdjacent(bool v) { FRestricToAdjacent = v; }
    void Assign(const TQelTrackBarMark& other);

    std::function<void()> OnChange;

private:
    int FMarkSpacing = 32;
    bool FBindCursor = true;
    bool FRestricToAdjacent = false;
};

class TQelCustomTrackBar : public QSlider {
    Q_OBJECT

public:
    using TMarkOverEvent =
        std::function<void(TQelCustomTrackBar* Sender, TShiftState Shift, int Index, bool Over)>;
    using TMarkEvent = std::function<void(TQelCustomTrackBar* Sender, TMouseButton Button,
                                          TShiftState Shift, int Index)>;

    explicit TQelCustomTrackBar(QWidget* parent = nullptr);
    ~TQelCustomTrackBar() override;

    // The image list: all images are drawn at the size of the first.
    const std::vector<QPixmap>& MarksImages() const { return FMarksImages; }
    void SetMarksImages(std::vector<QPixmap> images);
    TQelTrackBarMarkItems& Marks() { return FMarks; }
    TQelTrackBarMark& Mark() { return FMark; }

    bool CursorZoneEnabled() const { return FCursorZoneEnabled; }
    int CursorZoneMin() const { return FCursorZoneMin; }
    int CursorZoneMax() const { return FCursorZoneMax; }
    void SetCursorZoneEnabled(bool v);
    void SetCursorZoneMin(int v);
    void SetCursorZoneMax(int v);

    TMarkOverEvent OnMarkOver;
    TMarkEvent OnMarkDown;
    TMarkEvent OnMarkUp;
    TMarkEvent OnMarkClick;

    int PressedIndex() const { return FPressedIndex; }
    int HotIndex() const { return FHotIndex; }
    int DownIndex() const { return FDownIndex; }

    // The groove the marks are laid on: narrowed by half the handle on each
    // side, so a mark sits under the handle's centre at its value.
    QRect TrackRect() const;
    int PositionToX(int position) const;
    // The mark under (x, y), last drawn first; -1 for none. Sets the grab offset.
    int HitTest(int x, int y);

    // One step of the mark logic for the mouse as it is now: buttons held,
    // modifiers, position in client coordinates. The mouse events run it.
    void PollMouse(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, QPoint pos);

    void Repaint() { update(); }

protected:
    virtual void MarkDown(int index);
    virtual void MarkUp(int index);
    virtual void MarkOver(int index, bool over);
    virtual void MarkClick(int index);

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    TShiftState ReadShift() const;
    void ReadButton();
    void DragStep(int x);
    QSize ImageSize() const;
    const QPixmap* StateImage(const TQelTrackBarMarkItem& item) const;

    std::vector<QPixmap> FMarksImages;
    TQelTrackBarMarkItems FMarks{this};
    TQelTrackBarMark FMark;
    bool FCursorZoneEnabled = false;
    int FCursorZoneMin = 0;
    int FCursorZoneMax = 0;

    int FPressedIndex = -1;
    int FHotIndex = -1;
    int FDownIndex = -1;
    TMouseButton FButton = TMouseButton::mbLeft;
    int FGrabOffset = 0;
    // The mouse as the last event saw it; mark events read button and shift here.
    Qt::MouseButtons FButtons;
    Qt::KeyboardModifiers FModifiers;
};

class TQelAdvTrackBar : public TQelCustomTrackBar {
    Q_OBJECT

public:
    using TQelCustomTrackBar::TQelCustomTrackBar;
};

}  // namespace kf
