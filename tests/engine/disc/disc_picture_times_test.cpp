// Every source picture on the disc at its time, and each beep against its
// flash as a player following the times plays the source: sources whose
// pictures the disc once lost, repeated or took from the wrong moment. Each
// source picture carries its number (the grey of a box in its corner), so
// ffmpeg's decoding of the disc tells which source picture each output
// picture shows; that must be the one nearest the output picture's time
// (of those whose own time has come within half a picture), on kf_convert's
// road and the window's.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <ostream>
#include <tuple>
#include <vector>

#include "disc_support.h"
#include "support/fixtures.h"

namespace kf::test {
namespace {

constexpr double kNtscFrame = 1001.0 / 30000;
// The numbers run in the grey of a box, 16 + 8 n for n mod kCodes: far
// enough apart that coding both ways cannot blur one into the next.
constexpr int kCodes = 27;

// Flashes and beeps come half a second into each 1.001 s, on the NTSC
// disc's picture times: the flash is the source picture nearest that
// moment, the beep starts on it.
constexpr const char* kBeep = "if(lt(mod(t-0.5005,1.001),0.04),0.8*sin(2*PI*1000*t),0)";

QString FlashOn(double rate)
{
    return QStringLiteral("drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:"
                          "enable='lt(abs(mod(t,1.001)-0.5005),%1)'")
        .arg(0.5 / rate, 0, 'g', 10);
}

// The box numbering each picture of a stream of `rate` (as lavfi takes it);
// `times`, when given, retimes the numbers as the pictures are retimed.
QString NumberBox(const QString& rate, const QString& times = {})
{
    return QStringLiteral("color=c=black:s=80x60:r=%1,format=yuv420p,"
                          "geq=lum='16+8*mod(N,%2)':cb=128:cr=128%3")
        .arg(rate)
        .arg(kCodes)
        .arg(times.isEmpty() ? QString() : QLatin1Char(',') + times);
}

// 320x240 numbered pictures with flashes, `seconds` long at `rate` (fps:
// the same as a number), and a beeping sound of `channels` expressions.
QStringList NumberedClip(const QString& rate, double fps, double seconds,
                         const QString& channels = QString::fromLatin1(kBeep),
                         const QString& layout = QStringLiteral("mono"))
{
    return {"-f",
            "lavfi",
            "-i",
            QStringLiteral("testsrc2=size=320x240:rate=%1:duration=%2,%3[m];%4,trim=duration=%2[c];"
                           "[m][c]overlay=0:0:shortest=1")
                .arg(rate)
                .arg(seconds)
                .arg(FlashOn(fps), NumberBox(rate)),
            "-f",
            "lavfi",
            "-i",
            QStringLiteral("aevalsrc='%1':s=48000:d=%2:c=%3")
                .arg(channels)
                .arg(seconds)
                .arg(layout)};
}

// mkvmerge's remux of a Matroska file, made once beside it.
QString Mkvmerged(const QString& file)
{
    if (file.isEmpty())
        return {};
    const QString target = FixtureDir() + QLatin1Char('/') + QFileInfo(file).completeBaseName() +
                           QStringLiteral("-mkvmerge.mkv");
    if (QFileInfo::exists(target))
        return target;
    return MkvmergeInto(target, {file});
}

// A Blu-ray-like rip as mkvmerge stores it: H.264 with B-pictures, TrueHD
// 5.1 (frames of 1/1200 s, many laced into each block) and AC-3 5.1. Some
// forty TrueHD packets come between two pictures, so the packets of a
// picture still in the decoder lie far back in the title's count.
QString TrueHdRip()
{
    const QString b = QString::fromLatin1(kBeep);
    return Mkvmerged(FfmpegFixture(
        "pictures_truehd.mkv",
        NumberedClip("30000/1001", 30000.0 / 1001, 4, QStringList{b, b, b, "0", "0", "0"}.join('|'),
                     "5.1") +
            QStringList{"-map", "0:v", "-map", "1:a", "-map", "1:a", "-c:v", "libx264", "-preset",
                        "veryfast", "-bf", "2", "-pix_fmt", "yuv420p", "-c:a:0", "truehd",
                        "-strict", "-2", "-c:a:1", "ac3", "-b:a:1", "640k"}));
}

// A screen recording: pictures at 30 a second only while something moves,
// one held 5 s between (from 1.2 s to 6.2 s no picture), Opus beside it.
QString ScreenRecording()
{
    const QString times = QStringLiteral("setpts='(N+if(gt(N,36),149,0))/30/TB'");
    const int pictures = 37 + 54;  // moving 1.2 s, then 1.8 s after the still
    return FfmpegFixture(
        "pictures_screen.mkv",
        {"-f", "lavfi", "-i",
         QStringLiteral("testsrc2=size=320x240:rate=30,trim=end_frame=%1,%2,%3[m];"
                        "%4,trim=end_frame=%1[c];[m][c]overlay=0:0:shortest=1")
             .arg(pictures)
             .arg(times, FlashOn(30), NumberBox(QStringLiteral("30"), times)),
         "-f", "lavfi", "-i", QStringLiteral("aevalsrc='%1':s=48000:d=8").arg(QLatin1String(kBeep)),
         "-fps_mode", "passthrough", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
         "yuv420p", "-c:a", "libopus"});
}

// A fragmented MP4 from a lossless master, as ffmpeg writes it: no edit
// list, so the pictures start 2 frames late (the B-pictures' delay) and
// the sound's second packet after a hole of 45 ms.
QString FragmentedMp4WithAHole()
{
    const QString master = FfmpegFixture(
        "pictures_master.mkv",
        NumberedClip("30000/1001", 30000.0 / 1001, 4) +
            QStringList{"-c:v", "ffv1", "-c:a", "pcm_s16le"});
    if (master.isEmpty())
        return {};
    return FfmpegFixture("pictures_fragmented.mp4",
                         {"-i", master, "-c:v", "libx264", "-preset", "veryfast", "-crf", "20",
                          "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "160k", "-movflags",
                          "frag_keyframe+empty_moov"});
}

// Fast cameras: 240 and 120 pictures a second, H.264 + AAC.
QString FastCamera(int fps)
{
    return FfmpegFixture(QStringLiteral("pictures_camera%1.mp4").arg(fps),
                         NumberedClip(QString::number(fps), fps, 4) +
                             QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                         "yuv420p", "-c:a", "aac"});
}

// MPEG-4 with B-pictures in AVI and no sound: AVI keeps only the coding
// order, and the pictures the decoder still holds at the end come out with
// no packet to time them.
QString SilentBframeAvi()
{
    return FfmpegFixture("pictures_silent_bframes.avi",
                         NumberedClip("30000/1001", 30000.0 / 1001, 4) +
                             QStringList{"-map", "0:v", "-c:v", "mpeg4", "-bf", "2", "-q:v", "3"});
}

struct Picture {
    double time = 0;
    int code = 0;
};

// A file's pictures as ffmpeg decodes them, each with its time and the
// number in its box (mod kCodes), in time order.
std::vector<Picture> NumberedPictures(const QString& file)
{
    const ToolResult r = RunTool(
        QStringLiteral("ffmpeg"),
        {"-v", "error", "-copyts", "-i", file, "-map", "0:v:0", "-fps_mode", "passthrough", "-vf",
         "crop=iw/8:ih/8:iw/32:ih/32,signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=-",
         "-f", "null", "-"});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    std::vector<Picture> pictures;
    double time = 0;
    for (const QByteArray& line : r.out.split('\n')) {
        if (line.startsWith("frame:"))
            time = line.mid(line.indexOf("pts_time:") + 9).trimmed().toDouble();
        else if (line.startsWith("lavfi.signalstats.YAVG=")) {
            const double grey = line.mid(line.indexOf('=') + 1).toDouble();
            const int code = int(std::lround((grey - 16) / 8));
            pictures.push_back({time, ((code % kCodes) + kCodes) % kCodes});
        }
    }
    std::sort(pictures.begin(), pictures.end(),
              [](const Picture& a, const Picture& b) { return a.time < b.time; });
    return pictures;
}

double StartTime(const QString& file)
{
    const ToolResult r =
        RunTool(QStringLiteral("ffprobe"),
                {"-v", "error", "-show_entries", "format=start_time", "-of", "csv=p=0", file});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    return r.out.trimmed().toDouble();
}

// Output slot (from 0) of a time in output pictures, halves going up as the
// converter rounds them.
int64_t SlotOf(double frames)
{
    return int64_t(std::floor(frames + 0.5 + 0.02));
}

struct PictureCase {
    const char* name;
    QString (*source)();
    // Each audio stream measured: in the source, and on the disc by its id.
    std::vector<std::pair<const char*, const char*>> audio;
    double seconds;  // the source's length
    double syncMs;   // how far a beep may move against its flash
};

void PrintTo(const PictureCase& c, std::ostream* os)
{
    *os << c.name;
}

class DiscPictureTimes : public ::testing::TestWithParam<std::tuple<PictureCase, Road>> {};

TEST_P(DiscPictureTimes, EachOutputPictureShowsTheSourcePictureNearestItsTime)
{
    const auto& [c, road] = GetParam();
    const QString source = c.source();
    ASSERT_FALSE(source.isEmpty());
    QTemporaryDir dir;
    const DiscRun run =
        ConvertDiscBy(road, {"--no-menu", "--ntsc", source}, dir.path() + QStringLiteral("/disc"));
    ASSERT_TRUE(run.prepared) << run.prepareError.toStdString();
    ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();
    EXPECT_EQ(run.damagedTitles, 0);
    ExpectedTitle title;
    title.seconds = c.seconds;
    title.pal = false;
    for (size_t a = 0; a < c.audio.size(); ++a)
        title.audioFormats << QStringLiteral("*");
    ExpectDiscPlays(run.folder, {title});
    const QStringList vobs = TitleVobs(run.folder, 1);
    ASSERT_EQ(vobs.size(), 1);

    // The source's pictures by number, on the line its title starts at (its
    // earliest stream's start).
    const std::vector<Picture> made = NumberedPictures(source);
    ASSERT_FALSE(made.empty());
    const double zero = StartTime(source);
    std::vector<double> times;
    for (size_t i = 0; i < made.size(); ++i) {
        ASSERT_EQ(made[i].code, int(i % kCodes)) << "source picture " << i;
        times.push_back(made[i].time - zero);
    }

    // Output picture k, k frames into the title, shows the source picture
    // nearest that time of those due by its slot, or one as near (within a
    // twentieth of a frame) and no more than half a frame early.
    const std::vector<Picture> shown = NumberedPictures(vobs.front());
    EXPECT_NEAR(double(shown.size()), c.seconds / kNtscFrame, 3.0);
    int wrong = 0;
    size_t distinct = 0;
    size_t previous = SIZE_MAX;
    for (size_t k = 0; k < shown.size(); ++k) {
        const double at = double(k) * kNtscFrame;
        size_t want = 0;
        for (size_t i = 0; i < times.size(); ++i)
            if (SlotOf(times[i] / kNtscFrame) <= int64_t(k) &&
                std::abs(times[i] - at) <= std::abs(times[want] - at))
                want = i;
        // The source picture of the code shown nearest the one wanted.
        size_t got = want;
        for (size_t i = 0; i < times.size(); ++i)
            if (int(i % kCodes) == shown[k].code &&
                (int(got % kCodes) != shown[k].code ||
                 std::abs(double(i) - double(want)) < std::abs(double(got) - double(want))))
                got = i;
        const bool asNear =
            std::abs(times[got] - at) <= std::abs(times[want] - at) + kNtscFrame / 20 &&
            times[got] <= at + kNtscFrame * 0.52;
        if (got != want && !asNear && ++wrong <= 10)
            ADD_FAILURE() << "output picture " << k << " (" << at * 1000
                          << " ms) shows source picture " << got << " (" << times[got] * 1000
                          << " ms), not " << want << " (" << times[want] * 1000 << " ms)";
        distinct += got != previous;
        previous = got;
    }
    EXPECT_EQ(wrong, 0) << "output pictures showing another source picture";

    for (const auto& [sourceAudio, discAudio] : c.audio) {
        SCOPED_TRACE(sourceAudio);
        // Both as a player following the times plays them.
        const std::vector<double> want =
            BeepAgainstEachFlash(source, QString::fromLatin1(sourceAudio), true);
        const std::vector<double> got =
            BeepAgainstEachFlash(vobs.front(), QString::fromLatin1(discAudio), true);
        ASSERT_FALSE(want.empty());
        ASSERT_EQ(got.size(), want.size());
        double worst = 0;
        for (size_t k = 0; k < want.size(); ++k) {
            ASSERT_FALSE(std::isnan(want[k])) << "no beep at the source's flash " << k;
            ASSERT_FALSE(std::isnan(got[k])) << "no beep at the disc's flash " << k;
            EXPECT_NEAR(got[k], want[k], c.syncMs) << "flash " << k;
            worst = std::max(worst, std::abs(got[k] - want[k]));
        }
        std::cout << "[ figures  ] " << c.name << " " << sourceAudio << " by " << RoadName(road)
                  << ": " << shown.size() << " pictures, " << distinct << " of "
                  << times.size() << " source pictures shown, beep against flash "
                  << want.back() << " ms in the source, " << got.back() << " ms on the disc, "
                  << worst << " ms apart at worst\n";
    }
}

const PictureCase kPictureCases[] = {
    // The converted TrueHD (the disc's 0x80) and the AC-3 passed through (0x81).
    {"TrueHdRipByMkvmerge", TrueHdRip, {{"0:a:0", "0:i:0x80"}, {"0:a:1", "0:i:0x81"}}, 4, 5},
    // 30 a second is not quite the disc's 29.97: its sound keeps to 20 ms.
    {"ScreenRecordingWithAStill", ScreenRecording, {{"0:a:0", "0:a:0"}}, 8, 20},
    // The title starts with the sound, two frames before the pictures.
    {"FragmentedMp4WithAHole", FragmentedMp4WithAHole, {{"0:a:0", "0:a:0"}}, 4.067, 5},
    {"Camera240", [] { return FastCamera(240); }, {{"0:a:0", "0:a:0"}}, 4, 5},
    {"Camera120", [] { return FastCamera(120); }, {{"0:a:0", "0:a:0"}}, 4, 5},
    {"SilentBframeAvi", SilentBframeAvi, {}, 4, 5},
};

INSTANTIATE_TEST_SUITE_P(Disc, DiscPictureTimes,
                         OnBothRoads(::testing::ValuesIn(kPictureCases)), CaseAndRoadName());

// The silent B-picture AVI joined to itself, by the kf_convert program (its
// decoders threaded as the processors allow, so several pictures are still
// in the decoder when the first part ends, each to be timed by a packet that
// timed none yet). Every source picture of each part is on the disc once, in
// order; only a part's first picture may fill the slot before it (pictures
// of such a file show one packet late). A part's last pictures taken a slot
// late would be repeated and push the second part back.
TEST(DiscPictureTimes, JoinedSilentBframeAviKeepsEachPictureOnce)
{
    const QString source = SilentBframeAvi();
    ASSERT_FALSE(source.isEmpty());
    QTemporaryDir dir;
    const DiscRun run =
        ConvertDiscAsProgram(Road::Convert, {"--no-menu", "--ntsc", "--title", source, source},
                             dir.path() + QStringLiteral("/disc"), {});
    if (!run.prepared && run.prepareError == QLatin1String("this build has no kf_convert"))
        GTEST_SKIP() << run.prepareError.toStdString();
    ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();
    const size_t part = NumberedPictures(source).size();
    ASSERT_GT(part, size_t(kCodes));
    const QStringList vobs = TitleVobs(run.folder, 1);
    ASSERT_EQ(vobs.size(), 1);
    const std::vector<Picture> shown = NumberedPictures(vobs.front());

    size_t next = 0;  // of the two parts' pictures, the one due next
    int wrong = 0;
    for (size_t k = 0; k < shown.size(); ++k) {
        const bool again = next > 0 && (next - 1) % part == 0 && shown[k].code == 0;
        if (again)
            continue;  // a part's first picture, filling from the part's start
        if (next >= 2 * part || shown[k].code != int(next % part % kCodes)) {
            if (++wrong <= 10)
                ADD_FAILURE() << "output picture " << k << " shows code " << shown[k].code
                              << ", not part " << next / part + 1 << "'s picture " << next % part;
            continue;
        }
        ++next;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(next, 2 * part) << "source pictures shown";
    // The title lasts the two parts, a picture more each at most.
    const std::vector<LsdvdTitle> titles = RunLsdvd(run.folder);
    ASSERT_EQ(titles.size(), 1u);
    EXPECT_NEAR(titles[0].length, 2.0 * double(part) * kNtscFrame, 2 * kNtscFrame + 0.002);
    std::cout << "[ figures  ] " << shown.size() << " pictures of " << 2 * part
              << " source pictures, " << titles[0].length << " s\n";
}

// Film with a stretch of video between (as hybrid anime is stored): 2 s at
// 23.976, 2 s at 29.97, 2 s at 23.976, each picture numbered, retimed by
// mkvmerge from a timestamp file (milliseconds, as Matroska keeps them).
QString HybridRateFilm()
{
    const QString coded = FfmpegFixture(
        "pictures_hybrid_coded.mkv",
        {"-f", "lavfi", "-i",
         QStringLiteral("testsrc2=size=320x240:rate=30000/1001,trim=end_frame=156[m];%1,"
                        "trim=end_frame=156[c];[m][c]overlay=0:0:shortest=1")
             .arg(NumberBox(QStringLiteral("30000/1001"))),
         "-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-pix_fmt", "yuv420p"});
    std::vector<double> times;
    for (int n = 0; n < 156; ++n)
        times.push_back(n < 48    ? n * 1001.0 / 24000
                        : n < 108 ? 2.002 + (n - 48) * 1001.0 / 30000
                                  : 4.004 + (n - 108) * 1001.0 / 24000);
    return RetimedByMkvmerge(coded, times, QStringLiteral("pictures_hybrid.mkv"));
}

// Fields each picture of a file shows (two, or three with a repeated
// field), in display order, as ffprobe reads its flags.
std::vector<int> PictureFields(const QString& file)
{
    const ToolResult r = RunTool(QStringLiteral("ffprobe"),
                                 {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                  "frame=repeat_pict", "-of", "csv=p=0", file});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    std::vector<int> fields;
    for (const QByteArray& line : r.out.split('\n'))
        if (!line.trimmed().isEmpty())
            fields.push_back(2 + line.trimmed().split(',').front().toInt());
    return fields;
}

struct FieldCase {
    const char* name;
    QString (*source)();
};

void PrintTo(const FieldCase& c, std::ostream* os)
{
    *os << c.name;
}

class DiscPictureFields : public ::testing::TestWithParam<std::tuple<FieldCase, Road>> {};

// A source whose rate changes goes to NTSC with repeated fields only where
// its pictures come at film rate: every source picture is on the disc, in
// order, each beginning within half a field of its own time (read from the
// disc's flags, counted in fields from its first picture).
TEST_P(DiscPictureFields, EverySourcePictureShowsWithinHalfAFieldOfItsTime)
{
    const auto& [c, road] = GetParam();
    const QString source = c.source();
    ASSERT_FALSE(source.isEmpty());
    QTemporaryDir dir;
    const DiscRun run =
        ConvertDiscBy(road, {"--no-menu", "--ntsc", source}, dir.path() + QStringLiteral("/disc"));
    ASSERT_TRUE(run.prepared) << run.prepareError.toStdString();
    ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();
    const QStringList vobs = TitleVobs(run.folder, 1);
    ASSERT_EQ(vobs.size(), 1);

    const std::vector<Picture> made = NumberedPictures(source);
    ASSERT_FALSE(made.empty());
    const double zero = StartTime(source);
    const std::vector<Picture> shown = NumberedPictures(vobs.front());
    const std::vector<int> fields = PictureFields(vobs.front());
    ASSERT_EQ(shown.size(), fields.size());

    constexpr double kField = kNtscFrame / 2;
    // Stamps in whole milliseconds: a source time may be off by half of one.
    constexpr double kSlack = kField / 2 + 0.0006;
    size_t next = 0;  // the source picture due next
    int64_t at = 0;   // fields shown before the output picture
    int wrong = 0;
    for (size_t k = 0; k < shown.size(); at += fields[k], ++k) {
        if (next > 0 && shown[k].code == int((next - 1) % kCodes))
            continue;  // the picture before, shown on
        if (next >= made.size() || shown[k].code != int(next % kCodes)) {
            if (++wrong <= 10)
                ADD_FAILURE() << "output picture " << k << " shows code " << shown[k].code
                              << ", not source picture " << next;
            continue;
        }
        const double want = made[next].time - zero;
        const double got = double(at) * kField;
        if (std::abs(got - want) > kSlack && ++wrong <= 10)
            ADD_FAILURE() << "source picture " << next << " (" << want * 1000 << " ms) begins at "
                          << got * 1000 << " ms";
        ++next;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(next, made.size()) << "source pictures shown";
    std::cout << "[ figures  ] " << c.name << " by " << RoadName(road) << ": " << shown.size()
              << " pictures, " << at << " fields, " << next << " of " << made.size()
              << " source pictures\n";
}

const FieldCase kFieldCases[] = {
    {"HybridFilmAndVideo", HybridRateFilm},
};

INSTANTIATE_TEST_SUITE_P(Disc, DiscPictureFields, OnBothRoads(::testing::ValuesIn(kFieldCases)),
                         CaseAndRoadName());

}  // namespace
}  // namespace kf::test
