// Sources whose clock jumps back or ahead, or wraps, as recorders,
// broadcasts and `cat` leave them: every picture and every beep reaches the
// disc, the title lasts what the content lasts, and the job ends with 0, on
// kf_convert's road and the window's. ffprobe and ffmpeg read the VOBs.
// Where one coding had its stamps changed afterwards, each beep also stands
// against its flash as in that coding, within 5 ms.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <functional>
#include <tuple>

#include "disc_support.h"
#include "support/beep_onsets.h"
#include "support/clock_jump_sources.h"
#include "support/fixtures.h"
#include "support/numbered_pictures.h"

namespace kf::test {
namespace {

// Each beep's offset from the flash of its second (s), the flashes counted
// as ffmpeg decodes the file's first video stream (a white picture after a
// dark one), the beeps as FindBeepOnsets hears them.
struct Offsets {
    size_t flashes = 0, beeps = 0;
    std::vector<double> av;
};

Offsets MeasureOffsets(const QString& file)
{
    const std::vector<double> flashes = FlashStartTimes(file);
    const std::vector<double> beeps = FindBeepOnsets(file).seconds;
    Offsets o;
    o.flashes = flashes.size();
    o.beeps = beeps.size();
    for (size_t k = 0; k < std::min(flashes.size(), beeps.size()); ++k)
        o.av.push_back(beeps[k] - flashes[k]);
    return o;
}

// ffprobe's count of decoded pictures and its duration of a title's VOBs.
std::pair<int, double> ProbeTitle(const QStringList& vobs)
{
    const QString set = QStringLiteral("concat:") + vobs.join('|');
    const ToolResult frames =
        RunTool(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-count_frames",
                                            "-show_entries", "stream=nb_read_frames", "-of",
                                            "default=nw=1:nk=1", set});
    const ToolResult length = RunTool(
        QStringLiteral("ffprobe"),
        {"-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", set});
    return {frames.out.split('\n').front().trimmed().toInt(),
            length.out.split('\n').front().trimmed().toDouble()};
}

struct JumpCase {
    const char* name;
    std::function<QString()> source;
    double seconds;  // the content's length
    // The coding before its stamps were changed, when there is one.
    std::function<QString()> unstepped = {};
    // How far a beep may stand from where that coding has it.
    double syncSeconds = 0.005;
    // The source's pictures carry their numbers: each is on the disc once,
    // in order.
    bool numbered = false;
    // The sound is heard as a player following its times plays it: frames
    // passed through keep a hole in their times, not silence.
    bool soundByTimes = false;
};

void PrintTo(const JumpCase& c, std::ostream* os)
{
    *os << c.name;
}

class DiscClockJumps : public ::testing::TestWithParam<std::tuple<JumpCase, Road>> {};

TEST_P(DiscClockJumps, EveryPictureAndBeepKeptInTheContentsLength)
{
    const auto& [c, road] = GetParam();
    const QString source = c.source();
    ASSERT_FALSE(source.isEmpty());
    QTemporaryDir dir;
    const DiscRun run =
        ConvertDiscAsProgram(road, {"--no-menu", "--pal", source}, dir.path() + "/disc", {});
    ASSERT_TRUE(run.prepared) << run.prepareError.toStdString();
    // 3: a title held for cut short by a damaged source.
    EXPECT_EQ(run.exitCode, 0) << run.errors.join('\n').toStdString();
    ExpectedTitle title;
    title.audioFormats = {"*"};
    ExpectDiscPlays(run.folder, {title});

    const QStringList vobs = TitleVobs(run.folder, 1);
    ASSERT_FALSE(vobs.isEmpty());
    const auto [pictures, length] = ProbeTitle(vobs);
    EXPECT_NEAR(pictures, c.seconds * 25, 2);
    EXPECT_NEAR(length, c.seconds, 0.12);

    // One flash and one beep a second, the first after the jump too.
    if (c.numbered) {
        const std::vector<int> codes = PictureCodes(QStringLiteral("concat:") + vobs.join('|'));
        EXPECT_EQ(codes.size(), size_t(std::lround(c.seconds * 25)));
        int wrong = 0;
        for (size_t k = 0; k < codes.size(); ++k)
            if (codes[k] != int(k % kPictureCodes) && ++wrong <= 10)
                ADD_FAILURE() << "output picture " << k << " shows number " << codes[k]
                              << ", not " << k % kPictureCodes;
        EXPECT_EQ(wrong, 0) << "output pictures out of the source's order";
    }

    const size_t seconds = size_t(std::ceil(c.seconds));
    if (c.soundByTimes) {
        const QString sound = QStringLiteral("0:a:0");
        const std::vector<double> want = BeepAgainstEachFlash(c.unstepped(), sound, true);
        const std::vector<double> got = BeepAgainstEachFlash(vobs.front(), sound, true);
        ASSERT_EQ(want.size(), seconds);
        ASSERT_EQ(got.size(), seconds);
        for (size_t k = 0; k < seconds; ++k)
            EXPECT_NEAR(got[k], want[k], c.syncSeconds * 1000) << "second " << k;
        return;
    }
    const Offsets got = MeasureOffsets(vobs.front());
    EXPECT_EQ(got.flashes, seconds);
    EXPECT_EQ(got.beeps, seconds);
    if (!c.unstepped)
        return;
    const std::vector<double> want = SourceBeepAgainstFlash(c.unstepped());
    ASSERT_EQ(want.size(), seconds);
    ASSERT_EQ(got.av.size(), seconds);
    for (size_t k = 0; k < seconds; ++k)
        EXPECT_NEAR(got.av[k], want[k], c.syncSeconds) << "second " << k;
}

const JumpCase kJumps[] = {
    {"TsBack", [] { return ClockJumpSource(ClockJump::Back, false); }, 3.2},
    {"TsAhead9h", [] { return ClockJumpSource(ClockJump::Ahead9h, false); }, 3.2},
    {"TsWrap", [] { return ClockJumpSource(ClockJump::Wrap, false); }, 3.2},
    {"Mpeg2TsWrap", [] { return ClockJumpSource(ClockJump::Wrap, false, true); }, 3.2},
    {"TsBackOverSeenTimes", [] { return ClockJumpSource(ClockJump::BackHalf, false); }, 3.2},
    {"PsBack", [] { return ClockJumpSource(ClockJump::Back, true); }, 3.2},
    {"PsBackOverSeenTimes", [] { return ClockJumpSource(ClockJump::BackHalf, true); }, 3.2},
    {"TsBackRepeatedly", [] { return ClockJumpSource(ClockJump::BackRepeatedly, false); }, 3.12},
    {"PsBackRepeatedly", [] { return ClockJumpSource(ClockJump::BackRepeatedly, true); }, 3.12},
    {"PsAhead9h", [] { return ClockJumpSource(ClockJump::Ahead9h, true); }, 3.2},
    {"PsWrap", [] { return ClockJumpSource(ClockJump::Wrap, true); }, 3.2},
    // One coding, its stamps changed afterwards: below 0 (near 2^33), with
    // B-pictures stepping between pictures of a group, more often than the
    // sound's packets, and the pictures' clock alone back and then ahead.
    {"TsBackBelowZero", [] { return ClockJumpSource(ClockJump::BackBelowZero, false); }, 3.2,
     [] { return UnsteppedSource(ClockJump::BackBelowZero); }},
    {"TsBackEveryQuarter", [] { return ClockJumpSource(ClockJump::BackEveryQuarter, false); },
     3.2, [] { return UnsteppedSource(ClockJump::BackEveryQuarter); }},
    {"TsBackHalfEveryFifth", [] { return ClockJumpSource(ClockJump::BackHalfEveryFifth, false); },
     3.2, [] { return UnsteppedSource(ClockJump::BackHalfEveryFifth); }},
    {"TsPicturesClockMoves", [] { return ClockJumpSource(ClockJump::PicturesClockMoves, false); },
     3.2, [] { return UnsteppedSource(ClockJump::PicturesClockMoves); }},
    // Small steps of every clock, moved by where each picture shows: a
    // step back is taken out of pictures and sound alike, a gap kept is
    // kept in both (0.3 s is 7.5 pictures: the sound's silence is as long
    // as the pictures' gap comes out on the disc).
    {"TsEveryClockBackShown", [] { return ClockJumpSource(ClockJump::EveryClockBackShown, false); },
     3.2, [] { return UnsteppedSource(ClockJump::EveryClockBackShown); }},
    {"TsEveryClockAheadShown",
     [] { return ClockJumpSource(ClockJump::EveryClockAheadShown, false); }, 3.5,
     [] { return UnsteppedSource(ClockJump::EveryClockAheadShown); }},
    // The same gap, the sound's AC-3 frames passed through.
    {"TsEveryClockAheadShownAc3",
     [] { return ClockJumpSource(ClockJump::EveryClockAheadShownAc3, false); }, 3.5,
     [] { return UnsteppedSource(ClockJump::EveryClockAheadShownAc3); }, 0.005, false, true},
    // The pictures' clock alone, again and again.
    {"TsPicturesBackOftenShown",
     [] { return ClockJumpSource(ClockJump::PicturesBackOftenShown, false); }, 3.2,
     [] { return UnsteppedSource(ClockJump::PicturesBackOftenShown); }},
    {"TsPicturesBackAndForth",
     [] { return ClockJumpSource(ClockJump::PicturesBackAndForth, false); }, 3.2,
     [] { return UnsteppedSource(ClockJump::PicturesBackAndForth); }},
    // Numbered pictures, H.264 whose PES headers give some pictures only
    // their shown time: moved by where each decodes, and by where it shows.
    {"TsNumberedBackAndForth",
     [] { return ClockJumpSource(ClockJump::NumberedBackAndForth, false); }, 3.2,
     [] { return UnsteppedSource(ClockJump::NumberedBackAndForth); }, 0.005, true},
    {"TsNumberedBackAndForthShown",
     [] { return ClockJumpSource(ClockJump::NumberedBackAndForthShown, false); }, 3.2,
     [] { return UnsteppedSource(ClockJump::NumberedBackAndForthShown); }, 0.005, true},
};

INSTANTIATE_TEST_SUITE_P(Disc, DiscClockJumps,
                         OnBothRoads(::testing::ValuesIn(kJumps)), CaseAndRoadName());

// Two recordings an hour apart joined with `cat`: the one jump of the
// source's clock moves every stream alike, so each beep after the join
// keeps its flash as in its own part, and the pictures after it (met first,
// B-pictures read after the ones they come before) follow the last ones.
class DiscJoinedRecordings : public ::testing::TestWithParam<Road> {};

TEST_P(DiscJoinedRecordings, EachBeepKeepsItsFlashAcrossTheJoin)
{
    QStringList parts;
    const QString source = JoinedAnHourLater(&parts);
    ASSERT_FALSE(source.isEmpty());
    std::vector<double> expected = SourceBeepAgainstFlash(parts[0]);
    const std::vector<double> second = SourceBeepAgainstFlash(parts[1]);
    expected.insert(expected.end(), second.begin(), second.end());
    ASSERT_EQ(expected.size(), 6u);

    QTemporaryDir dir;
    const DiscRun run =
        ConvertDiscAsProgram(GetParam(), {"--no-menu", "--pal", source}, dir.path() + "/disc", {});
    ASSERT_TRUE(run.prepared) << run.prepareError.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.errors.join('\n').toStdString();
    const QStringList vobs = TitleVobs(run.folder, 1);
    ASSERT_FALSE(vobs.isEmpty());
    const auto [pictures, length] = ProbeTitle(vobs);
    EXPECT_NEAR(pictures, 126, 1);
    EXPECT_NEAR(length, 5.04, 0.12);
    const Offsets got = MeasureOffsets(vobs.front());
    ASSERT_EQ(got.av.size(), expected.size())
        << got.flashes << " flashes, " << got.beeps << " beeps";
    for (size_t k = 0; k < expected.size(); ++k)
        EXPECT_NEAR(got.av[k], expected[k], kAvSyncSeconds) << "second " << k;
}

TEST_P(DiscJoinedRecordings, SubPicturesAfterTheJoinStayOnTheirScenes)
{
    for (const bool back : {false, true}) {
        SCOPED_TRACE(back ? "the clock steps back 10 s" : "the clock jumps an hour ahead");
        const QString source = JoinedSubpictureRecordings(back);
        ASSERT_FALSE(source.isEmpty());
        QTemporaryDir dir;
        const DiscRun run = ConvertDiscAsProgram(GetParam(), {"--no-menu", "--pal", source},
                                                 dir.path() + "/disc", {});
        ASSERT_TRUE(run.prepared) << run.prepareError.toStdString();
        EXPECT_EQ(run.exitCode, 0) << run.errors.join('\n').toStdString();
        const QStringList vobs = TitleVobs(run.folder, 1);
        ASSERT_FALSE(vobs.isEmpty());
        const QString set = QStringLiteral("concat:") + vobs.join('|');
        const ToolResult units = RunTool(QStringLiteral("ffprobe"),
                                         {"-v", "error", "-select_streams", "s", "-show_entries",
                                          "packet=pts_time", "-of", "csv=p=0", set});
        std::vector<double> times;
        for (const QByteArray& line : units.out.split('\n'))
            if (!line.trimmed().isEmpty())
                times.push_back(line.trimmed().toDouble());
        // One unit in each copy, the second one copy's length after the first.
        ASSERT_EQ(times.size(), 2u) << units.out.toStdString();
        const auto [pictures, length] = ProbeTitle(vobs);
        EXPECT_NEAR(length, 5.0, 0.12);
        EXPECT_NEAR(times[1] - times[0], length / 2, 0.045);
    }
}

INSTANTIATE_TEST_SUITE_P(Disc, DiscJoinedRecordings, ::testing::Values(Road::Convert, Road::Window),
                         [](const auto& info) { return std::string(RoadName(info.param)); });

}  // namespace
}  // namespace kf::test
