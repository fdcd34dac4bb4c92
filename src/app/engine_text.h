// Text on widgets drawn by the program's text engine, so previews show a
// style's font and rendering hint the way the renderers will: one painting
// helper, and the delegate of the font-family lists that draws every family
// in itself.
#pragma once

#include <QColor>
#include <QHash>
#include <QSize>
#include <QStyledItemDelegate>

#include "platform/graphics/font.h"

class QPainter;
class QRect;

namespace kf {

// The pixel size of text in the font (advance, cell height).
QSize MeasureEngineText(const TFont& font, int renderingHint, const QString& text);
// Draws text in the font with the rendering hint, opaque in color, placed in
// area by alignment (horizontal and vertical flags), clipped to area.
void DrawEngineText(QPainter& painter, const QRect& area, const TFont& font, int renderingHint,
                    const QString& text, const QColor& color, Qt::Alignment alignment);

// Rows of a font-family list: each family drawn in itself at pointSize with
// ClearType-like hinting (5), opaque black, in the row shrunk by 2 pixels at
// top and bottom, on RGB(94, 187, 248) when selected. A row is as high as
// measureText (the family's name when empty) in that font plus 4, at least 20.
class TFontFamilyDelegate : public QStyledItemDelegate {
public:
    static constexpr int kRenderingHint = 5;
    static constexpr int kMinRowHeight = 20;
    static const QColor kSelectedBackground;

    TFontFamilyDelegate(int pointSize, QString measureText, QObject* parent);

    int RowHeight(const QString& family) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void FamilyFont(const QString& family, TFont& font) const;

    int m_pointSize;
    QString m_measureText;
    mutable QHash<QString, int> m_heights;  // family -> row height (GUI thread)
};

}  // namespace kf
