// The AAC decoders over FAAD2, set against FFmpeg's own aac decoder on the
// same packets; output formats and down-mix requests; resync and failures.
// Also the own-decoder frame building in each packed sample format.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <QFile>
#include <cmath>
#include <mutex>
#include <random>

#include "foundation/U_FFMPEG_DLL_Loader.h"
#include "foundation/ffmpeg_binding.h"
#include "foundation/ffmpeg_decoder.h"
#include "foundation/ffmpeg_io.h"
#include "input/codecs/U_aac_decoder.h"
#include "input/input_plugins.h"
#include "support/fixtures.h"
#include "support/kept_ffmpeg_registry.h"

namespace kf {
namespace {

using test::FfmpegFixture;

// FFmpeg's log lines while it lives.
class LogLines {
public:
    // The hook is set before logging is switched on, so the first line logged already finds it. It
    // captures this, so the object must stay where it was built until the destructor clears the
    // hook.
    LogLines() {
        SetFFmpegLogHook([this](int, const QByteArray& line) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_lines.append(QString::fromUtf8(line));
        });
        SetFFmpegLogging(true);
    }
    // Logging goes off first, then the hook is cleared, both before the members die, because the
    // hook writes to m_lock and m_lines. The hook is set to null, not back to an earlier one.
    ~LogLines() {
        SetFFmpegLogging(false);
        SetFFmpegLogHook(nullptr);
    }
    // Hands out a copy made under the lock, so Has can walk it without holding the lock while the
    // hook may still append.
    QStringList Lines() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_lines;
    }
    bool Has(const QString& text) const {
        for (const QString& l : Lines())
            if (l.contains(text)) return true;
        return false;
    }

private:
    mutable std::mutex m_lock;
    QStringList m_lines;
};

// Indexed in step with kChannels: entry 0 is mono, 1 stereo, 2 is 5.1. A new source needs its
// channel count at the same index.
const char* const kSources[] = {
    "aevalsrc=0.5*sin(440*2*PI*t):s=48000:d=2",
    "aevalsrc=0.5*sin(440*2*PI*t)|0.4*sin(660*2*PI*t):s=48000:d=2",
    // Each channel its own tone, so a misplaced channel cannot pass.
    "aevalsrc=0.4*sin(300*2*PI*t)|0.4*sin(500*2*PI*t)|0.4*sin(700*2*PI*t)|0.4*sin(90*2*PI*t)|"
    "0.4*sin(1100*2*PI*t)|0.4*sin(1300*2*PI*t):s=48000:d=2:c=5.1",
};
const int kChannels[] = {1, 2, 6};

// Builds the file with FFmpeg's encoder at 96 kbit/s per channel, so 5.1 gets 576k. Channel count
// and container are both in the name, which keeps the six variants apart.
QString AacFixture(int which, bool mp4) {
    const QString name = QString("aac_%1ch.%2").arg(kChannels[which]).arg(mp4 ? "m4a" : "aac");
    return FfmpegFixture(name, {"-f", "lavfi", "-i", kSources[which], "-c:a", "aac", "-b:a",
                                QString::number(96 * kChannels[which]) + "k", "-f", mp4 ? "mp4" : "adts"});
}

// Owns par and holds its own copies of the packet bytes, so it outlives the demuxer it was read
// from. It is handed on by reference because the destructor frees par.
struct Stream {
    AVCodecParameters* par = nullptr;
    std::vector<QByteArray> packets;
    ~Stream() { avcodec_parameters_free(&par); }
};

// An ASSERT leaves only the function it stands in, so a failed open returns here with par null and
// no packets, and the caller runs on. Packets are not filtered by stream index, which fits
// fixtures with a single stream.
void ReadStream(const QString& path, Stream& out) {
    AVFormatContext* ctx = nullptr;
    ASSERT_EQ(avformat_open_input(&ctx, path.toUtf8().constData(), nullptr, nullptr), 0);
    out.par = avcodec_parameters_alloc();
    avcodec_parameters_copy(out.par, ctx->streams[0]->codecpar);
    AVPacket* p = av_packet_alloc();
    while (av_read_frame(ctx, p) >= 0) {
        out.packets.emplace_back(reinterpret_cast<const char*>(p->data), p->size);
        av_packet_unref(p);
    }
    av_packet_free(&p);
    avformat_close_input(&ctx);
}

// Decodes every packet; samples as interleaved int32 (16-bit scale).
struct Pcm {
    int channels = 0;
    int format = -1;
    std::vector<int32_t> samples;
};

// Brings one sample of any expected format to the 16-bit scale. Packed formats keep all channels
// in data[0], at i * ch + c; planar float has one plane per channel.
int32_t ToS16(const AVFrame* f, int i, int c) {
    const int ch = f->ch_layout.nb_channels;
    switch (f->format) {
    case AV_SAMPLE_FMT_S16: return reinterpret_cast<const int16_t*>(f->data[0])[i * ch + c];
    // The division drops the low 16 bits and rounds toward zero, so a result can be one step off a
    // properly rounded 16-bit sample.
    case AV_SAMPLE_FMT_S32: return reinterpret_cast<const int32_t*>(f->data[0])[i * ch + c] / 65536;
    case AV_SAMPLE_FMT_FLT:
        return int32_t(std::lrint(reinterpret_cast<const float*>(f->data[0])[i * ch + c] * 32768.0));
    case AV_SAMPLE_FMT_FLTP: {
        const double v = std::lrint(reinterpret_cast<const float*>(f->extended_data[c])[i] * 32768.0);
        // Decoded float may overshoot full scale: 1.0 gives 32768, which is clamped to 32767 as a
        // 16-bit decoder would have to do.
        return int32_t(std::clamp(v, -32768.0, 32767.0));
    }
    default: ADD_FAILURE() << "format " << f->format; return 0;
    }
}

// Feeds the packets one by one and collects frames after each. If the decoder does not open, the
// result has 0 channels and no samples and the reason is in error, so callers check these before
// using it.
Pcm Decode(const TDecoderChoice& choice, const Stream& s, AVDictionary** options = nullptr,
           QString* error = nullptr) {
    Pcm out;
    auto dec = OpenDecoder(choice, s.par, error, options);
    if (!dec) return out;
    AVPacket* p = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    // Empties the decoder before the next packet goes in. Channels and format are those of the
    // last frame received.
    auto take = [&] {
        while (dec->ReceiveFrame(f) == 0) {
            out.channels = f->ch_layout.nb_channels;
            out.format = f->format;
            for (int i = 0; i < f->nb_samples; ++i)
                for (int c = 0; c < out.channels; ++c) out.samples.push_back(ToS16(f, i, c));
            av_frame_unref(f);
        }
    };
    for (const QByteArray& data : s.packets) {
        // av_new_packet adds the zeroed padding behind the data that FFmpeg's bit readers may run
        // into; a packet pointing straight at the QByteArray would lack it.
        av_new_packet(p, int(data.size()));
        memcpy(p->data, data.constData(), size_t(data.size()));
        EXPECT_EQ(dec->SendPacket(p), 0);
        av_packet_unref(p);
        take();
    }
    // A null packet marks the end of the stream, so that frames still held back come out in the
    // last take.
    dec->SendPacket(nullptr);
    take();
    av_frame_free(&f);
    av_packet_free(&p);
    return out;
}

// Largest difference of any channel after the best alignment within 2048
// samples (FAAD2 and FFmpeg start with different delays).
int MaxDiffAligned(const Pcm& a, const Pcm& b, int* lagOut) {
    // FAAD2 hands mono out as two equal channels (its parametric-stereo path).
    const int ch = a.channels, chb = b.channels;
    // Lengths in samples per channel. Both channel counts must be nonzero here, which the caller
    // asserts before it calls.
    const int na = int(a.samples.size()) / ch, nb = int(b.samples.size()) / chb;
    // The alignment is judged on 4096 samples from the middle, far from the start-up and the end,
    // where the decoders may differ.
    const int mid = std::min(na, nb) / 2, win = 4096;
    int bestLag = 0;
    double best = 1e300;
    // Tries each shift and keeps the one with the least squared error. A positive lag means that b
    // runs late: sample i of a is matched with sample i + lag of b.
    for (int lag = -2048; lag <= 2048; ++lag) {
        double sum = 0;
        for (int i = mid; i < mid + win; ++i) {
            const int j = i + lag;
            if (j < 0 || j >= nb || i >= na) continue;
            // The first channel is enough to find the shift, as a delay moves all channels of a
            // decoder alike.
            const double d = a.samples[size_t(i * ch)] - b.samples[size_t(j * chb)];
            sum += d * d;
        }
        if (sum < best) {
            best = sum;
            bestLag = lag;
        }
    }
    *lagOut = bestLag;
    int worst = 0;
    // With the shift fixed, every channel is compared, leaving out 2048 samples at each end. If b
    // is mono, both channels of a are held against its only one.
    for (int i = 2048; i < na - 2048; ++i) {
        const int j = i + bestLag;
        if (j < 0 || j >= nb) continue;
        for (int c = 0; c < ch; ++c)
            worst = std::max(worst, std::abs(a.samples[size_t(i * ch + c)] -
                                              b.samples[size_t(j * chb + (chb == 1 ? 0 : c))]));
    }
    return worst;
}

TEST(AacDecoder, AgreesWithFfmpegInEveryLayout) {
    const AVCodec* ffaac = avcodec_find_decoder(AV_CODEC_ID_AAC);
    ASSERT_NE(ffaac, nullptr);
    for (bool mp4 : {false, true}) {
        for (int which = 0; which < 3; ++which) {
            const QString file = AacFixture(which, mp4);
            SCOPED_TRACE(file.toStdString());
            ASSERT_FALSE(file.isEmpty());
            Stream s;
            ReadStream(file, s);
            // An AAC frame holds 1024 samples, so two seconds at 48000 Hz make about 94 packets;
            // 50 only guards against a broken fixture.
            ASSERT_GT(s.packets.size(), 50u);
            // MP4 keeps the decoder configuration once, in the extradata, while ADTS repeats it in
            // each frame header. The two containers thus take the decoder through both ways of
            // being set up.
            EXPECT_EQ(s.par->extradata_size > 0, mp4);
            TDecoderChoice ours;
            ours.own = mp4 ? &Mpeg4AacCodec : &AacCodec;
            TDecoderChoice theirs;
            theirs.ffmpeg = ffaac;
            QString error;
            const Pcm a = Decode(ours, s, nullptr, &error);
            ASSERT_TRUE(error.isEmpty()) << error.toStdString();
            const Pcm b = Decode(theirs, s);
            // These must be ASSERTs: MaxDiffAligned divides by both channel counts. Our decoder
            // gives two channels even for mono, hence the max with 2.
            ASSERT_EQ(a.channels, std::max(kChannels[which], 2));
            ASSERT_EQ(b.channels, kChannels[which]);
            EXPECT_EQ(a.format, AV_SAMPLE_FMT_S16);
            // Both hold (about) the whole 2 s.
            EXPECT_GT(int(a.samples.size()) / a.channels, 94000);
            int lag = 0;
            EXPECT_LE(MaxDiffAligned(a, b, &lag), 4);
            EXPECT_LE(std::abs(lag), 2048);
        }
    }
}

// A context driven through the record's functions directly.
struct Direct {
    // Declared before init, as the constructor needs the context. Private data is allocated by
    // hand because no OpenDecoder call does it here.
    AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
    int init = -1;
    explicit Direct(const QByteArray& extradata = {}) {
        ctx->priv_data = av_mallocz(sizeof(TAacPrivate));
        if (!extradata.isEmpty()) {
            // FFmpeg expects zeroed padding behind the extradata. The block must come from
            // av_malloc, as avcodec_free_context releases it.
            ctx->extradata = static_cast<uint8_t*>(av_mallocz(size_t(extradata.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
            memcpy(ctx->extradata, extradata.constData(), size_t(extradata.size()));
            ctx->extradata_size = int(extradata.size());
        }
        init = AacInit(ctx);
    }
    // AacClose comes first, while the private data it works on still exists; then that data goes,
    // then the context. This also runs after a failed AacInit.
    ~Direct() {
        AacClose(ctx);
        av_freep(&ctx->priv_data);
        avcodec_free_context(&ctx);
    }
    // outSize carries the room in bytes in and the bytes written out; the return value is the
    // input consumed. The buffer is static, so each call overwrites the last output, and capacity
    // must not exceed 192000.
    int Decode(const QByteArray& in, int* outSize, int capacity = 192000) {
        static uint8_t out[192000];
        *outSize = capacity;
        return AacDecode(ctx, out, outSize, reinterpret_cast<const uint8_t*>(in.constData()), int(in.size()));
    }
};

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Reads the 13-bit frame length, header included, from bytes 3 to 5: 2 bits, 8 bits, 3 bits. With
// low bits 0 in byte 3, then 0x2E and 0xBF, it is 0 + 368 + 5 = 373. At least six bytes must
// follow at.
int AdtsLength(const QByteArray& b, int at) {
    const auto* p = reinterpret_cast<const uint8_t*>(b.constData()) + at;
    return ((p[3] & 3) << 11) | (p[4] << 3) | (p[5] >> 5);
}

TEST(AacDecoder, FindsTheStreamBehindGarbage) {
    const QByteArray adts = ReadAll(AacFixture(1, false));
    ASSERT_GT(adts.size(), 1000);
    const int first = AdtsLength(adts, 0);
    Direct d;
    ASSERT_EQ(d.init, 0);
    int outSize = 0;
    // The 400 bytes after the first frame belong to the second and must stay unused, so exactly
    // the ten garbage bytes and one frame count as consumed.
    EXPECT_EQ(d.Decode(QByteArray("0123456789") + adts.left(first + 400), &outSize), 10 + first);
    // Without extradata, rate and channels can only have come from the frame header found behind
    // the garbage.
    EXPECT_EQ(d.ctx->sample_rate, 48000);
    EXPECT_EQ(d.ctx->ch_layout.nb_channels, 2);
    // Less room than the frame decodes to: the output is cut to the room.
    const int second = AdtsLength(adts, first);
    // 1024 stereo samples in 16 bits would need 4096 bytes. The frame still counts as consumed in
    // full; what did not fit is not offered again.
    EXPECT_EQ(d.Decode(adts.mid(first, second), &outSize, 1000), second);
    EXPECT_EQ(outSize, 1000);

    const uint8_t sync[] = {'x', 'y', 0xFF, 0xF1, 0, 0, 'A', 'D', 'I', 'F', 0, 0};
    EXPECT_EQ(AacFindSync(sync, sizeof sync), 2);
    // The offset counts from the pointer passed in. Starting at 0xF1 the ADTS sync word is cut in
    // half, so the next match is ADIF, three bytes on.
    EXPECT_EQ(AacFindSync(sync + 3, sizeof sync - 3), 3);
    const uint8_t layer1[] = {0xFF, 0xF3, 0, 0, 0};  // layer bits set: no ADTS
    EXPECT_EQ(AacFindSync(layer1, sizeof layer1), 0);
    // 0xFF 0xF1 0x00 begins like a header, but three bytes are too few to be accepted.
    EXPECT_EQ(AacFindSync(sync + 2, 3), 0);
}

TEST(AacDecoder, OutputFormatsAndDownMix) {
    Stream stereo, surround;
    ReadStream(AacFixture(1, false), stereo);
    ReadStream(AacFixture(2, true), surround);
    TDecoderChoice ours;
    ours.own = &AacCodec;
    const Pcm reference = Decode(ours, stereo);
    ASSERT_FALSE(reference.samples.empty());
    struct Case {
        const char* request;
        int format;
        bool logged;
    };
    // A request that cannot be met falls back to 16 bits: u8 with a log line, planar float without
    // one.
    const Case cases[] = {{"u8", AV_SAMPLE_FMT_S16, true},
                          {"s16", AV_SAMPLE_FMT_S16, false},
                          {"s32", AV_SAMPLE_FMT_S32, false},
                          {"flt", AV_SAMPLE_FMT_FLT, false},
                          {"fltp", AV_SAMPLE_FMT_S16, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        // Made anew for each case, so a line logged for u8 cannot count for the formats after it.
        LogLines log;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "request_sample_fmt", c.request, 0);
        const Pcm got = Decode(ours, stereo, &options);
        av_dict_free(&options);
        EXPECT_EQ(got.format, c.format);
        EXPECT_EQ(log.Has("FAAD2 doesn't support 8 bits output"), c.logged);
        // Must stop the test on a mismatch, because the loop below indexes reference by the length
        // of got.
        ASSERT_EQ(got.samples.size(), reference.samples.size());
        int worst = 0;
        for (size_t i = 0; i < got.samples.size(); ++i)
            worst = std::max(worst, std::abs(got.samples[i] - reference.samples[i]));
        // One step is allowed for the rounding in ToS16, which truncates 32-bit samples and rounds
        // float ones.
        EXPECT_LE(worst, 1);
    }

    TDecoderChoice mp4;
    mp4.own = &Mpeg4AacCodec;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "request_channel_layout", "3", 0);  // front left | front right
    const Pcm down = Decode(mp4, surround, &options);
    av_dict_free(&options);
    EXPECT_EQ(down.channels, 2);
    EXPECT_GT(down.samples.size(), 90000u * 2);

    // An option nobody takes is refused, as for FFmpeg's decoders.
    av_dict_set(&options, "no_such_option", "1", 0);
    QString error;
    EXPECT_EQ(OpenDecoder(mp4, surround.par, &error, &options), nullptr);
    EXPECT_TRUE(error.contains("no_such_option")) << error.toStdString();
    av_dict_free(&options);
}

TEST(AacDecoder, Failures) {
    {
        LogLines log;
        // The length is given because the bytes are zeros, which would otherwise end the string
        // and leave no configuration at all.
        Direct broken(QByteArray("\x00\x00", 2));
        EXPECT_EQ(broken.init, -1);
        EXPECT_TRUE(log.Has("Failed to initialize the FAAD2 decoder"));
    }
    Stream mp4;
    ReadStream(AacFixture(1, true), mp4);
    ASSERT_GT(mp4.packets.size(), 10u);
    const QByteArray adts = ReadAll(AacFixture(1, false));
    // Frames lie back to back, so each header is found at the sum of the lengths before it: 0,
    // first, first + second.
    const int first = AdtsLength(adts, 0);
    const int second = AdtsLength(adts, first);
    const int third = AdtsLength(adts, first + second);

    // A damaged frame with a configuration: no samples, nothing said.
    {
        Direct d(QByteArray(reinterpret_cast<const char*>(mp4.par->extradata), mp4.par->extradata_size));
        ASSERT_EQ(d.init, 0);
        int outSize = 0;
        // A good frame first, so the decoder is running when the damage arrives. The log starts
        // after it and holds only what the bad frame causes.
        d.Decode(mp4.packets[0], &outSize);
        LogLines log;
        const QByteArray bad(mp4.packets[1].size(), '\xFF');
        d.Decode(bad, &outSize);
        EXPECT_EQ(outSize, 0);
        EXPECT_TRUE(log.Lines().isEmpty()) << log.Lines().join('\n').toStdString();
        // The same decoder takes the next good packet without being reopened.
        d.Decode(mp4.packets[2], &outSize);
        EXPECT_GT(outSize, 0);
    }
    // The same without one: the resync line, and the next frame decodes.
    {
        Direct d;
        int outSize = 0;
        EXPECT_EQ(d.Decode(adts.left(first), &outSize), first);
        QByteArray bad = adts.mid(first, second);
        // The 7-byte ADTS header stays intact, so sync word and length still hold and decoding
        // fails in the payload.
        for (int i = 7; i < bad.size(); ++i) bad[i] = '\xFF';
        LogLines log;
        d.Decode(bad, &outSize);
        EXPECT_EQ(outSize, 0);
        EXPECT_TRUE(log.Has("trying to resync!")) << log.Lines().join('\n').toStdString();
        // The same frame is sent three times and consumed whole each time; only the output of the
        // last one is checked.
        for (int i = 0; i < 3; ++i) {  // FAAD2 needs a frame to fill its overlap again
            EXPECT_EQ(d.Decode(adts.mid(first + second, third), &outSize), third);
        }
        EXPECT_GT(outSize, 0);
    }
}

TEST(AacDecoder, RecordsAndRegistration) {
    EXPECT_STREQ(AacCodec.name, "AAC (MPEG2/4 Advanced Audio Coding)");
    EXPECT_STREQ(Mpeg4AacCodec.name, "MPEG4 AAC (MPEG2/4 Advanced Audio Coding)");
    EXPECT_EQ(AacCodec.id, CODEC_ID_AAC);
    EXPECT_EQ(Mpeg4AacCodec.id, CODEC_ID_MPEG4AAC);
    test::KeptFFmpegRegistry kept;
    // The registry is emptied first, so that the fixed positions checked below do not depend on
    // what was registered earlier.
    ShutdownFFmpegRegistry();
    RegisterInputPlugins();
    const auto& r = FFmpegRegistry();
    ASSERT_GE(r.size(), 3u);
    // Right after the DVD demuxer, not preferred.
    EXPECT_EQ(r[1].Record, &AacCodec);
    EXPECT_EQ(r[2].Record, &Mpeg4AacCodec);
    EXPECT_FALSE(r[1].Priority);
    EXPECT_FALSE(r[2].Priority);
    // FFmpeg's decoder answers first; ours stays reachable.
    EXPECT_NE(FindDecoder(CODEC_ID_AAC).ffmpeg, nullptr);
    EXPECT_EQ(FindOwnDecoder(CODEC_ID_AAC), &AacCodec);
    EXPECT_EQ(FindOwnDecoder(CODEC_ID_MPEG4AAC), &Mpeg4AacCodec);
    ShutdownFFmpegRegistry();
}

// Random damage and truncation of an ADTS stream, with and without a
// configuration: no crash, no read past a buffer (run under the asan preset).
TEST(AacDecoder, SurvivesDamage) {
    const QByteArray adts = ReadAll(AacFixture(2, false));
    Stream mp4;
    ReadStream(AacFixture(2, true), mp4);
    ASSERT_GT(adts.size(), 1000);
    // A fixed seed makes every run damage the same bytes, so a failure can be repeated.
    std::mt19937 rng(77);
    LogLines quiet;  // the resync lines
    for (int round = 0; round < 30; ++round) {
        QByteArray d = adts.left(20000);
        // Overwrites 1 to 40 bytes anywhere, headers included. d is a copy, so each round starts
        // again from the undamaged stream.
        for (int i = 0, n = 1 + int(rng() % 40); i < n; ++i) d[int(rng() % uint32_t(d.size()))] = char(rng());
        if (round % 3 == 0) d.truncate(int(rng() % uint32_t(d.size())));
        Direct dec;
        // Pieces of 1 to 2000 bytes are cut without regard to frame borders. guard ends the loop
        // after 1000 calls if the decoder takes only a few bytes at a time.
        for (int at = 0, guard = 0; at < d.size() && guard < 1000; ++guard) {
            const int piece = std::min<int>(int(d.size()) - at, 1 + int(rng() % 2000));
            int outSize = 0;
            const int used = dec.Decode(d.mid(at, piece), &outSize);
            ASSERT_GE(used, 0);
            ASSERT_LE(used, piece);
            // Moves on by at least one byte, as a call may consume nothing and the loop would
            // stand still.
            at += std::max(used, 1);
        }
        Direct withConfig(QByteArray(reinterpret_cast<const char*>(mp4.par->extradata), mp4.par->extradata_size));
        for (int i = 0; i < 20 && i < int(mp4.packets.size()); ++i) {
            QByteArray p = mp4.packets[size_t(i)];
            // The empty check keeps the modulo from dividing by zero; the + 1 in the next line
            // does the same and lets a packet keep its full length.
            for (int k = 0, n = int(rng() % 8); k < n && !p.isEmpty(); ++k) p[int(rng() % uint32_t(p.size()))] = char(rng());
            if (rng() % 4 == 0) p.truncate(int(rng() % uint32_t(p.size() + 1)));
            int outSize = 0;
            withConfig.Decode(p, &outSize);
        }
    }
}

// ---- the own-decoder frame building, through a test-only codec -------------

constexpr int kProbeFrames = 5;

// Takes over whatever format was requested, which lets the test choose the decoder's format
// through the request_sample_fmt option.
int ProbeInit(AVCodecContext* ctx) {
    ctx->sample_fmt = ctx->request_sample_fmt;
    av_channel_layout_uninit(&ctx->ch_layout);
    av_channel_layout_default(&ctx->ch_layout, 2);
    ctx->sample_rate = 8000;
    return 0;
}

// Writes kProbeFrames stereo frames whose bytes count up.
int ProbeDecode(AVCodecContext* ctx, void* out, int* outSize, const uint8_t*, int size) {
    // Counts at least two bytes a sample: u8 and s16 give 20 bytes, s32 and flt 40. The u8 output
    // therefore holds ten frames, not five.
    const int bytes = std::max(av_get_bytes_per_sample(ctx->sample_fmt), 2) * 2 * kProbeFrames;
    for (int i = 0; i < bytes; ++i) static_cast<uint8_t*>(out)[i] = uint8_t(i + 1);
    *outSize = bytes;
    return size;
}

// Value-initialised, so callbacks and fields not set here are null or zero. The test hands the
// record to OpenDecoder itself and does not look it up by id.
const TOwnCodec kProbeCodec = [] {
    TOwnCodec c{};
    c.name = "format probe";
    c.long_name = "format probe";
    c.type = AVMEDIA_TYPE_AUDIO;
    c.id = CODEC_ID_PCM_S16LE;
    c.init = ProbeInit;
    c.decode = ProbeDecode;
    return c;
}();

TEST(OwnDecoderFormats, FramesCarryTheDecodersFormat) {
    const std::pair<const char*, AVSampleFormat> cases[] = {{"u8", AV_SAMPLE_FMT_U8},
                                                           {"s16", AV_SAMPLE_FMT_S16},
                                                           {"s32", AV_SAMPLE_FMT_S32},
                                                           {"flt", AV_SAMPLE_FMT_FLT},
                                                           {"s16p", AV_SAMPLE_FMT_S16}};
    for (const auto& [request, expected] : cases) {
        SCOPED_TRACE(request);
        AVDictionary* options = nullptr;
        av_dict_set(&options, "request_sample_fmt", request, 0);
        TDecoderChoice choice;
        choice.own = &kProbeCodec;
        QString error;
        // No stream parameters are passed; layout and rate come from ProbeInit alone.
        auto dec = OpenDecoder(choice, nullptr, &error, &options);
        av_dict_free(&options);
        ASSERT_NE(dec, nullptr) << error.toStdString();
        AVPacket* p = av_packet_alloc();
        av_new_packet(p, 4);
        ASSERT_EQ(dec->SendPacket(p), 0);
        AVFrame* f = av_frame_alloc();
        ASSERT_EQ(dec->ReceiveFrame(f), 0);
        EXPECT_EQ(f->format, expected);
        const int bps = av_get_bytes_per_sample(expected);
        // The frame count follows from bytes and delivered format: u8 gives 2 * 5 / 1 = 10, s32
        // gives 4 * 5 / 4 = 5, and s16p, delivered packed, 2 * 5 / 2 = 5.
        EXPECT_EQ(f->nb_samples, std::max(av_get_bytes_per_sample(AVSampleFormat(dec->Context()->sample_fmt)), 2) *
                                     kProbeFrames / bps);
        // Compares raw bytes over both channels, so a conversion, a swap or a lost sample on the
        // way into the frame would show.
        for (int i = 0; i < f->nb_samples * 2 * bps; ++i) ASSERT_EQ(f->data[0][i], uint8_t(i + 1)) << i;
        av_frame_free(&f);
        av_packet_free(&p);
    }
}

}  // namespace
}  // namespace kf
