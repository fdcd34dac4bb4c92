#include "engine/video_run_pool.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QString>
#include <algorithm>
#include <new>

#include "platform/errors.h"

namespace kf {

namespace {

QString AvError(int rc)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(rc, buf, sizeof buf);
    return QString::fromUtf8(buf);
}

// Marks the first group header of a coded picture closed (closed_gop set,
// broken_link clear); false when the picture has none.
bool MarkGroupClosed(AVPacket& p)
{
    if (av_packet_make_writable(&p) < 0)
        throw std::bad_alloc();
    uint8_t* d = p.data;
    for (int i = 0; i + 7 < p.size; ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0xB8) {
            // 25 bits of time code, then closed_gop and broken_link.
            d[i + 7] = uint8_t((d[i + 7] | 0x40) & ~0x20);
            return true;
        }
    return false;
}

}  // namespace

TVideoRunPool::TVideoRunPool(const Settings& settings, OpenEncoder open)
    : m_settings(settings), m_open(std::move(open))
{
    if (m_settings.encoders < 1 || m_settings.run_pictures < 1 || m_settings.held_pictures < 1 ||
        m_settings.runs_in_flight < 1)
        throw Error(QStringLiteral("Invalid video encoder pool settings"));
    m_threads.reserve(size_t(m_settings.encoders));
    try {
        for (int i = 0; i < m_settings.encoders; ++i)
            m_threads.emplace_back([this] { Encode(); });
    } catch (...) {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_forEncoders.notify_all();
        for (std::thread& t : m_threads)
            t.join();
        throw;
    }
}

void TVideoRunPool::WakeEncodersLocked()
{
    for (auto& run : m_runs)
        run->ready.notify_all();
}

void TVideoRunPool::Stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        WakeEncodersLocked();
    }
    m_forEncoders.notify_all();
    m_forLedger.notify_all();
    m_forFeeder.notify_all();
    m_forTaker.notify_all();
}

TVideoRunPool::~TVideoRunPool()
{
    Stop();
    for (std::thread& t : m_threads)
        t.join();
    for (auto& run : m_runs)
        Free(*run);
    for (AVFrame*& f : m_recent)
        av_frame_free(&f);
}

void TVideoRunPool::Free(Run& run)
{
    for (auto* list : {&run.warmup, &run.pictures}) {
        for (AVFrame*& f : *list)
            av_frame_free(&f);
        list->clear();
    }
    for (AVPacket*& p : run.packets)
        av_packet_free(&p);
    run.packets.clear();
}

void TVideoRunPool::RethrowLocked()
{
    if (m_failure)
        std::rethrow_exception(m_failure);
}

// ---------------------------------------------------------------------------
// Feeding side

void TVideoRunPool::Feed(const AVFrame& picture, int64_t pts)
{
    AVFrame* ref = av_frame_clone(&picture);
    AVFrame* recent = m_settings.warmup_pictures > 0 ? av_frame_clone(&picture) : nullptr;
    if (!ref || (m_settings.warmup_pictures > 0 && !recent)) {
        av_frame_free(&ref);
        av_frame_free(&recent);
        throw std::bad_alloc();
    }
    ref->pts = pts;
    std::unique_lock lock(m_mutex);
    const bool newRun = !m_feeding;
    m_forFeeder.wait(lock, [&] {
        return m_stop || m_failure || (m_held < m_settings.held_pictures &&
                             (!newRun || int(m_runs.size()) < m_settings.runs_in_flight));
    });
    if (m_failure || m_stop) {
        av_frame_free(&ref);
        av_frame_free(&recent);
        RethrowLocked();
        throw EWriteError(QStringLiteral("The video encoders have stopped"));
    }
    if (newRun) {
        auto run = std::make_unique<Run>();
        run->number = int64_t(m_ledger.size());
        m_ledger.emplace_back();
        run->first = m_fed;
        // The warm-up pictures are references the run holds (no copies).
        for (const AVFrame* f : m_recent) {
            AVFrame* ref = av_frame_clone(f);
            if (!ref) {
                Free(*run);
                throw std::bad_alloc();
            }
            run->warmup.push_back(ref);
        }
        m_held += int(run->warmup.size());
        m_feeding = run.get();
        m_runs.push_back(std::move(run));
    }
    if (recent) {
        recent->pts = pts;
        m_recent.push_back(recent);
        if (int(m_recent.size()) > m_settings.warmup_pictures) {
            av_frame_free(&m_recent.front());
            m_recent.pop_front();
        }
    }
    m_feeding->pictures.push_back(ref);
    ++m_feeding->fed;
    ++m_held;
    ++m_fed;
    // Only the run's own encoder waits for its pictures (the run may be gone
    // once the lock is let go).
    m_feeding->ready.notify_one();
    // A run closes as soon as it is full, so that its encoder can drain it
    // without waiting for the next picture.
    if (m_feeding->fed >= m_settings.run_pictures) {
        m_feeding->closed = true;
        m_feeding = nullptr;
    }
    lock.unlock();
    if (newRun)
        m_forEncoders.notify_one();  // an idle encoder takes it
}

void TVideoRunPool::Close()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_feeding) {
            m_feeding->closed = true;
            m_feeding->ready.notify_all();
        }
        m_feeding = nullptr;
        m_closed = true;
    }
    m_forEncoders.notify_all();
    m_forTaker.notify_all();
}

// ---------------------------------------------------------------------------
// Taking side

bool TVideoRunPool::Take(AVPacket* packet)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        RethrowLocked();
        if (m_stop || (m_closed && m_runs.empty()))
            return false;
        if (m_runs.empty()) {
            m_forTaker.wait(lock);  // for the next run's first picture
            continue;
        }
        Run& run = *m_runs.front();
        if (!run.packets.empty()) {
            AVPacket* p = run.packets.front();
            run.packets.pop_front();
            m_tookRunStart = run.taken == 0 && run.first > 0;
            m_assumedLevel = run.assumed;
            ++run.taken;
            av_packet_move_ref(packet, p);
            av_packet_free(&p);
            return true;
        }
        if (run.done && run.closed) {
            m_runs.pop_front();
            lock.unlock();
            m_forFeeder.notify_all();
            lock.lock();
            continue;
        }
        m_forTaker.wait(lock);  // woken by a packet, a run done, a failure or the stop
    }
}

// ---------------------------------------------------------------------------
// Encoder threads

void TVideoRunPool::Fail()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_failure)
            m_failure = std::current_exception();
        WakeEncodersLocked();
    }
    m_forEncoders.notify_all();
    m_forLedger.notify_all();
    m_forFeeder.notify_all();
    m_forTaker.notify_all();
}

void TVideoRunPool::Encode()
{
    for (;;) {
        Run* run = nullptr;
        {
            std::unique_lock lock(m_mutex);
            m_forEncoders.wait(lock, [&] {
                if (m_stop || m_failure)
                    return true;
                for (auto& r : m_runs)
                    if (!r->started) {
                        run = r.get();
                        return true;
                    }
                return false;
            });
            if (m_stop || m_failure)
                return;
            run->started = true;
        }
        try {
            EncodeRun(*run);
        } catch (...) {
            Fail();
            return;
        }
    }
}

void TVideoRunPool::EncodeRun(Run& run)
{
    // The run stays in m_runs until it is done and taken whole, so the
    // reference is good throughout.
    int64_t first = 0, rate = 0;
    std::deque<AVFrame*> warmup;
    {
        std::unique_lock lock(m_mutex);
        first = run.first;
        warmup.swap(run.warmup);
        m_held -= int(warmup.size());
        m_forFeeder.notify_all();
        rate = RunRate(run, lock);
        if (m_stop || m_failure)
            return;
        m_ledger[size_t(run.number)].rate = rate;
    }
    struct Dropper {
        std::deque<AVFrame*>& frames;
        ~Dropper()
        {
            for (AVFrame*& f : frames)
                av_frame_free(&f);
        }
    } dropper{warmup};
    const int64_t origin = first - int64_t(warmup.size());
    bool opening = origin < first;  // the run's first coded picture is still to come
    const int64_t occupancy = origin < first ? m_settings.warmup_occupancy : 0;
    double model = double(occupancy);
    AVCodecContext* c = m_open(first, int(warmup.size()), rate, occupancy);
    struct Closer {
        AVCodecContext*& c;
        ~Closer() { avcodec_free_context(&c); }
    } closer{c};

    while (!warmup.empty()) {
        AVFrame* picture = warmup.front();
        warmup.pop_front();
        // The last one a reference picture: no B picture of the warm-up is
        // left to be coded after the run's intra picture (and to leave a gap
        // in its group's temporal references when dropped).
        Send(c, picture, origin, warmup.empty() ? AV_PICTURE_TYPE_P : AV_PICTURE_TYPE_NONE);
        Receive(c, run, origin, first, opening, model);
    }
    bool start = origin < first;
    for (;;) {
        AVFrame* picture = nullptr;
        {
            std::unique_lock lock(m_mutex);
            run.ready.wait(lock, [&] {
                return m_stop || m_failure || !run.pictures.empty() || run.closed;
            });
            if (m_stop || m_failure)
                return;
            if (run.pictures.empty())
                break;  // closed and fed whole
            picture = run.pictures.front();
            run.pictures.pop_front();
            --m_held;
        }
        m_forFeeder.notify_one();
        Send(c, picture, origin, start ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE);
        start = false;
        Receive(c, run, origin, first, opening, model);
    }
    const int rc = avcodec_send_frame(c, nullptr);
    if (rc < 0 && rc != AVERROR_EOF)
        throw EWriteError(QStringLiteral("Video encoder failed: %1").arg(AvError(rc)));
    Receive(c, run, origin, first, opening, model);
    {
        std::lock_guard lock(m_mutex);
        run.done = true;
        Entry& e = m_ledger[size_t(run.number)];
        e.spent = run.spent;
        e.coded = run.coded;
        e.done = true;
    }
    m_forTaker.notify_all();
    m_forLedger.notify_all();
}

int64_t TVideoRunPool::RunRate(const Run& run, std::unique_lock<std::mutex>& lock)
{
    const double target = double(m_settings.bit_rate);
    const double fps = m_settings.frame_rate;
    if (run.first == 0 || target <= 0 || fps <= 0)
        return m_settings.bit_rate;  // the first run starts as one encoder would
    const int64_t settled = run.number - m_settings.encoders;  // the last run read as done
    m_forLedger.wait(lock, [&] {
        return m_stop || m_failure || settled < 0 || m_ledger[size_t(settled)].done;
    });
    if (m_stop || m_failure)
        return 0;
    double asked = 0, spent = 0;
    for (int64_t j = 0; j <= settled; ++j) {
        const Entry& e = m_ledger[size_t(j)];
        asked += double(e.rate) * double(e.coded) / fps;
        spent += double(e.spent);
    }
    // How far the runs done missed what they were asked (a fresh encoder's
    // start costs a share of its run).
    const double bias = asked > 0 ? std::clamp(spent / asked, 0.5, 2.0) : 1.0;
    // The runs still in flight, whole (each is full once a later run exists).
    for (int64_t j = std::max<int64_t>(0, settled + 1); j < run.number; ++j)
        spent += double(m_ledger[size_t(j)].rate) * bias * double(m_settings.run_pictures) / fps;
    const double elapsed = double(run.first) / fps;
    const double runSeconds = double(m_settings.run_pictures) / fps;
    const double left =
        std::max(runSeconds, double(m_settings.title_pictures - run.first) / fps);
    double rate = (target - (spent - target * elapsed) / left) / bias;
    rate = std::clamp(rate, target / 2, target * 2);
    if (m_settings.max_rate > 0)
        rate = std::min(rate, std::max(target, double(m_settings.max_rate)));
    return int64_t(rate);
}

void TVideoRunPool::Send(AVCodecContext* c, AVFrame* picture, int64_t origin, int type)
{
    // An intra picture where the run starts: one encoder starts a group
    // there too, and the groups after it fall as they would.
    picture->pict_type = AVPictureType(type);
    picture->quality = 0;
    // Times count from the encoder's first picture: its rate control
    // measures by them the bits it may have spent.
    const int64_t pts = picture->pts;
    picture->pts -= origin;
    const int rc = avcodec_send_frame(c, picture);
    av_frame_free(&picture);
    if (rc < 0)
        throw EWriteError(
            QStringLiteral("Video frame %1 can't be encoded: %2").arg(pts).arg(AvError(rc)));
}

void TVideoRunPool::Receive(AVCodecContext* c, Run& run, int64_t origin, int64_t first,
                            bool& opening, double& model)
{
    for (;;) {
        AVPacket* p = av_packet_alloc();
        if (!p)
            throw std::bad_alloc();
        const int rc = avcodec_receive_packet(c, p);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
            av_packet_free(&p);
            return;
        }
        if (rc < 0) {
            av_packet_free(&p);
            throw EWriteError(QStringLiteral("Video encoder failed: %1").arg(AvError(rc)));
        }
        if (p->pts != AV_NOPTS_VALUE)
            p->pts += origin;
        if (p->dts != AV_NOPTS_VALUE)
            p->dts += origin;
        if (p->pts < first) {
            // A warm-up picture: dropped, after the encoder's buffer model
            // has taken it out and filled up for one picture's time.
            const double size = double(m_settings.buffer_bits);
            model -= double(p->size) * 8;
            model += std::clamp(size - model - 1, 0.0,
                                double(m_settings.fill_rate) / m_settings.frame_rate);
            av_packet_free(&p);
            continue;
        }
        if (opening) {
            opening = false;
            if (p->pts != first || !(p->flags & AV_PKT_FLAG_KEY) || !MarkGroupClosed(*p)) {
                av_packet_free(&p);
                throw EWriteError(
                    QStringLiteral("The video encoder started no group at picture %1").arg(first));
            }
            std::lock_guard lock(m_mutex);
            run.assumed = model;
        }
        {
            std::lock_guard lock(m_mutex);
            run.spent += int64_t(p->size) * 8;
            ++run.coded;
            run.packets.push_back(p);
        }
        m_forTaker.notify_one();
    }
}

}  // namespace kf
