#include "input/preview.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
}

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstring>

#include "foundation/ffmpeg_io.h"
#include "foundation/own_demuxer.h"
#include "input/av_input_file.h"
#include "input/av_input_stream.h"
#include "model/chapters.h"
#include "model/image_processing.h"
#include "model/titlesets.h"
#include "platform/graphics/bitmap32.h"
#include "platform/graphics/text_engine.h"
#include "platform/main_thread_dispatcher.h"

namespace kf {

namespace {

constexpr int kPacketsPerPicture = 100;
// How far the decoder walks from a key frame to the picture asked for: well
// past the longest key-frame distances met in practice (about a minute).
constexpr int kPacketsToExactPicture = 3000;
constexpr int kPreviewTargetWidth = 720;
// Frame threads of the preview's decoder: the walk from a key frame to the
// picture asked for is long decoding nobody watches. Each thread holds one
// picture back, delaying the key frame's picture; measured on a busy 8-core
// machine, more than two walked no faster and answered the key frame later.
constexpr int kPreviewDecoderThreads = 2;
constexpr int32_t kPreviewThird = 15;

// Has the stream's decoder leave out pictures nothing refers to, from
// creation (when asked) until End or its destruction.
class NonReferenceSkip {
public:
    NonReferenceSkip(const TAV_Input_Stream& stream, bool on)
    {
        IDecoder* decoder = stream.Decoder();
        // Our own decoders know nothing of skipping.
        if (!on || !decoder || decoder->IsOwn() || !decoder->Context())
            return;
        m_context = decoder->Context();
        m_context->skip_frame = AVDISCARD_NONREF;
    }
    ~NonReferenceSkip() { End(); }
    NonReferenceSkip(const NonReferenceSkip&) = delete;
    NonReferenceSkip& operator=(const NonReferenceSkip&) = delete;

    void End()
    {
        if (m_context)
            m_context->skip_frame = AVDISCARD_DEFAULT;
        m_context = nullptr;
    }

private:
    AVCodecContext* m_context = nullptr;
};

bool FormatNamed(const TAv_input_file& f, const char* name)
{
    return f.iformat && f.iformat->name && std::strcmp(f.iformat->name, name) == 0;
}

}  // namespace

int64_t PreviewSeekTarget(CodecID codec, int64_t seconds, AVRational timeBase, int64_t startTime,
                          bool mpegts, bool& keySeen)
{
    if (timeBase.num <= 0 || timeBase.den <= 0)
        return -1;
    const bool hasStart = startTime != INT64_MIN;
    switch (codec) {
    case CODEC_ID_MPEG1VIDEO:
    case CODEC_ID_MPEG2VIDEO: {
        // Without a key frame since the last seek the decoder has nothing to
        // start from at another place: read on instead.
        const bool seek = keySeen;
        keySeen = false;
        if (!seek)
            return -1;
        return (hasStart ? startTime : 0) + av_rescale(seconds, timeBase.den, timeBase.num);
    }
    case CODEC_ID_WMV1:
    case CODEC_ID_WMV2:
        return av_rescale(1000000 * seconds, timeBase.num, timeBase.den);
    default:
        return (hasStart && !mpegts ? startTime : 0) +
               av_rescale(seconds, timeBase.den, timeBase.num);
    }
}

int64_t PreviewPictureTime(int64_t seconds, AVRational timeBase, int64_t startTime)
{
    if (timeBase.num <= 0 || timeBase.den <= 0)
        return AV_NOPTS_VALUE;
    return (startTime != INT64_MIN ? startTime : 0) + av_rescale(seconds, timeBase.den, timeBase.num);
}

// ---- wake event ------------------------------------------------------------

void TPreviewWakeEvent::Set()
{
    {
        std::lock_guard lock(m_mutex);
        m_set = true;
    }
    m_cv.notify_all();
}

bool TPreviewWakeEvent::Wait(std::stop_token stop)
{
    std::unique_lock lock(m_mutex);
    const bool got = m_cv.wait(lock, stop, [this] { return m_set; });
    m_set = false;
    return got;
}

// ---- preview file ----------------------------------------------------------

TPreview_file::TPreview_file(TPreview_stack* owner)
    : stack(owner),
      input_file(std::make_unique<TAv_input_file>()),
      settings(std::make_unique<TImageProcessing>())
{
}

TPreview_file::~TPreview_file()
{
    if (stream)
        stream->FreeProcessing();
    if (input_file)
        input_file->Close();
}

bool TPreview_file::Open()
{
    if (input_file->opened)
        return true;
    if (open_failed)
        return false;
    try {
        input_file->SetVideoDecoderThreads(
            std::min<int>(kPreviewDecoderThreads, std::max(1u, std::thread::hardware_concurrency())));
        if (!input_file->Open(false))
            return false;
        TAV_Input_Stream* s = input_file->reference_stream >= 0
                                  ? input_file->GetStreamItem(input_file->reference_stream)
                                  : nullptr;
        if (s && input_file->OpenDecoders() && s->DecoderOpen()) {
            cannot_seek = !InputFormatCanSeek(input_file->iformat);
            stream = s;
            stream->Width = 0;
            stream->Height = 0;
            stream->pix_fmt = -1;
            m_chainFormat = -1;
            return true;
        }
    } catch (const std::exception&) {
    }
    open_failed = true;
    stream = nullptr;
    input_file->Close();
    return false;
}

void TPreview_file::ReopenDecoder()
{
    try {
        input_file->CloseDecoders();
        input_file->OpenDecoders();
        if (stream)
            stream->pix_fmt = -1;  // the chain is rebuilt for the new decoder
        m_chainFormat = -1;
    } catch (const std::exception&) {
    }
}

bool TPreview_file::ShowAt(int64_t s, const std::function<bool()>& superseded)
{
    if (!input_file->opened || !stream || !stream->st)
        return false;
    if (FormatNamed(*input_file, "nsv")) {
        key_seen = true;
        cannot_seek = true;
    }
    try {
        // The time of the picture asked for (stream time base); unset where
        // reading simply goes on from where it stands.
        int64_t wanted = AV_NOPTS_VALUE;
        if (s >= 0 && !cannot_seek) {
            const AVRational tb = stream->st->time_base;
            const int64_t start =
                stream->st->start_time == AV_NOPTS_VALUE ? INT64_MIN : stream->st->start_time;
            const auto codec = static_cast<CodecID>(stream->st_codec_id);
            const int64_t target = PreviewSeekTarget(
                codec, s, tb, start,
                input_file->is_mpegts || FormatNamed(*input_file, "mpegts"), key_seen);
            if (target >= 0) {
                // The file's seek also empties the decoder: pictures of the old
                // place must not come out after the new one was asked for. It
                // lands on the key frame before the time; decoding on from there
                // reaches the picture of the time itself.
                const int64_t time = av_rescale_q(target, tb, AV_TIME_BASE_Q);
                if (!input_file->Seek(time, true)) {
                    AVFormatContext* ctx = input_file->FormatContext();
                    if (ctx && ctx->pb && avio_feof(ctx->pb))
                        return false;
                }
                wanted = PreviewPictureTime(s, tb, start);
            }
        }
        AvPacketPtr packet = MakeAvPacket();
        AvFramePtr frame = MakeAvFrame();
        const int reference = input_file->reference_stream;
        // Reached: the picture of the time (or any, without one) can be shown.
        auto reached = [&] {
            const int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE
                                    ? frame->best_effort_timestamp
                                    : frame->pts;
            return wanted == AV_NOPTS_VALUE || pts == AV_NOPTS_VALUE || pts >= wanted;
        };
        // While walking to the time, pictures before it that no other picture
        // refers to are not decoded at all. The first packet at or past the time
        // (or one without a time) ends the skipping for good, so the picture of
        // the time is never one left out, whatever order the packets come in.
        NonReferenceSkip skip(*stream, wanted != AV_NOPTS_VALUE);
        bool shown = false;  // a picture short of the time is on screen
        int taken = 0;
        for (;;) {
            if (taken >= (shown ? kPacketsToExactPicture : kPacketsPerPicture))
                break;
            if (!input_file->ReadPacket(packet.get())) {
                // Pictures the decoder still holds come before the end.
                int32_t got = 0, changed = 0;
                input_file->DecodeVideoPacket(nullptr, frame.get(), got, changed);
                while (got && key_seen && !reached()) {
                    if (superseded && superseded())
                        return true;
                    input_file->DecodeVideoPacket(nullptr, frame.get(), got, changed);
                }
                if (got && key_seen) {
                    ShowFrame(frame.get());
                    return true;
                }
                if (shown)
                    return true;
                ShowMessage(kPreviewEofText);
                return false;
            }
            if (packet->stream_index != reference) {
                av_packet_unref(packet.get());
                continue;
            }
            ++taken;
            if (!key_seen && !(packet->flags & AV_PKT_FLAG_KEY)) {
                av_packet_unref(packet.get());
                continue;
            }
            key_seen = true;
            if (packet->pts == AV_NOPTS_VALUE || packet->pts >= wanted)
                skip.End();
            int32_t got = 0, changed = 0;
            // A damaged packet is an error result and is dropped; reading goes on.
            input_file->DecodeVideoPacket(packet.get(), frame.get(), got, changed);
            av_packet_unref(packet.get());
            if (got) {
                if (reached()) {
                    ShowFrame(frame.get());
                    return true;
                }
                // The key frame goes up at once, so the pane answers while the
                // decoder walks on to the time.
                if (!shown) {
                    ShowFrame(frame.get());
                    shown = true;
                }
            }
            // A newer position ends the walk (asked at every packet: skipped
            // pictures give nothing out).
            if (shown && superseded && superseded())
                return true;
        }
        if (shown)
            return true;
        ShowMessage(kPreviewNoImageText);
    } catch (const std::exception&) {
        ReopenDecoder();
        try {
            ShowMessage(kPreviewExceptionText);
        } catch (const std::exception&) {
        }
    }
    return true;
}

bool TPreview_file::ShowFrame(const AVFrame* frame)
{
    if (!frame)
        return false;
    return ShowPicture(AvPictureOf(frame), frame->width, frame->height, frame->format);
}

bool TPreview_file::ShowPicture(const TAvPicture& picture, int width, int height, int pixFmt)
{
    if (!stream)
        return false;
    // The file's decoding notes a new picture format in the stream itself, so
    // the chain is judged by what it was last built for as well.
    if (stream->FormatChanged() || width != m_chainWidth || height != m_chainHeight ||
        pixFmt != m_chainFormat) {
        if (stream->CodecWidth() == 0 || stream->CodecHeight() == 0)
            return false;
        const bool wide = stack && stack->titleset ? stack->titleset->IsWide() : false;
        settings->SetTargetWidth(kPreviewTargetWidth, wide);
        // A chain that could not be built shows nothing (it would run half-built).
        m_chainWidth = width;
        m_chainHeight = height;
        m_chainFormat = pixFmt;
        if (!stream->SetupVideoProcessing(settings.get(), wide, false))
            return false;
        if (stack && stack->OnPictureSize)
            stack->OnPictureSize(settings->target_width, settings->target_height, kPreviewThird,
                                 false);
    }
    TAvPicture processed;
    if (!stream->ProcessPicture(picture, width, height, pixFmt, processed))
        return false;
    const int tw = settings->target_width, th = settings->target_height;
    if (tw <= 0 || th <= 0)
        return false;
    // Converted through a padded block: the scaler writes past line ends.
    const int line = FFALIGN(tw * 4, 64) + 64;
    std::vector<uint8_t> block(size_t(line) * (th + 2));
    TAvPicture rgb;
    rgb.data[0] = block.data();
    rgb.linesize[0] = line;
    if (!SwsConvertPicture(&rgb, AV_PIX_FMT_RGB32, &processed, AV_PIX_FMT_YUV420P, tw, th))
        return false;
    QImage image(tw, th, QImage::Format_RGB32);
    for (int y = 0; y < th; ++y)
        std::memcpy(image.scanLine(y), block.data() + size_t(y) * line, size_t(tw) * 4);
    if (stack && stack->OnPicture)
        stack->OnPicture(image);
    return true;
}

void TPreview_file::ShowMessage(const QString& text)
{
    if (!stream)
        return;
    const int w = stream->CodecWidth(), h = stream->CodecHeight();
    const int fmt = stream->CodecPixFmt();
    if (w <= 0 || h <= 0 || fmt < 0)
        return;
    Bitmap32 bitmap(w, h);
    TextEngine& engine = DefaultTextEngine();
    FontRequest request;
    request.face = QStringLiteral("Tahoma");
    // Point size width / 18, as pixels at 96 dpi (GDI's negative em height).
    request.height = -int(std::lround((w / 18) * 96.0 / 72.0));
    request.renderingHint = 0;  // antialiased
    std::unique_ptr<TextFont> font = engine.ResolveFont(request);
    const RunExtent extent = engine.Measure(*font, text, 0);
    const double left = std::max(0.0, (w - extent.advance) / 2);
    const double top = std::max(0, (h - extent.cellHeight) / 2);
    CoverageMap coverage(w, h, CoverageDepth::Gray);
    engine.Draw(*font, text, 0, coverage, left, top);
    // Opaque red over the cleared picture.
    for (int y = 0; y < h; ++y) {
        const uint8_t* c = coverage.Line(y);
        TColor32* row = bitmap.ScanLine(y);
        for (int x = 0; x < w; ++x)
            row[x] = 0xFF000000u | (TColor32(c[x]) << 16);
    }
    // Both sides padded: the scaler reads and writes a little past line ends.
    const int line = FFALIGN(w * 4, 64) + 64;
    std::vector<uint8_t> block(size_t(line) * (h + 2));
    for (int y = 0; y < h; ++y)
        std::memcpy(block.data() + size_t(y) * line, bitmap.ScanLine(y), size_t(w) * 4);
    TAvPicture source;
    source.data[0] = block.data();
    source.linesize[0] = line;
    TAvPicture converted;
    if (av_image_alloc(converted.data, converted.linesize, w + 64, h + 2, AVPixelFormat(fmt), 64) < 0)
        return;
    if (SwsConvertPicture(&converted, AVPixelFormat(fmt), &source, AV_PIX_FMT_RGB32, w, h))
        ShowPicture(converted, w, h, fmt);
    av_freep(&converted.data[0]);
}

// ---- thread ----------------------------------------------------------------

TPreview_Thread::TPreview_Thread(TPreview_stack* owner) : stack(owner) {}

TPreview_Thread::~TPreview_Thread()
{
    Join();
}

void TPreview_Thread::Start()
{
    m_thread = std::jthread([this](std::stop_token stop) { Execute(stop); });
}

void TPreview_Thread::Join()
{
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_thread.join();
    }
}

void TPreview_Thread::Execute(std::stop_token stop)
{
    try {
        for (int i = 0; i < stack->Count() && !stop.stop_requested(); ++i)
            stack->GetFile(i)->Open();
        if (!stop.stop_requested()) {
            TPreview_stack* s = stack;
            stack->Dispatcher().Synchronize([s] { s->SetState(2); });
            bool served = false;
            int32_t last = 0;
            while (!stop.stop_requested()) {
                const int32_t pos = stack->position.load();
                if (!served || pos != last) {
                    served = true;
                    last = pos;
                    for (int i = 0; i < stack->Count(); ++i) {
                        TPreview_file* f = stack->GetFile(i);
                        if (f->start <= pos && pos <= f->end) {
                            stack->current_file_cannot_seek = f->cannot_seek;
                            // A newer position or the stop ends a long decode early.
                            f->ShowAt(pos - f->start, [this, &stop, pos] {
                                return stop.stop_requested() || stack->position.load() != pos;
                            });
                            stack->current_file_cannot_seek = f->cannot_seek;
                            break;
                        }
                    }
                }
                wake.Wait(stop);
            }
        }
    } catch (...) {
        // Nothing may leave the thread; the preview just stops.
    }
    stack->ThreadEnded();
}

// ---- stack -----------------------------------------------------------------

TPreview_stack::TPreview_stack(std::shared_ptr<MainThreadDispatcher> dispatcher)
    : m_dispatcher(std::move(dispatcher))
{
}

TPreview_stack::~TPreview_stack()
{
    StopThread();
    if (thread) {
        thread->Terminate();
        thread->wake.Set();
        thread->Join();
        thread.reset();
    }
    m_files.clear();
}

MainThreadDispatcher& TPreview_stack::Dispatcher() const
{
    if (!m_dispatcher)
        const_cast<TPreview_stack*>(this)->m_dispatcher = GetMainThreadDispatcher();
    return *m_dispatcher;
}

void TPreview_stack::SetState(uint8_t value)
{
    if (state.load() == value)
        return;
    if (OnStateChange)
        OnStateChange(this, value);
    state = value;
}

bool TPreview_stack::LoadTitleset(Tinput_titleset* T)
{
    if (T && T == titleset)
        return false;
    StopThread();
    m_files.clear();
    titleset = T;
    chapters = T ? &T->Chapters() : nullptr;
    total_seconds = T ? int32_t(T->FileSet().GetTotalDuration() / 1000000) : 0;
    if (!T)
        return true;
    TStreamList list;
    for (int p = 0; T->FileSet().GetStreamsAtPos(p, list) > 0; ++p) {
        TBase_stream* video = nullptr;
        for (TBase_stream* s : list) {
            if (s->st_stream_type == kStreamKindVideo && s->dest_stream_index != 0) {
                video = s;
                break;
            }
        }
        TBase_av_file* source = video ? video->GetOwnerFile() : nullptr;
        if (!source)
            continue;
        auto f = std::make_unique<TPreview_file>(this);
        f->input_file->Assign(*source);
        if (p < T->img_processings().Count())
            f->settings->Assign(*T->img_processings().GetItem(p));
        f->start = int32_t(source->GetStartTime() / 1000000);
        f->end = f->start + int32_t(source->GetDuration() / 1000000);
        m_files.push_back(std::move(f));
    }
    SetState(1);
    return true;
}

void TPreview_stack::StartThread()
{
    if (state.load() != 1 || thread)
        return;
    position = 0;
    Dispatcher();  // chosen here, on the main thread, before the thread asks for it
    m_threadRunning = true;
    thread = std::make_unique<TPreview_Thread>(this);
    thread->Start();
}

void TPreview_stack::SetPosition(int32_t seconds)
{
    position = seconds;
    if (thread)
        thread->wake.Set();
}

void TPreview_stack::ThreadEnded()
{
    {
        std::lock_guard lock(m_endMutex);
        m_threadRunning = false;
    }
    m_endCv.notify_all();
}

void TPreview_stack::StopThread()
{
    if (state.load() == 0)
        return;
    if (thread) {
        thread->Terminate();
        thread->wake.Set();
        // The thread may be waiting for its state call on this thread: keep
        // serving the main thread's work while waiting, in 2 ms slices.
        auto* manual = dynamic_cast<ManualDispatcher*>(&Dispatcher());
        while (m_threadRunning.load()) {
            if (manual) {
                manual->ProcessPending();
            } else if (QCoreApplication::instance()) {
                QEventLoop loop;
                QTimer::singleShot(2, &loop, &QEventLoop::quit);
                loop.exec();
                continue;
            }
            std::unique_lock lock(m_endMutex);
            m_endCv.wait_for(lock, std::chrono::milliseconds(2),
                             [this] { return !m_threadRunning.load(); });
        }
        thread->Join();
        thread.reset();
    }
    titleset = nullptr;
    chapters = nullptr;
    SetState(0);
}

}  // namespace kf
