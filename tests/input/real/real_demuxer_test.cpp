#include <gtest/gtest.h>

#include <QFile>
#include <QRandomGenerator>

extern "C" {
#include <libavutil/intreadwrite.h>
}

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

QByteArray Counter(int n, int start) {
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i) b[i] = char(start + i);
    return b;
}

// The four de-interleaved tracks and an AAC track, counter bytes as payloads.
struct AudioTrackCase {
    const char* name;
    RmAudioHeader header;
    int payloadSize;  // per data packet
    AVCodecID id;
};

std::vector<AudioTrackCase> AudioCases() {
    std::vector<AudioTrackCase> v;
    RmAudioHeader cook;
    cook.interleaver = "genr";
    cook.codec = "cook";
    cook.codedFrameSize = 64;
    cook.subPacketHeight = 4;
    cook.audioFrameSize = 64;
    cook.subPacketSize = 16;
    cook.codecData = QByteArray::fromHex("0100000300000000");
    v.push_back({"cook", cook, 64, AV_CODEC_ID_COOK});
    RmAudioHeader atrc = cook;
    atrc.codec = "atrc";
    atrc.codecData = QByteArray::fromHex("01000000000100000000000000");
    v.push_back({"atrc", atrc, 64, AV_CODEC_ID_ATRAC3});
    RmAudioHeader sipr;
    sipr.interleaver = "sipr";
    sipr.codec = "sipr";
    sipr.flavour = 3;
    sipr.codedFrameSize = 40;
    sipr.subPacketHeight = 12;
    sipr.audioFrameSize = 40;
    sipr.subPacketSize = 40;
    sipr.sampleRate = 16000;
    sipr.channels = 1;
    sipr.codecData = QByteArray::fromHex("01020304");
    v.push_back({"sipr", sipr, 40, AV_CODEC_ID_SIPR});
    RmAudioHeader ra288;
    ra288.interleaver = "Int4";
    ra288.codec = "28_8";
    ra288.codedFrameSize = 20;
    ra288.subPacketHeight = 6;
    ra288.audioFrameSize = 60;
    ra288.subPacketSize = 20;
    ra288.sampleRate = 8000;
    ra288.channels = 1;
    v.push_back({"28_8", ra288, 60, AV_CODEC_ID_RA_288});
    return v;
}

RmAudioHeader AacHeader() {
    RmAudioHeader aac;
    aac.interleaver = "vbrs";
    aac.codec = "raac";
    aac.sampleRate = 44100;
    aac.codecData = QByteArray::fromHex("1210");
    return aac;
}

// Tracks 0-3 the de-interleaved ones (two superframes each), 4 AAC (three
// packets of three sub-packets), indexed when asked.
RmFile AudioFile(bool index) {
    RmFile f;
    const auto cases = AudioCases();
    for (size_t t = 0; t < cases.size(); ++t)
        f.tracks.push_back({int(t), "audio/x-pn-realaudio", RmAudioTypeSpecific(cases[t].header)});
    f.tracks.push_back({4, "audio/x-pn-realaudio", RmAudioTypeSpecific(AacHeader())});
    int counter = 0;
    for (int sf = 0; sf < 2; ++sf) {
        for (size_t t = 0; t < cases.size(); ++t) {
            const int h = cases[t].header.subPacketHeight;
            for (int y = 0; y < h; ++y) {
                f.packets.push_back(RmData(int(t), uint32_t(sf * 1000 + y * 10), y == 0,
                                     Counter(cases[t].payloadSize, counter)));
                counter += cases[t].payloadSize;
            }
        }
        for (int k = 0; k < 2; ++k) {
            QByteArray payload;
            payload.append(char(0x00)).append(char(0x30));
            for (int n : {10, 20, 30}) payload.append(char(0)).append(char(n));
            payload.append(Counter(60, counter));
            counter += 60;
            f.packets.push_back(RmData(4, uint32_t(sf * 1000 + k * 500), true, payload));
        }
    }
    if (index) f.indexTracks = {0, 4};
    return f;
}

// The rv20 fixture's frames (without FFmpeg's slice table), their times and key flags.
struct Frames {
    QByteArray extradata;
    std::vector<Packet> packets;
};

Frames Rv20Frames() {
    Frames out;
    InputFile in(RealFixtureRv20Ac3(), FFmpegRm());
    if (in.error < 0) return out;
    for (unsigned i = 0; i < in.ctx->nb_streams; ++i) {
        const AVCodecParameters* par = in.ctx->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO)
            out.extradata = QByteArray(reinterpret_cast<const char*>(par->extradata), par->extradata_size);
    }
    for (Packet p : OfStream(ReadPackets(in.ctx), 0)) {
        const int slices = uint8_t(p.data[0]) + 1;
        p.data = p.data.mid(1 + 8 * slices);
        out.packets.push_back(p);
    }
    return out;
}

void PutNum(QByteArray& b, int v) {
    if (v < 0x4000) {
        b.append(char(0x40 | (v >> 8))).append(char(v));
    } else {
        b.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
    }
}

// The rv20 track repacked: each frame as three fragments (types 0, 0, 2) in
// data packets of their own, or whole frames (type 3) two to a data packet.
QString Rv20Repacked(bool threeFragments) {
    const Frames frames = Rv20Frames();
    RmFile f;
    f.tracks.push_back({0, "video/x-pn-realvideo", RmVideoTypeSpecific("RV20", 176, 144, 10, frames.extradata)});
    for (size_t i = 0; i < frames.packets.size(); ++i) {
        const Packet& p = frames.packets[i];
        const QByteArray& d = p.data;
        const int n = d.size();
        if (threeFragments) {
            const int a = n / 3, b = n / 3, c = n - a - b;
            const int offsets[] = {0, a, a + b};
            const int lengths[] = {a, b, c};
            for (int k = 0; k < 3; ++k) {
                QByteArray s;
                s.append(char((k == 2 ? 0x80 : 0x00) | 1));
                s.append(char(k + 1));
                PutNum(s, n);
                PutNum(s, k == 2 ? c : offsets[k]);
                s.append(char(i));
                s.append(d.mid(offsets[k], lengths[k]));
                f.packets.push_back(RmData(0, uint32_t(p.pts), p.key, s));
            }
        } else {
            QByteArray s;
            const size_t last = std::min(i + 2, frames.packets.size());
            for (size_t j = i; j < last; ++j) {
                s.append(char(0xC0));
                PutNum(s, frames.packets[j].data.size());
                PutNum(s, int(frames.packets[j].pts));
                s.append(char(j));
                s.append(frames.packets[j].data);
            }
            f.packets.push_back(RmData(0, uint32_t(p.pts), p.key, s));
            i = last - 1;
        }
    }
    return WriteTemp(threeFragments ? "rv20_002.rm" : "rv20_3.rm", f.Build());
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

TEST(RealDemuxer, AudioTracksMatchFFmpegs) {
    const QString path = WriteTemp("audio.rm", AudioFile(false).Build());
    InputFile ours(path, RealDemuxerFormat());
    InputFile theirs(path, FFmpegRm());
    ASSERT_EQ(ours.error, 0);
    ASSERT_EQ(theirs.error, 0);
    const auto o = ReadPackets(ours.ctx);
    const auto t = ReadPackets(theirs.ctx);
    const auto cases = AudioCases();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const AVCodecParameters* op = ours.StreamById(int(i))->codecpar;
        const AVCodecParameters* tp = theirs.StreamById(int(i))->codecpar;
        EXPECT_EQ(op->codec_id, cases[i].id);
        EXPECT_EQ(op->codec_id, tp->codec_id);
        EXPECT_EQ(op->sample_rate, tp->sample_rate);
        EXPECT_EQ(op->ch_layout.nb_channels, tp->ch_layout.nb_channels);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(op->extradata), op->extradata_size),
                  QByteArray(reinterpret_cast<const char*>(tp->extradata), tp->extradata_size));
        // Designed differences: the interleaver in the tag, SIPR's block size is the coded frame size.
        if (cases[i].id != AV_CODEC_ID_RA_288) {
            EXPECT_EQ(op->codec_tag, AV_RL32(cases[i].header.interleaver.constData()));
        }
        if (cases[i].id == AV_CODEC_ID_SIPR)
            EXPECT_EQ(op->block_align, 40);
        else
            EXPECT_EQ(op->block_align, tp->block_align);
        // A superframe is FFmpeg's block_align packets put together.
        const auto ov = OfStream(o, int(i)), tv = OfStream(t, int(i));
        ASSERT_EQ(ov.size(), 2u);
        const int superframe = cases[i].header.subPacketHeight * cases[i].header.audioFrameSize;
        EXPECT_EQ(ov[0].data.size(), superframe);
        EXPECT_EQ(Concat(ov), Concat(tv));
        EXPECT_EQ(ov[0].pts, 0);
        EXPECT_EQ(ov[1].pts, 1000);
    }
    const auto oa = OfStream(o, 4), ta = OfStream(t, 4);
    ASSERT_EQ(oa.size(), 12u);  // K = 3 gives three packets each
    ASSERT_EQ(oa.size(), ta.size());
    for (size_t k = 0; k < oa.size(); ++k) {
        EXPECT_EQ(oa[k].data, ta[k].data);
        EXPECT_EQ(oa[k].pts, k % 3 == 0 ? int64_t((k / 6) * 1000 + ((k / 3) % 2) * 500) : AV_NOPTS_VALUE) << k;
    }
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(ours.StreamById(4)->codecpar->extradata),
                         ours.StreamById(4)->codecpar->extradata_size),
              QByteArray::fromHex("1210"));
}

TEST(RealDemuxer, RepackedVideoMatchesFFmpegs) {
    const Frames frames = Rv20Frames();
    ASSERT_GT(frames.packets.size(), 10u);
    for (bool three : {true, false}) {
        SCOPED_TRACE(three ? "types 0, 0, 2" : "type 3");
        const QString path = Rv20Repacked(three);
        InputFile ours(path, RealDemuxerFormat());
        InputFile theirs(path, FFmpegRm());
        ASSERT_EQ(ours.error, 0);
        ASSERT_EQ(theirs.error, 0);
        const auto o = ReadPackets(ours.ctx);
        const auto t = ReadPackets(theirs.ctx);
        ASSERT_EQ(o.size(), frames.packets.size());
        ASSERT_EQ(t.size(), o.size());
        for (size_t k = 0; k < o.size(); ++k) {
            SCOPED_TRACE(k);
            const QByteArray& d = o[k].data;
            const int slices = uint8_t(d[0]) + 1;
            EXPECT_EQ(slices, three ? 3 : 1);
            EXPECT_EQ(d.mid(1 + 8 * slices), frames.packets[k].data);
            if (three) {
                EXPECT_EQ(d, t[k].data);
                const int n = frames.packets[k].data.size();
                EXPECT_EQ(AV_RL32(d.constData() + 1 + 8 + 4), uint32_t(n / 3));
                EXPECT_EQ(o[k].pts, frames.packets[k].pts);
                EXPECT_EQ(o[k].key, frames.packets[k].key);
            } else {
                EXPECT_EQ(d, t[k].data);
            }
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
