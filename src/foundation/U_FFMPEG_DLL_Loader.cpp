/*
 * Keeps one process-wide list of the program's own demuxers, parsers and decoders and answers
 * look-ups by merging that list with FFmpeg's. Registration appends entries until LoadAndRegister
 * finds the library versions acceptable and sets g_registered; from then on AvRegisterEntry
 * refuses, and the list stays as it is until ShutdownFFmpegRegistry empties it. The version check
 * also sets the switches that mark the scaler and the post-processor as usable. Probing and format
 * look-ups walk the priority records, then FFmpeg, then the remaining records, so the priority
 * flag decides on which side of FFmpeg a record stands.
 */
#include "foundation/U_FFMPEG_DLL_Loader.h"

#include <QStringList>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/avutil.h>
#include <libavutil/cpu.h>
#include <libpostproc/postprocess.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <atomic>
#include <cstring>
#include <vector>

#include "foundation/ffmpeg_binding.h"
#include "foundation/processor_info.h"

namespace kf {

namespace {

// A function-local static is constructed at the first call, so the list is ready whatever the
// order in which other files' statics are initialised. The vector has no lock of its own:
// registration and look-ups must not overlap on different threads.
std::vector<TFFmpegRegistryEntry>& Registry() {
    static std::vector<TFFmpegRegistryEntry> entries;
    return entries;
}

std::atomic<bool> g_registered{false};
QString g_loadMessage;
std::function<TFFmpegVersions()> g_versionSource;

// The values fill TFFmpegVersions by position, so their order must follow the field order of the
// struct.
TFFmpegVersions RealVersions() {
    return {avutil_version(),  avcodec_version(),    avformat_version(),
            swscale_version(), swresample_version(), postproc_version()};
}

// SoName("avcodec", 59) gives "libavcodec.so.59".
QString SoName(const char* lib, unsigned major) {
    return QStringLiteral("lib%1.so.%2").arg(QLatin1String(lib)).arg(major);
}

// Empty when the run-time major equals the one we were built with.
QString VersionProblem(unsigned runtime, unsigned builtMajor) {
    // Only the major counts, since FFmpeg keeps its binary interface within one major: run-time
    // 59.18.100 passes a build for 59, while 60.3.100 yields the text below.
    if (AV_VERSION_MAJOR(runtime) == builtMajor) return {};
    return QStringLiteral("run-time version %1.%2.%3 does not match the build's major version %4")
        .arg(AV_VERSION_MAJOR(runtime))
        .arg(AV_VERSION_MINOR(runtime))
        .arg(AV_VERSION_MICRO(runtime))
        .arg(builtMajor);
}

// The cast from void* is unchecked, so the caller must pair Record with the kind that was
// registered for that type.
template <class Record>
std::vector<const Record*> RecordsOf(uint8_t kind, bool priority) {
    std::vector<const Record*> out;
    for (const auto& e : Registry())
        if (e.Kind == kind && e.Priority == priority) out.push_back(static_cast<const Record*>(e.Record));
    return out;
}

}  // namespace

// ---- registration -----------------------------------------------------------------

bool AvRegisterEntry(uint8_t kind, const void* record, bool priority) {
    // FFREG_CODEC is the highest kind and kind is unsigned, so this one comparison covers the
    // whole range.
    if (!record || kind > FFREG_CODEC) return false;
    if (g_registered) {
        // Late registration used to reload FFmpeg under open objects.
        av_log(nullptr, AV_LOG_ERROR, "Plug-in registration after start-up refused\n");
        return false;
    }
    auto& reg = Registry();
    for (const auto& e : reg)
        if (e.Record == record) return false;
    reg.push_back({priority, kind, record});
    return true;
}

// The typed wrappers fix the pairing of kind and record type on which the casts in the look-ups
// rely; calling AvRegisterEntry directly leaves that pairing to the caller.
bool RegisterDemuxer(const AVInputFormat* record, bool priority) {
    return AvRegisterEntry(FFREG_DEMUXER, record, priority);
}
bool RegisterParser(const AVCodecParser* record, bool priority) {
    return AvRegisterEntry(FFREG_PARSER, record, priority);
}
bool RegisterCodec(const TOwnCodec* record, bool priority) {
    return AvRegisterEntry(FFREG_CODEC, record, priority);
}

const std::vector<TFFmpegRegistryEntry>& FFmpegRegistry() { return Registry(); }

// ---- start-up ---------------------------------------------------------------------

void SetFFmpegVersionSource(std::function<TFFmpegVersions()> source) {
    g_versionSource = std::move(source);
}

bool LoadFFmpegDlls(QString& message) {
    struct Lib {
        const char* name;
        // A pointer to member lets each row of the table name the version field to compare with
        // its built major.
        unsigned TFFmpegVersions::*runtime;
        unsigned built;
    };
    static const Lib kMain[] = {
        {"avutil", &TFFmpegVersions::avutil, LIBAVUTIL_VERSION_MAJOR},
        {"avcodec", &TFFmpegVersions::avcodec, LIBAVCODEC_VERSION_MAJOR},
        {"avformat", &TFFmpegVersions::avformat, LIBAVFORMAT_VERSION_MAJOR},
        {"swresample", &TFFmpegVersions::swresample, LIBSWRESAMPLE_VERSION_MAJOR},
    };
    TFFmpegVersions v{};
    try {
        v = g_versionSource ? g_versionSource() : RealVersions();
    } catch (...) {
        message = QStringLiteral("Exception during loading of %1. Can't continue.")
                      .arg(SoName("avutil", LIBAVUTIL_VERSION_MAJOR));
        return false;
    }
    // The first mismatch ends the check before the optional libraries are looked at, so their
    // usable switches keep their earlier state.
    for (const Lib& lib : kMain) {
        const QString problem = VersionProblem(v.*lib.runtime, lib.built);
        if (!problem.isEmpty()) {
            message = QStringLiteral("%1 failed to load - %2").arg(SoName(lib.name, lib.built), problem);
            return false;
        }
    }
    // Optional: only whole-picture conversion and the post-processing filters
    // depend on these.
    QStringList optionalProblems;
    // Adds to the message and answers the usable flag in one step; both calls below run in any
    // case, so one message can name both libraries.
    auto checkOptional = [&](const char* name, unsigned runtime, unsigned built) {
        const QString problem = VersionProblem(runtime, built);
        if (!problem.isEmpty())
            optionalProblems << QStringLiteral("%1 failed to load - %2").arg(SoName(name, built), problem);
        return problem.isEmpty();
    };
    SetSwScaleUsable(checkOptional("swscale", v.swscale, LIBSWSCALE_VERSION_MAJOR));
    SetPostProcUsable(checkOptional("postproc", v.postproc, LIBPOSTPROC_VERSION_MAJOR));
    message = optionalProblems.isEmpty() ? QStringLiteral("All DLL Loaded")
                                         : optionalProblems.join(QStringLiteral("; "));
    return true;
}

bool UnloadFFmpegDlls() { return true; }

void LoadAndRegister(bool force) {
    // A failed check leaves g_registered false, so registration stays open and a later call checks
    // again; after a success further calls return here.
    if (!force || g_registered) return;
    // Before any scaler exists: a scaler lays out its coefficients for the
    // path these flags choose when it is made.
    if (GathersAreSlow(ReadCpuInfo()))
        av_force_cpu_flags(av_get_cpu_flags() | AV_CPU_FLAG_SLOW_GATHER);
    QString message;
    const bool ok = LoadFFmpegDlls(message);
    // Stored on failure too, because the caller gets no result and learns the reason from
    // FFmpegLoadMessage.
    g_loadMessage = message;
    if (ok) g_registered = true;
}

bool FFmpegRegistered() { return g_registered; }
QString FFmpegLoadMessage() { return g_loadMessage; }

// The records are not freed, as the list holds bare pointers. Both usable switches go back to
// true, and a replaced version source stays in place for the next start.
void ShutdownFFmpegRegistry() {
    Registry().clear();
    UnloadFFmpegDlls();
    g_registered = false;
    g_loadMessage.clear();
    SetSwScaleUsable(true);
    SetPostProcUsable(true);
}

// ---- look-ups ----------------------------------------------------------------------

namespace {

int OwnProbeScore(const AVInputFormat* f, const AVProbeData* pd, bool isOpened) {
    // An opened stream rules out demuxers flagged AVFMT_NOFILE, and without one only those are
    // considered.
    if (!isOpened == !(f->flags & AVFMT_NOFILE)) return 0;
    const bool extMatch = f->extensions && pd->filename && av_match_ext(pd->filename, f->extensions);
    if (f->read_probe) {
        int score = f->read_probe(pd);
        // A matching extension lifts a zero probe to 1, which wins only where nothing else scored.
        if (extMatch) score = std::max(score, 1);
        return score;
    }
    return extMatch ? AVPROBE_SCORE_EXTENSION : 0;
}

}  // namespace

const AVInputFormat* ProbeInputFormat(const AVProbeData* pd, bool isOpened, int* score) {
    const AVInputFormat* best = nullptr;
    int bestScore = 0;
    // Starting from 0 with a strict comparison drops zero scores and leaves ties to the earlier
    // candidate: at 50 against 50 a priority demuxer beats FFmpeg's, at 50 against 51 it loses.
    auto consider = [&](const AVInputFormat* f, int s) {
        if (f && s > bestScore) {
            best = f;
            bestScore = s;
        }
    };
    for (const AVInputFormat* f : RecordsOf<AVInputFormat>(FFREG_DEMUXER, true))
        consider(f, OwnProbeScore(f, pd, isOpened));
    int ffScore = 0;
    const AVInputFormat* ff = av_probe_input_format3(pd, isOpened ? 1 : 0, &ffScore);
    consider(ff, ffScore);
    for (const AVInputFormat* f : RecordsOf<AVInputFormat>(FFREG_DEMUXER, false))
        consider(f, OwnProbeScore(f, pd, isOpened));
    if (score) *score = bestScore;
    return best;
}

int ProbeInputStream(AVIOContext* pb, const char* fileName, const AVInputFormat** format) {
    constexpr int kMaxProbe = 1 << 20;
    *format = nullptr;
    std::vector<uint8_t> buf;
    int filled = 0;
    bool eof = false;
    int ret = 0;
    // Sizes double from 2048 to 1048576 bytes. Earlier bytes are kept, so the second round reads
    // just 2048 more behind the first 2048.
    for (int probeSize = 2048; !*format && !eof && probeSize <= kMaxProbe; probeSize <<= 1) {
        // Below the largest size only a confident answer counts, as in FFmpeg.
        int threshold = probeSize < kMaxProbe ? AVPROBE_SCORE_RETRY : 0;
        buf.resize(static_cast<size_t>(probeSize) + AVPROBE_PADDING_SIZE);
        int r = avio_read(pb, buf.data() + filled, probeSize - filled);
        if (r < 0) {
            if (r != AVERROR_EOF) return r;
            r = 0;
        }
        if (filled + r < probeSize) {
            eof = true;
            threshold = 0;  // all there is: take the best guess
        }
        filled += r;
        // Probe functions may read past buf_size, and the previous round's padding has been
        // overwritten with data, so it is zeroed anew each time.
        std::memset(buf.data() + filled, 0, AVPROBE_PADDING_SIZE);
        AVProbeData pd{};
        pd.filename = fileName ? fileName : "";
        pd.buf = buf.data();
        pd.buf_size = filled;
        int score = 0;
        const AVInputFormat* f = ProbeInputFormat(&pd, true, &score);
        // AVPROBE_SCORE_RETRY is 25, so before the last size a score of 25 leads to another round
        // and 26 is accepted.
        if (f && score > threshold) *format = f;
    }
    if (!*format) ret = AVERROR_INVALIDDATA;
    // Rewinds after an unrecognised format as well; a failed seek is reported only when there is
    // no earlier error to keep.
    const int64_t back = avio_seek(pb, 0, SEEK_SET);
    if (back < 0 && ret == 0) ret = static_cast<int>(back);
    return ret;
}

const AVInputFormat* FindInputFormatByExtension(const QString& extension) {
    // av_match_ext looks at what follows the last dot of a file name, so "mkv" is dressed up as
    // "x.mkv".
    const QByteArray probeName = "x." + extension.toUtf8();
    auto matches = [&](const AVInputFormat* f) {
        return f->extensions && av_match_ext(probeName.constData(), f->extensions);
    };
    for (const AVInputFormat* f : RecordsOf<AVInputFormat>(FFREG_DEMUXER, true))
        if (matches(f)) return f;
    void* it = nullptr;
    while (const AVInputFormat* f = av_demuxer_iterate(&it))
        if (matches(f)) return f;
    for (const AVInputFormat* f : RecordsOf<AVInputFormat>(FFREG_DEMUXER, false))
        if (matches(f)) return f;
    return nullptr;
}

const AVInputFormat* FindInputFormat(const QString& shortName) {
    const QByteArray name = shortName.toUtf8();
    // A demuxer's name may be a comma-separated list, and av_match_name accepts each part: "mp4"
    // finds "mov,mp4,m4a".
    for (const AVInputFormat* f : RecordsOf<AVInputFormat>(FFREG_DEMUXER, true))
        if (av_match_name(name.constData(), f->name)) return f;
    if (const AVInputFormat* f = av_find_input_format(name.constData())) return f;
    for (const AVInputFormat* f : RecordsOf<AVInputFormat>(FFREG_DEMUXER, false))
        if (av_match_name(name.constData(), f->name)) return f;
    return nullptr;
}

// At most one of the two pointers is set on return. Records with neither decode nor open_backed
// are passed over, because nothing could be opened with them.
TDecoderChoice FindDecoder(CodecID id) {
    TDecoderChoice c;
    if (id == CODEC_ID_NONE) return c;
    for (const TOwnCodec* own : RecordsOf<TOwnCodec>(FFREG_CODEC, true))
        if (own->id == id && (own->decode || own->open_backed)) return c.own = own, c;
    // An id without an FFmpeg counterpart skips FFmpeg and goes on to the remaining records.
    const AVCodecID av = ToAVCodecID(id);
    if (av != AV_CODEC_ID_NONE)
        if ((c.ffmpeg = avcodec_find_decoder(av))) return c;
    for (const TOwnCodec* own : RecordsOf<TOwnCodec>(FFREG_CODEC, false))
        if (own->id == id && (own->decode || own->open_backed)) return c.own = own, c;
    return c;
}

// Unlike FindDecoder, this ignores priority and does not ask whether the record can decode.
const TOwnCodec* FindOwnDecoder(CodecID id) {
    if (id == CODEC_ID_NONE) return nullptr;
    for (const auto& e : Registry())
        if (e.Kind == FFREG_CODEC && static_cast<const TOwnCodec*>(e.Record)->id == id)
            return static_cast<const TOwnCodec*>(e.Record);
    return nullptr;
}

const AVCodecParser* FindOwnParser(CodecID id) {
    const AVCodecID av = ToAVCodecID(id);
    // Unused slots in codec_ids are zero, which equals AV_CODEC_ID_NONE, so without this test an
    // unmapped codec would match a parser that leaves slots free.
    if (av == AV_CODEC_ID_NONE) return nullptr;
    for (const auto& e : Registry()) {
        if (e.Kind != FFREG_PARSER) continue;
        const auto* p = static_cast<const AVCodecParser*>(e.Record);
        for (int cid : p->codec_ids)
            if (cid == av) return p;
    }
    return nullptr;
}

}  // namespace kf
