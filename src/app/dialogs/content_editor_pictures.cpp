#include "app/dialogs/content_editor_pictures.h"

#include <QPainter>
#include <algorithm>

namespace kf {

namespace {

// A small pictogram of a kind in box.
void DrawGlyph(QPainter& p, TGlyph glyph, const QRectF& box, const QColor& ink)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF b = box.adjusted(box.width() * 0.2, box.height() * 0.2, -box.width() * 0.2,
                                  -box.height() * 0.2);
    QPen pen(ink, std::max(1.5, box.width() / 12));
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
        case G_REMOVE:
            pen.setColor(QColor(200, 30, 30));
            pen.setWidthF(box.width() / 8);
            p.setPen(pen);
            p.drawLine(b.topLeft(), b.bottomRight());
            p.drawLine(b.topRight(), b.bottomLeft());
            break;
        case G_VIDEO: {
            // A film frame with sprocket holes.
            p.drawRect(b);
            const qreal hole = b.width() / 6;
            p.setBrush(ink);
            for (int i = 0; i < 3; ++i) {
                const qreal y = b.top() + hole * 0.5 + i * (b.height() - hole) / 2.5;
                p.drawRect(QRectF(b.left() + hole * 0.4, y, hole * 0.6, hole * 0.6));
                p.drawRect(QRectF(b.right() - hole, y, hole * 0.6, hole * 0.6));
            }
            break;
        }
        case G_AUDIO: {
            // A note.
            p.setBrush(ink);
            const qreal r = b.width() / 5;
            const QPointF head(b.left() + r * 1.4, b.bottom() - r);
            p.drawEllipse(head, r * 1.1, r * 0.8);
            const QPointF stemTop(head.x() + r, b.top());
            p.drawLine(QPointF(head.x() + r, head.y()), stemTop);
            p.drawLine(stemTop, QPointF(b.right(), b.top() + r * 1.4));
            break;
        }
        case G_SUBTITLE: {
            // Two lines of text under a frame.
            p.drawRoundedRect(b, 2, 2);
            const qreal y1 = b.top() + b.height() * 0.55, y2 = b.top() + b.height() * 0.8;
            p.drawLine(QPointF(b.left() + 3, y1), QPointF(b.right() - 3, y1));
            p.drawLine(QPointF(b.left() + 5, y2), QPointF(b.right() - 5, y2));
            break;
        }
        case G_DATA:
            for (int i = 0; i < 3; ++i) {
                const qreal y = b.top() + i * b.height() / 2;
                p.drawLine(QPointF(b.left(), y), QPointF(b.right(), y));
            }
            break;
        case G_OTHER:
            p.drawEllipse(b);
            break;
    }
    p.restore();
}

}  // namespace

QPixmap CellButtonPicture(QSize size, TGlyph glyph, VTButtonState state, const QPalette& pal)
{
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QColor face = pal.color(QPalette::Button);
    QColor ink = pal.color(QPalette::ButtonText);
    QRectF frame(0.5, 0.5, size.width() - 1, size.height() - 1);
    switch (state) {
        case vtbs_normal:
            break;
        case vtbs_hot:
            face = pal.color(QPalette::Highlight).lighter(170);
            break;
        case vtbs_pressed:
            face = pal.color(QPalette::Highlight).lighter(120);
            frame.translate(1, 1);
            frame.setSize(frame.size() - QSizeF(1, 1));
            break;
        case vtbs_disabled:
            face = pal.color(QPalette::Window);
            ink = pal.color(QPalette::Disabled, QPalette::ButtonText);
            break;
    }
    p.setPen(pal.color(QPalette::Mid));
    p.setBrush(face);
    p.drawRoundedRect(frame, 3, 3);
    DrawGlyph(p, glyph, frame, ink);
    return pm;
}

QPixmap KindPicture(QSize size, TGlyph glyph, const QPalette& pal, bool arrow)
{
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    const QColor ink = pal.color(QPalette::WindowText);
    DrawGlyph(p, glyph, QRectF(0, 0, size.height(), size.height()), ink);
    if (arrow) {
        // A lane runs on to the right.
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(ink, 1.5));
        const qreal y = size.height() / 2.0, x0 = size.height() + 2, x1 = size.width() - 3;
        p.drawLine(QPointF(x0, y), QPointF(x1, y));
        p.drawLine(QPointF(x1, y), QPointF(x1 - 5, y - 4));
        p.drawLine(QPointF(x1, y), QPointF(x1 - 5, y + 4));
    }
    return pm;
}

}  // namespace kf
