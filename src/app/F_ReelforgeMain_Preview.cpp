// The preview pane: the push preview that shows the logo, the template
// picture, the input preview's pictures and the conversion's frames; the
// slider with one mark per chapter; the chapter actions; the audio preview.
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
#include "app/QelAdvTrackBarExt.h"
#include "app/U_ReelforgeSettings.h"
#include "app/U_VTEditors.h"
#include "app/core/program_key.h"
#include "app/dialogs/F_AddChapter.h"
#include "app/frames/segments_model.h"
#include "app/html_text.h"
#include "app/preview_video_widget.h"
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

namespace {

constexpr int64_t kUsPerSecond = 1000000;
// Images of a chapter mark by state.
constexpr int kMarkNormal = 0, kMarkHot = 1, kMarkDown = 2, kMarkDisabled = 3;

QString Hms(int64_t seconds)
{
    const bool negative = seconds < 0;
    const int64_t s = negative ? -seconds : seconds;
    return QString::asprintf("%s%02lld:%02lld:%02lld", negative ? "-" : "", (long long)(s / 3600),
                             (long long)(s / 60 % 60), (long long)(s % 60));
}

// The slider's second of a chapter start.
int MarkSecond(int64_t startPts)
{
    return int(std::clamp<int64_t>(startPts / kUsPerSecond, 0, INT32_MAX));
}

}  // namespace

// ---- building ---------------------------------------------------------------------------------

void TFrm_ReelforgeMain::BuildPreviewControls()
{
    auto* pane = new QWidget(Dkp_Preview);
    pane->setObjectName(QStringLiteral("Pn_Preview"));
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(2, 2, 2, 2);
    DsVideoWindow = new PreviewVideoWidget(pane);
    DsVideoWindow->setObjectName(QStringLiteral("DsVideoWindow"));
    DsVideoWindow->setMinimumSize(160, 120);
    column->addWidget(DsVideoWindow, 1);

    SlPreview = new TQelAdvTrackBar(pane);
    SlPreview->setObjectName(QStringLiteral("SlPreview"));
    SlPreview->SetMarksImages({QPixmap(QStringLiteral(":/preview/mark_enabled.png")),
                               QPixmap(QStringLiteral(":/preview/mark_over.png")),
                               QPixmap(QStringLiteral(":/preview/mark_move.png")),
                               QPixmap(QStringLiteral(":/preview/mark_disabled.png"))});
    SlPreview->Mark().SetMarkSpacing(0);
    SlPreview->Mark().SetBindCursor(true);
    SlPreview->Mark().SetRestricToAdjacent(true);
    SlPreview->setMinimumHeight(40);
    SlPreview->setRange(0, 0);
    SlPreview->hide();
    SlPreview->setEnabled(false);
    connect(SlPreview, &QSlider::valueChanged, this, &TFrm_ReelforgeMain::SlPreviewChange);
    SlPreview->OnMarkOver = [this](TQelCustomTrackBar*, TShiftState, int index, bool over) {
        SlPreviewMarkOver(index, over);
    };
    SlPreview->OnMarkUp = [this](TQelCustomTrackBar*, TMouseButton, TShiftState, int index) {
        SlPreviewMarkUp(index);
    };
    popm_slider = new QMenu(SlPreview);
    popm_slider->setObjectName(QStringLiteral("popm_slider"));
    mnu_Slider_Add_Chapter = popm_slider->addAction(QStringLiteral("Add chapter at cursor"));
    mnu_Slider_Add_Chapter->setObjectName(QStringLiteral("mnu_Slider_Add_Chapter"));
    Mnu_Slider_Remove_Chapter = popm_slider->addAction(QStringLiteral("Remove chapter at cursor"));
    Mnu_Slider_Remove_Chapter->setObjectName(QStringLiteral("Mnu_Slider_Remove_Chapter"));
    mnu_Slider_Add_Chapter->setEnabled(false);
    Mnu_Slider_Remove_Chapter->setEnabled(false);
    connect(mnu_Slider_Add_Chapter, &QAction::triggered, this,
            &TFrm_ReelforgeMain::mnu_Slider_Add_ChapterClick);
    connect(Mnu_Slider_Remove_Chapter, &QAction::triggered, this,
            &TFrm_ReelforgeMain::Mnu_Slider_Remove_ChapterClick);
    SlPreview->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(SlPreview, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { popm_slider->popup(SlPreview->mapToGlobal(at)); });
    column->addWidget(SlPreview);

    LbpreviewDetails = new QLabel(pane);
    LbpreviewDetails->setObjectName(QStringLiteral("LbpreviewDetails"));
    column->addWidget(LbpreviewDetails);
    Dkp_Preview->setWidget(pane);

    auto action = [this](const char* name, const QString& text) {
        auto* a = new QAction(text, this);
        a->setObjectName(QString::fromLatin1(name));
        addAction(a);
        return a;
    };
    ActAddChapter = action("ActAddChapter", QStringLiteral("Add Chapter"));
    ActRemoveChapter = action("ActRemoveChapter", QStringLiteral("Remove Chapter"));
    ActReactivatePreview = action("ActReactivatePreview", QStringLiteral("Reactivate preview"));
    ActReactivatePreview->setToolTip(QStringLiteral("Try this if the preview is black"));
    ActPlayAudio = action("ActPlayAudio", QStringLiteral("Play audio"));
    connect(ActAddChapter, &QAction::triggered, this, &TFrm_ReelforgeMain::ActAddChapterExecute);
    connect(ActRemoveChapter, &QAction::triggered, this,
            &TFrm_ReelforgeMain::ActRemoveChapterExecute);
    connect(ActReactivatePreview, &QAction::triggered, this,
            &TFrm_ReelforgeMain::ActReactivatePreviewExecute);
    connect(ActPlayAudio, &QAction::triggered, this, &TFrm_ReelforgeMain::ActPlayAudioExecute);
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

    PreviewPlaces.ShowPreviewLogo = [this] { ShowPreviewLogo(); };
    PreviewPlaces.ShowTemplatePreview = [this] { return ShowTemplatePreview(); };
    PreviewPlaces.TeardownPushPreview = [this] { TeardownPushPreview(); };
    PreviewPlaces.HideSlider = [this] {
        SlPreview->hide();
        SlPreview->setEnabled(false);
    };
    PreviewPlaces.ClearLabel = [this] { LbpreviewDetails->clear(); };
}

void TFrm_ReelforgeMain::InstallPreviewStackEvents()
{
    // The stack raises these on its own thread: values go to the window in order.
    FPreviewStack->OnPictureSize = [this](int32_t w, int32_t h, int32_t format, bool force) {
        QMetaObject::invokeMethod(
            this, [this, w, h, format, force] { SetupPushPreview(w, h, force, format); },
            Qt::QueuedConnection);
    };
    FPreviewStack->OnPicture = [this](const QImage& picture) {
        QMetaObject::invokeMethod(
            this, [this, picture] { PushPreviewFrame(picture); }, Qt::QueuedConnection);
    };
    const std::weak_ptr<bool> gone = m_gone;
    FPreviewStack->OnStateChange = [this, gone](TPreview_stack*, uint8_t state) {
        if (const auto g = gone.lock(); g && !*g)
            PreviewModeChanged(state);
    };
    connect(this, &TFrm_ReelforgeMain::sessionUnlocked, this, [this] {
        if (FPreviewWanted)
            SetupPushPreview(FPushWidth, FPushHeight, true, FPushFormat);
    });
}

// ---- the push preview -------------------------------------------------------------------------

std::shared_ptr<TQelPushPreviewFilter> TFrm_ReelforgeMain::PushTarget() const
{
    std::lock_guard lock(m_pushMutex);
    return m_pushTarget;
}

void TFrm_ReelforgeMain::SetupPushPreview(int32_t Width, int32_t Height, bool Force, int32_t Format)
{
    if (!Force && Width == FPushWidth && Height == FPushHeight && Format == FPushFormat)
        return;
    FPreviewWanted = true;
    if (FPreviewDisabled)
        return;
    if (FSessionLocked) {
        // Unlocking builds what was asked for meanwhile.
        FPushWidth = Width;
        FPushHeight = Height;
        FPushFormat = Format;
        return;
    }
    TeardownPushPreview();
    FPushWidth = Width;
    FPushHeight = Height;
    FPushFormat = Format;
    try {
        std::shared_ptr<TQelPushPreviewFilter> filter =
            m_options.MakePushPreview ? m_options.MakePushPreview() : DefaultPushPreviewFactory()();
        ++m_pushBuilds;
        if (!filter) {
            Log.LogWarning(QStringLiteral(
                "DirectX preview is not available (filter unavailable or obsolete)."));
            SetPreviewDisabled(true);
            return;
        }
        IQelPushPreviewControl2* control = filter->QueryControl2();
        if (!control) {
            Log.LogWarning(QStringLiteral(
                "DirectX preview interface is not available (filter obsolete, please reinstall)."));
            SetPreviewDisabled(true);
            return;
        }
        if (IsPushPreviewObsolete(control)) {
            Log.LogWarning(QStringLiteral(
                "DirectX preview is not available (filter obsolete, please reinstall)."));
            SetPreviewDisabled(true);
            return;
        }
        control->Setup(1, 1);
        const bool flip = FSettings && FSettings->Gen_FlipPreview;
        if (!control->SetSize(Width, flip ? -Height : Height))
            throw Error(QStringLiteral("Unsupported picture size %1x%2").arg(Width).arg(Height));
        control->SetFormat(Format);
        FPushFilter = std::move(filter);
        FPushControl = control;
        DsVideoWindow->SetFilter(FPushFilter);
        {
            std::lock_guard lock(m_pushMutex);
            m_pushTarget = FPushFilter;
        }
        FPreviewWanted = true;
        DsVideoWindow->SetPainting(!Dkp_Preview->isHidden());
    } catch (const std::exception& e) {
        Log.LogErrorFmt(QStringLiteral("Init preview error: [%s]"), {QString::fromUtf8(e.what())});
    }
}

void TFrm_ReelforgeMain::TeardownPushPreview()
{
    if (!FPushFilter || !FPushControl)
        return;
    FPreviewWanted = false;
    {
        std::lock_guard lock(m_pushMutex);
        m_pushTarget.reset();
    }
    DsVideoWindow->SetPainting(false);
    DsVideoWindow->SetFilter(nullptr);
    FPushWidth = FPushHeight = FPushFormat = 0;
    FPushControl = nullptr;
    FPushFilter.reset();
}

bool TFrm_ReelforgeMain::SendPushPicture(const QImage& Picture)
{
    if (FSessionLocked || !FPushControl || Picture.isNull())
        return false;
    const QImage pixels = Picture.format() == QImage::Format_RGB32
                              ? Picture
                              : Picture.convertToFormat(QImage::Format_RGB32);
    return FPushControl->PushPixels(pixels.constBits(), pixels.width(), pixels.height(),
                                    int32_t(pixels.bytesPerLine()));
}

void TFrm_ReelforgeMain::PushPreviewFrame(const QImage& Picture)
{
    if (FSessionLocked || !FPushControl)
        return;
    try {
        if (!SendPushPicture(Picture))
            return;
    } catch (const std::exception& e) {
        Log.LogErrorFmt(QStringLiteral("Exception in Preview: %s"), {QString::fromUtf8(e.what())});
    }
}

void TFrm_ReelforgeMain::RefreshPushPreview()
{
    if (FPreviewMode == PM_NONE || !FPushFilter)
        return;
    IQelPushPreviewControl3* last = FPushFilter->QueryControl3();
    const QImage picture = last ? last->GetLastPicture() : QImage();
    if (picture.isNull())
        return;
    SetupPushPreview(FPushWidth, FPushHeight, true, FPushFormat);
    SendPushPicture(picture);
}

void TFrm_ReelforgeMain::ShowPreviewLogo()
{
    FPreviewMode = PM_NONE;
    const QImage logo(QStringLiteral(":/preview/logo.png"));
    if (logo.isNull())
        return;
    SetupPushPreview(logo.width(), logo.height(), false, kPushFormatLogo);
    SendPushPicture(logo);
    SlPreview->setEnabled(false);
    SlPreview->hide();
    LbpreviewDetails->clear();
    FPreviewMode = PM_LOGO;
}

bool TFrm_ReelforgeMain::ShowTemplatePreview()
{
    FPreviewMode = PM_NONE;
    if (!FProject)
        return false;
    const QString file = FProject->MenuTemplate().GetLocalizedThumbnail();
    // Bounded: a template may name a huge picture or a device as its thumbnail.
    const QImage thumbnail = file.isEmpty() ? QImage() : ReadImageFile(file);
    if (thumbnail.isNull())
        return false;
    SetupPushPreview(thumbnail.width(), thumbnail.height(), false, kPushFormatThumbnail);
    SendPushPicture(thumbnail);
    SlPreview->hide();
    LbpreviewDetails->clear();
    FPreviewMode = PM_TEMPLATE;
    return true;
}

void TFrm_ReelforgeMain::PreviewModeChanged(uint8_t State)
{
    switch (State) {
        case 0:
            SlPreview->hide();
            SlPreview->setEnabled(false);
            SlPreview->Marks().Clear();
            SlPreview->setValue(0);
            break;
        case 1:
            FPreviewMode = PM_INPUT;
            {
                const QSignalBlocker quiet(SlPreview);
                SlPreview->setRange(0, std::max(0, FPreviewStack->total_seconds));
            }
            RefreshChapterMarks();
            SlPreview->hide();
            SlPreview->setEnabled(false);
            break;
        case 2:
            // A floating panel fits the pictures of the first file.
            if (FPreviewStack->Count() > 0 && FPushWidth > 0 && FPushHeight > 0) {
                const QMargins m = DsVideoWindow->parentWidget()->layout()->contentsMargins();
                Dkp_Preview->setProperty(
                    kFloatingSizeProperty,
                    QSize(FPushWidth + m.left() + m.right(),
                          FPushHeight + m.top() + m.bottom() + SlPreview->sizeHint().height() +
                              LbpreviewDetails->sizeHint().height()));
                if (Dkp_Preview->isFloating())
                    Dkp_Preview->resize(Dkp_Preview->property(kFloatingSizeProperty).toSize());
            }
            SlPreview->show();
            SlPreview->setEnabled(true);
            break;
        default:
            break;
    }
}

// ---- chapter marks ----------------------------------------------------------------------------

TChapter_collection* TFrm_ReelforgeMain::PreviewedChapters() const
{
    if (FPreviewMode != PM_INPUT || !FPreviewStack || !FPreviewStack->titleset)
        return nullptr;
    return &FPreviewStack->titleset->Chapters();
}

void TFrm_ReelforgeMain::RefreshChapterMarks()
{
    if (!SlPreview)
        return;
    TQelTrackBarMarkItems& marks = SlPreview->Marks();
    marks.Clear();
    TChapter_collection* chapters = PreviewedChapters();
    mnu_Slider_Add_Chapter->setEnabled(chapters != nullptr);
    Mnu_Slider_Remove_Chapter->setEnabled(chapters != nullptr);
    if (!chapters)
        return;
    for (int i = 0; i < chapters->Count(); ++i) {
        const int before = marks.Count();
        TQelTrackBarMarkItem* mark =
            marks.AddMark(MarkSecond(chapters->GetItem(i)->start_pts()), kMarkNormal, kMarkHot);
        // Two chapters in one second share the mark of the earlier one.
        if (marks.Count() == before)
            continue;
        mark->SetDownIndex(kMarkDown);
        mark->SetDisabledIndex(kMarkDisabled);
        mark->SetTag(i);
        if (i == 0)
            mark->SetEnabled(false);
    }
}

void TFrm_ReelforgeMain::SlPreviewChange(int Position)
{
    if (FPreviewStack)
        FPreviewStack->SetPosition(Position);
    QString text =
        SafeFormat(main_ts->Translate(QStringLiteral("Time at cursor: %s")), {Hms(Position)});
    if (FPreviewStack && FPreviewStack->current_file_cannot_seek)
        text += main_ts->Translate(QStringLiteral(" (Cannot seek - image out of sync.)"));
    LbpreviewDetails->setText(text);
    SlPreview->setToolTip(QString());
}

void TFrm_ReelforgeMain::SlPreviewMarkOver(int Index, bool Over)
{
    TChapter_collection* chapters = PreviewedChapters();
    const TQelTrackBarMarkItem* mark = SlPreview->Marks().Items(Index);
    if (!Over || !chapters || !mark) {
        LbpreviewDetails->setText(SafeFormat(
            main_ts->Translate(QStringLiteral("Time at cursor: %s")), {Hms(SlPreview->value())}));
        SlPreview->setToolTip(QString());
        return;
    }
    const int number = Index + 1;
    const QString time = Hms(mark->Position());
    LbpreviewDetails->setText(
        SafeFormat(main_ts->Translate(QStringLiteral("Chapter #%d: %s")), {number, time}));
    const Tchapter* chapter = chapters->GetItem(mark->Tag());
    if (!chapter)
        return;
    QString hint = SafeFormat(Htm_ts->Translate(QStringLiteral(
                                  "<IMG src=\"idx:15\" align=\"middle\"><B>  Chapter</B><br><br>"
                                  "<B>Index:</B><IND x=\"125\">%d<br>"
                                  "<B>Time:</B><IND x=\"125\">%s<br>"
                                  "<B>Text:</B><IND x=\"125\">%s<br>"
                                  "<B>Thumbnail:</B><IND x=\"125\">%s<br><br>")),
                              {number, time, chapter->GetLabelText().toHtmlEscaped(),
                               DescribeThumbnail(*chapter, *Menu_ts).toHtmlEscaped()});
    hint += Index >= 1 ? Htm_ts->Translate(QStringLiteral(
                             "Click on the pin <IMG src=\"idx:16\" align=\"middle\"> to move the "
                             "position of this chapter"))
                       : Htm_ts->Translate(QStringLiteral("The first chapter can't be moved"));
    SlPreview->setToolTip(TmsToRichText(
        hint,
        {QString(), QString(), QString(), QString(), QString(), QString(), QString(), QString(),
         QString(), QString(), QString(), QString(), QString(), QString(), QString(),
         QStringLiteral(":/preview/mark_enabled.png"), QStringLiteral(":/preview/mark_move.png")}));
}

void TFrm_ReelforgeMain::SlPreviewMarkUp(int Index)
{
    TChapter_collection* chapters = PreviewedChapters();
    const TQelTrackBarMarkItem* mark = SlPreview->Marks().Items(Index);
    if (!chapters || !mark)
        return;
    const int chapter = mark->Tag();
    if (chapter < 1 || chapter >= chapters->Count())
        return;
    // A plain click leaves the chapter where it is, to the microsecond.
    if (mark->Position() == MarkSecond(chapters->GetItem(chapter)->start_pts()))
        return;
    chapters->SetChapterStart(chapter, int64_t(mark->Position()) * kUsPerSecond);
    ChaptersChanged(FPreviewStack->titleset, nullptr);
}

QModelIndex TFrm_ReelforgeMain::ChaptersRow(const Tinput_titleset* Titleset) const
{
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
            const QModelIndex selected =
                SegmentsModel->NodeOf(static_cast<const TMenu_customizer*>(Select));
            if (selected.isValid()) {
                TVSegments->selectionModel()->clearSelection();
                TVSegments->setCurrentIndex(selected);
            }
        }
    }
    if (FPreviewStack && FPreviewStack->titleset == Titleset)
        RefreshChapterMarks();
}

void TFrm_ReelforgeMain::mnu_Slider_Add_ChapterClick()
{
    TChapter_collection* chapters = PreviewedChapters();
    if (!chapters || chapters->IsFull())
        return;
    const int64_t pts = int64_t(SlPreview->value()) * kUsPerSecond;
    // Two chapters at one time would make an empty program.
    Tchapter* existing = nullptr;
    if (chapters->Find(pts, existing))
        return;
    Tchapter* added = chapters->AddChapter(pts);
    if (!added)
        return;
    ChaptersChanged(FPreviewStack->titleset, static_cast<const TMenu_customizer*>(added));
}

void TFrm_ReelforgeMain::Mnu_Slider_Remove_ChapterClick()
{
    TChapter_collection* chapters = PreviewedChapters();
    if (!chapters)
        return;
    const TQelTrackBarMarkItems& marks = SlPreview->Marks();
    for (int i = marks.Count() - 1; i >= 1; --i) {
        if (marks.Items(i)->Position() > SlPreview->value())
            continue;
        const int chapter = marks.Items(i)->Tag();
        if (chapter >= 1 && chapter < chapters->Count()) {
            chapters->Delete(chapter);
            ChaptersChanged(FPreviewStack->titleset, nullptr);
        }
        return;
    }
}

void TFrm_ReelforgeMain::ActAddChapterExecute()
{
    TSegmentNodeData* data = SegmentsModel->NodeData(TreePanel->Targets.SelectedTitleNode);
    Tinput_titleset* titleset = data ? data->titleset : nullptr;
    if (!titleset)
        return;
    TChapter_collection& chapters = titleset->Chapters();
    if (chapters.IsFull()) {
        FSettings->PlayEventSound(kSoundProblem, false);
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
        if (chapters.Auto_add_period != kChapterNoPts &&
            !__builtin_add_overflow(proposal, chapters.Auto_add_period, &next))
            proposal = next;
    }
    // Within the title: past its end a chapter would never play.
    const int64_t length = titleset->FileSet().GetTotalDuration();
    if (length > 0 && proposal >= length) {
        const int64_t last =
            chapters.Count() > 0 ? chapters.GetItem(chapters.Count() - 1)->start_pts() : 0;
        proposal = std::clamp<int64_t>(last + (length - last) / 2, 0, length - 1);
    }
    Frm_AddChapter->spin_chapter_start->setValue(
        int(std::clamp<int64_t>(proposal / 1000, 0, TFrm_AddChapter::kMaxStartMs)));
    // A start the title cannot hold brings the dialog back with it.
    do {
        if (Frm_AddChapter->exec() != QDialog::Accepted)
            return;
    } while (!ChapterStartFits(*titleset,
                               int64_t(Frm_AddChapter->spin_chapter_start->value()) * 1000));
    Tchapter* added =
        chapters.AddChapter(int64_t(Frm_AddChapter->spin_chapter_start->value()) * 1000);
    if (!added)
        return;
    ChaptersChanged(titleset, static_cast<const TMenu_customizer*>(added));
}

bool TFrm_ReelforgeMain::ChapterStartFits(const Tinput_titleset& Titleset, int64_t Start)
{
    const int64_t length = Titleset.FileSet().GetTotalDuration();
    if (length <= 0 || Start < length)
        return true;
    FSettings->PlayEventSound(kSoundProblem, false);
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
    if (rows.isEmpty() || !TreePanel->Targets.SelectedTitleNode.isValid() ||
        SegmentsModel->Kind(TreePanel->Targets.SelectedTitleNode) != RK_TITLESET_ROOT)
        return;
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) {
        return a.parent() == b.parent() ? a.row() < b.row() : a.parent().row() < b.parent().row();
    });
    std::vector<Tinput_titleset*> changed;
    for (auto it = rows.crbegin(); it != rows.crend(); ++it) {
        const QModelIndex& row = *it;
        if (SegmentsModel->Kind(row) != RK_CHAPTER ||
            SegmentsModel->Kind(row.parent()) != RK_TS_CHAPTERS || row.row() == 0)
            continue;
        TSegmentNodeData* data = SegmentsModel->NodeData(row);
        if (!data || !data->titleset || row.row() >= data->titleset->Chapters().Count())
            continue;
        data->titleset->Chapters().Delete(row.row());
        if (std::find(changed.begin(), changed.end(), data->titleset) == changed.end())
            changed.push_back(data->titleset);
    }
    for (Tinput_titleset* t : changed)
        ChaptersChanged(t, nullptr);
}

void TFrm_ReelforgeMain::ActRemoveChapterUpdate()
{
    bool enable = false;
    if (!Converting() && TreePanel->Targets.PopupNode.isValid()) {
        QModelIndex row = TreePanel->Targets.PopupNode;
        const TSegmentRowKind kind = SegmentsModel->Kind(row);
        if (kind == RK_CHAPTER_TEXT || kind == RK_CHAPTER_THUMB)
            row = row.parent();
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
        const int room = width() - Tw_Segments->minimumSizeHint().width();
        if (room - Dkp_Preview->width() < 0 && room > 0)
            resizeDocks({Dkp_Preview}, {room}, Qt::Horizontal);
    }
    Dkp_Preview->setVisible(Dkp_Preview->isHidden());
}

void TFrm_ReelforgeMain::Dkp_PreviewDockChanged()
{
    const bool visible = !Dkp_Preview->isHidden();
    if (visible && !Dkp_Preview->isFloating()) {
        const Qt::DockWidgetArea area = dockWidgetArea(Dkp_Preview);
        if (area == Qt::LeftDockWidgetArea || area == Qt::RightDockWidgetArea)
            resize(std::max(MinFormWidth(), width()) + 1, height());
        else if (area == Qt::TopDockWidgetArea || area == Qt::BottomDockWidgetArea)
            resize(width(), std::max(MinFormHeight(), height()) + 1);
    }
    WriteRegBool(QStringLiteral("Dkp_Preview_Visible"), visible);
}

bool TFrm_ReelforgeMain::Dkp_PreviewContextPopup()
{
    return Converting();
}

void TFrm_ReelforgeMain::ActReactivatePreviewExecute()
{
    if (Converting())
        SetupPushPreview(FPushWidth, FPushHeight, true, FPushFormat);
}

void TFrm_ReelforgeMain::ActReactivatePreviewUpdate()
{
    ActReactivatePreview->setEnabled(Converting() && !Dkp_Preview->isHidden());
}

// ---- audio preview ----------------------------------------------------------------------------

void TFrm_ReelforgeMain::ActPlayAudioExecute()
{
    if (FAudioPlayer && FAudioPlayer->Playing()) {
        FAudioPlayer->Stop();
        return;
    }
    const TSegmentNodeData* data = SegmentsModel->NodeData(TreePanel->Targets.PopupNode);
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
    FAudioPlayer.reset();
    auto player = std::make_unique<TAVAudioStreamPlayer>(FileName, StreamIndex);
    if (!player->CanDecode()) {
        FSettings->PlayEventSound(kSoundProblem, false);
        WideMessageBox(
            main_ts->Translate(QStringLiteral("No available decoder for this audio format.")) +
                QStringLiteral("\r\n") +
                main_ts->Translate(
                    QStringLiteral("During conversion, this audio track will be ignored.")),
            Title, MB_OK | MB_ICONWARNING);
        return;
    }
    FAudioPlayer = std::move(player);
    FAudioPlayer->OnEnd = [this](TSender) { ActPlayAudioUpdate(); };
    FAudioPlayer->Play();
    ActPlayAudioUpdate();
}

void TFrm_ReelforgeMain::ActPlayAudioUpdate()
{
    ActPlayAudio->setText(FAudioPlayer && FAudioPlayer->Playing() ? QStringLiteral("Stop Audio")
                                                                  : QStringLiteral("Play Audio"));
}

}  // namespace kf
