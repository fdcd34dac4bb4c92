// The preview pane's picture: paints the newest picture pushed into the
// attached filter, converted only when it is painted, scaled to fit with
// black bars. Painting off (the panel hidden) converts nothing.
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

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<TQelPushPreviewFilter> m_filter;
    bool m_painting = false;
    QImage m_shown;  // the last picture converted, reused for the next
    bool m_flipped = false;
};

}  // namespace kf
