// Playback: TMCI_Out keeps the small-ring device contract over AudioOut;
// TPlayThread plays a TAVAudioFile; TAVAudioStreamPlayer plays one stream
// of an input file as it decodes.
#pragma once

#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/log.h"
#include "platform/audio/audio_out.h"

struct AVFrame;
struct SwrContext;

namespace kf {

class TAVAudioFile;
class TAv_input_file;

// The speaker flags every caller passes (front pair, centre, LFE, back pair,
// side pair).
constexpr uint32_t kAllSpeakers = 4983;

// The first channels speakers of the mask the flags give, in the order
// FL FR FC LFE RL RR SL SR; empty when the mask names fewer speakers.
std::vector<AudioChannel> SpeakerMap(uint32_t speakerFlags, int channels);

class TMCI_Out {
public:
    TMCI_Out();
    ~TMCI_Out();
    TMCI_Out(const TMCI_Out&) = delete;
    TMCI_Out& operator=(const TMCI_Out&) = delete;

    // The buffers become the device's periods. True when the device is open.
    bool Open(int rate, int channels, uint32_t speakerFlags, int bufferCount, int samplesPerBuffer,
              int bits, bool isFloat = false);
    // Queues PCM; blocks while the ring is full. 0, or the negative error of
    // a device that failed for good.
    int Write(const void* data, int length);
    // Queues the partly filled buffer, if any.
    void Flush();
    // Stops at once, discarding what is queued; counters back to 0.
    void Reset();
    // True while queued sound is still playing.
    bool IsBusy();
    // Waits until everything has played, then closes.
    void Close();

    // Writes and the final wait give up once this flag is set.
    void SetStopFlag(const std::atomic<bool>* stop) { m_stop = stop; }
    // Stops the device at once from another thread (the writer returns).
    void Drop();
    int64_t PlayedBytes();
    int64_t WrittenBytes() const { return m_writtenBytes; }
    bool IsOpen() const { return m_out && m_out->IsOpen(); }

private:
    int WriteBuffer(int bytes);

    std::unique_ptr<AudioOut> m_out;
    int m_bufferBytes = 0;
    int m_bufferCount = 0;
    std::vector<uint8_t> m_buffer;
    int m_fill = 0;
    int m_blockAlign = 0;
    int64_t m_writtenBytes = 0;
    const std::atomic<bool>* m_stop = nullptr;
};

// Plays the owner's selected track to its end or until stopped.
class TPlayThread {
public:
    explicit TPlayThread(TAVAudioFile* owner);
    ~TPlayThread();

    // onEnd runs on the thread as its last act.
    void Start(std::function<void()> onEnd);
    std::atomic<bool> stop_requested{false};
    // Drops the device's queue from another thread.
    void DropDevice();
    // Waits up to timeoutMs for the thread's body to finish.
    bool WaitEnd(int timeoutMs);
    bool Ended();
    void Join();

private:
    void Execute();

    TAVAudioFile* m_owner;
    std::mutex m_deviceMutex;
    TMCI_Out* m_device = nullptr;
    std::mutex m_endMutex;
    std::condition_variable m_endCv;
    bool m_ended = false;
    std::jthread m_thread;
};

class TAVAudioStreamPlayer;

class Taudio_play_thread {
public:
    explicit Taudio_play_thread(TAVAudioStreamPlayer* player) : m_player(player) {}
    ~Taudio_play_thread() { Join(); }
    void Start(std::function<void()> onEnd);
    void Join();

private:
    TAVAudioStreamPlayer* m_player;
    std::jthread m_thread;
};

class TAVAudioStreamPlayer {
public:
    // Analyses the file (TAv_input_file::Analyze).
    TAVAudioStreamPlayer(const QString& fileName, int streamIndex);
    // Stops, waits for the thread, closes the input.
    ~TAVAudioStreamPlayer();
    TAVAudioStreamPlayer(const TAVAudioStreamPlayer&) = delete;
    TAVAudioStreamPlayer& operator=(const TAVAudioStreamPlayer&) = delete;

    bool CanDecode() const;
    // Starts the thread once; nothing while one exists.
    void Play();
    void Stop() { m_stop = true; }
    bool Playing() const { return m_playing; }
    TAv_input_file& Input() const { return *m_input; }
    int StreamIndex() const { return m_streamIndex; }

    TNotifyEvent OnStart;
    TNotifyEvent OnEnd;

    // The thread's body.
    void PlayLoop();

private:
    void PlayEnded();
    bool PlayFrame(AVFrame* frame);

    std::unique_ptr<Taudio_play_thread> m_thread;
    std::unique_ptr<TAv_input_file> m_input;
    int m_streamIndex;
    std::unique_ptr<TMCI_Out> m_device;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_playing{false};
    std::mutex m_lock;
    SwrContext* m_packer = nullptr;
    std::vector<uint8_t> m_packed;
    int m_deviceChannels = 0;
    std::shared_ptr<TAVAudioStreamPlayer*> m_alive;
};

}  // namespace kf
