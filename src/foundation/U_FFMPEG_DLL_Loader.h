// FFmpeg start-up and the program's plug-in registry.
//
// FFmpeg is linked; "loading" checks that the libraries found at run time
// have the major versions the program was built against. The registry keeps
// the program's own demuxers, parser and decoders. Start-up registers them by
// explicit calls in a fixed order and then calls LoadAndRegister(true); from
// then on the registry is frozen. Look-ups (probing, extensions, decoders)
// combine the registry with FFmpeg's own lists.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/codec_ids.h"

struct AVInputFormat;
struct AVCodecParser;
struct AVCodecContext;
struct AVCodec;
struct AVProbeData;
struct AVIOContext;
struct AVDictionary;

namespace kf {

// A decoder of our own, with the contract of the decoders the program was
// written with: init and close answer 0 or a negative error; decode answers
// the input bytes consumed (negative on error) and reports output through
// outdata_size: for audio the bytes of interleaved samples written to outdata
// (in: the room there), in the packed format the decoder leaves in sample_fmt
// (U8, S16, S32 or FLT; anything else counts as S16), for video and subtitles a
// "got output" flag with outdata an AVFrame resp. AVSubtitle.
// priv_data_size bytes of zeroed memory are the context's priv_data.
struct TOwnCodec {
    const char* name;
    const char* long_name;
    int type;  // AVMediaType
    CodecID id;
    int priv_data_size;
    int (*init)(AVCodecContext* ctx);
    int (*decode)(AVCodecContext* ctx, void* outdata, int* outdata_size, const uint8_t* buf,
                  int buf_size);
    int (*close)(AVCodecContext* ctx);
    // AV_CODEC_CAP_DELAY: called with empty input at the end to give what it holds.
    int capabilities;
    // A record backed by one of FFmpeg's decoders (decode is null): checks and
    // adjusts the context, logs its own texts and opens FFmpeg's decoder on it
    // with avcodec_open2. 0 or a negative error.
    int (*open_backed)(AVCodecContext* ctx, AVDictionary** options) = nullptr;
};

enum : uint8_t { FFREG_DEMUXER = 0, FFREG_PARSER = 1, FFREG_CODEC = 2 };

struct TFFmpegRegistryEntry {
    bool Priority;
    uint8_t Kind;
    const void* Record;  // not owned
};

// Registration. False (and nothing changes) when the record is there already
// (compared by address; the first registration keeps its kind and flag), or
// when start-up has finished and the registry is frozen.
bool RegisterDemuxer(const AVInputFormat* record, bool priority);
bool RegisterParser(const AVCodecParser* record, bool priority);
bool RegisterCodec(const TOwnCodec* record, bool priority);
bool AvRegisterEntry(uint8_t kind, const void* record, bool priority);

// The entries in registration order.
const std::vector<TFFmpegRegistryEntry>& FFmpegRegistry();

// Run-time major versions of the libraries.
struct TFFmpegVersions {
    // as the *_version() functions answer
    unsigned avutil, avcodec, avformat, swscale, swresample, postproc;
};
// Replaces the run-time version query (tests); null restores the real one.
void SetFFmpegVersionSource(std::function<TFFmpegVersions()> source);

// Checks the libraries; the message names the shared object that failed
// ("libavcodec.so.59 failed to load - ..."), or is "All DLL Loaded". The
// resampler is required with the three main libraries (all audio goes
// through it). The scaler and the post-processor are optional: their failure
// leaves the result true, names them in the message and marks them unusable.
bool LoadFFmpegDlls(QString& message);
// Nothing to unload with linked libraries; answers true.
bool UnloadFFmpegDlls();
// Start-up's one call with true: checks the libraries and freezes the
// registry. False does nothing (registration after start-up is refused
// instead of reloading FFmpeg under live objects).
void LoadAndRegister(bool force);
bool FFmpegRegistered();
QString FFmpegLoadMessage();
// Shutdown: empties the registry, clears the flag and the message.
void ShutdownFFmpegRegistry();

// ---- look-ups ----------------------------------------------------------------

// Our preferred demuxers, then FFmpeg's best, then our others; a strictly
// higher score wins, ties go to the earlier. Null when nothing scores.
const AVInputFormat* ProbeInputFormat(const AVProbeData* pd, bool isOpened, int* score);
// Reads from pb (then rewinds it) with growing probe sizes until a format
// scores enough, like FFmpeg's own buffer probing. 0 or an AVERROR.
int ProbeInputStream(AVIOContext* pb, const char* fileName, const AVInputFormat** format);
// Extension (without dot, any case) and short name, in the same order.
const AVInputFormat* FindInputFormatByExtension(const QString& extension);
const AVInputFormat* FindInputFormat(const QString& shortName);

// A decoder for a codec: our preferred ones, then FFmpeg's, then our others.
struct TDecoderChoice {
    const AVCodec* ffmpeg = nullptr;
    const TOwnCodec* own = nullptr;
    explicit operator bool() const { return ffmpeg || own; }
};
TDecoderChoice FindDecoder(CodecID id);
// Our first record for a codec, preferred or not (fallbacks, tests).
const TOwnCodec* FindOwnDecoder(CodecID id);
// Our parser for a codec (our demuxers call it directly), in registry order.
const AVCodecParser* FindOwnParser(CodecID id);

}  // namespace kf
