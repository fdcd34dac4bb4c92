// The editor of a source audio stream in the project tree: its delay, shown
// as the stream's whole offset, and the audio boost with its greatest gain.
#pragma once

#include <QWidget>

class QCheckBox;
class QSlider;
class QToolButton;

namespace kf {

class TTextStorage;
class TimeSpinBox;
class Tinput_stream;

class Tframe_inaudiostream_prop : public QWidget {
    Q_OBJECT

public:
    explicit Tframe_inaudiostream_prop(QWidget* parent = nullptr);

    // A stored delay stays within a minute either way (milliseconds).
    static constexpr int kMaxDelayMs = 60000;

    QWidget* Grid = nullptr;
    TimeSpinBox* spin_start_pts = nullptr;  // milliseconds
    QCheckBox* CkLoudness = nullptr;
    QSlider* Tb_loudness = nullptr;   // tenths of a decibel
    QToolButton* bt_close = nullptr;  // the host wires its click
    TTextStorage* audio_ts = nullptr;

    // Shows the stream (not owned; null shows nothing and stores nothing).
    void Load(Tinput_stream* stream);
    // Writes the delay and the boost back into the loaded stream.
    void Store();

    // --- handlers
    void CkLoudnessClick();
    void Tb_loudnessChange();

private:
    Tinput_stream* FStream = nullptr;
};

}  // namespace kf
