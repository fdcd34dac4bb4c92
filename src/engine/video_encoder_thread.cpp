#include "engine/video_encoder_thread.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cstdio>
#include <thread>

#include "engine/U_av_convert_50.h"
#include "engine/U_av_convert_50_output.h"
#include "engine/title_context.h"
#include "engine/video_run_pool.h"
#include "foundation/ffmpeg_binding.h"
#include "foundation/ffmpeg_io.h"
#include "foundation/processor_info.h"
#include "input/U_pulldown.h"
#include "input/av_input_stream.h"
#include "input/av_titlesets.h"
#include "input/snapshots.h"
#include "model/chapters.h"
#include "platform/errors.h"

namespace kf {

namespace {

constexpr AVRational kTicks{1, 90000};

QString AvError(int rc)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(rc, buf, sizeof buf);
    return QString::fromUtf8(buf);
}

// The planes of a processed picture into frame (of the picture's size), with its field order.
void CopyPicture(AVFrame& frame, const TAvPicture& picture, bool interlaced, bool topFieldFirst)
{
    const uint8_t* src[4] = {picture.data[0], picture.data[1], picture.data[2], nullptr};
    const int srcLines[4] = {picture.linesize[0], picture.linesize[1], picture.linesize[2], 0};
    av_image_copy(frame.data, frame.linesize, src, srcLines, AV_PIX_FMT_YUV420P, frame.width,
                  frame.height);
    frame.interlaced_frame = interlaced;
    frame.top_field_first = topFieldFirst;
}

}  // namespace

int VideoEncoderCount(int setting, int codecThreads)
{
    if (setting > 0)
        return std::min(setting, kMaxVideoEncoders);
    const int n = std::min(codecThreads, UsableProcessors());
    return n >= kPoolFromProcessors ? std::min(n, kMaxVideoEncoders) : 1;
}

int RunGroupCount(int encoders)
{
    return std::clamp(kPoolGroups / std::max(encoders, 1), kGroupsPerRun, 2 * kGroupsPerRun);
}

int DecoderThreadCount(int codecThreads, size_t pictureBytes)
{
    const int threads = codecThreads >= kPoolFromProcessors ? codecThreads : 1;
    if (pictureBytes == 0)
        return threads;
    return int(std::clamp<size_t>(kDecoderPictureBytes / pictureBytes, 1, size_t(threads)));
}

int ChainThreadCount(int setting, int encoders)
{
    if (setting > 0)
        return std::min(setting, kMaxChainThreads);
    if (encoders <= 1)
        return 1;
    return std::clamp(UsableProcessors() / 4, 1, kMaxChainThreads);
}

TVideoEncoderThread::TVideoEncoderThread(TTitleContext& title, bool threaded, int encoders,
                                         bool chainApart, int chainThreads)
    : m_title(title), m_threaded(threaded), m_chainApart(threaded && chainApart)
{
    if (title.titleset)
        if (const Tchapter* c = title.titleset->Chapters().GetCurrentChapter())
            m_chapter = c->Index() + 1;
    if (title.output)
        m_coding.resize(title.output->video.size());
    m_packet = av_packet_alloc();
    if (!m_threaded)
        m_inlineFrame = av_frame_alloc();
    if (!m_packet || (!m_threaded && !m_inlineFrame)) {
        av_packet_free(&m_packet);
        av_frame_free(&m_inlineFrame);
        throw std::bad_alloc();
    }
    const TTitleOutputStream* video =
        title.output && title.output->video.size() == 1 ? title.output->video[0].get() : nullptr;
    if (title.titleset) {
        // A chapter no longer than a picture or two would end the title.
        const int64_t length = title.titleset->GetVideoDuration();
        if (length > 0)
            m_chaptersBefore = length - kMinLastChapterUs;
        // Chapters due with the first picture are the first chapter.
        MergeChaptersDueAt(0, {});
    }
    if (video && video->ctx && title.titleset) {
        const TChapter_collection& chapters = title.titleset->Chapters();
        std::vector<int64_t> starts;
        for (int i = 1; i < chapters.Count(); ++i)
            if (chapters.GetItem(i)->start_pts() < m_chaptersBefore)
                starts.push_back(chapters.GetItem(i)->start_pts());
        // With pulldown a cell starts on a top field: after an even number
        // of fields (the pictures before a chapter's are all coded before
        // it), found on the fields as the pictures are placed.
        if (const TPulldown* pd = video->pulldown.get())
            m_chapterPictures = TChapterPictures(std::move(starts), *pd, title.StampFrameTicks());
        else
            m_chapterPictures = TChapterPictures(std::move(starts), video->ctx->time_base.num,
                                                 video->ctx->time_base.den, {},
                                                 title.StampFrameTicks());
        m_closedCells = true;
    }
    if (m_threaded && encoders > 1 && video && video->ctx && video->encoder_open &&
        video->ctx->gop_size > 0) {
        m_encoders = encoders;
        // One encoder gives its first coded picture once it holds the
        // pictures its B pictures may stand between.
        m_delay = std::max(0, video->ctx->max_b_frames);
        TVideoRunPool::Settings settings;
        settings.encoders = encoders;
        settings.run_pictures = int64_t(video->ctx->gop_size) * std::max(1, title.video_run_groups);
        settings.held_pictures = int(std::max<int64_t>(settings.run_pictures,
                                                       encoders * settings.run_pictures / 2));
        settings.runs_in_flight = 2 * encoders;
        m_runPictures = settings.run_pictures;
        m_heldLimit = settings.held_pictures;
        // A fresh encoder's rate control knows neither how complex the
        // pictures are nor what each kind of picture costs: it starts
        // primed with the complexity of a recent run's first group, and
        // codes the last pictures of the run before first (two intra
        // pictures, then a forward-predicted, a bidirectional and a
        // forward-predicted one: see TVideoRunPool; a group and a half of
        // warm-up did as much at more than three times the work).
        settings.warmup_bidirectional = m_delay > 0;
        settings.warmup_pictures =
            std::min(video->ctx->gop_size, kRunWarmupPictures - (m_delay > 0 ? 0 : 1));
        settings.prime_pictures = video->ctx->gop_size;
        settings.prime_exponent = video->ctx->qcompress;
        settings.frame_rate = av_q2d(video->ctx->framerate);
        settings.bit_rate = title.parameters.bit_rate;
        // A run keeps clear of the maximum: its pictures need room above the average.
        settings.max_rate = title.parameters.rc_max_rate * 9 / 10;
        settings.buffer_bits = title.parameters.rc_buffer_size;
        settings.fill_rate = title.parameters.rc_max_rate;
        settings.warmup_occupancy = RunStartOccupancy();
        // As the encoder reads its initial level: none set is three quarters.
        settings.title_occupancy = title.parameters.rc_initial_buffer_occupancy > 0
                                       ? title.parameters.rc_initial_buffer_occupancy
                                       : title.parameters.rc_buffer_size * 3 / 4;
        // Pulldown shows pictures for two fields and for three, while the
        // encoders fill their buffer model evenly: the stream's buffer may
        // stand half a picture's filling below the model.
        if (video->pulldown && settings.frame_rate > 0)
            settings.join_slack = int64_t(double(settings.fill_rate) / settings.frame_rate / 2);
        // A stretch at video rate shows each picture for less than a film
        // frame's time: the buffer fills by less a picture there.
        if (const TPulldown* pd = video->pulldown.get())
            settings.fill_share = [pd](int64_t picture) { return pd->RecentFieldShare(picture); };
        if (title.titleset)
            settings.title_pictures = int64_t(double(title.titleset->GetVideoDuration()) / 1e6 *
                                              settings.frame_rate);
        m_runs = std::make_unique<TVideoRunPool>(
            settings, [this, video](int64_t first, int warmup, int64_t bitRate, int64_t occupancy,
                                    double complexity) {
                return OpenVideoRunEncoder(
                    m_title, *video, first - warmup,
                    occupancy > 0 ? int(occupancy) : m_title.parameters.rc_initial_buffer_occupancy,
                    bitRate, complexity);
            });
        // The snapshot writers see every picture when it is written, as
        // with one encoder.
        m_keepSnapshots = title.titleset && title.titleset->video_snap_writers;
        // Pictures for the pool come from buffers used again once every
        // encoder has let go of them (no page faults for each new one).
        m_pictureBytes = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, video->ctx->width,
                                                  video->ctx->height, kPictureAlign);
        m_pictureBuffers = m_pictureBytes > 0 ? av_buffer_pool_init(size_t(m_pictureBytes), nullptr)
                                              : nullptr;
        if (!m_pictureBuffers) {
            m_runs.reset();
            av_packet_free(&m_packet);
            throw std::bad_alloc();
        }
    }
    if (m_threaded)
        m_thread = std::thread([this] { Run(); });
    if (m_chainApart) {
        const int chains = std::clamp(chainThreads, 1, kMaxChainThreads);
        m_chainPictureLimit = kMaxChainPictures + chains;
        try {
            for (int i = 0; i < chains; ++i)
                m_chainThreads.emplace_back([this] { ChainRun(); });
        } catch (...) {
            StopThreads();
            m_runs.reset();
            av_buffer_pool_uninit(&m_pictureBuffers);
            av_packet_free(&m_packet);
            throw;
        }
    }
}

void TVideoEncoderThread::StopThreads()
{
    if (!m_chainThreads.empty()) {
        {
            // What waits for room gives up (m_failed); what is queued is dropped.
            std::lock_guard lock(m_mutex);
            m_failed = true;
            for (ChainItem& item : m_chainQueue)
                ReleaseChain(item);
            m_chainQueue.clear();
            m_chainPictures = 0;
            m_chainBytes = 0;
            ChainItem stop;
            stop.kind = ChainItem::Stop;
            m_chainQueue.push_back(stop);
        }
        m_changed.notify_all();
    }
    if (m_runs)
        m_runs->Stop();  // the threads may be waiting for the pool
    for (std::thread& t : m_chainThreads)
        if (t.joinable())
            t.join();
    if (m_threaded && m_thread.joinable()) {
        {
            std::lock_guard lock(m_mutex);
            for (Item& item : m_queue)
                Release(item);
            m_queue.clear();
            m_queuedPictures = 0;
            Item stop;
            stop.kind = Item::Stop;
            m_queue.push_back(stop);
        }
        m_changed.notify_all();
        m_thread.join();
    }
}

TVideoEncoderThread::~TVideoEncoderThread()
{
    StopThreads();
    for (AVFrame*& f : m_all)
        av_frame_free(&f);
    av_frame_free(&m_inlineFrame);
    av_packet_free(&m_packet);
    m_runs.reset();
    // Frees the buffers once the last picture holding one is gone.
    av_buffer_pool_uninit(&m_pictureBuffers);
}

// ---------------------------------------------------------------------------
// Worker side

void TVideoEncoderThread::RethrowFailure()
{
    if (!m_threaded)
        return;
    std::exception_ptr failure;
    {
        std::lock_guard lock(m_mutex);
        if (!m_failureThrown)
            failure = m_failure;
    }
    if (failure) {
        m_failureThrown = true;  // its text is logged once
        std::rethrow_exception(failure);
    }
    if (m_failed)
        throw EWriteError(QStringLiteral("The video encoder has stopped"));
}

void TVideoEncoderThread::StopIfFailed()
{
    if (!m_chainApart) {
        RethrowFailure();
        return;
    }
    // On the chain thread: the failure stays where it is, for the worker to
    // throw; this only ends the item (ChainRun keeps the first failure).
    if (m_failed)
        throw EWriteError(QStringLiteral("The video encoder has stopped"));
}

void TVideoEncoderThread::KeepFirstFailure()
{
    std::lock_guard lock(m_mutex);
    if (!m_failure)
        m_failure = std::current_exception();
    m_failed = true;
}

void TVideoEncoderThread::Push(Item item, bool isPicture)
{
    {
        std::unique_lock lock(m_mutex);
        if (isPicture)
            ++m_queuedPictures;
        m_queue.push_back(item);
    }
    m_changed.notify_all();
}

int TVideoEncoderThread::RunStartOccupancy() const
{
    return int(double(m_title.parameters.rc_buffer_size) * kRunStartBufferShare);
}

AVFrame* TVideoEncoderThread::NewRunPicture(const TTitleOutputStream& out)
{
    const AVCodecContext* c = out.ctx;
    AVFrame* frame = av_frame_alloc();
    if (!frame)
        throw std::bad_alloc();
    frame->width = c->width;
    frame->height = c->height;
    frame->format = AV_PIX_FMT_YUV420P;
    frame->buf[0] = av_buffer_pool_get(m_pictureBuffers);
    if (!frame->buf[0] ||
        av_image_fill_arrays(frame->data, frame->linesize, frame->buf[0]->data,
                             AV_PIX_FMT_YUV420P, c->width, c->height, kPictureAlign) < 0) {
        av_frame_free(&frame);
        throw std::bad_alloc();
    }
    return frame;
}

void TVideoEncoderThread::FillRunPicture(AVFrame& frame, const TAvPicture& picture,
                                         bool interlaced, bool topFieldFirst)
{
    if (picture.data[0] == frame.data[0]) {
        frame.interlaced_frame = interlaced;
        frame.top_field_first = topFieldFirst;
    } else {
        CopyPicture(frame, picture, interlaced, topFieldFirst);
    }
}

AVFrame* TVideoEncoderThread::MakeRunPicture(const TTitleOutputStream& out,
                                             const TAvPicture& picture, bool interlaced,
                                             bool topFieldFirst)
{
    AVFrame* frame = NewRunPicture(out);
    FillRunPicture(*frame, picture, interlaced, topFieldFirst);
    return frame;
}

void TVideoEncoderThread::FeedRuns(TTitleOutputStream& out, const TAvPicture& picture,
                                   int64_t copies, int64_t first, int64_t snapTime,
                                   bool interlaced, bool topFieldFirst)
{
    AVFrame* frame = MakeRunPicture(out, picture, interlaced, topFieldFirst);
    struct Holder {
        AVFrame*& f;
        ~Holder() { av_frame_free(&f); }
    } holder{frame};
    FeedRunPicture(out, *frame, copies, first, snapTime);
}

void TVideoEncoderThread::FeedRunPicture(TTitleOutputStream& out, const AVFrame& frame,
                                         int64_t copies, int64_t first, int64_t snapTime)
{
    // The copies go in pieces that end where a run does, each followed by
    // its marker: the pool makes a new run only once the runs before are
    // taken, and this thread takes them only up to the markers it has.
    const double frameUs = m_title.FrameDuration();
    for (int64_t done = 0; done < copies;) {
        const int64_t room = m_runPictures - m_runs->Fed() % m_runPictures;
        const int64_t n = std::min(copies - done, room);
        for (int64_t copy = 0; copy < n; ++copy) {
            const int64_t number = first + done + copy;
            m_runs->Feed(frame, number, m_chapterPictures.TypeOf(number));
        }
        Item item;
        item.kind = Item::Picture;
        item.out = &out;
        item.copies = n;
        item.first = first + done;
        item.snapTime = snapTime + int64_t(double(done) * frameUs);
        if (m_keepSnapshots) {
            // Bounded like the pool: the worker waits while the encoder side
            // holds as many pictures as the pool may.
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_failed || m_queuedPictures < m_heldLimit; });
            lock.unlock();
            StopIfFailed();
            item.picture = av_frame_clone(&frame);
            if (!item.picture)
                throw std::bad_alloc();
        }
        Push(item, item.picture != nullptr);
        done += n;
    }
}

AVFrame* TVideoEncoderThread::TakePoolPicture(int width, int height)
{
    AVFrame* frame = nullptr;
    {
        // A bounded queue: the worker waits while the encoder is behind.
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] {
            return m_failed || (m_queuedPictures < kMaxQueuedPictures &&
                                (!m_pool.empty() || int(m_all.size()) < kPoolSize));
        });
        if (!m_failed && !m_pool.empty()) {
            // The longest released: the likeliest to be free of the encoder.
            frame = m_pool.front();
            m_pool.erase(m_pool.begin());
        }
    }
    StopIfFailed();
    // A picture the encoder still holds keeps its planes; this one takes new ones.
    if (frame && (frame->width != width || frame->height != height || !av_frame_is_writable(frame))) {
        av_frame_unref(frame);
        frame->width = width;
        frame->height = height;
        frame->format = AV_PIX_FMT_YUV420P;
        if (av_frame_get_buffer(frame, 0) < 0)
            throw std::bad_alloc();
    }
    if (!frame) {
        frame = av_frame_alloc();
        if (!frame)
            throw std::bad_alloc();
        m_all.push_back(frame);  // worker only, while the pool grows
        frame->width = width;
        frame->height = height;
        frame->format = AV_PIX_FMT_YUV420P;
        if (av_frame_get_buffer(frame, 0) < 0)
            throw std::bad_alloc();
    }
    return frame;
}

TEncodeReport TVideoEncoderThread::PushPicture(TTitleOutputStream& out, const TAvPicture& picture,
                                               int64_t copies, int64_t first, int64_t snapTime,
                                               bool interlaced, bool topFieldFirst)
{
    const AVCodecContext* c = out.ctx;
    TEncodeReport report;
    if (!m_threaded) {
        // The encoder copies the planes it keeps; the chain may reuse them after.
        AVFrame* e = m_inlineFrame;
        av_frame_unref(e);
        e->format = c->pix_fmt;
        e->width = c->width;
        e->height = c->height;
        for (int i = 0; i < 4; ++i) {
            e->data[i] = picture.data[i];
            e->linesize[i] = picture.linesize[i];
        }
        e->interlaced_frame = interlaced;
        e->top_field_first = topFieldFirst;
        Written last;
        try {
            last = EncodePictureCopies(out, e, copies, first, snapTime);
        } catch (...) {
            for (int i = 0; i < 4; ++i)
                e->data[i] = nullptr;
            throw;
        }
        for (int i = 0; i < 4; ++i)
            e->data[i] = nullptr;
        report.last_duration = last.duration;
        report.last_key = last.key;
        report.written = out.packet_count;
    } else {
        EmitLogs();
        HandOverPicture(out, picture, copies, first, snapTime, interlaced, topFieldFirst);
        report = FedReport(out, copies, first);
    }
    report.bytes = m_videoBytes.load();
    report.ticks = m_videoTicks.load();
    return report;
}

void TVideoEncoderThread::HandOverPicture(TTitleOutputStream& out, const TAvPicture& picture,
                                          int64_t copies, int64_t first, int64_t snapTime,
                                          bool interlaced, bool topFieldFirst)
{
    if (m_runs) {
        StopIfFailed();
        FeedRuns(out, picture, copies, first, snapTime, interlaced, topFieldFirst);
        return;
    }
    AVFrame* frame = TakePoolPicture(out.ctx->width, out.ctx->height);
    CopyPicture(*frame, picture, interlaced, topFieldFirst);
    Item item;
    item.kind = Item::Picture;
    item.out = &out;
    item.picture = frame;
    item.copies = copies;
    item.first = first;
    item.snapTime = snapTime;
    Push(item, true);
}

TEncodeReport TVideoEncoderThread::FedReport(const TTitleOutputStream& out, int64_t copies,
                                             int64_t first) const
{
    // The encoder runs behind: report by pictures fed, progress once a group.
    TEncodeReport report;
    const int gop = std::max(1, out.ctx->gop_size);
    report.last_duration = 1;
    report.last_key = first / gop != (first + copies) / gop;
    report.written = first + copies;
    report.bytes = m_videoBytes.load();
    report.ticks = m_videoTicks.load();
    return report;
}

TEncodeReport TVideoEncoderThread::PushDecoded(TTitleOutputStream& out, TAV_Input_Stream& in,
                                               const AVFrame& frame, int64_t copies,
                                               int64_t first, int64_t snapTime)
{
    EmitLogs();
    RethrowFailure();
    {
        // A bounded queue: the worker waits while the chain is behind.
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] {
            return m_failed || (m_chainPictures < m_chainPictureLimit &&
                                (m_chainBytes < kMaxChainBytes || m_chainPictures == 0));
        });
    }
    RethrowFailure();
    ChainItem item;
    item.kind = ChainItem::Picture;
    item.out = &out;
    item.in = &in;
    item.copies = copies;
    item.first = first;
    item.snapTime = snapTime;
    item.frame = av_frame_alloc();
    if (!item.frame || av_frame_ref(item.frame, &frame) < 0) {
        av_frame_free(&item.frame);
        throw std::bad_alloc();
    }
    for (const AVBufferRef* b : item.frame->buf)
        if (b)
            item.bytes += b->size;
    PushChain(item);
    return FedReport(out, copies, first);
}

void TVideoEncoderThread::PushChain(ChainItem item)
{
    {
        std::lock_guard lock(m_mutex);
        if (item.kind == ChainItem::Picture) {
            ++m_chainPictures;
            m_chainBytes += item.bytes;
        }
        m_chainQueue.push_back(item);
    }
    m_changed.notify_all();
}

void TVideoEncoderThread::WaitForChain()
{
    if (!m_chainApart)
        return;
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_failed || (m_chainQueue.empty() && !m_chainBusy); });
        // What the chain threads built from the streams' setups is left as
        // it is: a new setup has a generation of its own.
    }
    EmitLogs();
    RethrowFailure();
}

void TVideoEncoderThread::PushPacket(const AVPacket& packet, const TMuxPacketInfo& info)
{
    // With the pool fed here, the pictures are typed here.
    if (m_runs && !m_chainApart)
        NoteShown(packet, info);
    if (!m_threaded) {
        Item item;
        item.kind = Item::Packet;
        item.packet = const_cast<AVPacket*>(&packet);  // read only
        item.info = info;
        Handle(item);
        return;
    }
    EmitLogs();
    RethrowFailure();
    AVPacket* copy = av_packet_alloc();
    if (!copy || av_packet_ref(copy, &packet) < 0) {
        av_packet_free(&copy);
        throw std::bad_alloc();
    }
    if (m_chainApart) {
        // Behind the pictures handed over before it.
        ChainItem item;
        item.kind = ChainItem::Packet;
        item.packet = copy;
        item.info = info;
        PushChain(item);
        return;
    }
    Item item;
    item.kind = Item::Packet;
    item.packet = copy;
    item.info = info;
    Push(item, false);
}

void TVideoEncoderThread::WaitIdle()
{
    // The chain thread hands its last item on before it is idle.
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] {
        return m_failed ||
               (m_chainQueue.empty() && !m_chainBusy && m_queue.empty() && !m_busy);
    });
}

void TVideoEncoderThread::Flush(TTitleOutputStream& out)
{
    if (!m_threaded) {
        FlushVideo(out);
        return;
    }
    EmitLogs();
    RethrowFailure();
    if (m_chainApart) {
        ChainItem item;
        item.kind = ChainItem::FlushVideo;
        item.out = &out;
        PushChain(item);
    } else {
        FlushApart(out);
    }
    WaitIdle();
    EmitLogs();
    RethrowFailure();
}

void TVideoEncoderThread::FlushApart(TTitleOutputStream& out)
{
    if (m_runs)
        m_runs->Close();
    Item item;
    item.kind = Item::FlushVideo;
    item.out = &out;
    Push(item, false);
}

// ---------------------------------------------------------------------------
// Chain thread

void TVideoEncoderThread::ReleaseChain(ChainItem& item)
{
    av_frame_free(&item.frame);
    av_packet_free(&item.packet);
}

TPictureChain& TVideoEncoderThread::ChainFor(std::vector<ChainCopy>& copies,
                                             const TAV_Input_Stream& in)
{
    const uint64_t generation = in.ChainGeneration();
    for (ChainCopy& c : copies)
        if (c.generation == generation)
            return *c.chain;
    // A title's segments come one after the other: two setups are plenty.
    constexpr size_t kKept = 2;
    if (copies.size() >= kKept)
        copies.erase(copies.begin());
    ChainCopy copy;
    copy.generation = generation;
    copy.chain = std::make_unique<TPictureChain>();
    if (!copy.chain->Setup(in.Chain().Plan()))
        throw Error(QStringLiteral("The picture chain failed to set up"));
    copies.push_back(std::move(copy));
    return *copies.back().chain;
}

void TVideoEncoderThread::ChainRun()
{
    std::vector<ChainCopy> copies;  // this thread's own chains
    std::vector<ChainItem> group;
    for (;;) {
        // The items before the next picture and that picture go together:
        // packets then take no thread of their own.
        int64_t turn = 0;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return !m_chainQueue.empty(); });
            if (m_chainQueue.front().kind == ChainItem::Stop)
                return;  // left in place for the other chain threads
            while (!m_chainQueue.empty() && m_chainQueue.front().kind != ChainItem::Stop) {
                group.push_back(m_chainQueue.front());
                m_chainQueue.pop_front();
                if (group.back().kind == ChainItem::Picture)
                    break;
            }
            turn = m_chainTaken++;
            ++m_chainBusy;
        }
        // The picture goes through this thread's own chain while the others
        // work on theirs, and into a picture of the encoder pool; a chain
        // that carries pictures over runs in turn.
        ChainItem& last = group.back();
        TAvPicture picture;
        bool processed = false;
        AVFrame* ready = nullptr;
        try {
            if (!m_failed && last.kind == ChainItem::Picture && last.in->Chain().Ready() &&
                !last.in->Chain().Plan().carriesPictures) {
                // With the pool, the chain's last step writes straight into
                // the pool's picture when it can.
                TPictureChain& chain = ChainFor(copies, *last.in);
                AVFrame* into = m_runs ? NewRunPicture(*last.out) : nullptr;
                if (!chain.Process(last.frame, picture, into)) {
                    av_frame_free(&into);
                    throw Error(QStringLiteral("The picture chain failed on a picture"));
                }
                processed = true;
                if (into) {
                    FillRunPicture(*into, picture, last.frame->interlaced_frame != 0,
                                   last.frame->top_field_first != 0);
                    ready = into;
                }
            }
        } catch (...) {
            KeepFirstFailure();
        }
        {
            std::unique_lock lock(m_mutex);
            m_chainTurnChanged.wait(lock, [&] { return m_chainTurn == turn; });
        }
        try {
            for (ChainItem& item : group)
                if (!m_failed)
                    HandleChain(item, &item == &last && processed ? &picture : nullptr,
                                &item == &last ? ready : nullptr);
        } catch (...) {
            KeepFirstFailure();
        }
        av_frame_free(&ready);
        {
            std::lock_guard lock(m_mutex);
            for (ChainItem& item : group) {
                if (item.kind == ChainItem::Picture && m_chainPictures > 0) {
                    --m_chainPictures;
                    m_chainBytes -= std::min(m_chainBytes, item.bytes);
                }
                ReleaseChain(item);
            }
            --m_chainBusy;
            ++m_chainTurn;
        }
        group.clear();
        m_chainTurnChanged.notify_all();
        m_changed.notify_all();
    }
}

void TVideoEncoderThread::HandleChain(ChainItem& item, const TAvPicture* processed,
                                      const AVFrame* ready)
{
    switch (item.kind) {
    case ChainItem::Picture: {
        TAvPicture picture;
        if (processed)
            picture = *processed;
        else if (!item.in->ProcessPicture(item.frame, picture))
            throw Error(QStringLiteral("The picture chain failed on a picture"));
        // The preview is fed where the processed picture is.
        m_title.driver.DoPreviewFrame(picture, 0, 0);
        if (ready) {
            StopIfFailed();
            FeedRunPicture(*item.out, *ready, item.copies, item.first, item.snapTime);
        } else {
            HandOverPicture(*item.out, picture, item.copies, item.first, item.snapTime,
                            item.frame->interlaced_frame != 0, item.frame->top_field_first != 0);
        }
        break;
    }
    case ChainItem::Packet: {
        // Typed in this order, with the pictures handed to the pool.
        if (m_runs)
            NoteShown(*item.packet, item.info);
        Item next;
        next.kind = Item::Packet;
        next.packet = item.packet;  // handed on
        next.info = item.info;
        item.packet = nullptr;
        Push(next, false);
        break;
    }
    case ChainItem::FlushVideo:
        FlushApart(*item.out);
        break;
    case ChainItem::Stop:
        break;
    }
}

void TVideoEncoderThread::PushShown(int64_t start, int64_t end)
{
    if (end <= start)
        return;
    // A sub-picture packet with no bytes: it takes the road a unit takes.
    AVPacket* span = av_packet_alloc();
    if (!span)
        throw std::bad_alloc();
    span->pts = span->dts = start;
    span->duration = end - start;
    TMuxPacketInfo info;
    info.kind = MUX_KIND_SUBPICTURE;
    try {
        PushPacket(*span, info);
    } catch (...) {
        av_packet_free(&span);
        throw;
    }
    av_packet_free(&span);
}

void TVideoEncoderThread::NoteShown(const AVPacket& packet, const TMuxPacketInfo& info)
{
    if (info.kind != MUX_KIND_SUBPICTURE)
        return;
    const int64_t start = std::max(packet.pts, packet.dts);
    m_chapterPictures.Shown(start, start + packet.duration);
}

void TVideoEncoderThread::Finish()
{
    if (!m_threaded)
        return;
    WaitIdle();
    EmitLogs();
    RethrowFailure();
}

void TVideoEncoderThread::EmitLogs()
{
    std::vector<std::pair<TSeverity, QString>> logs;
    {
        std::lock_guard lock(m_logMutex);
        logs.swap(m_logs);
    }
    for (const auto& [severity, text] : logs)
        m_title.LogText(severity, text);
}

// ---------------------------------------------------------------------------
// Encoder side

void TVideoEncoderThread::Log(TSeverity severity, const QString& text)
{
    if (!m_threaded) {
        m_title.LogText(severity, text);
        return;
    }
    std::lock_guard lock(m_logMutex);
    m_logs.emplace_back(severity, text);
}

void TVideoEncoderThread::Release(Item& item)
{
    if (item.picture && m_runs)
        av_frame_free(&item.picture);  // a reference of the pool's picture
    if (item.picture) {
        m_pool.push_back(item.picture);
        item.picture = nullptr;
    }
    av_packet_free(&item.packet);
}

void TVideoEncoderThread::Run()
{
    for (;;) {
        Item item;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return !m_queue.empty(); });
            item = m_queue.front();
            m_queue.pop_front();
            if (item.kind == Item::Stop)
                return;
            m_busy = true;
        }
        try {
            if (!m_failed)
                Handle(item);
        } catch (...) {
            KeepFirstFailure();
        }
        {
            std::lock_guard lock(m_mutex);
            // Counted when queued: a picture (with the pool, a marker that holds one).
            if (item.kind == Item::Picture && item.picture)
                --m_queuedPictures;
            Release(item);
            m_busy = false;
        }
        m_changed.notify_all();
    }
}

void TVideoEncoderThread::Handle(Item& item)
{
    switch (item.kind) {
    case Item::Picture: {
        // The encoder takes a reference to the pooled picture, no copy; the
        // pool hands out another one while the encoder holds it.
        AVFrame* e = item.picture;
        if (m_runs)
            JoinPictureCopies(*item.out, e, item.copies, item.first, item.snapTime);
        else
            EncodePictureCopies(*item.out, e, item.copies, item.first, item.snapTime);
        break;
    }
    case Item::Packet:
        // One encoder types its pictures here, in this order.
        if (!m_runs)
            NoteShown(*item.packet, item.info);
        if (item.info.kind == MUX_KIND_SUBPICTURE && item.packet->duration > 0) {
            const int64_t start = std::max(item.packet->pts, item.packet->dts);
            m_subpicturesShown.emplace_back(start, start + item.packet->duration);
        }
        // Only what is shown is told by a sub-picture with no bytes.
        if (item.info.kind == MUX_KIND_SUBPICTURE && item.packet->size <= 0)
            break;
        // The cell the chapters have reached when the packet is written.
        item.info.cell_id = uint8_t(m_chapter.load());
        HandOver(*item.packet, item.info);
        break;
    case Item::FlushVideo:
        FlushVideo(*item.out);
        break;
    case Item::Stop:
        break;
    }
}

void TVideoEncoderThread::HandOver(const AVPacket& packet, const TMuxPacketInfo& info)
{
    if (!m_title.output)
        throw EWriteError(QStringLiteral("No title output is open"));
    m_title.output->out.WritePacket(packet, info);
}

TVideoEncoderThread::Written TVideoEncoderThread::EncodePictureCopies(TTitleOutputStream& out,
                                                                      AVFrame* e, int64_t copies,
                                                                      int64_t first,
                                                                      int64_t snapTime)
{
    Tav_titleset& ts = *m_title.titleset;
    AVCodecContext* c = out.ctx;
    const double frameUs = m_title.FrameDuration();
    const TAvPicture picture = AvPictureOf(e);
    e->quality = 0;
    Written last;
    for (int64_t copy = 0; copy < copies; ++copy) {
        m_handing = first + copy;
        FollowChapterMoves(m_handing);
        if (ts.video_snap_writers)
            ts.video_snap_writers->WriteFrame(picture, c->width,
                                              snapTime + int64_t(double(copy) * frameUs), c->height);
        e->pts = first + copy;
        e->pict_type = AVPictureType(m_chapterPictures.TypeOf(e->pts));
        if (out.pulldown && m_title.parameters.rc_max_rate > 0) {
            // The encoder fills its buffer model by a film frame's time a
            // picture; a stretch at video rate shows each picture for less.
            const double share = std::min(1.0, out.pulldown->RecentFieldShare(e->pts));
            c->rc_max_rate = int64_t(double(m_title.parameters.rc_max_rate) * share);
        }
        const int rc = avcodec_send_frame(c, e);
        if (rc < 0)
            throw EWriteError(QStringLiteral("Video frame %1 can't be encoded: %2")
                                  .arg(e->pts)
                                  .arg(AvError(rc)));
        ReceiveVideoPackets(out, last);
    }
    return last;
}

void TVideoEncoderThread::ReceiveVideoPackets(TTitleOutputStream& out, Written& last)
{
    AVPacket* p = m_packet;
    for (;;) {
        const int rc = avcodec_receive_packet(out.ctx, p);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            break;
        if (rc < 0)
            throw EWriteError(QStringLiteral("Video encoder failed: %1").arg(AvError(rc)));
        WriteCodedPicture(out, *p, last, false, 0);
    }
}

void TVideoEncoderThread::WriteCodedPicture(TTitleOutputStream& out, AVPacket& p, Written& last,
                                            bool runStart, double assumed)
{
    try {
        last.key = (p.flags & AV_PKT_FLAG_KEY) != 0;
        const int size = p.size;
        last.duration = WriteVideoPacket(out, p);
        m_videoBytes += size;
        if (m_runs)
            TraceBuffer(int64_t(size) * 8, p.dts, runStart, assumed);
    } catch (...) {
        av_packet_unref(&p);
        throw;
    }
    av_packet_unref(&p);
}

void TVideoEncoderThread::JoinPictureCopies(TTitleOutputStream& out, AVFrame* snap,
                                            int64_t copies, int64_t first, int64_t snapTime)
{
    Tav_titleset& ts = *m_title.titleset;
    const double frameUs = m_title.FrameDuration();
    Written last;
    for (int64_t copy = 0; copy < copies; ++copy) {
        m_handing = first + copy;
        FollowChapterMoves(m_handing);
        if (snap && ts.video_snap_writers)
            ts.video_snap_writers->WriteFrame(AvPictureOf(snap), out.ctx->width,
                                              snapTime + int64_t(double(copy) * frameUs),
                                              out.ctx->height);
        // One encoder gives coded picture n once it has taken picture n + delay.
        const int64_t taken = first + copy + 1;
        while (m_joined + m_delay < taken && WriteNextRunPacket(out, last)) {
        }
    }
}

bool TVideoEncoderThread::WriteNextRunPacket(TTitleOutputStream& out, Written& last)
{
    AVPacket* p = m_packet;
    if (!m_runs->Take(p))
        return false;
    ++m_joined;
    WriteCodedPicture(out, *p, last, m_runs->TookRunStart(), m_runs->AssumedLevel());
    return true;
}

void TVideoEncoderThread::TraceBuffer(int64_t bits, int64_t dts, bool runStart, double assumed)
{
    BufferTrace& b = m_buffer;
    const double rate = double(m_title.parameters.rc_max_rate);
    const double size = double(m_title.parameters.rc_buffer_size);
    if (rate <= 0 || size <= 0)
        return;
    // Filled at the maximum rate while not full; the first picture leaves a full buffer.
    b.level = b.level < 0 ? size
                          : std::min(size, b.level - double(b.bits) +
                                               rate * double(dts - b.dts) / 90000.0);
    b.dts = dts;
    b.bits = bits;
    if (runStart) {
        // Safe while the buffer holds at least what the run's encoder
        // assumed: its pictures then never take more than is there.
        const double margin = b.level - assumed;
        b.lowest_margin = b.joins == 0 ? margin : std::min(b.lowest_margin, margin);
        b.lowest_join = b.joins == 0 ? b.level : std::min(b.lowest_join, b.level);
        ++b.joins;
        if (margin < 0)
            ++b.joins_below;
    }
}

void TVideoEncoderThread::LogBufferTrace()
{
    const BufferTrace& b = m_buffer;
    Log(EVT_INFO,
        SafeFormat(QStringLiteral("Video encoded by %d encoders in runs of %d pictures; decoder "
                                  "buffer at the %d joins: lowest %d bits, lowest margin over "
                                  "what the runs' encoders assumed %d bits"),
                   {m_encoders, m_runPictures, b.joins, int64_t(b.lowest_join),
                    int64_t(b.lowest_margin)}));
    if (const int64_t again = m_runs->Restarts(); again > 0)
        Log(EVT_INFO,
            SafeFormat(QStringLiteral("%d runs coded again from the level the run before left"),
                       {again}));
    if (b.joins_below > 0)
        Log(EVT_WARNING,
            SafeFormat(QStringLiteral("Decoder buffer below the encoders' assumption at %d of %d "
                                      "joins of the video"),
                       {b.joins_below, b.joins}));
}

int64_t TVideoEncoderThread::WriteVideoPacket(TTitleOutputStream& out, AVPacket& p)
{
    Tav_titleset& ts = *m_title.titleset;
    AVCodecContext* c = out.ctx;
    Coding& g = m_coding.at(size_t(out.number));

    size_t statsSize = 0;
    const uint8_t* stats = av_packet_get_side_data(&p, AV_PKT_DATA_QUALITY_STATS, &statsSize);
    const uint8_t pictureType = stats && statsSize > 4 ? stats[4] : 0;
    const bool key = (p.flags & AV_PKT_FLAG_KEY) != 0;
    const int64_t coded = out.packet_count;
    const int64_t display = p.pts;

    int64_t dts, pts, duration, gopTime, fields = 2;
    if (TPulldown* pd = out.pulldown.get()) {
        if (!pd->Planned)
            pd->ComputeFieldFlags(1);
        if (av_packet_make_writable(&p) < 0)
            throw EWriteError(QStringLiteral("No memory for a coded picture"));
        pd->PatchStream(p);
        fields = pd->PictureFields;
        const int64_t before = pd->TotalFields - fields;
        const int64_t frameTicks = pd->FrameDuration;
        if (key)
            g.gop_start_fields = before;
        // Every time below is a difference of field times, so a picture ends
        // exactly where the next one shown begins and a group where the next
        // group begins.
        gopTime = pd->FieldTime(before) - pd->FieldTime(before - m_fieldsSinceGop);
        // Shown one frame after its place in display order. A B picture is
        // decoded as it is shown; an I or P picture while the anchor before
        // it is shown, so decoding times never pass display times.
        const int64_t shown = g.gop_start_fields + pd->FieldsBefore + 2;
        pts = pd->FieldTime(shown);
        duration = pd->FieldTime(shown + fields) - pts;
        if (pictureType == 3)
            dts = pts;
        else
            dts = g.anchor_pts < 0 ? pts - frameTicks : g.anchor_pts;
        if (pictureType != 3)
            g.anchor_pts = pts;
    } else {
        dts = av_rescale_q(coded, c->time_base, kTicks);
        duration = out.frame_duration;
        // Measured before a key picture moves the base: on an I picture it is
        // the length of the group that ends there.
        gopTime = av_rescale_q(coded - g.gop_first_coded, c->time_base, kTicks);
        const int64_t base = key ? coded : g.gop_first_coded;
        const int tr = int(((display - base) % 256 + 256) % 256);
        pts = av_rescale_q(base + tr + 1, c->time_base, kTicks);
    }

    bool odd = false;
    if (key) {
        g.gop_first_coded = coded;
        // A cell must start on a top field: the fields shown before it must
        // be even in number. (Counting the last group alone would refuse
        // every chapter when each group has one repeat, as 23.976 to 25 gives.)
        odd = out.pulldown && (g.gop_start_fields & 1) != 0;
        m_fieldsSinceGop = fields;
    } else {
        m_fieldsSinceGop += fields;
    }
    g.temporal_reference = int(((display - g.gop_first_coded) % 256 + 256) % 256);
    ++out.packet_count;

    // Chapters start on key frames, never under a shown sub-picture (the
    // picture is shown at pts, as the sub-picture's stamps count), and with
    // pulldown only after a group of an even number of fields. Where the
    // encoder is asked for chapter pictures, the key frame's group is
    // closed (it shows first what it codes first: a player starting at the
    // cell decodes every picture of it). Never a picture or two before the
    // title's end.
    FollowChapterMoves(m_handing);
    TChapter_collection& chapters = ts.Chapters();
    const int64_t dtsUs = dts * 100 / 9;
    Tchapter* chapter = chapters.GetCurrentChapter();
    const bool closed = key && (!m_closedCells || display == coded);
    // The picture the encoder was asked to open the next chapter on is due
    // too where it is shown before the chapter's time (with pulldown the
    // nearest picture that starts on a top field).
    const std::vector<int64_t> asked =
        key ? m_chapterPictures.ChaptersAt(display) : std::vector<int64_t>{};
    const int next = chapters.current_index() + 1;
    const bool due = chapters.IsNextChapterDue(dtsUs) ||
                     (next > 0 && next < chapters.Count() &&
                      std::count(asked.begin(), asked.end(), chapters.GetItem(next)->start_pts()));
    // A picture asked for a chapter that begins on a bottom field lies in a
    // stretch at video rate, where every picture may.
    if (closed && (!odd || !asked.empty()) && !ShownUnderSubpicture(pts, dts) && due &&
        dtsUs < m_chaptersBefore) {
        bool appended = false;
        chapter = chapters.Advance(appended, dtsUs);
        if (chapter) {
            m_chapter = chapter->Index() + 1;
            if (m_closedCells && !MarkGroupClosed(p))
                throw EWriteError(QStringLiteral("A chapter's key picture has no group header"));
            if (appended) {
                Log(EVT_INFO, m_title.Translate(QStringLiteral("automatically added chapter")));
                if (ts.video_snap_writers)
                    ts.video_snap_writers->AddFor(*chapter);
            }
            Log(EVT_INFO,
                SafeFormat(m_title.Translate(QStringLiteral("Chapter #%d start at %d:%d.%.3d")),
                           {chapter->Index() + 1, dtsUs / 60000000, dtsUs / 1000000 % 60,
                            dtsUs / 1000 % 1000}));
            WarnIfMoved(*chapter, dtsUs);
            MergeChaptersDueAt(dtsUs, asked);
        }
    }

    p.stream_index = out.index;
    p.dts = dts;
    p.pts = pts;
    p.duration = duration;
    p.flags = key ? AV_PKT_FLAG_KEY : 0;
    TMuxPacketInfo info;
    info.kind = MUX_KIND_VIDEO;
    info.stream_id = 0xE0;
    info.picture_type = pictureType;
    info.temporal_reference = uint8_t(g.temporal_reference);
    info.gop_time = gopTime;
    info.user_ops = 0;
    info.vob_id = 1;
    info.cell_id = uint8_t(chapter ? chapter->Index() + 1 : m_chapter.load());

    m_videoTicks += duration;
    ts.AddWrittenBytes(duration * 100 / 9);
    HandOver(p, info);
    return duration;
}

bool TVideoEncoderThread::ShownUnderSubpicture(int64_t pts, int64_t dts)
{
    // Pictures come in coding order: none after this one is shown before its
    // decoding time.
    std::erase_if(m_subpicturesShown, [dts](const auto& shown) { return shown.second <= dts; });
    // As the chapter pictures judge it: a sub-picture that comes up after
    // the picture's own time is in the chapter's cell, and shows from there.
    return std::any_of(m_subpicturesShown.begin(), m_subpicturesShown.end(),
                       [pts](const auto& shown) { return shown.first <= pts && pts < shown.second; });
}

void TVideoEncoderThread::FollowChapterMoves(int64_t typed)
{
    std::vector<TChapterMove> moves = m_chapterPictures.TakeMoves(typed);
    if (moves.empty() || !m_title.titleset)
        return;
    Tav_titleset& ts = *m_title.titleset;
    TChapter_collection& chapters = ts.Chapters();
    const double frameUs = m_title.FrameDuration();
    // Where the snapshots take picture n: its time lies within half a picture.
    // A move to the first picture after a sub-picture: its end.
    const int64_t stampOffset = m_title.StampFrameTicks();
    const auto snapFrom = [frameUs, stampOffset](const TChapterMove& move) {
        if (move.picture < 0)
            return (move.shown_until - stampOffset) * 100 / 9;
        return int64_t((double(move.picture) - 0.5) * frameUs);
    };
    for (const TChapterMove& move : moves) {
        const auto before = m_chapterMoves.find(move.asked_us);
        const int64_t from =
            before == m_chapterMoves.end() ? move.asked_us : snapFrom(before->second);
        m_chapterMoves[move.asked_us] = move;
        // The menu's picture of a chapter not yet started follows it, where
        // it was taken from the chapter's start.
        if (!ts.video_snap_writers)
            continue;
        const Tchapter* chapter = nullptr;
        for (int i = chapters.current_index() + 1; i < chapters.Count() && !chapter; ++i)
            if (chapters.GetItem(i)->start_pts() == move.asked_us)
                chapter = chapters.GetItem(i);
        if (!chapter || chapter->value().isEmpty())
            continue;
        TVideo_Snap_writers& writers = *ts.video_snap_writers;
        for (int w = 0; w < writers.Count(); ++w) {
            TVideo_Snap_writer& writer = *writers.GetItem(w);
            if (writer.value() == chapter->value() && writer.time_slices.Count() > 0 &&
                writer.time_slices.GetStartPts() == from)
                writer.MoveSlices(snapFrom(move) - from);
        }
    }
}

void TVideoEncoderThread::WarnIfMoved(const Tchapter& chapter, int64_t startUs)
{
    // Within a picture of its time a chapter is where it was asked.
    const auto move = m_chapterMoves.find(chapter.start_pts());
    if (move == m_chapterMoves.end() ||
        double(startUs - chapter.start_pts()) <= m_title.FrameDuration())
        return;
    Log(EVT_WARNING,
        SafeFormat(m_title.Translate(QStringLiteral(
                       "Chapter #%d starts at %s instead of %s: a subtitle is shown until then")),
                   {chapter.Index() + 1, AvTimeToStr(startUs), AvTimeToStr(chapter.start_pts())}));
}

void TVideoEncoderThread::MergeChaptersDueAt(int64_t startUs, const std::vector<int64_t>& asked)
{
    TChapter_collection& chapters = m_title.titleset->Chapters();
    // Before encoding is prepared no chapter is current: nothing is due yet.
    for (int next = chapters.current_index() + 1;
         next > 0 && next < chapters.Count() &&
         (chapters.IsNextChapterDue(startUs) ||
          std::count(asked.begin(), asked.end(), chapters.GetItem(next)->start_pts()));) {
        Log(EVT_INFO,
            SafeFormat(
                m_title.Translate(QStringLiteral("Chapter #%d (%s) merged into chapter #%d")),
                {next + 1, AvTimeToStr(chapters.GetItem(next)->start_pts()), next}));
        chapters.Delete(next);
    }
}

void TVideoEncoderThread::LogChaptersLeftOut()
{
    if (!m_title.titleset)
        return;
    FollowChapterMoves(INT64_MAX);
    // A title stopped by a cancel ends where the user stopped it, not where
    // its source does: its chapters after that are no verdict on their place.
    if (m_title.driver.AbortFlag())
        return;
    const TChapter_collection& chapters = m_title.titleset->Chapters();
    for (int i = std::max(chapters.current_index() + 1, 1); i < chapters.Count(); ++i) {
        const int64_t asked = chapters.GetItem(i)->start_pts();
        // One a sub-picture moved out of the title was asked for inside it.
        if (m_chapterMoves.count(asked) && asked < m_chaptersBefore)
            Log(EVT_WARNING, SafeFormat(m_title.Translate(QStringLiteral(
                                            "Chapter #%d (%s) left out: a subtitle is "
                                            "shown until too near the title's end")),
                                        {i + 1, AvTimeToStr(asked)}));
        else
            Log(EVT_INFO, SafeFormat(m_title.Translate(QStringLiteral(
                                         "Chapter #%d (%s) left out: too near the title's end")),
                                     {i + 1, AvTimeToStr(asked)}));
    }
}

void TVideoEncoderThread::FlushVideo(TTitleOutputStream& out)
{
    if (!out.ctx || !out.encoder_open)
        return;
    Written last;
    if (m_runs) {
        while (WriteNextRunPacket(out, last)) {
        }
        LogBufferTrace();
    } else {
        const int rc = avcodec_send_frame(out.ctx, nullptr);
        if (rc >= 0 || rc == AVERROR_EOF)
            ReceiveVideoPackets(out, last);
    }
    LogChaptersLeftOut();

    // The sequence end code closes the video. A stream that coded no
    // picture (a job stopped before its first one) has nothing to close, and
    // a lone end code would be a video packet no group of pictures holds.
    if (out.packet_count == 0) {
        out.stream->written_time = 0;
        return;
    }
    int64_t now;
    if (out.pulldown)
        now = out.pulldown->FieldTime(out.pulldown->TotalFields);
    else
        now = av_rescale_q(out.packet_count, out.ctx->time_base, kTicks);
    uint8_t end[4] = {0x00, 0x00, 0x01, 0xB7};
    AVPacket* p = m_packet;
    av_packet_unref(p);
    p->data = end;
    p->size = 4;
    p->stream_index = out.index;
    p->pts = p->dts = now;
    p->duration = 0;
    p->flags = 0;
    TMuxPacketInfo info;
    info.kind = MUX_KIND_VIDEO;
    info.stream_id = 0xE0;
    info.vob_id = 1;
    info.cell_id = uint8_t(m_chapter.load());
    try {
        HandOver(*p, info);
    } catch (...) {
        p->data = nullptr;
        p->size = 0;
        throw;
    }
    p->data = nullptr;
    p->size = 0;
    out.stream->written_time = out.pulldown ? av_rescale(now, 1000000, 90000)
                                            : int64_t(double(out.packet_count) * m_title.FrameDuration());
}

}  // namespace kf
