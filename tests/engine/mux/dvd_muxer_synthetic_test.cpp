// The multiplexer over made-up pictures: sizes chosen to hit pack boundaries.
#include <gtest/gtest.h>
#include <QTemporaryDir>

extern "C" {
#include <libavcodec/packet.h>
}

#include "engine/mux/U_Adv_Dvd_Muxer.h"
#include "foundation/U_FileCluster.h"
#include "foundation/codec_ids.h"
#include "platform/errors.h"
#include "platform/stream.h"
#include "vob_walk.h"

using namespace kf;
using namespace kf::test;

namespace {

struct Pic {
    int type;
    int size;
    int64_t gop_time = 0;
    uint16_t vob = 1;
    uint8_t cell = 1;
};

class SyntheticMux {
public:
    explicit SyntheticMux(TStream& out) : mux(out)
    {
        ts.nb_frames = 0;
        mux.AddStream(0, MUX_KIND_VIDEO, CODEC_ID_MPEG2VIDEO);
        mux.AdvDvdMuxSetParameters(QStringLiteral("pal"), &ts);
        mux.AdvDvdMuxWriteHeader(0);
        pkt = av_packet_alloc();
    }
    ~SyntheticMux() { av_packet_free(&pkt); }

    void Add(const Pic& p)
    {
        av_packet_unref(pkt);
        av_new_packet(pkt, p.size);
        // Bytes without start codes, different per picture.
        for (int i = 0; i < p.size; ++i)
            pkt->data[i] = uint8_t(0x40 + (count * 7 + i) % 128);
        es.append(reinterpret_cast<const char*>(pkt->data), p.size);
        pkt->dts = int64_t(count) * 3600;
        pkt->pts = pkt->dts + 3600;
        pkt->duration = 3600;
        TMuxPacketInfo info;
        info.kind = MUX_KIND_VIDEO;
        info.stream_id = 0xE0;
        info.picture_type = uint8_t(p.type);
        info.gop_time = p.gop_time;
        info.vob_id = p.vob;
        info.cell_id = p.cell;
        ++count;
        mux.AdvDvdMuxWritePacket(pkt, &info);
    }

    tmux_titleset ts;
    DvdMuxer mux;
    AVPacket* pkt;
    QByteArray es;
    int count = 0;
};

}  // namespace

TEST(DvdMuxerPacking, PendingVideoAtAVobuEndIsPadded)
{
    // The first VOBU's I picture fills a 2012-byte first pack, then its rest and a
    // small P picture wait as pending data of exactly `pending` bytes.
    for (int pending : {1, 2011, 2012, 2013, 2025}) {
        SCOPED_TRACE(pending);
        TMemoryStream out;
        {
            SyntheticMux m(out);
            m.Add({1, 2012 + pending - 5, 0});
            m.Add({2, 5});
            for (int k = 0; k < 12; ++k)
                m.Add({k ? 3 : 1, 3000, k ? 0 : 43200});
            m.mux.AdvDvdMuxWriteTrailer();
            const VobWalk w = WalkVob(out.Data());
            EXPECT_TRUE(w.errors.empty()) << w.errors.front().toStdString();
            EXPECT_TRUE(w.video == m.es);
            const tmux_vobu* first = m.ts.Vob(0)->Cell(0)->Vobu(0);
            EXPECT_EQ(first->Sector_Size, 1 + 1 + (pending > 2011 ? 2 : 1));
        }
    }
}

TEST(DvdMuxerPacking, IntraOnlyGroupsPackCleanly)
{
    // Every picture is an I picture; a group holds 9 of them, so I pictures inside
    // a group meet pending data of the picture before.
    for (int size : {1500, 2019, 2020, 2021, 3000, 4047}) {
        SCOPED_TRACE(size);
        TMemoryStream out;
        SyntheticMux m(out);
        for (int k = 0; k < 60; ++k)
            m.Add({1, size + (k % 3), k ? 3600 : 0});
        m.mux.AdvDvdMuxWriteTrailer();
        const VobWalk w = WalkVob(out.Data());
        EXPECT_TRUE(w.errors.empty()) << w.errors.front().toStdString();
        EXPECT_TRUE(w.video == m.es);
        EXPECT_EQ(m.ts.Vob(0)->Cell(0)->VobuCount(), 7);
    }
}

// A closed VOBU's packs go out at once; its NAV pack's sector stays blank
// until the cell has gone two minutes past it (its forward search pointers
// are known then), and the trailer fills the rest.
TEST(DvdMuxerPacking, LongCellsWriteVobusWhileMuxing)
{
    for (int seconds : {100, 130}) {
        SCOPED_TRACE(seconds);
        TMemoryStream out;
        SyntheticMux m(out);
        for (int k = 0; k < seconds * 25; ++k)
            m.Add({k % 12 ? 3 : 1, 300, k % 12 || !k ? 0 : 43200});
        const QByteArray before = out.Data();
        m.mux.AdvDvdMuxWriteTrailer();
        const QByteArray& after = out.Data();
        // All but the open VOBU was out before the trailer, unchanged by it
        // apart from the NAV packs still blank.
        ASSERT_GT(before.size(), after.size() * 9 / 10);
        const tmux_cell& cell = *m.ts.Vob(0)->Cell(0);
        int blank = 0;
        for (int v = 0; v < cell.VobuCount(); ++v) {
            const qsizetype nav = qsizetype(cell.Vobu(v)->LBA) * 2048;
            if (nav + 2048 > before.size())
                break;
            const QByteArray sector = before.mid(nav, 2048);
            const bool isBlank = sector.count('\0') == 2048;
            blank += isBlank ? 1 : 0;
            if (!isBlank) {
                // Only the VOB's end time (known at its end) is patched in later.
                QByteArray filled = after.mid(nav, 2048);
                filled.replace(0x437, 4, sector.mid(0x437, 4));
                EXPECT_TRUE(sector == filled) << "VOBU " << v;
            }
            EXPECT_TRUE(before.mid(nav + 2048, 2048) == after.mid(nav + 2048, 2048)) << "VOBU " << v;
        }
        // The first VOBU's pointers reach past 120 s only in the longer cell.
        EXPECT_EQ(before.mid(0, 2048).count('\0') == 2048, seconds <= 120);
        EXPECT_GT(blank, 0);
        const VobWalk w = WalkVob(after);
        EXPECT_TRUE(w.errors.empty());
        EXPECT_EQ(m.ts.ending_lba * 2048LL, out.Size());
    }
}

TEST(DvdMuxerPacking, WrongCallsRaiseTheirTexts)
{
    struct Case {
        const char* name;
        std::vector<Pic> groups;  // one I picture per group, 43,200 ticks apart
        const char* text;
    };
    const std::vector<Case> cases = {
        {"VOB back",
         {{1, 500, 0, 2},
          {1, 500, 43200, 2},
          {1, 500, 43200, 2},
          {1, 500, 43200, 2},
          {1, 500, 43200, 2},
          {1, 500, 43200, 2},
          {1, 500, 43200, 2},
          {1, 500, 43200, 1},
          {1, 500, 43200, 1}},
         "Current VOB_ID (1) inferior to previous VOB_ID (2)"},
        {"cell back",
         {{1, 500, 0, 1, 3},
          {1, 500, 43200, 1, 3},
          {1, 500, 43200, 1, 3},
          {1, 500, 43200, 1, 3},
          {1, 500, 43200, 1, 3},
          {1, 500, 43200, 1, 3},
          {1, 500, 43200, 1, 3},
          {1, 500, 43200, 1, 2},
          {1, 500, 43200, 1, 2}},
         "Current CELL_ID (2) inferior to previous CELL_ID (3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryStream out;
        SyntheticMux m(out);
        QString message;
        try {
            for (const Pic& p : c.groups)
                for (int k = 0; k < 12; ++k)
                    m.Add(k ? Pic{3, 100, 0, p.vob, p.cell} : p);
            m.mux.AdvDvdMuxWriteTrailer();
        } catch (const EAssertionFailed& e) {
            message = e.message();
        }
        EXPECT_EQ(message, QString::fromLatin1(c.text));
    }
    TMemoryStream out;
    SyntheticMux m(out);
    try {
        m.mux.AdvDvdMuxWritePacket(m.pkt, nullptr);
        FAIL();
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.message(),
                  "Handle packets without info attached is not supported with this muxer");
    }
}

TEST(DvdMuxerPacking, WritingPastTheLastMemberFails)
{
    QTemporaryDir dir;
    TFileCluster cluster;
    cluster.SetPath(dir.path());
    cluster.AddFile(dir.filePath("VTS_01_1.VOB"), 64 * 1024);
    auto stream = cluster.OpenWriteStream();
    SyntheticMux m(*stream);
    EXPECT_THROW(
        {
            for (int k = 0; k < 200; ++k)
                m.Add({k % 12 ? 3 : 1, 3000, k % 12 || !k ? 0 : 43200});
            m.mux.AdvDvdMuxWriteTrailer();
        },
        EWriteError);
}
