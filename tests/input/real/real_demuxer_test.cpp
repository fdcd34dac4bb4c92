#include <gtest/gtest.h>

#include <QFile>
#include <QRandomGenerator>

#include "foundation/ffmpeg_binding.h"
#include "input/demux/U_real_demuxer.h"
#include "real_test_util.h"
#include "support/rm_writer.h"

namespace kf {
namespace {

using namespace kf::test;

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ---- the ffmpeg-made files against FFmpeg's own reading -----------------------------------

TEST(RealDemuxer, HeaderMatchesFFmpegs) {
    for (const QString& path : {RealFixtureRv20Ac3(), RealFixtureRv10Ra144()}) {
        SCOPED_TRACE(path.toStdString());
        InputFile ours(path, RealDemuxerFormat());
        InputFile theirs(path, FFmpegRm());
        ASSERT_EQ(ours.error, 0);
        ASSERT_EQ(theirs.error, 0);
        ASSERT_EQ(ours.ctx->nb_streams, theirs.ctx->nb_streams);
        for (unsigned i = 0; i < theirs.ctx->nb_streams; ++i) {
            const AVCodecParameters* t = theirs.ctx->streams[i]->codecpar;
            AVStream* st = ours.StreamById(theirs.ctx->streams[i]->id);
            ASSERT_NE(st, nullptr);
            const AVCodecParameters* o = st->codecpar;
            SCOPED_TRACE(avcodec_get_name(t->codec_id));
            EXPECT_EQ(st->time_base.num, 1);
            EXPECT_EQ(st->time_base.den, 1000);
            EXPECT_EQ(o->codec_type, t->codec_type);
            if (t->codec_id == AV_CODEC_ID_RA_144)
                EXPECT_EQ(o->codec_id, AV_CODEC_ID_NONE);  // "lpcJ" in a version-4 header is no codec of ours
            else
                EXPECT_EQ(o->codec_id, t->codec_id);
            EXPECT_EQ(o->sample_rate, t->sample_rate);
            EXPECT_EQ(o->ch_layout.nb_channels, t->ch_layout.nb_channels);
            EXPECT_EQ(o->width, t->width);
            EXPECT_EQ(o->height, t->height);
            EXPECT_EQ(o->sample_aspect_ratio.num, 0);  // the size is no aspect
            EXPECT_EQ(o->block_align, t->block_align);
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(o->extradata), o->extradata_size),
                      QByteArray(reinterpret_cast<const char*>(t->extradata), t->extradata_size));
            if (t->codec_type == AVMEDIA_TYPE_VIDEO) {
                EXPECT_EQ(av_q2d(st->avg_frame_rate), av_q2d(theirs.ctx->streams[i]->avg_frame_rate));
                EXPECT_EQ(o->codec_tag, t->codec_tag);
            }
        }
    }
}

TEST(RealDemuxer, PacketsMatchFFmpegs) {
    const QString path = RealFixtureRv20Ac3();
    InputFile ours(path, RealDemuxerFormat());
    InputFile theirs(path, FFmpegRm());
    ASSERT_EQ(ours.error, 0);
    ASSERT_EQ(theirs.error, 0);
    int end = 0;
    const auto o = ReadPackets(ours.ctx, &end);
    EXPECT_EQ(end, AVERROR_EOF);
    const auto t = ReadPackets(theirs.ctx);
    for (unsigned i = 0; i < theirs.ctx->nb_streams; ++i) {
        const AVStream* st = theirs.ctx->streams[i];
        const auto ov = OfStream(o, st->id), tv = OfStream(t, st->id);
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            ASSERT_EQ(ov.size(), tv.size());
            ASSERT_GT(ov.size(), 10u);
            for (size_t k = 0; k < ov.size(); ++k) {
                SCOPED_TRACE(k);
                EXPECT_EQ(ov[k].data, tv[k].data);  // slice table included
                EXPECT_EQ(ov[k].pts, tv[k].pts);
                EXPECT_EQ(ov[k].key, tv[k].key);
            }
        } else {
            // FFmpeg runs its AC-3 parser over "dnet"; the bytes are the same.
            ASSERT_FALSE(ov.empty());
            EXPECT_EQ(Concat(ov), Concat(tv));
            EXPECT_EQ(ov.front().pts, 0);
        }
    }
}

TEST(RealDemuxer, Probe) {
    struct Case {
        QByteArray bytes;
        int score;
    } cases[] = {
        {QByteArray(".RMF\0\0", 6), 0},
        {QByteArray(".RMF\0\0\0", 7), 100},
        {QByteArray(".RMF\0\x01\0", 7), 0},
        {QByteArray(".RMP\0\0\0\0", 8), 0},
    };
    for (const Case& c : cases) {
        QByteArray padded = c.bytes + QByteArray(AVPROBE_PADDING_SIZE, '\0');
        AVProbeData pd{};
        pd.buf = reinterpret_cast<unsigned char*>(padded.data());
        pd.buf_size = c.bytes.size();
        EXPECT_EQ(RealProbe(&pd), c.score) << c.bytes.toHex().constData();
    }
}

}  // namespace
}  // namespace kf
