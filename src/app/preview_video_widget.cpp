/*
 * Keeps one filter attached and, on a paint, takes its newest picture and draws it scaled, centred
 * and, if flagged, flipped over black. The setters store state and call update(), so nothing is
 * fetched before Qt paints. The last picture stays in m_shown and is drawn again while painting is
 * off.
 */
#include "app/preview_video_widget.h"

#include <QPainter>

#include <cmath>

#include "app/D_QelPushPreview.h"

namespace kf {

PreviewVideoWidget::PreviewVideoWidget(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

PreviewVideoWidget::~PreviewVideoWidget()
{
    SetFilter(nullptr);
}

void PreviewVideoWidget::SetFilter(std::shared_ptr<TQelPushPreviewFilter> filter)
{
    // The filter may have another target by now; only an attachment to this widget is undone.
    if (m_filter && m_filter->Target() == this)
        m_filter->Attach(nullptr);
    m_filter = std::move(filter);
    m_shown = QImage();
    if (m_filter)
        m_filter->Attach(this);
    update();
}

void PreviewVideoWidget::SetPainting(bool on)
{
    m_painting = on;
    update();
}

void PreviewVideoWidget::SetDisplayAspect(double aspect)
{
    m_aspect = aspect > 0 && std::isfinite(aspect) ? aspect : 0;
    update();
}

void PreviewVideoWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (m_painting && m_filter)
        m_filter->TakeNewest(m_shown, m_flipped);
    if (m_shown.isNull() || !m_filter)
        return;
    // Height is kept and width follows the aspect: 720x576 at 16:9 gets the shape 1024x576.
    const QSize shape = m_aspect > 0 ? QSize(int(std::lround(m_shown.height() * m_aspect)),
                                             m_shown.height())
                                       : m_shown.size();
    const QSize size = shape.scaled(this->size(), Qt::KeepAspectRatio);
    QRect target(QPoint(0, 0), size);
    target.moveCenter(rect().center());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (m_flipped) {
        // Upside down about the picture's middle.
        painter.translate(0, target.top() + target.bottom() + 1);
        painter.scale(1, -1);
    }
    painter.drawImage(target, m_shown);
}

}  // namespace kf
