// kf_template_art: draws the pictures of the program's own menu template
// ("Default, simple menu") into a folder: page backgrounds, the template's
// preview, a stand-in thumbnail, arrows, stream icons and the buttons'
// highlight pictures. Shapes only, no text: every label of the template is a
// text graphic rendered with the template's styles, so it follows the locale.
//
// Highlight pictures are drawn without antialiasing and only in the buttons'
// four source colours (background black, pattern white, emphasis 1 red,
// emphasis 2 dark green: the button defaults), so every pixel maps to exactly
// one mask value, and with no line thinner than two rows (a single row shows
// in one field only and flickers on an interlaced screen). Their sizes are
// the button boxes of default_simple.ini.
//
// Usage: kf_template_art <output folder>
#include <QColor>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>
#include <QRadialGradient>
#include <QString>
#include <cstdio>
#include <functional>

namespace {

// Source colours of the template's buttons (mask values 0 to 3).
const QColor kBackground(0x00, 0x00, 0x00);
const QColor kPattern(0xFF, 0xFF, 0xFF);
const QColor kEmphasis1(0xFF, 0x00, 0x00);
const QColor kEmphasis2(0x00, 0x7F, 0x00);

bool g_failed = false;

void Save(const QImage& image, const QString& folder, const char* name)
{
    const QString path = folder + QLatin1Char('/') + QLatin1String(name);
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "kf_template_art: cannot write %s\n", qPrintable(path));
        g_failed = true;
    }
}

QImage Draw(int w, int h, QImage::Format format, const QColor& fill,
            const std::function<void(QPainter&)>& paint)
{
    QImage image(w, h, format);
    image.fill(fill);
    QPainter p(&image);
    paint(p);
    p.end();
    return image;
}

// ---- page backgrounds ----

// Deep blue with a soft light from the upper left, a few faint rings and a
// rule under the header line (titles sit above y = 100).
void PaintBackground(QPainter& p, const QColor& top, const QColor& bottom, bool ringsRight)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient sky(0, 0, 0, 576);
    sky.setColorAt(0.0, top);
    sky.setColorAt(1.0, bottom);
    p.fillRect(0, 0, 720, 576, sky);

    QRadialGradient glow(QPointF(140, 90), 420);
    glow.setColorAt(0.0, QColor(120, 160, 255, 70));
    glow.setColorAt(1.0, QColor(120, 160, 255, 0));
    p.fillRect(0, 0, 720, 576, glow);

    p.setBrush(Qt::NoBrush);
    const QPointF centre = ringsRight ? QPointF(640, 520) : QPointF(80, 520);
    for (int i = 0; i < 5; ++i) {
        p.setPen(QPen(QColor(255, 255, 255, 18 + 4 * i), 2));
        const double r = 90 + 55 * i;
        p.drawEllipse(centre, r, r);
    }

    QLinearGradient rule(60, 0, 660, 0);
    rule.setColorAt(0.0, QColor(255, 255, 255, 0));
    rule.setColorAt(0.2, QColor(255, 255, 255, 150));
    rule.setColorAt(0.8, QColor(255, 255, 255, 150));
    rule.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.fillRect(QRectF(60, 98, 600, 2), rule);
}

// ---- pictures shown on the pages ----

// Stand-in for a title or chapter picture the project did not give.
void PaintBlankThumb(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient g(0, 0, 0, 120);
    g.setColorAt(0.0, QColor(70, 78, 96));
    g.setColorAt(1.0, QColor(38, 42, 54));
    p.fillRect(0, 0, 160, 120, g);
    // Film perforations along both edges.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(20, 22, 28));
    for (int x = 8; x < 160; x += 20) {
        p.drawRoundedRect(QRectF(x, 4, 10, 7), 2, 2);
        p.drawRoundedRect(QRectF(x, 109, 10, 7), 2, 2);
    }
    // A play sign in a ring.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(230, 235, 245, 200), 3));
    p.drawEllipse(QPointF(80, 60), 24, 24);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(230, 235, 245, 220));
    p.drawPolygon(QPolygonF({QPointF(72, 47), QPointF(94, 60), QPointF(72, 73)}));
}

QPolygonF ArrowShape(bool right, double w, double h, double inset)
{
    // A chevron-like arrow: shaft and head, pointing left or right.
    const double l = inset, r = w - inset, t = inset, b = h - inset, mid = h / 2;
    const double head = (r - l) * 0.5;
    const double shaftTop = mid - (b - t) * 0.18, shaftBottom = mid + (b - t) * 0.18;
    QPolygonF shape;
    if (right) {
        shape << QPointF(l, shaftTop) << QPointF(r - head, shaftTop) << QPointF(r - head, t)
              << QPointF(r, mid) << QPointF(r - head, b) << QPointF(r - head, shaftBottom)
              << QPointF(l, shaftBottom);
    } else {
        shape << QPointF(r, shaftTop) << QPointF(l + head, shaftTop) << QPointF(l + head, t)
              << QPointF(l, mid) << QPointF(l + head, b) << QPointF(l + head, shaftBottom)
              << QPointF(r, shaftBottom);
    }
    return shape;
}

void PaintArrow(QPainter& p, bool right)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(QColor(20, 30, 60, 200), 2));
    p.setBrush(QColor(235, 240, 250, 230));
    p.drawPolygon(ArrowShape(right, 56, 40, 6));
}

// A loudspeaker for the audio column.
void PaintAudioIcon(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(235, 240, 250, 230));
    p.drawRect(QRectF(6, 15, 8, 10));
    p.drawPolygon(QPolygonF({QPointF(14, 15), QPointF(23, 7), QPointF(23, 33), QPointF(14, 25)}));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(235, 240, 250, 230), 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(19, 12, 12, 16), -60 * 16, 120 * 16);
    p.drawArc(QRectF(17, 6, 20, 28), -60 * 16, 120 * 16);
}

// A speech bubble with two text lines for the subtitle column.
void PaintSubtitleIcon(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(235, 240, 250, 230));
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(4, 7, 32, 21), 5, 5);
    bubble.addPolygon(QPolygonF({QPointF(11, 27), QPointF(11, 35), QPointF(19, 27)}));
    bubble.setFillRule(Qt::WindingFill);
    p.drawPath(bubble);
    p.setBrush(QColor(30, 40, 70));
    p.drawRect(QRectF(9, 13, 22, 3));
    p.drawRect(QRectF(9, 19, 15, 3));
}

// The template's preview in the template list: the title page in small.
void PaintPreview(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    p.scale(90.0 / 720.0, 68.0 / 576.0);
    PaintBackground(p, QColor(18, 36, 92), QColor(4, 8, 28), true);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(235, 240, 250, 220));
    p.drawRect(QRectF(60, 46, 300, 36));  // where the title goes
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 3; ++col) {
            const QRectF thumb(80 + 200 * col, 118 + 200 * row, 160, 120);
            p.setBrush(QColor(90, 100, 124));
            p.drawRect(thumb);
            p.setBrush(QColor(235, 240, 250, 200));
            p.drawRect(QRectF(thumb.left() + 30, thumb.bottom() + 16, 100, 14));
        }
    }
    p.setPen(QPen(kPattern, 10));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(76, 114, 168, 128));  // the first button, selected
}

// ---- highlight pictures (no antialiasing, four colours only) ----

// Ring round a thumbnail: outer band in pattern, inner line in emphasis 1.
void PaintFrameHighlight(QPainter& p, int w, int h)
{
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(0, 0, w, h, kPattern);
    p.fillRect(4, 4, w - 8, h - 8, kEmphasis1);
    p.fillRect(6, 6, w - 12, h - 12, kBackground);
}

// Bar under a text button with a marker at each end (centred labels).
void PaintCentredBarHighlight(QPainter& p, int w, int h)
{
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(28, h - 8, w - 56, 4, kPattern);
    p.fillRect(28, h - 4, w - 56, 2, kEmphasis2);
    const int mid = h / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(kEmphasis1);
    p.drawPolygon(QPolygon({QPoint(6, mid - 7), QPoint(16, mid), QPoint(6, mid + 7)}));
    p.drawPolygon(QPolygon({QPoint(w - 7, mid - 7), QPoint(w - 17, mid), QPoint(w - 7, mid + 7)}));
}

// Marker at the left and a bar under a left-aligned list entry.
void PaintListBarHighlight(QPainter& p, int w, int h)
{
    p.setRenderHint(QPainter::Antialiasing, false);
    const int mid = h / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(kEmphasis1);
    p.drawPolygon(QPolygon({QPoint(2, mid - 7), QPoint(12, mid), QPoint(2, mid + 7)}));
    p.fillRect(22, h - 6, w - 30, 4, kPattern);
    p.fillRect(22, h - 2, w - 30, 2, kEmphasis2);
}

void PaintArrowHighlight(QPainter& p, bool right)
{
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(kPattern);
    p.drawPolygon(ArrowShape(right, 56, 40, 2).toPolygon());
    p.setBrush(kEmphasis1);
    p.drawPolygon(ArrowShape(right, 56, 40, 9).toPolygon());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kf_template_art <output folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(out)) {
        std::fprintf(stderr, "kf_template_art: cannot create %s\n", argv[1]);
        return 1;
    }
    const auto rgb = QImage::Format_RGB32;
    const auto argb = QImage::Format_ARGB32;
    const QColor clear(0, 0, 0, 0);

    Save(Draw(720, 576, rgb, Qt::black,
              [](QPainter& p) { PaintBackground(p, QColor(18, 36, 92), QColor(4, 8, 28), true); }),
         out, "background_main.png");
    Save(Draw(720, 576, rgb, Qt::black,
              [](QPainter& p) { PaintBackground(p, QColor(14, 46, 80), QColor(3, 10, 24), false); }),
         out, "background_sub.png");
    Save(Draw(90, 68, rgb, Qt::black, PaintPreview), out, "preview.png");
    Save(Draw(160, 120, rgb, Qt::black, PaintBlankThumb), out, "no_picture.png");
    Save(Draw(56, 40, argb, clear, [](QPainter& p) { PaintArrow(p, false); }), out,
         "arrow_prev.png");
    Save(Draw(56, 40, argb, clear, [](QPainter& p) { PaintArrow(p, true); }), out,
         "arrow_next.png");
    Save(Draw(40, 40, argb, clear, PaintAudioIcon), out, "icon_audio.png");
    Save(Draw(40, 40, argb, clear, PaintSubtitleIcon), out, "icon_subtitles.png");

    Save(Draw(176, 136, rgb, kBackground, [](QPainter& p) { PaintFrameHighlight(p, 176, 136); }),
         out, "hl_frame.png");
    Save(Draw(300, 44, rgb, kBackground, [](QPainter& p) { PaintCentredBarHighlight(p, 300, 44); }),
         out, "hl_button.png");
    Save(Draw(280, 40, rgb, kBackground, [](QPainter& p) { PaintListBarHighlight(p, 280, 40); }),
         out, "hl_item.png");
    Save(Draw(56, 40, rgb, kBackground, [](QPainter& p) { PaintArrowHighlight(p, false); }), out,
         "hl_arrow_prev.png");
    Save(Draw(56, 40, rgb, kBackground, [](QPainter& p) { PaintArrowHighlight(p, true); }), out,
         "hl_arrow_next.png");
    return g_failed ? 1 : 0;
}
