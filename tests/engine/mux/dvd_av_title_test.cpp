// A title with video, three audio streams and two sub-picture streams, muxed
// from ffmpeg-made elementary streams and checked with independent tools.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>

extern "C" {
#include <libavcodec/packet.h>
}

#include "engine/mux/U_Adv_Dvd_Muxer.h"
#include "foundation/U_FileCluster.h"
#include "foundation/codec_ids.h"
#include "minimal_video_ts.h"
#include "mux_feeder.h"
#include "support/dvd_player.h"
#include "support/fixtures.h"
#include "text/spu.h"
#include "text/sub_picture.h"
#include "vob_walk.h"

using namespace kf;
using namespace kf::test;

namespace {

// Muxes six seconds of generated video, three audio streams and two subpicture streams into a DVD
// title and checks the result from several sides. The source streams, the schedule of VOB changes
// and the subpicture times are kept as the expected values. Written packs are first walked and
// compared byte for byte with the sources, then one joined VOB file goes through external
// decoders. Last, the title is completed to a disc structure and played, which needs the title
// data filled in by the finished muxer.
QString Sine(const QString& name, const QStringList& codec)
{
    return FfmpegFixture(
        name, QStringList{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=6",
                          "-ac", "2"} +
                  codec);
}

// One audio stream with what is fed in and what is expected back. The id in the packet info is not
// always the one on disc: MP2 goes in as 0x81 and is found by ffmpeg as 0x1c1. The format name
// also serves as file extension when the stream is extracted.
struct AudioIn {
    int index;
    uint8_t id;  // packet info stream id
    int codec;
    int ticks;  // frame duration
    QByteArray es;
    std::vector<QByteArray> frames;
    QString ffmpegId, format;
};

// Builds an encoded subpicture that differs for each n: the box moves 40 pixels to the right and
// the pattern of 8 x 8 squares shifts by one colour. Pixels take the values 1 to 3, so for n = 1
// the first square is (0 + 0 + 1) % 3 + 1 = 2.
std::vector<uint8_t> SubtitleUnit(int n)
{
    SubPictureRect r = SubPictureRect::Blank(100 + 40 * n, 400, 64, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            r.Pixel(x, y) = uint8_t(((x / 8 + y / 8 + n) % 3) + 1);
    SubPicture pic;
    pic.rects.push_back(r);
    pic.pal = true;
    // Half a second in milliseconds, the same length as the 45000 ticks passed to AddUnit.
    pic.end_display_time = 500;
    TSPUH unit;
    const int size = unit.Encode(pic, nullptr);
    // The bytes are copied out because the encoder object ends with this function.
    return std::vector<uint8_t>(unit.GetData(), unit.GetData() + size);
}

}  // namespace

TEST(DvdMuxerTitle, VideoAudioAndSubpictures)
{
    // The rate buffer of 1835008 bits is 224 KiB, which stays below the 232 KiB that the buffer
    // check allows further down.
    const QString video =
        FfmpegFixture(QStringLiteral("mux_pal_6s.m2v"),
                      {"-f",       "lavfi",     "-i",       "testsrc2=size=720x576:rate=25",
                       "-t",       "6",         "-c:v",     "mpeg2video",
                       "-g",       "12",        "-bf",      "2",
                       "-b:v",     "4M",        "-maxrate", "8M",
                       "-bufsize", "1835008",   "-pix_fmt", "yuv420p",
                       "-f",       "mpeg2video"});
    const QString ac3 =
        Sine(QStringLiteral("mux_6s.ac3"), {"-c:a", "ac3", "-b:a", "192k", "-f", "ac3"});
    const QString mp2 =
        Sine(QStringLiteral("mux_6s.mp2"), {"-c:a", "mp2", "-b:a", "192k", "-f", "mp2"});
    // 753000 bits per second over 512 samples at 48 kHz gives frames of 753000 * 512 / 48000 / 8 =
    // 1004 bytes, the size that the reframing below expects.
    const QString dts1004 = Sine(QStringLiteral("mux_6s_1004.dts"),
                                 {"-c:a", "dca", "-strict", "-2", "-b:a", "753000", "-f", "dts"});
    ASSERT_FALSE(video.isEmpty() || ac3.isEmpty() || mp2.isEmpty() || dts1004.isEmpty());

    QTemporaryDir dir;
    const QString videoTs = dir.filePath(QStringLiteral("VIDEO_TS"));
    ASSERT_TRUE(QDir().mkpath(videoTs));
    const QString dts = dir.filePath(QStringLiteral("audio.dts"));
    {
        QFile f(dts);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Turns each 1004-byte frame into one of 1006 bytes. The scope closes the file before
        // ffprobe and ffmpeg read it by path.
        f.write(ReframeDts(MuxFeeder::ReadFile(dts1004), 1004, 1006));
    }

    // Frame durations are in 90 kHz ticks at 48 kHz sampling: 1536 samples of AC-3 last 32 ms or
    // 2880 ticks, 1152 of MP2 last 2160 and 512 of DTS last 960.
    std::vector<AudioIn> audio = {{1, 0x80, CODEC_ID_AC3, 2880, {}, {}, "0x80", "ac3"},
                                  {2, 0x81, CODEC_ID_MP2, 2160, {}, {}, "0x1c1", "mp2"},
                                  {3, 0x82, CODEC_ID_DTS, 960, {}, {}, "0x8a", "dts"}};
    const QString paths[3] = {ac3, mp2, dts};
    for (int i = 0; i < 3; ++i) {
        audio[size_t(i)].es = MuxFeeder::ReadFile(paths[i]);
        audio[size_t(i)].frames = ReadAudioFrames(paths[i]);
        // The complete stream is kept for comparing, its frames for feeding. Too few frames would
        // mean that the source or its parsing failed, which would make later checks meaningless.
        ASSERT_GT(audio[size_t(i)].frames.size(), 50u) << i;
    }
    for (const QByteArray& f : audio[2].frames)
        ASSERT_EQ(f.size(), 1006);

    {
        // The reframed DTS is what ffmpeg sees too, and it decodes cleanly.
        const ToolResult probe = RunTool(
            "ffprobe", {"-v", "error", "-show_entries", "packet=size", "-of", "csv=p=0", dts});
        ASSERT_TRUE(probe.ok()) << probe.err.toStdString();
        const QStringList sizes = QString::fromUtf8(probe.out).split('\n', Qt::SkipEmptyParts);
        EXPECT_EQ(sizes.size(), int(audio[2].frames.size()));
        EXPECT_EQ(sizes.count(QStringLiteral("1006")), sizes.size());
        const ToolResult dec = RunTool("ffmpeg", {"-v", "error", "-i", dts, "-f", "null", "-"});
        // ffmpeg can print decoding errors and still exit successfully, so its error output has to
        // be empty as well.
        EXPECT_TRUE(dec.ok() && dec.err.isEmpty()) << dec.err.toStdString();
    }
    // Maps a decode time to the VOB number and a second number within it. The changes come at 2 s
    // and 4 s, so 180000 ticks give {1, 2} and 360000 give {2, 1}.
    auto schedule = [](int64_t dts) -> std::pair<uint16_t, uint8_t> {
        if (dts >= 4 * 90000)
            return {2, 1};
        if (dts >= 2 * 90000)
            return {1, 2};
        return {1, 1};
    };
    MuxFeeder feeder(MuxFeeder::ReadFile(video), 3600, schedule);
    // Audio handed 1.5 s late, as an encoder's queue would.
    for (const AudioIn& a : audio)
        feeder.AddAudio(a.index, a.id, a.ticks, a.frames, 135000);
    std::vector<int64_t> unitTimes[2];
    // The first stream starts at 0.5 s and repeats every second, giving five units; the second
    // starts after 75000 ticks and repeats every 1.5 s, giving three. The start times are kept to
    // be compared with what spuunmux reports.
    for (int s = 0; s < 2; ++s)
        for (int64_t t = 45000 + s * 30000; t < 5 * 90000; t += 90000 + s * 45000) {
            const std::vector<uint8_t> unit = SubtitleUnit(int(unitTimes[s].size()));
            unitTimes[s].push_back(t);
            feeder.AddUnit(
                4 + s, uint8_t(0x20 + s), t, 45000,
                QByteArray(reinterpret_cast<const char*>(unit.data()), int(unit.size())));
        }
    auto idsAt = [&](int64_t t) { return feeder.IdsAt(t); };

    TFileCluster cluster;
    cluster.SetPath(videoTs);
    std::vector<QString> files;
    for (int i = 1; i <= 2; ++i) {
        files.push_back(videoTs + QStringLiteral("/VTS_01_%1.VOB").arg(i));
        cluster.AddFile(files.back(), 4 * 1024 * 1024);
    }
    tmux_titleset ts;
    {
        // The stream and the muxer live only in this scope, and the muxer, declared later, is
        // destroyed before the stream it writes to. The files are read back after both are gone.
        auto out = cluster.OpenWriteStream();
        ts.SetPath(videoTs);
        ts.nb_frames = 10;  // planned far too short: VOB 1's written NAV packs get patched
        // Set up for the title and never fed: not declared in the end.
        ts.RegisterAudioStream(0x83, CODEC_ID_AC3, 6, QStringLiteral("ita"));
        DvdMuxer mux(*out);
        // Stream indexes must match those given to the feeder, since packets refer to them. All
        // streams are added before the parameters and the header are set.
        mux.AddStream(0, MUX_KIND_VIDEO, CODEC_ID_MPEG2VIDEO);
        mux.AddStream(1, MUX_KIND_AUDIO, CODEC_ID_AC3, 2, 48000, QStringLiteral("eng"), false,
                      0x80);
        mux.AddStream(2, MUX_KIND_AUDIO, CODEC_ID_MP2, 2, 48000, QStringLiteral("fre"), false,
                      0x81);
        mux.AddStream(3, MUX_KIND_AUDIO, CODEC_ID_DTS, 2, 48000, QStringLiteral("deu"), false,
                      0x82);
        mux.AddStream(4, MUX_KIND_SUBPICTURE, CODEC_ID_DVD_SUBTITLE, 0, 0, QStringLiteral("eng"),
                      false, 0x20);
        mux.AddStream(5, MUX_KIND_SUBPICTURE, CODEC_ID_DVD_SUBTITLE, 0, 0, QStringLiteral("spa"),
                      false, 0x21);
        mux.AdvDvdMuxSetParameters(QStringLiteral("pal"), &ts);
        mux.AdvDvdMuxWriteHeader(6000000);
        AVPacket* pkt = av_packet_alloc();
        TMuxPacketInfo info;
        // One packet and one info record are reused for the whole title, and the packet is freed
        // once when the feeder has no more to give.
        while (feeder.Next(pkt, info))
            mux.AdvDvdMuxWritePacket(pkt, &info);
        av_packet_free(&pkt);
        mux.AdvDvdMuxWriteTrailer();
    }
    // The Italian stream registered above received no packets, so it must not be among the three.
    EXPECT_EQ(ts.GetAudioStreamCount(), 3);
    EXPECT_EQ(ts.GetSubpictureStreamCount(), 2);
    EXPECT_EQ(ts.underflow_count + ts.overflow_count, 0);

    const QByteArray bytes = ReadFiles(files);
    const VobWalk w = WalkVob(bytes);
    ASSERT_TRUE(w.errors.empty()) << w.errors.front().toStdString();
    // The streams are compared inside EXPECT_TRUE so that a mismatch does not print megabytes of
    // binary data.
    EXPECT_TRUE(w.video == feeder.Es());
    // Streams with a sub-stream id are listed under 0x100 plus that id, the others under their PES
    // id. So AC-3 is at 0x180, MP2 at 0xC1 and DTS, fed as 0x82, at 0x18A. A missing key throws
    // and fails the test.
    EXPECT_TRUE(w.streams.at(0x180) == audio[0].es);
    EXPECT_TRUE(w.streams.at(0xC1) == audio[1].es);
    EXPECT_TRUE(w.streams.at(0x18A) == audio[2].es);
    ExpectNavsConsistent(w);
    // Simulates the decoder's video buffer: each picture has to arrive completely before it is
    // decoded, and the buffer must not exceed 232 KiB.
    const PstdResult buffer = WalkPstd(w, 3600);
    EXPECT_EQ(buffer.pictures, int(feeder.Pictures().size()));
    EXPECT_EQ(buffer.late_pictures, 0);
    EXPECT_LE(buffer.max_occupancy, 232 * 1024);

    // One P-STD field per stream and VOB.
    std::map<std::pair<int, int>, int> pstd;
    for (const WalkPack& p : w.packs)
        if (!p.nav && p.pstd)
            ++pstd[{p.vob, p.sub_id >= 0 ? 0x100 + p.sub_id : p.pes_id}];
    // Each stream found in a VOB gets the value 1. Comparing the maps therefore catches both a
    // stream without the field, whose entry is missing, and one that carries it twice.
    std::map<std::pair<int, int>, int> present;
    for (const WalkPack& p : w.packs)
        if (!p.nav)
            present[{p.vob, p.sub_id >= 0 ? 0x100 + p.sub_id : p.pes_id}] = 1;
    EXPECT_EQ(pstd, present);

    // A_SYNCA names a pack of its stream in the VOBU; 0x3FFF only where there is none.
    for (size_t i = 0; i < w.navs.size(); ++i) {
        const NavPack& n = w.navs[i];
        // A VOBU ends at the next NAV pack or, for the last one, at the end of the title. Sector
        // numbers serve directly as indexes into the list of packs.
        const int64_t end = i + 1 < w.navs.size() ? w.navs[i + 1].sector : int64_t(w.packs.size());
        const int keys[3] = {0x180, 0xC1, 0x18A};
        for (int a = 0; a < 3; ++a) {
            bool any = false;
            for (int64_t s = n.sector + 1; s < end; ++s) {
                const WalkPack& p = w.packs[size_t(s)];
                any |= (p.sub_id >= 0 ? 0x100 + p.sub_id : p.pes_id) == keys[a];
            }
            const uint16_t sync = n.dsi.synci.a_synca[a];
            if (!any) {
                EXPECT_EQ(sync, 0x3FFF) << n.sector << " stream " << a;
                continue;
            }
            // The value is an offset from the NAV pack. Its range has to be confirmed before it is
            // used as an index below.
            ASSERT_LT(sync, end - n.sector) << n.sector << " stream " << a;
            const WalkPack& p = w.packs[size_t(n.sector + sync)];
            EXPECT_EQ(p.sub_id >= 0 ? 0x100 + p.sub_id : p.pes_id, keys[a])
                << n.sector << " stream " << a;
        }
    }
    // VOB 1's NAV packs carry its real end.
    for (const NavPack& n : w.navs)
        if (n.dsi.dsi_gi.vobu_vob_idn == 1) {
            EXPECT_EQ(int64_t(n.dsi.sml_pbi.vob_v_e_e_ptm), ts.Vob(0)->LVF_PTM);
        }
    // The title was planned with 10 frames, so VOB 1 must really run longer than 10 * 3600 ticks.
    // Otherwise the planned end could be the right one and the check above would prove nothing.
    EXPECT_GT(ts.Vob(0)->LVF_PTM, ts.Vob(0)->FVF_PTM + 10 * 3600);

    // Independent tools on one VOB file of the title.
    const QString vob = dir.filePath(QStringLiteral("all.vob"));
    {
        QFile f(vob);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // mpeg2desc gets the file on standard input. A program that cannot be started also fails at
    // the wait below.
    QProcess desc;
    desc.setStandardInputFile(vob);
    desc.start(QStringLiteral("mpeg2desc"), {});
    ASSERT_TRUE(desc.waitForFinished(60000));
    EXPECT_FALSE(
        (desc.readAllStandardOutput() + desc.readAllStandardError()).contains("unknown hdr"));
    for (const AudioIn& a : audio) {
        SCOPED_TRACE(a.format.toStdString());
        const QString copy = dir.filePath(QStringLiteral("copy.") + a.format);
        // Picks the stream by its id and copies it without recoding, so the extracted file must
        // equal the source byte for byte.
        const ToolResult ex =
            RunTool("ffmpeg", {"-v", "error", "-y", "-i", vob, "-map", "0:i:" + a.ffmpegId, "-c",
                               "copy", "-f", a.format, copy});
        ASSERT_TRUE(ex.ok()) << ex.err.toStdString();
        EXPECT_TRUE(MuxFeeder::ReadFile(copy) == a.es);
        const ToolResult dec = RunTool("ffmpeg", {"-v", "error", "-i", copy, "-f", "null", "-"});
        EXPECT_TRUE(dec.ok() && dec.err.isEmpty()) << dec.err.toStdString();
    }
    const ToolResult dec =
        RunTool("ffmpeg", {"-v", "error", "-i", vob, "-map", "0:v", "-f", "null", "-"});
    EXPECT_TRUE(dec.ok() && dec.err.isEmpty()) << dec.err.toStdString();
    for (int s = 0; s < 2; ++s) {
        SCOPED_TRACE(s);
        const QString base = dir.filePath(QStringLiteral("sp%1").arg(s));
        const ToolResult un =
            RunTool("spuunmux", {"-F", "PAL", "-s", QString::number(s), "-o", base, vob});
        ASSERT_TRUE(un.ok()) << un.err.toStdString();
        const QString xml = QString::fromUtf8(MuxFeeder::ReadFile(base + ".xml"));
        const auto starts =
            QRegularExpression(QStringLiteral("start=\"(\\d+):(\\d+):(\\d+)\\.(\\d+)\""))
                .globalMatch(xml);
        std::vector<double> seen;
        for (auto it = starts; it.hasNext();) {
            const auto m = it.next();
            // The fraction is divided by ten to the number of its digits, so "00:00:02.50" gives 2
            // + 50 / 100 = 2.5 whatever precision the tool prints.
            seen.push_back(m.captured(1).toInt() * 3600 + m.captured(2).toInt() * 60 +
                           m.captured(3).toInt() +
                           m.captured(4).toDouble() / std::pow(10, m.captured(4).size()));
        }
        // The loop below uses one index for both lists, so a lost or additional unit has to stop
        // the test here.
        ASSERT_EQ(seen.size(), unitTimes[s].size()) << xml.toStdString();
        for (size_t k = 0; k < seen.size(); ++k) {
            // spuunmux counts from VOB 1's first video frame and runs on across VOBs:
            // exact times in VOB 1, the spacing of units within a later VOB.
            const auto ids = idsAt(unitTimes[s][k] - 3600);
            const tmux_vob* v = ts.FindVob(ids.first);
            // DTS_Offset moves the source time onto the muxed clock of its VOB; taking off the
            // VOB's first video frame gives the time counted from its start.
            const int64_t t = unitTimes[s][k] + v->DTS_Offset - v->FVF_PTM;
            if (ids.first == 1) {
                // The tolerance of 0.02 s is half a frame at 25 frames per second.
                EXPECT_NEAR(seen[k], double(t) / 90000.0, 0.02) << k;
            } else if (k > 0 && idsAt(unitTimes[s][k - 1] - 3600).first == ids.first) {
                EXPECT_NEAR(seen[k] - seen[k - 1],
                            double(unitTimes[s][k] - unitTimes[s][k - 1]) / 90000.0, 0.02)
                    << k;
            }
        }
    }

    // A disc around it: libdvdread, lsdvd and the libdvdnav player.
    WriteMinimalVideoTs(videoTs, ts);
    // The index files have to read without complaint before the disc tools below are given the
    // same folder.
    EXPECT_TRUE(ExpectIfoClean(dir.path(), 1));
    const ToolResult lsdvd = RunTool(QStringLiteral("lsdvd"), {"-a", "-s", dir.path()});
    ASSERT_TRUE(lsdvd.ok()) << lsdvd.err.toStdString();
    const QString text = QString::fromUtf8(lsdvd.out);
    EXPECT_EQ(text.count(QStringLiteral("Audio: ")), 3) << text.toStdString();
    EXPECT_EQ(text.count(QStringLiteral("Subtitle: ")), 2) << text.toStdString();
    // The playing time has to cover both VOBs, all six seconds, and not the 10 frames that were
    // planned.
    EXPECT_TRUE(text.contains(QStringLiteral("Length: 00:00:06"))) << text.toStdString();
    const DvdPlayResult play = PlayDvd(dir.path());
    EXPECT_TRUE(play.ran) << play.error.toStdString();
    EXPECT_TRUE(play.stopped);
    EXPECT_TRUE(play.complaints.isEmpty()) << play.complaints.join('\n').toStdString();
    // One NAV packet for each one written shows that the player neither skipped nor repeated a
    // VOBU.
    EXPECT_EQ(play.navPackets, int(w.navs.size()));
    // Every 2048-byte sector of the title must reach the player exactly once, as either a NAV
    // packet or a data block.
    EXPECT_EQ(play.blocks + play.navPackets, bytes.size() / 2048);
}
