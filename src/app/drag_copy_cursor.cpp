/*
 * Paints the cursor in code and keeps it in one function-local slot shared by the lookup and the
 * release. DragCopyCursor fills the slot when it is empty and returns a reference into it, so that
 * reference must not be used once the post routine has run. SetDragCopyCursor hands the picture to
 * a drag.
 */
#include "app/drag_copy_cursor.h"

#include <QCoreApplication>
#include <QDrag>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <memory>

namespace kf {

namespace {

constexpr int kCursorSize = 32;

// Main thread only, like every pixmap.
std::unique_ptr<QPixmap>& CursorSlot()
{
    static std::unique_ptr<QPixmap> cursor;
    return cursor;
}

void ReleaseCursor()
{
    CursorSlot().reset();
}

QPixmap DrawCursor()
{
    QPixmap picture(kCursorSize, kCursorSize);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath arrow;
    arrow.moveTo(1, 1);
    arrow.lineTo(1, 17);
    arrow.lineTo(5, 13);
    arrow.lineTo(8, 20);
    arrow.lineTo(11, 19);
    arrow.lineTo(8, 12);
    arrow.lineTo(13, 12);
    arrow.closeSubpath();
    p.setPen(QPen(Qt::white, 1));
    p.setBrush(Qt::black);
    p.drawPath(arrow);
    // QRect counts its last pixel in: the box covers 16 to 28, center() is 22, and both strokes of
    // the plus run from 19 to 26.
    const QRect box(16, 16, 13, 13);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    p.drawRect(box);
    p.setPen(QPen(Qt::black, 2));
    p.drawLine(box.center().x(), box.top() + 3, box.center().x(), box.bottom() - 2);
    p.drawLine(box.left() + 3, box.center().y(), box.right() - 2, box.center().y());
    return picture;
}

}  // namespace

const QPixmap& DragCopyCursor()
{
    std::unique_ptr<QPixmap>& cursor = CursorSlot();
    if (!cursor) {
        cursor = std::make_unique<QPixmap>(DrawCursor());
        // Released while the application still has its graphics system.
        qAddPostRoutine(ReleaseCursor);
    }
    return *cursor;
}

void SetDragCopyCursor(QDrag& Drag)
{
    Drag.setDragCursor(DragCopyCursor(), Qt::CopyAction);
}

}  // namespace kf
