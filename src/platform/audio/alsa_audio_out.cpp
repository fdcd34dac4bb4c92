/*
 * Plays interleaved frames on an ALSA PCM and holds the process-wide choice of which output a
 * player gets. Open negotiates the hardware parameters and stores the frame size that Write later
 * uses to step through the caller's buffer; Drain lets the ring run out, Drop empties it and Close
 * gives the PCM back. A null m_pcm marks a closed device, and the methods test it under m_mutex.
 * CreateAudioOut reads the factory and device name under a separate mutex, so a change to either
 * reaches the outputs created after it.
 */
#include "platform/audio/alsa_audio_out.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/audio/fake_audio_out.h"

namespace kf {

namespace {

// Longest single wait in Write and Drain, so a stop flag is looked at about every 20 ms while the
// ring is full or draining.
constexpr int kWaitSliceMs = 20;

snd_pcm_format_t AlsaFormat(const AudioOutFormat& f)
{
    if (f.isFloat)
        return f.bits == 64 ? SND_PCM_FORMAT_FLOAT64_LE : SND_PCM_FORMAT_FLOAT_LE;
    switch (f.bits) {
    case 8: return SND_PCM_FORMAT_U8;
    case 16: return SND_PCM_FORMAT_S16_LE;
    // Packed in three bytes, which agrees with BytesPerFrame: (24 + 7) / 8 = 3 bytes per sample.
    // SND_PCM_FORMAT_S24_LE would take four and misplace the samples that follow.
    case 24: return SND_PCM_FORMAT_S24_3LE;
    case 32: return SND_PCM_FORMAT_S32_LE;
    default: return SND_PCM_FORMAT_UNKNOWN;
    }
}

unsigned AlsaPosition(AudioChannel c)
{
    switch (c) {
    case AudioChannel::FL: return SND_CHMAP_FL;
    case AudioChannel::FR: return SND_CHMAP_FR;
    case AudioChannel::FC: return SND_CHMAP_FC;
    case AudioChannel::LFE: return SND_CHMAP_LFE;
    case AudioChannel::RL: return SND_CHMAP_RL;
    case AudioChannel::RR: return SND_CHMAP_RR;
    case AudioChannel::SL: return SND_CHMAP_SL;
    case AudioChannel::SR: return SND_CHMAP_SR;
    }
    // Reached by a value outside the enum; with no default case above, compilers can point out a
    // newly added channel.
    return SND_CHMAP_UNKNOWN;
}

QString AlsaText(int err) { return QString::fromUtf8(snd_strerror(err)); }

// Guards the two variables below. An empty g_factory stands for ALSA.
std::mutex g_factoryMutex;
AudioOutFactory g_factory;
QString g_deviceName = QStringLiteral("default");

}  // namespace

AlsaAudioOut::AlsaAudioOut(const QString& device) : m_device(device) {}

AlsaAudioOut::~AlsaAudioOut() { Close(); }

bool AlsaAudioOut::Open(const AudioOutFormat& format, int periods, int periodFrames,
                        QString* error, QString* mapWarning)
{
    // Releases a PCM left from an earlier Open. It has to run before the lock below, as Close
    // takes the same non-recursive mutex.
    Close();
    // Leaves the object closed whichever step failed. It takes no lock itself, since the later
    // callers already hold m_mutex.
    auto fail = [&](const QString& what, int err) {
        if (error)
            *error = QStringLiteral("%1 (%2): %3").arg(what, m_device, AlsaText(err));
        if (m_pcm) {
            snd_pcm_close(m_pcm);
            m_pcm = nullptr;
        }
        return false;
    };
    const snd_pcm_format_t fmt = AlsaFormat(format);
    if (fmt == SND_PCM_FORMAT_UNKNOWN || format.channels <= 0 || format.rate <= 0 || periods <= 0 ||
        periodFrames <= 0)
        return fail(QStringLiteral("Unsupported audio format"), -EINVAL);

    std::lock_guard<std::mutex> lock(m_mutex);
    int err = snd_pcm_open(&m_pcm, m_device.toUtf8().constData(), SND_PCM_STREAM_PLAYBACK,
                           SND_PCM_NONBLOCK);
    if (err < 0) {
        m_pcm = nullptr;
        return fail(QStringLiteral("Cannot open the sound device"), err);
    }
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    unsigned rate = static_cast<unsigned>(format.rate);
    snd_pcm_uframes_t period = static_cast<snd_pcm_uframes_t>(periodFrames);
    unsigned count = static_cast<unsigned>(periods);
    // The chain starts from every configuration the device offers and narrows it step by step; the
    // first refusal ends it with its code in err. The near calls settle for the closest value,
    // while sample format and channel count must match exactly.
    if ((err = snd_pcm_hw_params_any(m_pcm, hw)) < 0 ||
        (err = snd_pcm_hw_params_set_access(m_pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
        (err = snd_pcm_hw_params_set_format(m_pcm, hw, fmt)) < 0 ||
        (err = snd_pcm_hw_params_set_channels(m_pcm, hw, static_cast<unsigned>(format.channels))) < 0 ||
        (err = snd_pcm_hw_params_set_rate_near(m_pcm, hw, &rate, nullptr)) < 0 ||
        (err = snd_pcm_hw_params_set_period_size_near(m_pcm, hw, &period, nullptr)) < 0 ||
        (err = snd_pcm_hw_params_set_periods_near(m_pcm, hw, &count, nullptr)) < 0 ||
        (err = snd_pcm_hw_params(m_pcm, hw)) < 0)
        return fail(QStringLiteral("Sound device refuses the format"), err);

    if (!format.map.empty()) {
        // The struct ends in an open array of positions, so room for one unsigned per channel is
        // added behind it.
        snd_pcm_chmap_t* map = static_cast<snd_pcm_chmap_t*>(
            malloc(sizeof(snd_pcm_chmap_t) + format.map.size() * sizeof(unsigned)));
        map->channels = static_cast<unsigned>(format.map.size());
        for (size_t i = 0; i < format.map.size(); ++i)
            map->pos[i] = AlsaPosition(format.map[i]);
        const int r = snd_pcm_set_chmap(m_pcm, map);
        free(map);
        if (r < 0 && mapWarning)
            *mapWarning = QStringLiteral("Sound device refuses the channel map: %1").arg(AlsaText(r));
    }
    if ((err = snd_pcm_prepare(m_pcm)) < 0)
        return fail(QStringLiteral("Cannot prepare the sound device"), err);
    m_frameBytes = format.BytesPerFrame();
    return true;
}

// A result below frames means that stop was set. An error return does not tell how many frames
// this call had already queued.
int64_t AlsaAudioOut::Write(const void* data, int64_t frames, const std::atomic<bool>* stop)
{
    const char* p = static_cast<const char*>(data);
    int64_t done = 0;
    while (done < frames) {
        if (stop && *stop)
            break;
        snd_pcm_sframes_t n;
        {
            // The lock covers one non-blocking attempt and is released before the wait, so Drop
            // and Delay can get in between attempts.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_pcm)
                return -EBADFD;
            // With 4-byte frames and 1000 asked for, a first pass that queues 600 makes the next
            // one start at byte 2400 and offer 400.
            n = snd_pcm_writei(m_pcm, p + done * m_frameBytes,
                               static_cast<snd_pcm_uframes_t>(frames - done));
            if (n == -EPIPE || n == -ESTRPIPE) {
                // Underrun or suspend: recover and go on.
                const int r = snd_pcm_recover(m_pcm, static_cast<int>(n), 1);
                if (r < 0)
                    return r;
                // done is unchanged, so the same frames are offered again to the recovered PCM.
                continue;
            }
            if (n < 0 && n != -EAGAIN)
                return n;
        }
        if (n == -EAGAIN || n == 0) {
            snd_pcm_t* pcm = m_pcm;
            const int w = snd_pcm_wait(pcm, kWaitSliceMs);
            // An underrun or suspend seen while waiting is not returned: the next snd_pcm_writei
            // reports it again and the recovery above deals with it.
            if (w < 0 && w != -EPIPE && w != -ESTRPIPE && w != -EBADFD)
                return w;
            continue;
        }
        done += n;
    }
    return done;
}

void AlsaAudioOut::Drop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pcm)
        return;
    snd_pcm_drop(m_pcm);
    // Dropping leaves the PCM in the setup state, where writes fail; preparing it makes it accept
    // new frames.
    snd_pcm_prepare(m_pcm);
}

void AlsaAudioOut::Drain(const std::atomic<bool>* stop)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_pcm)
            return;
        // Non-blocking: starts draining and answers -EAGAIN.
        snd_pcm_drain(m_pcm);
    }
    // The lock is free during each sleep, so a Drop from another thread can get in; it ends the
    // draining state and the next pass returns.
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_pcm || snd_pcm_state(m_pcm) != SND_PCM_STATE_DRAINING)
                return;
            if (stop && *stop) {
                snd_pcm_drop(m_pcm);
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kWaitSliceMs));
    }
}

int64_t AlsaAudioOut::Delay()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pcm)
        return 0;
    const snd_pcm_state_t state = snd_pcm_state(m_pcm);
    // PREPARED counts because frames written before playback starts already sit in the ring. Other
    // states, such as an underrun, answer 0.
    if (state != SND_PCM_STATE_RUNNING && state != SND_PCM_STATE_DRAINING &&
        state != SND_PCM_STATE_PREPARED)
        return 0;
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(m_pcm, &delay) < 0)
        return 0;
    return delay > 0 ? delay : 0;
}

void AlsaAudioOut::Close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pcm)
        return;
    snd_pcm_close(m_pcm);
    m_pcm = nullptr;
}

bool AlsaAudioOut::IsOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pcm != nullptr;
}

// ---- factory ---------------------------------------------------------------------

std::unique_ptr<AudioOut> CreateAudioOut()
{
    AudioOutFactory factory;
    QString device;
    {
        std::lock_guard<std::mutex> lock(g_factoryMutex);
        factory = g_factory;
        device = g_deviceName;
    }
    // Called with the lock released, so a factory may itself use the functions below without
    // deadlocking.
    if (factory)
        return factory();
    return std::make_unique<AlsaAudioOut>(device);
}

void SetAudioOutFactory(AudioOutFactory factory)
{
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    g_factory = std::move(factory);
}

void SetAudioDeviceName(const QString& name)
{
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    // An empty name restores "default" rather than reaching snd_pcm_open.
    g_deviceName = name.isEmpty() ? QStringLiteral("default") : name;
}

QString AudioDeviceName()
{
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    return g_deviceName;
}

}  // namespace kf
