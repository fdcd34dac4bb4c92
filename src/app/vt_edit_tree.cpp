#include "app/vt_edit_tree.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <algorithm>
#include <utility>

namespace kf {

namespace {

class TEditKeyFilter : public QObject {
public:
    explicit TEditKeyFilter(TVTEditTree* tree) : QObject(tree), m_tree(tree) {}

    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() != QEvent::KeyPress && e->type() != QEvent::ShortcutOverride)
            return false;
        const int key = static_cast<QKeyEvent*>(e)->key();
        const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
        if (!enter && key != Qt::Key_Escape)
            return false;
        // Claimed before any shortcut sees it; acted on at the key press.
        if (e->type() == QEvent::ShortcutOverride) {
            e->accept();
            return true;
        }
        if (enter)
            m_tree->EndEditNode();
        else
            m_tree->CancelEditNode();
        return true;
    }

private:
    TVTEditTree* m_tree;
};

// How far the row a press closing an edit was made on moved (the tree's
// property, read by the release).
constexpr char kPressShift[] = "kfPressShift";

// The release of a press that closing an edit moved to its row's new place
// goes to the same place, so the two still make a click on that row.
class TPressShiftFilter : public QObject {
public:
    explicit TPressShiftFilter(TVTEditTree* Tree)
        : QObject(Tree), m_tree(Tree), m_viewport(Tree->viewport())
    {
        m_viewport->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        // Only QObject calls on the tree here: the viewport still gets events
        // while the tree is being destroyed.
        if (Watched != m_viewport || Event->type() != QEvent::MouseButtonRelease)
            return false;
        const int shift = m_tree->property(kPressShift).toInt();
        if (shift == 0)
            return false;
        m_tree->setProperty(kPressShift, 0);
        const auto* release = static_cast<QMouseEvent*>(Event);
        QMouseEvent moved(release->type(),
                          QPointF(release->position().x(), release->position().y() + shift),
                          release->scenePosition(), release->globalPosition(), release->button(),
                          release->buttons(), release->modifiers(), release->pointingDevice());
        QCoreApplication::sendEvent(Watched, &moved);
        return true;
    }

private:
    QObject* m_tree;
    QObject* m_viewport;
};

}  // namespace

TVTEditTree::TVTEditTree(QWidget* parent) : QTreeView(parent), m_keyFilter(new TEditKeyFilter(this))
{
    // A folded row hides the editor of itself and of a row under it: the
    // edit is dropped.
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& folded) {
        for (QModelIndex p = m_node; p.isValid(); p = p.parent())
            if (p == folded && m_link && !m_closing) {
                CancelEditNode();
                return;
            }
    });
    new TPressShiftFilter(this);
    m_focusHook = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (m_link && now && viewport()->isAncestorOf(now))
            m_editorFocus = now;
    });
}

void TVTEditTree::CancelOutside()
{
    if (m_link && !m_closing)
        CancelEditNode();
}

void TVTEditTree::PlaceEditor()
{
    // The editor follows its row when the rows move under it (scrolling,
    // rows unfolded above it, a resized view).
    if (!m_link || !m_placed || m_closing || !m_node.isValid())
        return;
    const QRect cell = EditRect(m_node, m_column);
    m_link->SetBounds(cell);
    // Whole inside the view, the top kept when the view is shorter than it.
    const QRect at = m_link->GetBounds();
    int shift = 0;
    if (at.bottom() >= viewport()->height())
        shift = viewport()->height() - 1 - at.bottom();
    if (at.top() + shift < 0)
        shift = -at.top();
    if (shift != 0)
        m_link->SetBounds(cell.translated(0, shift));
}

void TVTEditTree::OpenRowApart()
{
    m_rise = 0;
    m_openHeight = 0;
    const QRect cell = EditRect(m_node, m_column);
    m_link->SetBounds(cell);
    const QRect wanted = m_link->GetBounds();
    const int above = std::max(0, cell.top() - wanted.top());
    const int below = std::max(0, wanted.bottom() - cell.bottom());
    if (above + below == 0)
        return;
    m_cellHeight = cell.height();
    m_rise = above;
    m_openHeight = cell.height() + above + below;
    doItemsLayout();
    scrollTo(m_node);
    // Scrolling by rows counts a row cut at the bottom as shown: the opened
    // row is brought in whole where the view is tall enough.
    QScrollBar* bar = verticalScrollBar();
    for (int guard = 0; guard < 1000; ++guard) {
        const QRect row = visualRect(m_node);
        const int over = row.bottom() - (viewport()->height() - 1);
        if (over <= 0 || row.top() <= 0 || bar->value() >= bar->maximum())
            break;
        bar->setValue(bar->value() +
                      (verticalScrollMode() == ScrollPerPixel ? std::min(over, row.top()) : 1));
    }
}

void TVTEditTree::CloseRowApart()
{
    if (m_openHeight == 0)
        return;
    m_rise = 0;
    m_openHeight = 0;
    // The edit may close while the model changes: the rows are laid out later.
    scheduleDelayedItemsLayout();
}

int TVTEditTree::EditorRowHeight(const QModelIndex& Node) const
{
    return m_link && m_openHeight > 0 && Node.isValid() &&
                   Node.siblingAtColumn(m_node.column()) == QModelIndex(m_node)
               ? m_openHeight
               : 0;
}

void TVTEditTree::scrollContentsBy(int dx, int dy)
{
    QTreeView::scrollContentsBy(dx, dy);
    PlaceEditor();
}

void TVTEditTree::updateGeometries()
{
    QTreeView::updateGeometries();
    PlaceEditor();
}

TVTEditTree::~TVTEditTree()
{
    // Focus changes while the widgets go are no longer the tree's business.
    disconnect(m_focusHook);
    // The link may hold widgets of this tree: it goes while they live.
    m_link.reset();
}

void TVTEditTree::setModel(QAbstractItemModel* model)
{
    for (QMetaObject::Connection& c : m_modelHooks)
        disconnect(c);
    disconnect(m_currentHook);
    if (m_link)
        CancelEditNode();
    QTreeView::setModel(model);
    if (!model)
        return;
    // Rows going away under an open editor take the edit with them (its
    // link points into them); changes the link itself makes while it
    // writes back do not.
    m_modelHooks[0] = connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        if (m_link && !m_closing)
            CancelEditNode();
    });
    m_modelHooks[1] = connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                              [this](const QModelIndex& parent, int first, int last) {
                                  if (m_link && !m_closing && HoldsEditedNode(parent, first, last))
                                      CancelEditNode();
                              });
    // Any other rebuild of the rows (rows added or moved anywhere, a new
    // layout) may put another row where the editor stands: it is dropped
    // rather than left over a row it does not edit.
    m_modelHooks[2] = connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this,
                              &TVTEditTree::CancelOutside);
    m_modelHooks[3] =
        connect(model, &QAbstractItemModel::rowsAboutToBeMoved, this, &TVTEditTree::CancelOutside);
    m_modelHooks[4] = connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this,
                              &TVTEditTree::CancelOutside);
    // Another row becoming current other than by a click (which ends the
    // edit first) cancels it.
    m_currentHook = connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
                            [this](const QModelIndex& current) {
                                if (m_link && !m_closing && current != QModelIndex(m_node))
                                    CancelEditNode();
                            });
}

bool TVTEditTree::HoldsEditedNode(const QModelIndex& parent, int first, int last) const
{
    for (QModelIndex p = m_node; p.isValid(); p = p.parent())
        if (p.parent() == parent && p.row() >= first && p.row() <= last)
            return true;
    return false;
}

QRect TVTEditTree::EditRect(const QModelIndex& Node, int Column) const
{
    QRect r = visualRect(Node.siblingAtColumn(Column));
    const int columnLeft = header()->sectionViewportPosition(Column);
    // The last column reaches the viewport's edge.
    const int columnRight = Column == header()->count() - 1
                                ? viewport()->width()
                                : columnLeft + header()->sectionSize(Column);
    r.setRight(columnRight - 1);
    if (m_openHeight > 0 && Node.siblingAtColumn(m_node.column()) == QModelIndex(m_node)) {
        r.setTop(r.top() + m_rise);
        r.setHeight(m_cellHeight);
    }
    return r;
}

bool TVTEditTree::EditNode(const QModelIndex& Node, int Column)
{
    if (!Node.isValid() || !OnCreateEditor || m_closing)
        return false;
    if (m_link && !EndEditNode())
        return false;
    if (OnEditing && !OnEditing(Node))
        return false;
    std::unique_ptr<IVTEditLink> link = OnCreateEditor(Node, Column);
    if (!link)
        return false;
    scrollTo(Node);
    m_link = std::move(link);
    m_node = Node;
    m_column = Column;
    if (!m_link->PrepareEdit(*this, Node, Column)) {
        m_link.reset();
        m_node = QPersistentModelIndex();
        return false;
    }
    if (OnEditorOpened)
        OnEditorOpened(Node);
    OpenRowApart();
    m_placed = true;
    PlaceEditor();
    m_editorFocus = nullptr;
    if (!m_link->BeginEdit()) {
        CancelEditNode();
        return false;
    }
    // The control the editor focused, also in a window not active yet.
    if (QWidget* focus = window()->focusWidget(); focus && viewport()->isAncestorOf(focus))
        m_editorFocus = focus;
    return true;
}

bool TVTEditTree::OnEditedRow(const QPoint& Point) const
{
    const QModelIndex at = indexAt(Point);
    return m_link && at.isValid() && at.siblingAtColumn(m_node.column()) == QModelIndex(m_node);
}

void TVTEditTree::FocusEditor()
{
    QWidget* target = m_editorFocus;
    if (m_link && !m_closing && target && viewport()->isAncestorOf(target) && target->isVisible() &&
        target->isEnabled() && QApplication::focusWidget() != target)
        target->setFocus(Qt::MouseFocusReason);
}

bool TVTEditTree::EndEditNode()
{
    return CloseEdit(true);
}

bool TVTEditTree::CancelEditNode()
{
    return CloseEdit(false);
}

bool TVTEditTree::CloseEdit(bool end)
{
    if (!m_link || m_closing)
        return false;
    m_closing = true;
    const bool done = end ? m_link->EndEdit() : m_link->CancelEdit();
    m_closing = false;
    if (!done)
        return false;
    const QModelIndex node = m_node;
    // Off the tree before the report, so an editor opened from it is a new one.
    std::unique_ptr<IVTEditLink> link = std::move(m_link);
    m_node = QPersistentModelIndex();
    m_placed = false;
    CloseRowApart();
    if (OnEdited)
        OnEdited(node);
    link.reset();
    return true;
}

void TVTEditTree::QueueEditSibling(int Step)
{
    QMetaObject::invokeMethod(
        this,
        [this, Step] {
            const QModelIndex current = currentIndex();
            const QModelIndex target = current.sibling(current.row() + Step, current.column());
            if (!target.isValid())
                return;
            selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
            EditNode(target, qMax(0, target.column()));
        },
        Qt::QueuedConnection);
}

void TVTEditTree::mousePressEvent(QMouseEvent* event)
{
    // A press on another row ends the open edit as Enter does (a value the
    // link refuses is dropped); the press then finds its row again, as
    // writing back may have rebuilt the rows. Empty space keeps the edit.
    if (m_link && !m_closing) {
        const QPoint point = event->position().toPoint();
        const QPersistentModelIndex at = indexAt(point);
        if (at.isValid() && QModelIndex(at).siblingAtColumn(m_node.column()) != QModelIndex(m_node)) {
            // Where in its row the press was: the rows move when the edited
            // row shrinks back, and the press belongs to the row under the
            // pointer when it was made.
            const QRect before = visualRect(at);
            if (!EndEditNode())
                CancelEditNode();
            if (at.isValid()) {
                const QRect after = visualRect(at);
                if (after.isValid() && after.top() != before.top()) {
                    const QPointF moved(event->position().x(),
                                        event->position().y() + (after.top() - before.top()));
                    QMouseEvent press(event->type(), moved, event->scenePosition(),
                                      event->globalPosition(), event->button(), event->buttons(),
                                      event->modifiers(), event->pointingDevice());
                    QTreeView::mousePressEvent(&press);
                    event->setAccepted(press.isAccepted());
                    // Its release lands on the same row (a click).
                    setProperty(kPressShift, after.top() - before.top());
                    return;
                }
            }
        }
    }
    const bool onEdited = OnEditedRow(event->position().toPoint());
    QTreeView::mousePressEvent(event);
    if (onEdited)
        FocusEditor();
}

void TVTEditTree::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The double click's second press gave the tree the focus; the editor
    // open on the row (the one it opened, or one open already) takes it back.
    QTreeView::mouseDoubleClickEvent(event);
    if (OnEditedRow(event->position().toPoint()))
        FocusEditor();
}

void TVTEditTree::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F2 && event->modifiers() == Qt::NoModifier && !m_link) {
        EditNode(currentIndex(), qMax(0, currentIndex().column()));
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

bool TVTEditTree::event(QEvent* event)
{
    const bool key = event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease;
    if (m_link && !m_closing && key) {
        // Keys the tree gets while a link edits are the link's first.
        if (m_link->ProcessMessage(event))
            return true;
        // Enter and Escape end and cancel every editor, also one whose
        // controls cannot take the focus (an empty list).
        if (event->type() == QEvent::KeyPress) {
            const int k = static_cast<QKeyEvent*>(event)->key();
            if (k == Qt::Key_Return || k == Qt::Key_Enter)
                return EndEditNode() || true;
            if (k == Qt::Key_Escape)
                return CancelEditNode() || true;
        }
        // Keys an editor's control left climb here through the viewport:
        // they must not move the tree's current row under the editor.
        if (viewport()->isAncestorOf(QApplication::focusWidget()))
            return true;
    }
    return QTreeView::event(event);
}

}  // namespace kf
