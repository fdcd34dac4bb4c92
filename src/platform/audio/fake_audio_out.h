// A sound sink for tests: records the format and every frame written, plays
// only when the test advances its virtual clock, and can be told to refuse
// opening or to fail a write.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <QByteArray>
#include <QStringList>

#include "platform/audio/audio_out.h"

namespace kf {

class FakeAudioOut : public AudioOut {
public:
    FakeAudioOut() = default;

    bool Open(const AudioOutFormat& format, int periods, int periodFrames, QString* error,
              QString* mapWarning) override;
    int64_t Write(const void* data, int64_t frames, const std::atomic<bool>* stop) override;
    void Drop() override;
    void Drain(const std::atomic<bool>* stop) override;
    int64_t Delay() override;
    void Close() override;
    bool IsOpen() const override;

    // ---- test side ----
    // A factory whose devices all forward to this one sink.
    static AudioOutFactory Factory(std::shared_ptr<FakeAudioOut> sink);

    // Plays up to frames queued frames; answers how many played.
    int64_t Advance(int64_t frames);
    // Blocks until a writer waits on a full ring (or a drain waits).
    void WaitUntilBlocked();
    // Blocks until at least bytes have been written in total.
    void WaitUntilWritten(qsizetype bytes);
    // Blocks until the device has been closed count times in total.
    void WaitUntilClosed(int count = 1);

    void FailOpen(bool fail, const QString& error = QStringLiteral("scripted open failure"));
    // The write after frames more queued frames fails with code (negative).
    void FailWriteAfter(int64_t frames, int code = -5);
    // On: the clock follows the writer (everything written plays at once).
    void SetAutoPlay(bool on);
    // A channel map the sink refuses (Open then reports a warning).
    void RefuseMap(bool refuse);

    AudioOutFormat Format() const;
    int Periods() const;
    int PeriodFrames() const;
    QByteArray Written() const;   // every byte queued since creation
    QByteArray Played() const;    // the bytes that have played
    QStringList Events() const;   // "open", "drop", "drain", "close" in order
    int64_t Queued() const;
    int OpenCount() const;

private:
    bool WaitSlice(std::unique_lock<std::mutex>& lock);

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    AudioOutFormat m_format;
    int m_periods = 0, m_periodFrames = 0;
    bool m_open = false;
    bool m_failOpen = false;
    QString m_openError;
    bool m_refuseMap = false;
    bool m_autoPlay = false;
    int64_t m_failAfter = -1;
    int m_failCode = -5;
    int64_t m_queued = 0;  // frames in the ring
    QByteArray m_written, m_played;
    int64_t m_playedBytes = 0;
    QStringList m_events;
    int m_waiting = 0;
    int m_closed = 0;
    int m_opens = 0;
};

}  // namespace kf
