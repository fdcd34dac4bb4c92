// The project tree: the titles tab's tree of rows, its toolbar, the rows'
// context menus, the in-place editors and the frames they borrow. The
// panel owns its widgets and talks to the window only through
// ProjectTreeHost and the window's actions it was given.
#pragma once

#include <QObject>
#include <QPersistentModelIndex>
#include <QPointer>
#include <memory>
#include <vector>

#include "app/vt_edit_tree.h"

class QAction;
class QMenu;
class QTimer;
class QPushButton;
class QTabWidget;
class QToolBar;
class QWidget;

namespace kf {

class IVTEditLink;
class ProjectTreeHost;
class TMenu_customizer;
class TSegmentsModel;
class TTextStorage;
class Tframe_Thumbnail_settings;
class Tframe_choice_edit;
class Tframe_inaudiostream_prop;
class Tframe_list_template;
class Tframe_snaptext_edit;
class Tframe_text_edit;
class Tfrm_outstream_properties;
class Tinput_titleset;
struct TSegmentNodeData;

// The frames lent to the tree's editors: made once, idle ones wait hidden
// on the holder.
struct TTreeEditorFrames {
    Tframe_text_edit* frame_text_edit = nullptr;
    Tframe_choice_edit* frame_choice_edit = nullptr;
    Tframe_snaptext_edit* frame_snaptext_edit = nullptr;
    Tframe_list_template* frame_list_template = nullptr;
    Tframe_Thumbnail_settings* frame_Thumbnail_settings = nullptr;
    Tfrm_outstream_properties* frm_outstream_properties = nullptr;
    Tframe_inaudiostream_prop* frame_inaudiostream_prop = nullptr;
    QList<QObject*> All() const;
};

class ProjectTreePanel : public QObject {
    Q_OBJECT

public:
    // What the window lends the panel. The actions stay the window's; the
    // panel puts them on its toolbar and in its menus.
    struct TWindowParts {
        QTabWidget* Tabs = nullptr;  // the tree goes on its first page
        TSegmentsModel* Model = nullptr;
        QPushButton* ConvertButton = nullptr;  // no default while an editor is open
        QAction* AddTitle = nullptr;
        QAction* MergeFiles = nullptr;
        QAction* AddStream = nullptr;
        QAction* PictureSettings = nullptr;
        QAction* PreviewToggle = nullptr;
        QList<QAction*> Priorities;
        const TTextStorage* MainTexts = nullptr;
        const TTextStorage* HtmlTexts = nullptr;
        const TTextStorage* MenuTexts = nullptr;
    };

    // Window: the widget the frames' holder belongs to (and this panel's parent).
    ProjectTreePanel(ProjectTreeHost& Host, const TWindowParts& Parts, QWidget* Window);
    ~ProjectTreePanel() override;

    TVTEditTree* Tree() const { return m_tree; }
    TSegmentsModel& Model() const { return *m_model; }
    ProjectTreeHost& Host() const { return m_host; }
    const TTreeEditorFrames& Frames() const { return m_frames; }
    QWidget* FrameHolder() const { return m_frameHolder; }
    // The convert button loses (false) and regains its default role.
    void SetConvertDefault(bool Default) const;

    // The menus the window's other parts add their actions to.
    QMenu* ChapterMenu() const { return m_chapterMenu; }
    // The tree's Delete key: removes the selected titles, or chapters.
    QAction* DeleteKey() const { return m_deleteKey; }
    QMenu* InputAudioMenu() const { return m_inputAudioMenu; }
    QMenu* PriorityMenu() const { return m_priorityMenu; }
    QMenu* VideoMenu() const { return m_videoMenu; }

    // The rows the window's stream, chapter and title actions act on: the
    // row a context menu opened on and the title of the focused row.
    struct TTargets {
        QPersistentModelIndex PopupNode;
        QPersistentModelIndex SelectedTitleNode;
    };
    TTargets Targets;

    // ---- rows
    TSegmentNodeData* NodeData(const QModelIndex& Node) const;
    // DVD options rows 1 and 4 follow the template's pages.
    void UpdateMenuOptionNodes();
    void RefreshStreamNodes(const Tinput_titleset* T);
    // Moves titleset Source to index Target; the row now showing it
    // (selected), or invalid when nothing moved.
    QModelIndex MoveTitleset(int Source, int Target);
    // The first row without children at or below a customizer's row,
    // expanded to, selected and scrolled to.
    void ShowCustomizerNode(const TMenu_customizer* Customizer);
    // Update blocks of the tree: the window's summary follows the outermost.
    void BeginTreeUpdate() { ++m_treeUpdates; }
    void EndTreeUpdate();

    // ---- actions, menus, focus and double click
    void UpdateTreeActions();
    // The toolbar's and menus' own actions.
    void RemoveSegmentExecute();
    // Delete in the tree, by what is selected.
    void DeleteSelected();
    // -1: the selected titlesets one place up; 1: down.
    void MoveSelectedTitlesets(int Step);
    void ToggleExpandExecute();
    void RemoveStreamExecute();
    // The menu a row's context menu is (null: none); sets Targets.
    QMenu* RowMenu(const QModelIndex& Node);
    void FocusChanged();
    enum TDblClickAction { DBL_NONE, DBL_EDIT, DBL_OPTION_OFF, DBL_STYLE_EDITOR };
    TDblClickAction DblClickAction(const QModelIndex& Node) const;
    void DblClick(const QModelIndex& Node);

    // ---- editing
    // Writes back (or, when the editor refuses its value, drops) an open edit.
    void EndEdit();
    void CancelEdit();
    bool IsEditing() const;
    void EditorOpened();
    void Edited(const QModelIndex& Node);

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void BuildTree();
    bool IsStreamOffsetRow(const QModelIndex& Node) const;
    void BuildActions(const TWindowParts& Parts);
    void BuildEditors(QWidget* Window);
    bool CanEdit(const QModelIndex& Node) const;
    void SyncStreamChecks(const Tinput_titleset* T);
    void DropRows(const std::vector<int>& Rows, const QModelIndex& DropRow, bool Above);
    void RemoveSegmentUpdate();
    void UpUpdate();
    void DownUpdate();
    void ToggleExpandUpdate();
    void RemoveStreamUpdate();

    ProjectTreeHost& m_host;
    TSegmentsModel* m_model;
    const TTextStorage* m_mainTexts;
    QPointer<QPushButton> m_convertButton;
    QTabWidget* m_tabs;
    // The window's layout owns the tree and may delete it before the panel.
    QPointer<TVTEditTree> m_tree;
    QToolBar* m_toolBar = nullptr;
    QAction* m_removeSegment = nullptr;
    QAction* m_deleteKey = nullptr;  // no menu's: the menus show Delete on their actions
    QAction* m_up = nullptr;
    QAction* m_down = nullptr;
    QAction* m_toggleExpand = nullptr;
    QAction* m_removeStream = nullptr;
    QMenu* m_segmentsMenu = nullptr;
    QMenu* m_streamMenu = nullptr;
    QMenu* m_chapterMenu = nullptr;
    QMenu* m_videoMenu = nullptr;
    QMenu* m_inputAudioMenu = nullptr;
    QMenu* m_priorityMenu = nullptr;
    QPointer<QWidget> m_frameHolder;  // the window's child
    TTreeEditorFrames m_frames;
    bool m_expanded = false;  // the expand toggle's state
    int m_treeUpdates = 0;    // open BeginTreeUpdate blocks
    // The row a left press found selected and current already (main thread).
    QPersistentModelIndex m_pressedSelected;
    // A click on a selected stream opens its offset editor once no second
    // click has made it a double click (main thread).
    QTimer* m_clickEdit = nullptr;
    QPersistentModelIndex m_clickEditNode;
    // The tree's viewport, compared by address only: the filter also sees the
    // events of a tree that is being destroyed.
    const QObject* m_treeViewport = nullptr;
};

}  // namespace kf
