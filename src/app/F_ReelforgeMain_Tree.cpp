// The main window's project tree: its toolbar actions, context menus,
// focus, double click, editing rule, drag and drop and the helpers other
// features call.
#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QStyle>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "app/C_TextStorage.h"
#include "app/F_ReelforgeMain.h"
#include "app/U_ExtensionFilter.h"
#include "app/core/adding_sources.h"
#include "app/frames/segments_delegate.h"
#include "app/frames/segments_model.h"
#include "foundation/utils.h"
#include "input/preview.h"
#include "model/menu_templates.h"
#include "model/titlesets.h"

namespace kf {

namespace {

const QString kRemoveAudioCaption = QStringLiteral("Remove audio stream");
const QString kRemoveAudioHint =
    QStringLiteral("Remove this audio stream (all the matching input will be disabled)");
const QString kRemoveSubtitleCaption = QStringLiteral("Remove subtitle stream");
const QString kRemoveSubtitleHint =
    QStringLiteral("Remove this subtitle stream (all the matching input will be disabled)");
constexpr int kDeleteKey = Qt::Key_Delete;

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

// Selected rows from top to bottom, without those whose parent is selected too.
QModelIndexList TopSelected(const QTreeView& view)
{
    QModelIndexList rows = view.selectionModel()->selectedRows();
    // Top to bottom is the tree's order of rows.
    auto path = [](QModelIndex i) {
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
        for (QModelIndex p = r.parent(); p.isValid() && !under; p = p.parent())
            under = view.selectionModel()->isSelected(p);
        if (!under)
            top << r;
    }
    return top;
}

}  // namespace

void TFrm_ReelforgeMain::BuildTreeControls()
{
    TVSegments->setItemDelegate(new TSegmentsDelegate(TVSegments));
    TVSegments->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TVSegments->setMinimumSize(kMinTreeSide, kMinTreeSide);
    TVSegments->setContextMenuPolicy(Qt::CustomContextMenu);
    TVSegments->setDragEnabled(true);
    TVSegments->setAcceptDrops(true);
    TVSegments->setDropIndicatorShown(true);
    TVSegments->setDragDropMode(QAbstractItemView::DragDrop);
    TVSegments->setDefaultDropAction(Qt::MoveAction);
    TVSegments->setMouseTracking(true);

    SegmentsModel->Converting = [this] { return Converting(); };
    SegmentsModel->ConvertingTitle = [this] { return Converting() ? FCurrentTitle : 0; };
    SegmentsModel->TemplatesAvailable = [this] { return FTemplates && FTemplates->Count() > 0; };
    SegmentsModel->HtmlTexts = Htm_ts;
    SegmentsModel->MenuTexts = Menu_ts;
    SegmentsModel->OnDropFiles = [this](const QStringList& names, const QModelIndex& row,
                                        bool above) { TVSegmentsDropFiles(names, row, above); };
    SegmentsModel->OnDropRows = [this](const std::vector<int>& rows, const QModelIndex& row,
                                       bool above) { TVSegmentsDropRows(rows, row, above); };

    ActRemoveSegment = TreeAction(this, "ActRemoveSegment", QStringLiteral("Remove title"));
    ActRemoveSegment->setShortcut(QKeySequence(kDeleteKey));
    ActUp = TreeAction(this, "ActUp", QStringLiteral("Move title up"));
    ActUp->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Up));
    ActDown = TreeAction(this, "ActDown", QStringLiteral("Move title down"));
    ActDown->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Down));
    ActToggleExpand = TreeAction(this, "ActToggleExpand", QStringLiteral("Expand/Collapse tree"));
    ActRemoveStream = TreeAction(this, "ActRemoveStream", kRemoveAudioCaption);
    for (QAction* a : {ActRemoveSegment, ActUp, ActDown})
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    TVSegments->addActions({ActRemoveSegment, ActUp, ActDown});
    connect(ActRemoveSegment, &QAction::triggered, this,
            &TFrm_ReelforgeMain::ActRemoveSegmentExecute);
    connect(ActUp, &QAction::triggered, this, &TFrm_ReelforgeMain::ActUpExecute);
    connect(ActDown, &QAction::triggered, this, &TFrm_ReelforgeMain::ActDownExecute);
    connect(ActToggleExpand, &QAction::triggered, this,
            &TFrm_ReelforgeMain::ActToggleExpandExecute);
    connect(ActRemoveStream, &QAction::triggered, this,
            &TFrm_ReelforgeMain::ActRemoveStreamExecute);

    // The tree's toolbar beside it, in the titles tab.
    Tb_Tree_tools = new QToolBar(Tw_Segments);
    Tb_Tree_tools->setObjectName(QStringLiteral("Tb_Tree_tools"));
    Tb_Tree_tools->setOrientation(Qt::Vertical);
    Tb_Tree_tools->setToolButtonStyle(Qt::ToolButtonIconOnly);
    const struct {
        QAction* action;
        QStyle::StandardPixmap icon;
    } icons[] = {
        {ActAddSegment, QStyle::SP_FileDialogNewFolder},
        {ActRemoveSegment, QStyle::SP_TrashIcon},
        {ActUp, QStyle::SP_ArrowUp},
        {ActDown, QStyle::SP_ArrowDown},
        {ActToggleExpand, QStyle::SP_ToolBarVerticalExtensionButton},
    };
    for (const auto& i : icons)
        i.action->setIcon(style()->standardIcon(i.icon));
    Tb_Tree_tools->addActions({ActAddSegment, ActRemoveSegment, ActUp, ActDown, ActToggleExpand});
    auto* page = new QWidget(Tw_Segments);
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    const int at = Tw_Segments->indexOf(TVSegments);
    const QString title = Tw_Segments->tabText(at);
    Tw_Segments->removeTab(at);
    row->addWidget(TVSegments, 1);
    row->addWidget(Tb_Tree_tools);
    Tw_Segments->insertTab(at, page, title);
    TVSegments->show();  // moved to the page, it is shown again

    Popm_segments = TreeMenu(this, "Popm_segments");
    Popm_segments->addActions({ActAppendSegment, ActRemoveSegment, ActUp, ActDown});
    Popm_Stream_actions = TreeMenu(this, "Popm_Stream_actions");
    Popm_Stream_actions->addActions({ActAddStream, ActRemoveStream});
    popm_chapter_actions = TreeMenu(this, "popm_chapter_actions");
    popm_video_settings = TreeMenu(this, "popm_video_settings");
    popm_input_audio_actions = TreeMenu(this, "popm_input_audio_actions");
    popm_convpriority = TreeMenu(this, "popm_convpriority");
    popm_convpriority->addActions(MnuPriority->actions());

    connect(TVSegments, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (QMenu* menu = TVSegmentsContextMenu(TVSegments->indexAt(pos))) {
            UpdateTreeActions();
            UpdateSourceActions();
            menu->popup(TVSegments->viewport()->mapToGlobal(pos));
        }
    });
    connect(TVSegments, &QAbstractItemView::doubleClicked, this,
            &TFrm_ReelforgeMain::TVSegmentsDblClick);
    connect(TVSegments->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        TVSegmentsFocusChanged();
        UpdateTreeActions();
    });
    connect(TVSegments->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &TFrm_ReelforgeMain::TVSegmentsFocusChanged);
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(SegmentsModel, signal, this, &TFrm_ReelforgeMain::UpdateTreeActions);
    connect(SegmentsModel, &QAbstractItemModel::modelReset, this,
            &TFrm_ReelforgeMain::UpdateTreeActions);
    UpdateTreeActions();
    BuildTreeEditors();
}

// ---- helpers -----------------------------------------------------------------------------

TSegmentNodeData* TFrm_ReelforgeMain::GetSegmentNodeData(const QModelIndex& Node) const
{
    return SegmentsModel->NodeData(Node);
}

void TFrm_ReelforgeMain::UpdateMenuOptionNodes()
{
    // The rows read the template's pages when drawn.
    if (SegmentsModel->RootCount() == 0)
        return;
    const QModelIndex options = SegmentsModel->RootIndex(0);
    for (int row : {1, 4}) {
        const QModelIndex i = SegmentsModel->index(row, 0, options);
        Q_EMIT SegmentsModel->dataChanged(i, i, {TSegmentsModel::RowEnabledRole});
    }
}

void TFrm_ReelforgeMain::SyncStreamChecks(const Tinput_titleset* T)
{
    // The check boxes are read from the streams: redrawing them is enough.
    const QModelIndex files = SegmentsModel->index(6, 0, SegmentsModel->RootOf(T));
    for (int f = 0; f < SegmentsModel->rowCount(files); ++f) {
        const QModelIndex file = SegmentsModel->index(f, 0, files);
        const int rows = SegmentsModel->rowCount(file);
        if (rows > 0)
            Q_EMIT SegmentsModel->dataChanged(SegmentsModel->index(0, 0, file),
                                              SegmentsModel->index(rows - 1, 0, file),
                                              {Qt::CheckStateRole, TSegmentsModel::RowEnabledRole});
    }
}

void TFrm_ReelforgeMain::RefreshStreamNodes(const Tinput_titleset* T)
{
    SegmentsModel->RefreshStreamNodes(T);
    SyncStreamChecks(T);
}

QModelIndex TFrm_ReelforgeMain::VisibleNodeAtOrBefore(const QModelIndex& Node) const
{
    auto visible = [this](const QModelIndex& i) {
        for (QModelIndex p = i.parent(); p.isValid(); p = p.parent())
            if (!TVSegments->isExpanded(p))
                return false;
        return true;
    };
    QModelIndex at = Node;
    while (at.isValid() && !visible(at))
        at = at.parent();
    return at;
}

void TFrm_ReelforgeMain::EndTreeUpdate()
{
    if (m_treeUpdates > 0 && --m_treeUpdates == 0)
        UpdateProjectSummary();
}

void TFrm_ReelforgeMain::ShowCustomizerNode(const TMenu_customizer* Customizer)
{
    QModelIndex node = SegmentsModel->NodeOf(Customizer);
    while (node.isValid() && SegmentsModel->rowCount(node) > 0)
        node = SegmentsModel->index(0, 0, node);
    if (!node.isValid())
        return;
    for (QModelIndex p = node.parent(); p.isValid(); p = p.parent())
        TVSegments->expand(p);
    TVSegments->selectionModel()->setCurrentIndex(node, QItemSelectionModel::ClearAndSelect);
    TVSegments->scrollTo(node);
}

// ---- moving titlesets ------------------------------------------------------------------------

QModelIndex TFrm_ReelforgeMain::MoveTitleset(int Source, int Target)
{
    const int count = FProject->Count();
    if (Source == Target || Source < 0 || Target < 0 || Source >= count || Target >= count)
        return {};
    FProject->GetTitleset(Source)->SetIndex(Target);
    SegmentsModel->RebindRoots(std::min(Source, Target) + 1, std::max(Source, Target) + 1);
    const QModelIndex row = SegmentsModel->RootIndex(Target + 1);
    TVSegments->selectionModel()->select(row, QItemSelectionModel::Select);
    return row;
}

void TFrm_ReelforgeMain::TVSegmentsDropRows(const std::vector<int>& Rows,
                                            const QModelIndex& DropRow, bool Above)
{
    if (Converting() || m_addingFiles || Rows.empty())
        return;
    // The moved titlesets go as one block, in their order, before or after
    // the drop row's titleset (to the front on the DVD options, to the end
    // where there is no row).
    std::vector<Tinput_titleset*> order, moved;
    for (int i = 0; i < FProject->Count(); ++i)
        order.push_back(FProject->GetTitleset(i));
    std::vector<int> rows = Rows;
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (int r : rows)
        moved.push_back(FProject->GetTitleset(r - 1));
    Tinput_titleset* target =
        DropRow.isValid() && DropRow.row() > 0 ? FProject->GetTitleset(DropRow.row() - 1) : nullptr;
    if (target && std::find(moved.begin(), moved.end(), target) != moved.end())
        return;  // dropped onto itself
    std::erase_if(order, [&](Tinput_titleset* t) {
        return std::find(moved.begin(), moved.end(), t) != moved.end();
    });
    auto at = order.end();
    if (DropRow.isValid() && DropRow.row() == 0)
        at = order.begin();
    else if (target)
        at = std::find(order.begin(), order.end(), target) + (Above ? 0 : 1);
    order.insert(at, moved.begin(), moved.end());

    BeginTreeUpdate();
    TVSegments->selectionModel()->clearSelection();
    for (int i = 0; i < int(order.size()); ++i)
        MoveTitleset(order[size_t(i)]->Index(), i);
    TVSegments->selectionModel()->clearSelection();
    for (Tinput_titleset* t : moved)
        TVSegments->selectionModel()->select(SegmentsModel->RootOf(t), QItemSelectionModel::Select);
    EndTreeUpdate();
}

void TFrm_ReelforgeMain::TVSegmentsDropFiles(const QStringList& Names, const QModelIndex& DropRow,
                                             bool Above)
{
    if (Converting() || Names.isEmpty())
        return;
    if (m_addingFiles) {
        // The running batch takes them after its own.
        FPendingFiles << Names;
        return;
    }
    QStringList rest;
    Tinput_titleset* titleset =
        GetSegmentNodeData(DropRow) ? GetSegmentNodeData(DropRow)->titleset : nullptr;
    Tinput_file* first =
        titleset && titleset->FileSet().Count() > 0 ? titleset->FileSet().GetItem(0) : nullptr;
    for (const QString& name : Names) {
        if (first && FExtensionFilter.IsSupported(name, FileKinds({FK_SUBTITLE}))) {
            // A subtitle dropped on a title joins that title.
            if (AddSubtitleFile(*first, name)) {
                RebuildOutputStreams(*titleset, SourceDefaults());
                RefreshStreamNodes(titleset);
            }
            continue;
        }
        rest << name;
    }
    if (rest.isEmpty())
        return;
    FPendingFiles << rest;
    AddFiles(DropRow, Above ? amInsertBefore : amInsertAfter);
}

// ---- actions --------------------------------------------------------------------------------

void TFrm_ReelforgeMain::UpdateTreeActions()
{
    ActRemoveSegmentUpdate();
    ActUpUpdate();
    ActDownUpdate();
    ActToggleExpandUpdate();
    ActRemoveStreamUpdate();
}

void TFrm_ReelforgeMain::ActRemoveSegmentUpdate()
{
    const QModelIndexList rows = TopSelected(*TVSegments);
    ActRemoveSegment->setEnabled(!Converting() && !m_addingFiles && !rows.isEmpty() &&
                                 SegmentsModel->Kind(rows.front()) == RK_TITLESET_ROOT);
}

void TFrm_ReelforgeMain::ActRemoveSegmentExecute()
{
    ActRemoveSegmentUpdate();
    if (!ActRemoveSegment->isEnabled())
        return;
    std::vector<Tinput_titleset*> titlesets;
    for (const QModelIndex& r : TopSelected(*TVSegments))
        if (SegmentsModel->Kind(r) == RK_TITLESET_ROOT && GetSegmentNodeData(r)->titleset)
            titlesets.push_back(GetSegmentNodeData(r)->titleset);
    if (titlesets.empty())
        return;
    // The preview may read a titleset that goes now.
    SetPreviewMode(PM_LOGO);
    if (FPreviewStack)
        FPreviewStack->LoadTitleset(nullptr);
    for (Tinput_titleset* t : titlesets) {
        FPopupNode = QPersistentModelIndex();
        FSelectedTitleNode = QPersistentModelIndex();
        BeginTreeUpdate();
        const int row = SegmentsModel->RootOf(t).row();
        SegmentsModel->DeleteRoot(row);
        FProject->Delete(t->Index());
        EndTreeUpdate();
    }
    if (SegmentsModel->RootCount() <= 1) {
        SegmentsModel->Clear();
        FProject->Clear();
    }
    SegmentsModel->RefreshRoots();
    UpdateProjectSummary();
    UpdateTreeActions();
}

void TFrm_ReelforgeMain::ActUpUpdate()
{
    const QModelIndexList rows = TopSelected(*TVSegments);
    ActUp->setEnabled(!Converting() && !m_addingFiles && !rows.isEmpty() &&
                      SegmentsModel->Kind(rows.front()) == RK_TITLESET_ROOT &&
                      rows.front().row() > 1);
}

void TFrm_ReelforgeMain::ActDownUpdate()
{
    const QModelIndexList rows = TopSelected(*TVSegments);
    ActDown->setEnabled(!Converting() && !m_addingFiles && !rows.isEmpty() &&
                        SegmentsModel->Kind(rows.back()) == RK_TITLESET_ROOT &&
                        rows.back().row() < SegmentsModel->RootCount() - 1);
}

void TFrm_ReelforgeMain::ActUpExecute()
{
    MoveSelectedTitlesets(-1);
}

void TFrm_ReelforgeMain::ActDownExecute()
{
    MoveSelectedTitlesets(1);
}

void TFrm_ReelforgeMain::MoveSelectedTitlesets(int Step)
{
    if (Converting() || m_addingFiles)
        return;
    // Rows show titlesets by their place: a move rebinds them, so the
    // selection is made again by titleset once every move is done.
    std::vector<Tinput_titleset*> titlesets;
    QList<QPersistentModelIndex> others;
    for (const QModelIndex& r : TopSelected(*TVSegments)) {
        if (SegmentsModel->Kind(r) == RK_TITLESET_ROOT)
            titlesets.push_back(GetSegmentNodeData(r)->titleset);
        else
            others << QPersistentModelIndex(r);
    }
    if (Step > 0)
        std::reverse(titlesets.begin(), titlesets.end());
    TVSegments->selectionModel()->clearSelection();
    std::vector<Tinput_titleset*> reselect;
    BeginTreeUpdate();
    for (Tinput_titleset* t : titlesets) {
        const int from = t->Index();
        const int to = from + Step;
        if (to >= 0 && to < FProject->Count()) {
            TVSegments->scrollTo(SegmentsModel->RootOf(t));
            MoveTitleset(from, to);
            reselect.push_back(t);
        } else if (Step > 0) {
            // The last title stays, selected; the first one going up stays unselected.
            reselect.push_back(t);
        }
    }
    EndTreeUpdate();
    TVSegments->selectionModel()->clearSelection();
    for (Tinput_titleset* t : reselect)
        TVSegments->selectionModel()->select(SegmentsModel->RootOf(t), QItemSelectionModel::Select);
    for (const QPersistentModelIndex& r : others)
        if (r.isValid())
            TVSegments->selectionModel()->select(r, QItemSelectionModel::Select);
    UpdateTreeActions();
}

void TFrm_ReelforgeMain::ActToggleExpandUpdate()
{
    ActToggleExpand->setEnabled(SegmentsModel->RootCount() > 1);
}

void TFrm_ReelforgeMain::ActToggleExpandExecute()
{
    FExpanded = !FExpanded;
    for (int row = 0; row < SegmentsModel->RootCount(); ++row)
        TVSegments->setExpanded(SegmentsModel->RootIndex(row), FExpanded);
}

void TFrm_ReelforgeMain::ActRemoveStreamUpdate()
{
    const TSegmentRowKind kind = SegmentsModel->Kind(FPopupNode);
    const bool stream =
        FPopupNode.isValid() && (kind == RK_AUDIO_STREAM || kind == RK_SUBTITLE_STREAM);
    ActRemoveStream->setEnabled(!Converting() && !m_addingFiles && stream);
    const bool subtitle = stream && kind == RK_SUBTITLE_STREAM;
    ActRemoveStream->setText(
        main_ts->Translate(subtitle ? kRemoveSubtitleCaption : kRemoveAudioCaption));
    ActRemoveStream->setToolTip(
        main_ts->Translate(subtitle ? kRemoveSubtitleHint : kRemoveAudioHint));
}

void TFrm_ReelforgeMain::ActRemoveStreamExecute()
{
    ActRemoveStreamUpdate();
    if (!ActRemoveStream->isEnabled())
        return;
    const TSegmentNodeData* data = GetSegmentNodeData(FPopupNode);
    Tinput_titleset* t = data ? data->titleset : nullptr;
    const TSegmentNode* node = SegmentsModel->Node(FPopupNode);
    // The stream as the row stands now (the list may have been rebuilt).
    const Tbase_output_streams* list = data ? data->stream_list : nullptr;
    const Tbase_output_stream* stream =
        list && node && node->Param < list->Count() ? list->GetItem(node->Param) : nullptr;
    FPopupNode = QPersistentModelIndex();
    if (t && stream && t->DisableOutputStream(stream))
        RefreshStreamNodes(t);
    UpdateTreeActions();
}

// ---- context menu, focus, double click, editing ----------------------------------------------

QMenu* TFrm_ReelforgeMain::TVSegmentsContextMenu(const QModelIndex& Node)
{
    if (Converting())
        return popm_convpriority;
    FPopupNode = Node;
    FSelectedTitleNode = SegmentsModel->RootOfIndex(Node);
    if (!Node.isValid())
        return nullptr;
    const TSegmentNode* node = SegmentsModel->Node(Node);
    switch (node->Kind) {
        case RK_TITLESET_ROOT:
            return Popm_segments;
        case RK_TS_AUDIO:
        case RK_TS_SUBTITLE:
        case RK_AUDIO_STREAM:
        case RK_SUBTITLE_STREAM:
            return Popm_Stream_actions;
        case RK_TS_CHAPTERS:
        case RK_CHAPTER:
            return popm_chapter_actions;
        case RK_TS_VIDEO:
            return popm_video_settings;
        case RK_FILE_INFO: {
            const TSegmentNodeData& d = node->Data;
            return d.input_stream && d.input_stream->GetStreamType() == kStreamKindAudio
                       ? popm_input_audio_actions
                       : nullptr;
        }
        default:
            return nullptr;
    }
}

void TFrm_ReelforgeMain::TVSegmentsFocusChanged()
{
    if (Converting())
        return;
    const QModelIndexList selected = TVSegments->selectionModel()->selectedRows();
    const QModelIndex focused = TVSegments->currentIndex();
    if (selected.size() != 1) {
        FSelectedTitleNode = QPersistentModelIndex();
        SetPreviewMode(PM_LOGO);
        return;
    }
    if (!focused.isValid()) {
        FPopupNode = QPersistentModelIndex();
        FSelectedTitleNode = QPersistentModelIndex();
        SetPreviewMode(PM_LOGO);
        return;
    }
    FSelectedTitleNode = SegmentsModel->RootOfIndex(focused);
    const TSegmentNode* node = SegmentsModel->Node(focused);
    auto previewTitleset = [this](Tinput_titleset* t) {
        SetPreviewMode(PM_INPUT);
        if (FPreviewStack && t && FPreviewStack->LoadTitleset(t))
            FPreviewStack->StartThread();
    };
    switch (node->Kind) {
        case RK_OPTIONS_ROOT:
            SetPreviewMode(PM_TEMPLATE);
            break;
        case RK_TITLESET_ROOT:
            previewTitleset(node->Data.titleset);
            break;
        case RK_TITLE_MENU_TEXT:
        case RK_TITLE_MENU_THUMB:
            FSelectedTitleNode = QPersistentModelIndex();
            break;
        case RK_FILE: {
            const TBase_av_file* f = node->Data.file;
            if (f && (f->av_file_type == AVF_AUDIOVIDEO || f->av_file_type == AVF_VIDEO))
                previewTitleset(node->Data.titleset);
            else
                SetPreviewMode(PM_LOGO);
            break;
        }
        default:
            break;
    }
}

TFrm_ReelforgeMain::TDblClickAction TFrm_ReelforgeMain::DblClickAction(
    const QModelIndex& Node) const
{
    const TSegmentNode* node = SegmentsModel->Node(Node);
    if (!node || Converting() || FPreviewDisabled)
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

void TFrm_ReelforgeMain::TVSegmentsDblClick(const QModelIndex& Node)
{
    switch (DblClickAction(Node)) {
        case DBL_EDIT:
            // The editing rule may still refuse; the editors open through the view.
            if (TVSegmentsEditing(Node))
                TVSegments->EditNode(Node);
            break;
        case DBL_OPTION_OFF:
            // A double click always leaves the option off.
            SegmentsModel->setData(Node, int(Qt::Unchecked), Qt::CheckStateRole);
            break;
        case DBL_STYLE_EDITOR:
            // The row is disabled while there are no templates.
            if (SegmentsModel->RowEnabled(Node))
                EditTemplateStyles();
            break;
        case DBL_NONE:
            break;
    }
}

bool TFrm_ReelforgeMain::TVSegmentsEditing(const QModelIndex& Node) const
{
    return !SegmentsModel->EditorClass(Node).isEmpty();
}

void TFrm_ReelforgeMain::TVSegmentsEditorOpened()
{
    // Delete belongs to the editor meanwhile (its links keep Enter from the
    // convert button).
    ActRemoveSegment->setShortcut(QKeySequence());
}

void TFrm_ReelforgeMain::TVSegmentsEdited(const QModelIndex& Node)
{
    ActRemoveSegment->setShortcut(QKeySequence(kDeleteKey));
    if (SegmentsModel->Kind(Node) == RK_OPT_TEMPLATE)
        SetPreviewMode(PM_TEMPLATE);
}

bool TFrm_ReelforgeMain::TVSegmentsDragAllowed(const QModelIndex& Node) const
{
    return !Converting() && SegmentsModel->Kind(Node) == RK_TITLESET_ROOT && Node.isValid();
}

void TFrm_ReelforgeMain::EndTreeEdit()
{
    // A value the editor refuses is dropped rather than left open.
    if (TVSegments->IsEditing() && !TVSegments->EndEditNode())
        TVSegments->CancelEditNode();
}

}  // namespace kf
