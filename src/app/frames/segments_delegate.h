// Drawing of the project tree's rows: rows the model marks disabled are
// drawn disabled (they stay selectable), button rows as buttons, and the
// text warning over a row's image.
#pragma once

#include <QRect>
#include <QSize>
#include <QStyledItemDelegate>

namespace kf {

class TSegmentsDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

// The titles panel's layout: where its parts go for a panel size.
struct TSegmentsPanelLayout {
    QRect Tree;
    QRect ButtonBar;
    QRect Progress;
    QRect Convert;
    QRect Quality;
};
inline constexpr int kMinTreeSide = 140;
// Tree, button bar, progress bar, Convert button and quality image as they
// are now (their left and top, and their sizes, count).
TSegmentsPanelLayout LayoutSegmentsPanel(QSize panel, const TSegmentsPanelLayout& now);

}  // namespace kf
