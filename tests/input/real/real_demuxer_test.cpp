/*
 * Compares the RealMedia demuxer with FFmpeg's own on the same files, then feeds it headers,
 * indexes and packets that are wrong in chosen ways. Most inputs are built in memory with the RM
 * writer, saved by WriteTemp and opened as an InputFile, whose streams and packets are then
 * examined. Payloads are counting bytes, so a piece that is lost or misplaced shows up as a break
 * in the sequence. Tracks are matched by their stream id, not by their position. The last tests
 * cut and overwrite whole files and ask mainly that reading ends, while RealFixTimestamp and
 * RealProbe are called directly with small tables.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QRandomGenerator>

extern "C" {
#include <libavutil/intreadwrite.h>
}

#include "foundation/ffmpeg_binding.h"
#include "foundation/own_demuxer.h"
#include "input/demux/U_real_demuxer.h"
#include "real_test_util.h"
#include "support/damaged_sources.h"
#include "support/dvd_fixture_disc.h"
#include "support/rm_writer.h"

namespace kf {
namespace {

using namespace kf::test;

// The value wraps at 256, so Counter(20, 180) runs from 180 to 199 while a start of 256 looks like
// a start of 0.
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

// In each case the payload size equals audioFrameSize, and subPacketHeight such packets make one
// superframe: 4 x 64 = 256 bytes for cook and atrc, 12 x 40 = 480 for sipr, 6 x 60 = 360 for 28_8.
// Changing one of these numbers alone leaves superframes that do not fill up.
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
    // Shares cook's layout and differs in codec name and codec data, so the same de-interleaving
    // is tried under a second codec.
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
    // Three coded frames of 20 bytes fill one 60-byte packet.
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
    // A case's place in this list is also its stream number, which the tests rely on when they
    // look up a stream by the case index. AAC takes the next number, 4.
    const auto cases = AudioCases();
    for (size_t t = 0; t < cases.size(); ++t)
        f.tracks.push_back({int(t), "audio/x-pn-realaudio", RmAudioTypeSpecific(cases[t].header)});
    f.tracks.push_back({4, "audio/x-pn-realaudio", RmAudioTypeSpecific(AacHeader())});
    // Runs on across tracks and rounds and is not reset, so a track's second superframe does not
    // simply start over from 0.
    int counter = 0;
    for (int sf = 0; sf < 2; ++sf) {
        for (size_t t = 0; t < cases.size(); ++t) {
            const int h = cases[t].header.subPacketHeight;
            // Only the first packet of a superframe is a key packet. Its time is the round times
            // 1000, so the two superframes start at 0 and 1000, the times expected after
            // de-interleaving.
            for (int y = 0; y < h; ++y) {
                f.packets.push_back(RmData(int(t), uint32_t(sf * 1000 + y * 10), y == 0,
                                     Counter(cases[t].payloadSize, counter)));
                counter += cases[t].payloadSize;
            }
        }
        // Two AAC packets a round at times 0, 500, 1000 and 1500. Each starts with a 16-bit word
        // whose 0x30 gives the count of three, then three 16-bit sizes, 10, 20 and 30, which add
        // up to the 60 bytes that follow.
        for (int k = 0; k < 2; ++k) {
            QByteArray payload;
            payload.append(char(0x00)).append(char(0x30));
            for (int n : {10, 20, 30}) payload.append(char(0)).append(char(n));
            payload.append(Counter(60, counter));
            counter += 60;
            f.packets.push_back(RmData(4, uint32_t(sf * 1000 + k * 500), true, payload));
        }
    }
    // Index entries come from key packets, which gives two for track 0 and four for track 4.
    // Tracks 1 to 3 stay without an index.
    if (index) f.indexTracks = {0, 4};
    return f;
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
            // Looked up by id, so the comparison holds even if the two demuxers were to create
            // their streams in a different order.
            AVStream* st = ours.StreamById(theirs.ctx->streams[i]->id);
            ASSERT_NE(st, nullptr);
            const AVCodecParameters* o = st->codecpar;
            SCOPED_TRACE(avcodec_get_name(t->codec_id));
            EXPECT_EQ(st->time_base.num, 1);
            EXPECT_EQ(st->time_base.den, 1000);
            EXPECT_EQ(o->codec_type, t->codec_type);
            // 14.4 included, as FFmpeg writes it: "lpcJ" in a version-4 header.
            EXPECT_EQ(o->codec_id, t->codec_id);
            EXPECT_EQ(o->sample_rate, t->sample_rate);
            EXPECT_EQ(o->ch_layout.nb_channels, t->ch_layout.nb_channels);
            EXPECT_EQ(o->width, t->width);
            EXPECT_EQ(o->height, t->height);
            EXPECT_EQ(o->sample_aspect_ratio.num, 0);  // the size is no aspect
            if (t->codec_id == AV_CODEC_ID_RA_144)
                EXPECT_EQ(o->block_align, 20);  // one 14.4 frame; FFmpeg leaves it unset
            else
                EXPECT_EQ(o->block_align, t->block_align);
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(o->extradata), o->extradata_size),
                      QByteArray(reinterpret_cast<const char*>(t->extradata), t->extradata_size));
            if (t->codec_type == AVMEDIA_TYPE_VIDEO) {
                EXPECT_EQ(av_q2d(st->avg_frame_rate), av_q2d(theirs.ctx->streams[i]->avg_frame_rate));
                // Compared for video alone, because our audio streams carry the interleaver in the
                // tag, which AudioTracksMatchFFmpegs checks.
                EXPECT_EQ(o->codec_tag, t->codec_tag);
            }
        }
    }
}

TEST(RealDemuxer, PacketsMatchFFmpegs) {
    for (const QString& path : {RealFixtureRv20Ac3(), RealFixtureRv10Ra144()}) {
        SCOPED_TRACE(path.toStdString());
        InputFile ours(path, RealDemuxerFormat());
        InputFile theirs(path, FFmpegRm());
        ASSERT_EQ(ours.error, 0);
        ASSERT_EQ(theirs.error, 0);
        int end = 0;
        const auto o = ReadPackets(ours.ctx, &end);
        // Makes sure reading stopped at the regular end of the file and not at an error that would
        // leave the lists short.
        EXPECT_EQ(end, AVERROR_EOF);
        const auto t = ReadPackets(theirs.ctx);
        for (unsigned i = 0; i < theirs.ctx->nb_streams; ++i) {
            const AVStream* st = theirs.ctx->streams[i];
            const auto ov = OfStream(o, st->id), tv = OfStream(t, st->id);
            if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                ASSERT_EQ(ov.size(), tv.size());
                // Guards against a comparison of two empty or nearly empty lists, which would
                // succeed without showing anything.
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
            // The four letters are read as a little-endian number, first letter in the lowest
            // byte, which is how FFmpeg builds its tags.
            EXPECT_EQ(op->codec_tag, AV_RL32(cases[i].header.interleaver.constData()));
        }
        if (cases[i].id == AV_CODEC_ID_SIPR)
            EXPECT_EQ(op->block_align, 40);
        else
            EXPECT_EQ(op->block_align, tp->block_align);
        // A superframe is FFmpeg's block_align packets put together.
        const auto ov = OfStream(o, int(i)), tv = OfStream(t, int(i));
        ASSERT_EQ(ov.size(), 2u);
        // For sipr this gives 12 x 40 = 480 bytes in one packet. FFmpeg may deliver the same bytes
        // in smaller pieces, so the totals are compared as joined data.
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
        // Just the first of three sub-packets carries the time. For k = 9 the formula gives 1 x
        // 1000 + (3 % 2) x 500 = 1500, the last AAC packet written; k = 10 and 11 have no time.
        EXPECT_EQ(oa[k].pts, k % 3 == 0 ? int64_t((k / 6) * 1000 + ((k / 3) % 2) * 500) : AV_NOPTS_VALUE) << k;
    }
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(ours.StreamById(4)->codecpar->extradata),
                         ours.StreamById(4)->codecpar->extradata_size),
              QByteArray::fromHex("1210"));
}

TEST(RealDemuxer, RepackedVideoMatchesFFmpegs) {
    // The frames of the plain RV20 file serve as the reference: repacking may change how a frame
    // is cut into packets but not its bytes.
    const Frames frames = Rv20Frames();
    ASSERT_GT(frames.packets.size(), 10u);
    for (bool three : {true, false}) {
        SCOPED_TRACE(three ? "types 0, 0, 2" : "type 3");
        const QString path = Rv20Repacked(three ? 3 : 1);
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
            // A video packet starts with the number of slices less one, then eight bytes for each
            // slice, then the frame. Three slices put the frame at byte 1 + 24 = 25, one slice
            // puts it at byte 9.
            const int slices = uint8_t(d[0]) + 1;
            EXPECT_EQ(slices, three ? 3 : 1);
            EXPECT_EQ(d.mid(1 + 8 * slices), frames.packets[k].data);
            EXPECT_EQ(d, t[k].data);
            if (three) {
                const int n = frames.packets[k].data.size();
                // Byte 13 is the second half of the second table entry, the offset at which that
                // slice begins. With three equal fragments that is a third of the frame, rounded
                // down.
                EXPECT_EQ(AV_RL32(d.constData() + 1 + 8 + 4), uint32_t(n / 3));
                EXPECT_EQ(o[k].pts, frames.packets[k].pts);
                EXPECT_EQ(o[k].key, frames.packets[k].key);
            }
        }
    }
}

// av_seek_frame takes a position in the stream list while the tests think in RealMedia stream
// numbers, so this translates between them; -1 means no such stream.
int IndexOfId(AVFormatContext* ctx, int id) {
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
        if (ctx->streams[i]->id == id) return int(i);
    return -1;
}

TEST(RealDemuxer, IndexAndSeek) {
    const QString path = WriteTemp("audio_index.rm", AudioFile(true).Build());
    InputFile ours(path, RealDemuxerFormat());
    InputFile theirs(path, FFmpegRm());
    ASSERT_EQ(ours.error, 0);
    ASSERT_EQ(theirs.error, 0);
    for (int id : {0, 4}) {
        AVStream* o = ours.StreamById(id);
        AVStream* t = theirs.StreamById(id);
        ASSERT_EQ(avformat_index_get_entries_count(o), id == 0 ? 2 : 4);
        ASSERT_EQ(avformat_index_get_entries_count(o), avformat_index_get_entries_count(t));
        for (int i = 0; i < avformat_index_get_entries_count(o); ++i) {
            EXPECT_EQ(avformat_index_get_entry(o, i)->pos, avformat_index_get_entry(t, i)->pos);
            EXPECT_EQ(avformat_index_get_entry(o, i)->timestamp, avformat_index_get_entry(t, i)->timestamp);
        }
    }
    // Partly built superframes are in the queue; the seek drops them.
    const auto before = ReadPackets(ours.ctx, nullptr, 1);
    ASSERT_EQ(before.size(), 1u);
    const int s0 = IndexOfId(ours.ctx, 0);
    // Entry 1 is the second superframe of track 0, at time 1000. Its file position is the dividing
    // line for the checks after the seek.
    const int64_t target = avformat_index_get_entry(ours.ctx->streams[s0], 1)->pos;
    ASSERT_EQ(av_seek_frame(ours.ctx, s0, 1000, AVSEEK_FLAG_BACKWARD), 0);
    const auto after = ReadPackets(ours.ctx);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front().streamId, 0);
    EXPECT_EQ(after.front().pts, 1000);
    EXPECT_EQ(after.front().pos, target);
    // A packet from before the target would mean that data queued ahead of the seek had survived
    // it.
    for (const Packet& p : after) EXPECT_GE(p.pos, target);
    EXPECT_EQ(OfStream(after, 0).size(), 1u);
    // Track 1 has no index, but its second superframe lies wholly behind the target in the file,
    // so it must come out complete, and the half-built first one must not.
    EXPECT_EQ(OfStream(after, 1).size(), 1u);

    // Without an index: -1 and the position stays.
    const QString plain = WriteTemp("audio_plain.rm", AudioFile(false).Build());
    InputFile noIndex(plain, RealDemuxerFormat());
    ASSERT_EQ(noIndex.error, 0);
    ReadPackets(noIndex.ctx, nullptr, 2);
    const int64_t at = avio_tell(noIndex.ctx->pb);
    // Called on the demuxer itself, because av_seek_frame may fall back on a generic search when
    // the demuxer's own seek fails and so hide the result.
    EXPECT_EQ(OwnDemuxerOf(noIndex.ctx)->ReadSeek(noIndex.ctx, 0, 1000, AVSEEK_FLAG_BACKWARD), AVERROR(EINVAL));
    EXPECT_EQ(avio_tell(noIndex.ctx->pb), at);
}

TEST(RealDemuxer, IndexChainPointingBackEnds) {
    QByteArray bytes = AudioFile(true).Build();
    const int first = bytes.indexOf("INDX");
    // Searching from four bytes past the first hit steps over that tag, so the second chunk is
    // found and not the same one again.
    const int second = bytes.indexOf("INDX", first + 4);
    ASSERT_GT(second, first);
    // The second chunk names the first as its next: followed, it would never end.
    for (int i = 0; i < 4; ++i) bytes[second + 16 + i] = char(uint32_t(first) >> (24 - 8 * i));
    // The first chunk claims more entries than it holds.
    bytes[first + 13] = char(0x7F);
    InputFile ours(WriteTemp("index_loop.rm", bytes), RealDemuxerFormat());
    ASSERT_EQ(ours.error, 0);
    // The counts are those of the intact file, so both chunks were read once and the inflated
    // count added no entries.
    EXPECT_EQ(avformat_index_get_entries_count(ours.StreamById(0)), 2);
    EXPECT_EQ(avformat_index_get_entries_count(ours.StreamById(4)), 4);
    int end = 0;
    EXPECT_FALSE(ReadPackets(ours.ctx, &end).empty());
    EXPECT_EQ(end, AVERROR_EOF);
}

// A "14_4" track of 20-byte packets, each key and indexed; one damaged header in the middle.
QByteArray Ra144File(bool index, bool damaged, bool damagedIndexed = false) {
    RmAudioHeader h;
    h.version = 4;
    h.interleaver = "Int0";
    h.codec = "14_4";
    h.sampleRate = 8000;
    h.channels = 1;
    h.subPacketHeight = 1;
    h.audioFrameSize = 20;
    h.codedFrameSize = 20;
    RmFile f;
    f.tracks.push_back({0, "audio/x-pn-realaudio", RmAudioTypeSpecific(h)});
    // Ten packets 100 ms apart, each continuing the counter by 20. When damage is asked for, the
    // sixth gives way to raw bytes, so nine good ones remain.
    for (int i = 0; i < 10; ++i) {
        if (damaged && i == 5) {
            RmPacket p;
            p.raw = QByteArray::fromHex("0007002000000000000000000000000000000000000000000000000000000000");
            // Decides whether the index also gets an entry for the damaged packet, so recovery is
            // tried with the index pointing at the damage and with it passing over it.
            p.key = damagedIndexed;
            p.timestamp = 500;
            f.packets.push_back(p);
            continue;
        }
        f.packets.push_back(RmData(0, uint32_t(i * 100), true, Counter(20, i * 20)));
    }
    if (index) f.indexTracks = {0};
    return f.Build();
}

TEST(RealDemuxer, DamagedHeaderRecovery) {
    struct Case {
        bool index, damagedIndexed;
        int packets;
        const char* line;
    } cases[] = {
        // The next packet whose length leads to another is found with or
        // without an index.
        {true, false, 9, "skipping 32 bytes"},
        {true, true, 9, "skipping 32 bytes"},
        {false, false, 9, "skipping 32 bytes"},
    };
    for (const Case& c : cases) {
        RealLogCatcher log;
        InputFile ours(WriteTemp("ra144_damaged.rm", Ra144File(c.index, true, c.damagedIndexed)), RealDemuxerFormat());
        ASSERT_EQ(ours.error, 0);
        EXPECT_EQ(ours.StreamById(0)->codecpar->codec_id, AV_CODEC_ID_RA_144);
        EXPECT_EQ(ours.StreamById(0)->codecpar->block_align, 20);
        int end = 0;
        const auto o = ReadPackets(ours.ctx, &end);
        EXPECT_EQ(end, AVERROR_EOF);
        ASSERT_EQ(int(o.size()), c.packets) << log.Lines().join(QLatin1Char(10)).toStdString();
        // The last packet holds 180 to 199, the payload of i = 9, which shows that reading went on
        // to the real end and did not stop at the damage.
        EXPECT_EQ(o.back().data, Counter(20, 9 * 20));
        EXPECT_TRUE(log.Has(c.line)) << log.Lines().join('\n').toStdString();
    }
}

// One damaged packet length in an ffmpeg-written file: reading goes on at
// the next packet, so the streams still reach their end (it once ended the
// demuxer, and the title held a tenth of its source).
TEST(RealDemuxer, DamagedPacketLengthResyncs) {
    const QByteArray clean = ReadBytes(RealFixtureRv20Ac3());
    const std::vector<int64_t> packets = RmPacketPositions(clean);
    // Enough packets for the damaged one, a third of the way in, to have plenty of intact ones
    // both before and behind it.
    ASSERT_GT(packets.size(), 40u);
    InputFile plain(RealFixtureRv20Ac3(), RealDemuxerFormat());
    ASSERT_EQ(plain.error, 0);
    const auto all = ReadPackets(plain.ctx);
    ASSERT_FALSE(all.empty());
    const int n = int(packets.size()) / 3;
    // The replacement lengths cover a jump beyond several packets, a stop inside the packet, no
    // advance at all, and a jump close to the 16-bit limit.
    struct Case {
        const char* name;
        uint16_t length;
    } cases[] = {{"longer", 0x8000}, {"shorter", 0x20}, {"zero", 0}, {"past the end", 0xFFF0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RealLogCatcher log;
        InputFile ours(WriteTemp("length.rm", RmPacketLength(clean, n, c.length)), RealDemuxerFormat());
        ASSERT_EQ(ours.error, 0);
        int end = 0;
        const auto o = ReadPackets(ours.ctx, &end);
        EXPECT_EQ(end, AVERROR_EOF);
        EXPECT_TRUE(log.Has("RMV Demux: File corrupted at")) << log.Lines().join('\n').toStdString();
        for (unsigned i = 0; i < plain.ctx->nb_streams; ++i) {
            const int id = plain.ctx->streams[i]->id;
            const auto ov = OfStream(o, id), pv = OfStream(all, id);
            ASSERT_FALSE(ov.empty());
            // A packet or two lost, not the rest; the last one is the clean file's.
            EXPECT_GE(ov.size() + 3, pv.size()) << id;
            // Together with the line above this allows three packets fewer or one more: a stream
            // of 100 clean packets may yield 97 to 101.
            EXPECT_LE(ov.size(), pv.size() + 1) << id;
            EXPECT_EQ(ov.back().data, pv.back().data) << id;
            EXPECT_EQ(ov.back().pts, pv.back().pts) << id;
        }
    }
}

TEST(RealDemuxer, EndDeliversOpenFrameAndDropsOpenSuperframe) {
    RmFile f;
    const auto cases = AudioCases();
    // Case 0 is cook, whose superframe needs four packets of 64 bytes. The two added below fill
    // 128 of 256, so nothing from this track may be delivered.
    f.tracks.push_back({0, "audio/x-pn-realaudio", RmAudioTypeSpecific(cases[0].header)});
    f.tracks.push_back({1, "video/x-pn-realvideo", RmVideoTypeSpecific("RV20", 176, 144, 10, QByteArray(8, '\1'))});
    // Half a superframe.
    f.packets.push_back(RmData(0, 0, true, Counter(64, 0)));
    f.packets.push_back(RmData(0, 10, false, Counter(64, 64)));
    // A whole frame with two bytes behind it that hold no sub-packet header, then
    // two fragments of a frame whose last fragment never comes.
    QByteArray whole("\xC0", 1);
    // The two numbers are the frame's full size and the position of this piece: five bytes
    // starting at 0, which makes the frame complete at once.
    PutNum(whole, 5);
    PutNum(whole, 0);
    whole.append('\0').append("ABCDE").append("\x01\x02", 2);
    f.packets.push_back(RmData(1, 0, true, whole));
    // Fragments 1 and 2 announce a frame of 30 bytes and bring ten each, at offsets 0 and 10. The
    // frame is still ten bytes short when the file ends.
    for (int k = 0; k < 2; ++k) {
        QByteArray s;
        s.append(char(0x01)).append(char(k + 1));
        PutNum(s, 30);
        PutNum(s, k * 10);
        s.append(char(1)).append(Counter(10, k * 10));
        f.packets.push_back(RmData(1, 100, true, s));
    }
    InputFile ours(WriteTemp("open_end.rm", f.Build()), RealDemuxerFormat());
    ASSERT_EQ(ours.error, 0);
    int end = 0;
    const auto o = ReadPackets(ours.ctx, &end);
    EXPECT_EQ(end, AVERROR_EOF);
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ(o[0].data.mid(9), QByteArray("ABCDE"));
    const QByteArray& open = o[1].data;
    // A 1 here means two slices, so the table takes 1 + 2 x 8 = 17 bytes. The second slice starts
    // at offset 10, and the 20 bytes received follow from byte 17.
    EXPECT_EQ(uint8_t(open[0]), 1);
    EXPECT_EQ(AV_RL32(open.constData() + 13), 10u);
    EXPECT_EQ(open.mid(17), Counter(20, 0));
    EXPECT_EQ(o[1].pts, 100);
}

TEST(RealDemuxer, HeaderRows) {
    // Takes the rows per superframe, the bytes per row and the sub-packet size, in that order. The
    // coded frame size follows the row size, so a row can vary one property and keep the rest
    // consistent.
    const auto cook = [](int h, int w, int sps, QByteArray data = QByteArray::fromHex("01000003")) {
        RmAudioHeader a;
        a.subPacketHeight = h;
        a.audioFrameSize = w;
        a.subPacketSize = sps;
        a.codedFrameSize = w;
        a.codecData = data;
        return RmAudioTypeSpecific(a);
    };
    const QByteArray video = RmVideoTypeSpecific("RV20", 176, 144, 10, QByteArray(8, '\1'));
    // A damaged track does not have to fail the file. Wrong sizes keep the stream with codec NONE,
    // a missing .ra or VIDO mark leaves no stream, and only the oversized superframe refuses to
    // open: 40000 x 60000 is 2,400,000,000, more than a signed 32-bit int holds. A null line means
    // that no message is checked.
    struct Case {
        const char* name;
        std::vector<RmTrack> tracks;
        bool propFirst;
        int result;
        int streams;
        AVCodecID firstId;
        const char* line;
    } cases[] = {
        {"X-MP3 skipped", {{0, "audio/X-MP3-draft-00", QByteArray(40, 'x')}, {1, "video/x-pn-realvideo", video}},
         true, 0, 1, AV_CODEC_ID_RV20, "real: X-MP3 track found but not supported"},
        {"too large", {{0, "audio/x-pn-realaudio", cook(40000, 60000, 15000)}}, true, AVERROR(EIO), 0,
         AV_CODEC_ID_NONE, "audio_framesize * sub_packet_h too large"},
        {"16 x 1000", {{0, "audio/x-pn-realaudio", cook(16, 1000, 100)}}, true, 0, 1, AV_CODEC_ID_COOK, nullptr},
        {"MDPR before PROP", {{3, "video/x-pn-realvideo", video}}, false, 0, 1, AV_CODEC_ID_RV20, nullptr},
        {"sub-packet size 0", {{0, "audio/x-pn-realaudio", cook(4, 64, 0)}}, true, 0, 1, AV_CODEC_ID_NONE,
         "zero sub-packet size"},
        {"height 0", {{0, "audio/x-pn-realaudio", cook(0, 64, 16)}}, true, 0, 1, AV_CODEC_ID_NONE,
         "zero sub-packet size"},
        {"codec data past the chunk", {{0, "audio/x-pn-realaudio", cook(4, 64, 16).left(80)}}, true, 0, 1,
         AV_CODEC_ID_NONE, nullptr},
        {"version 3", {{0, "audio/x-pn-realaudio", QByteArray(".ra\xFD\0\x03", 6) + QByteArray(16, '\0') +
                                                     QByteArray::fromHex("015401410143000004") + "abcd"}},
         true, 0, 1, AV_CODEC_ID_NONE, "real: version 3 FOURCC \"abcd\" is not \"lpcJ\""},
        {"version 3 is 14.4", {{0, "audio/x-pn-realaudio", QByteArray(".ra\xFD\0\x03", 6) + QByteArray(16, '\0') +
                                                             QByteArray::fromHex("015401410143000004") + "lpcJ"}},
         true, 0, 1, AV_CODEC_ID_RA_144, nullptr},
        {"no .ra", {{0, "audio/x-pn-realaudio", QByteArray("xxxxxxxx")}}, true, 0, 0, AV_CODEC_ID_NONE,
         "Audio: can't find .ra in codec data"},
        {"no VIDO", {{0, "video/x-pn-realvideo", QByteArray("\0\0\0\x10VIDX", 8)}}, true, 0, 0,
         AV_CODEC_ID_NONE, "real: can't find VIDO in codec data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RmFile f;
        f.tracks = c.tracks;
        f.propFirst = c.propFirst;
        // Packets of a stream number nobody declared are skipped.
        f.packets.push_back(RmData(9, 0, true, Counter(30, 0)));
        RealLogCatcher log;
        InputFile ours(WriteTemp("rows.rm", f.Build()), RealDemuxerFormat());
        ASSERT_EQ(ours.error, c.result);
        // After a refused open there are no streams or packets to look at, so the row ends with
        // its log line.
        if (c.result < 0) {
            EXPECT_TRUE(log.Has(c.line));
            continue;
        }
        ASSERT_EQ(int(ours.ctx->nb_streams), c.streams);
        if (c.streams > 0) {
            EXPECT_EQ(ours.ctx->streams[0]->codecpar->codec_id, c.firstId);
        }
        if (c.line) {
            EXPECT_TRUE(log.Has(c.line)) << log.Lines().join('\n').toStdString();
        }
        int end = 0;
        // The single packet in the file belongs to stream 9, which no row declares, so each file
        // that opens must reach its end without delivering anything.
        EXPECT_TRUE(ReadPackets(ours.ctx, &end).empty());
        EXPECT_EQ(end, AVERROR_EOF);
    }
}

TEST(RealDemuxer, HeaderCountReachedBeforeData) {
    RmFile f = AudioFile(false);
    // The file still contains five tracks and their packets, but the header claims one chunk. The
    // demuxer goes by that count, so it opens with no streams and meets the end at once.
    f.headerCount = 1;
    InputFile ours(WriteTemp("count.rm", f.Build()), RealDemuxerFormat());
    ASSERT_EQ(ours.error, 0);
    EXPECT_EQ(ours.ctx->nb_streams, 0u);
    int end = 0;
    EXPECT_TRUE(ReadPackets(ours.ctx, &end).empty());
    EXPECT_EQ(end, AVERROR_EOF);
}

TEST(RealFixTimestamp, Table) {
    const uint32_t rv30 = MKTAG('R', 'V', '3', '0'), rv40 = MKTAG('R', 'V', '4', '0'), rv20 = MKTAG('R', 'V', '2', '0');
    // Builds the first four bytes of a frame in big-endian order, with picture type p and time
    // counter k where each codec keeps them: from bits 27 and 7 for RV30, from bits 29 and 6
    // otherwise.
    const auto header = [](uint32_t tag, int p, int k) {
        const uint32_t b = tag == MKTAG('R', 'V', '3', '0') ? uint32_t(p) << 27 | uint32_t(k) << 7
                                                            : uint32_t(p) << 29 | uint32_t(k) << 6;
        QByteArray h(4, '\0');
        AV_WB32(h.data(), b);
        return h;
    };
    struct Case {
        const char* name;
        uint32_t tag;
        int p, k;
        uint32_t t;
        int64_t keyBase;
        uint32_t current;
        uint32_t result;
        int64_t keyBaseAfter;
        uint32_t currentAfter;
    } cases[] = {
        {"RV30 I", rv30, 0, 300, 5000, 0, 123, 123, 4700, 5000},
        {"RV30 B", rv30, 3, 380, 5100, 4700, 5000, 5080, 4700, 5000},
        {"RV40 I (type 1)", rv40, 1, 1000, 1000, 55, 900, 900, 0, 1000},
        {"RV40 B wraps up", rv40, 3, 100, 8000, 0, 500, 8292, 0, 500},
        {"RV40 P wraps down", rv40, 2, 8150, 10100, 10000, 777, 777, 10000, 9958},
        {"RV20 untouched", rv20, 3, 100, 4242, 7, 9, 4242, 7, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray h = header(c.tag, c.p, c.k);
        // Local copies, because the function updates both values through references and a row of
        // the table is constant. In real use they carry over from one frame to the next.
        int64_t keyBase = c.keyBase;
        uint32_t current = c.current;
        EXPECT_EQ(RealFixTimestamp(reinterpret_cast<const uint8_t*>(h.constData()), 4, c.t, c.tag, keyBase, current),
                  c.result);
        EXPECT_EQ(keyBase, c.keyBaseAfter);
        EXPECT_EQ(current, c.currentAfter);
    }
}

TEST(RealDemuxer, Probe) {
    // Seven bytes are the least that can score: the same start cut to six gives 0, and so does a
    // nonzero sixth byte or another letter in the mark.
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
        // The size leaves out the padding. Counting it would make the six-byte row look just like
        // the seven-byte one, since zeros follow in both.
        pd.buf_size = c.bytes.size();
        EXPECT_EQ(RealProbe(&pd), c.score) << c.bytes.toHex().constData();
    }
}

}  // namespace
}  // namespace kf

namespace kf {
namespace {

using namespace kf::test;

// A file that cannot be opened comes back as an empty array, which the caller has to check for.
QByteArray FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Reads a damaged file to its end: no crash, no read or write out of bounds
// (run under the asan preset), no packet beyond the caps, and an end.
void ReadDamaged(const QByteArray& bytes, const QString& name) {
    const QString path = WriteTemp(name, bytes);
    InputFile ours(path, RealDemuxerFormat());
    // Refusing a damaged file is an accepted outcome; what follows concerns files that still open.
    if (ours.error < 0) return;
    int end = 0;
    const auto packets = ReadPackets(ours.ctx, &end, 20000);
    // The end of the file and a read error both count as an end, since both are negative.
    EXPECT_LT(end, 0) << name.toStdString();
    // The slice count less one fits in a byte, so a table has at most 256 entries: 1 + 8 x 256 =
    // 2049 bytes on top of the largest frame.
    for (const Packet& p : packets) EXPECT_LE(p.data.size(), 1 + 8 * 256 + kRealMaxFrameSize);
    // Seeks and reads once more with the damaged index and packets. The results are not compared,
    // since a damaged file promises nothing about them; the calls themselves are what is being
    // exercised.
    if (ours.ctx->nb_streams > 0) {
        av_seek_frame(ours.ctx, 0, 500, AVSEEK_FLAG_BACKWARD);
        ReadPackets(ours.ctx, nullptr, 20000);
    }
}

TEST(RealDemuxer, DamagedFilesReadToTheEnd) {
    const std::vector<QByteArray> files = {FileBytes(RealFixtureRv20Ac3()), FileBytes(RealFixtureRv10Ra144()),
                                           FileBytes(Rv20Repacked(3)), FileBytes(Rv20Repacked(1)),
                                           AudioFile(true).Build(), Ra144File(true, true, true)};
    // A fixed seed makes each run produce the same damage, so a failing file can be produced again
    // from its name.
    QRandomGenerator random(20261214);
    int n = 0;
    for (const QByteArray& file : files) {
        // An unreadable fixture would arrive here empty, and the cutting loop would then run no
        // rounds and pass.
        ASSERT_FALSE(file.isEmpty());
        // Cut at many lengths, densely through the headers.
        for (int len = 0; len < file.size(); len += len < 600 ? 13 : file.size() / 25)
            ReadDamaged(file.left(len), QStringLiteral("cut%1.rm").arg(n++));
        // Overwrite bytes, in the headers and anywhere.
        for (int k = 0; k < 40; ++k) {
            QByteArray bad = file;
            for (int j = 0; j < 12; ++j) {
                // Even rounds damage the first 700 bytes at most, where the headers are, and odd
                // rounds hit anywhere. Without that split, most hits in a large file would land in
                // payload.
                const int limit = k % 2 ? bad.size() : std::min<int>(bad.size(), 700);
                bad[int(random.bounded(limit))] = char(random.bounded(256));
            }
            ReadDamaged(bad, QStringLiteral("bad%1.rm").arg(n++));
        }
    }
}

}  // namespace
}  // namespace kf

namespace kf {
namespace {

using namespace kf::test;

TEST(RealDemuxer, OversizedAndOutOfOrderPieces) {
    // One row too many or too large is not the point here: 1000 x 5000 = 5,000,000 bytes is
    // accepted in the header, and the stream still opens as cook. The superframe is refused later,
    // when its first packet arrives.
    RmAudioHeader big;
    big.subPacketHeight = 1000;
    big.audioFrameSize = 5000;  // 5 MB superframes pass the header's check
    big.subPacketSize = 1000;
    big.codedFrameSize = 5000;
    big.codecData = QByteArray::fromHex("01000003");
    RmFile f;
    f.tracks.push_back({0, "audio/x-pn-realaudio", RmAudioTypeSpecific(big)});
    f.tracks.push_back({1, "video/x-pn-realvideo", RmVideoTypeSpecific("RV20", 176, 144, 10, QByteArray(8, '\1'))});
    f.packets.push_back(RmData(0, 0, true, Counter(100, 0)));
    // A frame of 512 MiB.
    QByteArray huge;
    huge.append(char(0x01)).append(char(1));
    // The claimed size is 536870912 bytes, the number the log line repeats, while just 50 bytes
    // follow. It has to be rejected on the claim alone.
    PutNum(huge, 0x20000000);
    PutNum(huge, 0);
    huge.append('\0').append(Counter(50, 0));
    f.packets.push_back(RmData(1, 0, true, huge));
    // Fragment 1 of a 30-byte frame, then one claiming to be fragment 3.
    for (int seq : {1, 3}) {
        QByteArray s;
        s.append(char(0x01)).append(char(seq));
        PutNum(s, 30);
        PutNum(s, seq == 1 ? 0 : 10);
        // Fragment 1 carries 10 to 19 and the one numbered 3 carries 30 to 39, so the output shows
        // which of them was kept.
        s.append('\0').append(Counter(10, seq * 10));
        f.packets.push_back(RmData(1, 200, true, s));
    }
    // A whole frame leaves the damaged one open; it goes out as it stands at the end.
    QByteArray whole("\xC0", 1);
    PutNum(whole, 4);
    PutNum(whole, 0);
    whole.append('\0').append("WXYZ");
    f.packets.push_back(RmData(1, 300, true, whole));
    RealLogCatcher log;
    InputFile ours(WriteTemp("oversized.rm", f.Build()), RealDemuxerFormat());
    ASSERT_EQ(ours.error, 0);
    EXPECT_EQ(ours.StreamById(0)->codecpar->codec_id, AV_CODEC_ID_COOK);
    int end = 0;
    const auto o = ReadPackets(ours.ctx, &end);
    EXPECT_EQ(end, AVERROR_EOF);
    EXPECT_TRUE(OfStream(o, 0).empty());
    ASSERT_EQ(o.size(), 2u);
    // The whole frame was written last but comes out first, because the unfinished one is held
    // until the file ends.
    EXPECT_EQ(o[0].data.mid(9), QByteArray("WXYZ"));
    // Nine bytes of table mean a single slice, and just the bytes of fragment 1 follow it: the
    // piece numbered 3 arrived where 2 was due and was left out.
    EXPECT_EQ(o[1].data.mid(9), Counter(10, 10));
    EXPECT_TRUE(log.Has("real: audio superframe of 5000000 bytes skipped"));
    EXPECT_TRUE(log.Has("RMV Demux: frame size 536870912 out of range"));
    EXPECT_TRUE(log.Has("RMV Demux: subseq_num (3) <> chunk# (2)"));
}

}  // namespace
}  // namespace kf
