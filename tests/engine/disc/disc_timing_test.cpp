// Where pictures and sound land on the disc. Sources with a white picture and
// a 40 ms beep at every whole second (at rates the disc cannot carry, with a
// rate that changes, with video starting after the sound, a two-VOB DVD) are
// converted through kf_convert's road and the window's; ffmpeg decodes source and disc, and
// every flash and beep must come out at its source time: pictures within
// half an output frame (each output picture shows the source picture nearest
// its time; from a source faster than the disc the window of
// FlashLateness), sound and sub-pictures within 5 ms; and each beep against its
// flash within 20 ms of where the source has it, both measured by ffmpeg.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <ostream>
#include <tuple>

#include "disc_support.h"
#include "support/avi_fixture_edit.h"
#include "support/beep_onsets.h"
#include "support/dvd_fixture_disc.h"
#include "support/fixtures.h"

namespace kf::test {
namespace {

using Marks = FlashBeepMarks;

struct TimingCase {
    const char* name;
    std::function<QString()> source;
    bool pal;
    double seconds;   // the source's length
    double audioMs;   // how far each beep may move
    double fps = 0;   // the source's picture rate where above the disc's
    // The source's marks as made; empty: measured from the source file.
    std::vector<double> flashes = {}, beeps = {};
    // Where the source's own format puts its flashes, when ffmpeg's reading
    // of it is not what a player of the format shows.
    std::function<std::vector<double>(const QString& source)> flashesOf = {};
};

void PrintTo(const TimingCase& c, std::ostream* os)
{
    *os << c.name;
}

constexpr const char* kBeeps = "aevalsrc='if(lt(mod(t,1),0.04),0.8*sin(2*PI*1000*t),0)':s=48000:d=%1";

// A flash on every picture n with n mod period == phase, lasting `length`
// pictures (at rates far above the disc's, one picture may fall between two
// output times and is rightly never shown).
QString Flashes(const QString& rate, double seconds, int period, int phase = 0, int length = 1)
{
    return QStringLiteral(
               "testsrc2=size=320x240:rate=%1:duration=%2,drawbox=x=0:y=0:w=iw:h=ih:"
               "color=white:t=fill:enable='lt(mod(n+%3-%4,%3),%5)'")
        .arg(rate)
        .arg(seconds)
        .arg(period)
        .arg(phase)
        .arg(length);
}

// Constant rate: the flash on every period-th picture.
QString ConstantRate(const char* name, const QString& rate, int period, double seconds,
                     const QStringList& codecs, int length = 1)
{
    return FfmpegFixture(QString::fromLatin1(name),
                         QStringList{"-f", "lavfi", "-i", Flashes(rate, seconds, period, 0, length),
                                     "-f", "lavfi", "-i", QString::fromLatin1(kBeeps).arg(seconds)} +
                             codecs);
}

const QStringList kMp4{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                       "-c:a", "aac"};
const QStringList kMkv{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                       "-c:a", "mp2"};

// What phones, cameras and encoders at their defaults write: pictures coded
// out of their order (B-frames), so packets come in coding order.
const QStringList kMp4B{"-c:v", "libx264", "-preset", "veryfast", "-bf", "3", "-pix_fmt",
                        "yuv420p", "-c:a", "aac"};
const QStringList kMkvB{"-c:v", "libx264", "-preset", "veryfast", "-bf", "3", "-pix_fmt",
                        "yuv420p", "-c:a", "mp2"};

// A phone-style clip: 30 fps for 3 s, then 24 fps.
QString VariableRate(const char* name = "timing_vfr.mkv", const QStringList& codecs = kMkv)
{
    return FfmpegFixture(
        QString::fromLatin1(name),
        QStringList{"-f", "lavfi", "-i",
                    "testsrc2=size=320x240:rate=30:duration=6,"
                    "setpts='if(lt(N,90),N/30,3+(N-90)/24)/TB',"
                    "drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:"
                    "enable='lt(mod(t+0.0005,1),0.002)'",
                    "-f", "lavfi", "-i", QString::fromLatin1(kBeeps).arg(7), "-fps_mode",
                    "passthrough", "-t", "6.5"} +
            codecs);
}

// A clip cut without re-encoding 3.3 s in, between key frames 2 s apart: the
// container's edit list tells the players to skip what comes before the cut
// in the first group of pictures and in the sound.
QString CutWithEditList()
{
    const QString whole = FfmpegFixture(
        "timing_whole.mov",
        QStringList{"-f", "lavfi", "-i", Flashes("25", 10, 25), "-f", "lavfi", "-i",
                    QString::fromLatin1(kBeeps).arg(10), "-g", "50", "-keyint_min", "50",
                    "-sc_threshold", "0"} +
            kMp4B);
    return whole.isEmpty() ? whole
                           : FfmpegFixture("timing_cut.mov", {"-ss", "3.3", "-i", whole, "-c", "copy"});
}

// The sound of the same clip put 0.5 s later by an edit list of its own.
QString SoundLateByEditList()
{
    const QString whole = CutWithEditList();
    return whole.isEmpty()
               ? whole
               : FfmpegFixture("timing_sound_late.mp4",
                               {"-i", whole, "-itsoffset", "0.5", "-i", whole, "-map", "0:v", "-map",
                                "1:a", "-c", "copy"});
}

// Video starting `late` seconds after the sound, with a subtitle stream
// whose events start at 2 s and 4 s. The flashes come half a second into
// each second of the video: its first picture is shown from the title's
// start (before its time), no flash.
QString LateVideo(const char* late)
{
    const QString srt = FixtureDir() + "/timing_events.srt";
    QFile f(srt);
    if (f.open(QIODevice::WriteOnly))
        f.write("1\n00:00:02,000 --> 00:00:03,000\nOne\n\n2\n00:00:04,000 --> 00:00:05,000\nTwo\n");
    f.close();
    return FfmpegFixture(QStringLiteral("timing_late%1.mkv").arg(QString::fromLatin1(late)),
                         QStringList{"-itsoffset", late, "-f", "lavfi", "-i",
                                     Flashes("25", 6, 25, 12), "-f", "lavfi", "-i",
                                     QString::fromLatin1(kBeeps).arg(6.4), "-i", srt, "-map",
                                     "0:v", "-map", "1:a", "-map", "2:s"} +
                             kMkv + QStringList{"-c:s", "srt"});
}

QString TwoVobTitle()
{
    const QString disc = FlashTwoVobDisc();
    return disc.isEmpty() ? disc : disc + "/VTS_01_0.IFO";
}

class DiscTiming : public ::testing::TestWithParam<std::tuple<TimingCase, Road>> {};

TEST_P(DiscTiming, FlashesAndBeepsLandAtTheirSourceTimes)
{
    const auto& [c, road] = GetParam();
    const QString source = c.source();
    ASSERT_FALSE(source.isEmpty());
    QTemporaryDir dir;
    const DiscRun run = ConvertDiscBy(road, {"--no-menu", c.pal ? "--pal" : "--ntsc", source},
                                      dir.path() + "/disc");
    ASSERT_TRUE(run.prepared) << run.prepareError.toStdString();
    ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();

    Marks want;
    if (c.flashes.empty() || c.beeps.empty())
        want = MeasureFlashesAndBeeps(source, false);
    if (!c.flashes.empty())
        want.flashes = c.flashes;
    if (!c.beeps.empty())
        want.beeps = c.beeps;
    if (c.flashesOf)
        want.flashes = c.flashesOf(source);
    ExpectedTitle title;
    title.seconds = c.seconds;
    title.pal = c.pal;
    title.audioFormats = {"*"};
    if (!want.subtitles.empty())
        title.subtitles.emplace_back();
    ExpectDiscPlays(run.folder, {title});
    const QStringList vobs = TitleVobs(run.folder, 1);
    ASSERT_EQ(vobs.size(), 1);
    const Marks got = MeasureFlashesAndBeeps(vobs.front(), true);
    const double frame = c.pal ? 0.040 : 1001.0 / 30000;

    // As many pictures as the source lasts.
    EXPECT_NEAR(double(got.pictures), c.seconds / frame, 1.0);
    ASSERT_EQ(got.flashes.size(), want.flashes.size());
    ASSERT_EQ(got.beeps.size(), want.beeps.size());
    const FlashWindow window = FlashLateness(frame, c.fps > 0 ? 1 / c.fps : frame);
    for (size_t k = 0; k < want.flashes.size(); ++k) {
        EXPECT_GE(got.flashes[k] - want.flashes[k], window.earliest) << "flash " << k;
        EXPECT_LE(got.flashes[k] - want.flashes[k], window.latest) << "flash " << k;
    }
    // The AC-3 encoder's own delay (256 samples, 5.3 ms) is taken off the
    // sound's stamps: every beep plays at its source time.
    for (size_t k = 0; k < want.beeps.size(); ++k)
        EXPECT_NEAR(got.beeps[k], want.beeps[k], c.audioMs / 1000) << "beep " << k;
    // Each beep against the flash of its second, as the same tool finds them
    // in the source; a source ffmpeg cannot follow (a DVD whose VOBs each
    // start their stamps again) has its marks given by its row.
    const std::vector<double> sourceAv =
        !c.flashes.empty() && !c.beeps.empty()
            ? BeepAgainstFlash(Marks{c.flashes, c.beeps, {}, 0})
            : SourceBeepAgainstFlash(source);
    const std::vector<double> gotAv = BeepAgainstFlash(got);
    ASSERT_EQ(gotAv.size(), sourceAv.size());
    // From a faster source a flash whose first picture is nearest no output
    // time shows first with the next one that is: it may come as late as
    // its window lets it, the beep in its place (each picture shown stands
    // within half a source picture of its time: disc_picture_times_test.cpp
    // tells the pictures apart).
    const double fromLate = c.fps > 0 ? window.latest + c.audioMs / 1000 : kAvSyncSeconds;
    const double fromEarly = c.fps > 0 ? -window.earliest + c.audioMs / 1000 : kAvSyncSeconds;
    for (size_t k = 0; k < sourceAv.size(); ++k) {
        EXPECT_GE(gotAv[k] - sourceAv[k], -fromLate)
            << "second " << k << ": source " << sourceAv[k] * 1000 << " ms, disc "
            << gotAv[k] * 1000 << " ms";
        EXPECT_LE(gotAv[k] - sourceAv[k], fromEarly)
            << "second " << k << ": source " << sourceAv[k] * 1000 << " ms, disc "
            << gotAv[k] * 1000 << " ms";
    }
    ASSERT_EQ(got.subtitles.size(), want.subtitles.size());
    for (size_t k = 0; k < want.subtitles.size(); ++k)
        EXPECT_NEAR(got.subtitles[k], want.subtitles[k], 0.005) << "subtitle " << k;

    // The worst of each kind, for comparing the roads and runs.
    auto worst = [](const std::vector<double>& a, const std::vector<double>& b) {
        double w = 0;
        for (size_t k = 0; k < std::min(a.size(), b.size()); ++k)
            w = std::max(w, std::abs(a[k] - b[k]));
        return w * 1000;
    };
    auto mean = [](const std::vector<double>& a) {
        double sum = 0;
        for (double v : a)
            sum += v;
        return a.empty() ? 0.0 : sum / double(a.size()) * 1000;
    };
    std::cout << "[ figures  ] " << c.name << " by " << RoadName(road) << ": flashes "
              << worst(got.flashes, want.flashes) << " ms, beeps " << worst(got.beeps, want.beeps)
              << " ms, beep against flash " << worst(gotAv, sourceAv)
              << " ms at worst (source " << mean(sourceAv) << " ms, disc " << mean(gotAv)
              << " ms on average)\n";
}

// Encoded sound lands to the sample: every beep within 1 ms of its source
// time (the AC-3 encoder's 5.3 ms delay left on the stamps would show).
const TimingCase kTimings[] = {
    // Low rates: every picture shown as often as its time asks, the first too.
    {"Avi15ToNtsc", [] {
         return ConstantRate("timing_15.avi", "15", 15, 10,
                             {"-c:v", "mpeg4", "-c:a", "libmp3lame", "-b:a", "128k",
                              "-avoid_negative_ts", "disabled"});
     },
     false, 10, 1},
    {"Mp4_15ToNtsc", [] { return ConstantRate("timing_15.mp4", "15", 15, 6, kMp4); }, false, 6,
     1},
    {"Mp4_12ToPal", [] { return ConstantRate("timing_12.mp4", "12", 12, 6, kMp4); }, true, 6, 1},
    {"Mp4_10ToNtsc", [] { return ConstantRate("timing_10.mp4", "10", 10, 6, kMp4); }, false, 6,
     1},
    // A rate that changes mid-clip.
    {"Vfr30To24ToPal", [] { return VariableRate(); }, true, 6.5, 1},
    // Rates brought down: the picture nearest each output time.
    {"Mkv30ToPal", [] { return ConstantRate("timing_30.mkv", "30", 30, 6, kMkv); }, true, 6, 1,
     30},
    {"Mkv2997ToPal",
     [] { return ConstantRate("timing_2997.mkv", "30000/1001", 30, 6, kMkv); }, true, 6, 1,
     30000.0 / 1001},
    {"Mkv50ToPal", [] { return ConstantRate("timing_50.mkv", "50", 50, 6, kMkv); }, true, 6, 1,
     50},
    // 2.4 pictures to each of the disc's: a flash of three has one nearest
    // an output time.
    {"Mkv5994ToPal",
     [] { return ConstantRate("timing_5994.mkv", "60000/1001", 60, 6, kMkv, 3); }, true, 6, 1,
     60000.0 / 1001},
    // The same with pictures coded out of order: each picture keeps its own
    // time, so every other one goes from 50 to 25.
    {"Mp4_50BframesToPal",
     [] { return ConstantRate("timing_50b.mp4", "50", 50, 6, kMp4B); }, true, 6, 1, 50},
    {"Mp4_5994BframesToNtsc",
     [] { return ConstantRate("timing_5994b.mp4", "60000/1001", 60, 6, kMp4B); }, false, 6, 1,
     60000.0 / 1001},
    {"Mp4_120BframesToNtsc",
     [] { return ConstantRate("timing_120b.mp4", "120", 120, 4, kMp4B, 4); }, false, 4, 1, 120},
    {"Hevc10bit50ToPal",
     [] {
         return ConstantRate("timing_hevc50.mp4", "50", 50, 4,
                             {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                              "log-level=error", "-pix_fmt", "yuv420p10le", "-c:a", "aac"});
     },
     true, 4, 1, 50},
    {"Vfr30To24BframesToPal", [] { return VariableRate("timing_vfr_b.mkv", kMkvB); }, true, 6.5,
     1},
    // AVI with B-frames (decoding times only): disc_sync_sources_test.cpp.
    // Edit lists: the disc plays what a player of the source plays.
    {"MovCutByEditList", CutWithEditList, true, 6.7, 1},
    {"Mp4SoundLateByEditList", SoundLateByEditList, true, 6.7, 1},
    // Video starting after the sound: the sub-pictures keep their own
    // times; the pictures land on the disc's picture times, up to half a
    // picture from their own, and the sound moves with them.
    {"VideoLate25ms", [] { return LateVideo("0.025"); }, true, 6, 20},
    {"VideoLate300ms", [] { return LateVideo("0.300"); }, true, 6.3, 20},
    // Two VOBs, each with stamps of its own: the second goes on where the
    // first ends. ffmpeg's DVD streams sound each beep 5.3 ms after its
    // flash (its AC-3 encoder's delay, not taken off their stamps), and so
    // does the disc made from them; the sound is kept whole across the
    // VOBs, and the second VOB's beeps come 8 ms later still.
    {"TwoVobDvd", TwoVobTitle, true, 6, 10, 0, {0, 1, 2, 3, 4, 5},
     {0.0053, 1.0053, 2.0053, 3.0053, 4.0053, 5.0053}},
};

INSTANTIATE_TEST_SUITE_P(Disc, DiscTiming,
                         OnBothRoads(::testing::ValuesIn(kTimings)), CaseAndRoadName());

}  // namespace
}  // namespace kf::test
