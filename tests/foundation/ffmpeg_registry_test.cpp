/*
 * Covers the start-up registry, the look-ups that choose between our own and FFmpeg's demuxers and
 * decoders, and our own ones running behind FFmpeg's interfaces. Fakes with adjustable probe
 * scores show the look-up order, a toy container goes through OpenAvInput, and small old-style
 * decoders go through the send and receive calls. The registry is process-wide and freezes at
 * start-up, so the fixture shuts it down around each test, and several tests do so again between
 * cases.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libpostproc/postprocess.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <QCoreApplication>
#include <QFile>

#include "foundation/U_FFMPEG_DLL_Loader.h"
#include "foundation/ffmpeg_binding.h"
#include "foundation/ffmpeg_decoder.h"
#include "foundation/ffmpeg_io.h"
#include "foundation/own_demuxer.h"
#include "support/fixtures.h"
#include "support/kept_ffmpeg_registry.h"

namespace kf {
namespace {

// ---- fakes -------------------------------------------------------------------------

int g_fakeScore[2];
// Probe callbacks are plain function pointers without state, so the tests set the scores through a
// global array.
int ProbeA(const AVProbeData*) { return g_fakeScore[0]; }
int ProbeB(const AVProbeData*) { return g_fakeScore[1]; }

// The null in the place of the factory means these formats can be looked up but not opened.
TOwnInputFormat MakeFake(const char* name, int (*probe)(const AVProbeData*), const char* ext) {
    TOwnInputFormat r;
    MakeOwnInputFormat(r, {name, name, ext, 0, probe, nullptr, false});
    return r;
}
// The registry works with the address of the format member, so the fakes live as globals rather
// than inside a test.
TOwnInputFormat g_fakeA = MakeFake("fake_a", ProbeA, "fka");
// Uses an extension that FFmpeg also knows, so the two compete for it.
TOwnInputFormat g_fakeB = MakeFake("fake_b", ProbeB, "mka");

// Consumes the whole input and outputs nothing; the look-up tests never run it.
int NoDecode(AVCodecContext*, void*, int* size, const uint8_t*, int n) {
    *size = 0;
    return n;
}
// Two decoders share an id that FFmpeg can decode too, while the third has an id without an FFmpeg
// decoder. Together they cover the look-up order.
const TOwnCodec g_ownMp2a{"own_mp2_a", "", AVMEDIA_TYPE_AUDIO, CODEC_ID_MP2, 0, nullptr, NoDecode, nullptr, 0};
const TOwnCodec g_ownMp2b{"own_mp2_b", "", AVMEDIA_TYPE_AUDIO, CODEC_ID_MP2, 0, nullptr, NoDecode, nullptr, 0};
const TOwnCodec g_ownVox{"own_voxware", "", AVMEDIA_TYPE_AUDIO, CODEC_ID_VOXWARE, 0, nullptr, NoDecode, nullptr, 0};

// Starts each test with an empty registry. Tear-down also removes the replaced version source,
// which would otherwise make start-up in later tests see the wrong library versions.
class Registry : public ::testing::Test {
protected:
    test::KeptFFmpegRegistry kept;
    void SetUp() override { ShutdownFFmpegRegistry(); }
    void TearDown() override {
        SetFFmpegVersionSource(nullptr);
        ShutdownFFmpegRegistry();
    }
};

// The cluster test asks for the same fixture name with the same arguments, so keep the two alike.
QString PsFixture() {
    return test::FfmpegFixture(
        QStringLiteral("h3_ps.mpg"),
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=3", "-f", "lavfi", "-i",
         "sine=frequency=440:duration=3", "-c:v", "mpeg2video", "-b:v", "300k", "-c:a", "ac3",
         "-b:a", "96k", "-f", "vob"});
}

// Gives an empty array when the file cannot be opened.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ---- registration and start-up ---------------------------------------------------

TEST_F(Registry, DuplicatesAndFreezing) {
    EXPECT_TRUE(RegisterDemuxer(&g_fakeA.format, true));
    // The address alone makes an entry a duplicate; asking for another kind and priority does not
    // help.
    EXPECT_FALSE(AvRegisterEntry(FFREG_CODEC, &g_fakeA.format, false)) << "same address";
    EXPECT_TRUE(RegisterCodec(&g_ownMp2a, false));
    ASSERT_EQ(FFmpegRegistry().size(), 2u);
    // Entries keep the order in which they were registered, which later decides between equals.
    EXPECT_EQ(FFmpegRegistry()[0].Kind, FFREG_DEMUXER);
    EXPECT_TRUE(FFmpegRegistry()[0].Priority);

    LoadAndRegister(false);
    EXPECT_FALSE(FFmpegRegistered()) << "only start-up's forced call registers";
    LoadAndRegister(true);
    EXPECT_TRUE(FFmpegRegistered());
    EXPECT_EQ(FFmpegLoadMessage(), QStringLiteral("All DLL Loaded"));
    // Entries can be added only before start-up. A late one is refused and the list stays as it
    // was.
    EXPECT_FALSE(RegisterCodec(&g_ownVox, true)) << "frozen after start-up";
    EXPECT_EQ(FFmpegRegistry().size(), 2u);
}

TEST_F(Registry, VersionChecks) {
    // These are the versions of the libraries actually loaded, so they must pass; the failing sets
    // below are copies with one field changed.
    const TFFmpegVersions good{avutil_version(),  avcodec_version(),    avformat_version(),
                               swscale_version(), swresample_version(), postproc_version()};
    SetFFmpegVersionSource([=] { return good; });
    LoadAndRegister(true);
    EXPECT_EQ(FFmpegLoadMessage(), QStringLiteral("All DLL Loaded"));
    ShutdownFFmpegRegistry();

    // Each library with a run-time major one off from the build's.
    struct Case {
        // A pointer to member lets one loop body alter a different library's version in each case.
        unsigned TFFmpegVersions::*field;
        const char* lib;
        unsigned builtMajor;
        bool required;
    };
    const Case cases[] = {
        {&TFFmpegVersions::avutil, "avutil", LIBAVUTIL_VERSION_MAJOR, true},
        {&TFFmpegVersions::avcodec, "avcodec", LIBAVCODEC_VERSION_MAJOR, true},
        {&TFFmpegVersions::avformat, "avformat", LIBAVFORMAT_VERSION_MAJOR, true},
        {&TFFmpegVersions::swresample, "swresample", LIBSWRESAMPLE_VERSION_MAJOR, true},
        {&TFFmpegVersions::swscale, "swscale", LIBSWSCALE_VERSION_MAJOR, false},
        {&TFFmpegVersions::postproc, "postproc", LIBPOSTPROC_VERSION_MAJOR, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lib);
        TFFmpegVersions bad = good;
        // Compatibility hangs on the major version, so being newer than the build is refused as
        // well.
        bad.*c.field = AV_VERSION_INT(c.builtMajor + 1, 0, 0);
        SetFFmpegVersionSource([=] { return bad; });
        LoadAndRegister(true);
        // A bad version of a required library stops registration. For the scaler and the
        // postprocessor start-up goes on and just that library is marked unusable.
        EXPECT_EQ(FFmpegRegistered(), !c.required);
        // The message names the library file with the major version the build needs, not the one
        // that was found.
        EXPECT_TRUE(FFmpegLoadMessage().startsWith(
            QStringLiteral("lib%1.so.%2 failed to load - ").arg(QLatin1String(c.lib)).arg(c.builtMajor)))
            << FFmpegLoadMessage().toStdString();
        EXPECT_EQ(SwScaleUsable(), c.field != &TFFmpegVersions::swscale);
        EXPECT_EQ(PostProcUsable(), c.field != &TFFmpegVersions::postproc);
        // Start-up has to be undone here so that the next case runs its version check anew.
        ShutdownFFmpegRegistry();
    }

    TFFmpegVersions badScale = good;
    // An older major with a high minor must fail too, as a minor version cannot make up for it.
    badScale.swscale = AV_VERSION_INT(LIBSWSCALE_VERSION_MAJOR - 1, 9, 0);
    SetFFmpegVersionSource([=] { return badScale; });
    LoadAndRegister(true);
    uint8_t px[3] = {};
    TAvPicture a, b;
    AvPictureFill(&a, px, AV_PIX_FMT_GRAY8, 1, 1);
    AvPictureFill(&b, px, AV_PIX_FMT_GRAY8, 1, 1);
    // Even a conversion that changes nothing must be refused, because the scaler may not be called
    // at all in this state.
    EXPECT_FALSE(SwsConvertPicture(&b, AV_PIX_FMT_GRAY8, &a, AV_PIX_FMT_GRAY8, 1, 1));
}

// ---- look-up order ------------------------------------------------------------------

TEST_F(Registry, ProbeOrder) {
    const QByteArray data = ReadAll(PsFixture()).left(64 * 1024);
    ASSERT_FALSE(data.isEmpty());
    // FFmpeg's probe functions may read past the given size and expect zeros there. The padding is
    // not counted in buf_size.
    QByteArray padded = data + QByteArray(AVPROBE_PADDING_SIZE, '\0');
    AVProbeData pd{};
    pd.filename = "clip.vob";
    pd.buf = reinterpret_cast<unsigned char*>(padded.data());
    pd.buf_size = data.size();
    int ffScore = 0;
    // FFmpeg's own answer is the reference, and the fakes are scored relative to it.
    const AVInputFormat* ff = av_probe_input_format3(&pd, 1, &ffScore);
    ASSERT_TRUE(ff);
    // Keeps the fake's score above zero when it is set one below FFmpeg's.
    ASSERT_GT(ffScore, 1);

    struct Case {
        bool preferred;
        int delta;  // fake's score against FFmpeg's best
        bool ownWins;
    };
    // A preferred demuxer wins a tie with FFmpeg, while a non-preferred one needs a strictly
    // higher score. Neither can beat a better FFmpeg score.
    for (const Case c : {Case{true, 1, true}, Case{true, 0, true}, Case{true, -1, false},
                         Case{false, 1, true}, Case{false, 0, false}, Case{false, -1, false}}) {
        ShutdownFFmpegRegistry();
        RegisterDemuxer(&g_fakeA.format, c.preferred);
        g_fakeScore[0] = ffScore + c.delta;
        int score = 0;
        const AVInputFormat* got = ProbeInputFormat(&pd, true, &score);
        EXPECT_EQ(got, c.ownWins ? &g_fakeA.format : ff)
            << "preferred " << c.preferred << " delta " << c.delta;
        // The score returned is the winner's, so it is the higher of the two whichever side wins.
        EXPECT_EQ(score, std::max(ffScore, ffScore + c.delta));
    }

    // Among our own, the earlier of equal scores wins; a higher later one still wins.
    ShutdownFFmpegRegistry();
    RegisterDemuxer(&g_fakeA.format, false);
    RegisterDemuxer(&g_fakeB.format, false);
    g_fakeScore[0] = g_fakeScore[1] = ffScore + 5;
    EXPECT_EQ(ProbeInputFormat(&pd, true, nullptr), &g_fakeA.format);
    g_fakeScore[1] = ffScore + 6;
    EXPECT_EQ(ProbeInputFormat(&pd, true, nullptr), &g_fakeB.format);

    // Extension and name look-ups follow the same order.
    EXPECT_EQ(FindInputFormatByExtension(QStringLiteral("FKA")), &g_fakeA.format);
    // The upper-case FKA above matched too, as extensions are compared without regard to case.
    const AVInputFormat* ffMka = FindInputFormatByExtension(QStringLiteral("mka"));
    ASSERT_TRUE(ffMka);
    EXPECT_NE(ffMka, &g_fakeB.format) << "FFmpeg's comes before our non-preferred one";
    ShutdownFFmpegRegistry();
    // The same format registered as preferred now comes before FFmpeg's for its extension.
    RegisterDemuxer(&g_fakeB.format, true);
    EXPECT_EQ(FindInputFormatByExtension(QStringLiteral("mka")), &g_fakeB.format);
    EXPECT_EQ(FindInputFormat(QStringLiteral("fake_b")), &g_fakeB.format);
    // A name that none of our formats has falls through to FFmpeg.
    EXPECT_EQ(FindInputFormat(QStringLiteral("mpeg")), av_find_input_format("mpeg"));
}

// Decoders are tried in the order own preferred, FFmpeg's, own non-preferred. There are no scores,
// so between two preferred ones the earlier registration wins.
TEST_F(Registry, DecoderOrder) {
    const AVCodec* ffMp2 = avcodec_find_decoder(AV_CODEC_ID_MP2);
    ASSERT_TRUE(ffMp2);
    struct Case {
        std::vector<std::pair<const TOwnCodec*, bool>> registered;
        CodecID id;
        const TOwnCodec* own;
        const AVCodec* ffmpeg;
    };
    // The fourth case shows that preference outranks order: own_mp2_b is registered second but
    // chosen, because own_mp2_a is not preferred. In the last case nobody can decode the id and
    // both pointers are null.
    const Case cases[] = {
        {{}, CODEC_ID_MP2, nullptr, ffMp2},
        {{{&g_ownMp2a, true}}, CODEC_ID_MP2, &g_ownMp2a, nullptr},
        {{{&g_ownMp2a, false}}, CODEC_ID_MP2, nullptr, ffMp2},
        {{{&g_ownMp2a, false}, {&g_ownMp2b, true}}, CODEC_ID_MP2, &g_ownMp2b, nullptr},
        {{{&g_ownMp2a, true}, {&g_ownMp2b, true}}, CODEC_ID_MP2, &g_ownMp2a, nullptr},
        {{{&g_ownVox, false}}, CODEC_ID_VOXWARE, &g_ownVox, nullptr},
        {{}, CODEC_ID_VOXWARE, nullptr, nullptr},
    };
    int i = 0;
    for (const Case& c : cases) {
        ShutdownFFmpegRegistry();
        for (auto [rec, pref] : c.registered) RegisterCodec(rec, pref);
        const TDecoderChoice got = FindDecoder(c.id);
        EXPECT_EQ(got.own, c.own) << "case " << i;
        EXPECT_EQ(got.ffmpeg, c.ffmpeg) << "case " << i;
        ++i;
    }
}

// ---- an own demuxer opened by FFmpeg -------------------------------------------------

// Toy container: "KFTOY\0\0\0", then records of [u32 LE size][i64 LE pts ms][size bytes].
constexpr int kToyRecords = 25;
constexpr int kToyPayload = 160;  // 10 ms of 8 kHz mono 16-bit
// Size field 4, time stamp 8 and payload 160 make 172 bytes, so record i begins at byte 8 + i *
// 172. Seeking relies on this fixed length.
constexpr int kToyRecord = 12 + kToyPayload;
int g_toyCreated = 0;
int g_toyDestroyed = 0;

// Record i has the time i * 10 ms and a payload filled with the value i, so a reader can check
// both against its packet count. The integers are copied from memory and match the little-endian
// layout only on a little-endian machine.
QByteArray ToyFile() {
    QByteArray b("KFTOY\0\0\0", 8);
    for (int i = 0; i < kToyRecords; ++i) {
        const uint32_t size = kToyPayload;
        const int64_t pts = i * 10;
        b.append(reinterpret_cast<const char*>(&size), 4);
        b.append(reinterpret_cast<const char*>(&pts), 8);
        b.append(QByteArray(kToyPayload, static_cast<char>(i)));
    }
    return b;
}

// The smallest demuxer that exercises header, packets and seeking. Its constructor and destructor
// count, so the tests can see that each opening creates and deletes exactly one object.
class TToyDemuxer : public TOwnDemuxer {
public:
    TToyDemuxer() { ++g_toyCreated; }
    ~TToyDemuxer() override { ++g_toyDestroyed; }
    // Failure is signalled in two ways: by throwing an error with a text, or by returning a
    // negative FFmpeg code.
    int ReadHeader(AVFormatContext* s) override {
        uint8_t magic[8];
        if (avio_read(s->pb, magic, 8) != 8 || std::memcmp(magic, "KFTOY\0\0\0", 8) != 0)
            throw Error(QStringLiteral("not a toy file"));
        AVStream* st = avformat_new_stream(s, nullptr);
        if (!st) return AVERROR(ENOMEM);
        st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        st->codecpar->codec_id = ToAVCodecID(CODEC_ID_PCM_S16LE);
        st->codecpar->sample_rate = 8000;
        av_channel_layout_default(&st->codecpar->ch_layout, 1);
        avpriv_set_pts(st);
        return 0;
    }
    int ReadPacket(AVFormatContext* s, AVPacket* pkt) override {
        const uint32_t size = avio_rl32(s->pb);
        // avio_rl32 gives 0 at the end of data, which looks like an empty record, so the end flag
        // is checked before the size is used.
        if (avio_feof(s->pb)) return AVERROR_EOF;
        const int64_t pts = static_cast<int64_t>(avio_rl64(s->pb));
        // Refuses absurd lengths before a packet is allocated for them.
        if (size > 4096) return AVERROR_INVALIDDATA;
        const int r = av_get_packet(s->pb, pkt, static_cast<int>(size));
        if (r < 0) return r;
        // Stamps are stored in milliseconds and the stream's time base is 1/1000, so they need no
        // conversion.
        pkt->pts = pkt->dts = pts;
        pkt->stream_index = 0;
        return 0;
    }
    int ReadSeek(AVFormatContext* s, int, int64_t ts, int) override {
        // A time of 120 gives record 12, at byte 8 + 12 * 172 = 2072. The upper limit is one past
        // the last record, so a seek beyond the end leads to end of file on the next read.
        const int64_t index = std::clamp<int64_t>(ts / 10, 0, kToyRecords);
        return avio_seek(s->pb, 8 + index * kToyRecord, SEEK_SET) < 0 ? -1 : 0;
    }

private:
    static void avpriv_set_pts(AVStream* st) { st->time_base = AVRational{1, 1000}; }
};

// Looks at the first five characters only, whereas ReadHeader checks all eight; it still asks for
// eight bytes.
int ToyProbe(const AVProbeData* pd) {
    return pd->buf_size >= 8 && std::memcmp(pd->buf, "KFTOY", 5) == 0 ? AVPROBE_SCORE_MAX : 0;
}

// The factory makes a new demuxer for each opened file, so two open files share no state.
TOwnInputFormat MakeToy() {
    TOwnInputFormat r;
    MakeOwnInputFormat(r, {"kftoy", "Toy test container", "kft", 0, ToyProbe,
                           [] { return static_cast<TOwnDemuxer*>(new TToyDemuxer); }, true});
    return r;
}
TOwnInputFormat g_toy = MakeToy();

TEST_F(Registry, OwnDemuxerReadSeekClose) {
    g_toyCreated = g_toyDestroyed = 0;
    AvFormatContextPtr ctx;
    QString error;
    ASSERT_EQ(OpenAvInput(std::make_unique<TMemoryStream>(ToyFile()), QStringLiteral("a.kft"),
                          &g_toy.format, ctx, &error), 0)
        << error.toStdString();
    ASSERT_EQ(ctx->nb_streams, 1u);
    EXPECT_EQ(FromAVCodecID(ctx->streams[0]->codecpar->codec_id), CODEC_ID_PCM_S16LE);
    EXPECT_EQ(OwnDemuxerOf(ctx.get()) != nullptr, true);

    AvPacketPtr pkt = MakeAvPacket();
    int count = 0;
    int r;
    // The read result is kept so that a proper end of file can be told from an error that merely
    // stops the loop.
    while ((r = av_read_frame(ctx.get(), pkt.get())) >= 0) {
        EXPECT_EQ(pkt->pts, count * 10);
        EXPECT_EQ(pkt->data[0], count);
        ++count;
        av_packet_unref(pkt.get());
    }
    EXPECT_EQ(r, AVERROR_EOF);
    EXPECT_EQ(count, kToyRecords);

    // Record 12 begins exactly at this time, so the next packet must carry the same stamp.
    ASSERT_GE(av_seek_frame(ctx.get(), 0, 120, 0), 0);
    ASSERT_EQ(av_read_frame(ctx.get(), pkt.get()), 0);
    EXPECT_EQ(pkt->pts, 120);
    av_packet_unref(pkt.get());

    ctx.reset();
    EXPECT_EQ(g_toyCreated, 1);
    EXPECT_EQ(g_toyDestroyed, 1) << "close runs exactly once";

    // Probed through the registry, without naming the format.
    ShutdownFFmpegRegistry();
    RegisterDemuxer(&g_toy.format, true);
    // The extension bin says nothing about the format, so the content probe has to find it.
    ASSERT_EQ(OpenAvInput(std::make_unique<TMemoryStream>(ToyFile()), QStringLiteral("b.bin"),
                          nullptr, ctx, &error), 0)
        << error.toStdString();
    EXPECT_EQ(ctx->iformat, &g_toy.format);
    ctx.reset();

    // A failing header deletes the object once and leaves nothing open.
    g_toyCreated = g_toyDestroyed = 0;
    // The format is forced, so no probe rejects the data and ReadHeader itself has to throw. The
    // counters then show that the failing path still deletes the object.
    EXPECT_LT(OpenAvInput(std::make_unique<TMemoryStream>(QByteArray(100, 'z')),
                          QStringLiteral("c.kft"), &g_toy.format, ctx, &error), 0);
    EXPECT_FALSE(ctx);
    EXPECT_EQ(g_toyCreated, 1);
    EXPECT_EQ(g_toyDestroyed, 1);
}

// ---- decoders behind one interface ------------------------------------------------------

// An old-style audio decoder: consumes up to 3 bytes per call and outputs
// one sample per byte consumed, its value the byte.
int g_byteDecoderCalls = 0;
// Returns the bytes consumed and reports the output in bytes, two for each 16-bit sample. Input
// that is left over has to be offered again by the caller.
int ByteDecode(AVCodecContext*, void* out, int* outSize, const uint8_t* buf, int size) {
    ++g_byteDecoderCalls;
    const int n = std::min(size, 3);
    auto* samples = static_cast<int16_t*>(out);
    for (int i = 0; i < n; ++i) samples[i] = buf[i];
    *outSize = n * 2;
    return n;
}
// Neither consumes nor outputs, so a loop that waits for progress would never end.
int StuckDecode(AVCodecContext*, void*, int* outSize, const uint8_t*, int) {
    *outSize = 0;
    return 0;
}
// The 16 is the size in bytes of the private data set aside for the decoder, which is why the test
// below expects priv_data to be non-null.
const TOwnCodec g_byteCodec{"bytes", "", AVMEDIA_TYPE_AUDIO, CODEC_ID_VOXWARE, 16, nullptr, ByteDecode, nullptr, 0};
const TOwnCodec g_stuckCodec{"stuck", "", AVMEDIA_TYPE_AUDIO, CODEC_ID_VOXWARE, 0, nullptr, StuckDecode, nullptr, 0};

TEST_F(Registry, OwnDecoderThroughSendReceive) {
    AVCodecParameters* par = avcodec_parameters_alloc();
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->sample_rate = 8000;
    av_channel_layout_default(&par->ch_layout, 1);
    QString error;
    // The choice is filled in by hand, so the decoder does not need to be registered.
    auto dec = OpenDecoder(TDecoderChoice{nullptr, &g_byteCodec}, par, &error);
    ASSERT_TRUE(dec) << error.toStdString();
    EXPECT_TRUE(dec->IsOwn());
    EXPECT_NE(dec->Context()->priv_data, nullptr);

    AvPacketPtr pkt = MakeAvPacket();
    const uint8_t bytes[10] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    AvPacketSetData(pkt.get(), bytes, 10);
    pkt->pts = 500;
    ASSERT_EQ(dec->SendPacket(pkt.get()), 0);
    // Just one packet is held at a time; a new one is refused until its bytes are used up.
    EXPECT_EQ(dec->SendPacket(pkt.get()), AVERROR(EAGAIN)) << "bytes of the last packet are left";
    AvFramePtr frame = MakeAvFrame();
    std::vector<int> samples, sizes;
    int r;
    while ((r = dec->ReceiveFrame(frame.get())) == 0) {
        ASSERT_EQ(frame->format, AV_SAMPLE_FMT_S16);
        sizes.push_back(frame->nb_samples);
        // The packet's stamp belongs to its first frame, and the test makes no claim about the
        // later ones.
        if (sizes.size() == 1) {
            EXPECT_EQ(frame->pts, 500);
        }
        for (int i = 0; i < frame->nb_samples; ++i)
            samples.push_back(reinterpret_cast<int16_t*>(frame->data[0])[i]);
    }
    // Asks for more input, which is different from the end of the stream reported after the flush
    // below.
    EXPECT_EQ(r, AVERROR(EAGAIN));
    // 10 bytes at up to 3 per call need four calls.
    EXPECT_EQ(sizes, (std::vector<int>{3, 3, 3, 1}));
    EXPECT_EQ(samples, (std::vector<int>{10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
    // A null packet marks the end of input. From then on receiving reports end of file and further
    // packets are refused.
    EXPECT_EQ(dec->SendPacket(nullptr), 0);
    EXPECT_EQ(dec->ReceiveFrame(frame.get()), AVERROR_EOF);
    EXPECT_EQ(dec->SendPacket(pkt.get()), AVERROR_EOF);

    // A decoder that makes no progress must not hang the caller.
    auto stuck = OpenDecoder(TDecoderChoice{nullptr, &g_stuckCodec}, par, &error);
    ASSERT_TRUE(stuck);
    ASSERT_EQ(stuck->SendPacket(pkt.get()), 0);
    // The wrapper gives up on the packet instead of calling the decoder again without end.
    EXPECT_EQ(stuck->ReceiveFrame(frame.get()), AVERROR(EAGAIN));
    EXPECT_EQ(stuck->SendPacket(pkt.get()), 0) << "the undecodable rest was dropped";
    avcodec_parameters_free(&par);
}

// An old-style video decoder whose picture lies in its own buffer.
int GreyInit(AVCodecContext* ctx) {
    // The private buffer has 8 bytes, exactly 4x2 grey samples, so the size check below turns away
    // whatever would not fit.
    ctx->pix_fmt = AV_PIX_FMT_GRAY8;
    return ctx->width == 4 && ctx->height == 2 ? 0 : AVERROR_INVALIDDATA;
}
// Overwrites the same private buffer on each call and points the frame at it, with no reference
// count. The wrapper has to copy the pixels before the next call destroys them.
int GreyDecode(AVCodecContext* ctx, void* out, int* got, const uint8_t* buf, int size) {
    auto* own = static_cast<uint8_t*>(ctx->priv_data);  // 8 bytes of picture
    std::memset(own, buf[0], 8);
    auto* frame = static_cast<AVFrame*>(out);
    frame->data[0] = own;
    frame->linesize[0] = 4;
    frame->key_frame = 1;
    *got = 1;
    return size;
}
int g_greyClosed = 0;
// Counts its calls so that a missing or repeated close is noticed.
int GreyClose(AVCodecContext*) { return ++g_greyClosed, 0; }
const TOwnCodec g_greyCodec{"grey", "", AVMEDIA_TYPE_VIDEO, CODEC_ID_IV50, 8, GreyInit, GreyDecode, GreyClose, 0};

TEST_F(Registry, OwnVideoDecoderPicturesAreCopiedOut) {
    AVCodecParameters* par = avcodec_parameters_alloc();
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->width = 4;
    par->height = 2;
    QString error;
    g_greyClosed = 0;
    auto dec = OpenDecoder(TDecoderChoice{nullptr, &g_greyCodec}, par, &error);
    ASSERT_TRUE(dec) << error.toStdString();
    AvPacketPtr pkt = MakeAvPacket();
    AvFramePtr first = MakeAvFrame(), second = MakeAvFrame();
    const uint8_t a = 40, b = 90;
    AvPacketSetData(pkt.get(), &a, 1);
    pkt->pts = 7;
    ASSERT_EQ(dec->SendPacket(pkt.get()), 0);
    ASSERT_EQ(dec->ReceiveFrame(first.get()), 0);
    AvPacketSetData(pkt.get(), &b, 1);
    ASSERT_EQ(dec->SendPacket(pkt.get()), 0);
    ASSERT_EQ(dec->ReceiveFrame(second.get()), 0);
    // The first frame keeps its pixels although the decoder reused its buffer.
    EXPECT_EQ(first->format, AV_PIX_FMT_GRAY8);
    EXPECT_EQ(first->width, 4);
    // This is the last pixel of the copy, row 1 and column 3. It uses the copy's own linesize,
    // which may differ from the decoder's 4.
    EXPECT_EQ(first->data[0][first->linesize[0] + 3], 40);
    EXPECT_EQ(first->pts, 7);
    EXPECT_EQ(second->data[0][0], 90);
    dec.reset();
    EXPECT_EQ(g_greyClosed, 1);

    par->width = 5;  // init refuses: no close, nothing leaks
    EXPECT_FALSE(OpenDecoder(TDecoderChoice{nullptr, &g_greyCodec}, par, &error));
    // The count is still 1 from the first decoder, so a failed init was not followed by a close.
    EXPECT_EQ(g_greyClosed, 1);
    avcodec_parameters_free(&par);
}

// Writing through our I/O: a raw AC-3 file muxed into a memory stream reads
// back in ffprobe with every packet.
TEST_F(Registry, OutputContextWritesThroughOurStream) {
    const QString path = PsFixture();
    AvFormatContextPtr in;
    QString error;
    ASSERT_EQ(OpenAvInput(std::make_unique<TMemoryStream>(ReadAll(path)), path, nullptr, in, &error), 0);
    ASSERT_GE(avformat_find_stream_info(in.get(), nullptr), 0);
    const int audio = av_find_best_stream(in.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    ASSERT_GE(audio, 0);

    TMemoryStream sink;
    AVFormatContext* out = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&out, nullptr, "ac3", nullptr), 0);
    // The output context now holds the I/O context and CloseAvInput below takes both down. The
    // sink stays with the test, which reads it afterwards.
    out->pb = CreateAvIoContext(sink, true).release();
    AVStream* st = avformat_new_stream(out, nullptr);
    avcodec_parameters_copy(st->codecpar, in->streams[audio]->codecpar);
    // The tag belongs to the container it was read from; zero lets the muxer choose its own.
    st->codecpar->codec_tag = 0;
    ASSERT_GE(avformat_write_header(out, nullptr), 0);
    AvPacketPtr pkt = MakeAvPacket();
    int written = 0;
    while (av_read_frame(in.get(), pkt.get()) >= 0) {
        if (pkt->stream_index == audio) {
            // The output has a single stream, whatever index the audio had in the input.
            pkt->stream_index = 0;
            // The muxer may change the stream's time base while writing the header, so it is read
            // here and not earlier.
            av_packet_rescale_ts(pkt.get(), in->streams[audio]->time_base, st->time_base);
            // av_write_frame leaves the packet with the caller, so it is released below like the
            // skipped ones.
            ASSERT_GE(av_write_frame(out, pkt.get()), 0);
            ++written;
        }
        av_packet_unref(pkt.get());
    }
    ASSERT_GE(av_write_trailer(out), 0);
    CloseAvInput(out);
    EXPECT_EQ(out, nullptr);
    ASSERT_GT(written, 0);

    const QString copy = test::FixtureDir() + QStringLiteral("/h3_out_%1.ac3").arg(QCoreApplication::applicationPid());
    {
        // The inner scope closes the file, so its data is written out before ffprobe opens it.
        QFile f(copy);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(sink.Data());
    }
    const test::ToolResult probe = test::RunTool(
        "ffprobe", {"-v", "error", "-count_packets", "-show_entries", "stream=nb_read_packets",
                    "-of", "default=nw=1:nk=1", copy});
    // Removed before the checks, so a failing one leaves no file behind.
    QFile::remove(copy);
    ASSERT_TRUE(probe.ok()) << probe.err.toStdString();
    EXPECT_EQ(probe.out.trimmed().toInt(), written);
}

TEST_F(Registry, FFmpegDecoderThroughSameInterface) {
    const QString path = PsFixture();
    ASSERT_FALSE(path.isEmpty());
    const test::ToolResult probe = test::RunTool(
        "ffprobe", {"-v", "error", "-select_streams", "a:0", "-count_frames", "-show_entries",
                    "stream=nb_read_frames,codec_name", "-of", "default=nw=1", path});
    ASSERT_TRUE(probe.ok()) << probe.err.toStdString();
    ASSERT_TRUE(probe.out.contains("codec_name=ac3"));
    // 15 is the length of the searched name with its equals sign. If the rest is not a plain
    // number, toInt gives 0 and the next check stops the test.
    const int expectedFrames = probe.out.mid(probe.out.indexOf("nb_read_frames=") + 15).trimmed().toInt();
    ASSERT_GT(expectedFrames, 0);

    AvFormatContextPtr ctx;
    QString error;
    ASSERT_EQ(OpenAvInput(std::make_unique<TMemoryStream>(ReadAll(path)), path, nullptr, ctx, &error), 0)
        << error.toStdString();
    ASSERT_GE(avformat_find_stream_info(ctx.get(), nullptr), 0);
    const int audio = av_find_best_stream(ctx.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    ASSERT_GE(audio, 0);
    EXPECT_EQ(FromAVCodecID(ctx->streams[audio]->codecpar->codec_id), CODEC_ID_AC3);
    auto dec = OpenDecoder(ctx->streams[audio]->codecpar, &error);
    ASSERT_TRUE(dec) << error.toStdString();
    EXPECT_FALSE(dec->IsOwn());

    AvPacketPtr pkt = MakeAvPacket();
    AvFramePtr frame = MakeAvFrame();
    int frames = 0;
    // Receives until the decoder asks for more or ends, because one packet may yield several
    // frames or none.
    auto drain = [&] {
        while (dec->ReceiveFrame(frame.get()) == 0) ++frames;
    };
    while (av_read_frame(ctx.get(), pkt.get()) >= 0) {
        if (pkt->stream_index == audio) {
            // Must always be accepted, since the decoder was drained after the packet before.
            EXPECT_EQ(dec->SendPacket(pkt.get()), 0);
            drain();
        }
        av_packet_unref(pkt.get());
    }
    // Flushes out frames the decoder still holds; without it the total could fall short of
    // ffprobe's count.
    dec->SendPacket(nullptr);
    drain();
    EXPECT_EQ(frames, expectedFrames);
}

}  // namespace
}  // namespace kf
