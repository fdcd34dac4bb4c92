/*
 * Edits the delay and boost of one source audio stream. Load copies the stream into the controls
 * and keeps the pointer, and Store writes back to that same stream, which must still exist then.
 * The check box governs whether the gain slider can be used, and the slider's tool tip follows its
 * position.
 */
#include "app/frames/fr_inaudiostream_prop.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <algorithm>

#include "app/C_TextStorage.h"
#include "app/time_spin_box.h"
#include "foundation/utils.h"
#include "model/titlesets.h"

namespace kf {

namespace {

// The text is both the key looked up in audio_ts and the format for the gain, so the number's
// placeholder has to stay.
const char* const kBoostHint = "Boost audio (Use amplification up to +%.1f dB.)";

// The spin shows the whole offset, which may lie far outside what is stored.
constexpr int kSpinLimitMs = 10000000;

}  // namespace

Tframe_inaudiostream_prop::Tframe_inaudiostream_prop(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frame_inaudiostream_prop"));
    resize(438, 27);
    audio_ts = new TTextStorage(QStringLiteral("audio_ts"), {QString::fromUtf8(kBoostHint)}, this);

    auto* outer = new QGridLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    Grid = new QWidget(this);
    Grid->setObjectName(QStringLiteral("Grid"));
    outer->addWidget(Grid, 0, 0);
    auto* grid = new QGridLayout(Grid);
    grid->setContentsMargins(1, 1, 1, 1);

    spin_start_pts = new TimeSpinBox(Grid);
    spin_start_pts->setObjectName(QStringLiteral("spin_start_pts"));
    spin_start_pts->setToolTip(QStringLiteral("Edit the stream delay (min:sec.millisecond)"));
    spin_start_pts->setRange(-kSpinLimitMs, kSpinLimitMs);
    spin_start_pts->setSingleStep(5000);
    CkLoudness = new QCheckBox(QStringLiteral("Audio boost"), Grid);
    CkLoudness->setObjectName(QStringLiteral("CkLoudness"));
    CkLoudness->setToolTip(QStringLiteral("Check to boost the sound of this stream"));
    Tb_loudness = new QSlider(Qt::Horizontal, Grid);
    Tb_loudness->setObjectName(QStringLiteral("Tb_loudness"));
    Tb_loudness->setRange(30, 400);
    Tb_loudness->setPageStep(10);
    Tb_loudness->setTickInterval(10);
    Tb_loudness->setToolTip(QStringLiteral("Adjust the loudness of the sound"));
    bt_close = new QToolButton(Grid);
    bt_close->setObjectName(QStringLiteral("bt_close"));
    bt_close->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
    bt_close->setToolTip(QStringLiteral("Apply the changes"));
    grid->addWidget(spin_start_pts, 0, 0);
    grid->addWidget(CkLoudness, 0, 1);
    grid->addWidget(Tb_loudness, 0, 2);
    grid->addWidget(bt_close, 0, 3);
    grid->setColumnStretch(2, 1);

    connect(CkLoudness, &QCheckBox::clicked, this, &Tframe_inaudiostream_prop::CkLoudnessClick);
    connect(Tb_loudness, &QSlider::valueChanged, this,
            &Tframe_inaudiostream_prop::Tb_loudnessChange);
}

void Tframe_inaudiostream_prop::Load(Tinput_stream* stream)
{
    FStream = stream;
    if (!stream)
        return;
    // The box shows delay plus Pts_Offset in milliseconds: 500000 and 200000 microseconds show as
    // 700. The clamp comes before the narrowing to int.
    spin_start_pts->setValue(int(std::clamp<int64_t>((stream->delay + stream->Pts_Offset) / 1000,
                                                     -kSpinLimitMs, kSpinLimitMs)));
    // A stream copied unchanged is never boosted.
    const bool boostable = !stream->Copy;
    CkLoudness->setEnabled(boostable);
    CkLoudness->setChecked(boostable && stream->compress_audio);
    // The slider holds the value within 30 to 400, that is 3.0 to 40.0 dB, and Store writes back
    // what the slider holds.
    Tb_loudness->setValue(stream->compress_audio_maxgain);
    Tb_loudnessChange();  // also when the position stayed
    // setChecked does not emit clicked, so the slider's state is brought in line by hand.
    CkLoudnessClick();
}

void Tframe_inaudiostream_prop::Store()
{
    if (!FStream)
        return;
    // Takes in text still being typed before the value is read.
    spin_start_pts->interpretText();
    const int ms = std::clamp(spin_start_pts->value(), -kMaxDelayMs, kMaxDelayMs);
    // Reverses the sum made in Load: 700 ms with a Pts_Offset of 200000 gives a delay of 500000.
    // The limit above applies to the whole offset, before Pts_Offset is taken off.
    FStream->delay = int64_t(ms) * 1000 - FStream->Pts_Offset;
    FStream->compress_audio = CkLoudness->isChecked();
    FStream->compress_audio_maxgain = Tb_loudness->value();
}

void Tframe_inaudiostream_prop::CkLoudnessClick()
{
    const bool on = CkLoudness->isChecked();
    Tb_loudness->setEnabled(on);
    // A slider has no step buttons: its ticks show and hide in their place.
    Tb_loudness->setTickPosition(on ? QSlider::TicksBelow : QSlider::NoTicks);
}

void Tframe_inaudiostream_prop::Tb_loudnessChange()
{
    // Dividing by 10.0 yields the double that %.1f needs; position 125 becomes 12.5.
    Tb_loudness->setToolTip(SafeFormat(audio_ts->Translate(QString::fromUtf8(kBoostHint)),
                                       {Tb_loudness->value() / 10.0}));
}

}  // namespace kf
