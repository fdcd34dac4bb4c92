// The event sounds: short sounds at an operation's end, before a question,
// when a writable disc is wanted, on a problem and when an update is offered.
// The settings keep which file each event plays and whether sounds play at
// all; this unit finds the shipped files and plays them. Main thread only.
#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "foundation/log.h"

namespace kf {

class TAVAudioFile;
class TReelforgeSettings;

// The events PlayEventSound sounds.
inline constexpr int kSoundCompletion = 0;
inline constexpr int kSoundQuestion = 1;
inline constexpr int kSoundMediaRequired = 2;  // a writable disc is wanted
inline constexpr int kSoundProblem = 3;
inline constexpr int kSoundUpdate = 4;

// Folder + prefix + the user's language as 4 hex digits + ".ogg", else the
// English file, else "".
QString GetEventSoundFile(const QString& folder, const QString& prefix);

class TEventSounds {
public:
    // The settings outlive the player.
    explicit TEventSounds(const TReelforgeSettings& settings);
    ~TEventSounds();
    TEventSounds(const TEventSounds&) = delete;
    TEventSounds& operator=(const TEventSounds&) = delete;

    void PlaySoundFile(bool Wait, const QString& fileName);
    // Events kSoundCompletion .. kSoundUpdate, when the settings play sounds.
    void PlayEventSound(int event, bool Wait);

    // The end of a sound (on the main thread); the sender is this object.
    TNotifyEvent OnSoundEnded;
    // How long PlaySoundFile waits for a sound still playing, and for its
    // own sound to end (ms).
    int SoundBusyWaitMs = 20000;
    int SoundEndWaitMs = 30000;

private:
    // Runs the event loop until the player has ended or ms have passed;
    // answers whether it ended.
    bool WaitForSoundEnd(int ms);

    const TReelforgeSettings& m_settings;
    std::unique_ptr<TAVAudioFile> m_player;
    std::function<void()> m_soundEndedWaiter;  // set while WaitForSoundEnd runs
};

}  // namespace kf
