/*
 * Checks the RealAudio and RealVideo decoder records against the shared FFmpeg registry, against
 * codec libraries hidden on purpose, and against what the ffmpeg tool decodes. The registry test
 * needs a freshly filled list, so its fixture clears and refills the process-wide one; the other
 * tests take the records directly. Refusals are judged by the return code together with the line
 * left in the log. The decoding test follows two paths over the same file: ToolFrameMd5 collects
 * hashes from the tool, OurFrameMd5 demuxes, decodes, packs and hashes in process, and the two
 * lists must agree in order and length.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
}

#include "foundation/U_FFMPEG_DLL_Loader.h"
#include "foundation/ffmpeg_binding.h"
#include "foundation/ffmpeg_decoder.h"
#include "foundation/ffmpeg_handles.h"
#include "foundation/ffmpeg_io.h"
#include "platform/stream.h"

#include <QFile>
#include "input/codecs/U_RealAudio_decoder.h"
#include "input/codecs/U_RealVideo_decoder.h"
#include "input/codecs/codec_libraries.h"
#include "input/demux/U_real_demuxer.h"
#include "input/input_plugins.h"
#include "real_test_util.h"
#include "support/fixtures.h"
#include "support/kept_ffmpeg_registry.h"

namespace kf {
namespace {

using namespace kf::test;

class RealRecords : public ::testing::Test {
protected:
    // A member of the fixture is destroyed after TearDown has run, so this object outlives the
    // shutdown below.
    KeptFFmpegRegistry kept;
    void SetUp() override {
        // Cleared before registering, so the positions the test compares come from this one
        // registration and not from what an earlier test put in the list.
        ShutdownFFmpegRegistry();
        RegisterInputPlugins();
    }
    void TearDown() override { ShutdownFFmpegRegistry(); }
};

// Finds a record by address, not by name: the three audio records share one name, so a name could
// not tell them apart. An unregistered record gives -1.
int Position(const void* record) {
    const auto& r = FFmpegRegistry();
    for (size_t i = 0; i < r.size(); ++i)
        if (r[i].Record == record) return int(i);
    return -1;
}

TEST_F(RealRecords, OrderFlagsAndLookUp) {
    const TOwnCodec* cook = RealAudioDecoderRecord(CODEC_ID_COOK);
    const TOwnCodec* atrac3 = RealAudioDecoderRecord(CODEC_ID_ATRAC3);
    const TOwnCodec* sipr = RealAudioDecoderRecord(CODEC_ID_SIPR);
    const TOwnCodec* rv8 = RealVideoDecoderRecord(CODEC_ID_RV20);
    const TOwnCodec* rv9 = RealVideoDecoderRecord(CODEC_ID_RV30);
    const TOwnCodec* rv10 = RealVideoDecoderRecord(CODEC_ID_RV40);
    const std::vector<std::pair<const void*, bool>> expected = {
        {cook, true}, {atrac3, true}, {sipr, true}, {RealDemuxerFormat(), true},
        {rv8, false}, {rv9, false}, {rv10, false}};
    // Starting at -1 makes an absent first record fail too, because Position also answers -1 and
    // the comparison is strict.
    int last = -1;
    for (const auto& [record, priority] : expected) {
        const int at = Position(record);
        // Demands rising positions, not neighbouring ones, so other plugins may sit between these
        // records. It has to stop the test on failure, since a position of -1 would index the
        // registry on the next line.
        ASSERT_GT(at, last);
        EXPECT_EQ(FFmpegRegistry()[size_t(at)].Priority, priority);
        last = at;
    }
    for (const TOwnCodec* a : {cook, atrac3, sipr}) EXPECT_STREQ(a->name, "Real audio / SIPR");
    EXPECT_STREQ(rv8->name, "Real Video 8");
    EXPECT_STREQ(rv9->name, "Real Video 9");
    EXPECT_STREQ(rv10->name, "Real Video 10");
    EXPECT_STREQ(RealDemuxerFormat()->name, "Real");
    EXPECT_STREQ(RealDemuxerFormat()->long_name, "Real Video demuxer");
    EXPECT_EQ(RealDemuxerFormat()->flags, AVFMT_SHOW_IDS);

    // Preferred audio records come before FFmpeg's; FFmpeg's video decoders before ours.
    EXPECT_EQ(FindDecoder(CODEC_ID_COOK).own, cook);
    EXPECT_EQ(FindDecoder(CODEC_ID_SIPR).own, sipr);
    // The RV20 record is registered without priority, so the general search stops at FFmpeg's
    // decoder; the own-only search further down still reaches records of this kind.
    EXPECT_EQ(FindDecoder(CODEC_ID_RV20).own, nullptr);
    EXPECT_NE(FindDecoder(CODEC_ID_RV20).ffmpeg, nullptr);
    EXPECT_EQ(FindOwnDecoder(CODEC_ID_RV30), rv9);
    EXPECT_EQ(FindOwnDecoder(CODEC_ID_ATRAC3), atrac3);
    EXPECT_EQ(FindOwnDecoder(CODEC_ID_MPEG2VIDEO), nullptr);

    // FFmpeg probes our demuxer first for RealMedia.
    const QByteArray file = QByteArray(".RMF\0\0\0\x12", 8) + QByteArray(64, '\0');
    // libavformat requires zeroed padding behind a probe buffer. The size given below stays at 72
    // bytes (8 of header and 64 of zeros), so the padding is readable but does not count as file
    // content.
    QByteArray padded = file + QByteArray(AVPROBE_PADDING_SIZE, '\0');
    AVProbeData pd{};
    pd.buf = reinterpret_cast<unsigned char*>(padded.data());
    pd.buf_size = file.size();
    pd.filename = "x.rm";
    int score = 0;
    EXPECT_EQ(ProbeInputFormat(&pd, true, &score), RealDemuxerFormat());

    // The input path (our I/O over a stream, probing through the registry) reaches it too.
    QFile rm(RealFixtureRv20Ac3());
    ASSERT_TRUE(rm.open(QIODevice::ReadOnly));
    AvFormatContextPtr ctx;
    QString error;
    ASSERT_EQ(OpenAvInput(std::make_unique<TMemoryStream>(rm.readAll()), QStringLiteral("a.rm"), nullptr, ctx,
                          &error),
              0)
        << error.toStdString();
    EXPECT_EQ(ctx->iformat, RealDemuxerFormat());
    InputFile theirs(RealFixtureRv20Ac3(), FFmpegRm());
    ASSERT_EQ(theirs.error, 0);
    // Packets are joined per stream before comparing, so the check is about the bytes delivered
    // and not about where one packet ends and the next begins.
    const auto o = ReadPackets(ctx.get());
    const auto t = ReadPackets(theirs.ctx);
    EXPECT_EQ(Concat(OfStream(o, 0)), Concat(OfStream(t, 0)));
    EXPECT_EQ(Concat(OfStream(o, 1)), Concat(OfStream(t, 1)));
}

// Builds an unopened context that carries just the id and the extradata; callers add size, rate
// and block size themselves. Empty extradata leaves the pointer null and the size 0, which the
// refusal rows use as a case of its own.
AvCodecContextPtr Context(CodecID id, const QByteArray& extradata = {}) {
    AvCodecContextPtr ctx(avcodec_alloc_context3(nullptr));
    ctx->codec_id = ToAVCodecID(id);
    if (!extradata.isEmpty()) {
        // libavcodec expects extradata from its own allocator, because it frees it with the
        // context, and with zeroed padding behind it. The size set below leaves the padding out.
        ctx->extradata = static_cast<uint8_t*>(av_mallocz(size_t(extradata.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
        memcpy(ctx->extradata, extradata.constData(), size_t(extradata.size()));
        ctx->extradata_size = extradata.size();
    }
    return ctx;
}

TEST(RealDecoders, RefusalRows) {
    // Eight bytes, the smallest length the extradata check accepts, so rows using it get past that
    // check to the one they are about.
    const QByteArray rvExtra = QByteArray::fromHex("0000000820103001");
    // The field record picks which decoder record is opened, while id goes into the context; they
    // differ just in the row that hands RV10 to the RV20 record. Two rows also hide pncrt.dll yet
    // expect the extradata or version message, which pins those checks ahead of loading the
    // runtime.
    struct Case {
        const char* name;
        CodecID record;
        CodecID id;
        QByteArray extradata;
        int width, height, blockAlign;
        QStringList missing;
        int result;
        const char* line;
    } cases[] = {
        {"cook library missing", CODEC_ID_COOK, CODEC_ID_COOK, QByteArray(8, '\0'), 0, 0, 256, {"cook3260.dll"}, -2,
         "Real audio support DLL (cook3260.dll) not found - load code -1128613112"},
        {"atrac3 library missing, any case", CODEC_ID_ATRAC3, CODEC_ID_ATRAC3, {}, 0, 0, 256, {"COOK3260.DLL"}, -2,
         "Real audio support DLL (cook3260.dll) not found"},
        {"block size 0", CODEC_ID_COOK, CODEC_ID_COOK, QByteArray(8, '\0'), 0, 0, 0, {}, -2,
         "RA decoder: init decoder failed, error code: "},
        {"FFmpeg refuses cook", CODEC_ID_COOK, CODEC_ID_COOK, {}, 0, 0, 256, {}, -2,
         "RA decoder: init decoder failed, error code: "},
        {"4-byte extradata, checked first", CODEC_ID_RV20, CODEC_ID_RV20, QByteArray(4, '\0'), 176, 144, 0,
         {"pncrt.dll"}, -5, "RV extradata missing, must be 8 bytes or higher."},
        {"not a Real video id", CODEC_ID_RV20, CODEC_ID_RV10, rvExtra, 176, 144, 0, {"pncrt.dll"}, -5,
         "unknown real video version"},
        {"runtime missing", CODEC_ID_RV20, CODEC_ID_RV20, rvExtra, 176, 144, 0, {"pncrt.dll"}, -5,
         "Real video support DLL (Pncrt.dll) not found - load code -1128613112"},
        {"RV20 library missing", CODEC_ID_RV20, CODEC_ID_RV20, rvExtra, 176, 144, 0, {"drv23260.dll"}, -5,
         "Real video support DLL (drv23260.dll) not found - load code -1128613112"},
        {"RV30 library missing", CODEC_ID_RV30, CODEC_ID_RV30, rvExtra, 176, 144, 0, {"drv33260.dll"}, -5,
         "Real video support DLL (drv33260.dll) not found - load code -1128613112"},
        {"RV40 library missing", CODEC_ID_RV40, CODEC_ID_RV40, rvExtra, 176, 144, 0, {"Drv43260.dll"}, -5,
         "Real video support DLL (drv43260.dll) not found"},
        {"FFmpeg refuses 0x0", CODEC_ID_RV20, CODEC_ID_RV20, rvExtra, 0, 0, 0, {}, -5,
         "Could not open Real Video Decoder, code "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TOwnCodec* record = c.record == CODEC_ID_COOK || c.record == CODEC_ID_ATRAC3 || c.record == CODEC_ID_SIPR
                                      ? RealAudioDecoderRecord(c.record)
                                      : RealVideoDecoderRecord(c.record);
        ASSERT_NE(record, nullptr);
        // Lives for one pass of the loop, so a library hidden for one row is back before the next.
        // The checks after the loop depend on that as well.
        ScopedMissingCodecLibraries missing(c.missing);
        for (const QString& name : c.missing) EXPECT_TRUE(CodecLibraryVersion(name).isEmpty());
        RealLogCatcher log;
        AvCodecContextPtr ctx = Context(c.id, c.extradata);
        ctx->width = c.width;
        ctx->height = c.height;
        ctx->block_align = c.blockAlign;
        ctx->sample_rate = 44100;
        av_channel_layout_default(&ctx->ch_layout, 2);
        // The audio rows expect -2 and the video rows -5 whatever the cause, so the log line is
        // what tells one refusal from another.
        EXPECT_EQ(record->open_backed(ctx.get(), nullptr), c.result);
        EXPECT_TRUE(log.Has(QString::fromLatin1(c.line))) << log.Lines().join(QLatin1Char('\n')).toStdString();
    }
    EXPECT_FALSE(CodecLibraryVersion("cook3260.dll").isEmpty());
    // Starts at a value that is neither expected result, so the 0 below proves that the call wrote
    // it on success.
    int code = 1;
    EXPECT_TRUE(CodecLibraryAvailable("drv23260.dll", "rv20", &code));
    EXPECT_EQ(code, 0);
    // The library is the same one that was just found; an unknown decoder name alone is enough to
    // make it unavailable.
    EXPECT_FALSE(CodecLibraryAvailable("drv23260.dll", "no-such-decoder", &code));
    EXPECT_EQ(code, AVERROR_DECODER_NOT_FOUND);
}

// The rows stand on both sides of each threshold: 12249 gives flavour 3 but 12248 gives 1, 7497
// gives 1 but 7496 gives 0, and 5753 gives 0 but 5752 gives 2. Flavour numbers therefore do not
// rise with the rate, and a rate of 0 falls into the lowest band.
TEST(RealDecoders, SiprFlavourEdges) {
    struct Case {
        int64_t bitRate;
        int flavour;
        int64_t nominal;
    } cases[] = {{12249, 3, 16000}, {12248, 1, 8500}, {7497, 1, 8500}, {7496, 0, 6500},
                 {5753, 0, 6500},   {5752, 2, 5000},  {0, 2, 5000}};
    for (const Case& c : cases) {
        EXPECT_EQ(RealSiprFlavour(c.bitRate), c.flavour) << c.bitRate;
        // The nominal rate the record hands FFmpeg's sipr, and what its block size makes of it.
        AvCodecContextPtr ctx = Context(CODEC_ID_SIPR, QByteArray(4, '\0'));
        // Opening replaces this value: 12248 goes in and 8500 is expected back.
        ctx->bit_rate = c.bitRate;
        ctx->block_align = 40;  // none of sipr's own block sizes: it goes by the rate
        ctx->sample_rate = 16000;
        av_channel_layout_default(&ctx->ch_layout, 1);
        ASSERT_EQ(RealAudioDecoderRecord(CODEC_ID_SIPR)->open_backed(ctx.get(), nullptr), 0);
        EXPECT_EQ(ctx->bit_rate, c.nominal);
        EXPECT_EQ(ctx->bits_per_coded_sample, 16);  // 0 becomes 16
    }
}

// The hashes of ffmpeg's framemd5 muxer over a file's video.
QStringList ToolFrameMd5(const QString& path) {
    // Passthrough timing keeps the tool from repeating or dropping frames to even out the rate,
    // which would break the one-to-one comparison with our list.
    const ToolResult r = RunTool("ffmpeg", {"-v", "error", "-i", path, "-map", "0:v", "-fps_mode", "passthrough",
                                            "-f", "framemd5", "-"});
    EXPECT_TRUE(r.ok()) << r.err.constData();
    QStringList out;
    // The muxer writes comment lines starting with # and then one comma-separated line a frame
    // with the hash last, so the last field is all that is kept.
    for (const QByteArray& line : r.out.split('\n'))
        if (!line.isEmpty() && !line.startsWith('#')) out << QString::fromLatin1(line.split(',').last().trimmed());
    return out;
}

// Decodes a file's video through our demuxer and the given decoder choice.
QStringList OurFrameMd5(const QString& path, const TDecoderChoice& choice, QString* name = nullptr,
                        bool* own = nullptr) {
    QStringList out;
    InputFile in(path, RealDemuxerFormat());
    // A non-fatal check with a return after it, because gtest's fatal assertions work only in
    // functions returning void. The caller then sees an empty list, which differs from the
    // expected one.
    EXPECT_EQ(in.error, 0);
    if (in.error < 0) return out;
    int index = -1;
    for (unsigned i = 0; i < in.ctx->nb_streams; ++i)
        if (in.ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) index = int(i);
    QString error;
    auto decoder = OpenDecoder(choice, in.ctx->streams[index]->codecpar, &error);
    EXPECT_TRUE(decoder) << error.toStdString();
    if (!decoder) return out;
    if (name) *name = decoder->Name();
    if (own) *own = decoder->IsOwn();
    AvFramePtr frame(av_frame_alloc());
    AVPacket* pkt = av_packet_alloc();
    // Takes out whatever frames are ready until the decoder returns something other than 0, since
    // one packet may yield none or several.
    const auto take = [&] {
        while (decoder->ReceiveFrame(frame.get()) == 0) {
            const auto fmt = AVPixelFormat(frame->format);
            // Alignment 1 packs the rows without the padding that linesize may include. The tool
            // hashes packed pictures, so padding bytes would change every hash.
            const int size = av_image_get_buffer_size(fmt, frame->width, frame->height, 1);
            QByteArray buf(size, '\0');
            av_image_copy_to_buffer(reinterpret_cast<uint8_t*>(buf.data()), size, frame->data, frame->linesize, fmt,
                                    frame->width, frame->height, 1);
            uint8_t md5[16];
            av_md5_sum(md5, reinterpret_cast<const uint8_t*>(buf.constData()), size);
            out << QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(md5), 16).toHex());
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(in.ctx, pkt) >= 0) {
        if (pkt->stream_index == index) {
            EXPECT_EQ(decoder->SendPacket(pkt), 0);
            take();
        }
        av_packet_unref(pkt);
    }
    // A null packet tells the decoder that the input is over, and the second drain collects frames
    // it was still holding back for reordering.
    decoder->SendPacket(nullptr);
    take();
    av_packet_free(&pkt);
    return out;
}

// The rv20 file and its repacked forms through our demuxer and "Real Video 8",
// the rv10 track through FFmpeg's rv10: frames as the ffmpeg tool decodes them.
TEST(RealDecoders, DecodeLikeFFmpeg) {
    const QString rv20 = RealFixtureRv20Ac3();
    const QStringList expected = ToolFrameMd5(rv20);
    // Fixing the count first keeps two empty lists from passing as equal when both the tool and
    // our path fail.
    ASSERT_EQ(expected.size(), 20);
    TDecoderChoice choice;
    choice.own = RealVideoDecoderRecord(CODEC_ID_RV20);
    QString name;
    bool own = false;
    EXPECT_EQ(OurFrameMd5(rv20, choice, &name, &own), expected);
    EXPECT_EQ(name, "Real Video 8");
    EXPECT_TRUE(own);
    // FFmpeg's rv20 takes each slice-table entry for a slice that may run on into
    // the next one only: two fragments decode, three fragments of one slice cannot.
    for (int fragments : {1, 2}) EXPECT_EQ(OurFrameMd5(Rv20Repacked(fragments), choice), expected) << fragments;

    const QString rv10 = RealFixtureRv10Ra144();
    TDecoderChoice ffmpeg;
    ffmpeg.ffmpeg = avcodec_find_decoder(AV_CODEC_ID_RV10);
    const QStringList expected10 = ToolFrameMd5(rv10);
    ASSERT_EQ(expected10.size(), 20);
    EXPECT_EQ(OurFrameMd5(rv10, ffmpeg), expected10);
}

}  // namespace
}  // namespace kf
