/*
 * Draws and sizes the tree's rows from what the model answers for its own roles, and computes the
 * layout of the panel around the tree. Painting goes from back to front: button bevel, the
 * standard item, then the warning sign.
 */
#include "app/frames/segments_delegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

#include "app/frames/segments_model.h"
#include "app/vt_edit_tree.h"

namespace kf {

namespace {
constexpr int kRowHeight = 22;
}  // namespace

void TSegmentsDelegate::initStyleOption(QStyleOptionViewItem* option,
                                        const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    // Cleared after the base call, which fills in the state. Only the drawing changes; the item's
    // flags are untouched.
    if (!index.data(TSegmentsModel::RowEnabledRole).toBool())
        option->state &= ~QStyle::State_Enabled;
}

void TSegmentsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const
{
    if (index.data(TSegmentsModel::ButtonRole).toBool()) {
        QStyleOptionButton button;
        button.rect = option.rect.adjusted(1, 1, -1, -1);
        button.state = option.state;
        // The base class applies initStyleOption to its own copy of the option, so the bevel needs
        // the same test here.
        if (!index.data(TSegmentsModel::RowEnabledRole).toBool())
            button.state &= ~QStyle::State_Enabled;
        QApplication::style()->drawControl(QStyle::CE_PushButtonBevel, &button, painter);
    }
    QStyledItemDelegate::paint(painter, option, index);
    if (!index.data(TSegmentsModel::OverlayRole).toString().isEmpty()) {
        // A small warning sign over the row's image.
        const int side = option.decorationSize.height() / 2 + 2;
        const QRect mark(option.rect.left() + option.decorationSize.width() - side / 2,
                         option.rect.bottom() - side, side, side);
        QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning).paint(painter, mark);
    }
}

QSize TSegmentsDelegate::sizeHint(const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(std::max(size.height(), kRowHeight));
    // A row with an editor taller than itself opens apart to hold it.
    if (const auto* tree = qobject_cast<const TVTEditTree*>(option.widget))
        size.setHeight(std::max(size.height(), tree->EditorRowHeight(index)));
    return size;
}

TSegmentsPanelLayout LayoutSegmentsPanel(QSize panel, const TSegmentsPanelLayout& now)
{
    TSegmentsPanelLayout l = now;
    // The tree takes what the gaps and neighbours leave. With a panel 800 wide, the tree's left at
    // 10 and a button bar of 40, that is 800 - 66 = 734; the bar then starts at 750 and ends 10
    // before the panel's edge.
    const int treeWidth =
        std::max(kMinTreeSide, panel.width() - (now.Tree.left() + 6 + now.ButtonBar.width() + 10));
    const int treeHeight =
        std::max(kMinTreeSide, panel.height() - (now.Tree.top() + 14 + now.Convert.height() + 15));
    l.Tree.setSize(QSize(treeWidth, treeHeight));
    // Right and bottom edges as one past the last pixel.
    const int treeRight = l.Tree.left() + treeWidth;
    const int treeBottom = l.Tree.top() + treeHeight;
    l.ButtonBar.moveLeft(treeRight + 6);
    l.Convert.moveLeft(treeRight - now.Convert.width());
    l.Convert.moveTop(treeBottom + 14);
    l.Progress.moveTop(treeBottom + 18);
    // Ends 8 pixels before the Convert button, so that button must be placed first; the width
    // stops at 0 when there is no room.
    l.Progress.setWidth(std::max(0, l.Convert.left() - (now.Progress.left() + 8)));
    // Centred on the Convert button's height: 20 beside 30 sits 5 lower than its top.
    l.Quality.moveTop(l.Convert.top() + (l.Convert.height() - now.Quality.height()) / 2);
    return l;
}

}  // namespace kf
