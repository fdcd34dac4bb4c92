/*
 * Imitates a sound card with a frame counter: Write adds frames to a ring of periods times
 * periodFrames and blocks when it is full, and Advance takes them out as played. The player works
 * through a proxy made by Factory, the test through the sink itself, and both meet on m_mutex.
 * Writers, drains and test waits share the one condition variable m_cv, which is why wake-ups use
 * notify_all. Written bytes stay in m_written, with m_playedBytes as the position Advance reads on
 * from.
 */
#include "platform/audio/fake_audio_out.h"

#include <algorithm>
#include <chrono>

namespace kf {

namespace {

// Forwards to the shared sink, so a test keeps the sink the player opened.
class FakeAudioOutProxy : public AudioOut {
public:
    explicit FakeAudioOutProxy(std::shared_ptr<FakeAudioOut> sink) : m_sink(std::move(sink)) {}
    // Destroying the player's output closes the sink, which records the event and can release
    // WaitUntilClosed. The sink itself lives on as long as the test holds its pointer.
    ~FakeAudioOutProxy() override
    {
        if (m_sink->IsOpen())
            m_sink->Close();
    }
    bool Open(const AudioOutFormat& f, int p, int pf, QString* e, QString* w) override
    {
        return m_sink->Open(f, p, pf, e, w);
    }
    int64_t Write(const void* d, int64_t n, const std::atomic<bool>* s) override
    {
        return m_sink->Write(d, n, s);
    }
    void Drop() override { m_sink->Drop(); }
    void Drain(const std::atomic<bool>* s) override { m_sink->Drain(s); }
    int64_t Delay() override { return m_sink->Delay(); }
    void Close() override { m_sink->Close(); }
    bool IsOpen() const override { return m_sink->IsOpen(); }

private:
    std::shared_ptr<FakeAudioOut> m_sink;
};

}  // namespace

AudioOutFactory FakeAudioOut::Factory(std::shared_ptr<FakeAudioOut> sink)
{
    return [sink]() -> std::unique_ptr<AudioOut> { return std::make_unique<FakeAudioOutProxy>(sink); };
}

bool FakeAudioOut::Open(const AudioOutFormat& format, int periods, int periodFrames,
                        QString* error, QString* mapWarning)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A refused open changes neither the event list nor the open count, so OpenCount counts
    // successes.
    if (m_failOpen || periods <= 0 || periodFrames <= 0 || format.channels <= 0) {
        if (error)
            *error = m_failOpen ? m_openError : QStringLiteral("invalid format");
        return false;
    }
    m_format = format;
    m_periods = periods;
    m_periodFrames = periodFrames;
    m_open = true;
    m_queued = 0;
    ++m_opens;
    m_events << QStringLiteral("open");
    if (m_refuseMap && !format.map.empty() && mapWarning)
        *mapWarning = QStringLiteral("channel map refused");
    return true;
}

// Needs the lock held. m_waiting rises before the notify so that WaitUntilBlocked finds it set;
// wait_for then frees the mutex, letting Advance, Drop or Close run. The 20 ms limit is there
// because setting a stop flag notifies nobody. False means the sink was closed meanwhile.
bool FakeAudioOut::WaitSlice(std::unique_lock<std::mutex>& lock)
{
    ++m_waiting;
    m_cv.notify_all();
    m_cv.wait_for(lock, std::chrono::milliseconds(20));
    --m_waiting;
    return m_open;
}

int64_t FakeAudioOut::Write(const void* data, int64_t frames, const std::atomic<bool>* stop)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_open)
        return -77;  // EBADFD
    const int bpf = m_format.BytesPerFrame();
    // Widened before multiplying, so a large ring cannot overflow int.
    const int64_t capacity = static_cast<int64_t>(m_periods) * m_periodFrames;
    const char* p = static_cast<const char*>(data);
    int64_t done = 0;
    while (done < frames) {
        if (stop && *stop)
            break;
        // m_failAfter is -1 when no failure is scripted, otherwise the frames still allowed. After
        // FailWriteAfter(100), a 256-frame write into an empty 512-frame ring queues 100, then
        // returns the code on the next pass. Resetting to -1 makes the failure happen once.
        // Testing it before the full-ring wait lets a due failure through even when the ring is
        // full.
        if (m_failAfter == 0) {
            m_failAfter = -1;
            return m_failCode;
        }
        if (m_queued >= capacity) {
            if (!WaitSlice(lock))
                return -77;
            continue;
        }
        int64_t n = std::min(frames - done, capacity - m_queued);
        if (m_failAfter > 0) {
            n = std::min(n, m_failAfter);
            m_failAfter -= n;
        }
        m_written.append(p + done * bpf, static_cast<qsizetype>(n * bpf));
        done += n;
        m_cv.notify_all();
        if (m_autoPlay) {
            // done already includes this piece, so its first frame is at done - n. The frames go
            // straight to the played record and take no room in the ring.
            m_played.append(p + (done - n) * bpf, static_cast<qsizetype>(n * bpf));
            m_playedBytes += n * bpf;
        } else {
            m_queued += n;
        }
    }
    return done;
}

void FakeAudioOut::Drop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The ring's content is lost: the written record keeps it, played not.
    m_playedBytes = m_written.size();
    // With 300 frames written and 100 played, a drop followed by 50 new frames makes the next
    // Advance play frames 300 to 349, skipping the lost 200.
    m_queued = 0;
    m_events << QStringLiteral("drop");
    m_cv.notify_all();
}

void FakeAudioOut::Drain(const std::atomic<bool>* stop)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_events << QStringLiteral("drain");
    while (m_open && m_queued > 0) {
        if (stop && *stop) {
            // Repeats the steps of Drop in place, since calling it here would lock m_mutex a
            // second time.
            m_playedBytes = m_written.size();
            m_queued = 0;
            m_events << QStringLiteral("drop");
            break;
        }
        WaitSlice(lock);
    }
}

int64_t FakeAudioOut::Delay()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queued;
}

void FakeAudioOut::Close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A repeated Close is neither logged nor counted, so m_closed counts real closings.
    if (!m_open)
        return;
    m_open = false;
    m_queued = 0;
    ++m_closed;
    m_events << QStringLiteral("close");
    m_cv.notify_all();
}

bool FakeAudioOut::IsOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open;
}

int64_t FakeAudioOut::Advance(int64_t frames)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Negative requests play nothing, and larger ones stop at the queue: with 100 frames of 4
    // bytes queued, Advance(150) appends 400 bytes and answers 100.
    const int64_t n = std::clamp<int64_t>(frames, 0, m_queued);
    const int bpf = m_format.BytesPerFrame();
    m_played.append(m_written.mid(static_cast<qsizetype>(m_playedBytes), static_cast<qsizetype>(n * bpf)));
    m_playedBytes += n * bpf;
    m_queued -= n;
    m_cv.notify_all();
    return n;
}

void FakeAudioOut::WaitUntilBlocked()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // No timeout here or in the two waits below: a test whose condition is never met hangs.
    m_cv.wait(lock, [this] { return m_waiting > 0; });
}

void FakeAudioOut::WaitUntilWritten(qsizetype bytes)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this, bytes] { return m_written.size() >= bytes; });
}

void FakeAudioOut::WaitUntilClosed(int count)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Counts closings since creation, so one that happened before the call satisfies it too.
    m_cv.wait(lock, [this, count] { return m_closed >= count; });
}

void FakeAudioOut::FailOpen(bool fail, const QString& error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Stays in force for each later Open until switched off, unlike the one-time write failure.
    m_failOpen = fail;
    m_openError = error;
}

void FakeAudioOut::FailWriteAfter(int64_t frames, int code)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failAfter = frames;
    m_failCode = code;
}

void FakeAudioOut::SetAutoPlay(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_autoPlay = on;
}

void FakeAudioOut::RefuseMap(bool refuse)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refuseMap = refuse;
}

AudioOutFormat FakeAudioOut::Format() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_format;
}

int FakeAudioOut::Periods() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_periods;
}

int FakeAudioOut::PeriodFrames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_periodFrames;
}

// The copy is made under the lock, so the test holds a snapshot that later writes leave unchanged.
QByteArray FakeAudioOut::Written() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_written;
}

QByteArray FakeAudioOut::Played() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_played;
}

QStringList FakeAudioOut::Events() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

int64_t FakeAudioOut::Queued() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queued;
}

int FakeAudioOut::OpenCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_opens;
}

}  // namespace kf
