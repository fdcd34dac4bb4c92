/*
 * Presents a list known only by its count: the model stores no entries and asks its provider
 * functions for text and severity whenever the view needs them. SetRootNodeCount turns each
 * growing count into row removals and insertions, and a shrinking one into a reset. The text
 * provider must be set before a count is given, since without it the count stays 0. The view adds
 * grid lines and passes its resizes on through OnResize.
 */
#include "app/log_tree_view.h"

#include <QHeaderView>
#include <QPainter>
#include <algorithm>

namespace kf {

// An empty optional equals neither severity, so it falls through to Window.
QColor LogRowColor(std::optional<TSeverity> Severity, const QColor& Window)
{
    if (Severity == EVT_WARNING)
        return QColor(255, 204, 0);
    if (Severity == EVT_ERROR)
        return QColor(227, 92, 47);
    return Window;
}

TLogTreeModel::TLogTreeModel(QObject* parent) : QAbstractTableModel(parent) {}

int TLogTreeModel::Visible(int Count) const
{
    return m_limit > 0 ? std::min(Count, m_limit) : Count;
}

void TLogTreeModel::SetRootNodeCount(int Count)
{
    Count = std::max(Count, 0);
    const int rows = Visible(Count);
    if (Count < m_count || !m_text) {
        // Entries gone (or no provider): start over.
        beginResetModel();
        m_count = m_text ? Count : 0;
        m_rows = m_text ? rows : 0;
        endResetModel();
        return;
    }
    // New entries come in at the top; the oldest rows fall off the bottom.
    const int added = std::min(Count - m_count, rows);
    // With a limit of 100, 98 rows shown and a count going from 98 to 103, rows is 100, added 5
    // and overflow 3: rows 95 to 97 go, then 5 come in at the top. Removing first keeps the model
    // from ever exceeding the limit.
    const int overflow = m_rows + added - rows;
    if (overflow > 0) {
        beginRemoveRows({}, m_rows - overflow, m_rows - 1);
        m_rows -= overflow;
        endRemoveRows();
    }
    m_count = Count;
    if (added > 0) {
        beginInsertRows({}, 0, added - 1);
        m_rows += added;
        endInsertRows();
    }
}

// Empties the list, so the caller has to give the count again to fill it.
void TLogTreeModel::SetCellTextProvider(std::function<QString(int, int)> Provider)
{
    beginResetModel();
    m_text = std::move(Provider);
    m_count = 0;
    m_rows = 0;
    endResetModel();
}

void TLogTreeModel::SetSeverityProvider(std::function<std::optional<TSeverity>(int)> Provider)
{
    m_severity = std::move(Provider);
    // Only the colours depend on the severity, so the view is told to repaint both columns without
    // a reset.
    if (m_rows > 0)
        Q_EMIT dataChanged(index(0, 0), index(m_rows - 1, 1), {Qt::BackgroundRole});
}

void TLogTreeModel::SetRowLimit(int Limit)
{
    beginResetModel();
    m_limit = std::max(Limit, 0);
    // m_count keeps the full number, so raising the limit brings older rows back without a new
    // count.
    m_rows = Visible(m_count);
    endResetModel();
}

int TLogTreeModel::rowCount(const QModelIndex& parent) const
{
    // The rows are flat: a valid parent has no children, which keeps the tree view from nesting.
    return parent.isValid() ? 0 : m_rows;
}

int TLogTreeModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : HeaderColumnCount();
}

QVariant TLogTreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows)
        return {};
    switch (role) {
        case Qt::DisplayRole:
            return m_text ? m_text(index.row(), index.column()) : QString();
        case Qt::BackgroundRole: {
            const std::optional<TSeverity> severity =
                m_severity ? m_severity(index.row()) : std::nullopt;
            // White stands in until SetWindowColor has given a valid colour.
            return LogRowColor(severity, m_window.isValid() ? m_window : QColor(Qt::white));
        }
        case Qt::SizeHintRole:
            return QSize(-1, kRowHeight);
        default:
            return {};
    }
}

QVariant TLogTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section > 1)
        return {};
    if (role == Qt::DisplayRole)
        return m_captions[section];
    if (role == Qt::ToolTipRole)
        return m_hints[section];
    return {};
}

void TLogTreeModel::SetHeader(int Section, const QString& Caption, const QString& Hint)
{
    if (Section < 0 || Section > 1)
        return;
    m_captions[Section] = Caption;
    m_hints[Section] = Hint;
    Q_EMIT headerDataChanged(Qt::Horizontal, Section, Section);
}

TLogTreeView::TLogTreeView(QWidget* parent) : QTreeView(parent)
{
    setRootIsDecorated(false);
    setItemsExpandable(false);
    // The view measures one row and uses its height for all, which holds because data reports
    // kRowHeight for each.
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Rows keep their severity colour: nothing is drawn as selected.
    setSelectionMode(QAbstractItemView::NoSelection);
    setMinimumSize(kMinimumSize);
    header()->setSectionsMovable(true);
    header()->setSectionResizeMode(QHeaderView::Interactive);
    header()->setStretchLastSection(false);
    header()->setHighlightSections(true);
    // The log's own order: newest first, shown as column 0 descending.
    header()->setSortIndicatorShown(true);
    // This only draws the arrow; sorting is not enabled, so the model's order stays.
    header()->setSortIndicator(0, Qt::DescendingOrder);
}

void TLogTreeView::resizeEvent(QResizeEvent* e)
{
    QTreeView::resizeEvent(e);
    if (OnResize)
        OnResize();
}

void TLogTreeView::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const
{
    QTreeView::drawRow(painter, option, index);
    // Drawn after the base row so the lines lie on top of the cell backgrounds; save and restore
    // keep the pen from leaking into later painting.
    painter->save();
    painter->setPen(palette().color(QPalette::Mid));
    const QRect r = option.rect;
    painter->drawLine(r.left(), r.bottom(), r.right(), r.bottom());
    for (int i = 0; i < header()->count(); ++i) {
        // The viewport position follows scrolling and moved columns. A column at 0 with width 50
        // gets its line at x 49, its last pixel.
        const int x = columnViewportPosition(i) + columnWidth(i) - 1;
        painter->drawLine(x, r.top(), x, r.bottom());
    }
    painter->restore();
}

}  // namespace kf
