/*
 * Sends 4 s of encoded PAL video, and made-up pictures with sound, through DvdMuxer and checks the
 * program stream that comes out. The tests on encoded video share one path: PalEs supplies the
 * elementary stream, MuxFeeder cuts it into timed pictures carrying the VOB and cell ids of a
 * schedule, and MuxInto runs the muxer over a file cluster and reads the members back. Muxed holds
 * the files, their joined bytes and the muxer's own record, so a test can compare one with the
 * other. The muxer is called in a fixed order: stream, parameters, header, packets, trailer.
 */
#include <gtest/gtest.h>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

extern "C" {
#include <libavcodec/packet.h>
}

#include <QRegularExpression>
#include <cmath>
#include "engine/mux/U_Adv_Dvd_Muxer.h"
#include "foundation/U_FileCluster.h"
#include "foundation/codec_ids.h"
#include "minimal_video_ts.h"
#include "mux_feeder.h"
#include "platform/errors.h"
#include "support/fixtures.h"
#include "synthetic_mux.h"
#include "vob_walk.h"

using namespace kf;
using namespace kf::test;

namespace {

// 4 s of 720 x 576 PAL MPEG-2: GOP 12, 2 B pictures, 5 Mbit/s, VBV 1835 kbit.
QString PalEs()
{
    return FfmpegFixture(QStringLiteral("mux_pal_4s.m2v"),
                         {"-f",       "lavfi",     "-i",       "testsrc2=size=720x576:rate=25",
                          "-t",       "4",         "-c:v",     "mpeg2video",
                          "-g",       "12",        "-bf",      "2",
                          "-b:v",     "5M",        "-maxrate", "8M",
                          "-bufsize", "1835008",   "-pix_fmt", "yuv420p",
                          "-f",       "mpeg2video"});
}

MuxSchedule CellAt2sVobAt3s()
{
    return [](int64_t dts) -> std::pair<uint16_t, uint8_t> {
        if (dts >= 3 * 90000)
            return {2, 1};
        if (dts >= 2 * 90000)
            return {1, 2};
        return {1, 1};
    };
}

// Result of one mux run. The temporary folder is deleted together with this object, so it has to
// outlive the use of the files. The bytes are the members joined in order, which makes a byte
// offset divided by 2048 a sector number of the title.
struct Muxed {
    QTemporaryDir dir;
    std::vector<QString> files;
    tmux_titleset ts;
    QByteArray bytes;
};

// Muxes the feeder's pictures into a cluster of members of `reserve` bytes each.
void MuxInto(Muxed& m, MuxFeeder& feeder, int members, int64_t reserve, int nbFrames)
{
    TFileCluster cluster;
    const QString folder = m.dir.filePath(QStringLiteral("VIDEO_TS"));
    cluster.SetPath(folder);
    for (int i = 1; i <= members; ++i) {
        m.files.push_back(folder + QStringLiteral("/VTS_01_%1.VOB").arg(i));
        cluster.AddFile(m.files.back(), reserve);
    }
    {
        // The inner scope destroys the muxer first and the stream after it, before the members are
        // read back below.
        auto out = cluster.OpenWriteStream();
        m.ts.SetPath(folder);
        m.ts.nb_frames = nbFrames;
        DvdMuxer mux(*out);
        mux.AddStream(0, MUX_KIND_VIDEO, CODEC_ID_MPEG2VIDEO);
        mux.AdvDvdMuxSetParameters(QStringLiteral("pal"), &m.ts);
        // 40000 for each frame is 40 ms in microseconds: 100 frames give 4,000,000, or 4 s.
        mux.AdvDvdMuxWriteHeader(int64_t(nbFrames) * 40000);
        // One packet serves all pictures: Make points it at the feeder's bytes each time, so
        // freeing it releases no picture data.
        AVPacket* pkt = av_packet_alloc();
        TMuxPacketInfo info;
        for (int i = 0; i < int(feeder.Pictures().size()); ++i) {
            feeder.Make(i, pkt, info);
            mux.AdvDvdMuxWritePacket(pkt, &info);
        }
        av_packet_free(&pkt);
        mux.AdvDvdMuxWriteTrailer();
    }
    m.bytes = ReadFiles(m.files);
}

}  // namespace

// Checks one title with a cell change and a VOB change from several sides: the walk over the
// packs, the muxer's record, the NAV pack fields, the decoder buffer and external tools.
TEST(DvdMuxer, PalTitleWithCellAndVobChange)
{
    const QString esPath = PalEs();
    ASSERT_FALSE(esPath.isEmpty());
    const QByteArray es = MuxFeeder::ReadFile(esPath);
    // At 25 pictures a second one picture lasts 90000 / 25 = 3600 ticks.
    MuxFeeder feeder(es, 3600, CellAt2sVobAt3s());
    ASSERT_EQ(feeder.Pictures().size(), 100u);

    Muxed m;
    ASSERT_TRUE(m.dir.isValid());
    // At the nominal 5 Mbit/s, 4 s come to about 2,500,000 bytes, more than two members of
    // 1,048,576 bytes hold, so the third one is needed.
    MuxInto(m, feeder, 3, 1024 * 1024, 100);
    const tmux_titleset& ts = m.ts;

    // Own walk: whole packs, mux rate, nothing outside a packet.
    const VobWalk w = WalkVob(m.bytes);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(w.errors.empty()) << w.errors.front().toStdString();
    EXPECT_GT(QFile(m.files[2]).size(), 0) << "the title spans all three members";

    // The video comes back byte for byte.
    EXPECT_TRUE(w.video == es) << "video ES differs";

    // Records against the files.
    const int64_t sectors = m.bytes.size() / 2048;
    EXPECT_EQ(ts.starting_lba, 0);
    // ending_lba is one past the last sector; with a start of 0 it equals the sector count.
    EXPECT_EQ(ts.ending_lba, sectors);
    EXPECT_EQ(ts.total_sector_count(), sectors);
    EXPECT_EQ(int64_t(ts.video_sector_count), w.video_packs);
    EXPECT_EQ(int64_t(ts.hdr_sector_count), int64_t(w.navs.size()));
    EXPECT_EQ(ts.audio_sector_count + ts.stt_sector_count, 0u);
    ASSERT_EQ(ts.VobCount(), 2);
    EXPECT_EQ(ts.Vob(0)->CellCount(), 2);
    EXPECT_EQ(ts.Vob(1)->CellCount(), 1);
    EXPECT_EQ(ts.underflow_count, 0);
    EXPECT_EQ(ts.overflow_count, 0);

    // NAV packs: consecutive LBAs equal to the offset, VOBUs of at most 1 s,
    // each VOB opening with a NAV SCR of 0 and a first DTS of at least 720.
    std::vector<const tmux_vobu*> vobus;
    // Flattens the record in VOB, cell and VOBU order, so that entry i belongs to the i-th NAV
    // pack of the walk. The sizes must agree before the loop below indexes both.
    for (int v = 0; v < ts.VobCount(); ++v)
        for (int c = 0; c < ts.Vob(v)->CellCount(); ++c)
            for (int u = 0; u < ts.Vob(v)->Cell(c)->VobuCount(); ++u)
                vobus.push_back(ts.Vob(v)->Cell(c)->Vobu(u));
    ASSERT_EQ(vobus.size(), w.navs.size());
    int lastVob = 0;
    for (size_t i = 0; i < w.navs.size(); ++i) {
        const NavPack& n = w.navs[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(n.dsi.dsi_gi.nv_pck_lbn, uint32_t(n.sector));
        EXPECT_EQ(n.pci.pci_gi.nv_pck_lbn, uint32_t(n.sector));
        EXPECT_EQ(vobus[i]->LBA, n.sector);
        // The last VOBU has no successor and ends with the file. vobu_ea counts from the NAV pack
        // to the last sector inclusive: a NAV pack at 0 with the next at 130 gives 129.
        const int64_t next = i + 1 < w.navs.size() ? w.navs[i + 1].sector : sectors;
        EXPECT_EQ(int64_t(n.dsi.dsi_gi.vobu_ea), next - n.sector - 1);
        EXPECT_LE(n.pci.pci_gi.vobu_e_ptm - n.pci.pci_gi.vobu_s_ptm, 90000u);
        // lastVob starts at 0, which is no id of this schedule, so the first NAV pack counts as a
        // VOB start too. With video as the sole stream, the sector behind it must be a video pack.
        if (n.dsi.dsi_gi.vobu_vob_idn != lastVob) {
            lastVob = n.dsi.dsi_gi.vobu_vob_idn;
            EXPECT_EQ(n.dsi.dsi_gi.nv_pck_scr, 0u);
            const WalkPack& firstVideo = w.packs[size_t(n.sector + 1)];
            EXPECT_GE(firstVideo.video_dts, 720);
        }
    }
    // SCR rises within each VOB.
    for (size_t i = 1; i < w.packs.size(); ++i)
        if (w.packs[i].vob == w.packs[i - 1].vob) {
            EXPECT_GT(w.packs[i].scr27, w.packs[i - 1].scr27) << "sector " << i;
        }

    ExpectNavsConsistent(w);
    // VOBU_1STREF_EA: the sector (from the NAV) holding the last byte of the VOBU's I picture.
    {
        std::vector<int64_t> packEnd(w.packs.size(), 0);  // ES offset behind each pack
        int64_t at = 0;
        for (size_t i = 0; i < w.packs.size(); ++i)
            packEnd[i] = at += w.packs[i].video_bytes;
        int64_t pic = 0;
        for (const NavPack& n : w.navs) {
            while (pic < int64_t(feeder.Pictures().size()) &&
                   feeder.Pictures()[size_t(pic)].offset < packEnd[size_t(n.sector)])
                ++pic;
            ASSERT_LT(pic, int64_t(feeder.Pictures().size()));
            const FedPicture& f = feeder.Pictures()[size_t(pic)];
            ASSERT_EQ(f.type, 1);
            size_t s = size_t(n.sector);
            // Stops at the first pack whose end reaches the picture's end. With pack ends of 0,
            // 2000, 4000 and 6000 and a picture of 5000 bytes, that is the third sector after the
            // NAV pack.
            while (packEnd[s] < f.offset + f.size)
                ++s;
            EXPECT_EQ(int64_t(n.dsi.dsi_gi.vobu_1stref_ea), int64_t(s) - n.sector) << n.sector;
        }
    }
    const PstdResult pstd = WalkPstd(w, 3600);
    EXPECT_EQ(pstd.pictures, 100);
    EXPECT_EQ(pstd.late_pictures, 0);
    // The limit is 237,568 bytes. The encoder was held to 1,835,008 bits, or 229,376 bytes, which
    // leaves 8,192 bytes for the effect of packing.
    EXPECT_LE(pstd.max_occupancy, 232 * 1024);

    // Independent tools: mpeg2desc finds only known headers; ffmpeg extracts the
    // same ES and decodes it cleanly.
    const QString vob = m.dir.filePath(QStringLiteral("all.vob"));
    {
        // The file must be closed, and so flushed, before the tools open it.
        QFile f(vob);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(m.bytes);
    }
    QProcess desc;
    desc.setStandardInputFile(vob);
    desc.start(QStringLiteral("mpeg2desc"), {});
    ASSERT_TRUE(desc.waitForFinished(60000));
    const QByteArray descOut = desc.readAllStandardOutput() + desc.readAllStandardError();
    EXPECT_FALSE(descOut.contains("unknown hdr")) << descOut.left(2000).toStdString();

    const QString copy = m.dir.filePath(QStringLiteral("copy.m2v"));
    const ToolResult ex = RunTool("ffmpeg", {"-v", "error", "-i", vob, "-map", "0:v", "-c", "copy",
                                             "-f", "mpeg2video", copy});
    ASSERT_TRUE(ex.ok()) << ex.err.toStdString();
    EXPECT_EQ(FileSha256(copy), FileSha256(esPath));
    // Decoding counts as failed on any message too, even if the exit code is 0.
    const ToolResult dec = RunTool("ffmpeg", {"-v", "error", "-i", vob, "-f", "null", "-"});
    EXPECT_TRUE(dec.ok() && dec.err.isEmpty()) << dec.err.toStdString();
}

// Puts IFO files around the same mux and reads them back with libdvdread and lsdvd. The VOB files
// come first, since the IFO tables are built from the record the muxer filled.
TEST(DvdMuxer, MinimalDiscAroundTheTitleReadsCleanly)
{
    const QString esPath = PalEs();
    ASSERT_FALSE(esPath.isEmpty());
    MuxFeeder feeder(MuxFeeder::ReadFile(esPath), 3600, CellAt2sVobAt3s());
    Muxed m;
    m.ts.palette.AddColor(0xFFFF0000);  // entry 0: opaque red
    MuxInto(m, feeder, 3, 1024 * 1024, 100);
    const QString videoTs = m.dir.filePath(QStringLiteral("VIDEO_TS"));
    WriteMinimalVideoTs(videoTs, m.ts);

    EXPECT_TRUE(ExpectIfoClean(m.dir.path(), 0));
    EXPECT_TRUE(ExpectIfoClean(m.dir.path(), 1));
    {
        DvdReadDisc disc(m.dir.path());
        const ifo_handle_t* h = disc.Open(1);
        ASSERT_NE(h, nullptr);
        const pgc_t* pgc = h->vts_pgcit->pgci_srp[0].pgc;
        // The schedule yields the cells (1,1), (1,2) and (2,1): three cells with a chapter each,
        // in two VOBs.
        EXPECT_EQ(pgc->nr_of_cells, 3);
        EXPECT_EQ(h->vts_ptt_srpt->title[0].nr_of_ptts, 3);
        EXPECT_EQ(h->vts_c_adt->nr_of_vobs, 2);
        // Red as Y, Cr, Cb (BT.601 studio range): 82, 240, 90.
        const uint32_t ycrcb = pgc->palette[0];
        // Y is 16 + 0.299 x 219 = 81.5, so the tolerance of 1 admits rounding either way.
        EXPECT_NEAR(int(ycrcb >> 16 & 0xFF), 82, 1);
        EXPECT_NEAR(int(ycrcb >> 8 & 0xFF), 240, 1);
        EXPECT_NEAR(int(ycrcb & 0xFF), 90, 1);
        // Every cell's sectors are those of its VOBUs in the files.
        uint32_t next = 0;
        // Each cell must start right behind the one before; together with the total below this
        // rules out gaps and overlaps.
        for (int c = 0; c < pgc->nr_of_cells; ++c) {
            EXPECT_EQ(pgc->cell_playback[c].first_sector, next);
            next = pgc->cell_playback[c].last_sector + 1;
        }
        EXPECT_EQ(int64_t(next), m.bytes.size() / 2048);
    }
    const ToolResult lsdvd = RunTool(QStringLiteral("lsdvd"), {m.dir.path()});
    ASSERT_TRUE(lsdvd.ok()) << lsdvd.err.toStdString();
    const QString text = QString::fromUtf8(lsdvd.out);
    const auto match =
        QRegularExpression(
            QStringLiteral(
                "Title: 01, Length: (\\d\\d):(\\d\\d):(\\d\\d)\\.(\\d+) Chapters: (\\d+)"))
            .match(text);
    ASSERT_TRUE(match.hasMatch()) << text.toStdString();
    // The fraction is scaled by its number of digits, so "040" counts as 0.04 s.
    const double length = match.captured(2).toInt() * 60 + match.captured(3).toInt() +
                          match.captured(4).toDouble() / std::pow(10, match.captured(4).size());
    EXPECT_NEAR(length, 4.0, 0.2);
    EXPECT_EQ(match.captured(5).toInt(), 3);
}

// The title's first picture is whole in the decoder's buffer by its decode
// time, at the mux rate: the NAV pack and the sound muxed before the picture's
// tail goes out count too. Sizes from a small picture to a large one, with
// sound before and beside it.
TEST(DvdMuxer, FirstPictureArrivesBeforeItsDecodeTime)
{
    for (const int iSize : {9000, 30000, 80000}) {
        for (const int audioFrames : {0, 4, 12}) {
            SCOPED_TRACE(std::to_string(iSize) + " bytes, " + std::to_string(audioFrames) +
                         " sound frames");
            TMemoryStream out;
            MadeUpMux m(out, true);
            m.pictureHeaders = true;
            m.mux.AddStream(1, MUX_KIND_AUDIO, CODEC_ID_AC3, 2, 48000, QString(), false, 0x80);
            m.Start(30);
            // 448 kbit/s AC-3: 1792-byte frames of 32 ms.
            for (int k = 0; k < audioFrames; ++k)
                m.Unit(1, 1792, int64_t(k) * 2880, 2880);
            m.Gop(15, iSize);
            m.Gop(15, 3000);
            m.Finish();
            const VobWalk w = WalkVob(out.Data());
            // Stops here on a faulty walk, because the slack is computed from its packs.
            ASSERT_TRUE(w.errors.empty()) << w.errors.front().toStdString();
            EXPECT_GE(FirstPictureSlack(w), 0.0);
        }
    }
}
