// The window's side of the preview: the panel that holds the pane, what the
// pane asks of the window, the preview modes' pictures, the chapter actions
// of the project tree and the audio preview.
#include <QAction>
#include <QDockWidget>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

#include "app/C_TextStorage.h"
#include "app/D_QelPushPreview.h"
#include "app/F_ReelforgeMain.h"
#include "app/core/event_sounds.h"
#include "app/QelAdvTrackBarExt.h"
#include "app/core/U_ReelforgeSettings.h"
#include "app/U_VTEditors.h"
#include "app/core/program_key.h"
#include "app/dialogs/F_AddChapter.h"
#include "app/frames/segments_model.h"
#include "app/html_text.h"
#include "app/preview/preview_pane.h"
#include "app/time_spin_box.h"
#include "app/tree/project_tree_panel.h"
#include "engine/U_av_convert_50.h"
#include "foundation/U_UnicodeUtils.h"
#include "foundation/image_loaders.h"
#include "foundation/utils.h"
#include "input/audio/audio_play.h"
#include "input/preview.h"
#include "model/chapters.h"
#include "model/menu_templates.h"
#include "model/titlesets.h"
#include "platform/errors.h"
#include "platform/screen_saver.h"

namespace kf {

// ---- building ---------------------------------------------------------------------------------

void TFrm_ReelforgeMain::BuildPreviewControls()
{
    Preview = new PreviewPane(*this, Dkp_Preview);
    Dkp_Preview->setWidget(Preview);

    // Adding each action to the window as well as to its menu ties it to a widget that exists for
    // the window's whole life, and the object name lets it be found by findChild.
    auto action = [this](const char* name, const QString& text) {
        auto* a = new QAction(text, this);
        a->setObjectName(QString::fromLatin1(name));
        addAction(a);
        return a;
    };
    ActAddChapter = action("ActAddChapter", QStringLiteral("Add Chapter"));
    ActRemoveChapter = action("ActRemoveChapter", QStringLiteral("Remove Chapter"));
    // Shown in the chapter menu and live there; the tree's Delete key is the
    // tree's own (it decides by the rows selected).
    ActRemoveChapter->setShortcut(QKeySequence(Qt::Key_Delete));
    // The default context would take Delete anywhere in the window, even while the tree has the
    // focus. The widget context leaves the key to the focused tree.
    ActRemoveChapter->setShortcutContext(Qt::WidgetShortcut);
    ActReactivatePreview = action("ActReactivatePreview", QStringLiteral("Reactivate preview"));
    ActReactivatePreview->setToolTip(QStringLiteral("Try this if the preview is black"));
    ActPlayAudio = action("ActPlayAudio", QStringLiteral("Play audio"));
    connect(ActAddChapter, &QAction::triggered, this, &TFrm_ReelforgeMain::ActAddChapterExecute);
    connect(ActRemoveChapter, &QAction::triggered, this,
            &TFrm_ReelforgeMain::ActRemoveChapterExecute);
    connect(ActReactivatePreview, &QAction::triggered, this,
            &TFrm_ReelforgeMain::ActReactivatePreviewExecute);
    connect(ActPlayAudio, &QAction::triggered, this, &TFrm_ReelforgeMain::ActPlayAudioExecute);
    // The tree panel may have no such menu. Both states are worked out as the menu opens, because
    // they depend on the row it was opened on and on whether a conversion runs.
    if (TreePanel->ChapterMenu()) {
        TreePanel->ChapterMenu()->addAction(ActAddChapter);
        TreePanel->ChapterMenu()->addAction(ActRemoveChapter);
        connect(TreePanel->ChapterMenu(), &QMenu::aboutToShow, this, [this] {
            ActAddChapterUpdate();
            ActRemoveChapterUpdate();
        });
    }
    if (TreePanel->InputAudioMenu()) {
        TreePanel->InputAudioMenu()->addAction(ActPlayAudio);
        // The same action plays and stops, so its text must be set anew each time the menu opens.
        connect(TreePanel->InputAudioMenu(), &QMenu::aboutToShow, this,
                &TFrm_ReelforgeMain::ActPlayAudioUpdate);
    }

    // The panel's menu: only while converting (priorities, pause, reactivate, tray).
    popm_preview = new QMenu(Dkp_Preview);
    popm_preview->setObjectName(QStringLiteral("popm_preview"));
    if (TreePanel->PriorityMenu())
        popm_preview->addMenu(TreePanel->PriorityMenu());
    popm_preview->addAction(ActPause);
    popm_preview->addAction(ActReactivatePreview);
    popm_preview->addAction(ActTray);
    // With the custom policy the dock only signals the request, so outside a conversion a right
    // click opens nothing here. The position comes in the dock's own coordinates and has to be
    // mapped to the screen.
    Dkp_Preview->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Dkp_Preview, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (Dkp_PreviewContextPopup()) {
            ActReactivatePreviewUpdate();
            popm_preview->popup(Dkp_Preview->mapToGlobal(at));
        }
    });

    BtTogglePreview = new QPushButton(QStringLiteral("Preview on / off"), this);
    BtTogglePreview->setObjectName(QStringLiteral("BtTogglePreview"));
    BtTogglePreview->hide();
    connect(BtTogglePreview, &QPushButton::clicked, this,
            &TFrm_ReelforgeMain::BtTogglePreviewClick);
    connect(Dkp_Preview, &QDockWidget::dockLocationChanged, this,
            &TFrm_ReelforgeMain::Dkp_PreviewDockChanged);
    connect(Dkp_Preview, &QDockWidget::topLevelChanged, this,
            &TFrm_ReelforgeMain::Dkp_PreviewDockChanged);

    Frm_AddChapter = new TFrm_AddChapter(this);
    FScreenSaver =
        std::make_unique<ScreenSaverSuppressor>(m_options.ScreenSaverBus.value_or(QString()));

    // The first two go through the window's own methods, because those also keep FPreviewMode in
    // step. The other three touch only the pane and leave the mode as it is.
    PreviewPlaces.ShowPreviewLogo = [this] { ShowPreviewLogo(); };
    PreviewPlaces.ShowTemplatePreview = [this] { return ShowTemplatePreview(); };
    PreviewPlaces.TeardownPushPreview = [this] { Preview->TeardownPushPreview(); };
    PreviewPlaces.HideSlider = [this] { Preview->HideSlider(); };
    PreviewPlaces.ClearLabel = [this] { Preview->ClearDetails(); };
}

// FPreviewStack must exist before this is called. Each call also adds another sessionUnlocked
// connection, so calling it twice would rebuild the preview twice for each unlock.
void TFrm_ReelforgeMain::InstallPreviewStackEvents()
{
    // The stack raises these on its own thread: values go to the window in order.
    FPreviewStack->OnPictureSize = [this](int32_t w, int32_t h, int32_t format, bool force) {
        // The values are captured by copy because the raising call has returned by the time the
        // window handles them. With the window as context, Qt drops calls still queued when it is
        // destroyed. A size posted before a picture is also handled before it.
        QMetaObject::invokeMethod(
            this, [this, w, h, format, force] { Preview->SetupPushPreview(w, h, force, format); },
            Qt::QueuedConnection);
    };
    FPreviewStack->OnPicture = [this](const QImage& picture) {
        QMetaObject::invokeMethod(
            this, [this, picture] { Preview->PushPreviewFrame(picture); }, Qt::QueuedConnection);
    };
    // The state handler is a direct call that Qt does not drop with the window, so it carries its
    // own check. It holds the flag weakly and does nothing once the flag is set or no longer
    // exists.
    const std::weak_ptr<bool> gone = m_gone;
    FPreviewStack->OnStateChange = [this, gone](TPreview_stack*, uint8_t state) {
        if (const auto g = gone.lock(); g && !*g)
            PreviewModeChanged(state);
    };
    // The filter is rebuilt after an unlock only if the pane still wants a preview.
    connect(this, &TFrm_ReelforgeMain::sessionUnlocked, this, [this] {
        if (Preview->PreviewWanted())
            Preview->RebuildPushPreview();
    });
}

// ---- what the pane needs from the window -----------------------------------------------------

TLog& TFrm_ReelforgeMain::PreviewLog()
{
    return Log;
}

TTextStorage& TFrm_ReelforgeMain::PreviewTexts()
{
    return *main_ts;
}

TTextStorage& TFrm_ReelforgeMain::PreviewHintTexts()
{
    return *Htm_ts;
}

TTextStorage& TFrm_ReelforgeMain::PreviewMenuTexts()
{
    return *Menu_ts;
}

Tinput_titlesets* TFrm_ReelforgeMain::PreviewProject()
{
    return FProject.get();
}

TPreview_stack* TFrm_ReelforgeMain::InputPreview()
{
    return FPreviewStack.get();
}

// Gives null unless an input file's preview is showing and the stack has a titleset. The
// collection belongs to that titleset, so the pointer must not be kept beyond it.
TChapter_collection* TFrm_ReelforgeMain::PreviewedChapters() const
{
    if (FPreviewMode != PM_INPUT || !FPreviewStack || !FPreviewStack->titleset)
        return nullptr;
    return &FPreviewStack->titleset->Chapters();
}

std::shared_ptr<TQelPushPreviewFilter> TFrm_ReelforgeMain::MakePushFilter()
{
    // A factory given in the options wins. DefaultPushPreviewFactory returns a factory rather than
    // a filter, hence the second pair of parentheses.
    return m_options.MakePushPreview ? m_options.MakePushPreview() : DefaultPushPreviewFactory()();
}

bool TFrm_ReelforgeMain::PreviewPanelShown() const
{
    // isHidden tells whether the panel itself was hidden. isVisible would also turn false whenever
    // the main window is not shown.
    return !Dkp_Preview->isHidden();
}

bool TFrm_ReelforgeMain::PreviewFlipped() const
{
    return FSettings && FSettings->Gen_FlipPreview;
}

bool TFrm_ReelforgeMain::PreviewDisabled() const
{
    return FPreviewDisabled;
}

void TFrm_ReelforgeMain::DisablePreview()
{
    SetPreviewDisabled(true);
}

bool TFrm_ReelforgeMain::SessionLocked() const
{
    return FSessionLocked;
}

// ---- the pane's modes -------------------------------------------------------------------------

std::shared_ptr<TQelPushPreviewFilter> TFrm_ReelforgeMain::PushTarget() const
{
    // Null until BuildPreviewControls has made the pane.
    return Preview ? Preview->PushTarget() : nullptr;
}

void TFrm_ReelforgeMain::RefreshPushPreview()
{
    if (FPreviewMode != PM_NONE)
        Preview->RefreshPushPreview();
}

void TFrm_ReelforgeMain::RefreshChapterMarks()
{
    if (Preview)
        Preview->RefreshChapterMarks();
}

void TFrm_ReelforgeMain::ShowPreviewLogo()
{
    // The mode is none while the pane switches, so PreviewedChapters answers null and
    // RefreshPushPreview does nothing in between. If the pane cannot show the logo, the mode stays
    // none.
    FPreviewMode = PM_NONE;
    if (Preview->ShowLogo())
        FPreviewMode = PM_LOGO;
}

// Works like ShowPreviewLogo but reports the outcome: on false the mode is left at none, and the
// caller can show something else.
bool TFrm_ReelforgeMain::ShowTemplatePreview()
{
    FPreviewMode = PM_NONE;
    if (!Preview->ShowTemplatePicture())
        return false;
    FPreviewMode = PM_TEMPLATE;
    return true;
}

void TFrm_ReelforgeMain::PreviewModeChanged(uint8_t State)
{
    // The mode has to change before the pane hears of the state, since PreviewedChapters gives
    // null in any mode but the input one.
    if (State == 1)
        FPreviewMode = PM_INPUT;
    Preview->InputStateChanged(State, FPreviewStack ? FPreviewStack->total_seconds : 0);
    // A floating panel fits the pictures of the first file.
    if (State == 2 && FPreviewStack && FPreviewStack->Count() > 0) {
        const QSize fit = Preview->PictureFitSize();
        if (fit.isValid()) {
            // The size is stored while docked too, but the panel is resized only when floating,
            // because the window's layout decides a docked panel's size.
            Dkp_Preview->setProperty(kFloatingSizeProperty, fit);
            if (Dkp_Preview->isFloating())
                Dkp_Preview->resize(fit);
        }
    }
}

// ---- chapters ---------------------------------------------------------------------------------

QModelIndex TFrm_ReelforgeMain::ChaptersRow(const Tinput_titleset* Titleset) const
{
    // Looks only at the direct children of the titleset's row. The index is invalid if the
    // titleset has no row in the tree or that row has no chapters row.
    const QModelIndex root = SegmentsModel->NodeOf(Titleset);
    if (!root.isValid())
        return {};
    for (int i = 0; i < SegmentsModel->rowCount(root); ++i) {
        const QModelIndex child = SegmentsModel->index(i, 0, root);
        if (SegmentsModel->Kind(child) == RK_TS_CHAPTERS)
            return child;
    }
    return {};
}

// The common last step after chapters were added or removed: the project's menu template goes to
// the chapters first, then the tree's rows are rebuilt, then the preview's marks are redrawn. A
// null Select leaves the selection alone.
void TFrm_ReelforgeMain::ChaptersChanged(Tinput_titleset* Titleset, const void* Select)
{
    if (!Titleset)
        return;
    if (Tinput_titlesets* project = Titleset->Project())
        Titleset->Chapters().ApplyTemplate(project->MenuTemplate());
    const QModelIndex row = ChaptersRow(Titleset);
    if (row.isValid()) {
        SegmentsModel->ReinitChildren(row);
        TVSegments->expand(row);
        if (Select) {
            // Select must have been made from a TMenu_customizer pointer. A cast from void does
            // not adjust the address, so passing a Tchapter pointer directly could point to the
            // wrong part of the object. The lookup follows ReinitChildren so that it finds the
            // rebuilt row.
            const QModelIndex selected =
                SegmentsModel->NodeOf(static_cast<const TMenu_customizer*>(Select));
            if (selected.isValid()) {
                TVSegments->selectionModel()->clearSelection();
                TVSegments->setCurrentIndex(selected);
            }
        }
    }
    // The marks belong to the previewed titleset; a change in another one does not affect them.
    if (FPreviewStack && FPreviewStack->titleset == Titleset)
        Preview->RefreshChapterMarks();
}

void TFrm_ReelforgeMain::ActAddChapterExecute()
{
    TSegmentNodeData* data = SegmentsModel->NodeData(TreePanel->Targets.SelectedTitleNode);
    Tinput_titleset* titleset = data ? data->titleset : nullptr;
    if (!titleset)
        return;
    TChapter_collection& chapters = titleset->Chapters();
    // Checked before the dialog, so that nobody is asked for a time that cannot be used.
    if (chapters.IsFull()) {
        FSounds->PlayEventSound(kSoundProblem, false);
        WideMessageBox(SafeFormat(main_ts->Translate(QStringLiteral(
                                      "Unable to add another chapter: The maximum number of "
                                      "chapters (%d) has been reached.")),
                                  {chapters.max_chapters()}),
                       Title, MB_OK | MB_ICONERROR);
        return;
    }
    // The proposal: the last chapter plus the period when both are known.
    int64_t proposal = 0;
    if (chapters.Count() > 0) {
        proposal = chapters.GetItem(chapters.Count() - 1)->start_pts();
        int64_t next = 0;
        // Times here are microseconds. With the last chapter at 600000000 (10 minutes) and a
        // period of 300000000, the proposal is 900000000 (15 minutes). Without a period, or if the
        // sum overflows, it stays at the last chapter's start.
        if (chapters.Auto_add_period != kChapterNoPts &&
            !__builtin_add_overflow(proposal, chapters.Auto_add_period, &next))
            proposal = next;
    }
    // Within the title: past its end a chapter would never play.
    const int64_t length = titleset->FileSet().GetTotalDuration();
    // A length of zero or less sets no limit.
    if (length > 0 && proposal >= length) {
        const int64_t last =
            chapters.Count() > 0 ? chapters.GetItem(chapters.Count() - 1)->start_pts() : 0;
        // Halfway between the last chapter and the end: in a 60 minute title with the last chapter
        // at 50 minutes and a period of 15, the 65 minutes proposed become 55. The clamp matters
        // when the last chapter already lies at or past the end, where halving alone would still
        // give a time outside the title.
        proposal = std::clamp<int64_t>(last + (length - last) / 2, 0, length - 1);
    }
    // The spin box counts milliseconds, so 3300000000 becomes 3300000. The clamp comes before the
    // cast, so the value fits an int.
    Frm_AddChapter->spin_chapter_start->setValue(
        int(std::clamp<int64_t>(proposal / 1000, 0, TFrm_AddChapter::kMaxStartMs)));
    // A start the title cannot hold brings the dialog back with it.
    do {
        // The start is not reset between rounds, so the user corrects the refused time instead of
        // typing it again. Cancelling leaves the chapters unchanged.
        if (Frm_AddChapter->exec() != QDialog::Accepted)
            return;
    } while (!ChapterStartFits(*titleset,
                               int64_t(Frm_AddChapter->spin_chapter_start->value()) * 1000));
    Tchapter* added =
        chapters.AddChapter(int64_t(Frm_AddChapter->spin_chapter_start->value()) * 1000);
    if (!added)
        return;
    // The cast to the base class is needed because ChaptersChanged takes a void pointer and reads
    // it back as a TMenu_customizer.
    ChaptersChanged(titleset, static_cast<const TMenu_customizer*>(added));
}

// Besides answering, it tells the user why a start is refused, so callers need no message of their
// own.
bool TFrm_ReelforgeMain::ChapterStartFits(const Tinput_titleset& Titleset, int64_t Start)
{
    const int64_t length = Titleset.FileSet().GetTotalDuration();
    // The end itself is refused: in a title of 3600000000 microseconds a start of 3600000 ms
    // fails, while 3599999 ms passes. A title of unknown length takes any start.
    if (length <= 0 || Start < length)
        return true;
    FSounds->PlayEventSound(kSoundProblem, false);
    // FormatMs gets an int, so both times are capped before the cast; otherwise a very large value
    // would wrap.
    WideMessageBox(SafeFormat(main_ts->Translate(QStringLiteral(
                                  "A chapter cannot start at %s: the title lasts %s.")),
                              {TimeSpinBox::FormatMs(int(std::min<int64_t>(Start / 1000, INT32_MAX))),
                               TimeSpinBox::FormatMs(int(std::min<int64_t>(length / 1000, INT32_MAX)))}),
                   Title, MB_OK | MB_ICONWARNING);
    return false;
}

void TFrm_ReelforgeMain::ActAddChapterUpdate()
{
    ActAddChapter->setEnabled(!Converting() && TreePanel->Targets.PopupNode.isValid());
}

void TFrm_ReelforgeMain::ActRemoveChapterExecute()
{
    QModelIndexList rows = TVSegments->selectionModel()->selectedRows();
    // Nothing is removed unless the selection lies in a titleset.
    if (rows.isEmpty() || !TreePanel->Targets.SelectedTitleNode.isValid() ||
        SegmentsModel->Kind(TreePanel->Targets.SelectedTitleNode) != RK_TITLESET_ROOT)
        return;
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) {
        return a.parent() == b.parent() ? a.row() < b.row() : a.parent().row() < b.parent().row();
    });
    std::vector<Tinput_titleset*> changed;
    // Deleting a chapter moves the later ones down by one, so within a title the higher row must
    // go first. With rows 2 and 5 selected, deleting 2 first would make 5 mean the chapter that
    // was at 6.
    for (auto it = rows.crbegin(); it != rows.crend(); ++it) {
        const QModelIndex& row = *it;
        // The selection may hold other kinds of rows, which are passed over. The first chapter,
        // row 0, is kept even when selected.
        if (SegmentsModel->Kind(row) != RK_CHAPTER ||
            SegmentsModel->Kind(row.parent()) != RK_TS_CHAPTERS || row.row() == 0)
            continue;
        TSegmentNodeData* data = SegmentsModel->NodeData(row);
        // The row number serves as the index into the collection, so it is checked against the
        // count before deleting.
        if (!data || !data->titleset || row.row() >= data->titleset->Chapters().Count())
            continue;
        data->titleset->Chapters().Delete(row.row());
        // Each titleset is noted once, however many of its chapters go, so that its rows are
        // rebuilt a single time.
        if (std::find(changed.begin(), changed.end(), data->titleset) == changed.end())
            changed.push_back(data->titleset);
    }
    // Only after the loop: ChaptersChanged rebuilds the rows, and the indexes still waiting in the
    // list would no longer hold.
    for (Tinput_titleset* t : changed)
        ChaptersChanged(t, nullptr);
}

void TFrm_ReelforgeMain::ActRemoveChapterUpdate()
{
    bool enable = false;
    if (!Converting() && TreePanel->Targets.PopupNode.isValid()) {
        QModelIndex row = TreePanel->Targets.PopupNode;
        const TSegmentRowKind kind = SegmentsModel->Kind(row);
        // A click on a chapter's text or picture row counts as a click on the chapter above it.
        if (kind == RK_CHAPTER_TEXT || kind == RK_CHAPTER_THUMB)
            row = row.parent();
        // Row 0 is excluded here for the same reason as in ActRemoveChapterExecute: the first
        // chapter stays.
        enable = SegmentsModel->Kind(row) == RK_CHAPTER && row.row() > 0;
    }
    ActRemoveChapter->setEnabled(enable);
}

// ---- the panel --------------------------------------------------------------------------------

void TFrm_ReelforgeMain::BtTogglePreviewClick()
{
    const Qt::DockWidgetArea area = dockWidgetArea(Dkp_Preview);
    if (Dkp_Preview->isHidden() && !Dkp_Preview->isFloating() &&
        (area == Qt::LeftDockWidgetArea || area == Qt::RightDockWidgetArea)) {
        // The width left once the project tree has its smallest size. In a window 1000 wide with a
        // tree needing 400, a panel 700 wide is cut to 600 before it is shown. With no room left,
        // the size is not touched.
        const int room = width() - Tw_Segments->minimumSizeHint().width();
        if (room - Dkp_Preview->width() < 0 && room > 0)
            resizeDocks({Dkp_Preview}, {room}, Qt::Horizontal);
    }
    Dkp_Preview->setVisible(Dkp_Preview->isHidden());
}

void TFrm_ReelforgeMain::Dkp_PreviewDockChanged()
{
    const bool visible = !Dkp_Preview->isHidden();
    // A hidden panel needs no room, so the window is left alone.
    if (visible)
        MakeRoomForPanel(Dkp_Preview);
    // Written on every call, also when the panel was only moved or floated.
    WriteRegBool(QStringLiteral("Dkp_Preview_Visible"), visible);
}

bool TFrm_ReelforgeMain::Dkp_PreviewContextPopup()
{
    return Converting();
}

void TFrm_ReelforgeMain::ActReactivatePreviewExecute()
{
    if (Converting())
        Preview->RebuildPushPreview();
}

void TFrm_ReelforgeMain::ActReactivatePreviewUpdate()
{
    ActReactivatePreview->setEnabled(Converting() && !Dkp_Preview->isHidden());
}

// ---- audio preview ----------------------------------------------------------------------------

void TFrm_ReelforgeMain::ActPlayAudioExecute()
{
    // While something plays, the action only stops it, whichever row the menu was opened on.
    // Playing another track takes a second click.
    if (FAudioPlayer && FAudioPlayer->Playing()) {
        FAudioPlayer->Stop();
        return;
    }
    const TSegmentNodeData* data = SegmentsModel->NodeData(TreePanel->Targets.PopupNode);
    // Only rows that carry both a file and one of its streams can be played; others are ignored.
    if (data && data->file && data->input_stream)
        PlayAudioStream(data->file->file_name, data->input_stream->stream_index);
}

void TFrm_ReelforgeMain::StopAudioPreview()
{
    if (FAudioPlayer && FAudioPlayer->Playing())
        FAudioPlayer->Stop();
}

void TFrm_ReelforgeMain::PlayAudioStream(const QString& FileName, int StreamIndex)
{
    // The old player goes before the new one is made, so two never exist together. If the format
    // cannot be decoded, FAudioPlayer stays null, which the other methods check for.
    FAudioPlayer.reset();
    auto player = std::make_unique<TAVAudioStreamPlayer>(FileName, StreamIndex);
    if (!player->CanDecode()) {
        FSounds->PlayEventSound(kSoundProblem, false);
        WideMessageBox(
            main_ts->Translate(QStringLiteral("No available decoder for this audio format.")) +
                QStringLiteral("\r\n") +
                main_ts->Translate(
                    QStringLiteral("During conversion, this audio track will be ignored.")),
            Title, MB_OK | MB_ICONWARNING);
        return;
    }
    FAudioPlayer = std::move(player);
    // Set before Play, so that even a very short stream finds the handler in place when it ends.
    FAudioPlayer->OnEnd = [this](TSender) { ActPlayAudioUpdate(); };
    FAudioPlayer->Play();
    // Must follow Play, since the text depends on whether the player is playing.
    ActPlayAudioUpdate();
}

void TFrm_ReelforgeMain::ActPlayAudioUpdate()
{
    ActPlayAudio->setText(FAudioPlayer && FAudioPlayer->Playing() ? QStringLiteral("Stop Audio")
                                                                  : QStringLiteral("Play Audio"));
}

}  // namespace kf
