// Per-stream parse modes of the own-demuxer records: a toy demuxer hands out an
// elementary stream in fixed-size pieces, and full mode must give back the
// frames ffprobe finds in the same file.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "foundation/own_demuxer.h"
#include "input/demux/U_IFODemux.h"
#include "support/fixtures.h"

namespace kf {
namespace {

struct ToySetup {
    AVCodecID codec = AV_CODEC_ID_MP2;
    TParseMode mode = TParseMode::Full;
    int piece = 1000;
};
ToySetup g_setup;

class TToyChunker : public TOwnDemuxer {
public:
    int ReadHeader(AVFormatContext* s) override
    {
        AVStream* st = avformat_new_stream(s, nullptr);
        st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        st->codecpar->codec_id = g_setup.codec;
        st->time_base = AVRational{1, 90000};
        SetParseMode(0, g_setup.mode);
        return 0;
    }
    int ReadPacket(AVFormatContext* s, AVPacket* packet) override
    {
        const int64_t pos = avio_tell(s->pb);
        const int r = av_get_packet(s->pb, packet, g_setup.piece);
        if (r <= 0)
            return AVERROR_EOF;
        packet->stream_index = 0;
        packet->pts = packet->dts = pos;  // marks each piece by where it began
        return 0;
    }
    int ReadSeek(AVFormatContext* s, int, int64_t, int) override
    {
        return avio_seek(s->pb, 0, SEEK_SET) < 0 ? -1 : 0;
    }

protected:
    std::unique_ptr<TOwnFrameParser> CreateOwnParser(AVCodecID id) override
    {
        return id == AV_CODEC_ID_DTS ? CreateDtsFrameParser() : nullptr;
    }
};

TOwnInputFormat MakeToy()
{
    TOwnInputFormat r;
    MakeOwnInputFormat(r, {"kfchunker", "Toy chunker", nullptr, 0, nullptr,
                           [] { return static_cast<TOwnDemuxer*>(new TToyChunker); }, true});
    return r;
}
TOwnInputFormat g_toy = MakeToy();

std::vector<QByteArray> FfprobeFrames(const QString& path)
{
    const test::ToolResult r = test::RunTool(
        "ffprobe",
        {"-v", "error", "-show_packets", "-show_data_hash", "sha256", "-of", "json", path});
    EXPECT_TRUE(r.ok());
    std::vector<QByteArray> h;
    for (const QJsonValue& v : QJsonDocument::fromJson(r.out)["packets"].toArray())
        h.push_back(v.toObject()["data_hash"].toString().section(':', 1).toLatin1());
    return h;
}

struct Got {
    std::vector<QByteArray> hashes;
    std::vector<int> sizes;
    int keys = 0;
    int64_t firstPts = AV_NOPTS_VALUE;
};

Got ReadToy(const QString& path, int seekAfter = -1)
{
    Got g;
    AVFormatContext* ctx = nullptr;
    EXPECT_EQ(avformat_open_input(&ctx, path.toUtf8().constData(), &g_toy.format, nullptr), 0);
    if (!ctx)
        return g;
    AVPacket* p = av_packet_alloc();
    int n = 0;
    while (av_read_frame(ctx, p) >= 0) {
        if (g.firstPts == AV_NOPTS_VALUE)
            g.firstPts = p->pts;
        g.hashes.push_back(
            QCryptographicHash::hash(QByteArray(reinterpret_cast<const char*>(p->data), p->size),
                                     QCryptographicHash::Sha256)
                .toHex());
        g.sizes.push_back(p->size);
        g.keys += (p->flags & AV_PKT_FLAG_KEY) != 0;
        av_packet_unref(p);
        if (++n == seekAfter) {
            // Back to the start: nothing the parser held may leak into what follows.
            EXPECT_GE(av_seek_frame(ctx, 0, 0, AVSEEK_FLAG_BACKWARD), 0);
            g = Got{};
        }
    }
    av_packet_free(&p);
    avformat_close_input(&ctx);
    return g;
}

TEST(OwnDemuxerParsing, FullModeGivesWholeFrames)
{
    struct Case {
        const char* name;
        AVCodecID codec;
        QStringList encode;
        int piece;
    };
    const Case cases[] = {
        {"parse_tone.mp2", AV_CODEC_ID_MP2, {"-c:a", "mp2", "-b:a", "128k", "-f", "mp2"}, 1000},
        {"parse_tone.ac3", AV_CODEC_ID_AC3, {"-c:a", "ac3", "-b:a", "192k", "-f", "ac3"}, 333},
        // Ours: FFmpeg 5.1 takes no parser of ours, so the wrapper drives it.
        {"parse_tone.dts", AV_CODEC_ID_DTS, {"-c:a", "dca", "-strict", "-2", "-f", "dts"}, 2500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = test::FfmpegFixture(
            c.name, QStringList{"-f", "lavfi", "-i", "sine=f=440:r=48000", "-t", "2", "-ac", "2"} +
                        c.encode);
        ASSERT_FALSE(file.isEmpty());
        const std::vector<QByteArray> expected = FfprobeFrames(file);
        ASSERT_GT(expected.size(), 20u);
        g_setup = {c.codec, TParseMode::Full, c.piece};
        const Got full = ReadToy(file);
        EXPECT_EQ(full.hashes, expected);  // the last frame too: the parser is drained
        EXPECT_EQ(full.keys, int(expected.size()));
        EXPECT_EQ(full.firstPts, 0);
        EXPECT_EQ(ReadToy(file, 7).hashes, expected);

        g_setup.mode = TParseMode::Headers;
        const Got raw = ReadToy(file);
        ASSERT_FALSE(raw.sizes.empty());
        EXPECT_EQ(raw.sizes.front(), c.piece);
    }
}

// A codec FFmpeg has no parser for (ADPCM) in full mode: its pieces are
// handed on as they are, to the end of the input (the end once drained a
// parser that was never there).
TEST(OwnDemuxerParsing, FullModeWithoutAParserHandsPiecesOn)
{
    const QString file = test::FfmpegFixture(
        "parse_tone.mp2", {"-f", "lavfi", "-i", "sine=f=440:r=48000", "-t", "2", "-ac", "2",
                           "-c:a", "mp2", "-b:a", "128k", "-f", "mp2"});
    ASSERT_FALSE(file.isEmpty());
    const qint64 bytes = QFileInfo(file).size();
    for (const AVCodecID codec : {AV_CODEC_ID_ADPCM_IMA_WAV, AV_CODEC_ID_PCM_S24LE}) {
        SCOPED_TRACE(avcodec_get_name(codec));
        g_setup = {codec, TParseMode::Full, 1000};
        const Got got = ReadToy(file);
        ASSERT_EQ(got.sizes.size(), size_t((bytes + 999) / 1000));
        EXPECT_EQ(got.sizes.front(), 1000);
        EXPECT_EQ(got.sizes.back(), int(bytes - (bytes - 1) / 1000 * 1000));
        EXPECT_EQ(got.firstPts, 0);
    }
}

}  // namespace
}  // namespace kf
