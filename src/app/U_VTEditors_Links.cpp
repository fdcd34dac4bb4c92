// The in-place editors of the project tree.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "app/F_ReelforgeMain.h"
#include "app/core/U_ReelforgeSettings.h"
#include "app/U_VTEditors.h"
#include "app/core/template_switch.h"
#include "app/frames/fr_Thumbnail_settings.h"
#include "app/frames/fr_choice_edit.h"
#include "app/frames/fr_inaudiostream_prop.h"
#include "app/frames/fr_list_templates.h"
#include "app/frames/fr_outstream_prop.h"
#include "app/frames/fr_snaptext_edit.h"
#include "app/frames/fr_text_edit.h"
#include "app/frames/segments_model.h"
#include "app/min_sec_spin_box.h"
#include "app/time_spin_box.h"
#include "app/tree/project_tree_host.h"
#include "app/tree/project_tree_panel.h"
#include "app/video_choice_texts.h"
#include "model/chapters.h"
#include "model/image_processing.h"
#include "model/menu_customizers.h"
#include "model/menu_templates.h"
#include "model/titlesets.h"

namespace kf {

namespace {

// Chapter starts are kept in microseconds while the chapter spin counts whole seconds; this factor
// converts both ways, so 90 s is stored as 90,000,000.
constexpr int64_t kUsPerSecond = 1'000'000;
constexpr int kRowEditorHeight = 24;
// The thumbnail frame has two rows and starts where the row's image is.
constexpr int kThumbnailShift = 24;
constexpr int kThumbnailHeight = 48;
// The stream frames are a little taller than a row.
constexpr int kStreamFrameExtra = 4;

// The chapter toolbar and its spin item.
constexpr int kToolBarWidth = 120;
// A starting height only: PrepareEdit makes the toolbar taller when the spin needs more.
constexpr int kToolBarHeight = 22;
constexpr int kSpinEditWidth = 100;
// Seconds, the unit of the chapter spin, unlike kDelayStep.
constexpr double kChapterStep = 15;
// The upper limit in seconds when neither a next chapter nor a title length bounds the start. Even
// this value times kUsPerSecond fits in an int64_t.
constexpr double kChapterMaximum = 2147483647;
// Milliseconds, the unit of the delay spin.
constexpr double kDelayStep = 100;

// The rectangle is a copy, and setHeight keeps its top edge, so a taller frame grows downwards
// over the rows below.
QRect WithHeight(QRect r, int height)
{
    r.setHeight(height);
    return r;
}

}  // namespace

// ---- frame-based links -----------------------------------------------------------------------

TVTEditFrameLink::~TVTEditFrameLink()
{
    // The close button belongs to a frame that outlives this link. A connection left behind would
    // end later edits as well, once more for each link that had used the button.
    QObject::disconnect(FCloseHook);
    // The pointers are guarded, so a control destroyed during the edit is skipped. FTree is still
    // null if PrepareEdit was never called.
    for (const QPointer<QWidget>& w : FFiltered)
        if (w && FTree)
            w->removeEventFilter(FTree->EditKeyFilter());
    // The frame outlives the tree's viewport only back with the window.
    if (FFrame)
        Detach();
    // Reached whenever PrepareEdit got as far as setting FTree, also when it then refused the row.
    if (FGuardsConvertDefault && FTree)
        FMain.SetConvertDefault(true);
}

// Looked up anew through the persistent index on each call instead of being kept, as rows can be
// rebuilt or removed while the frame is out.
TSegmentNodeData* TVTEditFrameLink::NodeData() const
{
    return FMain.Model().NodeData(FNode);
}

void TVTEditFrameLink::GiveTreeFocus() const
{
    if (FTree)
        FTree->setFocus();
}

// Works from FFrame, not from Frame(): the destructor calls this when the derived part is already
// gone, and Frame() is pure virtual by then.
void TVTEditFrameLink::Detach() const
{
    // Does nothing when the frame is already back, so a cancel or end that detached can be
    // followed by the destructor's own call.
    if (!FFrame || FFrame->parentWidget() == FMain.FrameHolder())
        return;
    FFrame->hide();
    FFrame->setParent(FMain.FrameHolder());
}

// Lends the frame to the tree and fills it, but leaves it hidden until BeginEdit. Derived links
// set the fields their Load reads before they call this, because Load runs in here.
bool TVTEditFrameLink::PrepareEdit(TVTEditTree& Tree, const QModelIndex& Node, int Column)
{
    FTree = &Tree;
    FNode = Node;
    FColumn = Column;
    // Refused before anything is borrowed: FFrame stays null, so the destructor has no frame to
    // give back.
    if (!NodeData())
        return false;
    QWidget* frame = Frame();
    FFrame = frame;
    frame->hide();
    frame->setParent(Tree.viewport());
    // Opaque over the row it edits: the row's own text must not show through.
    frame->setAutoFillBackground(true);
    frame->setBackgroundRole(QPalette::Base);
    // The tree is the context object, so the connection also ends with the tree. The handler
    // captures the tree and not the link, and so does not rely on the link during the click.
    FCloseHook = QObject::connect(CloseButton(), &QAbstractButton::clicked, &Tree,
                                  [tree = &Tree] { tree->EndEditNode(); });
    // Key events go to the control that has the focus, so a filter on the frame alone would miss
    // keys which a child control uses up. Each widget is noted in FFiltered for removal in the
    // destructor.
    if (FKeyHandler) {
        QList<QWidget*> targets = KeyTargets();
        targets.prepend(frame);
        for (QWidget* w : targets) {
            w->installEventFilter(Tree.EditKeyFilter());
            FFiltered << w;
        }
    }
    // Needs FTree and FNode set: some links read their record through NodeData() here without a
    // null check, relying on the test above.
    Load();
    // Only the destructor turns this on again; ending or cancelling the edit leaves it off until
    // the link goes.
    if (FGuardsConvertDefault)
        FMain.SetConvertDefault(false);
    return true;
}

bool TVTEditFrameLink::BeginEdit()
{
    // Shown and raised before it is focused, since Qt gives the focus to a hidden widget only once
    // it is shown.
    Frame()->show();
    Frame()->raise();
    FocusTarget()->setFocus();
    return true;
}

// Store is not called, so what was typed stays in the controls and is overwritten by the Load of
// the next edit.
bool TVTEditFrameLink::CancelEdit()
{
    Frame()->hide();
    // Links without this flag leave the hidden frame in the viewport until their destructor
    // returns it.
    if (FDetachOnCancel) {
        Detach();
        GiveTreeFocus();
    }
    return true;
}

bool TVTEditFrameLink::EndEdit()
{
    // The row may have gone while the frame was out: nothing to write to.
    if (NodeData())
        Store();
    // Hidden only after Store, which reads the frame's controls. The frame stays a child of the
    // viewport until the link goes, unless a derived link detaches it sooner.
    Frame()->hide();
    GiveTreeFocus();
    return true;
}

QRect TVTEditFrameLink::GetBounds() const
{
    return Frame()->geometry();
}

// False leaves the event to the tree. Enter and Escape in the frame's controls come through the
// tree's key filter instead.
bool TVTEditFrameLink::ProcessMessage(QEvent*)
{
    return false;
}

void TVTEditFrameLink::SetBounds(QRect R)
{
    // Never shorter than its controls need: nothing of them is cut.
    QRect bounds = FrameBounds(R.translated(0, -1));
    // A frame asked to be 24 high whose controls need 30 gets 30; the top edge stays and the extra
    // 6 pixels go downwards.
    bounds.setHeight(std::max(bounds.height(), Frame()->minimumSizeHint().height()));
    Frame()->setGeometry(bounds);
}

// ---- menu items ------------------------------------------------------------------------------

TVTEdit_Customizer_AVS::TVTEdit_Customizer_AVS(ProjectTreePanel& Main) : TVTEditFrameLink(Main)
{
    // Holds for the links derived from this one too: the disc name, the menu texts and the video
    // format.
    FDetachOnCancel = true;
}

// Finds the item, its companion and the apply-to-similar flag first, and calls the base last,
// because the base runs Load, which hands FItem and FCompanion to the frame.
bool TVTEdit_Customizer_AVS::PrepareEdit(TVTEditTree& Tree, const QModelIndex& Node, int Column)
{
    if (const TSegmentNodeData* data = FMain.Model().NodeData(Node)) {
        // The customizer wins when a row has both. Rows with neither, such as those of derived
        // links that edit something else, leave FItem null and are still accepted.
        FItem = data->customizer ? data->customizer : data->chapter;
        FApplyToSimilar = FMain.Model().rowCount(Node) > 0;
    }
    FCompanion = nullptr;
    // Only a video page background looks for a companion: the first audio bullet in the same
    // collection that holds audio and has the same menu style. If none matches, or the collection
    // is of another type, FCompanion stays null.
    if (FItem && FItem->Location() == ML_PAGE_BACKGROUND && FItem->original_type() == GT_VIDEO)
        if (auto* list = dynamic_cast<TMenu_Customizers*>(FItem->Collection()))
            for (int i = 0; i < list->Count(); ++i) {
                TMenu_customizer* c = list->GetItem(i);
                if (c->Location() == ML_AUDIO_BULLET && c->original_type() == GT_AUDIO &&
                    c->menu_style() == FItem->menu_style()) {
                    FCompanion = c;
                    break;
                }
            }
    return TVTEditFrameLink::PrepareEdit(Tree, Node, Column);
}

QWidget* TVTEdit_Customizer_AVS::Frame() const
{
    return FMain.Frames().frame_Thumbnail_settings;
}

QAbstractButton* TVTEdit_Customizer_AVS::CloseButton() const
{
    return FMain.Frames().frame_Thumbnail_settings->bt_close;
}

QList<QWidget*> TVTEdit_Customizer_AVS::KeyTargets() const
{
    const Tframe_Thumbnail_settings* f = FMain.Frames().frame_Thumbnail_settings;
    return {f->cb_thumbnail_kind, f->ed_file, f->spin_start_pts};
}

void TVTEdit_Customizer_AVS::Load()
{
    // The frame keeps working on these two until Store, so both must be settled before this call.
    FMain.Frames().frame_Thumbnail_settings->Load(FItem, FCompanion);
}

void TVTEdit_Customizer_AVS::Store()
{
    // The frame writes into the items first; ApplyToSimilar then spreads what each item holds. In
    // the other order the similar items would get the old values.
    FMain.Frames().frame_Thumbnail_settings->Store();
    if (FApplyToSimilar)
        for (TMenu_customizer* item : {FItem, FCompanion})
            if (item)
                if (auto* list = dynamic_cast<TMenu_Customizers*>(item->Collection()))
                    list->ApplyToSimilar(*item);
    // Row texts are read from the items when drawn.
    FTree->viewport()->update();
}

QRect TVTEdit_Customizer_AVS::FrameBounds(QRect R) const
{
    // Two rows, starting under the row's image.
    return QRect(R.left() - kThumbnailShift, R.top(), R.width() + kThumbnailShift,
                 kThumbnailHeight);
}

// ---- menu template -----------------------------------------------------------------------------

TVTEdit_Template_selector::TVTEdit_Template_selector(ProjectTreePanel& Main)
    : TVTEditFrameLink(Main)
{
    // On cancel the frame goes straight back to the window; EndEdit below does the same for a
    // confirmed edit.
    FDetachOnCancel = true;
}

QWidget* TVTEdit_Template_selector::Frame() const
{
    return FMain.Frames().frame_list_template;
}

QAbstractButton* TVTEdit_Template_selector::CloseButton() const
{
    return FMain.Frames().frame_list_template->bt_template_list_ok;
}

QList<QWidget*> TVTEdit_Template_selector::KeyTargets() const
{
    return {FMain.Frames().frame_list_template->cb_templates};
}

QWidget* TVTEdit_Template_selector::FocusTarget() const
{
    return FMain.Frames().frame_list_template->cb_templates;
}

void TVTEdit_Template_selector::Load()
{
    FMain.Frames().frame_list_template->Fill(
        FMain.Host().MenuTemplates(), FMain.Host().Project().MenuTemplate().GetLocalizedName(),
        FMain.Host().InterfaceLcid());
}

// Leaves the project alone when nothing is chosen, when the choice is the template already in use,
// or when the host finds it unusable. Otherwise it switches the project and then rebuilds the tree
// rows that depend on the template.
void TVTEdit_Template_selector::Store()
{
    // Compared with the project's template by first name, not by address, so two objects for the
    // same template count as no change.
    const TMenu_Template* chosen = FMain.Frames().frame_list_template->SelectedTemplate();
    if (!chosen ||
        FirstTemplateName(*chosen) == FirstTemplateName(FMain.Host().Project().MenuTemplate()))
        return;
    // Refused now, the project keeping its template, rather than at the
    // end of the job that builds the menus.
    if (!FMain.Host().MenuTemplateUsable(*chosen))
        return;
    // No events run meanwhile: an edit started now would meet a project
    // half switched.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // A false result leaves the tree's rows as they are; only a completed switch rebuilds them.
    const bool switched =
        SwitchMenuTemplate(FMain.Host().Project(), *chosen, FMain.Host().Settings().MenuDefaults(),
                           FMain.Host().InterfaceLcid());
    if (switched) {
        TSegmentsModel& model = FMain.Model();
        // The disc's menu texts and every titleset's rows, made again.
        const QModelIndex options = model.RootIndex(0);
        // Root 0 holds the options. Of its children only the menu-texts rows are remade, so the
        // other options, this editor's own row among them, are not rebuilt by this loop.
        for (int row = 0; row < model.rowCount(options); ++row) {
            const QModelIndex child = model.index(row, 0, options);
            if (model.Kind(child) == RK_OPT_MENU_TEXTS)
                model.ReinitChildren(child);
        }
        // Starts at 1 because root 0 was dealt with above.
        for (int row = 1; row < model.RootCount(); ++row)
            model.ReinitChildren(model.RootIndex(row));
        FMain.UpdateMenuOptionNodes();
    }
    // Override cursors stack in Qt, so each set needs one restore. It stands outside the condition
    // to run after a failed switch too; a return added in between would leave the wait cursor on.
    QApplication::restoreOverrideCursor();
}

QRect TVTEdit_Template_selector::FrameBounds(QRect R) const
{
    // Besides giving the place, this sizes the template list to the column: a width of 400 gives a
    // list of 329, and a column narrower than 71 gives 0, not a negative width.
    FMain.Frames().frame_list_template->cb_templates->setFixedWidth(std::max(0, R.width() - 71));
    return QRect(R.topLeft(), QSize(R.width(), Frame()->height()));
}

// Detaches at once and does not wait for the destructor. The base call comes first because its
// Store still reads the list in the frame.
bool TVTEdit_Template_selector::EndEdit()
{
    TVTEditFrameLink::EndEdit();
    Detach();
    return true;
}

// ---- output streams --------------------------------------------------------------------------

QWidget* TVTEdit_out_stream::Frame() const
{
    return FMain.Frames().frm_outstream_properties;
}

QAbstractButton* TVTEdit_out_stream::CloseButton() const
{
    return FMain.Frames().frm_outstream_properties->bt_close;
}

QList<QWidget*> TVTEdit_out_stream::KeyTargets() const
{
    const Tfrm_outstream_properties* f = FMain.Frames().frm_outstream_properties;
    return {f->Cb_language, f->Ed_Thumbnail_text, f->ck_default_stream};
}

QWidget* TVTEdit_out_stream::FocusTarget() const
{
    return FMain.Frames().frm_outstream_properties->Ed_Thumbnail_text;
}

void TVTEdit_out_stream::Load()
{
    // The record is not null here: PrepareEdit tested it just before calling Load.
    FMain.Frames().frm_outstream_properties->Load(NodeData()->output_stream);
}

void TVTEdit_out_stream::Store()
{
    // The frame writes to the stream it was given in Load; the repaint then lets the row show the
    // new values.
    FMain.Frames().frm_outstream_properties->Store();
    FTree->viewport()->update();
}

QRect TVTEdit_out_stream::FrameBounds(QRect R) const
{
    // A row 20 high gives a frame 24 high, which SetBounds may raise further to fit the controls.
    return WithHeight(R, R.height() + kStreamFrameExtra);
}

// ---- input audio streams ---------------------------------------------------------------------

TInAudiostreamPropsEdit::TInAudiostreamPropsEdit(ProjectTreePanel& Main) : TVTEditFrameLink(Main) {}

QList<QWidget*> TInAudiostreamPropsEdit::KeyTargets() const
{
    // The time spin's typed text is read when the edit ends, so Enter may
    // end it from every control.
    const Tframe_inaudiostream_prop* f = FMain.Frames().frame_inaudiostream_prop;
    return {f->spin_start_pts, f->CkLoudness, f->Tb_loudness, f->bt_close};
}

QWidget* TInAudiostreamPropsEdit::FocusTarget() const
{
    return FMain.Frames().frame_inaudiostream_prop->spin_start_pts;
}

bool TInAudiostreamPropsEdit::BeginEdit()
{
    // The base shows the frame and focuses the time spin; the selection is made after that, so
    // that gaining the focus does not undo it.
    TVTEditFrameLink::BeginEdit();
    // The delay as shown is replaced by what the user types.
    FMain.Frames().frame_inaudiostream_prop->spin_start_pts->selectAll();
    return true;
}

bool TInAudiostreamPropsEdit::ProcessMessage(QEvent* Event)
{
    // Keys of the frame's own controls that they leave climb to the tree
    // through the viewport: those are the frame's already.
    QWidget* frame = FMain.Frames().frame_inaudiostream_prop;
    // An event the frame leaves unused climbs back to the tree, which may offer it here again;
    // without the flag it would be sent round without end.
    if (FForwarding || frame->isAncestorOf(QApplication::focusWidget()))
        return false;
    FForwarding = true;
    // Being delivered is not enough: the key counts as taken only if the frame also accepted it.
    // Otherwise the tree may still use it.
    const bool taken = QCoreApplication::sendEvent(frame, Event) && Event->isAccepted();
    FForwarding = false;
    return taken;
}

QWidget* TInAudiostreamPropsEdit::Frame() const
{
    return FMain.Frames().frame_inaudiostream_prop;
}

QAbstractButton* TInAudiostreamPropsEdit::CloseButton() const
{
    return FMain.Frames().frame_inaudiostream_prop->bt_close;
}

void TInAudiostreamPropsEdit::Load()
{
    FMain.Frames().frame_inaudiostream_prop->Load(NodeData()->input_stream);
}

void TInAudiostreamPropsEdit::Store()
{
    FMain.Frames().frame_inaudiostream_prop->Store();
    FTree->viewport()->update();
}

QRect TInAudiostreamPropsEdit::FrameBounds(QRect R) const
{
    return WithHeight(R, R.height() + kStreamFrameExtra);
}

// ---- disc name ---------------------------------------------------------------------------------

QWidget* TVTEdit_Text::Frame() const
{
    return FMain.Frames().frame_text_edit;
}

QAbstractButton* TVTEdit_Text::CloseButton() const
{
    return FMain.Frames().frame_text_edit->bt_close;
}

QList<QWidget*> TVTEdit_Text::KeyTargets() const
{
    return {FMain.Frames().frame_text_edit->Ed_Text};
}

QWidget* TVTEdit_Text::FocusTarget() const
{
    return FMain.Frames().frame_text_edit->Ed_Text;
}

void TVTEdit_Text::Load()
{
    // The name comes from the project, not from the row's item; FItem plays no part in this link.
    FMain.Frames().frame_text_edit->Ed_Text->setText(FMain.Host().Project().Project_Name);
}

void TVTEdit_Text::Store()
{
    // As typed: no trimming, empty allowed.
    FMain.Host().Project().Project_Name = FMain.Frames().frame_text_edit->Ed_Text->text();
    FTree->viewport()->update();
}

QRect TVTEdit_Text::FrameBounds(QRect R) const
{
    // A fixed height whatever the row's own is; SetBounds still raises it if the controls need
    // more.
    return WithHeight(R, kRowEditorHeight);
}

// ---- menu texts ------------------------------------------------------------------------------

QWidget* TVTEdit_customizer_TXT::Frame() const
{
    return FMain.Frames().frame_snaptext_edit;
}

QAbstractButton* TVTEdit_customizer_TXT::CloseButton() const
{
    return FMain.Frames().frame_snaptext_edit->bt_close;
}

QList<QWidget*> TVTEdit_customizer_TXT::KeyTargets() const
{
    return {FMain.Frames().frame_snaptext_edit->ed_snap_text,
            FMain.Frames().frame_snaptext_edit->cb_typesetting_list};
}

QWidget* TVTEdit_customizer_TXT::FocusTarget() const
{
    return FMain.Frames().frame_snaptext_edit->ed_snap_text;
}

void TVTEdit_customizer_TXT::Load()
{
    FMain.Frames().frame_snaptext_edit->Init(FItem, &FMain.Host().Project());
}

void TVTEdit_customizer_TXT::Store()
{
    // Must come before ApplyToSimilar, which copies from FItem. Only the item itself is spread
    // here, since a text has no companion.
    FMain.Frames().frame_snaptext_edit->Apply();
    if (FApplyToSimilar && FItem)
        if (auto* list = dynamic_cast<TMenu_Customizers*>(FItem->Collection()))
            list->ApplyToSimilar(*FItem);
    FTree->viewport()->update();
}

QRect TVTEdit_customizer_TXT::FrameBounds(QRect R) const
{
    // Two rows of controls: the frame keeps its own height.
    return QRect(
        R.topLeft(),
        QSize(R.width(),
              std::max(kRowEditorHeight, FMain.Frames().frame_snaptext_edit->sizeHint().height())));
}

// ---- video format ----------------------------------------------------------------------------

bool Tvideo_processing_EditLink::PrepareEdit(TVTEditTree& Tree, const QModelIndex& Node, int Column)
{
    // Sets the row's kind, titleset and segment before the base call, because the base runs Load,
    // which chooses its list by FLevel and reads FTitleset unchecked.
    TSegmentsModel& model = FMain.Model();
    FLevel = model.Kind(Node);
    const TSegmentNode* node = model.Node(Node);
    // The titleset hangs on the top-level row, so it is taken from the root above the edited row
    // and not from the row itself.
    const TSegmentNodeData* root = model.NodeData(model.RootOfIndex(Node));
    FTitleset = root ? root->titleset : nullptr;
    // Means a segment position only for a resize row; Load and Store ignore it for the other
    // kinds.
    FSegment = node ? node->Param : 0;
    if (!FTitleset)
        return false;
    // The handler captures this link, while its context object is the tree, which can outlive the
    // link. It therefore has to be disconnected by hand, here on failure and otherwise in the
    // destructor.
    FResizeHook =
        QObject::connect(FMain.Frames().frame_choice_edit->bt_resize_edit,
                         &QAbstractButton::clicked, &Tree, [this] { bt_resize_editClick(); });
    if (!TVTEdit_Customizer_AVS::PrepareEdit(Tree, Node, Column)) {
        QObject::disconnect(FResizeHook);
        return false;
    }
    return true;
}

Tvideo_processing_EditLink::~Tvideo_processing_EditLink()
{
    // A click on the window's button after this would otherwise call into a destroyed link.
    // Disconnecting again after a failed PrepareEdit does nothing.
    QObject::disconnect(FResizeHook);
}

QWidget* Tvideo_processing_EditLink::Frame() const
{
    return FMain.Frames().frame_choice_edit;
}

QAbstractButton* Tvideo_processing_EditLink::CloseButton() const
{
    return FMain.Frames().frame_choice_edit->bt_close;
}

QList<QWidget*> Tvideo_processing_EditLink::KeyTargets() const
{
    return {FMain.Frames().frame_choice_edit->cb_choice};
}

QWidget* Tvideo_processing_EditLink::FocusTarget() const
{
    return FMain.Frames().frame_choice_edit->cb_choice;
}

// Fills the combo box with the list for the row's kind and selects the current value. List
// positions double as values, so the order here must match the way Store reads the index back.
void Tvideo_processing_EditLink::Load()
{
    const auto entries = [this](TVideoChoiceList list) { return FMain.Host().VideoChoices(list); };
    QStringList items;
    // Stays -1 when no value is found, such as for a segment without image processing; the combo
    // box then shows no choice.
    int selected = -1;
    bool resize = false;
    switch (FLevel) {
        case RK_PIC_RESOLUTION:
            items = entries(TVideoChoiceList::OutputResolutions);
            selected = int(FTitleset->GetOutputResolution());
            break;
        case RK_PIC_STANDARD:
            // Every list but the resolutions' leads with "Automatic", which a
            // titleset never is.
            items = entries(TVideoChoiceList::TvStandards).mid(1);
            // With the leading entry cut off, PAL moves from position 1 to 0 and the other
            // standard from 2 to 1. Store undoes this with index == 0.
            selected = FTitleset->IsPal() ? 0 : 1;
            break;
        case RK_PIC_SCREEN:
            items = entries(TVideoChoiceList::TvScreens).mid(1);
            // The same shift: the wide screen is position 1 here, which Store reads back as index
            // == 1.
            selected = FTitleset->IsWide() ? 1 : 0;
            resize = true;
            break;
        case RK_PIC_RESIZE_SEGMENT: {
            items = entries(TVideoChoiceList::ResizeMethods);
            TImageProcessing* p = nullptr;
            if (FTitleset->img_processings().FindByQueuePos(FSegment, p))
                selected = int(p->padding_method);
            resize = true;
            break;
        }
        default:
            break;
    }
    QComboBox* list = FMain.Frames().frame_choice_edit->cb_choice;
    // Clearing, filling and selecting would each signal a changed choice although the user has
    // chosen nothing.
    const QSignalBlocker block(list);
    list->clear();
    list->addItems(items);
    // Set even for -1, because adding items to an empty combo box selects the first one. A value
    // beyond the list, say 5 with four entries, also shows as no choice.
    list->setCurrentIndex(selected < list->count() ? selected : -1);
    FMain.Frames().frame_choice_edit->bt_resize_edit->setVisible(resize);
}

void Tvideo_processing_EditLink::Store()
{
    const int index = FMain.Frames().frame_choice_edit->cb_choice->currentIndex();
    // No choice shown means nothing is written, so opening and closing such a row does not
    // overwrite its value with the first entry.
    if (index < 0)
        return;
    Tinput_titlesets& project = FMain.Host().Project();
    // The TV settings go to one titleset or, when the settings hold them for
    // the whole disc, to every one.
    const auto forTitlesets = [&](bool all, const auto& set) {
        // With three titlesets and the setting on, choosing PAL in one of them calls SetPal(true)
        // on all three; with it off, only on the row's own.
        if (!all) {
            set(*FTitleset);
            return;
        }
        for (int i = 0; i < project.Count(); ++i)
            set(*project.GetTitleset(i));
    };
    switch (FLevel) {
        case RK_PIC_RESOLUTION:
            FTitleset->SetOutputResolution(EOutputResolutionMode(index));
            break;
        case RK_PIC_STANDARD:
            forTitlesets(FMain.Host().Settings().TvFmt_Constant_video_Standard,
                         [pal = index == 0](Tinput_titleset& t) { t.SetPal(pal); });
            break;
        case RK_PIC_SCREEN:
            forTitlesets(FMain.Host().Settings().TvFmt_Constant_TV_Screen,
                         [wide = index == 1](Tinput_titleset& t) { t.SetWide(wide); });
            break;
        case RK_PIC_RESIZE_SEGMENT: {
            TImageProcessing* p = nullptr;
            // Looked up again by position instead of keeping the pointer found in Load, as the
            // resize dialog can be opened in between.
            if (FTitleset->img_processings().FindByQueuePos(FSegment, p))
                p->SetPaddingMethod(EImgPaddingMethod(index));
            break;
        }
        default:
            break;
    }
    // All roots are refreshed, not just this one, because the TV settings may have changed every
    // titleset.
    FMain.Model().RefreshRoots();
    FTree->viewport()->update();
}

QRect Tvideo_processing_EditLink::FrameBounds(QRect R) const
{
    return WithHeight(R, kRowEditorHeight);
}

void Tvideo_processing_EditLink::bt_resize_editClick()
{
    // The preview is set to PM_NONE before the dialog opens. This handler neither stores the
    // combo's choice nor ends the edit.
    FMain.Host().ShowPreview(PM_NONE);
    FMain.Host().OpenPictureSettings(*FTitleset);
    FTree->viewport()->update();
}

// ---- chapter start ---------------------------------------------------------------------------

namespace {

// The toolbar's keys, handed to its link's process-message operation.
class TToolBarKeys : public QObject {
public:
    TToolBarKeys(QObject* parent, TChapterEntryEditLink* link) : QObject(parent), m_link(link) {}
    // Called when the link is destroyed: the toolbar and this handler live on until the event loop
    // deletes them.
    void Forget() { m_link = nullptr; }

    // True keeps the event from the spin, so a handled arrow key does not step the value. The link
    // may be destroyed inside the call, so nothing of it is read afterwards.
    bool eventFilter(QObject*, QEvent* e) override { return m_link && m_link->ProcessMessage(e); }

private:
    TChapterEntryEditLink* m_link;  // null once the link went
};

}  // namespace

TChapterEntryEditLink::~TChapterEntryEditLink()
{
    // Comes before the toolbar is let go, since its deletion is deferred and a key could still
    // arrive for the dead link.
    if (FKeys)
        static_cast<TToolBarKeys*>(FKeys)->Forget();
    // The link may go inside one of the toolbar's own key events.
    if (FToolBar) {
        // Hidden now because deleteLater removes it only when control is back in the event loop.
        FToolBar->hide();
        FToolBar->deleteLater();
    }
}

// Returns null for a row without a chapter, which makes PrepareEdit refuse the edit. The spin
// counts in seconds.
QDoubleSpinBox* TChapterEntryEditLink::CreateSpin(QWidget* parent)
{
    TSegmentNodeData* data = FMain.Model().NodeData(FNode);
    FChapter = data ? data->chapter : nullptr;
    if (!FChapter)
        return nullptr;
    auto* spin = new MinSecSpinBox(parent);
    spin->setSingleStep(kChapterStep);
    // Whole seconds after the chapter before it and before the next one and
    // the title's end (a title of unknown length bounds nothing).
    const auto* chapters = dynamic_cast<const TChapter_collection*>(FChapter->Collection());
    const int index = FChapter->Index();
    const Tchapter* previous = chapters && index > 0 ? chapters->GetItem(index - 1) : nullptr;
    const Tchapter* next =
        chapters && index + 1 < chapters->Count() ? chapters->GetItem(index + 1) : nullptr;
    // Zero stands for no limit. The title's length replaces it when there is no next chapter or
    // when the title ends before that chapter starts.
    int64_t end = next ? next->start_pts() : 0;
    const int64_t length = data->titleset ? data->titleset->FileSet().GetTotalDuration() : 0;
    if (length > 0 && (end <= 0 || length < end))
        end = length;
    // A chapter before this one at 60.4 s gives 61 as the lowest start; the first chapter starts
    // at 1 s at the earliest.
    const double first =
        previous ? std::floor(double(previous->start_pts()) / kUsPerSecond) + 1 : 1;
    // Rounding up and taking one off stays strictly before the end: a next chapter at 120.5 s
    // allows 120, one at exactly 120 s allows 119.
    const double last = end > 0 ? std::ceil(double(end) / kUsPerSecond) - 1 : kChapterMaximum;
    // A start of 75.6 s shows as 75. With the previous chapter at 60.4 s and this one at 60.9 s,
    // the shown 60 lies below the lowest start of 61, so the range is widened to take it in.
    FShown = std::floor(double(FChapter->start_pts()) / kUsPerSecond);
    // The chapter as it stands is always shown, even between neighbours a second apart.
    spin->setRange(std::min(first, FShown), std::max(last, FShown));
    // Set after the range, because a spin box cuts a value to the range it has at that moment.
    spin->setValue(FShown);
    return spin;
}

// Builds the toolbar hidden in the viewport and lets the virtual CreateSpin supply the spin, so
// the delay editor reuses all the rest.
bool TChapterEntryEditLink::PrepareEdit(TVTEditTree& Tree, const QModelIndex& Node, int)
{
    FTree = &Tree;
    FNode = Node;
    FToolBar = new QToolBar(Tree.viewport());
    FToolBar->setObjectName(QStringLiteral("TChapterEntryToolbar"));
    FToolBar->setWindowTitle(QStringLiteral("Chapter duration"));
    FToolBar->hide();
    FToolBar->setAutoFillBackground(true);
    FToolBar->setBackgroundRole(QPalette::Base);
    FToolBar->setGeometry(0, 0, kToolBarWidth, kToolBarHeight);
    FSpin = CreateSpin(FToolBar);
    // The toolbar already exists at this point; the destructor disposes of it after a refusal.
    if (!FSpin)
        return false;
    FSpin->setAlignment(Qt::AlignLeft);
    // Wide enough for every value of its range ("-00:30.000").
    FSpin->setFixedWidth(std::max(kSpinEditWidth, FSpin->sizeHint().width()));
    // Typed digits do not count as new values one by one; EndEdit reads the finished text.
    FSpin->setKeyboardTracking(false);
    FToolBar->addWidget(FSpin);
    // As tall as the spin needs, never shorter than the row: its digits
    // are not cut at the top and bottom.
    FSpin->setMinimumHeight(FSpin->minimumSizeHint().height());
    // Measured after the spin is on the toolbar with its final width and minimum height, or the
    // hints would not include it.
    FToolBar->resize(std::max(kToolBarWidth, FToolBar->sizeHint().width()),
                     std::max({kToolBarHeight, FToolBar->sizeHint().height(),
                               FToolBar->minimumSizeHint().height()}));
    return true;
}

bool TChapterEntryEditLink::BeginEdit()
{
    FToolBar->show();
    FToolBar->raise();
    // A child of the toolbar, so it is deleted along with it and not by the link.
    auto* keys = new TToolBarKeys(FToolBar, this);
    FKeys = keys;
    // The spin's line edit sees the keys first when it has the focus.
    FSpin->installEventFilter(keys);
    if (QLineEdit* edit = FSpin->findChild<QLineEdit*>())
        edit->installEventFilter(keys);
    // Focused only after the filters are in place, so the first key already passes through them.
    FSpin->setFocus();
    FSpin->selectAll();
    return true;
}

bool TChapterEntryEditLink::ProcessMessage(QEvent* Event)
{
    // Both types arrive as QKeyEvent, which makes the cast below valid.
    if (Event->type() != QEvent::KeyPress && Event->type() != QEvent::ShortcutOverride)
        return false;
    const int key = static_cast<QKeyEvent*>(Event)->key();
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    const bool arrow = key == Qt::Key_Up || key == Qt::Key_Down;
    if (!enter && !arrow && key != Qt::Key_Escape)
        return false;
    // Qt asks with this event whether the focused control wants a key before it runs a shortcut.
    // Accepting it makes the key come back as a normal press, which is handled below.
    if (Event->type() == QEvent::ShortcutOverride) {
        Event->accept();
        return true;
    }
    // A local copy, because ending or cancelling may destroy this link, and the tree is still
    // needed afterwards.
    TVTEditTree* tree = FTree;
    if (enter) {
        tree->EndEditNode();
    } else if (key == Qt::Key_Escape) {
        tree->CancelEditNode();
        // CancelEdit of this link does not move the focus, unlike EndEdit, so it is done here.
        tree->setFocus();
    } else {
        // The arrows move to the neighbouring chapter, whose editor opens
        // once this one has written back (the chapter may have moved); at
        // either end the edit just ends. They never step the value.
        const QModelIndex node = FNode;
        // Up on row 3 looks for row 2, Down for row 4. The request is queued before EndEditNode,
        // while FNode can still be relied on.
        const int step = key == Qt::Key_Up ? -1 : 1;
        if (node.sibling(node.row() + step, 0).isValid())
            tree->QueueEditSibling(step);
        tree->EndEditNode();
    }
    return true;
}

// Takes the key handler off, so keys that still reach the spin cannot end the edit a second time.
// FKeys itself stays set, as the destructor needs it; it is null if BeginEdit never ran.
void TChapterEntryEditLink::Close()
{
    if (FKeys) {
        FSpin->removeEventFilter(FKeys);
        if (QLineEdit* edit = FSpin->findChild<QLineEdit*>())
            edit->removeEventFilter(FKeys);
    }
    FToolBar->hide();
}

bool TChapterEntryEditLink::CancelEdit()
{
    Close();
    return true;
}

bool TChapterEntryEditLink::EndEdit()
{
    // A typed text is taken (or refused) only now: Enter never reached the spin.
    FSpin->interpretText();
    Close();
    // FChapter is a plain pointer, used only while the row still has a record. The result of Store
    // is not looked at: a refused start closes the edit too and leaves the chapter as it was.
    if (FMain.Model().NodeData(FNode))
        Store();
    FTree->setFocus();
    return true;
}

bool TChapterEntryEditLink::Store()
{
    auto* chapters = dynamic_cast<TChapter_collection*>(FChapter->Collection());
    if (!chapters)
        return false;
    // Confirmed as shown, the start stays exact: the spin shows whole seconds.
    const double value = FSpin->value();
    // For a chapter at 75.6 s shown as 75, confirming keeps 75,600,000, while typing 80 gives
    // 80,000,000.
    const int64_t pts = value == FShown ? FChapter->start_pts() : int64_t(value) * kUsPerSecond;
    // A start past the title's end would never play: refused, the chapter stays.
    const TSegmentNodeData* data = FMain.Model().NodeData(FNode);
    // The host is asked only about a changed start, so a chapter already in place can always be
    // confirmed.
    if (pts != FChapter->start_pts() && data && data->titleset &&
        !FMain.Host().ChapterStartAllowed(*data->titleset, pts))
        return false;
    // The returned index is the chapter's position after the change; the row at that position is
    // made current below.
    const int index = chapters->SetChapterStart(FChapter->Index(), pts);
    const QModelIndex list = FNode.parent();
    if (list.isValid()) {
        // The rows are matched to the chapters again before the new current row is looked up by
        // index.
        FMain.Model().RelinkChildren(list);
        FTree->selectionModel()->clearSelection();
        FTree->selectionModel()->setCurrentIndex(FMain.Model().index(index, 0, list),
                                                 QItemSelectionModel::ClearAndSelect);
        FTree->viewport()->update();
    }
    // The preview's chapter marks are renewed only if it is showing this very list.
    if (FMain.Host().PreviewedChapterList() == chapters)
        FMain.Host().ChapterMarksChanged();
    return true;
}

QRect TChapterEntryEditLink::GetBounds() const
{
    return FToolBar->geometry();
}

void TChapterEntryEditLink::SetBounds(QRect R)
{
    // Centred on its row when taller than the row (the tree opens the row
    // apart for it).
    const int rise = std::max(0, (FToolBar->height() - R.height()) / 2);
    // A toolbar 30 high on a row of 20 starts 5 pixels above the row; one no taller than its row
    // starts at the row's top. The toolbar keeps its own size, whatever the column's width.
    FToolBar->setGeometry(QRect(R.topLeft() - QPoint(0, rise), FToolBar->size()));
}

// ---- stream delay ----------------------------------------------------------------------------

namespace {

// A delay in the audio rows' format ([[h:]m:]s[.fff], or "200 ms"), whole
// milliseconds; one typed beyond the range is taken as its nearest end.
class TDelaySpinBox : public QDoubleSpinBox {
public:
    using QDoubleSpinBox::QDoubleSpinBox;

    // Only the verdict on the text matters here; the parsed number is dropped, and the range is
    // left to valueFromText.
    QValidator::State validate(QString& text, int&) const override
    {
        int64_t ms = 0;
        return TimeSpinBox::CheckTyped(text, ms);
    }
    double valueFromText(const QString& text) const override
    {
        int64_t ms = 0;
        // 45 seconds reads as 45000 and becomes 30000 with the range set below. Text that cannot
        // be read keeps the present value.
        return TimeSpinBox::ReadMs(text, ms) ? std::clamp(double(ms), minimum(), maximum())
                                             : value();
    }
    QString textFromValue(double value) const override
    {
        return TimeSpinBox::FormatMs(int(std::lround(value)));
    }
    // Qt measures the range's ends, which print without milliseconds.
    QSize sizeHint() const override
    {
        return QDoubleSpinBox::sizeHint() +
               QSize(fontMetrics().horizontalAdvance(QStringLiteral(".000")), 0);
    }
};

}  // namespace

bool TStreamDelayEditLink::PrepareEdit(TVTEditTree& Tree, const QModelIndex& Node, int Column)
{
    TSegmentNodeData* data = FMain.Model().NodeData(Node);
    FStream = data ? data->input_stream : nullptr;
    // FStream has to be set and checked before the base call, because that runs CreateSpin, which
    // reads it without a test.
    return FStream && TChapterEntryEditLink::PrepareEdit(Tree, Node, Column);
}

QDoubleSpinBox* TStreamDelayEditLink::CreateSpin(QWidget* parent)
{
    auto* spin = new TDelaySpinBox(parent);
    // The value is in whole milliseconds; the seconds and fractions the user sees come from
    // textFromValue.
    spin->setDecimals(0);
    spin->setRange(-kMaxDelayMs, kMaxDelayMs);
    spin->setSingleStep(kDelayStep);
    // Both parts are in microseconds: an offset of 200,000 and a delay of 50,000 show as 250 ms.
    const int64_t ms = (FStream->Pts_Offset + FStream->delay) / 1000;
    spin->setValue(double(std::clamp<int64_t>(ms, -kMaxDelayMs, kMaxDelayMs)));
    return spin;
}

bool TStreamDelayEditLink::Store()
{
    // The user sees the stream's whole offset; delay is kept past Pts_Offset.
    const int64_t ms = std::clamp<int64_t>(std::llround(FSpin->value()), -kMaxDelayMs, kMaxDelayMs);
    // The reverse of CreateSpin: with an offset of 200,000, a shown 500 ms stores a delay of
    // 300,000, and a shown 0 stores -200,000.
    FStream->delay = ms * 1000 - FStream->Pts_Offset;
    // The rows keep their order after a new delay, so repainting this one is enough and nothing is
    // relinked.
    FTree->update(FNode);
    return true;
}

// ---- the table -------------------------------------------------------------------------------

std::unique_ptr<IVTEditLink> CreateEditLink(const QString& ClassName, ProjectTreePanel& Main)
{
    // The names are compared as exact text, case included, so renaming a class means changing its
    // string here and wherever the rows name their editor.
    if (ClassName == QLatin1String("TVTEdit_Text"))
        return std::make_unique<TVTEdit_Text>(Main);
    if (ClassName == QLatin1String("TVTEdit_customizer_TXT"))
        return std::make_unique<TVTEdit_customizer_TXT>(Main);
    if (ClassName == QLatin1String("Tvideo_processing_EditLink"))
        return std::make_unique<Tvideo_processing_EditLink>(Main);
    if (ClassName == QLatin1String("TVTEdit_Template_selector"))
        return std::make_unique<TVTEdit_Template_selector>(Main);
    if (ClassName == QLatin1String("TVTEdit_Customizer_AVS"))
        return std::make_unique<TVTEdit_Customizer_AVS>(Main);
    if (ClassName == QLatin1String("TVTEdit_out_stream"))
        return std::make_unique<TVTEdit_out_stream>(Main);
    if (ClassName == QLatin1String("TInAudiostreamPropsEdit"))
        return std::make_unique<TInAudiostreamPropsEdit>(Main);
    if (ClassName == QLatin1String("TChapterEntryEditLink"))
        return std::make_unique<TChapterEntryEditLink>(Main);
    if (ClassName == QLatin1String("TStreamDelayEditLink"))
        return std::make_unique<TStreamDelayEditLink>(Main);
    return nullptr;
}

}  // namespace kf
