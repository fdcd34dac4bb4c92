// Sources at frame rates the disc cannot carry as they are, converted end to
// end: by repeated fields (the pulldown plan) or by dropping pictures. Every
// disc passes the checks of the disc table; a white flash shown once a second
// must come out at the time the plan gives it, as ffmpeg decodes the disc.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <ostream>

#include "disc_support.h"
#include "input/U_pulldown.h"
#include "support/fixtures.h"

namespace kf::test {
namespace {

struct RateCase {
    const char* name;
    const char* rate;  // source frame rate as ffmpeg's lavfi takes it
    double fps;
    int period;       // a flash starts on every frame n with n mod period == period / 2
    int flashLength;  // frames: enough that dropping pictures cannot lose it
    bool pal;         // the disc's standard
    bool pulldown;    // coded at the source rate and shown by repeated fields
};

void PrintTo(const RateCase& c, std::ostream* os)
{
    *os << c.name;
}

constexpr double kSeconds = 6.0;

// Moving picture, a tone, and the whole frame white on the flash frames.
QString FlashClip(const RateCase& c)
{
    const QString flash =
        QStringLiteral("drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='lt(mod(n-%1,%2),%3)'")
            .arg(c.period / 2)
            .arg(c.period)
            .arg(c.flashLength);
    return FfmpegFixture(
        QStringLiteral("disc_flash_%1.mkv").arg(QString::fromLatin1(c.name)),
        {"-f", "lavfi", "-i",
         QStringLiteral("testsrc2=size=320x240:rate=%1:duration=%2,%3")
             .arg(QString::fromLatin1(c.rate))
             .arg(kSeconds)
             .arg(flash),
         "-f", "lavfi", "-i",
         QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(kSeconds), "-c:v",
         "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "mp2", "-ac", "2"});
}

QString ConcatOf(const QStringList& files)
{
    return files.size() == 1 ? files.front() : QStringLiteral("concat:") + files.join('|');
}

// Whether each decoded picture is a flash (mean luma of an 8x8 reduction), in
// display order, as many as ffprobe reports frames.
std::vector<bool> Flashes(const QString& input)
{
    const ToolResult r =
        RunTool(QStringLiteral("ffmpeg"),
                {"-nostdin", "-v", "error", "-i", input, "-map", "0:v:0", "-fps_mode",
                 "passthrough", "-vf", "scale=8:8,format=gray", "-f", "rawvideo", "-"});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    std::vector<bool> out;
    for (qsizetype at = 0; at + 64 <= r.out.size(); at += 64) {
        int sum = 0;
        for (int i = 0; i < 64; ++i)
            sum += uint8_t(r.out[at + i]);
        out.push_back(sum / 64 > 200);
    }
    return out;
}

// How far (s) a file's pictures start after its earliest stream.
double VideoStart(const QString& file)
{
    auto start = [&file](const QStringList& what) {
        const ToolResult r = RunTool(QStringLiteral("ffprobe"),
                                     QStringList{"-v", "error"} + what +
                                         QStringList{"-of", "csv=p=0", file});
        EXPECT_TRUE(r.ok()) << r.err.toStdString();
        return r.out.trimmed().split('\n').front().toDouble();
    };
    return start({"-select_streams", "v:0", "-show_entries", "stream=start_time"}) -
           start({"-show_entries", "format=start_time"});
}

// First frames of each run of flashes.
std::vector<size_t> FlashStarts(const std::vector<bool>& flashes)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i < flashes.size(); ++i)
        if (flashes[i] && (i == 0 || !flashes[i - 1]))
            starts.push_back(i);
    return starts;
}

class DiscRates : public ::testing::TestWithParam<RateCase> {};

TEST_P(DiscRates, FlashesComeOutWhereThePlanShowsThem)
{
    const RateCase& c = GetParam();
    const QString source = FlashClip(c);
    QTemporaryDir dir;
    // Three chapters: the cells' times are checked against their VOBUs too.
    const DiscRun run =
        ConvertDisc({"--no-menu", c.pal ? "--pal" : "--ntsc", "--chapters-every", "2.5", source},
                    dir.path() + "/disc");
    ASSERT_TRUE(run.prepared) << run.prepareError.toStdString();
    ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();

    ExpectedTitle title;
    title.chapters = 3;
    title.seconds = kSeconds;
    title.pal = c.pal;
    title.audioFormats = {"ac3"};
    ExpectDiscPlays(run.folder, {title});

    const std::vector<size_t> sourceFlashes = FlashStarts(Flashes(source));
    ASSERT_GE(sourceFlashes.size(), size_t(kSeconds) - 1);
    const QString disc = ConcatOf(TitleVobs(run.folder, 1));
    const std::vector<ProbedFrame> frames = ProbeVideoFrames(TitleVobs(run.folder, 1));
    const std::vector<bool> flashes = Flashes(disc);
    ASSERT_EQ(flashes.size(), frames.size());
    const std::vector<size_t> discFlashes = FlashStarts(flashes);
    ASSERT_EQ(discFlashes.size(), sourceFlashes.size());

    if (c.pulldown) {
        // Every source picture is coded once and shown for the fields the
        // plan gives it; a flash starts at the plan's time to the tick.
        TPulldown plan(c.fps, c.pal ? 25.0 : 29.97);
        plan.ComputeFieldFlags(1);
        ASSERT_EQ(frames.size(), size_t(std::lround(std::ceil(kSeconds * c.fps))));
        std::vector<int64_t> fieldsBefore(frames.size() + 1, 0);
        for (size_t i = 0; i < frames.size(); ++i) {
            const int repeat = plan.Flags(int64_t(i)) & 1;
            EXPECT_EQ(frames[i].repeat, repeat) << "picture " << i;
            fieldsBefore[i + 1] = fieldsBefore[i] + 2 + repeat;
        }
        for (size_t k = 0; k < sourceFlashes.size(); ++k) {
            const size_t n = sourceFlashes[k];
            EXPECT_EQ(discFlashes[k], n);
            const double want = double(plan.FieldTime(fieldsBefore[n])) / 90000.0;
            EXPECT_NEAR(frames[n].time - frames[0].time, want, 2.0 / 90000.0) << "flash " << k;
        }
    } else {
        // Pictures are dropped to the disc's rate and nothing of the title
        // goes missing. Each output picture shows the picture nearest its
        // time on the title's line, which starts with the source's first
        // stream (its pictures may start a little after its sound).
        const double frame = c.pal ? 0.04 : 1001.0 / 30000.0;
        EXPECT_NEAR(double(frames.size()), kSeconds / frame, 2.0);
        const double picturesFrom = VideoStart(source);
        const FlashWindow window = FlashLateness(frame, 1 / c.fps);
        for (size_t k = 0; k < sourceFlashes.size(); ++k) {
            const double want = picturesFrom + double(sourceFlashes[k]) / c.fps;
            const double late = frames[discFlashes[k]].time - frames[0].time - want;
            EXPECT_GE(late, window.earliest) << "flash " << k;
            EXPECT_LE(late, window.latest) << "flash " << k;
        }
    }
}

const RateCase kRates[] = {
    {"Pal25ToNtsc", "25", 25.0, 25, 1, false, true},
    {"Film23976ToPal", "24000/1001", 24000.0 / 1001, 24, 1, true, true},
    {"Film23976ToNtsc", "24000/1001", 24000.0 / 1001, 24, 1, false, true},
    {"Film24ToPal", "24", 24.0, 24, 1, true, true},
    {"Ntsc30ToPal", "30", 30.0, 30, 2, true, false},
    {"Ntsc2997ToPal", "30000/1001", 30000.0 / 1001, 30, 2, true, false},
    {"Pal50ToPal", "50", 50.0, 50, 2, true, false},
    {"Ntsc5994ToNtsc", "60000/1001", 60000.0 / 1001, 60, 2, false, false},
    // 2.4 pictures to each of the disc's: a flash of three has one nearest an output time.
    {"Ntsc5994ToPal", "60000/1001", 60000.0 / 1001, 60, 3, true, false},
};

INSTANTIATE_TEST_SUITE_P(Disc, DiscRates, ::testing::ValuesIn(kRates),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kf::test
