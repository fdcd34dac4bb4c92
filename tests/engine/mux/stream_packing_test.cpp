// Audio and sub-picture packs over made-up frames, read back by our own walk.
#include <gtest/gtest.h>
#include <QProcess>
#include <QTemporaryDir>

extern "C" {
#include <libavcodec/packet.h>
}

#include "engine/mux/U_Adv_Dvd_Muxer.h"
#include "foundation/codec_ids.h"
#include "platform/errors.h"
#include "platform/stream.h"
#include "vob_walk.h"

using namespace kf;
using namespace kf::test;

namespace {

struct Unit {
    int stream;  // index given to AddStream
    int size;
    int64_t pts;
    int duration = 0;
};

// A domain of one VOB and cell holding only the given audio or sub-picture units.
class StreamMux {
public:
    StreamMux()
    {
        // The rate has to match the "pal" passed in Start, and ts has to keep existing while mux
        // works, because Start hands over its address.
        ts.SetFrameRate(25);
        pkt = av_packet_alloc();
    }
    ~StreamMux() { av_packet_free(&pkt); }

    void Start()
    {
        mux.AdvDvdMuxSetParameters(QStringLiteral("pal"), &ts);
        mux.AdvDvdMuxWriteHeader(0);
    }
    // Needs AddStream for u.stream first, since the stream record is dereferenced for its kind and
    // id. The payload is also kept in es, so a test can compare what was fed with what the walk
    // recovers.
    void Add(const Unit& u)
    {
        const TMuxStream* s = mux.StreamByIndex(u.stream);
        // The packet is reused, so the previous payload is released before av_new_packet puts a
        // new buffer in its place. That call also resets the other fields, which is why the times
        // and the stream index are set after it.
        av_packet_unref(pkt);
        av_new_packet(pkt, u.size);
        // count shifts the pattern by one for each unit: in stream 0 the first unit begins 0, 3, 6
        // and the second 1, 4, 7. Units of equal size therefore differ, and a swapped or repeated
        // one breaks the comparison with es.
        for (int i = 0; i < u.size; ++i)
            pkt->data[i] = uint8_t(u.stream * 40 + count + i * 3);
        es[u.stream].append(reinterpret_cast<const char*>(pkt->data), u.size);
        pkt->pts = pkt->dts = u.pts;
        pkt->duration = u.duration;
        pkt->stream_index = u.stream;
        TMuxPacketInfo info;
        info.kind = s->kind;
        info.stream_id = uint8_t(s->id);
        ++count;
        mux.AdvDvdMuxWritePacket(pkt, &info);
    }
    // The trailer has to come before the walk, because units still pending in the multiplexer are
    // written out by it.
    VobWalk Finish()
    {
        mux.AdvDvdMuxWriteTrailer();
        return WalkVob(out.Data());
    }

    // Declared ahead of mux, which is built on a reference to it, so it is constructed earlier and
    // destroyed later.
    TMemoryStream out;
    tmux_titleset ts;
    DvdMuxer mux{out};
    AVPacket* pkt;
    std::map<int, QByteArray> es;
    int count = 0;
};

// The pointers refer to elements of w.packs, so w must outlive the result and stay unchanged. With
// the default subId of -1 it selects packs in which the walk found no substream id, as for MPEG
// audio.
std::vector<const WalkPack*> PacksOf(const VobWalk& w, int pesId, int subId = -1)
{
    std::vector<const WalkPack*> r;
    for (const WalkPack& p : w.packs)
        if (!p.nav && p.pes_id == pesId && p.sub_id == subId)
            r.push_back(&p);
    return r;
}

// Returns an empty string when f raises nothing. Exceptions that are not an EAssertionFailed pass
// through and fail the calling test.
QString AssertionText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const EAssertionFailed& e) {
        return e.message();
    }
    return {};
}

}  // namespace

TEST(StreamPacking, Ac3FramesRunAcrossPacks)
{
    StreamMux m;
    m.mux.AddStream(0, MUX_KIND_AUDIO, CODEC_ID_AC3, 2, 48000, QStringLiteral("eng"), false, 0x80);
    m.Start();
    // An AC-3 frame holds 1536 samples, which at 48 kHz is 32 ms or 2880 ticks of 90 kHz.
    for (int k = 0; k < 12; ++k)
        m.Add({0, 768, 1000 + k * 2880, 2880});
    const VobWalk w = m.Finish();
    // The streamed message is evaluated only when the assertion fails, so front() is not reached
    // on an empty list.
    ASSERT_TRUE(w.errors.empty()) << w.errors.front().toStdString();
    const auto packs = PacksOf(w, 0xBD, 0x80);
    ASSERT_GE(packs.size(), 3u);
    struct Expect {
        int frames, pointer, bytes;
        int64_t pts;
        bool pstd;
    };
    // Frames 1, 2 and 477 bytes of 3 (P-STD field); the other 291 bytes of 3,
    // frames 4 and 5 and the start of 6.
    // Times are shifted to the VOB's clock: the first unit starts at the 720-tick delay.
    const Expect e[2] = {{3, 1, 2013, 720, true}, {3, 292, 2016, 720 + 3 * 2880, false}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(packs[i]->frames, e[i].frames);
        EXPECT_EQ(packs[i]->pointer, e[i].pointer);
        EXPECT_EQ(packs[i]->data_bytes, e[i].bytes);
        EXPECT_EQ(packs[i]->pts, e[i].pts);
        EXPECT_EQ(packs[i]->pstd, e[i].pstd);
    }
    // The walk files substreams under 0x100 plus their id, hence 0x180 for 0x80.
    EXPECT_TRUE(w.streams.at(0x180) == m.es[0]);
    EXPECT_EQ(m.ts.audio_sector_count, packs.size());
    EXPECT_EQ(m.ts.audio_coding_mode[0], 0);
    EXPECT_EQ(m.ts.audio_channel_count[0], 2);
}

TEST(StreamPacking, MpegAudioPacks)
{
    StreamMux m;
    m.mux.AddStream(0, MUX_KIND_AUDIO, CODEC_ID_MP2, 2, 48000, QString(), false, 0x81);
    m.Start();
    for (int k = 0; k < 10; ++k)
        m.Add({0, 768, 1000 + k * 2160, 2160});
    const VobWalk w = m.Finish();
    ASSERT_TRUE(w.errors.empty()) << w.errors.front().toStdString();
    const auto packs = PacksOf(w, 0xC1);
    ASSERT_EQ(packs.size(), 4u);
    // MPEG audio has no substream header, so the room is 2048 - 14 - 9 - 5 = 2020 bytes, or 2017
    // beside the P-STD field. The 7680 bytes fed then need four packs: 2017 + 2020 + 2020 + 1623.
    EXPECT_EQ(packs[0]->data_bytes, 2017);
    EXPECT_TRUE(packs[0]->pstd);
    EXPECT_EQ(packs[1]->data_bytes, 2020);
    EXPECT_FALSE(packs[1]->pstd);
    EXPECT_EQ(packs[1]->pts - packs[0]->pts, 3 * 2160) << "frame 4 is the first to start in pack 2";
    EXPECT_TRUE(w.streams.at(0xC1) == m.es[0]);
}

TEST(StreamPacking, DtsPairsAndSingleFrames)
{
    struct Case {
        int size;
        int frames;    // frames fed
        int packs;     // packs expected
        int stuffing;  // header stuffing of a full pack (after the first)
        int bytes;     // data bytes of a full pack
        int perPack;
    };
    // Two frames of 1006 bytes make 2012, which leaves 4 of the 2016 bytes for header stuffing.
    // Single frames of 2012 and 2013 bytes leave 4 and 3.
    for (const Case& c : {Case{1006, 7, 4, 4, 2012, 2}, Case{2012, 3, 3, 4, 2012, 1},
                          Case{2013, 3, 3, 3, 2013, 1}}) {
        SCOPED_TRACE(c.size);
        StreamMux m;
        m.mux.AddStream(0, MUX_KIND_AUDIO, CODEC_ID_DTS, 6, 48000, QString(), false, 0x80);
        m.Start();
        for (int k = 0; k < c.frames; ++k)
            m.Add({0, c.size, 1000 + k * 960, 960});
        const VobWalk w = m.Finish();
        ASSERT_TRUE(w.errors.empty()) << w.errors.front().toStdString();
        const auto packs = PacksOf(w, 0xBD, 0x88);
        ASSERT_EQ(int(packs.size()), c.packs);
        EXPECT_TRUE(packs[0]->pstd);
        // Integer division leaves out the pack with the odd frame: 7 / 2 gives three full packs,
        // and the fourth is checked below.
        for (int i = 0; i < c.frames / c.perPack; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(packs[i]->frames, c.perPack);
            EXPECT_EQ(packs[i]->pointer, 1);
            EXPECT_EQ(packs[i]->data_bytes, c.bytes);
            EXPECT_EQ(packs[i]->padding, 0);
            // The P-STD field takes 3 bytes of the first pack, so its stuffing is smaller: 1 byte
            // for 2012 data bytes and none for 2013.
            if (i > 0) {
                EXPECT_EQ(packs[i]->header_stuffing, c.stuffing);
            }
        }
        if (c.size == 1006) {
            EXPECT_EQ(packs.back()->frames, 1) << "the odd frame at the cell's end";
            EXPECT_EQ(packs.back()->data_bytes, 1006);
            // The lone frame keeps the 4 stuffing bytes of a pair's header, so the padding packet
            // takes 2012 - 1006 = 1006 bytes rather than 1010.
            EXPECT_EQ(packs.back()->padding, 1006);
        }
        QByteArray data;
        for (const WalkPack* p : packs)
            data += QByteArray(p->data_bytes, 0);
        EXPECT_TRUE(w.streams.at(0x188).startsWith(m.es[0].left(c.size)));
    }
}

// DTS frames of other sizes (FFmpeg's encoder at 768 kbit/s writes 1024
// bytes) run on from pack to pack as AC-3 frames do, every byte kept in
// order; a half pair waiting when the size changes goes out alone first.
TEST(StreamPacking, DtsOfOtherSizesRunsOnAcrossPacks)
{
    struct Case {
        std::vector<int> sizes;
        int firstRunOnPack;  // index of the first run-on pack
    };
    // In the third case pack 0 holds a pair and pack 1 the third 1006-byte frame alone, so running
    // on begins at pack 2. Later frames of 2013 and 1006 bytes do not return to the paired layout.
    for (const Case& c : {Case{std::vector<int>(9, 1024), 0}, Case{{1004, 1004, 1004, 1004, 1004}, 0},
                          Case{{1006, 1006, 1006, 1024, 1024, 1024, 2013, 1006}, 2},
                          Case{{2048, 2048, 2048}, 0}, Case{{512, 768, 1200, 2013, 96}, 0}}) {
        SCOPED_TRACE(c.sizes.front());
        StreamMux m;
        m.mux.AddStream(0, MUX_KIND_AUDIO, CODEC_ID_DTS, 6, 48000, QString(), false, 0x80);
        m.Start();
        std::vector<int> starts;  // byte offsets of the frames in the stream
        int total = 0;
        for (size_t k = 0; k < c.sizes.size(); ++k) {
            starts.push_back(total);
            total += c.sizes[k];
            m.Add({0, c.sizes[k], 1000 + int64_t(k) * 960, 960});
        }
        const VobWalk w = m.Finish();
        ASSERT_TRUE(w.errors.empty()) << w.errors.front().toStdString();
        EXPECT_TRUE(w.streams.at(0x188) == m.es[0]);
        const auto packs = PacksOf(w, 0xBD, 0x88);
        ASSERT_GT(int(packs.size()), c.firstRunOnPack);
        // Each run-on pack counts the frames that start in it and points at the first.
        int offset = 0;
        // Packs before the run-on part hold whole frames, so their data bytes add up to the stream
        // offset at which it begins.
        for (int i = 0; i < c.firstRunOnPack; ++i)
            offset += packs[i]->data_bytes;
        for (size_t i = size_t(c.firstRunOnPack); i < packs.size(); ++i) {
            SCOPED_TRACE(i);
            const int end = offset + packs[i]->data_bytes;
            int frames = 0, first = -1;
            for (int st : starts)
                if (st >= offset && st < end) {
                    if (frames++ == 0)
                        first = st - offset;
                }
            EXPECT_EQ(packs[i]->frames, frames);
            // The pointer is 1-based, and 0 means that no frame starts here. With three 2048-byte
            // frames the second pack covers offsets 2013 to 4028 and points at 2048 - 2013 + 1 =
            // 36. The last pack holds only the final 99 bytes, so both fields are 0.
            EXPECT_EQ(packs[i]->pointer, frames ? first + 1 : 0);
            // The last pack carries what is left over, so only the ones before it must be full.
            if (i + 1 < packs.size()) {
                EXPECT_EQ(packs[i]->data_bytes, packs[i]->pstd ? 2013 : 2016);
            }
            offset = end;
        }
    }
}

TEST(StreamPacking, SmallRoomAtTheCellEndBecomesHeaderStuffing)
{
    // One AC-3 frame pending at the cell's end in a pack with 2013 data bytes.
    for (int room : {1, 7, 13, 14}) {
        SCOPED_TRACE(room);
        StreamMux m;
        m.mux.AddStream(0, MUX_KIND_AUDIO, CODEC_ID_AC3, 2, 48000, QString(), false, 0x80);
        m.Start();
        m.Add({0, 2013 - room, 1000, 2880});
        const VobWalk w = m.Finish();
        ASSERT_TRUE(w.errors.empty()) << w.errors.front().toStdString();
        const auto packs = PacksOf(w, 0xBD, 0x80);
        ASSERT_EQ(packs.size(), 1u);
        EXPECT_EQ(packs[0]->data_bytes, 2013 - room);
        // A padding packet takes at least 14 bytes here, so a gap of 1 to 13 has to go into the
        // PES header, and 14 is the first that becomes padding.
        EXPECT_EQ(packs[0]->header_stuffing, room < 14 ? room : 0);
        EXPECT_EQ(packs[0]->padding, room < 14 ? 0 : room);

        QTemporaryDir dir;
        const QString vob = dir.filePath("a.vob");
        QFile f(vob);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(m.out.Data());
        f.close();
        QProcess desc;
        desc.setStandardInputFile(vob);
        desc.start(QStringLiteral("mpeg2desc"), {});
        // Also fails when mpeg2desc cannot be started, so the program must be on the path of the
        // test run.
        ASSERT_TRUE(desc.waitForFinished(30000));
        EXPECT_FALSE(
            (desc.readAllStandardOutput() + desc.readAllStandardError()).contains("unknown hdr"));
    }
}

TEST(StreamPacking, SubpictureUnitsSplitWithoutSmallGaps)
{
    StreamMux m;
    m.mux.AddStream(0, MUX_KIND_SUBPICTURE, CODEC_ID_DVD_SUBTITLE, 0, 0, QStringLiteral("eng"),
                    false, 0x21);
    m.Start();
    m.Add({0, 100, 1000, 9000});    // takes the P-STD field
    m.Add({0, 4000, 20000, 9000});  // 2019 + 1981
    // The unit would fit into one pack with room for 2019 bytes but leave a gap of 9, too small
    // for a padding packet, so it is split into halves.
    m.Add({0, 2010, 40000, 0});     // 1005 + 1005
    const VobWalk w = m.Finish();
    ASSERT_TRUE(w.errors.empty()) << w.errors.front().toStdString();
    const auto packs = PacksOf(w, 0xBD, 0x21);
    ASSERT_EQ(packs.size(), 5u);
    const int bytes[5] = {100, 2019, 1981, 1005, 1005};
    // A pack that starts a unit has room for 2048 - 14 - 9 - 5 - 1 = 2019 bytes. A continuation
    // carries no PTS and so has 2024.
    const int padding[5] = {2048 - 14 - 17 - 1 - 100, 0, 2024 - 1981, 2019 - 1005, 2024 - 1005};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(packs[i]->data_bytes, bytes[i]);
        EXPECT_EQ(packs[i]->padding, padding[i]);
        EXPECT_EQ(packs[i]->pstd, i == 0);
    }
    EXPECT_EQ(packs[1]->pts - packs[0]->pts, 19000);
    // The second part of a unit has no time of its own, and the walk leaves -1.
    EXPECT_EQ(packs[2]->pts, -1);
    EXPECT_TRUE(w.streams.at(0x121) == m.es[0]);
    EXPECT_EQ(m.ts.stt_sector_count, 5u);
    EXPECT_EQ(m.ts.GetSubpictureStreamCount(), 1);
    EXPECT_EQ(m.ts.Subt_Stream_Present[1], 1);
}

TEST(StreamPacking, UnsupportedAudioRaisesItsText)
{
    {
        StreamMux m;
        m.mux.AddStream(0, MUX_KIND_AUDIO, CODEC_ID_PCM_S16BE, 2, 48000, QString(), false, 0x80);
        m.Start();
        m.Add({0, 1920, 1000, 900});
        // Add stands outside the check, so the test also requires that the packet is accepted and
        // the error comes up only while the trailer is written.
        EXPECT_EQ(AssertionText([&] { m.mux.AdvDvdMuxWriteTrailer(); }),
                  "PCM muxing not yet supported");
    }
    {
        StreamMux m;
        m.mux.AddStream(0, MUX_KIND_AUDIO, CODEC_ID_PCM_S16BE, 2, 22050, QString(), false, 0x80);
        m.Start();
        m.Add({0, 1920, 1000, 900});
        // Only the sample rate differs from the case above, and it leads to another exception
        // type.
        EXPECT_THROW(m.mux.AdvDvdMuxWriteTrailer(), EJobAbort);
    }
}
