/*
 * Gets a movie's duration from the user, typed or measured by a scan, and stores it in the input
 * file. Execute lends the file to the dialog through m_file while the modal loop runs. A scan runs
 * inside the click handler on the same thread, and ScanProgress pumps events so that the buttons
 * still respond. While m_scanning is set, OK and Cancel only abort the scan, and Bt_AutomaticClick
 * closes the dialog once ScanDuration has returned.
 */
#include "app/dialogs/F_Movieduration.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include "app/C_TextStorage.h"
#include "app/min_sec_spin_box.h"
#include "app/unattended_answers.h"
#include "foundation/utils.h"
#include "input/av_input_file.h"

namespace kf {

namespace {

// Wide enough for the texts to wrap into a few lines.
constexpr int kTextWidth = 360;
const char* const kPreviewed = "previewed: %s";
constexpr AVRational kMicroseconds{1, 1000000};
constexpr double kUsPerSecond = 1e6;

}  // namespace

TFrm_MovieDuration::TFrm_MovieDuration(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("Frm_MovieDuration"));
    md_ts = new TTextStorage(QStringLiteral("md_ts"), {QString::fromUtf8(kPreviewed)}, this);
    setWindowTitle(QStringLiteral("Determine movie duration"));

    auto* column = new QVBoxLayout(this);
    TW_AddChapter = new QGroupBox(this);
    TW_AddChapter->setObjectName(QStringLiteral("TW_AddChapter"));
    auto* inside = new QVBoxLayout(TW_AddChapter);
    Lb_TimeEditLabel = new QLabel(
        QStringLiteral("The duration of this movie is required but can't be determined"), TW_AddChapter);
    Lb_TimeEditLabel->setObjectName(QStringLiteral("Lb_TimeEditLabel"));
    Lb_Movie_Name = new QLabel(TW_AddChapter);
    Lb_Movie_Name->setObjectName(QStringLiteral("Lb_Movie_Name"));
    QFont bold = Lb_Movie_Name->font();
    bold.setBold(true);
    Lb_Movie_Name->setFont(bold);
    TBXLabel1 = new QLabel(QStringLiteral("Enter the correct duration or click the \"Automatic\" button "
                                          "(automatic may requires several minutes)"),
                           TW_AddChapter);
    TBXLabel1->setObjectName(QStringLiteral("TBXLabel1"));
    for (QLabel* l : {Lb_TimeEditLabel, Lb_Movie_Name, TBXLabel1}) {
        l->setWordWrap(true);
        l->setMinimumWidth(kTextWidth);
        inside->addWidget(l);
    }

    tb_duration = new QWidget(TW_AddChapter);
    tb_duration->setObjectName(QStringLiteral("tb_duration"));
    auto* row = new QHBoxLayout(tb_duration);
    row->setContentsMargins(0, 0, 0, 0);
    sp_duration = new MinSecSpinBox(tb_duration);
    sp_duration->setObjectName(QStringLiteral("sp_duration"));
    sp_duration->setRange(0, kMaxSeconds);
    sp_duration->setSingleStep(kStepSeconds);
    // Every text is taken: what does not read as a time counts as 0.
    sp_duration->SetRefuseBelowMinimum(false);
    Lb_minutes1 = new QLabel(QStringLiteral("M:S"), tb_duration);
    Lb_minutes1->setObjectName(QStringLiteral("Lb_minutes1"));
    lb_previewed_duration = new QLabel(tb_duration);
    lb_previewed_duration->setObjectName(QStringLiteral("lb_previewed_duration"));
    row->addWidget(sp_duration, 1);
    row->addWidget(Lb_minutes1);
    row->addWidget(lb_previewed_duration, 1);
    inside->addWidget(tb_duration);

    Pb = new QProgressBar(TW_AddChapter);
    Pb->setObjectName(QStringLiteral("Pb"));
    Pb->setRange(0, kBarMaximum);
    // Its room is kept while hidden: the dialog is sized before a scan shows it.
    QSizePolicy keep = Pb->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    Pb->setSizePolicy(keep);
    Pb->hide();
    inside->addWidget(Pb);
    column->addWidget(TW_AddChapter);

    auto* buttons = new QHBoxLayout();
    Bt_Automatic = new QPushButton(QStringLiteral("Automatic"), this);
    Bt_Automatic->setObjectName(QStringLiteral("Bt_Automatic"));
    buttons->addWidget(Bt_Automatic);
    buttons->addStretch(1);
    Bt_Ok = new QPushButton(QStringLiteral("OK"), this);
    Bt_Ok->setObjectName(QStringLiteral("Bt_Ok"));
    // Enabled by the valueChanged handler below as soon as the duration is above 0.
    Bt_Ok->setEnabled(false);
    Bt_Ok->setDefault(true);
    BtCancel = new QPushButton(QStringLiteral("Cancel"), this);
    BtCancel->setObjectName(QStringLiteral("BtCancel"));
    buttons->addWidget(Bt_Ok);
    buttons->addWidget(BtCancel);
    column->addLayout(buttons);

    // Enter never starts a long scan nor cancels: only OK takes it, when enabled.
    // A run nobody watches has no length to type: it measures the file.
    setProperty(kUnattendedButtonProperty, Bt_Automatic->objectName());
    Bt_Automatic->setAutoDefault(false);
    BtCancel->setAutoDefault(false);
    connect(Bt_Automatic, &QPushButton::clicked, this, &TFrm_MovieDuration::Bt_AutomaticClick);
    connect(Bt_Ok, &QPushButton::clicked, this, &TFrm_MovieDuration::Bt_OkClick);
    connect(BtCancel, &QPushButton::clicked, this, &TFrm_MovieDuration::BtCancelClick);
    connect(sp_duration, &QDoubleSpinBox::valueChanged, this,
            [this](double seconds) { Bt_Ok->setEnabled(seconds > 0); });
}

bool TFrm_MovieDuration::Execute(TAv_input_file& File)
{
    // Borrowed for the length of exec() and cleared right after it, so the handlers must not use
    // it outside that time.
    m_file = &File;
    sp_duration->setValue(0);
    // Set explicitly because setValue(0) emits nothing when the box already holds 0.
    Bt_Ok->setEnabled(false);
    Bt_Automatic->setEnabled(true);
    Pb->hide();
    lb_previewed_duration->clear();
    const TFileCluster& cluster = File.File_Cluster();
    Lb_Movie_Name->setText(cluster.Count() > 0 ? QFileInfo(cluster.Atoms(0).FileName()).fileName()
                                               : QFileInfo(File.file_name).fileName());
    const bool confirmed = exec() == QDialog::Accepted;
    m_file = nullptr;
    if (!confirmed)
        return false;
    // Whole seconds, halves to the even one.
    File.duration_from_user = int64_t(std::nearbyint(sp_duration->value())) * int64_t(kUsPerSecond);
    // Without an open format context the streams keep the durations they have.
    if (const AVFormatContext* ctx = File.FormatContext()) {
        for (int i = 0; i < File.streams().Count(); ++i) {
            Tinput_stream* s = File.streams().GetItem(i);
            // Skips entries with no matching container stream. The sign is tested first because a
            // negative index would turn into a huge one in the unsigned comparison.
            if (s->stream_index < 0 || unsigned(s->stream_index) >= ctx->nb_streams)
                continue;
            const AVStream* avs = ctx->streams[s->stream_index];
            // Converts from the stream's own time base to microseconds: 900000 ticks of 1/90000 s
            // become 10000000. The marker for an unknown duration is copied as it is, not
            // converted like a time.
            s->Stream_Duration = avs->duration == AV_NOPTS_VALUE
                                     ? AV_NOPTS_VALUE
                                     : av_rescale_q(avs->duration, avs->time_base, kMicroseconds);
        }
    }
    return true;
}

void TFrm_MovieDuration::Bt_AutomaticClick()
{
    // Events are processed during the scan, so a click can arrive while one is running; a second
    // scan must not start inside the first.
    if (m_scanning || !m_file)
        return;
    m_scanning = true;
    Bt_Automatic->setEnabled(false);
    Pb->setValue(0);
    Pb->show();
    m_progressCalls = 0;
    TAv_input_file& file = *m_file;
    // The file's own callback is put back after the scan, so the file does not keep one that
    // points to this dialog.
    const TAvInputProgressEvent before = file.OnProgress;
    // The arguments change places here: ScanProgress takes the time first and the position last.
    file.OnProgress = [this](TAv_input_file*, int64_t position, int64_t total, int64_t duration) {
        ScanProgress(duration, total, position);
    };
    const int64_t measured = file.ScanDuration();
    file.OnProgress = before;
    // Replaces the whole seconds shown during the scan with the measured value; Execute rounds it
    // again when it stores it.
    sp_duration->setValue(double(measured) / kUsPerSecond);
    m_scanning = false;
    Pb->hide();
    Bt_Automatic->setEnabled(true);
    // Also reached after an abort, with whatever ScanDuration returned.
    accept();
}

void TFrm_MovieDuration::ScanProgress(int64_t CurrentTime, int64_t Total, int64_t Done)
{
    // Acts on one call in kProgressEvery, so that repainting and event handling do not slow the
    // scan. The count starts from 0 with each scan.
    if (++m_progressCalls % kProgressEvery != 0)
        return;
    // In floating point: time times bytes overflows 64 bits on long, large files.
    const double share = Total > 0 ? double(Done) / double(Total) : 0;
    // Clamped because the position may run past the total; with an unknown total the share is 0
    // and the bar stays empty.
    Pb->setValue(int(std::clamp(share, 0.0, 1.0) * kBarMaximum));
    // The integer division drops the part second. The first value above 0 also enables OK, which
    // can then end the scan early.
    sp_duration->setValue(double(CurrentTime / int64_t(kUsPerSecond)));
    // Clicks are handled inside this call, so Bt_OkClick and reject can run before the next line
    // does.
    QCoreApplication::processEvents();
    // Estimates the full length from the part read: 60 s at a share of 0.25 gives 240 s. Up to one
    // percent there is too little to go by, and the test also keeps a share of 0 out of the
    // division.
    if (share > 0.01) {
        const double expected = double(CurrentTime) / share;
        lb_previewed_duration->setText(SafeFormat(md_ts->Translate(QString::fromUtf8(kPreviewed)),
                                                  {MinSecSpinBox::FormatMinSec(expected / kUsPerSecond)}));
    }
}

void TFrm_MovieDuration::Bt_OkClick()
{
    if (m_scanning && m_file)
        m_file->Abort();  // the scan ends with what it measured and closes with OK
    else
        accept();
}

void TFrm_MovieDuration::BtCancelClick()
{
    reject();
}

// Escape arrives here as well as the Cancel button. During a scan the dialog must stay open,
// because ScanDuration is still running beneath this call.
void TFrm_MovieDuration::reject()
{
    if (m_scanning) {
        if (m_file)
            m_file->Abort();
        return;
    }
    QDialog::reject();
}

// Closing the window during a scan is refused and, unlike Cancel, does not abort it.
void TFrm_MovieDuration::closeEvent(QCloseEvent* e)
{
    if (m_scanning) {
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

}  // namespace kf
