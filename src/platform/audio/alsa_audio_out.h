// Sound output through ALSA. The PCM is opened non-blocking so a full ring
// is waited on in short slices that notice a stop request, and so Drop can
// come from another thread without racing a blocked write.
#pragma once

#include <mutex>

#include "platform/audio/audio_out.h"

typedef struct _snd_pcm snd_pcm_t;

namespace kf {

class AlsaAudioOut : public AudioOut {
public:
    explicit AlsaAudioOut(const QString& device = QStringLiteral("default"));
    ~AlsaAudioOut() override;
    AlsaAudioOut(const AlsaAudioOut&) = delete;
    AlsaAudioOut& operator=(const AlsaAudioOut&) = delete;

    bool Open(const AudioOutFormat& format, int periods, int periodFrames, QString* error,
              QString* mapWarning) override;
    int64_t Write(const void* data, int64_t frames, const std::atomic<bool>* stop) override;
    void Drop() override;
    void Drain(const std::atomic<bool>* stop) override;
    int64_t Delay() override;
    void Close() override;
    bool IsOpen() const override;

private:
    QString m_device;
    snd_pcm_t* m_pcm = nullptr;
    int m_frameBytes = 0;
    mutable std::mutex m_mutex;  // around every call on m_pcm except waits
};

}  // namespace kf
