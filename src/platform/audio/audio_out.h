// Sound output: a ring of periods written with blocking writes. The ALSA
// form plays on the sound card; the fake form records what it gets and
// plays only as far as a test advances its clock.
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kf {

// Speaker positions a channel map names.
enum class AudioChannel : uint8_t { FL, FR, FC, LFE, RL, RR, SL, SR };

struct AudioOutFormat {
    int rate = 44100;
    int channels = 2;
    int bits = 16;          // 8 unsigned, 16/24/32 signed, or 32 float
    bool isFloat = false;
    // Speaker of each channel; empty for the device's default.
    std::vector<AudioChannel> map;
    int BytesPerFrame() const { return channels * ((bits + 7) / 8); }
};

class AudioOut {
public:
    virtual ~AudioOut() = default;

    // Opens the device with periods x periodFrames frames of ring. False with
    // *error set on failure. A channel map the device refuses is no failure:
    // it is reported in *mapWarning and playback goes on in its default order.
    virtual bool Open(const AudioOutFormat& format, int periods, int periodFrames,
                      QString* error, QString* mapWarning) = 0;
    // Queues whole frames; blocks while the ring is full, waiting in short
    // slices that look at *stop (when given) and return early once it is set.
    // Answers the frames queued, or a negative error the device could not
    // recover from (an underrun is recovered).
    virtual int64_t Write(const void* data, int64_t frames, const std::atomic<bool>* stop) = 0;
    // Stops at once, discarding what is queued; ready for new writes. Safe to
    // call from another thread than the writer's.
    virtual void Drop() = 0;
    // Waits until everything queued has played (or *stop is set: then drops).
    virtual void Drain(const std::atomic<bool>* stop) = 0;
    // Frames queued and not yet played.
    virtual int64_t Delay() = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
};

using AudioOutFactory = std::function<std::unique_ptr<AudioOut>()>;

// The device every player opens: ALSA on the configured device until a test
// installs its own factory (null restores ALSA).
std::unique_ptr<AudioOut> CreateAudioOut();
void SetAudioOutFactory(AudioOutFactory factory);
// ALSA device name used by the default factory ("default").
void SetAudioDeviceName(const QString& name);
QString AudioDeviceName();

}  // namespace kf
