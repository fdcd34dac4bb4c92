// The project tree panel: its tree, toolbar actions, context menus, focus,
// double click, editing rule, drag and drop, editor frames and the helpers
// the window's other parts call.
#include "app/tree/project_tree_panel.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "app/C_TextStorage.h"
#include "app/F_ReelforgeMain.h"
#include "app/U_VTEditors.h"
#include "app/frames/fr_Thumbnail_settings.h"
#include "app/frames/fr_choice_edit.h"
#include "app/frames/fr_inaudiostream_prop.h"
#include "app/frames/fr_list_templates.h"
#include "app/frames/fr_outstream_prop.h"
#include "app/frames/fr_snaptext_edit.h"
#include "app/frames/fr_text_edit.h"
#include "app/frames/segments_delegate.h"
#include "app/frames/segments_model.h"
#include "app/tree/project_tree_host.h"
#include "app/vt_edit_tree.h"
#include "foundation/utils.h"
#include "model/titlesets.h"

namespace kf {

namespace {

// Untranslated texts: RemoveStreamUpdate passes them to Translate each time it picks the audio or
// the subtitle wording.
const QString kRemoveAudioCaption = QStringLiteral("Remove audio stream");
const QString kRemoveAudioHint =
    QStringLiteral("Remove this audio stream (all the matching input will be disabled)");
const QString kRemoveSubtitleCaption = QStringLiteral("Remove subtitle stream");
const QString kRemoveSubtitleHint =
    QStringLiteral("Remove this subtitle stream (all the matching input will be disabled)");
constexpr int kDeleteKey = Qt::Key_Delete;

// The owner deletes the action. The object name is what the language files key on, so it has to
// stay as it is even when the text changes.
QAction* TreeAction(QObject* owner, const char* name, const QString& text)
{
    auto* a = new QAction(text, owner);
    a->setObjectName(QString::fromLatin1(name));
    return a;
}

QMenu* TreeMenu(QWidget* owner, const char* name)
{
    auto* m = new QMenu(owner);
    m->setObjectName(QString::fromLatin1(name));
    return m;
}

// The current row by what it shows: the titleset of its root and the rows
// down from there. Rows show titlesets by their place, so after a move the
// same row number shows another title.
struct CurrentPlace {
    // Null when no row is current or the current row lies under root 0, the DVD options;
    // PutCurrentPlace then does nothing.
    Tinput_titleset* titleset = nullptr;
    // Row numbers below the root, outermost first; empty when the root itself is current.
    std::vector<int> path;
};

// Climbs from the current row to its root and puts each row number in front. Row 2 under row 5 of
// root 3 gives the path {5, 2} and titleset 2, since root row r shows titleset r - 1.
CurrentPlace TakeCurrentPlace(const QTreeView& view, Tinput_titlesets& project)
{
    CurrentPlace place;
    QModelIndex i = view.currentIndex();
    for (; i.isValid() && i.parent().isValid(); i = i.parent())
        place.path.insert(place.path.begin(), i.row());
    if (i.isValid() && i.row() >= 1 && i.row() <= project.Count())
        place.titleset = project.GetTitleset(i.row() - 1);
    return place;
}

// Makes the row the place names current again under Root, the titleset's row
// now, without touching the selection.
void PutCurrentPlace(QTreeView& view, const CurrentPlace& place, const QModelIndex& root)
{
    if (!place.titleset || !root.isValid())
        return;
    QModelIndex row = root;
    for (int r : place.path) {
        const QModelIndex child = view.model()->index(r, 0, row);
        // A row that no longer exists ends the walk, and the nearest ancestor found becomes
        // current instead.
        if (!child.isValid())
            break;
        row = child;
    }
    view.selectionModel()->setCurrentIndex(row, QItemSelectionModel::NoUpdate);
}

// Selected rows from top to bottom, without those whose parent is selected too.
QModelIndexList TopSelected(const QTreeView& view)
{
    QModelIndexList rows = view.selectionModel()->selectedRows();
    // Top to bottom is the tree's order of rows.
    auto path = [](QModelIndex i) {
        // The row numbers from the root down. Vectors compare element by element, so {1} sorts
        // before {1, 4} and {1, 4} before {2}: a parent comes before its children.
        std::vector<int> p;
        for (; i.isValid(); i = i.parent())
            p.insert(p.begin(), i.row());
        return p;
    };
    std::sort(rows.begin(), rows.end(),
              [&](const QModelIndex& a, const QModelIndex& b) { return path(a) < path(b); });
    QModelIndexList top;
    for (const QModelIndex& r : rows) {
        bool under = false;
        // Looks at every ancestor, not just the direct parent, so a stream under a selected title
        // is left out even when the group between them is not selected.
        for (QModelIndex p = r.parent(); p.isValid() && !under; p = p.parent())
            under = view.selectionModel()->isSelected(p);
        if (!under)
            top << r;
    }
    return top;
}

}  // namespace

// The pointers are filled in by BuildEditors, so the list is of use only after that has run.
QList<QObject*> TTreeEditorFrames::All() const
{
    return {frm_outstream_properties, frame_inaudiostream_prop, frame_snaptext_edit,
            frame_Thumbnail_settings, frame_list_template,      frame_text_edit,
            frame_choice_edit};
}

// Window becomes the QObject parent: it deletes the panel, and BuildActions relies on parent()
// being a QWidget.
ProjectTreePanel::ProjectTreePanel(ProjectTreeHost& Host, const TWindowParts& Parts,
                                   QWidget* Window)
    : QObject(Window),
      m_host(Host),
      m_model(Parts.Model),
      m_mainTexts(Parts.MainTexts),
      m_convertButton(Parts.ConvertButton),
      m_tabs(Parts.Tabs)
{
    // No name of its own: the language files key its actions and menus
    // under the window, as they always were.
    m_model->Converting = [this] { return m_host.IsConverting(); };
    m_model->ConvertingTitle = [this] { return m_host.ConvertingTitleNumber(); };
    // The host has no template list before its scan, which counts as no templates.
    m_model->TemplatesAvailable = [this] {
        return m_host.MenuTemplates() && m_host.MenuTemplates()->Count() > 0;
    };
    m_model->HtmlTexts = Parts.HtmlTexts;
    m_model->MenuTexts = Parts.MenuTexts;
    // Files dropped during a conversion are ignored here; DropRows makes its own checks for moved
    // rows.
    m_model->OnDropFiles = [this](const QStringList& names, const QModelIndex& row, bool above) {
        if (!m_host.IsConverting() && !names.isEmpty())
            m_host.DropFiles(names, row, above);
    };
    m_model->OnDropRows = [this](const std::vector<int>& rows, const QModelIndex& row, bool above) {
        DropRows(rows, row, above);
    };
    // The order matters: BuildActions connects to the selection model that BuildTree's setModel
    // creates, and UpdateTreeActions touches every action, so it comes last.
    BuildTree();
    BuildActions(Parts);
    BuildEditors(Window);
    UpdateTreeActions();
}

// The tree is a child of the tabs' page, not of the panel, and its callbacks capture this. They
// are emptied so that a tree living longer cannot call into a destroyed panel; an open edit is
// cancelled before that.
ProjectTreePanel::~ProjectTreePanel()
{
    if (m_tree) {
        m_tree->CancelEditNode();
        m_tree->OnCreateEditor = nullptr;
        m_tree->OnEditing = nullptr;
        m_tree->OnEditorOpened = nullptr;
        m_tree->OnEdited = nullptr;
    }
}

// A default button takes Enter, which an open editor needs for itself. Without a convert button
// this does nothing.
void ProjectTreePanel::SetConvertDefault(bool Default) const
{
    if (m_convertButton)
        m_convertButton->setDefault(Default);
}

void ProjectTreePanel::BuildTree()
{
    m_tree = new TVTEditTree(m_tabs);
    m_tree->setObjectName(QStringLiteral("TVSegments"));
    m_tree->setHeaderHidden(true);
    m_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // This creates the selection model BuildActions connects to. Setting a model again later would
    // make a new one, without those connections.
    m_tree->setModel(m_model);
    m_tree->setItemDelegate(new TSegmentsDelegate(m_tree));
    // The view opens no editor by itself; DblClick and the m_clickEdit timer call EditNode.
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setMinimumSize(kMinTreeSide, kMinTreeSide);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    m_tree->setDragEnabled(true);
    m_tree->setAcceptDrops(true);
    m_tree->setDropIndicatorShown(true);
    // Rows are moved within the tree and files come from outside; the model hands both back
    // through OnDropRows and OnDropFiles.
    m_tree->setDragDropMode(QAbstractItemView::DragDrop);
    m_tree->setDefaultDropAction(Qt::MoveAction);
    m_tree->setMouseTracking(true);
}

void ProjectTreePanel::BuildActions(const TWindowParts& Parts)
{
    auto* owner = static_cast<QWidget*>(parent());
    m_removeSegment = TreeAction(this, "ActRemoveSegment", QStringLiteral("Remove title"));
    // Shown in its menu and live there; in the tree the Delete key decides
    // by the rows selected (titles or chapters).
    m_removeSegment->setShortcut(QKeySequence(kDeleteKey));
    // Narrower than m_deleteKey's context. With both shortcuts live in the tree Qt would find
    // Delete ambiguous and trigger neither action.
    m_removeSegment->setShortcutContext(Qt::WidgetShortcut);
    m_deleteKey = new QAction(this);
    m_deleteKey->setShortcut(QKeySequence(kDeleteKey));
    // This context covers the tree's child widgets too, which is why EditorOpened takes the key
    // away for the length of an edit.
    m_deleteKey->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    m_tree->addAction(m_deleteKey);
    connect(m_deleteKey, &QAction::triggered, this, &ProjectTreePanel::DeleteSelected);
    m_up = TreeAction(this, "ActUp", QStringLiteral("Move title up"));
    m_up->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Up));
    m_down = TreeAction(this, "ActDown", QStringLiteral("Move title down"));
    m_down->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Down));
    m_toggleExpand = TreeAction(this, "ActToggleExpand", QStringLiteral("Expand/Collapse tree"));
    m_removeStream = TreeAction(this, "ActRemoveStream", kRemoveAudioCaption);
    for (QAction* a : {m_up, m_down})
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // A shortcut with a widget context works only through widgets the action was added to, so the
    // toolbar and the menu alone would not make Ctrl+Up and Ctrl+Down work in the tree.
    m_tree->addActions({m_up, m_down});
    connect(m_removeSegment, &QAction::triggered, this, &ProjectTreePanel::RemoveSegmentExecute);
    connect(m_up, &QAction::triggered, this, [this] { MoveSelectedTitlesets(-1); });
    connect(m_down, &QAction::triggered, this, [this] { MoveSelectedTitlesets(1); });
    connect(m_toggleExpand, &QAction::triggered, this, &ProjectTreePanel::ToggleExpandExecute);
    connect(m_removeStream, &QAction::triggered, this, &ProjectTreePanel::RemoveStreamExecute);

    // The tree's toolbar beside it, in the titles tab.
    m_toolBar = new QToolBar(m_tabs);
    m_toolBar->setObjectName(QStringLiteral("Tb_Tree_tools"));
    m_toolBar->setOrientation(Qt::Vertical);
    m_toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    const struct {
        QAction* action;
        QStyle::StandardPixmap icon;
    } icons[] = {
        {Parts.AddTitle, QStyle::SP_FileDialogNewFolder},
        {m_removeSegment, QStyle::SP_TrashIcon},
        {m_up, QStyle::SP_ArrowUp},
        {m_down, QStyle::SP_ArrowDown},
        {m_toggleExpand, QStyle::SP_ToolBarVerticalExtensionButton},
    };
    // AddTitle is the window's action, gets its icon here and must not be null. PreviewToggle and
    // PictureSettings are tested below and may be.
    for (const auto& i : icons)
        i.action->setIcon(owner->style()->standardIcon(i.icon));
    m_toolBar->addActions({Parts.AddTitle, m_removeSegment, m_up, m_down, m_toggleExpand});
    // The layout moves the tree and the toolbar from m_tabs to this page, so both show and go with
    // the first tab.
    auto* page = new QWidget(m_tabs);
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_tree, 1);
    row->addWidget(m_toolBar);
    m_tabs->insertTab(0, page, QStringLiteral("Project"));

    // Each row kind's menu holds that row's own actions.
    m_segmentsMenu = TreeMenu(owner, "Popm_segments");
    // These are the same action objects the toolbar holds, so enabling or renaming one changes it
    // in both places.
    m_segmentsMenu->addActions({Parts.MergeFiles, m_removeSegment, m_up, m_down});
    if (Parts.PreviewToggle) {
        m_segmentsMenu->addSeparator();
        m_segmentsMenu->addAction(Parts.PreviewToggle);
    }
    m_streamMenu = TreeMenu(owner, "Popm_Stream_actions");
    m_streamMenu->addActions({Parts.AddStream, m_removeStream});
    m_chapterMenu = TreeMenu(owner, "popm_chapter_actions");
    m_videoMenu = TreeMenu(owner, "popm_video_settings");
    if (Parts.PictureSettings)
        m_videoMenu->addAction(Parts.PictureSettings);
    m_inputAudioMenu = TreeMenu(owner, "popm_input_audio_actions");
    m_priorityMenu = TreeMenu(owner, "popm_convpriority");
    m_priorityMenu->addActions(Parts.Priorities);

    // RowMenu comes first because it stores the clicked row in Targets.PopupNode, which
    // RemoveStreamUpdate reads through UpdateTreeActions. The host then updates its own actions,
    // and only after that does the menu open.
    connect(m_tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (QMenu* menu = RowMenu(m_tree->indexAt(pos))) {
            UpdateTreeActions();
            m_host.RowMenuOpening();
            menu->popup(m_tree->viewport()->mapToGlobal(pos));
        }
    });
    connect(m_tree, &QAbstractItemView::doubleClicked, this, &ProjectTreePanel::DblClick);
    // A click on a source stream that was selected already opens its
    // offset editor, as the stream count row's hint says.
    m_treeViewport = m_tree->viewport();
    m_tree->viewport()->installEventFilter(this);
    // It waits out the double-click time: the editor opened at once would
    // take the second click of a double click (on its frame, its close
    // button), and the caret with it.
    m_clickEdit = new QTimer(this);
    m_clickEdit->setSingleShot(true);
    // Much can change during the wait. The persistent index turns invalid if the row goes, and the
    // row must still be current, selected and editable with no other editor open.
    connect(m_clickEdit, &QTimer::timeout, this, [this] {
        const QModelIndex node = m_clickEditNode;
        m_clickEditNode = QPersistentModelIndex();
        if (node.isValid() && node == m_tree->currentIndex() &&
            m_tree->selectionModel()->isSelected(node) && !m_tree->IsEditing() && CanEdit(node))
            m_tree->EditNode(node);
    });
    // Opens nothing for the click that first selects a row: the row has to match the one
    // eventFilter recorded at the press. The record is cleared at once, so one press serves one
    // click.
    connect(m_tree, &QAbstractItemView::clicked, this, [this](const QModelIndex& Node) {
        const bool wasSelected = Node.isValid() && Node == QModelIndex(m_pressedSelected);
        m_pressedSelected = QPersistentModelIndex();
        if (wasSelected && IsStreamOffsetRow(Node) && !m_tree->IsEditing() && CanEdit(Node)) {
            m_clickEditNode = Node;
            m_clickEdit->start(QApplication::doubleClickInterval());
        }
    });
    // Both signals are needed. A Ctrl+click may change the selection alone, and PutCurrentPlace
    // changes the current row alone. One plain click can therefore run FocusChanged twice.
    connect(m_tree->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        FocusChanged();
        UpdateTreeActions();
    });
    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &ProjectTreePanel::FocusChanged);
    // The limits of moving up and down and the expand action depend on the number of roots, which
    // can change without any change of the selection.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(m_model, signal, this, &ProjectTreePanel::UpdateTreeActions);
    connect(m_model, &QAbstractItemModel::modelReset, this, &ProjectTreePanel::UpdateTreeActions);
}

// Runs before the view handles the press, so the selection seen here is still the old one. The
// base class result lets the event go on to the tree.
bool ProjectTreePanel::eventFilter(QObject* Watched, QEvent* Event)
{
    // The second press of a double click arrives as MouseButtonDblClick and records nothing, so it
    // cannot start the click editor again.
    if (Event->type() == QEvent::MouseButtonPress && Watched == m_treeViewport) {
        const auto* press = static_cast<QMouseEvent*>(Event);
        const QModelIndex at = m_tree->indexAt(press->position().toPoint());
        // Only a row that was the one selected and current before this press.
        const bool alone = m_tree->selectionModel()->selectedRows().size() == 1;
        // Any other press, such as the right button or a press on empty space, clears the record.
        m_pressedSelected = press->button() == Qt::LeftButton && at.isValid() && alone &&
                                    at == m_tree->currentIndex() &&
                                    m_tree->selectionModel()->isSelected(at)
                                ? QPersistentModelIndex(at)
                                : QPersistentModelIndex();
    }
    return QObject::eventFilter(Watched, Event);
}

// Goes by the editor's class name, not the row kind, so these names have to match what EditorClass
// returns exactly.
bool ProjectTreePanel::IsStreamOffsetRow(const QModelIndex& Node) const
{
    const QString editor = m_model->EditorClass(Node);
    return editor == QLatin1String("TInAudiostreamPropsEdit") ||
           editor == QLatin1String("TStreamDelayEditLink");
}

// The editor frames are made once and wait hidden in a holder owned by the window; the links get
// this panel, through which they can reach them.
void ProjectTreePanel::BuildEditors(QWidget* Window)
{
    m_frameHolder = new QWidget(Window);
    m_frameHolder->setObjectName(QStringLiteral("EditorFrameHolder"));
    m_frameHolder->hide();
    m_frames.frame_text_edit = new Tframe_text_edit(m_frameHolder);
    m_frames.frame_choice_edit = new Tframe_choice_edit(m_frameHolder);
    m_frames.frame_snaptext_edit = new Tframe_snaptext_edit(m_frameHolder);
    m_frames.frame_list_template = new Tframe_list_template(m_frameHolder);
    m_frames.frame_Thumbnail_settings = new Tframe_Thumbnail_settings(m_frameHolder);
    m_frames.frm_outstream_properties = new Tfrm_outstream_properties(m_frameHolder);
    m_frames.frame_inaudiostream_prop = new Tframe_inaudiostream_prop(m_frameHolder);
    // Direct children only: hiding the widgets inside a frame as well would leave them hidden when
    // the frame is shown.
    for (QWidget* frame : m_frameHolder->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        frame->hide();

    m_tree->OnEditing = [this](const QModelIndex& Node) { return CanEdit(Node); };
    // The model names the editor for the row and CreateEditLink makes it from that name; the
    // column plays no part.
    m_tree->OnCreateEditor = [this](const QModelIndex& Node, int) {
        return CreateEditLink(m_model->EditorClass(Node), *this);
    };
    m_tree->OnEditorOpened = [this](const QModelIndex&) { EditorOpened(); };
    m_tree->OnEdited = [this](const QModelIndex& Node) { Edited(Node); };
}

// ---- helpers -----------------------------------------------------------------------------

TSegmentNodeData* ProjectTreePanel::NodeData(const QModelIndex& Node) const
{
    return m_model->NodeData(Node);
}

void ProjectTreePanel::UpdateMenuOptionNodes()
{
    // The rows read the template's pages when drawn.
    if (m_model->RootCount() == 0)
        return;
    const QModelIndex options = m_model->RootIndex(0);
    // Fixed places under the options root. They have to change together with the order in which
    // the model lays out those rows.
    for (int row : {1, 4}) {
        const QModelIndex i = m_model->index(row, 0, options);
        Q_EMIT m_model->dataChanged(i, i, {TSegmentsModel::RowEnabledRole});
    }
}

void ProjectTreePanel::SyncStreamChecks(const Tinput_titleset* T)
{
    // The check boxes are read from the streams: redrawing them is enough.
    const QModelIndex files = m_model->index(6, 0, m_model->RootOf(T));
    // Row 6 under a title holds its files, and the rows below a file are redrawn as one range.
    // Each file needs its own signal because a dataChanged range must lie under one parent.
    for (int f = 0; f < m_model->rowCount(files); ++f) {
        const QModelIndex file = m_model->index(f, 0, files);
        const int rows = m_model->rowCount(file);
        if (rows > 0)
            Q_EMIT m_model->dataChanged(m_model->index(0, 0, file),
                                        m_model->index(rows - 1, 0, file),
                                        {Qt::CheckStateRole, TSegmentsModel::RowEnabledRole});
    }
}

// Rebuilds the rows first, then redraws the check boxes under the files, which a change of the
// output streams can alter too.
void ProjectTreePanel::RefreshStreamNodes(const Tinput_titleset* T)
{
    m_model->RefreshStreamNodes(T);
    SyncStreamChecks(T);
}

// Ends one level of BeginTreeUpdate. Going from 2 to 1 tells the host nothing, from 1 to 0 tells
// it once, and a call at 0 is ignored.
void ProjectTreePanel::EndTreeUpdate()
{
    if (m_treeUpdates > 0 && --m_treeUpdates == 0)
        m_host.TreeChanged();
}

// Goes down through first children to the first row without any, then makes that the one selected
// and current row. A customizer without a row changes nothing.
void ProjectTreePanel::ShowCustomizerNode(const TMenu_customizer* Customizer)
{
    QModelIndex node = m_model->NodeOf(Customizer);
    while (node.isValid() && m_model->rowCount(node) > 0)
        node = m_model->index(0, 0, node);
    if (!node.isValid())
        return;
    for (QModelIndex p = node.parent(); p.isValid(); p = p.parent())
        m_tree->expand(p);
    m_tree->selectionModel()->setCurrentIndex(node, QItemSelectionModel::ClearAndSelect);
    m_tree->scrollTo(node);
}

// ---- moving titlesets ------------------------------------------------------------------------

QModelIndex ProjectTreePanel::MoveTitleset(int Source, int Target)
{
    // Source and Target are 0-based titleset places, one less than their root rows. Equal or
    // out-of-range places return an invalid index and change nothing.
    const int count = m_host.Project().Count();
    if (Source == Target || Source < 0 || Target < 0 || Source >= count || Target >= count)
        return {};
    m_host.Project().GetTitleset(Source)->SetIndex(Target);
    // Every title between the two places shifts by one. A move from 1 to 3 rebinds roots 2 to 4.
    m_model->RebindRoots(std::min(Source, Target) + 1, std::max(Source, Target) + 1);
    const QModelIndex row = m_model->RootIndex(Target + 1);
    // Adds to the selection, so callers that move several titles clear it afterwards and select
    // what they want.
    m_tree->selectionModel()->select(row, QItemSelectionModel::Select);
    return row;
}

void ProjectTreePanel::DropRows(const std::vector<int>& Rows, const QModelIndex& DropRow,
                                bool Above)
{
    if (m_host.IsConverting() || m_host.IsAddingFiles() || Rows.empty())
        return;
    // The moved titlesets go as one block, in their order, before or after
    // the drop row's titleset (to the front on the DVD options, to the end
    // where there is no row).
    std::vector<Tinput_titleset*> order, moved;
    for (int i = 0; i < m_host.Project().Count(); ++i)
        order.push_back(m_host.Project().GetTitleset(i));
    // Root rows, 1-based. A row listed twice would put its titleset into the new order twice, so
    // duplicates go once sorting has brought them together.
    std::vector<int> rows = Rows;
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (int r : rows)
        moved.push_back(m_host.Project().GetTitleset(r - 1));
    // Null both for the DVD options and for no row; the two are told apart where the place is
    // chosen below.
    Tinput_titleset* target = DropRow.isValid() && DropRow.row() > 0
                                  ? m_host.Project().GetTitleset(DropRow.row() - 1)
                                  : nullptr;
    if (target && std::find(moved.begin(), moved.end(), target) != moved.end())
        return;  // dropped onto itself
    std::erase_if(order, [&](Tinput_titleset* t) {
        return std::find(moved.begin(), moved.end(), t) != moved.end();
    });
    // Found after the erase, which would have invalidated it. With titles A B C D, dropping A and
    // C below D leaves B D, puts the place at the end and gives B D A C.
    auto at = order.end();
    if (DropRow.isValid() && DropRow.row() == 0)
        at = order.begin();
    else if (target)
        at = std::find(order.begin(), order.end(), target) + (Above ? 0 : 1);
    order.insert(at, moved.begin(), moved.end());

    // Has to be taken before the moves, while row numbers still stand for the same titlesets.
    const CurrentPlace current = TakeCurrentPlace(*m_tree, m_host.Project());
    BeginTreeUpdate();
    // Each change of the selection runs FocusChanged, so the preview goes to the logo while
    // nothing is selected.
    m_tree->selectionModel()->clearSelection();
    // Settles the places from the front. Those before i are final, so a titleset comes from i or
    // later and only shifts others behind them. Its index is read anew because earlier moves may
    // have changed it.
    for (int i = 0; i < int(order.size()); ++i)
        MoveTitleset(order[size_t(i)]->Index(), i);
    // Drops the rows MoveTitleset selected along the way, which include titles that were not
    // dragged.
    m_tree->selectionModel()->clearSelection();
    for (Tinput_titleset* t : moved)
        m_tree->selectionModel()->select(m_model->RootOf(t), QItemSelectionModel::Select);
    // The place is looked up by titleset, so the current row follows its title to the new root.
    if (current.titleset)
        PutCurrentPlace(*m_tree, current, m_model->RootOf(current.titleset));
    EndTreeUpdate();
}

void ProjectTreePanel::UpdateTreeActions()
{
    RemoveSegmentUpdate();
    UpUpdate();
    DownUpdate();
    ToggleExpandUpdate();
    RemoveStreamUpdate();
}

// The topmost selected row decides. With a title first and other rows after it the action is
// enabled, and RemoveSegmentExecute picks out the titles.
void ProjectTreePanel::RemoveSegmentUpdate()
{
    const QModelIndexList rows = TopSelected(*m_tree);
    m_removeSegment->setEnabled(!m_host.IsConverting() && !m_host.IsAddingFiles() &&
                                !rows.isEmpty() && m_model->Kind(rows.front()) == RK_TITLESET_ROOT);
}

// The topmost selected row decides what Delete means. For rows that are neither titles nor
// chapters RemoveSegmentExecute finds its action disabled and returns.
void ProjectTreePanel::DeleteSelected()
{
    const QModelIndexList rows = TopSelected(*m_tree);
    if (rows.isEmpty())
        return;
    if (m_model->Kind(rows.front()) == RK_CHAPTER)
        m_host.RemoveSelectedChapters();
    else
        RemoveSegmentExecute();
}

void ProjectTreePanel::RemoveSegmentExecute()
{
    // DeleteSelected calls this directly, without looking at the action, so the state is worked
    // out afresh.
    RemoveSegmentUpdate();
    if (!m_removeSegment->isEnabled())
        return;
    // Collected as pointers before anything is deleted, since each deletion shifts the rows below
    // it.
    std::vector<Tinput_titleset*> titlesets;
    for (const QModelIndex& r : TopSelected(*m_tree))
        if (m_model->Kind(r) == RK_TITLESET_ROOT && NodeData(r)->titleset)
            titlesets.push_back(NodeData(r)->titleset);
    if (titlesets.empty())
        return;
    // The preview may read a titleset that goes now.
    m_host.PreviewTitle(nullptr);
    for (Tinput_titleset* t : titlesets) {
        // Both may point at the row about to go or below it, so they are emptied before the model
        // changes.
        Targets.PopupNode = QPersistentModelIndex();
        Targets.SelectedTitleNode = QPersistentModelIndex();
        BeginTreeUpdate();
        // The row goes before the titleset, because RootOf and Index need the titleset while it is
        // still in the project. It is not used after Delete.
        const int row = m_model->RootOf(t).row();
        m_model->DeleteRoot(row);
        m_host.Project().Delete(t->Index());
        EndTreeUpdate();
    }
    // A single root left is the DVD options without any title; tree and project then start over
    // empty.
    if (m_model->RootCount() <= 1) {
        m_model->Clear();
        m_host.Project().Clear();
    }
    m_model->RefreshRoots();
    // The calls made from the loop came before the clearing and refreshing above, so the host is
    // told once more.
    m_host.TreeChanged();
    UpdateTreeActions();
}

// Root row 1 is the first title, as row 0 holds the DVD options, so moving up starts at row 2.
void ProjectTreePanel::UpUpdate()
{
    const QModelIndexList rows = TopSelected(*m_tree);
    m_up->setEnabled(!m_host.IsConverting() && !m_host.IsAddingFiles() && !rows.isEmpty() &&
                     m_model->Kind(rows.front()) == RK_TITLESET_ROOT && rows.front().row() > 1);
}

// The lowest selected row decides here. With three titles RootCount is 4 and the last title sits
// at row 3, so rows 1 and 2 can go down.
void ProjectTreePanel::DownUpdate()
{
    const QModelIndexList rows = TopSelected(*m_tree);
    m_down->setEnabled(!m_host.IsConverting() && !m_host.IsAddingFiles() && !rows.isEmpty() &&
                       m_model->Kind(rows.back()) == RK_TITLESET_ROOT &&
                       rows.back().row() < m_model->RootCount() - 1);
}

void ProjectTreePanel::MoveSelectedTitlesets(int Step)
{
    if (m_host.IsConverting() || m_host.IsAddingFiles())
        return;
    // Rows show titlesets by their place: a move rebinds them, so the
    // selection is made again by titleset once every move is done.
    std::vector<Tinput_titleset*> titlesets;
    // Persistent, so that a row lost in the moves turns invalid and is passed over when the
    // selection is made again.
    QList<QPersistentModelIndex> others;
    for (const QModelIndex& r : TopSelected(*m_tree)) {
        if (m_model->Kind(r) == RK_TITLESET_ROOT)
            titlesets.push_back(NodeData(r)->titleset);
        else
            others << QPersistentModelIndex(r);
    }
    // Going down, the lowest title moves first. Otherwise neighbours at 0 and 1 would undo each
    // other: the first goes to 1 and pushes the second to 0, then the second goes back to 1.
    if (Step > 0)
        std::reverse(titlesets.begin(), titlesets.end());
    // The keyboard's row goes with the title it shows.
    const CurrentPlace current = TakeCurrentPlace(*m_tree, m_host.Project());
    m_tree->selectionModel()->clearSelection();
    std::vector<Tinput_titleset*> reselect;
    BeginTreeUpdate();
    for (Tinput_titleset* t : titlesets) {
        // Read for each title in turn, since the moves before it may have shifted its place.
        const int from = t->Index();
        const int to = from + Step;
        if (to >= 0 && to < m_host.Project().Count()) {
            m_tree->scrollTo(m_model->RootOf(t));
            MoveTitleset(from, to);
            reselect.push_back(t);
        } else if (Step > 0) {
            // The last title stays, selected; the first one going up stays unselected.
            reselect.push_back(t);
        }
    }
    EndTreeUpdate();
    m_tree->selectionModel()->clearSelection();
    for (Tinput_titleset* t : reselect)
        m_tree->selectionModel()->select(m_model->RootOf(t), QItemSelectionModel::Select);
    for (const QPersistentModelIndex& r : others)
        if (r.isValid())
            m_tree->selectionModel()->select(r, QItemSelectionModel::Select);
    // Comes after the selection because a change of the current row runs FocusChanged, which
    // previews by the current row when exactly one row is selected.
    if (current.titleset)
        PutCurrentPlace(*m_tree, current, m_model->RootOf(current.titleset));
    UpdateTreeActions();
}

// One root is the DVD options alone; there has to be a title as well.
void ProjectTreePanel::ToggleExpandUpdate()
{
    m_toggleExpand->setEnabled(m_model->RootCount() > 1);
}

// m_expanded remembers the last toggle, not what the rows look like. Roots opened or closed by
// hand do not change it, and all roots, the DVD options too, get the same state.
void ProjectTreePanel::ToggleExpandExecute()
{
    m_expanded = !m_expanded;
    for (int row = 0; row < m_model->RootCount(); ++row)
        m_tree->setExpanded(m_model->RootIndex(row), m_expanded);
}

void ProjectTreePanel::RemoveStreamUpdate()
{
    // Works on the row whose menu was asked for last, not on the selection; RowMenu sets it.
    const TSegmentRowKind kind = m_model->Kind(Targets.PopupNode);
    const bool stream =
        Targets.PopupNode.isValid() && (kind == RK_AUDIO_STREAM || kind == RK_SUBTITLE_STREAM);
    m_removeStream->setEnabled(!m_host.IsConverting() && !m_host.IsAddingFiles() && stream);
    // The subtitles row and its streams speak of subtitles, enabled or not.
    const bool subtitle = kind == RK_SUBTITLE_STREAM || kind == RK_TS_SUBTITLE;
    m_removeStream->setText(
        m_mainTexts->Translate(subtitle ? kRemoveSubtitleCaption : kRemoveAudioCaption));
    m_removeStream->setToolTip(
        m_mainTexts->Translate(subtitle ? kRemoveSubtitleHint : kRemoveAudioHint));
}

void ProjectTreePanel::RemoveStreamExecute()
{
    // The action may be triggered after the state changed, so it is worked out again before
    // anything is removed.
    RemoveStreamUpdate();
    if (!m_removeStream->isEnabled())
        return;
    const TSegmentNodeData* data = NodeData(Targets.PopupNode);
    Tinput_titleset* t = data ? data->titleset : nullptr;
    const TSegmentNode* node = m_model->Node(Targets.PopupNode);
    // The stream as the row stands now (the list may have been rebuilt).
    const Tbase_output_streams* list = data ? data->stream_list : nullptr;
    // Param is the stream's place in the list. A place past the end gives null, and nothing is
    // removed.
    const Tbase_output_stream* stream =
        list && node && node->Param < list->Count() ? list->GetItem(node->Param) : nullptr;
    // Emptied before the refresh, which may take this row away. The titleset and stream were read
    // from it above, and the index is not needed again.
    Targets.PopupNode = QPersistentModelIndex();
    // When the titleset refuses there is nothing new to show, so the rows are left alone.
    if (t && stream && t->DisableOutputStream(stream))
        RefreshStreamNodes(t);
    UpdateTreeActions();
}

// ---- context menu, focus, double click, editing ----------------------------------------------

QMenu* ProjectTreePanel::RowMenu(const QModelIndex& Node)
{
    // During a conversion every row, and empty space too, gets the priority menu, and Targets keep
    // their earlier rows.
    if (m_host.IsConverting())
        return m_priorityMenu;
    // Set before the menu is chosen, so a row without a menu still becomes the target and a click
    // on empty space clears both.
    Targets.PopupNode = Node;
    Targets.SelectedTitleNode = m_model->RootOfIndex(Node);
    if (!Node.isValid())
        return nullptr;
    const TSegmentNode* node = m_model->Node(Node);
    switch (node->Kind) {
        case RK_TITLESET_ROOT:
            return m_segmentsMenu;
        case RK_TS_AUDIO:
        case RK_TS_SUBTITLE:
        case RK_AUDIO_STREAM:
        case RK_SUBTITLE_STREAM:
            return m_streamMenu;
        case RK_TS_CHAPTERS:
        case RK_CHAPTER:
            return m_chapterMenu;
        case RK_TS_VIDEO:
            return m_videoMenu;
        // Just an audio stream of a source file has a menu here; null means none is shown.
        case RK_FILE_INFO: {
            const TSegmentNodeData& d = node->Data;
            return d.input_stream && d.input_stream->GetStreamType() == kStreamKindAudio
                       ? m_inputAudioMenu
                       : nullptr;
        }
        default:
            return nullptr;
    }
}

void ProjectTreePanel::FocusChanged()
{
    // The pane shows the conversion's frames meanwhile, so moving through the tree must not
    // replace them.
    if (m_host.IsConverting())
        return;
    const QModelIndexList selected = m_tree->selectionModel()->selectedRows();
    const QModelIndex focused = m_tree->currentIndex();
    // With no row or several selected there is no single title to act on: the title node is
    // emptied and the logo shown.
    if (selected.size() != 1) {
        Targets.SelectedTitleNode = QPersistentModelIndex();
        m_host.ShowPreview(PM_LOGO);
        return;
    }
    if (!focused.isValid()) {
        Targets.PopupNode = QPersistentModelIndex();
        Targets.SelectedTitleNode = QPersistentModelIndex();
        m_host.ShowPreview(PM_LOGO);
        return;
    }
    Targets.SelectedTitleNode = m_model->RootOfIndex(focused);
    const TSegmentNode* node = m_model->Node(focused);
    auto previewTitleset = [this](Tinput_titleset* t) { m_host.PreviewTitle(t); };
    switch (node->Kind) {
        case RK_OPTIONS_ROOT:
            m_host.ShowPreview(PM_TEMPLATE);
            break;
        case RK_TITLESET_ROOT:
            previewTitleset(node->Data.titleset);
            break;
        // These rows count as having no selected title, although they lie under a root; the
        // preview stays as it is.
        case RK_TITLE_MENU_TEXT:
        case RK_TITLE_MENU_THUMB:
            Targets.SelectedTitleNode = QPersistentModelIndex();
            break;
        // A file without video has no picture to show and gets the logo. One with video previews
        // its whole titleset.
        case RK_FILE: {
            const TBase_av_file* f = node->Data.file;
            if (f && (f->av_file_type == AVF_AUDIOVIDEO || f->av_file_type == AVF_VIDEO))
                previewTitleset(node->Data.titleset);
            else
                m_host.ShowPreview(PM_LOGO);
            break;
        }
        // Other rows leave the preview alone; their title is already stored in SelectedTitleNode.
        default:
            break;
    }
}

// Decides without changing anything. DBL_NONE stands both for a blocked state (converting, preview
// off) and for a row without an action of its own, so DblClick tests the state again before it
// tries an editor.
ProjectTreePanel::TDblClickAction ProjectTreePanel::DblClickAction(const QModelIndex& Node) const
{
    const TSegmentNode* node = m_model->Node(Node);
    if (!node || m_host.IsConverting() || m_host.PreviewOff())
        return DBL_NONE;
    switch (node->Kind) {
        case RK_OPT_TEMPLATE:
        case RK_OPT_DISC_NAME:
            return DBL_EDIT;
        case RK_OPT_AUTO_PLAY:
        case RK_OPT_LOOP:
        case RK_OPT_SEQUENTIAL:
        case RK_OPT_DIRECT_PLAY:
            return DBL_OPTION_OFF;
        case RK_OPT_TEXT_STYLES:
            return DBL_STYLE_EDITOR;
        case RK_OPT_GROUP:
        case RK_TITLE_MENU_TEXT:
        case RK_TITLE_MENU_THUMB:
        case RK_AUDIO_STREAM:
        case RK_CHAPTER:
        case RK_TS_GROUP:
        case RK_PIC_RESOLUTION:
        case RK_PIC_STANDARD:
        case RK_PIC_SCREEN:
        case RK_PIC_RESIZE:
        case RK_PIC_DEINTERLACE:
        case RK_CHAPTER_TEXT:
        case RK_CHAPTER_THUMB:
        case RK_TS_GROUP_MEMBER:
            return DBL_EDIT;
        default:
            return DBL_NONE;
    }
}

void ProjectTreePanel::DblClick(const QModelIndex& Node)
{
    // The double click is not the single click it began with.
    m_clickEdit->stop();
    m_clickEditNode = QPersistentModelIndex();
    switch (DblClickAction(Node)) {
        case DBL_EDIT:
            // The editing rule may still refuse; the editors open through the view.
            if (CanEdit(Node))
                m_tree->EditNode(Node);
            break;
        case DBL_OPTION_OFF:
            // A double click always leaves the option off.
            m_model->setData(Node, int(Qt::Unchecked), Qt::CheckStateRole);
            break;
        case DBL_STYLE_EDITOR:
            // The row is disabled while there are no templates.
            if (m_model->RowEnabled(Node))
                m_host.OpenTemplateStyles();
            break;
        case DBL_NONE:
            // Every other row with an editor (a source stream's delay) opens
            // it too, selected or not; an editor open on it already keeps it.
            if (!m_host.IsConverting() && !m_host.PreviewOff() && CanEdit(Node) &&
                !(m_tree->IsEditing() &&
                  m_tree->EditedNode().siblingAtColumn(Node.column()) == Node))
                m_tree->EditNode(Node);
            break;
    }
}

// The one rule for editing, used by the tree's OnEditing, the click timer and DblClick: a row can
// be edited when the model names an editor for it.
bool ProjectTreePanel::CanEdit(const QModelIndex& Node) const
{
    return !m_model->EditorClass(Node).isEmpty();
}

void ProjectTreePanel::EditorOpened()
{
    // Delete belongs to the editor meanwhile (its links keep Enter from the
    // convert button).
    m_deleteKey->setShortcut(QKeySequence());
}

// Gives Delete back to the tree after EditorOpened took it. An edit of the template row also shows
// the template picture.
void ProjectTreePanel::Edited(const QModelIndex& Node)
{
    m_deleteKey->setShortcut(QKeySequence(kDeleteKey));
    if (m_model->Kind(Node) == RK_OPT_TEMPLATE)
        m_host.ShowPreview(PM_TEMPLATE);
}

// Tries to keep the typed value first and cancels only when that fails. Without an open editor it
// does nothing.
void ProjectTreePanel::EndEdit()
{
    // A value the editor refuses is dropped rather than left open.
    if (m_tree->IsEditing() && !m_tree->EndEditNode())
        m_tree->CancelEditNode();
}

void ProjectTreePanel::CancelEdit()
{
    m_tree->CancelEditNode();
}

bool ProjectTreePanel::IsEditing() const
{
    return m_tree->IsEditing();
}

}  // namespace kf
