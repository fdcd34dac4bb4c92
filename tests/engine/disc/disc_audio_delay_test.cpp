// A title with a second sound added from a file of its own and given a delay
// in the tree, chapters every two seconds. The delay moves that sound's
// time stamps and nothing else: read back pack by pack, every cell starts
// with every track's sound within one audio frame of its first picture, no
// picture reaches the decoder after its decoding time, and the added
// track's beep stands against its flash by the delay.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>
#include <cmath>
#include <functional>
#include <iostream>
#include <map>
#include <ostream>

#include "../mux/vob_walk.h"
#include "app/core/U_ReelforgeSettings.h"
#include "app/core/adding_sources.h"
#include "convert_session.h"
#include "disc_support.h"
#include "input/av_input_file.h"
#include "model/titlesets.h"
#include "support/fixtures.h"

namespace kf::test {
namespace {

constexpr int kSeconds = 7;
// An AC-3 frame (1536 samples at 48 kHz) in 90 kHz ticks.
constexpr int64_t kAudioFrameTicks = 2880;

// A flash and a beep half a second into each second.
QString Holiday()
{
    return FfmpegFixture(
        "delay_holiday.mp4",
        {"-f", "lavfi", "-i",
         QStringLiteral("testsrc2=size=320x240:rate=25:duration=%1,drawbox=x=0:y=0:w=iw:h=ih:"
                        "color=white:t=fill:enable='eq(mod(n,25),12)'")
             .arg(kSeconds),
         "-f", "lavfi", "-i",
         QStringLiteral("aevalsrc='if(between(mod(t,1),0.48,0.52),0.8*sin(2*PI*1000*t),0)':"
                        "s=48000:d=%1")
             .arg(kSeconds),
         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"});
}

// The commentary: one beep, 3.5 s in (against the title's fourth flash);
// one alone, so that a whole second of delay cannot pass for none.
QString Commentary()
{
    return FfmpegFixture(
        "delay_commentary.mp3",
        {"-f", "lavfi", "-i",
         QStringLiteral("aevalsrc='if(between(t,3.48,3.52),0.8*sin(2*PI*600*t),0)':s=48000:d=%1")
             .arg(kSeconds),
         "-c:a", "libmp3lame", "-b:a", "128k"});
}

// Sets the delay of a file's sounds as the tree's delay field does.
void DelaySoundOf(Tinput_file& file, int64_t delayMs)
{
    bool delayed = false;
    for (int i = 0; i < file.streams().Count(); ++i) {
        Tinput_stream* s = file.streams().GetItem(i);
        if (s->GetStreamType() == kStreamKindAudio) {
            s->delay = delayMs * 1000 - s->Pts_Offset;
            delayed = true;
        }
    }
    ASSERT_TRUE(delayed);
}

// The added file as the window's "Add audio" adds it, its sound delayed.
void AddDelayedSound(Tinput_titlesets& project, const QString& file, int64_t delayMs)
{
    ConvertRequest request;
    request.chapterPeriod = 2000000;
    const auto settings = ConvertSession::DefaultSettings();
    ConvertSession::ApplyRequest(request, *settings);
    const TSourceDefaults defaults = ConvertSession::RequestDefaults(request, *settings);
    Tinput_titleset& ts = *project.GetTitleset(0);
    TFileCluster cluster;
    cluster.LoadFromFileName(QFileInfo(file).absoluteFilePath());
    TAv_input_file probe;
    probe.SetFile_Cluster(cluster);
    ASSERT_TRUE(probe.Analyze());
    probe.Close();
    Tinput_file* added = AttachInputFile(ts, probe, ts.FileSet().CountAtPos(0), 0, defaults);
    ASSERT_NE(added, nullptr);
    RebuildOutputStreams(ts, defaults);
    DelaySoundOf(*added, delayMs);
}

struct CellStart {
    int cell = 0;
    int64_t picture = -1;               // the cell's first VOBU start (90 kHz)
    std::map<int, int64_t> firstSound;  // per sound stream, its first frame's time
};

// Per cell, read from the packs: where its pictures start and where each
// track's first sound in it is stamped.
std::vector<CellStart> CellStarts(const VobWalk& walk)
{
    std::vector<CellStart> cells;
    size_t nav = 0;
    for (const WalkPack& p : walk.packs) {
        if (p.nav) {
            const NavPack& n = walk.navs.at(nav++);
            const int id = n.dsi.dsi_gi.vobu_c_idn;
            if (cells.empty() || cells.back().cell != id)
                cells.push_back({id, int64_t(n.pci.pci_gi.vobu_s_ptm), {}});
            continue;
        }
        if (cells.empty() || p.pts < 0)
            continue;
        const bool sound = (p.pes_id >= 0xC0 && p.pes_id < 0xC8) ||
                           (p.pes_id == 0xBD && p.sub_id >= 0x80 && p.sub_id < 0xB0);
        if (!sound)
            continue;
        const int stream = p.pes_id == 0xBD ? p.sub_id : p.pes_id;
        cells.back().firstSound.emplace(stream, p.pts);
    }
    return cells;
}

// Every track starts each cell within one audio frame of the cell's first
// picture: a player jumping to a chapter has its sound at once, however far
// the track was moved.
void ExpectEveryCellOpensWithItsSound(const std::vector<CellStart>& cells, int chapters,
                                      size_t tracks)
{
    ASSERT_EQ(cells.size(), size_t(chapters));
    for (const CellStart& c : cells) {
        SCOPED_TRACE("cell " + std::to_string(c.cell));
        ASSERT_EQ(c.firstSound.size(), tracks) << "a track has no sound in the cell";
        for (const auto& [stream, first] : c.firstSound)
            EXPECT_LE(std::abs(first - c.picture), kAudioFrameTicks)
                << "sound stream 0x" << std::hex << stream << std::dec << " starts "
                << double(first - c.picture) / 90.0 << " ms from the first picture";
    }
}

// ffmpeg's name of a disc sound stream by its id as the packs carry it.
QString MapOf(int stream)
{
    return QStringLiteral("0:i:0x%1").arg(stream >= 0xC0 ? 0x100 + stream : stream, 0, 16);
}

// What a delayed title's disc is read for: its VOB, where each cell starts
// and its first sounds, the late pictures.
struct DelayedDisc {
    QTemporaryDir dir;  // the disc's folder, kept as long as the record
    QString vob;
    std::vector<CellStart> cells;
    PstdResult pstd;
};

// The source with chapters every two seconds, edited before the conversion;
// checked on the way: lsdvd's title with its tracks, a clean walk of the
// packs, every cell opening with its sound, no underflow.
void ConvertDelayed(const std::function<void(Tinput_titlesets&)>& edit, size_t tracks,
                    DelayedDisc& disc)
{
    const QString source = Holiday();
    ASSERT_FALSE(source.isEmpty());
    const DiscRun run = ConvertDisc({"--no-menu", "--pal", "--chapters-every", "2", source},
                                    disc.dir.path() + "/disc", {}, edit);
    ASSERT_TRUE(run.prepared) << run.prepareError.toStdString();
    ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();
    const QStringList vobs = TitleVobs(run.folder, 1);
    ASSERT_EQ(vobs.size(), 1);
    const std::vector<LsdvdTitle> titles = RunLsdvd(run.folder);
    ASSERT_EQ(titles.size(), 1u);
    // Chapters every two seconds; an early sound makes the title longer.
    EXPECT_GE(titles[0].chapters, 4);
    ASSERT_EQ(titles[0].audio.size(), tracks);

    const VobWalk walk = WalkVob(ReadFiles({vobs.begin(), vobs.end()}));
    for (const QString& e : walk.errors)
        ADD_FAILURE() << e.toStdString();
    disc.pstd = WalkPstd(walk, 3600);
    EXPECT_EQ(disc.pstd.late_pictures, 0) << "of " << disc.pstd.pictures << " pictures";
    disc.cells = CellStarts(walk);
    ExpectEveryCellOpensWithItsSound(disc.cells, titles[0].chapters, tracks);
    EXPECT_EQ(run.starvedTitles, 0);
    disc.vob = vobs.front();
}

std::string DelayName(const ::testing::TestParamInfo<int>& info)
{
    const int d = info.param;
    return std::string(d < 0 ? "Early" : "Late") + std::to_string(std::abs(d)) + "ms";
}

class DiscAudioDelay : public ::testing::TestWithParam<int> {};

TEST_P(DiscAudioDelay, MovesTheSoundAndKeepsEveryCellWhole)
{
    const int delayMs = GetParam();
    const QString commentary = Commentary();
    ASSERT_FALSE(commentary.isEmpty());
    DelayedDisc disc;
    ConvertDelayed(
        [&](Tinput_titlesets& project) { AddDelayedSound(project, commentary, delayMs); }, 2, disc);
    if (HasFatalFailure())
        return;

    // The added track is the disc's second: its one beep comes the delay
    // after the fourth flash, the title's own beep with that flash.
    const std::vector<double> flashes = FlashStartTimes(disc.vob);
    ASSERT_GE(flashes.size(), 4u);
    const std::map<int, int64_t>& tracks = disc.cells.front().firstSound;
    const std::vector<double> own = BeepStartsOf(disc.vob, MapOf(tracks.begin()->first));
    const std::vector<double> added = BeepStartsOf(disc.vob, MapOf(tracks.rbegin()->first));
    ASSERT_GE(own.size(), 4u);
    EXPECT_NEAR(own[3] - flashes[3], 0.0, kAvSyncSeconds);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_NEAR(added[0] - flashes[3], delayMs / 1000.0, kAvSyncSeconds);
    std::cout << "[ figures  ] delay " << delayMs << " ms: beep " << (added[0] - flashes[3]) * 1000
              << " ms after its flash, " << disc.pstd.late_pictures << " late pictures\n";
}

// Both ways and up to two seconds: a sound late by more than the lead the
// multiplexer keeps, and one early by more than a group of pictures.
INSTANTIATE_TEST_SUITE_P(Disc, DiscAudioDelay, ::testing::Values(250, 500, 2000, -500, -2000),
                         DelayName);

// The title's own sound delayed in its file's tree entry, nothing added.
class DiscOwnSoundDelay : public ::testing::TestWithParam<int> {};

TEST_P(DiscOwnSoundDelay, MovesTheSoundAndKeepsEveryCellWhole)
{
    const int delayMs = GetParam();
    DelayedDisc disc;
    ConvertDelayed(
        [&](Tinput_titlesets& project) {
            DelaySoundOf(*project.GetTitleset(0)->FileSet().GetItem(0), delayMs);
        },
        1, disc);
    if (HasFatalFailure())
        return;

    // Every beep the delay after its flash (the first ones are early enough
    // to keep a whole beep either way).
    const std::vector<double> flashes = FlashStartTimes(disc.vob);
    const std::vector<double> beeps =
        BeepStartsOf(disc.vob, MapOf(disc.cells.front().firstSound.begin()->first));
    ASSERT_GE(flashes.size(), 5u);
    ASSERT_GE(beeps.size(), 5u);
    for (size_t k = 0; k < 5; ++k)
        EXPECT_NEAR(beeps[k] - flashes[k], delayMs / 1000.0, kAvSyncSeconds) << "beep " << k;
    std::cout << "[ figures  ] own delay " << delayMs << " ms: beep "
              << (beeps[3] - flashes[3]) * 1000 << " ms after its flash\n";
}

INSTANTIATE_TEST_SUITE_P(Disc, DiscOwnSoundDelay, ::testing::Values(400, -300), DelayName);

}  // namespace
}  // namespace kf::test
