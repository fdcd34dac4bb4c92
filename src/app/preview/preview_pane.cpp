#include "app/preview/preview_pane.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

#include "app/C_TextStorage.h"
#include "app/D_QelPushPreview.h"
#include "app/QelAdvTrackBarExt.h"
#include "app/U_VTEditors.h"
#include "app/html_text.h"
#include "app/preview/preview_host.h"
#include "app/preview_video_widget.h"
#include "foundation/U_UnicodeUtils.h"
#include "foundation/image_loaders.h"
#include "foundation/log.h"
#include "foundation/utils.h"
#include "input/preview.h"
#include "model/chapters.h"
#include "model/menu_templates.h"
#include "model/titlesets.h"
#include "platform/errors.h"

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

PreviewPane::PreviewPane(PreviewHost& host, QWidget* parent) : QWidget(parent), m_host(host)
{
    setObjectName(QStringLiteral("Pn_Preview"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(2, 2, 2, 2);
    m_video = new PreviewVideoWidget(this);
    m_video->setObjectName(QStringLiteral("DsVideoWindow"));
    m_video->setMinimumSize(160, 120);
    column->addWidget(m_video, 1);

    m_slider = new TQelAdvTrackBar(this);
    m_slider->setObjectName(QStringLiteral("SlPreview"));
    m_slider->SetMarksImages({QPixmap(QStringLiteral(":/preview/mark_enabled.png")),
                              QPixmap(QStringLiteral(":/preview/mark_over.png")),
                              QPixmap(QStringLiteral(":/preview/mark_move.png")),
                              QPixmap(QStringLiteral(":/preview/mark_disabled.png"))});
    m_slider->Mark().SetMarkSpacing(0);
    m_slider->Mark().SetBindCursor(true);
    m_slider->Mark().SetRestricToAdjacent(true);
    m_slider->setMinimumHeight(40);
    m_slider->setRange(0, 0);
    m_slider->hide();
    m_slider->setEnabled(false);
    connect(m_slider, &QSlider::valueChanged, this, &PreviewPane::SliderChanged);
    m_slider->OnMarkOver = [this](TQelCustomTrackBar*, TShiftState, int index, bool over) {
        MarkOver(index, over);
    };
    m_slider->OnMarkUp = [this](TQelCustomTrackBar*, TMouseButton, TShiftState, int index) {
        MarkUp(index);
    };
    m_sliderMenu = new QMenu(m_slider);
    m_sliderMenu->setObjectName(QStringLiteral("popm_slider"));
    m_addAtCursor = m_sliderMenu->addAction(QStringLiteral("Add chapter at cursor"));
    m_addAtCursor->setObjectName(QStringLiteral("mnu_Slider_Add_Chapter"));
    m_removeAtCursor = m_sliderMenu->addAction(QStringLiteral("Remove chapter at cursor"));
    m_removeAtCursor->setObjectName(QStringLiteral("Mnu_Slider_Remove_Chapter"));
    m_addAtCursor->setEnabled(false);
    m_removeAtCursor->setEnabled(false);
    connect(m_addAtCursor, &QAction::triggered, this, &PreviewPane::AddChapterAtCursor);
    connect(m_removeAtCursor, &QAction::triggered, this, &PreviewPane::RemoveChapterAtCursor);
    m_slider->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_slider, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        UpdateSliderMenu();
        m_sliderMenu->popup(m_slider->mapToGlobal(at));
    });
    column->addWidget(m_slider);

    m_details = new QLabel(this);
    m_details->setObjectName(QStringLiteral("LbpreviewDetails"));
    column->addWidget(m_details);
}

PreviewPane::~PreviewPane() = default;

// ---- the push preview -------------------------------------------------------------------------

std::shared_ptr<TQelPushPreviewFilter> PreviewPane::PushTarget() const
{
    std::lock_guard lock(m_pushMutex);
    return m_pushTarget;
}

void PreviewPane::SetupPushPreview(int32_t Width, int32_t Height, bool Force, int32_t Format,
                                   double DisplayAspect)
{
    if (!Force && Width == m_pushWidth && Height == m_pushHeight && Format == m_pushFormat &&
        DisplayAspect == m_pushAspect)
        return;
    m_wanted = true;
    if (m_host.PreviewDisabled())
        return;
    if (m_host.SessionLocked()) {
        // Unlocking builds what was asked for meanwhile.
        m_pushWidth = Width;
        m_pushHeight = Height;
        m_pushFormat = Format;
        m_pushAspect = DisplayAspect;
        return;
    }
    // Only a paused job's frames wait; any other picture is shown at once.
    const bool paused = m_paused && Format == kPushFormatConvertFrame;
    TeardownPushPreview();
    m_paused = paused;
    m_pushWidth = Width;
    m_pushHeight = Height;
    m_pushFormat = Format;
    m_pushAspect = DisplayAspect;
    TLog& log = m_host.PreviewLog();
    try {
        std::shared_ptr<TQelPushPreviewFilter> filter = m_host.MakePushFilter();
        ++m_pushBuilds;
        if (!filter) {
            log.LogWarning(QStringLiteral(
                "DirectX preview is not available (filter unavailable or obsolete)."));
            m_host.DisablePreview();
            return;
        }
        IQelPushPreviewControl2* control = filter->QueryControl2();
        if (!control) {
            log.LogWarning(QStringLiteral(
                "DirectX preview interface is not available (filter obsolete, please reinstall)."));
            m_host.DisablePreview();
            return;
        }
        if (IsPushPreviewObsolete(control)) {
            log.LogWarning(QStringLiteral(
                "DirectX preview is not available (filter obsolete, please reinstall)."));
            m_host.DisablePreview();
            return;
        }
        control->Setup(1, 1);
        if (!control->SetSize(Width, m_host.PreviewFlipped() ? -Height : Height))
            throw Error(QStringLiteral("Unsupported picture size %1x%2").arg(Width).arg(Height));
        control->SetFormat(Format);
        filter->SetRunning(!m_paused);
        m_pushFilter = std::move(filter);
        m_pushControl = control;
        m_video->SetFilter(m_pushFilter);
        m_video->SetDisplayAspect(DisplayAspect);
        {
            std::lock_guard lock(m_pushMutex);
            m_pushTarget = m_pushFilter;
        }
        m_wanted = true;
        m_video->SetPainting(m_host.PreviewPanelShown());
    } catch (const std::exception& e) {
        log.LogErrorFmt(QStringLiteral("Init preview error: [%s]"), {QString::fromUtf8(e.what())});
    }
}

void PreviewPane::TeardownPushPreview()
{
    if (!m_pushFilter || !m_pushControl)
        return;
    m_wanted = false;
    m_paused = false;
    {
        std::lock_guard lock(m_pushMutex);
        m_pushTarget.reset();
    }
    m_video->SetPainting(false);
    m_video->SetFilter(nullptr);
    m_video->SetDisplayAspect(0);
    m_pushWidth = m_pushHeight = m_pushFormat = 0;
    m_pushAspect = 0;
    m_pushControl = nullptr;
    m_pushFilter.reset();
}

void PreviewPane::RebuildPushPreview()
{
    SetupPushPreview(m_pushWidth, m_pushHeight, true, m_pushFormat, m_pushAspect);
}

void PreviewPane::SetPaused(bool Paused)
{
    m_paused = Paused;
    if (m_pushFilter)
        m_pushFilter->SetRunning(!Paused);
}

void PreviewPane::SetPainting(bool Visible)
{
    m_video->SetPainting(Visible && m_pushFilter);
}

bool PreviewPane::SendPushPicture(const QImage& Picture)
{
    if (m_host.SessionLocked() || !m_pushControl || Picture.isNull())
        return false;
    const QImage pixels = Picture.format() == QImage::Format_RGB32
                              ? Picture
                              : Picture.convertToFormat(QImage::Format_RGB32);
    return m_pushControl->PushPixels(pixels.constBits(), pixels.width(), pixels.height(),
                                     int32_t(pixels.bytesPerLine()));
}

void PreviewPane::PushPreviewFrame(const QImage& Picture)
{
    if (m_host.SessionLocked() || !m_pushControl)
        return;
    try {
        SendPushPicture(Picture);
    } catch (const std::exception& e) {
        m_host.PreviewLog().LogErrorFmt(QStringLiteral("Exception in Preview: %s"),
                                        {QString::fromUtf8(e.what())});
    }
}

void PreviewPane::RefreshPushPreview()
{
    if (!m_pushFilter)
        return;
    IQelPushPreviewControl3* last = m_pushFilter->QueryControl3();
    const QImage picture = last ? last->GetLastPicture() : QImage();
    if (picture.isNull())
        return;
    RebuildPushPreview();
    SendPushPicture(picture);
}

// ---- what is shown ----------------------------------------------------------------------------

bool PreviewPane::ShowLogo()
{
    const QImage logo(QStringLiteral(":/preview/logo.png"));
    if (logo.isNull())
        return false;
    SetupPushPreview(logo.width(), logo.height(), false, kPushFormatLogo);
    SendPushPicture(logo);
    HideSlider();
    ClearDetails();
    return true;
}

bool PreviewPane::ShowTemplatePicture()
{
    Tinput_titlesets* project = m_host.PreviewProject();
    if (!project)
        return false;
    const QString file = project->MenuTemplate().GetLocalizedThumbnail();
    // Bounded: a template may name a huge picture or a device as its thumbnail.
    const QImage thumbnail = file.isEmpty() ? QImage() : ReadImageFile(file);
    if (thumbnail.isNull())
        return false;
    SetupPushPreview(thumbnail.width(), thumbnail.height(), false, kPushFormatThumbnail);
    SendPushPicture(thumbnail);
    m_slider->hide();
    ClearDetails();
    return true;
}

void PreviewPane::HideSlider()
{
    m_slider->hide();
    m_slider->setEnabled(false);
}

void PreviewPane::ClearDetails()
{
    m_details->clear();
}

void PreviewPane::InputStateChanged(uint8_t State, int32_t TotalSeconds)
{
    switch (State) {
        case 0:
            HideSlider();
            m_slider->Marks().Clear();
            m_slider->setValue(0);
            break;
        case 1: {
            {
                const QSignalBlocker quiet(m_slider);
                m_slider->setRange(0, std::max(0, TotalSeconds));
            }
            RefreshChapterMarks();
            HideSlider();
            break;
        }
        case 2:
            m_slider->show();
            m_slider->setEnabled(true);
            break;
        default:
            break;
    }
}

QSize PreviewPane::PictureFitSize() const
{
    if (m_pushWidth <= 0 || m_pushHeight <= 0)
        return {};
    const QMargins m = layout()->contentsMargins();
    return QSize(m_pushWidth + m.left() + m.right(),
                 m_pushHeight + m.top() + m.bottom() + m_slider->sizeHint().height() +
                     m_details->sizeHint().height());
}

// ---- chapter marks ----------------------------------------------------------------------------

TChapter_collection* PreviewPane::PreviewedChapters() const
{
    return m_host.PreviewedChapters();
}

void PreviewPane::RefreshChapterMarks()
{
    TQelTrackBarMarkItems& marks = m_slider->Marks();
    marks.Clear();
    TChapter_collection* chapters = PreviewedChapters();
    if (!chapters) {
        UpdateSliderMenu();
        return;
    }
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
    UpdateSliderMenu();
}

int PreviewPane::MarkAtCursor() const
{
    // The first chapter is the title's start: it is never removed.
    const TQelTrackBarMarkItems& marks = m_slider->Marks();
    for (int i = 1; i < marks.Count(); ++i)
        if (marks.Items(i)->Position() == m_slider->value())
            return i;
    return -1;
}

void PreviewPane::UpdateSliderMenu()
{
    TChapter_collection* chapters = PreviewedChapters();
    m_addAtCursor->setEnabled(chapters != nullptr);
    m_removeAtCursor->setEnabled(chapters && MarkAtCursor() >= 0);
}

void PreviewPane::ShowTimeAtCursor(int Position)
{
    m_details->setText(SafeFormat(
        m_host.PreviewTexts().Translate(QStringLiteral("Time at cursor: %s")), {Hms(Position)}));
}

void PreviewPane::SliderChanged(int Position)
{
    TPreview_stack* stack = m_host.InputPreview();
    if (stack)
        stack->SetPosition(Position);
    ShowTimeAtCursor(Position);
    if (stack && stack->current_file_cannot_seek)
        m_details->setText(m_details->text() +
                           m_host.PreviewTexts().Translate(
                               QStringLiteral(" (Cannot seek - image out of sync.)")));
    m_slider->setToolTip(QString());
}

void PreviewPane::MarkOver(int Index, bool Over)
{
    TChapter_collection* chapters = PreviewedChapters();
    const TQelTrackBarMarkItem* mark = m_slider->Marks().Items(Index);
    if (!Over || !chapters || !mark) {
        ShowTimeAtCursor(m_slider->value());
        m_slider->setToolTip(QString());
        return;
    }
    const int number = Index + 1;
    const QString time = Hms(mark->Position());
    m_details->setText(SafeFormat(
        m_host.PreviewTexts().Translate(QStringLiteral("Chapter #%d: %s")), {number, time}));
    const Tchapter* chapter = chapters->GetItem(mark->Tag());
    if (!chapter)
        return;
    TTextStorage& hints = m_host.PreviewHintTexts();
    QString hint = SafeFormat(hints.Translate(QStringLiteral(
                                  "<IMG src=\"idx:15\" align=\"middle\"><B>  Chapter</B><br><br>"
                                  "<B>Index:</B><IND x=\"125\">%d<br>"
                                  "<B>Time:</B><IND x=\"125\">%s<br>"
                                  "<B>Text:</B><IND x=\"125\">%s<br>"
                                  "<B>Thumbnail:</B><IND x=\"125\">%s<br><br>")),
                              {number, time, chapter->GetLabelText().toHtmlEscaped(),
                               DescribeThumbnail(*chapter, m_host.PreviewMenuTexts())
                                   .toHtmlEscaped()});
    hint += Index >= 1 ? hints.Translate(QStringLiteral(
                             "Click on the pin <IMG src=\"idx:16\" align=\"middle\"> to move the "
                             "position of this chapter"))
                       : hints.Translate(QStringLiteral("The first chapter can't be moved"));
    m_slider->setToolTip(TmsToRichText(
        hint,
        {QString(), QString(), QString(), QString(), QString(), QString(), QString(), QString(),
         QString(), QString(), QString(), QString(), QString(), QString(), QString(),
         QStringLiteral(":/preview/mark_enabled.png"), QStringLiteral(":/preview/mark_move.png")}));
}

void PreviewPane::MarkUp(int Index)
{
    TChapter_collection* chapters = PreviewedChapters();
    const TQelTrackBarMarkItem* mark = m_slider->Marks().Items(Index);
    if (!chapters || !mark)
        return;
    const int chapter = mark->Tag();
    if (chapter < 1 || chapter >= chapters->Count())
        return;
    // A plain click leaves the chapter where it is, to the microsecond.
    if (mark->Position() == MarkSecond(chapters->GetItem(chapter)->start_pts()))
        return;
    chapters->SetChapterStart(chapter, int64_t(mark->Position()) * kUsPerSecond);
    m_host.ChaptersChanged(m_host.InputPreview()->titleset, nullptr);
}

void PreviewPane::AddChapterAtCursor()
{
    TChapter_collection* chapters = PreviewedChapters();
    if (!chapters || chapters->IsFull())
        return;
    const int64_t pts = int64_t(m_slider->value()) * kUsPerSecond;
    // Two chapters at one time would make an empty program.
    Tchapter* existing = nullptr;
    if (chapters->Find(pts, existing))
        return;
    if (!chapters->AddChapter(pts))
        return;
    // The title stays selected, its picture and the slider where they are:
    // the next chapter is added from here.
    m_host.ChaptersChanged(m_host.InputPreview()->titleset, nullptr);
}

void PreviewPane::RemoveChapterAtCursor()
{
    TChapter_collection* chapters = PreviewedChapters();
    if (!chapters)
        return;
    const int mark = MarkAtCursor();
    if (mark < 0)
        return;
    const int chapter = m_slider->Marks().Items(mark)->Tag();
    if (chapter >= 1 && chapter < chapters->Count()) {
        chapters->Delete(chapter);
        m_host.ChaptersChanged(m_host.InputPreview()->titleset, nullptr);
    }
}

}  // namespace kf
