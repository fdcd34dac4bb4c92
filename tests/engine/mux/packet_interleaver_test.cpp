/*
 * Adds small hand-made packets to the interleaver and checks the order they come out in, where
 * groups split, when a group may leave, and what happens on spilling and on a failed write. Add
 * queues a packet with its info, then ReleaseGroup or FlushGroup forms the next group and Output()
 * lists it: ReleaseGroup waits for enough look-ahead and sound, FlushGroup takes what is left.
 * Where order or presence matters, a packet is filled with one byte value that serves as its name
 * in the output; the spill test hashes varied contents instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>

extern "C" {
#include <libavcodec/packet.h>
}

#include "engine/mux/U_PacketInterleaver.h"
#include "platform/errors.h"
#include "platform/stream.h"

using namespace kf;

namespace {

// Owns one packet and frees it even when a test leaves early through a failed ASSERT or an
// exception.
struct PacketHolder {
    AVPacket* p = av_packet_alloc();
    ~PacketHolder() { av_packet_free(&p); }
};

// A reference-counted packet of size bytes, each byte = fill.
void MakePacket(AVPacket* pkt, int64_t dts, int size, uint8_t fill, int duration = 0,
                int stream = 0)
{
    // av_new_packet overwrites the packet's fields without releasing them, so a buffer from an
    // earlier call would leak without this.
    av_packet_unref(pkt);
    ASSERT_EQ(av_new_packet(pkt, size), 0);
    memset(pkt->data, fill, size_t(size));
    pkt->dts = dts;
    pkt->pts = dts;
    pkt->duration = duration;
    pkt->stream_index = stream;
}

TMuxPacketInfo Video(int type, int64_t gopTime, uint16_t vob = 1, uint8_t cell = 1)
{
    TMuxPacketInfo i;
    i.kind = MUX_KIND_VIDEO;
    i.stream_id = 0xE0;
    i.picture_type = uint8_t(type);
    i.gop_time = gopTime;
    i.vob_id = vob;
    i.cell_id = cell;
    return i;
}

TMuxPacketInfo Audio(int n, uint16_t vob = 1, uint8_t cell = 1)
{
    TMuxPacketInfo i;
    i.kind = MUX_KIND_AUDIO;
    i.stream_id = uint8_t(0x80 + n);
    i.vob_id = vob;
    i.cell_id = cell;
    return i;
}

// One packet is refilled on every Add, so the interleaver must have taken over what it needs by
// the time its own Add returns. The interleaver is held by reference and has to outlive this
// object.
class Feed {
public:
    explicit Feed(TAvPacketInterleaver& il) : m_il(il) {}
    void Add(int64_t dts, const TMuxPacketInfo& info, int size = 16, uint8_t fill = 0,
             int duration = 0)
    {
        MakePacket(m_pkt.p, dts, size, fill, duration, info.kind);
        m_il.Add(m_pkt.p, &info);
    }
    // Flushes everything; answers each group's first byte values.
    std::vector<std::vector<uint8_t>> FlushAll()
    {
        std::vector<std::vector<uint8_t>> groups;
        while (m_il.FlushGroup()) {
            groups.emplace_back();
            for (const TAvPacketContainer* c : m_il.Output())
                groups.back().push_back(c->Data()[0]);
        }
        return groups;
    }

private:
    TAvPacketInterleaver& m_il;
    PacketHolder m_pkt;
};

}  // namespace

TEST(PacketInterleaver, QueueOrderAndEqualKeysInArrivalOrder)
{
    TAvPacketInterleaver il(QString(), 0);
    Feed f(il);
    // Added out of order; the fill byte tells the expected position.
    f.Add(0, Video(1, 0), 16, 1);       // VOB 1 cell 1, dts 0, video key
    // Cell 2 comes after all of cell 1 (a picture: sound goes by its time).
    f.Add(100, Video(3, 0, 1, 2), 16, 7);
    f.Add(3600, Audio(0), 16, 5);       // audio after video at one time
    f.Add(3600, Video(3, 0), 16, 3);    // non-key video before key video
    f.Add(3600, Audio(0), 16, 6);       // equal key: behind the earlier audio
    f.Add(3600, Video(1, 0), 16, 4);
    f.Add(-100, Audio(1), 16, 0);  // earlier decoding time first
    f.Add(1800, Audio(2), 16, 2);
    auto groups = f.FlushAll();
    std::vector<uint8_t> all;
    for (auto& g : groups)
        all.insert(all.end(), g.begin(), g.end());
    EXPECT_EQ(all, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// Sound goes into the cell its time falls in: sound at the very time of the
// key picture that opens a cell is that cell's, whether it is told after
// the picture or was queued before it; a tick earlier it stays in the cell
// before.
TEST(PacketInterleaver, SoundAtACellsFirstPictureIsThatCells)
{
    // The sound's own info says cell 1 in all four rows, so an answer of 2 must come from the
    // interleaver. Where the sound is queued first, it has to change cells when the key picture
    // arrives later.
    const struct {
        const char* name;
        bool soundFirst;
        int64_t pts;
        uint8_t cell;
    } rows[] = {
        {"told after the picture", false, 3600, 2},
        {"queued before the picture", true, 3600, 2},
        {"a tick earlier, told after", false, 3599, 1},
        {"a tick earlier, queued before", true, 3599, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TAvPacketInterleaver il(QString(), 0);
        Feed f(il);
        f.Add(0, Video(1, 0), 16, 1);  // cell 1 opens at 0
        if (r.soundFirst)
            f.Add(r.pts, Audio(0), 16, 9, 2160);
        f.Add(3600, Video(1, 3600, 1, 2), 16, 2);  // the key picture opening cell 2
        if (!r.soundFirst)
            f.Add(r.pts, Audio(0), 16, 9, 2160);
        // Without this count a lost sound packet would skip the cell check and pass.
        int sound = 0;
        while (il.FlushGroup())
            for (const TAvPacketContainer* c : il.Output())
                if (c->Data()[0] == 9) {
                    ++sound;
                    EXPECT_EQ(c->info.cell_id, r.cell);
                }
        EXPECT_EQ(sound, 1);
    }
}

TEST(PacketInterleaver, GroupStarts)
{
    struct Case {
        const char* name;
        std::vector<TMuxPacketInfo> pictures;
        std::vector<size_t> groupSizes;
    };
    std::vector<Case> cases;
    {
        Case c{"43,200-tick GOPs open a group each", {}, {}};
        for (int g = 0; g < 4; ++g) {
            c.pictures.push_back(Video(1, g ? 43200 : 0));
            for (int k = 1; k < 12; ++k)
                c.pictures.push_back(Video(k % 3 ? 3 : 2, 0));
        }
        c.groupSizes = {12, 12, 12, 12};
        cases.push_back(c);
    }
    {
        Case c{"intra-only 25 fps closes every 9 pictures", {}, {}};
        for (int k = 0; k < 20; ++k)
            c.pictures.push_back(Video(1, k ? 3600 : 0));
        c.groupSizes = {9, 9, 2};
        cases.push_back(c);
    }
    {
        Case c{"a VOB change opens a group after one short GOP", {}, {}};
        c.pictures = {Video(1, 0), Video(3, 0), Video(1, 7200, 2), Video(3, 0, 2),
                      Video(1, 7200, 2)};
        c.groupSizes = {2, 3};
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TAvPacketInterleaver il(QString(), 0);
        Feed f(il);
        int64_t dts = 0;
        for (const TMuxPacketInfo& info : c.pictures) {
            f.Add(dts, info, 16, 0, 3600);
            dts += 3600;
        }
        std::vector<size_t> sizes;
        std::vector<int64_t> durations;
        while (il.FlushGroup()) {
            sizes.push_back(il.Output().size());
            durations.push_back(il.Output().front()->group_duration);
        }
        EXPECT_EQ(sizes, c.groupSizes);
        for (size_t g = 0; g < sizes.size(); ++g)
            EXPECT_EQ(durations[g], int64_t(sizes[g]) * 3600) << g;
    }
}

TEST(PacketInterleaver, ReleaseNeedsLookAheadAndAudio)
{
    TAvPacketInterleaver il(QString(), 0x01);  // audio stream 0 present from the start
    Feed f(il);
    auto addGop = [&](int g) {
        for (int k = 0; k < 12; ++k)
            f.Add((g * 12 + k) * 3600, Video(k ? 3 : 1, k || !g ? 0 : 43200));
    };
    f.Add(-3600, Audio(0), 16, 0xAA, 3600);  // audio ahead of the first I picture
    for (int g = 0; g < 5; ++g)
        addGop(g);
    EXPECT_EQ(il.GroupStartCount(), 5);
    EXPECT_FALSE(il.ReleaseGroup()) << "five group starts are not enough look-ahead";
    // A sixth group start gives enough look-ahead, so from here on the missing sound alone holds
    // the group back.
    addGop(5);
    EXPECT_FALSE(il.ReleaseGroup()) << "audio stream 0 lags behind the first group";
    for (int k = 0; k < 10; ++k)
        f.Add(k * 3600, Audio(0), 16, 0xAB, 3600);
    EXPECT_FALSE(il.ReleaseGroup()) << "one frame short of the group's 43,200 ticks";
    // The sound leading the first picture counts too: 1 + 10 frames are 39600 ticks, this one
    // brings them to 12 * 3600 = 43200.
    f.Add(10 * 3600, Audio(0), 16, 0xAB, 3600);
    ASSERT_TRUE(il.ReleaseGroup());
    const auto& out = il.Output();
    ASSERT_EQ(out.size(), 1u + 11 + 12);
    EXPECT_EQ(out.front()->Data()[0], 0xAA) << "leading audio leaves with group 1";
    EXPECT_EQ(out.front()->info.kind, MUX_KIND_AUDIO);
    EXPECT_FALSE(il.ReleaseGroup());
}

TEST(PacketInterleaver, SubpicturesOnlyWaitForTheFlush)
{
    TAvPacketInterleaver il(QString(), 0);
    Feed f(il);
    TMuxPacketInfo sp;
    sp.kind = MUX_KIND_SUBPICTURE;
    sp.stream_id = 0x20;
    for (int k = 0; k < 50; ++k)
        f.Add(k * 90000, sp, 64, uint8_t(k), 45000);
    // Sub-pictures open no group, so nothing can be released; the flush hands out all 50 as one.
    // Its duration runs from the first start to the last end, 49 * 90000 + 45000 = 4455000 ticks.
    EXPECT_FALSE(il.ReleaseGroup());
    ASSERT_TRUE(il.FlushGroup());
    EXPECT_EQ(il.Output().size(), 50u);
    EXPECT_EQ(il.Output().front()->group_duration, 49 * 90000 + 45000);
    EXPECT_FALSE(il.FlushGroup());
}

TEST(PacketInterleaver, MissingInfoIsAnAssertion)
{
    TAvPacketInterleaver il(QString(), 0);
    PacketHolder p;
    MakePacket(p.p, 0, 8, 0);
    try {
        il.Add(p.p, nullptr);
        FAIL();
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.message(),
                  "Handle packets without info attached is not supported with this muxer");
    }
}

TEST(PacketInterleaver, SpillKeepsEveryByteAndLeavesNoFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Both hashes run over the bytes in sequence. The packets are pictures of one cell with rising
    // times, so they must leave in the order they came, and a wrong, lost or swapped byte makes
    // the sums differ.
    QCryptographicHash in(QCryptographicHash::Sha256), out(QCryptographicHash::Sha256);
    {
        // 64 KiB may stay in memory. Five GOPs of look-ahead at about 3.5 KB a picture are already
        // over 200 KB, so part of the queue has to be spilled.
        TAvPacketInterleaver il(dir.path(), 0, 64 * 1024);
        PacketHolder p;
        int released = 0;
        auto take = [&] {
            for (const TAvPacketContainer* c : il.Output()) {
                ASSERT_NE(c->Data(), nullptr);
                out.addData(QByteArrayView(reinterpret_cast<const char*>(c->Data()), c->size));
                ++released;
            }
        };
        for (int k = 0; k < 600; ++k) {
            const int size = 1000 + (k * 7919) % 5000;
            ASSERT_EQ(av_new_packet(p.p, size), 0);
            for (int b = 0; b < size; ++b)
                p.p->data[b] = uint8_t(k * 31 + b * 7);
            p.p->dts = p.p->pts = int64_t(k) * 3600;
            in.addData(QByteArrayView(reinterpret_cast<const char*>(p.p->data), size));
            const TMuxPacketInfo info = Video(k % 12 ? 3 : 1, k && k % 12 == 0 ? 43200 : 0);
            il.Add(p.p, &info);
            av_packet_unref(p.p);
            // A packet is judged by what was held before it, so the limit can be passed by one
            // packet, and those are under 6000 bytes.
            EXPECT_LE(il.BytesInMemory(), 64 * 1024 + 6000);
            if (il.ReleaseGroup())
                take();
        }
        EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty())
            << "the spill file has no name in the folder";
        // The last GOPs never get enough group starts behind them and leave through the flush.
        while (il.FlushGroup())
            take();
        EXPECT_EQ(released, 600);
        EXPECT_EQ(il.BytesInMemory(), 0);
    }
    EXPECT_EQ(in.result(), out.result());
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

namespace {
// Plays a full disk: seeking works, but a write takes 0 bytes.
class FullStream : public TStream {
public:
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t o, SeekOrigin) override { return o; }
};
}  // namespace

TEST(PacketInterleaver, FailingSpillRaisesAtAdd)
{
    TAvPacketInterleaver il(QString(), 0, 100, std::make_unique<FullStream>());
    Feed f(il);
    f.Add(0, Video(1, 0), 200);  // under the limit when added: stays in memory
    // The 200 bytes already held are over the limit of 100, so this packet goes to the stream,
    // which takes nothing. The error has to surface in this very call.
    EXPECT_THROW(f.Add(3600, Video(3, 0), 200), EWriteError);
    EXPECT_EQ(il.QueuedCount(), 1) << "the failed packet is not queued half-way";
    EXPECT_EQ(il.BytesInMemory(), 200);
}

// The title ends with its last picture: sound and sub-pictures starting at
// that end or later are cut, one starting a tick before it stays whole.
TEST(PacketInterleaver, DropAfterLastPictureAtItsBoundary)
{
    constexpr int64_t kFrame = 3600;
    constexpr int64_t kEnd = 3 * kFrame;
    constexpr int kSound = 2880;
    TMuxPacketInfo sp;
    sp.kind = MUX_KIND_SUBPICTURE;
    sp.stream_id = 0x20;
    sp.vob_id = 1;
    sp.cell_id = 1;
    struct Case {
        const char* what;
        TMuxPacketInfo info;
        int64_t start;
        bool kept;
        int64_t cut;  // sound ticks reported as cut
    };
    // The cut is measured from the last picture's end, 10800, to the end of the dropped sound:
    // 10801 + 2880 - 10800 = 2881. Sound starting at 10799 reports 0 although it runs past the
    // end, and sub-pictures do not count.
    const Case cases[] = {
        {"sound a tick before the end", Audio(0), kEnd - 1, true, 0},
        {"sound at the end", Audio(0), kEnd, false, kSound},
        {"sound after the end", Audio(0), kEnd + 1, false, kSound + 1},
        {"sub-picture a tick before the end", sp, kEnd - 1, true, 0},
        {"sub-picture at the end", sp, kEnd, false, 0},
        {"sub-picture after the end", sp, kEnd + 1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TAvPacketInterleaver il(QString(), 0);
        Feed f(il);
        f.Add(0, Video(1, 0), 16, 1, int(kFrame));
        f.Add(kFrame, Video(2, 0), 16, 2, int(kFrame));
        f.Add(2 * kFrame, Video(2, 0), 16, 3, int(kFrame));
        f.Add(c.start, c.info, 16, 9, kSound);
        EXPECT_EQ(il.DropAfterLastPicture(), c.cut);
        std::vector<uint8_t> all;
        for (const auto& g : f.FlushAll())
            all.insert(all.end(), g.begin(), g.end());
        EXPECT_EQ(std::count(all.begin(), all.end(), uint8_t(9)), c.kept ? 1 : 0);
        EXPECT_EQ(std::count(all.begin(), all.end(), uint8_t(1)), 1) << "pictures stay";
    }
}
