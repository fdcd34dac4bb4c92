/*
 * Turns text into coverage bytes with the text engine, converts them to an ARGB image and paints
 * that on a widget. Measuring and drawing both resolve the font through CreateGPFont with the
 * caller's hint, so a measured size fits what is drawn. In the delegate, sizeHint asks RowHeight,
 * which measures a family once and caches the result, and paint draws the name in a font set up by
 * the same FamilyFont.
 */
#include "app/engine_text.h"

#include <QImage>
#include <QPainter>
#include <cmath>

#include "platform/graphics/text_engine.h"
#include "text/type_setting.h"

namespace kf {

const QColor TFontFamilyDelegate::kSelectedBackground = QColor(94, 187, 248);

QSize MeasureEngineText(const TFont& font, int renderingHint, const QString& text)
{
    TextEngine& engine = DefaultTextEngine();
    const auto resolved = CreateGPFont(font, renderingHint, engine);
    const RunExtent extent = engine.Measure(*resolved, text, 0);
    return QSize(int(std::ceil(extent.advance)), extent.cellHeight);
}

void DrawEngineText(QPainter& painter, const QRect& area, const TFont& font, int renderingHint,
                    const QString& text, const QColor& color, Qt::Alignment alignment)
{
    if (text.isEmpty() || area.isEmpty())
        return;
    TextEngine& engine = DefaultTextEngine();
    const auto resolved = CreateGPFont(font, renderingHint, engine);
    const RunExtent extent = engine.Measure(*resolved, text, 0);
    // Only what the area can show is drawn, however long the text.
    const int width = std::min(int(std::ceil(extent.advance)) + 2, area.width());
    const int height = std::min(extent.cellHeight + 2, area.height());
    if (width <= 0 || height <= 0)
        return;
    CoverageMap coverage(width, height, CoverageDepth::Gray);
    // x and y are where the whole text would start, which may be outside area. With area at 10 and
    // 100 wide and an advance of 140, centring gives 10 + (100 - 140) / 2 = -10.
    int x = area.left();
    if (alignment & Qt::AlignHCenter)
        x += (area.width() - int(std::ceil(extent.advance))) / 2;
    else if (alignment & Qt::AlignRight)
        x += area.width() - int(std::ceil(extent.advance));
    int y = area.top();
    if (alignment & Qt::AlignVCenter)
        y += (area.height() - extent.cellHeight) / 2;
    else if (alignment & Qt::AlignBottom)
        y += area.height() - extent.cellHeight;
    // The picture itself starts inside area and the engine takes the rest as an offset: x = -10
    // and left = 10 draw the text at -20, so its middle part lands in the map.
    const int left = std::max(x, area.left());
    const int top = std::max(y, area.top());
    engine.Draw(*resolved, text, 0, coverage, x - left, y - top);
    QImage picture(width, height, QImage::Format_ARGB32);
    // Coverage becomes the alpha of the pixel; the alpha of color is dropped.
    const QRgb rgb = color.rgb() & 0x00FFFFFFu;
    for (int row = 0; row < height; ++row) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(row));
        const uint8_t* cover = coverage.Line(row);
        for (int col = 0; col < width; ++col)
            line[col] = (QRgb(cover[col]) << 24) | rgb;
    }
    painter.save();
    // The picture may be 2 pixels larger than the text, so right- or bottom-aligned text would
    // spill out of area without the clip.
    painter.setClipRect(area, Qt::IntersectClip);
    painter.drawImage(left, top, picture);
    painter.restore();
}

TFontFamilyDelegate::TFontFamilyDelegate(int pointSize, QString measureText, QObject* parent)
    : QStyledItemDelegate(parent), m_pointSize(pointSize), m_measureText(std::move(measureText))
{
}

void TFontFamilyDelegate::FamilyFont(const QString& family, TFont& font) const
{
    font.SetName(family);
    font.SetSize(m_pointSize);
    font.SetStyle(0);
}

int TFontFamilyDelegate::RowHeight(const QString& family) const
{
    // Entries stay valid because the point size and the sample text are set once, in the
    // constructor.
    auto it = m_heights.constFind(family);
    if (it != m_heights.constEnd())
        return *it;
    const QString sample = m_measureText.isEmpty() ? family : m_measureText;
    TFont font;
    FamilyFont(family, font);
    // The 4 matches the 2 pixels paint leaves free above and below: a cell of 22 gives 26, a cell
    // of 13 gives 17 and is raised to 20.
    const int height =
        std::max(kMinRowHeight, MeasureEngineText(font, kRenderingHint, sample).height() + 4);
    m_heights.insert(family, height);
    return height;
}

void TFontFamilyDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const
{
    const QString family = index.data(Qt::DisplayRole).toString();
    const bool selected = option.state & QStyle::State_Selected;
    painter->fillRect(option.rect,
                      selected ? kSelectedBackground : option.palette.color(QPalette::Base));
    TFont font;
    FamilyFont(family, font);
    DrawEngineText(*painter, option.rect.adjusted(2, 2, -2, -2), font, kRenderingHint, family,
                   Qt::black, Qt::AlignLeft | Qt::AlignTop);
}

QSize TFontFamilyDelegate::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const
{
    const QSize base = QStyledItemDelegate::sizeHint(option, index);
    return QSize(base.width(), RowHeight(index.data(Qt::DisplayRole).toString()));
}

}  // namespace kf
