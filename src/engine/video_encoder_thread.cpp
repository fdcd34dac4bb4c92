#include "engine/video_encoder_thread.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}

#include <algorithm>

#include "engine/U_av_convert_50.h"
#include "engine/U_av_convert_50_output.h"
#include "foundation/ffmpeg_binding.h"
#include "input/av_titlesets.h"
#include "platform/errors.h"

namespace kf {

namespace {
thread_local bool tls_encoderThread = false;
}

TVideoEncoderThread::TVideoEncoderThread(AvConverter& driver) : m_driver(driver)
{
    m_wrapper = av_frame_alloc();
    if (!m_wrapper)
        throw std::bad_alloc();
    m_thread = std::thread([this] {
        tls_encoderThread = true;
        Run();
    });
}

TVideoEncoderThread::~TVideoEncoderThread()
{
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
    if (m_thread.joinable())
        m_thread.join();
    for (AVFrame*& f : m_all)
        av_frame_free(&f);
    av_frame_free(&m_wrapper);
}

bool TVideoEncoderThread::OnEncoderThread()
{
    return tls_encoderThread;
}

void TVideoEncoderThread::RethrowFailure()
{
    std::exception_ptr failure;
    {
        std::lock_guard lock(m_mutex);
        failure = m_failure;
        m_failure = nullptr;  // thrown once; later calls see m_failed
    }
    if (failure)
        std::rethrow_exception(failure);
    if (m_failed)
        throw EWriteError(QStringLiteral("The video encoder has stopped"));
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

void TVideoEncoderThread::PushPicture(TTitleOutputStream& out, const TAvPicture& picture,
                                      int width, int height, int64_t copies, int64_t first,
                                      int64_t snapTime, bool interlaced, bool topFieldFirst)
{
    EmitLogs();
    AVFrame* frame = nullptr;
    {
        // A bounded queue: the worker waits while the encoder is behind.
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] {
            return m_failed || (m_queuedPictures < kMaxQueuedPictures &&
                                (!m_pool.empty() || int(m_all.size()) < kMaxQueuedPictures + 1));
        });
        if (!m_failed) {
            if (!m_pool.empty()) {
                frame = m_pool.back();
                m_pool.pop_back();
            }
        }
    }
    RethrowFailure();
    if (frame && (frame->width != width || frame->height != height)) {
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
    const uint8_t* src[4] = {picture.data[0], picture.data[1], picture.data[2], nullptr};
    const int srcLines[4] = {picture.linesize[0], picture.linesize[1], picture.linesize[2], 0};
    av_image_copy(frame->data, frame->linesize, src, srcLines, AV_PIX_FMT_YUV420P, width, height);
    frame->interlaced_frame = interlaced;
    frame->top_field_first = topFieldFirst;
    Item item;
    item.kind = Item::Picture;
    item.out = &out;
    item.picture = frame;
    item.copies = copies;
    item.first = first;
    item.snapTime = snapTime;
    Push(item, true);
}

void TVideoEncoderThread::PushPacket(const AVPacket& packet, const TMuxPacketInfo& info)
{
    EmitLogs();
    RethrowFailure();
    AVPacket* copy = av_packet_alloc();
    if (!copy || av_packet_ref(copy, &packet) < 0) {
        av_packet_free(&copy);
        throw std::bad_alloc();
    }
    Item item;
    item.kind = Item::Packet;
    item.packet = copy;
    item.info = info;
    Push(item, false);
}

void TVideoEncoderThread::WaitIdle()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_failed || (m_queue.empty() && !m_busy); });
}

void TVideoEncoderThread::Flush(TTitleOutputStream& out)
{
    EmitLogs();
    RethrowFailure();
    Item item;
    item.kind = Item::FlushVideo;
    item.out = &out;
    Push(item, false);
    WaitIdle();
    EmitLogs();
    RethrowFailure();
}

void TVideoEncoderThread::Finish()
{
    WaitIdle();
    EmitLogs();
    RethrowFailure();
}

void TVideoEncoderThread::DeferLog(TSeverity severity, const QString& text)
{
    std::lock_guard lock(m_logMutex);
    m_logs.emplace_back(severity, text);
}

void TVideoEncoderThread::EmitLogs()
{
    std::vector<std::pair<TSeverity, QString>> logs;
    {
        std::lock_guard lock(m_logMutex);
        logs.swap(m_logs);
    }
    for (const auto& [severity, text] : logs)
        m_driver.LogText(severity, text);
}

void TVideoEncoderThread::Release(Item& item)
{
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
            std::lock_guard lock(m_mutex);
            m_failure = std::current_exception();
            m_failed = true;
        }
        {
            std::lock_guard lock(m_mutex);
            if (item.kind == Item::Picture)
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
        TTitleOutputStream& out = *item.out;
        AVFrame* e = m_wrapper;
        av_frame_unref(e);
        e->format = item.picture->format;
        e->width = out.ctx->width;
        e->height = out.ctx->height;
        // No reference: the encoder takes its own copy, and the picture goes
        // back to the pool at once.
        for (int i = 0; i < 4; ++i) {
            e->data[i] = item.picture->data[i];
            e->linesize[i] = item.picture->linesize[i];
        }
        e->interlaced_frame = item.picture->interlaced_frame;
        e->top_field_first = item.picture->top_field_first;
        e->pict_type = AV_PICTURE_TYPE_NONE;
        e->quality = 0;
        const TAvPicture picture = AvPictureOf(item.picture);
        m_driver.EncodePictureCopies(out, e, picture, item.copies, item.first, item.snapTime);
        for (int i = 0; i < 4; ++i)
            e->data[i] = nullptr;
        break;
    }
    case Item::Packet:
        if (item.info.kind == MUX_KIND_SUBPICTURE)
            m_subpictureEnd = std::max(m_subpictureEnd, std::max(item.packet->pts, item.packet->dts) +
                                                             item.packet->duration);
        // The cell a single loop would have given it: chapters move on this thread.
        item.info.cell_id = uint8_t(m_chapter.load());
        m_driver.HandOver(*item.packet, item.info);
        break;
    case Item::FlushVideo:
        m_driver.FlushVideoNow(*item.out);
        break;
    case Item::Stop:
        break;
    }
}

}  // namespace kf
