// The preview pane's picture: paints the newest picture pushed into the
// attached filter, converted only when it is painted, scaled to fit at its
// display aspect with black bars. Painting off (the panel hidden) converts nothing.
#pragma once

#include <QImage>
#include <QWidget>

#include <memory>

namespace kf {

class TQelPushPreviewFilter;

class PreviewVideoWidget : public QWidget {
    Q_OBJECT

public:
    explicit PreviewVideoWidget(QWidget* parent = nullptr);
    ~PreviewVideoWidget() override;

    // Attaches the filter (detaching the previous one); null shows black.
    void SetFilter(std::shared_ptr<TQelPushPreviewFilter> filter);
    TQelPushPreviewFilter* Filter() const { return m_filter.get(); }
    void SetPainting(bool on);
    bool Painting() const { return m_painting; }
    // The shape pictures are drawn at (width / height); 0: the picture's own
    // pixels are square. A DVD frame's 720x576 is shown at 4:3 or 16:9.
    void SetDisplayAspect(double aspect);
    double DisplayAspect() const { return m_aspect; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<TQelPushPreviewFilter> m_filter;
    bool m_painting = false;
    QImage m_shown;  // the last picture converted, reused for the next
    bool m_flipped = false;
    double m_aspect = 0;
};

}  // namespace kf
