#include "foundation/ffmpeg_io.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include <cmath>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "foundation/U_FFMPEG_DLL_Loader.h"
#include "platform/errors.h"

namespace kf {

// ---- byte I/O ------------------------------------------------------------------

namespace {

// Keeps the message of anything a stream threw; FFmpeg only sees the code.
template <class F>
auto Guarded(void* opaque, F&& body) noexcept -> decltype(body()) {
    auto* io = static_cast<TAvStreamIO*>(opaque);
    try {
        return body();
    } catch (const Error& e) {
        io->SetLastError(e.message());
    } catch (const std::exception& e) {
        io->SetLastError(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        io->SetLastError(QStringLiteral("Unknown error in stream"));
    }
    return AVERROR(EIO);
}

}  // namespace

int AvStreamRead(void* opaque, uint8_t* buffer, int size) noexcept {
    return Guarded(opaque, [&]() -> int {
        if (size <= 0) return 0;
        const int64_t n = static_cast<TAvStreamIO*>(opaque)->Stream().Read(buffer, size);
        if (n < 0 || n > size) return AVERROR(EIO);
        // FFmpeg 5.1 takes 0 as "try again" and would read forever.
        return n == 0 ? AVERROR_EOF : static_cast<int>(n);
    });
}

int AvStreamWrite(void* opaque, uint8_t* buffer, int size) noexcept {
    return Guarded(opaque, [&]() -> int {
        if (size <= 0) return 0;
        const int64_t n = static_cast<TAvStreamIO*>(opaque)->Stream().Write(buffer, size);
        // A short write must fail the job, never pass as success.
        if (n != size) return AVERROR(ENOSPC);
        return size;
    });
}

int64_t AvStreamSeek(void* opaque, int64_t offset, int whence) noexcept {
    return Guarded(opaque, [&]() -> int64_t {
        TStream& s = static_cast<TAvStreamIO*>(opaque)->Stream();
        if (whence & AVSEEK_SIZE) return s.Size();
        switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: return s.Seek(offset, SeekOrigin::Begin);
        case SEEK_CUR: return s.Seek(offset, SeekOrigin::Current);
        case SEEK_END: return s.Seek(offset, SeekOrigin::End);
        default: return AVERROR(EINVAL);
        }
    });
}

namespace {

AvIoContextPtr MakeIo(std::unique_ptr<TAvStreamIO> io, bool writable, int bufferSize) {
    if (bufferSize <= 0) bufferSize = kAvIoBufferSize;
    auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
    if (!buffer) throw Error(QStringLiteral("Out of memory allocating an I/O buffer"));
    AVIOContext* pb = avio_alloc_context(buffer, bufferSize, writable ? 1 : 0, io.get(),
                                         AvStreamRead, AvStreamWrite, AvStreamSeek);
    if (!pb) {
        av_free(buffer);
        throw Error(QStringLiteral("Out of memory allocating an I/O context"));
    }
    io.release();
    return AvIoContextPtr(pb);
}

}  // namespace

AvIoContextPtr CreateAvIoContext(std::unique_ptr<TStream> stream, bool writable, int bufferSize) {
    return MakeIo(std::make_unique<TAvStreamIO>(std::move(stream)), writable, bufferSize);
}

AvIoContextPtr CreateAvIoContext(TStream& stream, bool writable, int bufferSize) {
    return MakeIo(std::make_unique<TAvStreamIO>(stream), writable, bufferSize);
}

bool IsOwnAvIoContext(const AVIOContext* pb) noexcept {
    return pb && pb->seek == AvStreamSeek && pb->read_packet == AvStreamRead;
}

void FreeAvIoContext(AVIOContext* pb) noexcept {
    if (!pb) return;
    TAvStreamIO* io = IsOwnAvIoContext(pb) ? static_cast<TAvStreamIO*>(pb->opaque) : nullptr;
    if (pb->write_flag) avio_flush(pb);
    // FFmpeg may have replaced the buffer it was given: free the current one.
    av_freep(&pb->buffer);
    avio_context_free(&pb);
    delete io;
}

void AvIoContextDeleter::operator()(AVIOContext* p) const noexcept { FreeAvIoContext(p); }

QString AvIoLastError(const AVIOContext* pb) {
    if (!IsOwnAvIoContext(pb)) return {};
    return static_cast<const TAvStreamIO*>(pb->opaque)->LastError();
}

void CloseAvInput(AVFormatContext*& ctx) noexcept {
    if (!ctx) return;
    AVIOContext* pb = ctx->pb;
    const bool own = IsOwnAvIoContext(pb);
    if (own) ctx->flags |= AVFMT_FLAG_CUSTOM_IO;  // ours to free, not avio_close's
    if (ctx->iformat) {
        // Runs the demuxer's close exactly once, then frees streams and context.
        avformat_close_input(&ctx);
    } else {
        avformat_free_context(ctx);
    }
    ctx = nullptr;
    if (own) FreeAvIoContext(pb);
}

void AvFormatContextDeleter::operator()(AVFormatContext* p) const noexcept { CloseAvInput(p); }

namespace {

QString AvErrorText(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return QString::fromUtf8(buf);
}

}  // namespace

int OpenAvInput(std::unique_ptr<TStream> stream, const QString& fileName,
                const AVInputFormat* format, AvFormatContextPtr& context, QString* error,
                AVDictionary** options) {
    context.reset();
    AvIoContextPtr pb = CreateAvIoContext(std::move(stream), false);
    const QByteArray name = fileName.toUtf8();
    auto fail = [&](int code) {
        if (error) {
            QString text = AvErrorText(code);
            const QString kept = AvIoLastError(pb.get());
            if (!kept.isEmpty()) text += QStringLiteral(": ") + kept;
            *error = text;
        }
        return code;
    };
    if (!format) {
        const int r = ProbeInputStream(pb.get(), name.constData(), &format);
        if (r < 0) return fail(r);
    }
    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx) return fail(AVERROR(ENOMEM));
    ctx->pb = pb.get();
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    // On failure FFmpeg frees ctx itself, never our I/O context.
    const int r = avformat_open_input(&ctx, name.constData(), format, options);
    if (r < 0) return fail(r);
    pb.release();
    context.reset(ctx);
    return 0;
}

int ReadAvFrame(AVFormatContext* ctx, AVPacket* packet) {
    // Each call that asks again has read on; the bound only guards against
    // one that would not.
    constexpr int kMostRetries = 1 << 16;
    int r = av_read_frame(ctx, packet);
    for (int k = 0; r == AVERROR(EAGAIN) && k < kMostRetries; ++k) r = av_read_frame(ctx, packet);
    return r;
}

// ---- log ---------------------------------------------------------------------------

namespace {

std::mutex g_hookMutex;
std::shared_ptr<const TFFmpegLogHook> g_hook;
std::shared_ptr<const TFFmpegLogCapture> g_capture;
// The debug log (SetFFmpegLogging) is on.
bool g_debugLog = false;

void DeliverLine(int level, const QByteArray& line) {
    std::shared_ptr<const TFFmpegLogHook> hook;
    std::shared_ptr<const TFFmpegLogCapture> capture;
    bool debug;
    {
        std::lock_guard lock(g_hookMutex);
        hook = g_hook;
        capture = g_capture;
        debug = g_debugLog;
    }
    try {
        if (capture && *capture) (*capture)(line + '\n');
    } catch (...) {
    }
    // With the debug log off and no hook, FFmpeg's own output went out already.
    if (!debug && !hook) return;
    try {
        if (hook && *hook) {
            (*hook)(level, line);
        } else if (level <= AV_LOG_INFO) {
            // Nobody listens to the debug log: standard error gets what
            // FFmpeg itself would print, not thousands of debug lines a job.
            std::fprintf(stderr, "%s\n", line.constData());
        }
    } catch (...) {
        // A failing log must not unwind through FFmpeg.
    }
}

// Each call formats into its own buffer; a line FFmpeg writes in pieces is
// gathered per thread, so lines of two threads never mix.
void LogCallback(void* avcl, int level, const char* fmt, va_list vl) {
    if (level > av_log_get_level()) return;
    bool debug;
    bool hooked;
    {
        std::lock_guard lock(g_hookMutex);
        debug = g_debugLog;
        hooked = g_hook != nullptr;
    }
    // A hook takes FFmpeg's own output in place of standard error.
    if (!debug && !hooked) {
        va_list own;
        va_copy(own, vl);
        av_log_default_callback(avcl, level, fmt, own);
        va_end(own);
    }
    thread_local int printPrefix = 1;
    thread_local QByteArray pending;
    thread_local int pendingLevel = AV_LOG_INFO;

    char small[1024];
    const int prefixBefore = printPrefix;
    va_list copy;
    va_copy(copy, vl);
    const int needed = av_log_format_line2(avcl, level, fmt, copy, small, sizeof small, &printPrefix);
    va_end(copy);
    if (needed < 0) return;

    QByteArray text;
    bool cut = false;
    if (needed < static_cast<int>(sizeof small)) {
        text = QByteArray(small, needed);
    } else {
        const int room = std::min(needed, kFFmpegLogLineMax) + 1;
        QByteArray big(room, '\0');
        printPrefix = prefixBefore;
        av_log_format_line2(avcl, level, fmt, vl, big.data(), room, &printPrefix);
        big.truncate(static_cast<int>(std::strlen(big.constData())));
        cut = needed > kFFmpegLogLineMax;
        text = big;
    }

    if (pending.isEmpty()) pendingLevel = level;
    pending += text;
    qsizetype nl;
    while ((nl = pending.indexOf('\n')) >= 0) {
        DeliverLine(pendingLevel, pending.left(nl));
        pending.remove(0, nl + 1);
        pendingLevel = level;
    }
    if (cut || pending.size() > kFFmpegLogLineMax) {
        DeliverLine(pendingLevel, pending.left(kFFmpegLogLineMax));
        pending.clear();
        printPrefix = 1;
    }
}

}  // namespace

namespace {
// Our callback stays installed while any listener is on. Caller holds g_hookMutex.
void UpdateLogCallback() {
    if (g_debugLog || g_capture || g_hook) {
        av_log_set_callback(LogCallback);
    } else {
        av_log_set_callback(av_log_default_callback);
    }
    av_log_set_level(g_debugLog ? AV_LOG_DEBUG : AV_LOG_INFO);
}
}  // namespace

void SetFFmpegLogHook(TFFmpegLogHook hook) {
    auto p = hook ? std::make_shared<const TFFmpegLogHook>(std::move(hook)) : nullptr;
    std::lock_guard lock(g_hookMutex);
    g_hook = std::move(p);
    UpdateLogCallback();
}

void SetFFmpegLogCapture(TFFmpegLogCapture capture) {
    auto p = capture ? std::make_shared<const TFFmpegLogCapture>(std::move(capture)) : nullptr;
    std::lock_guard lock(g_hookMutex);
    g_capture = std::move(p);
    UpdateLogCallback();
}

void SetFFmpegLogging(bool enable) {
    std::lock_guard lock(g_hookMutex);
    g_debugLog = enable;
    UpdateLogCallback();
}

int AvLogLevel(int level) {
    if (level < 0) return AV_LOG_QUIET;
    if (level == 0) return AV_LOG_ERROR;
    if (level == 1) return AV_LOG_INFO;
    return AV_LOG_DEBUG;
}

void AvLog(void* context, int level, const QByteArray& text) {
    av_log(context, AvLogLevel(level), "%s", text.constData());
}

QString AvPixFmtName(int pixFmt) {
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(pixFmt));
    return name ? QString::fromLatin1(name) : QStringLiteral("none");
}

namespace {

// The program's long-standing texts, by FFmpeg's format name. Formats that
// used to be native-endian appear in both byte orders.
struct TPixFmtText {
    const char* name;
    const char* text;
};
constexpr TPixFmtText kPixFmtTexts[] = {
    {"yuv420p", "Planar YUV 4:2:0, 12bpp"},
    {"yuyv422", "Packed YUV 4:2:2, 16bpp"},
    {"rgb24", "Packed RGB 8:8:8, 24bpp"},
    {"bgr24", "Packed BGR 8:8:8, 24bpp"},
    {"yuv422p", "Planar YUV 4:2:2, 16bpp"},
    {"yuv444p", "Planar YUV 4:4:4, 24bpp"},
    {"yuv410p", "Planar YUV 4:1:0,  9bpp"},
    {"yuv411p", "Planar YUV 4:1:1, 12bpp"},
    {"rgb565le", "Packed RGB 5:6:5, 16bpp"},
    {"rgb565be", "Packed RGB 5:6:5, 16bpp"},
    {"rgb555le", "Packed RGB 5:5:5, 16bpp"},
    {"rgb555be", "Packed RGB 5:5:5, 16bpp"},
    {"gray", "Gray 8 Y        ,  8bpp"},
    {"monow", "Mono White Y    ,  1bpp"},
    {"monob", "Mono Black Y    ,  1bpp"},
    {"pal8", "RGB32 palette   ,  8bpp"},
    {"yuvj420p", "Planar YUV 4:2:0, 12bpp"},
    {"yuvj422p", "Planar YUV 4:2:2, 16bpp"},
    {"yuvj444p", "Planar YUV 4:4:4, 24bpp"},
    {"xvmc", "XVideo Motion Accel.   "},
    {"uyvy422", "Packed YUV 4:2:2, 16bpp"},
    {"uyyvyy411", "Packed YUV 4:1:1, 12bpp"},
    {"bgr565le", "Packed RGB 5:6:5, 16bpp"},
    {"bgr565be", "Packed RGB 5:6:5, 16bpp"},
    {"bgr555le", "Packed RGB 5:5:5, 16bpp"},
    {"bgr555be", "Packed RGB 5:5:5, 16bpp"},
    {"bgr8", "Packed RGB 3:3:2,  8bpp"},
    {"bgr4", "Packed RGB 1:2:1,  4bpp"},
    {"bgr4_byte", "Packed RGB 1:2:1,  8bpp"},
    {"rgb8", "Packed RGB 3:3:2,  8bpp"},
    {"rgb4", "Packed RGB 1:2:1,  4bpp"},
    {"rgb4_byte", "Packed RGB 1:2:1,  8bpp"},
    {"nv12", "Planar YUV 4:2:0, 12bpp"},
    {"nv21", "Planar YVU 4:2:0, 12bpp"},
    {"argb", "Packed RGB 8:8:8, 32bpp"},
    {"rgba", "Packed RGB 8:8:8, 32bpp"},
    {"abgr", "Packed RGB 8:8:8, 32bpp"},
    {"bgra", "Packed RGB 8:8:8, 32bpp"},
    {"gray16be", "Gray 16 Y BE    , 16bpp"},
    {"gray16le", "Gray 16 Y LE    , 16bpp"},
};

}  // namespace

QString PixelFormatDescription(int pixFmt) {
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(pixFmt));
    if (!name) return QStringLiteral("none");
    for (const TPixFmtText& t : kPixFmtTexts)
        if (std::strcmp(t.name, name) == 0) return QString::fromLatin1(t.text);
    return QString::fromLatin1(name);
}

// ---- time texts ------------------------------------------------------------------

QString AvTimeToStr(int64_t time) {
    if (time == kAvNoPtsValue) return {};
    const bool negative = time < 0;
    const uint64_t t = negative ? 0 - static_cast<uint64_t>(time) : static_cast<uint64_t>(time);
    const unsigned ms = static_cast<unsigned>((t % 1000000) / 1000);
    const unsigned s = static_cast<unsigned>((t / 1000000) % 60);
    const unsigned long long m = t / 60000000;
    QString text = ms == 0 ? QString::asprintf("%.2llu:%.2u", m, s)
                           : QString::asprintf("%.2llu:%.2u.%.3u", m, s, ms);
    return negative ? QLatin1Char('-') + text : text;
}

bool StrToAvTime(const QString& text, int64_t& time) {
    // Parts in order; the fraction, when present, is the last one.
    QStringList parts;
    QString current;
    bool currentIsFraction = false;
    bool fractionMarked = false;
    bool stop = false;
    for (const QChar qc : text) {
        if (stop) break;
        if (qc.unicode() > 0x7F) return false;
        const char c = static_cast<char>(qc.unicode());
        if (c == ' ' || c == '\t') continue;
        if ((c >= '0' && c <= '9') || c == '+' || c == '-') {
            current += QLatin1Char(c);
        } else if (c == ':' || c == ',') {
            if (currentIsFraction) { stop = true; continue; }
            if (current.isEmpty()) continue;
            if (parts.size() == 3) { stop = true; continue; }
            parts << current;
            current.clear();
        } else if (c == '.') {
            if (currentIsFraction || parts.size() == 3) { stop = true; continue; }
            if (!current.isEmpty()) {
                parts << current;
                current.clear();
            }
            currentIsFraction = true;
            fractionMarked = true;
        } else {
            return false;
        }
    }
    if (!current.isEmpty() || fractionMarked) parts << current;

    // A sign in front of the whole text signs the whole time, so that the
    // text AvTimeToStr writes for a negative time ("-00:01.500") reads back.
    bool negative = false;
    if (!parts.isEmpty() && parts.front().startsWith(QLatin1Char('-'))) {
        negative = true;
        parts.front().remove(0, 1);
        if (parts.front().startsWith(QLatin1Char('-')) || parts.front().startsWith(QLatin1Char('+')))
            return false;
    }

    // The fraction is a decimal fraction of a second ("1.3" is 1300 ms);
    // digits past the milliseconds are dropped.
    int64_t ms = 0;
    if (fractionMarked) {
        const QString fraction = parts.takeLast();
        for (qsizetype i = 0; i < fraction.size(); ++i) {
            if (!fraction[i].isDigit()) return false;
            if (i < 3) ms += (fraction[i].unicode() - '0') * (i == 0 ? 100 : i == 1 ? 10 : 1);
        }
    }
    // Units from the last whole part backwards, in milliseconds.
    static const int64_t kUnits[] = {1000, 60000, 3600000};
    int unit = 0;
    for (qsizetype i = parts.size() - 1; i >= 0; --i, ++unit) {
        if (unit > 2) return false;
        if (parts[i].isEmpty()) continue;
        bool ok = false;
        const int v = parts[i].toInt(&ok);
        if (!ok) return false;
        ms += static_cast<int64_t>(v) * kUnits[unit];
    }
    time = (negative ? -ms : ms) * 1000;
    return true;
}

// ---- packets ---------------------------------------------------------------------

void InitAvPacket(AVPacket* packet) {
    packet->buf = nullptr;
    packet->data = nullptr;
    packet->size = 0;
    packet->pts = AV_NOPTS_VALUE;
    packet->dts = AV_NOPTS_VALUE;
    packet->pos = -1;
    packet->stream_index = 0;
    packet->flags = 0;
    packet->duration = 0;
    packet->side_data = nullptr;
    packet->side_data_elems = 0;
    packet->opaque = nullptr;
    packet->opaque_ref = nullptr;
    packet->time_base = AVRational{0, 1};
}

void FreeAvPacket(AVPacket* packet) {
    av_packet_unref(packet);
    InitAvPacket(packet);
}

int AvPacketSetData(AVPacket* packet, const void* data, int size) {
    if (size < 0 || size > INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE || (size > 0 && !data))
        return AVERROR(EINVAL);
    // av_new_packet would reset times and flags; only the data changes here.
    AVBufferRef* buf = av_buffer_alloc(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE);
    if (!buf) return AVERROR(ENOMEM);
    if (size > 0) std::memcpy(buf->data, data, static_cast<size_t>(size));
    std::memset(buf->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    av_buffer_unref(&packet->buf);
    packet->buf = buf;
    packet->data = buf->data;
    packet->size = size;
    return 0;
}

int32_t ClampRound(int32_t min, int32_t max, double value) {
    if (std::isnan(value) || value > max) return max;
    if (value < min) return min;
    return static_cast<int32_t>(std::nearbyint(value));
}

}  // namespace kf
