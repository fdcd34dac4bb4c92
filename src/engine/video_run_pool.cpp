#include "engine/video_run_pool.h"

#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/intreadwrite.h>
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

// The quantiser step a warm-up picture may take from the one before of its
// kind: any (the title's own limit holds again for the run).
constexpr int kWarmupQuantiserStep = 31;

// The type warm-up picture i of count is coded as (display order). A fresh
// encoder's rate control learns what a kind of picture costs from its third
// coded picture on, and its run's intra and bidirectional pictures take
// their quantisers from its last forward-predicted one: the warm-up opens
// with intra pictures, which teach nothing but cost the least to code, and
// ends with a forward-predicted, a bidirectional and a forward-predicted
// picture (coded P, P, B), which leave it knowing what a forward-predicted
// picture costs and each kind's quantiser at the level of the title. The
// last is a reference picture: no B picture of the warm-up is left to be
// coded after the run's intra picture (and to leave a gap in its group's
// temporal references when dropped).
int WarmupPictureType(int i, int count, bool bidirectional)
{
    if (i == count - 1)
        return AV_PICTURE_TYPE_P;
    if (i == 0)
        return AV_PICTURE_TYPE_I;
    if (bidirectional && i == count - 2)
        return AV_PICTURE_TYPE_B;
    if (i == count - (bidirectional ? 3 : 2))
        return AV_PICTURE_TYPE_P;
    return AV_PICTURE_TYPE_I;
}

}  // namespace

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
    for (auto* list : {&run.warmup, &run.pictures, &run.kept}) {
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

void TVideoRunPool::Feed(const AVFrame& picture, int64_t pts, int type)
{
    AVFrame* ref = av_frame_clone(&picture);
    AVFrame* recent = m_settings.warmup_pictures > 0 ? av_frame_clone(&picture) : nullptr;
    if (!ref || (m_settings.warmup_pictures > 0 && !recent)) {
        av_frame_free(&ref);
        av_frame_free(&recent);
        throw std::bad_alloc();
    }
    ref->pts = pts;
    ref->pict_type = AVPictureType(type);
    if (recent)
        recent->pict_type = AV_PICTURE_TYPE_NONE;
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
        if (run.checked && !run.packets.empty()) {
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
    double complexity = 0;  // a recent run's, for this run's encoders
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
        m_ledger[size_t(run.number)].rated = true;
        m_forLedger.notify_all();  // later runs may wait to read it
        const int64_t from = std::max<int64_t>(0, run.number - m_settings.prime_from);
        if (m_settings.prime_pictures > 0 && run.number > 0) {
            m_forLedger.wait(lock, [&] {
                return m_stop || m_failure || m_ledger[size_t(from)].primed;
            });
            if (m_stop || m_failure)
                return;
            complexity = m_ledger[size_t(from)].complexity;
        }
    }
    struct Dropper {
        std::deque<AVFrame*>& frames;
        ~Dropper()
        {
            for (AVFrame*& f : frames)
                av_frame_free(&f);
        }
    } dropper{warmup};
    int64_t origin = first - int64_t(warmup.size());
    bool opening = origin < first;  // the run's first coded picture is still to come
    const int64_t occupancy = origin < first ? m_settings.warmup_occupancy : 0;
    double model = double(occupancy > 0 ? occupancy : m_settings.title_occupancy);
    // This thread alone changes the run's checked mark; the copy is read without the lock.
    bool checked = false;
    {
        std::lock_guard lock(m_mutex);
        if (!opening)
            run.assumed = model;
        run.checked = !Guarded() || run.number == 0;
        checked = run.checked;
    }
    AVCodecContext* c = m_open(first, int(warmup.size()), rate, occupancy, complexity);
    struct Closer {
        AVCodecContext*& c;
        ~Closer() { avcodec_free_context(&c); }
    } closer{c};

    // Over the warm-up the encoder moves its quantiser as far as it has to
    // in one picture; the run is coded with the title's step limit, set back
    // in Receive once the last warm-up picture is out (the encoder codes one
    // picture a call and gives it out in that call).
    const int count = int(warmup.size());
    run.warmupLeft = count;
    run.quantiserStep = c->max_qdiff;
    if (count > 0)
        c->max_qdiff = kWarmupQuantiserStep;
    for (int i = 0; !warmup.empty(); ++i) {
        AVFrame* picture = warmup.front();
        warmup.pop_front();
        try {
            Send(c, picture, origin, WarmupPictureType(i, count, m_settings.warmup_bidirectional));
        } catch (...) {
            av_frame_free(&picture);
            throw;
        }
        av_frame_free(&picture);
        Receive(c, run, origin, first, opening, model);
    }
    auto drain = [&] {
        const int rc = avcodec_send_frame(c, nullptr);
        if (rc < 0 && rc != AVERROR_EOF)
            throw EWriteError(QStringLiteral("Video encoder failed: %1").arg(AvError(rc)));
        Receive(c, run, origin, first, opening, model);
    };
    // The run coded again by a fresh encoder that assumes floor at its
    // first picture, from the pictures kept; answers whether the next
    // picture still has to be an intra one (none was kept).
    auto restart = [&](double floor) {
        std::deque<AVFrame*> again;
        std::deque<AVPacket*> dropped;
        {
            std::lock_guard lock(m_mutex);
            again.swap(run.kept);
            dropped.swap(run.packets);
            run.spent = 0;
            run.coded = 0;
            run.checked = true;  // the fresh encoder starts no higher than the floor
            checked = true;
            ++m_restarts;
            PublishPrimingLocked(run);  // from the first encoder alone
        }
        m_forLedger.notify_all();
        Dropper again_dropper{again};
        for (AVPacket*& p : dropped)
            av_packet_free(&p);
        avcodec_free_context(&c);
        const int64_t level = std::max<int64_t>(1, int64_t(floor));
        origin = first;
        opening = true;
        model = double(level);
        c = m_open(first, 0, rate, level, complexity);
        bool intra = true;
        while (!again.empty()) {
            AVFrame* picture = again.front();
            again.pop_front();
            try {
                Send(c, picture, origin, intra ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE);
            } catch (...) {
                av_frame_free(&picture);
                throw;
            }
            av_frame_free(&picture);
            intra = false;
            {
                std::lock_guard lock(m_mutex);
                --m_held;
            }
            m_forFeeder.notify_one();
            Receive(c, run, origin, first, opening, model);
        }
        return intra;
    };
    // Once the run before is done and this run's assumed level is known
    // (under m_mutex): its start judged, and a safe run checked.
    auto judge = [&](std::deque<AVFrame*>& release, double& floor) {
        const Start start = JudgeStartLocked(run);
        if (start == Start::Safe) {
            CheckedLocked(run, release);
            checked = true;
        } else {
            floor = m_ledger[size_t(run.number - 1)].end - double(m_settings.join_slack);
        }
        return start;
    };
    // A restart waits for the first encoder's pictures that prime a later
    // run, so that they do not hang on when the run before ended.
    auto decidable = [&] {
        return !checked && !opening && m_ledger[size_t(run.number - 1)].done &&
               (run.primed || (run.closed && run.pictures.empty()));
    };
    auto settle = [&](Start start, std::deque<AVFrame*>& release) {
        if (start != Start::Safe)
            return;
        for (AVFrame*& f : release)
            av_frame_free(&f);
        m_forTaker.notify_all();
        m_forFeeder.notify_all();
    };

    bool intra = origin < first;
    for (;;) {
        AVFrame* picture = nullptr;
        Start start = Start::Unknown;
        double floor = 0;
        std::deque<AVFrame*> release;
        {
            std::unique_lock lock(m_mutex);
            run.ready.wait(lock, [&] {
                return m_stop || m_failure || !run.pictures.empty() || run.closed || decidable();
            });
            if (m_stop || m_failure)
                return;
            if (decidable()) {
                start = judge(release, floor);
            } else if (run.pictures.empty()) {
                break;  // closed and fed whole
            } else {
                picture = run.pictures.front();
                run.pictures.pop_front();
                if (checked)
                    --m_held;  // else counted on while kept
            }
        }
        settle(start, release);
        if (start == Start::Unsafe) {
            intra = restart(floor);
            continue;
        }
        if (!picture)
            continue;
        if (checked)
            m_forFeeder.notify_one();
        try {
            Send(c, picture, origin, intra ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE);
        } catch (...) {
            av_frame_free(&picture);
            throw;
        }
        intra = false;
        if (checked) {
            av_frame_free(&picture);
        } else {
            std::lock_guard lock(m_mutex);
            run.kept.push_back(picture);
        }
        Receive(c, run, origin, first, opening, model);
    }
    drain();
    {
        // A run shorter than the priming: what it coded.
        std::lock_guard lock(m_mutex);
        PublishPrimingLocked(run);
    }
    m_forLedger.notify_all();
    if (!checked) {
        Start start = Start::Unknown;
        double floor = 0;
        std::deque<AVFrame*> release;
        {
            std::unique_lock lock(m_mutex);
            m_forLedger.wait(lock, [&] {
                return m_stop || m_failure || m_ledger[size_t(run.number - 1)].done;
            });
            if (m_stop || m_failure)
                return;
            if (opening)
                throw EWriteError(
                    QStringLiteral("The video encoder coded no picture of the run from %1")
                        .arg(first));
            start = judge(release, floor);
        }
        settle(start, release);
        if (start == Start::Unsafe) {
            restart(floor);
            drain();
        }
    }
    {
        std::lock_guard lock(m_mutex);
        run.done = true;
        Entry& e = m_ledger[size_t(run.number)];
        e.spent = run.spent;
        e.coded = run.coded;
        e.end = model;
        e.done = true;
        // The next run's encoder may wait for this one's floor.
        for (auto& r : m_runs)
            if (r->number == run.number + 1)
                r->ready.notify_all();
    }
    m_forTaker.notify_all();
    m_forLedger.notify_all();
}

bool TVideoRunPool::Guarded() const
{
    return m_settings.buffer_bits > 0 && m_settings.fill_rate > 0 && m_settings.frame_rate > 0;
}

TVideoRunPool::Start TVideoRunPool::JudgeStartLocked(const Run& run) const
{
    const Entry& before = m_ledger[size_t(run.number - 1)];
    return run.assumed <= before.end - double(m_settings.join_slack) ? Start::Safe
                                                                       : Start::Unsafe;
}

void TVideoRunPool::CheckedLocked(Run& run, std::deque<AVFrame*>& release)
{
    run.checked = true;
    m_held -= int(run.kept.size());
    for (AVFrame* f : run.kept)
        release.push_back(f);
    run.kept.clear();
}

int64_t TVideoRunPool::Restarts()
{
    std::lock_guard lock(m_mutex);
    return m_restarts;
}

double TVideoRunPool::FillShare(int64_t picture) const
{
    return m_settings.fill_share ? std::min(1.0, m_settings.fill_share(picture)) : 1.0;
}

void TVideoRunPool::ModelPicture(double& model, double bits, int64_t picture) const
{
    if (!Guarded())
        return;
    // As the encoder's rate control: the picture out, then filled at the
    // maximum rate for a picture's time, short of full.
    const double size = double(m_settings.buffer_bits);
    model -= bits;
    model += std::clamp(size - model - 1, 0.0,
                        double(m_settings.fill_rate) / m_settings.frame_rate * FillShare(picture));
}

void TVideoRunPool::CountForPriming(Run& run, const AVPacket& packet)
{
    if (m_settings.prime_pictures <= 0 || run.primed)
        return;
    // The quality the encoder coded the picture at (a lambda), as it reports it.
    size_t size = 0;
    const uint8_t* stats = av_packet_get_side_data(&packet, AV_PKT_DATA_QUALITY_STATS, &size);
    const uint32_t quality = stats && size >= 4 ? AV_RL32(stats) : 0;
    if (quality > 0 && packet.size > 0)
        run.primeSum +=
            std::pow(double(packet.size) * 8 * double(quality), m_settings.prime_exponent);
    if (++run.primeCount < m_settings.prime_pictures)
        return;
    {
        std::lock_guard lock(m_mutex);
        PublishPrimingLocked(run);
    }
    m_forLedger.notify_all();
}

void TVideoRunPool::PublishPrimingLocked(Run& run)
{
    if (run.primed)
        return;
    run.primed = true;
    Entry& e = m_ledger[size_t(run.number)];
    e.complexity = run.primeCount > 0 ? run.primeSum / run.primeCount : 0;
    e.primed = true;
}

int64_t TVideoRunPool::RunRate(const Run& run, std::unique_lock<std::mutex>& lock)
{
    const double target = double(m_settings.bit_rate);
    const double fps = m_settings.frame_rate;
    if (run.first == 0 || target <= 0 || fps <= 0)
        return m_settings.bit_rate;  // the first run starts as one encoder would
    const int64_t settled = run.number - m_settings.encoders;  // the last run read as done
    // The runs in between are read by the rates they were asked: each has
    // to have been given one (a run's thread may still be reading the
    // ledger when a later run's thread does).
    m_forLedger.wait(lock, [&] {
        if (m_stop || m_failure)
            return true;
        if (settled >= 0 && !m_ledger[size_t(settled)].done)
            return false;
        for (int64_t j = std::max<int64_t>(0, settled + 1); j < run.number; ++j)
            if (!m_ledger[size_t(j)].rated)
                return false;
        return true;
    });
    if (m_stop || m_failure)
        return 0;
    // How far the runs done missed what they were asked. The first run's
    // encoder starts cold, as one encoder would, and spends far more than
    // warmed-up ones: it is paid for, but not taken for how runs miss.
    double asked = 0, missed = 0, spent = 0;
    for (int64_t j = 0; j <= settled; ++j) {
        const Entry& e = m_ledger[size_t(j)];
        spent += double(e.spent);
        if (j == 0)
            continue;
        asked += double(e.rate) * double(e.coded) / fps;
        missed += double(e.spent);
    }
    const double bias = asked > 0 ? std::clamp(missed / asked, 0.5, 2.0) : 1.0;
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
    // Otherwise the type asked for the picture when it was fed (a chapter's).
    const AVPictureType asked = picture->pict_type;
    if (type != AV_PICTURE_TYPE_NONE)
        picture->pict_type = AVPictureType(type);
    picture->quality = 0;
    // Times count from the encoder's first picture: its rate control
    // measures by them the bits it may have spent.
    const int64_t pts = picture->pts;
    picture->pts -= origin;
    // Its buffer model fills by what the picture's time lets in.
    if (m_settings.fill_share && m_settings.fill_rate > 0)
        c->rc_max_rate = int64_t(double(m_settings.fill_rate) * FillShare(pts));
    const int rc = avcodec_send_frame(c, picture);
    picture->pts = pts;  // kept pictures may be sent again
    picture->pict_type = asked;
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
            // has taken it out.
            ModelPicture(model, double(p->size) * 8, p->pts);
            if (run.warmupLeft > 0 && --run.warmupLeft == 0)
                c->max_qdiff = run.quantiserStep;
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
        ModelPicture(model, double(p->size) * 8, p->pts);
        CountForPriming(run, *p);
        bool takeable = false;
        {
            std::lock_guard lock(m_mutex);
            run.spent += int64_t(p->size) * 8;
            ++run.coded;
            run.packets.push_back(p);
            takeable = run.checked;
        }
        if (takeable)
        m_forTaker.notify_one();
    }
}

}  // namespace kf
