// The "Burn DVD" dialog: writer and speed, the disc in the writer checked for
// size and data, and a 15-second countdown that starts the burn by itself
// once a usable disc is in.
#pragma once

#include <QDialog>
#include <cstdint>
#include <vector>

#include "engine/burn/U_EngineBase.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QTimer;
class QWidget;

namespace kf {

class TEventSounds;
class TTextStorage;

class TFrm_CheckMedia : public QDialog {
    Q_OBJECT

public:
    static constexpr int kCountdownSeconds = 15;
    static constexpr int kKbPerSpeedFactor = 1395;
    static constexpr int kSoundEveryTicks = 60;
    static constexpr int kFirstSoundTick = 5;
    static constexpr int kBalloonMs = 20000;

    explicit TFrm_CheckMedia(QWidget* owner = nullptr);
    ~TFrm_CheckMedia() override;

    QLabel* LbTitle = nullptr;
    QWidget* Tb_dvd_writers = nullptr;
    QComboBox* dvd_writers_list = nullptr;
    QComboBox* CbSpeeds = nullptr;
    QCheckBox* ck_DeleteFolder = nullptr;
    QCheckBox* Ck_DontEject = nullptr;
    QWidget* Tb_Volume_Name = nullptr;
    QLabel* lb_volumename = nullptr;
    QLineEdit* Ed_Volume_Name = nullptr;
    QPushButton* BtBurn = nullptr;
    QPushButton* BtCancel = nullptr;
    QStatusBar* StatusBar = nullptr;
    QTimer* countdown = nullptr;
    TTextStorage* TsBurn = nullptr;

    // True when the burn is to start (Burn pressed or the countdown ran
    // out); the engine's write speed is then set. Writer: a device path.
    // Sounds, when given, calls for a disc while none is in the drive.
    bool Execute(TEventSounds* Sounds, TBurningEngine* Engine, int64_t RequiredSectors,
                 const QString& SpeedText, const QString& Writer);

    // The wanted speed in kB/s of a speed text ("x4" 5580, "x2.4" or "x2,4"
    // 3348); -1 when it names no number.
    static int32_t WantedSpeed(const QString& SpeedText);

    // What the user sees when the engine lists no writer: that none was
    // found, and what to check (the drives, or the access to them).
    QString NoWriterText() const;
    // Where the optical drives' device files are (tests point elsewhere).
    QString DeviceFolder = QStringLiteral("/dev");

    void dvd_writers_listItemClick();
    void CbSpeedsItemClick();
    // One tick of the countdown timer.
    void countdownTimer();
    // An engine event, on the main thread.
    void EngineEvent(int32_t Code, int32_t Value);

    bool Counting() const { return m_counting; }
    int SecondsLeft() const { return m_secondsLeft; }
    int32_t WantedSpeedValue() const { return m_wantedSpeed; }
    // Whether the speed balloon is up (last shown, not yet cancelled).
    bool BalloonShown() const { return m_balloonShown; }
    // The ticks at which the media-required sound was asked for.
    const std::vector<int>& SoundTicks() const { return m_soundTicks; }

private:
    QString Text(const char* English) const;
    void DefaultTitle();
    void HideSpeeds(bool Empty);
    void ShowSpeeds();
    void VolumeNameEdited();
    QString MediaName() const;

    // Main thread only.
    TEventSounds* m_sounds = nullptr;
    TBurningEngine* m_engine = nullptr;
    int64_t m_requiredSize = 0;
    int32_t m_wantedSpeed = -1;
    bool m_counting = false;
    int m_secondsLeft = kCountdownSeconds;
    int m_tickCount = 0;
    bool m_balloonShown = false;
    std::vector<TBurnSpeedItem> m_speeds;
    std::vector<int> m_soundTicks;
    // Events carry the run they were raised in; one from an ended run is dropped.
    uint64_t m_run = 0;
};

}  // namespace kf
