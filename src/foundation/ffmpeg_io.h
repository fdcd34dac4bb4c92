// FFmpeg over our byte streams, FFmpeg's log, time texts and packet helpers.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/ffmpeg_handles.h"
#include "foundation/utils.h"
#include "platform/stream.h"

struct AVDictionary;
struct AVInputFormat;
struct AVPacket;

namespace kf {

// ---- byte I/O ----------------------------------------------------------------

// The opaque value of every I/O context we build: the stream (owned or not)
// and the message of the last exception a callback caught. Exceptions never
// travel through FFmpeg; the callback answers AVERROR(EIO) and keeps the text.
class TAvStreamIO {
public:
    explicit TAvStreamIO(std::unique_ptr<TStream> owned)
        : m_stream(owned.get()), m_owned(std::move(owned)) {}
    explicit TAvStreamIO(TStream& borrowed) : m_stream(&borrowed) {}

    TStream& Stream() { return *m_stream; }
    const QString& LastError() const { return m_lastError; }
    void SetLastError(const QString& text) { m_lastError = text; }

private:
    TStream* m_stream;
    std::unique_ptr<TStream> m_owned;
    QString m_lastError;
};

// FFmpeg's callback signatures. Read answers AVERROR_EOF at the end; a write
// the stream takes only in part answers AVERROR(ENOSPC); seek answers the
// size for AVSEEK_SIZE without moving and ignores AVSEEK_FORCE.
int AvStreamRead(void* opaque, uint8_t* buffer, int size) noexcept;
int AvStreamWrite(void* opaque, uint8_t* buffer, int size) noexcept;
int64_t AvStreamSeek(void* opaque, int64_t offset, int whence) noexcept;

constexpr int kAvIoBufferSize = 32768;

// A custom I/O context over a stream with the three callbacks above.
// Release it with the handle, FreeAvIoContext or CloseAvInput (never avio_close).
AvIoContextPtr CreateAvIoContext(std::unique_ptr<TStream> stream, bool writable,
                                 int bufferSize = kAvIoBufferSize);
AvIoContextPtr CreateAvIoContext(TStream& stream, bool writable, int bufferSize = kAvIoBufferSize);
void FreeAvIoContext(AVIOContext* pb) noexcept;
// True when pb was made by CreateAvIoContext.
bool IsOwnAvIoContext(const AVIOContext* pb) noexcept;
// The message kept from the last exception of pb's stream (empty if none).
QString AvIoLastError(const AVIOContext* pb);

// Opens a stream as an input: probes through the plug-in registry when
// format is null (fileName only helps the guess), opens the demuxer and
// hands back the context. 0 or an AVERROR; *error gets a readable text.
// The stream is released together with the context (CloseAvInput).
// options go to the demuxer (what it did not take is left in them).
int OpenAvInput(std::unique_ptr<TStream> stream, const QString& fileName,
                const AVInputFormat* format, AvFormatContextPtr& context, QString* error = nullptr,
                AVDictionary** options = nullptr);

// Closes an input context (its demuxer's close runs, once) or frees an output
// context, then releases our I/O context, its buffer and its stream. The
// demuxer's close must not be called separately. Sets ctx to null.
void CloseAvInput(AVFormatContext*& ctx) noexcept;

// The next packet of an input (av_read_frame). A demuxer that passed over
// bytes it cannot read (a transport stream looking for its sync byte past
// leading garbage) asks to be called again: it is, so that is no end.
int ReadAvFrame(AVFormatContext* ctx, AVPacket* packet);

// ---- log -------------------------------------------------------------------------

// Where FFmpeg's log lines go: one complete line (no line end) with
// FFmpeg's level. Called from whichever thread FFmpeg logs on; the hook must
// be thread-safe. Null restores the default: standard error, lines at
// FFmpeg's info level or more severe only.
using TFFmpegLogHook = std::function<void(int avLevel, const QByteArray& line)>;
void SetFFmpegLogHook(TFFmpegLogHook hook);

// A second listener of FFmpeg's log: each whole line with its line end, at
// FFmpeg's current level (info, or debug while SetFFmpegLogging is on). Any
// thread; must be thread-safe. Null removes it. FFmpeg's own output and the
// hook are unaffected.
using TFFmpegLogCapture = std::function<void(const QByteArray& line)>;
void SetFFmpegLogCapture(TFFmpegLogCapture capture);

// Longest line handed on; longer texts are cut.
constexpr int kFFmpegLogLineMax = 32767;

// On: FFmpeg's log goes to the hook, level debug. Off: FFmpeg's own output,
// level info.
void SetFFmpegLogging(bool enable);

// Levels of the program's own scale: 0 error, 1 info, 2 debug.
int AvLogLevel(int level);
// Writes text into FFmpeg's log; a '%' in text is printed as it stands.
void AvLog(void* context, int level, const QByteArray& text);
// Formats with SafeFormat (the framework's Format syntax), then logs as AvLog.
template <typename... A>
void AvLogFmt(void* context, int level, const QString& format, const A&... args) {
    AvLog(context, level, SafeFormat(format, args...).toUtf8());
}

// FFmpeg's name of a pixel format ("yuv420p"); "none" when unknown.
QString AvPixFmtName(int pixFmt);
// The text log lines and the conversion report show for a pixel format
// ("Planar YUV 4:2:0, 12bpp"); FFmpeg's name for formats without one.
QString PixelFormatDescription(int pixFmt);

// ---- time texts ------------------------------------------------------------------

constexpr int64_t kAvNoPtsValue = INT64_MIN;

// Microseconds as "MM:SS" or "MM:SS.mmm" (minutes not wrapped into hours);
// empty for the no-value marker.
QString AvTimeToStr(int64_t time);
// Reads [[h:]m:]s[.fraction] (":" or "," between parts; the fraction a decimal
// fraction of a second); false on malformed text.
bool StrToAvTime(const QString& text, int64_t& time);

// ---- packets -----------------------------------------------------------------------

// Resets a packet: no data, no times (kAvNoPtsValue), position -1, the rest 0.
// Releases nothing: call FreeAvPacket first on a packet holding data.
void InitAvPacket(AVPacket* packet);
// Releases what the packet holds and resets it.
void FreeAvPacket(AVPacket* packet);
// Gives the packet its own reference-counted copy of data (with FFmpeg's
// zeroed padding). 0 or AVERROR(ENOMEM)/AVERROR(EINVAL).
int AvPacketSetData(AVPacket* packet, const void* data, int size);

// Min below Min, Max above Max or for NaN, else rounded half to even.
int32_t ClampRound(int32_t min, int32_t max, double value);

}  // namespace kf
