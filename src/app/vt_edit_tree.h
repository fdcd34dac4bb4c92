// In-place editing of a tree's rows: the edit-link interface an editor
// implements, and the tree that drives one link per edit (create, prepare,
// place, begin; then end or cancel; then release).
#pragma once

#include <QPersistentModelIndex>
#include <QPointer>
#include <QRect>
#include <QTreeView>
#include <functional>
#include <memory>

class QEvent;

namespace kf {

class TVTEditTree;

// An editor placed over one cell. Begin, cancel, end and prepare answer
// whether they did their part; a false prepare or begin drops the edit.
class IVTEditLink {
public:
    virtual ~IVTEditLink() = default;
    virtual bool BeginEdit() = 0;
    virtual bool CancelEdit() = 0;
    virtual bool EndEdit() = 0;
    virtual bool PrepareEdit(TVTEditTree& Tree, const QModelIndex& Node, int Column) = 0;
    virtual QRect GetBounds() const = 0;
    // An event the tree received while this link edits; true when the link
    // took it (the tree then leaves it alone).
    virtual bool ProcessMessage(QEvent* Event) = 0;
    virtual void SetBounds(QRect R) = 0;
};

class TVTEditTree : public QTreeView {
    Q_OBJECT

public:
    explicit TVTEditTree(QWidget* parent = nullptr);
    ~TVTEditTree() override;

    void setModel(QAbstractItemModel* model) override;

    // The link for a row (null: the row is not edited).
    std::function<std::unique_ptr<IVTEditLink>(const QModelIndex& Node, int Column)> OnCreateEditor;
    // Whether a row may be edited now (unset: every row).
    std::function<bool(const QModelIndex& Node)> OnEditing;
    // A link was prepared and placed and is about to begin.
    std::function<void(const QModelIndex& Node)> OnEditorOpened;
    // An edit ended or was cancelled; its link is released right after.
    std::function<void(const QModelIndex& Node)> OnEdited;

    // Opens the row's editor (ending one that is open); false when the row
    // is not edited.
    bool EditNode(const QModelIndex& Node, int Column = 0);
    // The open edit written back (end) or dropped (cancel); false when
    // nothing was open or the link refused.
    bool EndEditNode();
    bool CancelEditNode();
    bool IsEditing() const { return m_link != nullptr; }
    QModelIndex EditedNode() const { return m_node; }
    int EditedColumn() const { return m_column; }
    IVTEditLink* EditLink() const { return m_link.get(); }
    // Once the events queued now have run: the current row's sibling Step
    // rows away becomes current and its editor opens (an editor moving on
    // to a neighbour, from wherever its own edit left the current row).
    void QueueEditSibling(int Step);

    // The cell's rectangle in the viewport, across the column's whole width
    // from where the row's content starts. For the row an editor opened
    // apart, the cell as tall as the row was, where its link places from.
    QRect EditRect(const QModelIndex& Node, int Column) const;
    // The height a row needs for the editor open on it (0: none); the
    // tree's delegate asks it for the row's size.
    int EditorRowHeight(const QModelIndex& Node) const;

    // Consumes Enter (ends the edit) and Escape (cancels it) on the widgets
    // a link installs it on; one filter lives with the tree, so a link going
    // away inside its own key never frees the filter that is running.
    QObject* EditKeyFilter() const { return m_keyFilter; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void updateGeometries() override;

private:
    // Ends or cancels the open edit, then reports it and releases the link.
    bool CloseEdit(bool end);
    // Rows parent/first..last going away hold the edited row.
    bool HoldsEditedNode(const QModelIndex& parent, int first, int last) const;
    // The open edit dropped by a change that did not come from its link.
    void CancelOutside();
    // The open editor over its row's cell again, inside the view.
    void PlaceEditor();
    // An editor taller than its row: the row grows by what the editor
    // needs above and below it, so the editor covers no other row.
    void OpenRowApart();
    void CloseRowApart();
    // The open editor's control that had the focus last has it again (a
    // press on the edited row gives it to the tree first).
    void FocusEditor();
    bool OnEditedRow(const QPoint& Point) const;

    std::unique_ptr<IVTEditLink> m_link;
    QPersistentModelIndex m_node;
    int m_column = 0;
    bool m_closing = false;          // inside CloseEdit: model changes it makes do not cancel
    bool m_placed = false;           // the open link was prepared and placed once
    // The edited row opened apart: the cell's own height, the room added
    // above it, and the row's whole height (0: not opened).
    int m_cellHeight = 0;
    int m_rise = 0;
    int m_openHeight = 0;
    QObject* m_keyFilter = nullptr;  // child
    QMetaObject::Connection m_modelHooks[5];
    QMetaObject::Connection m_currentHook;
    QPointer<QWidget> m_editorFocus;  // the open editor's control that had the focus last
    QMetaObject::Connection m_focusHook;
};

}  // namespace kf
