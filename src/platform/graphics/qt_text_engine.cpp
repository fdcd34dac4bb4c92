/*
 * Turns text runs into 8-bit coverage maps, through Qt or through a fake engine that draws plain
 * boxes with predictable metrics. A request is first resolved to a font object, which is then
 * passed to measuring and drawing, so both work from the same size and metrics. A font must go
 * back to the engine that resolved it, because the Qt engine casts it to its own type unchecked.
 * Positions name the top left of the character cell, and an optional transform maps the text's
 * plane onto the target.
 */
#include "platform/graphics/qt_text_engine.h"

#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <QTransform>
#include <algorithm>
#include <cmath>

#include "platform/graphics/font.h"
#include "platform/graphics/font_collection.h"

namespace kf {

// ---- shared pieces ----

TextTransform TextTransform::Rotation(int tenthsOfDegree, double cx, double cy)
{
    // Counter-clockwise on screen, where y grows downwards.
    const double a = tenthsOfDegree * M_PI / 1800.0;
    // A point maps to x' = m11 * x + m21 * y + dx and y' = m12 * x + m22 * y + dy. At 900 tenths c
    // = 0 and s = 1, so a step to the right becomes a step up.
    const double c = std::cos(a), s = std::sin(a);
    TextTransform t;
    t.m11 = c;
    t.m12 = -s;
    t.m21 = s;
    t.m22 = c;
    // The offsets are chosen so that (cx, cy) maps onto itself.
    t.dx = cx - (c * cx + s * cy);
    t.dy = cy - (-s * cx + c * cy);
    return t;
}

bool TextTransform::Invert(TextTransform* inverse) const
{
    const double det = m11 * m22 - m12 * m21;
    // A flattening transform has no inverse; *inverse is then left untouched.
    if (std::fabs(det) < 1e-12)
        return false;
    // Built in a local, so the caller may pass the object itself as the target.
    TextTransform r;
    r.m11 = m22 / det;
    r.m12 = -m12 / det;
    r.m21 = -m21 / det;
    r.m22 = m11 / det;
    // Undoes the shift after the linear part: the old offset is run through the inverted matrix
    // and negated.
    r.dx = -(r.m11 * dx + r.m21 * dy);
    r.dy = -(r.m12 * dx + r.m22 * dy);
    *inverse = r;
    return true;
}

CoverageMap::CoverageMap(int width, int height, CoverageDepth depth)
    : m_width(std::max(0, width)), m_height(std::max(0, height)), m_depth(depth)
{
    // Starts with zero coverage. Negative sizes were raised to 0 above, so the product cannot wrap
    // around.
    m_pixels.assign(size_t(m_width) * size_t(m_height), 0);
}

bool RenderingHintAntialiased(int hint)
{
    return hint != 1 && hint != 2;
}

TextEngine& DefaultTextEngine()
{
    // One engine shared by the whole program, built on first use.
    static QtTextEngine engine;
    return engine;
}

namespace {

// Goes with RenderingHintAntialiased: 1 is hinted and 2 unhinted, both without smoothing, while 3
// and 5 are hinted and 4 unhinted, with smoothing.
QFont::HintingPreference HintingOf(int hint)
{
    switch (hint) {
    case 1:
    case 3:
    case 5:
        return QFont::PreferFullHinting;
    case 2:
    case 4:
        return QFont::PreferNoHinting;
    default:
        return QFont::PreferDefaultHinting;
    }
}

class QtTextFont : public TextFont {
public:
    QString Family() const override { return family; }
    const TextMetrics& Metrics() const override { return metrics; }
    const FontRequest& Request() const override { return request; }

    FontRequest request;
    QFont font;
    QString family;
    TextMetrics metrics;
};

// Adds coverage src over dst (both 0..255): a + b * (1 - a).
void Combine(CoverageMap& target, const QImage& img, bool mono)
{
    // img must be at least as large as target, with one byte per pixel. The sum cannot exceed 255:
    // 128 over 128 gives 128 + (128 * 127 + 127) / 255 = 192, and 255 below stays 255.
    for (int y = 0; y < target.Height(); ++y) {
        const uchar* s = img.constScanLine(y);
        uint8_t* d = target.Line(y);
        for (int x = 0; x < target.Width(); ++x) {
            int a = s[x];
            if (mono)
                a = a >= 128 ? 255 : 0;
            if (a == 0)
                continue;
            d[x] = static_cast<uint8_t>(a + (d[x] * (255 - a) + 127) / 255);
        }
    }
}

}  // namespace

std::unique_ptr<TextFont> QtTextEngine::ResolveFont(const FontRequest& request)
{
    // Must come before the face is looked up, or a face found only in that file would not resolve.
    // A refused file is no error; Qt then picks a substitute.
    if (!request.fontFile.isEmpty())
        AddApplicationFontFile(request.fontFile);

    auto result = std::make_unique<QtTextFont>();
    result->request = request;
    QFont f(request.face.isEmpty() ? QString::fromLatin1(kDefaultFace) : request.face);
    f.setBold(request.bold);
    f.setItalic(request.italic);
    f.setUnderline(request.underline);
    f.setStrikeOut(request.strikeOut);
    f.setKerning(false);
    f.setHintingPreference(HintingOf(request.renderingHint));
    f.setStyleStrategy(RenderingHintAntialiased(request.renderingHint) ? QFont::PreferAntialias
                                                                       : QFont::NoAntialias);
    // Held to the largest size drawn before any product is formed.
    const int height = std::clamp(request.height, -kMaxFontPixels, kMaxFontPixels);
    int em = kDefaultEmHeight;
    if (height < 0) {
        em = -height;
    } else if (height > 0) {
        // A cell height: find the em whose ascent + descent is that height.
        constexpr int kReference = 256;
        // Measures the face at a trial size and scales down. If ascent + descent is 320 at 256
        // pixels, a cell height of 20 gives an em of 20 * 256 / 320 = 16.
        f.setPixelSize(kReference);
        const QRawFont raw = QRawFont::fromFont(f);
        const double cell = raw.isValid() ? raw.ascent() + raw.descent() : kReference * 1.2;
        em = std::max(1, int(std::lround(height * kReference / std::max(1.0, cell))));
    }
    // Clamped again, because a face whose cell is smaller than its em can yield an em above the
    // limit.
    em = std::clamp(em, 1, kMaxFontPixels);
    f.setPixelSize(em);
    result->font = f;

    // Read back from the matched font, so a substituted face reports its real family and not the
    // one asked for.
    const QRawFont raw = QRawFont::fromFont(f);
    result->family = raw.isValid() ? raw.familyName() : QFontInfo(f).family();
    const QFontMetrics fm(f);
    TextMetrics& m = result->metrics;
    m.ascent = fm.ascent();
    m.descent = fm.descent();
    m.cellHeight = m.ascent + m.descent;
    m.emHeight = em;
    m.internalLeading = m.cellHeight - em;
    return result;
}

RunExtent QtTextEngine::Measure(const TextFont& font, const QString& run, double extraSpacing)
{
    const auto& qf = static_cast<const QtTextFont&>(font);
    RunExtent e;
    // Spacing is added after each UTF-16 unit, the last one included: three units at 2 add 6.
    e.advance = QFontMetricsF(qf.font).horizontalAdvance(run) + extraSpacing * run.size();
    e.cellHeight = qf.metrics.cellHeight;
    e.emHeight = qf.metrics.emHeight;
    return e;
}

QString QtTextEngine::MissingCharacters(const TextFont& font, const QString& text)
{
    const auto& qf = static_cast<const QtTextFont&>(font);
    QString missing;
    // Goes by code point, so a character stored as a surrogate pair is tested whole.
    for (const char32_t c : text.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        // Spaces, controls and format characters need no visible glyph and would be reported
        // falsely.
        if (QChar::isSpace(c) || category == QChar::Other_Control || category == QChar::Other_Format)
            continue;
        const QString one = QString::fromUcs4(&c, 1);
        if (missing.contains(one))
            continue;
        // Laid out as a line is, fallback fonts included; glyph 0 is the box.
        QTextLayout layout(one, qf.font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        bool drawn = false;
        for (const QGlyphRun& run : layout.glyphRuns())
            for (const quint32 glyph : run.glyphIndexes())
                drawn = drawn || glyph != 0;
        if (!drawn)
            missing += one;
    }
    return missing;
}

void QtTextEngine::Draw(const TextFont& font, const QString& run, double extraSpacing,
                        CoverageMap& target, double x, double y, const TextTransform* transform)
{
    if (target.Width() == 0 || target.Height() == 0 || run.isEmpty())
        return;
    const auto& qf = static_cast<const QtTextFont&>(font);
    // Smoothing needs both a gray target and a hint that allows it; otherwise the coverage is cut
    // to 0 or 255 at the end.
    const bool aa = target.Depth() == CoverageDepth::Gray &&
                    RenderingHintAntialiased(qf.request.renderingHint);
    // Works on a copy, since the resolved font is shared between calls and must keep its own
    // spacing and strategy.
    QFont f = qf.font;
    if (extraSpacing != 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, extraSpacing);
    if (!aa)
        f.setStyleStrategy(QFont::NoAntialias);

    // The run is drawn alone on an empty image and then merged, so overlapping runs add up by the
    // rule in Combine. With an opaque pen, the alpha left behind is the coverage.
    QImage img(target.Width(), target.Height(), QImage::Format_Alpha8);
    img.fill(0);
    {
        // The braces end the painter before Combine reads the image's pixels.
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing, aa);
        p.setRenderHint(QPainter::TextAntialiasing, aa);
        p.setPen(QColor(0, 0, 0, 255));
        p.setFont(f);
        if (transform)
            p.setTransform(QTransform(transform->m11, transform->m12, transform->m21,
                                      transform->m22, transform->dx, transform->dy));
        // drawText expects the baseline, while y is the top of the cell, hence the ascent.
        p.drawText(QPointF(x, y + qf.metrics.ascent), run);
    }
    Combine(target, img, !aa);
}

// ---- fake engine ----

namespace {

class FakeTextFont : public TextFont {
public:
    QString Family() const override { return family; }
    const TextMetrics& Metrics() const override { return metrics; }
    const FontRequest& Request() const override { return request; }

    FontRequest request;
    QString family;
    TextMetrics metrics;
};

}  // namespace

std::unique_ptr<TextFont> FakeTextEngine::ResolveFont(const FontRequest& request)
{
    auto f = std::make_unique<FakeTextFont>();
    f->request = request;
    f->family = request.face.isEmpty() ? QStringLiteral("Fake") : request.face;
    const int height = std::clamp(request.height, -kMaxFontPixels, kMaxFontPixels);
    int em = QtTextEngine::kDefaultEmHeight;
    if (height < 0)
        em = -height;
    else if (height > 0)
        em = std::max(1, height * 4 / 5);
    em = std::clamp(em, 1, kMaxFontPixels);
    TextMetrics& m = f->metrics;
    m.ascent = em;
    m.descent = em / 4;
    m.cellHeight = m.ascent + m.descent;
    m.emHeight = em;
    m.internalLeading = m.cellHeight - em;
    return f;
}

RunExtent FakeTextEngine::Measure(const TextFont& font, const QString& run, double extraSpacing)
{
    RunExtent e;
    e.advance = (CharAdvance(font) + extraSpacing) * run.size();
    e.cellHeight = font.Metrics().cellHeight;
    e.emHeight = font.Metrics().emHeight;
    return e;
}

void FakeTextEngine::Draw(const TextFont& font, const QString& run, double extraSpacing,
                          CoverageMap& target, double x, double y, const TextTransform* transform)
{
    TextTransform inverse;
    // Pixels are mapped back into the text's plane, so a transform without an inverse draws
    // nothing.
    if (transform && !transform->Invert(&inverse))
        return;
    const double step = CharAdvance(font) + extraSpacing;
    // One pixel narrower than the advance, which leaves a gap between neighbouring boxes.
    const double boxWidth = CharAdvance(font) - 1;
    // The box is inset by the descent at the top and ends at the baseline: with em 16 and y = 0 it
    // covers rows 4 to 15.
    const double top = y + font.Metrics().descent;
    const double bottom = y + font.Metrics().ascent;
    // A step of zero or less, possible with negative spacing, would break the division that finds
    // the character.
    if (step <= 0 || boxWidth <= 0)
        return;
    for (int py = 0; py < target.Height(); ++py) {
        uint8_t* line = target.Line(py);
        for (int px = 0; px < target.Width(); ++px) {
            double u = px + 0.5, v = py + 0.5;
            if (transform) {
                // Kept apart until v is computed, which still needs the old u.
                const double tu = inverse.m11 * u + inverse.m21 * v + inverse.dx;
                v = inverse.m12 * u + inverse.m22 * v + inverse.dy;
                u = tu;
            }
            if (v < top || v >= bottom || u < x)
                continue;
            const double offset = u - x;
            // The offset is not negative here, so truncation gives the character whose cell holds
            // the pixel.
            const auto index = static_cast<qsizetype>(offset / step);
            if (index >= run.size() || run[index].isSpace())
                continue;
            // With an advance of 8 and no extra spacing, offset 6.5 is filled and 7.5 falls in the
            // gap.
            if (offset - index * step < boxWidth)
                line[px] = 255;
        }
    }
}

}  // namespace kf
