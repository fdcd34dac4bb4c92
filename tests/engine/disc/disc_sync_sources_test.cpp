// Sound against picture for sources whose own clocks put the first sound
// and the first picture apart in ways the other timing rows do not: Windows
// Media (video starting a frame after the sound, a WMA decoder that skips
// its first frames), an AVI with B-frames and VBR MP3 at 44.1 kHz (decoding
// times only, MP3 frames of 26.12 ms), and an MP4 whose AC-3 track is passed
// through with its first frame reaching before zero (edit list), and AV1
// from a decoder that holds pictures back (in WebM and Matroska with Opus,
// whose pre-skip only the codec's header names, and in MP4). A white
// flash and a 1 kHz beep each second; ffmpeg decodes source and disc, and
// on the disc every beep must stand against its flash as it does in the
// source, within 5 ms, on both roads. A fragmented MP4 without an edit list
// at 29.97 goes to an NTSC disc. Opus whose header asks a pre-skip of many
// packets. AC-3 passed through, its frames stamped back to back from the
// first. A camera's recording split over two files, and files each with a
// sound of its own, become one title on kf_convert's road (the window's
// unattended run takes one file per title).
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <ostream>
#include <tuple>
#include <utility>
#include <vector>

#include "disc_support.h"
#include "support/clock_jump_sources.h"
#include "support/fixtures.h"
#include "support/tone_levels.h"

namespace kf::test {
namespace {

constexpr double kSeconds = 8;
// How far a disc's beep may stand from where the source has it against its
// flash: samples are finer than pictures, so a few ms.
constexpr double kSyncBoundMs = 5.0;

// Every flash's beep on the disc stands as the source has it, within 5 ms;
// the worst distance (ms).
double ExpectOffsetsKept(const std::vector<double>& want, const std::vector<double>& got)
{
    EXPECT_EQ(got.size(), want.size());
    double worst = 0;
    for (size_t k = 0; k < std::min(want.size(), got.size()); ++k) {
        EXPECT_FALSE(std::isnan(want[k])) << "no beep at the source's flash " << k;
        EXPECT_FALSE(std::isnan(got[k])) << "no beep at the disc's flash " << k;
        EXPECT_NEAR(got[k], want[k], kSyncBoundMs) << "second " << k;
        worst = std::max(worst, std::abs(got[k] - want[k]));
    }
    return worst;
}

// The stamps ffprobe reads of a VOB's first sound stream follow one another
// a whole AC-3 frame apart: a player that plays the frames back to back
// plays them at their times.
void ExpectFramesBackToBack(const QString& vob)
{
    const ToolResult stamps =
        RunTool(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "a:0",
                                            "-show_entries", "packet=pts", "-of", "csv=p=0", vob});
    ASSERT_TRUE(stamps.ok()) << stamps.err.toStdString();
    std::vector<int64_t> pts;
    for (const QByteArray& line : stamps.out.split('\n'))
        if (!line.trimmed().isEmpty())
            pts.push_back(line.split(',').front().toLongLong());
    ASSERT_GT(pts.size(), size_t(kSeconds * 30));
    for (size_t k = 1; k < pts.size(); ++k)
        ASSERT_EQ(pts[k] - pts[k - 1], 2880) << "frame " << k << " of " << pts.size();
}

struct SyncCase {
    const char* name;
    QString (*source)();
    // Each audio stream measured, as ffmpeg maps it in the source and in a
    // title VOB (there by the disc's stream id).
    std::vector<std::pair<const char*, const char*>> audio;
    bool ntsc = false;
    // The disc's first sound stream is AC-3 passed through: its frames
    // follow one another, each stamped 2880 ticks after the one before.
    bool framesBackToBack = false;
};

void PrintTo(const SyncCase& c, std::ostream* os)
{
    *os << c.name;
}

// A flash half a second into each second, away from the title's start
// (where a first picture shown early would hide a late one). At 29.97 and
// 23.976 the flash is the middle picture of each 30 or 24.
QStringList FlashAndBeep(int sampleRate, int picturesPerFlash = 25)
{
    const QString rate = picturesPerFlash == 25
                             ? QStringLiteral("25")
                             : QString::number(picturesPerFlash * 1000) + "/1001";
    return {"-f",
            "lavfi",
            "-i",
            QStringLiteral("testsrc2=size=320x240:rate=%1:duration=%2,drawbox=x=0:y=0:w=iw:h=ih:"
                           "color=white:t=fill:enable='eq(mod(n,%3),%4)'")
                .arg(rate)
                .arg(kSeconds)
                .arg(picturesPerFlash)
                .arg(picturesPerFlash / 2),
            "-f",
            "lavfi",
            "-i",
            QStringLiteral("aevalsrc='if(between(mod(t,1),0.48,0.52),0.8*sin(2*PI*1000*t),0)':"
                           "s=%1:d=%2")
                .arg(sampleRate)
                .arg(kSeconds)};
}

QString WindowsMedia()
{
    return FfmpegFixture("sync_wmv2_wma2.wmv",
                         FlashAndBeep(44100) + QStringList{"-c:v", "wmv2", "-b:v", "1000k", "-c:a",
                                                           "wmav2", "-b:a", "128k"});
}

// What the XviD encoder writes: B-frames packed with the picture before.
QString PackedBframeAvi()
{
    return FfmpegFixture("sync_xvid_packed.avi",
                         FlashAndBeep(48000) + QStringList{"-c:v", "libxvid", "-bf", "2", "-c:a",
                                                           "libmp3lame", "-q:a", "4"});
}

QString BframeAviVbrMp3()
{
    return FfmpegFixture("sync_xvid_b_mp3_44k.avi",
                         FlashAndBeep(44100) + QStringList{"-c:v", "mpeg4", "-vtag", "XVID", "-bf",
                                                           "2", "-c:a", "libmp3lame", "-q:a", "4"});
}

// The AC-3 encoder's priming (256 samples) before zero, cut by the edit
// list; an AAC track beside it.
QString Mp4AacAndAc3()
{
    return FfmpegFixture(
        "sync_aac_ac3.mp4",
        FlashAndBeep(48000) + QStringList{"-map", "0:v", "-map", "1:a", "-map", "1:a", "-c:v",
                                          "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                          "-c:a:0", "aac", "-c:a:1", "ac3", "-ac:a:1", "6"});
}

// AV1 (SVT-AV1) and Opus in WebM, whose packets carry one time each: the
// AV1 decoder holds pictures back, and each still shows at its own time.
QString Av1OpusWebm()
{
    return FfmpegFixture("sync_av1_opus.webm",
                         FlashAndBeep(48000) + QStringList{"-c:v", "libsvtav1", "-preset", "12",
                                                           "-g", "25", "-c:a", "libopus"});
}

// AV1 in MP4 with AAC (an edit list cuts the priming).
QString Av1AacMp4()
{
    return FfmpegFixture("sync_av1_aac.mp4",
                         FlashAndBeep(48000) + QStringList{"-c:v", "libsvtav1", "-preset", "12",
                                                           "-g", "25", "-c:a", "aac"});
}

// AV1 from the reference encoder and Opus in Matroska.
QString Av1OpusMkv()
{
    return FfmpegFixture(
        "sync_av1_opus.mkv",
        FlashAndBeep(48000) + QStringList{"-c:v", "libaom-av1", "-cpu-used", "8", "-row-mt", "1",
                                          "-b:v", "300k", "-g", "25", "-c:a", "libopus"});
}

// What screen recorders and streaming downloads write: no edit list, so the
// AAC priming stays in the sound and the pictures after the first are put
// back by it (the first at 0, the second 21.3 ms after its slot). Without
// B-frames, as here; with them the sound's second frame waits for the
// pictures' delay instead.
QString FragmentedMp4()
{
    return FfmpegFixture(
        "sync_fragmented.mp4",
        FlashAndBeep(48000, 30) + QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                              "yuv420p", "-c:a", "aac", "-movflags",
                                              "frag_keyframe+empty_moov"});
}

// Film rate for an NTSC disc, the pictures starting 21 ms after the sound:
// the first picture is rounded onto the disc's picture times, and the 3:2
// cadence repeats fields.
QString FilmRateMkv()
{
    QStringList args = FlashAndBeep(48000, 24);
    args.insert(0, "-itsoffset");
    args.insert(1, "0.021");
    return FfmpegFixture("sync_film_rate.mkv",
                         args + QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                            "yuv420p", "-c:a", "aac"});
}

// The same in HEVC, as phones and rips carry film today (B-pictures
// reordered by the decoder).
QString FilmRateHevcMkv()
{
    QStringList args = FlashAndBeep(48000, 24);
    args.insert(0, "-itsoffset");
    args.insert(1, "0.021");
    return FfmpegFixture(
        "sync_film_rate_hevc.mkv",
        args + QStringList{"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                           "log-level=error", "-pix_fmt", "yuv420p", "-c:a", "aac"});
}

// Opus whose header asks 500 ms (24000 samples) of pre-skip, which the
// decoder leaves out over the first 25 packets: in Matroska, and in an MP4
// without an edit list (that header the only word on it).
QString OpusLongPreSkip(bool mp4)
{
    QStringList args = FlashAndBeep(48000) + QStringList{"-c:v", "libx264", "-preset", "ultrafast",
                                                         "-pix_fmt", "yuv420p", "-c:a", "libopus"};
    if (mp4)
        args << "-use_editlist"
             << "0";
    const QString coded =
        FfmpegFixture(mp4 ? QStringLiteral("sync_opus.mp4") : QStringLiteral("sync_opus.mkv"), args);
    return DerivedFixture(coded, QStringLiteral("preskip24000"), [mp4](const QByteArray& bytes) {
        // OpusHead keeps the pre-skip little-endian 10 bytes in, dOps
        // big-endian 2 bytes after its name's end.
        const qsizetype at = bytes.indexOf(mp4 ? QByteArray("dOps") : QByteArray("OpusHead"));
        if (at < 0)
            return QByteArray();
        QByteArray out = bytes;
        constexpr int kPreSkip = 24000;
        const qsizetype field = at + (mp4 ? 6 : 10);
        out[field + (mp4 ? 0 : 1)] = char(kPreSkip >> 8);
        out[field + (mp4 ? 1 : 0)] = char(kPreSkip & 0xFF);
        return out;
    });
}

QString OpusLongPreSkipMkv()
{
    return OpusLongPreSkip(false);
}

QString OpusLongPreSkipMp4()
{
    return OpusLongPreSkip(true);
}

QStringList H264()
{
    return {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
}

// AC-3 passed through where the pictures come at the disc's rate: the sound
// moves with the first picture's rounding onto the disc's picture times from
// its first frame on, so the frames follow one another on the disc.
QString Ac3SurroundMkv()
{
    return FfmpegFixture("copied_ac3_51.mkv",
                         FlashAndBeep(48000, 30) + H264() + QStringList{"-c:a", "ac3", "-ac", "6"});
}

QString Ac3StereoMkv()
{
    return FfmpegFixture("copied_ac3_20.mkv",
                         FlashAndBeep(48000) + H264() + QStringList{"-c:a", "ac3", "-ac", "2"});
}

// The pictures start 300 ms after the sound (each beep still on its flash).
QString Ac3PicturesLate()
{
    return FfmpegFixture(
        "copied_ac3_late_pictures.mkv",
        QStringList{"-itsoffset", "0.3", "-f", "lavfi", "-i",
                    QStringLiteral("testsrc2=size=320x240:rate=25:duration=%1,drawbox=x=0:y=0:"
                                   "w=iw:h=ih:color=white:t=fill:enable='eq(mod(n,25),12)'")
                        .arg(kSeconds),
                    "-f", "lavfi", "-i",
                    QStringLiteral("aevalsrc='if(between(mod(t-0.3,1),0.48,0.52),"
                                   "0.8*sin(2*PI*1000*t),0)':s=48000:d=%1")
                        .arg(kSeconds + 0.3)} +
            H264() + QStringList{"-c:a", "ac3"});
}

// A camera's M2TS: the AC-3 encoder's first frame starts 5.33 ms before the
// first picture.
QString Ac3BeforePicturesM2ts()
{
    return FfmpegFixture("copied_ac3.m2ts", FlashAndBeep(48000) + H264() +
                                                QStringList{"-c:a", "ac3", "-f", "mpegts",
                                                            "-mpegts_m2ts_mode", "1"});
}

class DiscSyncSources : public ::testing::TestWithParam<std::tuple<SyncCase, Road>> {};

TEST_P(DiscSyncSources, EachBeepStandsAgainstItsFlashAsInTheSource)
{
    const auto& [c, road] = GetParam();
    const QString source = c.source();
    ASSERT_FALSE(source.isEmpty());
    QTemporaryDir dir;
    const DiscRun run = ConvertDiscBy(road, {"--no-menu", c.ntsc ? "--ntsc" : "--pal", source},
                                      dir.path() + "/disc");
    ASSERT_TRUE(run.prepared) << run.prepareError.toStdString();
    ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();
    const QStringList vobs = TitleVobs(run.folder, 1);
    ASSERT_EQ(vobs.size(), 1);
    if (c.framesBackToBack)
        ExpectFramesBackToBack(vobs.front());

    for (const auto& [sourceAudio, discAudio] : c.audio) {
        SCOPED_TRACE(sourceAudio);
        const std::vector<double> want =
            BeepAgainstEachFlash(source, QString::fromLatin1(sourceAudio));
        const std::vector<double> got =
            BeepAgainstEachFlash(vobs.front(), QString::fromLatin1(discAudio));
        ASSERT_EQ(want.size(), size_t(kSeconds));
        const double worst = ExpectOffsetsKept(want, got);
        std::cout << "[ figures  ] " << c.name << " " << sourceAudio << " by " << RoadName(road)
                  << ": source " << want.back() << " ms, disc " << got.back() << " ms, " << worst
                  << " ms apart at worst\n";
    }
}

const SyncCase kSyncCases[] = {
    {"Wmv2Wma2", WindowsMedia, {{"0:a:0", "0:a:0"}}},
    // AVI keeps only the coding order: a picture shows when its packet
    // brings it out of the decoder, B-frames a packet late.
    {"XvidBframesVbrMp3At44k", BframeAviVbrMp3, {{"0:a:0", "0:a:0"}}},
    {"XvidPackedBframes", PackedBframeAvi, {{"0:a:0", "0:a:0"}}},
    // The AC-3 passed through (the disc's stream 0x81) and the AAC encoded
    // (0x80) beside it.
    {"Mp4AacAndAc3PassedThrough", Mp4AacAndAc3, {{"0:a:1", "0:i:0x81"}, {"0:a:0", "0:i:0x80"}}},
    {"Av1OpusWebm", Av1OpusWebm, {{"0:a:0", "0:a:0"}}},
    {"Av1AacMp4", Av1AacMp4, {{"0:a:0", "0:a:0"}}},
    {"Av1OpusMkv", Av1OpusMkv, {{"0:a:0", "0:a:0"}}},
    {"FragmentedMp4Ntsc", FragmentedMp4, {{"0:a:0", "0:a:0"}}, true},
    {"FilmRateMkvNtsc", FilmRateMkv, {{"0:a:0", "0:a:0"}}, true},
    {"FilmRateHevcMkvNtsc", FilmRateHevcMkv, {{"0:a:0", "0:a:0"}}, true},
    {"OpusPreSkip500msMkv", OpusLongPreSkipMkv, {{"0:a:0", "0:a:0"}}},
    {"OpusPreSkip500msMp4", OpusLongPreSkipMp4, {{"0:a:0", "0:a:0"}}},
    {"Ac3SurroundMkvNtsc", Ac3SurroundMkv, {{"0:a:0", "0:a:0"}}, true, true},
    {"Ac3StereoMkvPal", Ac3StereoMkv, {{"0:a:0", "0:a:0"}}, false, true},
    {"Ac3PicturesStartLate", Ac3PicturesLate, {{"0:a:0", "0:a:0"}}, false, true},
    {"Ac3BeforePicturesM2ts", Ac3BeforePicturesM2ts, {{"0:a:0", "0:a:0"}}, false, true},
};

INSTANTIATE_TEST_SUITE_P(Disc, DiscSyncSources,
                         OnBothRoads(::testing::ValuesIn(kSyncCases)), CaseAndRoadName());

// A camera's recording split over files (at the group of pictures after
// each 4 s, the next file's clock going on from the last one's) and joined
// again as one title: the seam is no seam. H.264 with B-frames at 29.97 as
// cameras record it, with AC-3 (passed through) or AAC (encoded) sound. Each
// beep stands against its flash as in the recording, the sound after the
// seam where it stood before it, and the title has the recording's pictures
// (the first may fill the slot before it, as a recording in one piece has).
QStringList CameraSplit(const QString& recording)
{
    const QString base = FixtureDir() + QLatin1Char('/') + QFileInfo(recording).completeBaseName();
    const QStringList parts{base + QStringLiteral("-00000.MTS"),
                            base + QStringLiteral("-00001.MTS")};
    if (std::all_of(parts.begin(), parts.end(),
                    [](const QString& p) { return QFileInfo::exists(p); }))
        return parts;
    QTemporaryDir tmp(FixtureDir() + QStringLiteral("/.tmp-split-XXXXXX"));
    const ToolResult r =
        RunTool(QStringLiteral("ffmpeg"),
                {"-y", "-nostdin", "-v", "error", "-i", recording, "-map", "0", "-c", "copy", "-f",
                 "segment", "-segment_time", "4", "-reset_timestamps", "0",
                 tmp.path() + QStringLiteral("/%05d.MTS")});
    if (!r.ok()) {
        ADD_FAILURE() << "ffmpeg failed to split " << recording.toStdString() << ": "
                      << r.err.toStdString();
        return {};
    }
    for (int k = 0; k < parts.size(); ++k) {
        const QString made = tmp.path() + QStringLiteral("/%1.MTS").arg(k, 5, 10, QLatin1Char('0'));
        if (::rename(QFile::encodeName(made).constData(),
                     QFile::encodeName(parts[k]).constData()) != 0 &&
            !QFileInfo::exists(parts[k])) {
            ADD_FAILURE() << "cannot place " << parts[k].toStdString();
            return {};
        }
    }
    return parts;
}

struct SplitCase {
    const char* name;
    const char* audioCodec;
};

void PrintTo(const SplitCase& c, std::ostream* os)
{
    *os << c.name;
}

class DiscCameraSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(DiscCameraSplit, TheSeamMovesNoSoundAndNoPicture)
{
    const SplitCase& c = GetParam();
    const QString recording = FfmpegFixture(
        QStringLiteral("camera_split_%1.ts").arg(QLatin1String(c.audioCodec)),
        FlashAndBeep(48000, 30) + QStringList{"-c:v", "libx264", "-preset", "veryfast", "-bf", "3",
                                              "-g", "30", "-pix_fmt", "yuv420p", "-c:a",
                                              QLatin1String(c.audioCodec)});
    ASSERT_FALSE(recording.isEmpty());
    const QStringList parts = CameraSplit(recording);
    ASSERT_EQ(parts.size(), 2);
    QTemporaryDir dir;
    const DiscRun run = ConvertDiscBy(
        Road::Convert, QStringList{"--no-menu", "--ntsc", "--title"} + parts, dir.path() + "/disc");
    ASSERT_TRUE(run.prepared) << run.prepareError.toStdString();
    ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();
    const QStringList vobs = TitleVobs(run.folder, 1);
    ASSERT_EQ(vobs.size(), 1);

    const std::vector<double> want = BeepAgainstEachFlash(recording, QStringLiteral("0:a:0"));
    const std::vector<double> got = BeepAgainstEachFlash(vobs.front(), QStringLiteral("0:a:0"));
    ASSERT_EQ(want.size(), size_t(kSeconds));
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) {
        ASSERT_FALSE(std::isnan(want[k])) << "no beep at the recording's flash " << k;
        ASSERT_FALSE(std::isnan(got[k])) << "no beep at the disc's flash " << k;
        EXPECT_NEAR(got[k], want[k], kSyncBoundMs) << "second " << k;
        EXPECT_NEAR(got[k] - want[k], got[0] - want[0], 2.0) << "second " << k;
    }
    const size_t pictures = BrightPictures(recording).size();
    EXPECT_NEAR(double(BrightPictures(vobs.front()).size()), double(pictures), 1.0);
    std::cout << "[ figures  ] " << c.name << ": recording " << want.front() << " to "
              << want.back() << " ms, disc " << got.front() << " to " << got.back() << " ms\n";
}

INSTANTIATE_TEST_SUITE_P(Disc, DiscCameraSplit,
                         ::testing::Values(SplitCase{"Ac3PassedThrough", "ac3"},
                                           SplitCase{"AacEncoded", "aac"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Files joined into one title (--title A B), each with its own sound: an
// MPEG audio or AAC file, whose sound is encoded, and one whose AC-3 is
// passed through, either first, the second's clock going on from the
// first's or its own. Every file's sound is on the disc from its first
// picture: each beep stands against its flash as in its file, and no
// picture is lost. kf_convert's road (the window's unattended run takes
// one file per title).
constexpr double kJoinedSeconds = 3;

QStringList JoinedPart(const QStringList& audio)
{
    return FlashAndBeep(48000) + H264() + audio +
           QStringList{"-t", QString::number(kJoinedSeconds)};
}

QString MpegAudioTs()
{
    return FfmpegFixture("joined_mp2.ts", JoinedPart({"-c:a", "mp2", "-f", "mpegts"}));
}

QString AacMp4()
{
    return FfmpegFixture("joined_aac.mp4", JoinedPart({"-c:a", "aac"}));
}

QString Ac3Ts()
{
    return FfmpegFixture("joined_ac3.ts", JoinedPart({"-c:a", "ac3", "-f", "mpegts"}));
}

// A stream's first and last packet time of a file (s), by ffprobe.
std::pair<double, double> PacketSpan(const QString& file, const char* stream)
{
    const ToolResult r = RunTool(QStringLiteral("ffprobe"),
                                 {"-v", "error", "-select_streams", stream, "-show_entries",
                                  "packet=pts_time", "-of", "csv=p=0", file});
    std::vector<double> times;
    for (const QByteArray& line : r.out.split('\n'))
        if (!line.trimmed().isEmpty())
            times.push_back(line.trimmed().toDouble());
    if (times.empty())
        return {0, 0};
    return {*std::min_element(times.begin(), times.end()),
            *std::max_element(times.begin(), times.end())};
}

// The AC-3 file stamped so that its pictures start where the MPEG audio
// file's end, as the next file of a recording does.
QString Ac3TsGoingOn()
{
    const QString before = MpegAudioTs(), plain = Ac3Ts();
    if (before.isEmpty() || plain.isEmpty())
        return {};
    const double end = PacketSpan(before, "v:0").second + 0.04;
    const double start = PacketSpan(plain, "v:0").first;
    return DerivedFixture(plain, QStringLiteral("after-") + QFileInfo(before).completeBaseName(),
                          [&](const QByteArray& ts) {
                              return RestampTs(ts, {{0, end - start}});
                          });
}

struct JoinedCase {
    const char* name;
    QString (*first)();
    QString (*second)();
};

void PrintTo(const JoinedCase& c, std::ostream* os)
{
    *os << c.name;
}

class DiscJoinedFiles : public ::testing::TestWithParam<JoinedCase> {};

TEST_P(DiscJoinedFiles, EveryFilesSoundFromItsFirstPicture)
{
    const JoinedCase& c = GetParam();
    const QStringList parts{c.first(), c.second()};
    ASSERT_FALSE(parts.contains(QString()));
    QTemporaryDir dir;
    const DiscRun run = ConvertDiscBy(
        Road::Convert, QStringList{"--no-menu", "--pal", "--title"} + parts, dir.path() + "/disc");
    ASSERT_TRUE(run.prepared) << run.prepareError.toStdString();
    ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();
    const QStringList vobs = TitleVobs(run.folder, 1);
    ASSERT_EQ(vobs.size(), 1);

    std::vector<double> want;
    size_t pictures = 0;
    for (const QString& part : parts) {
        const std::vector<double> own = BeepAgainstEachFlash(part, QStringLiteral("0:a:0"));
        want.insert(want.end(), own.begin(), own.end());
        pictures += BrightPictures(part).size();
    }
    ASSERT_EQ(want.size(), size_t(2 * kJoinedSeconds));
    ExpectOffsetsKept(want, BeepAgainstEachFlash(vobs.front(), QStringLiteral("0:a:0")));
    EXPECT_NEAR(double(BrightPictures(vobs.front()).size()), double(pictures), 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Disc, DiscJoinedFiles,
    ::testing::Values(JoinedCase{"MpegAudioThenAc3GoingOn", MpegAudioTs, Ac3TsGoingOn},
                      JoinedCase{"AacMp4ThenAc3", AacMp4, Ac3TsGoingOn},
                      JoinedCase{"MpegAudioThenAc3OwnClock", MpegAudioTs, Ac3Ts},
                      JoinedCase{"Ac3ThenMpegAudio", Ac3Ts, MpegAudioTs}),
    [](const auto& info) { return std::string(info.param.name); });

// AC-3 of 5.1 and of 2.0, each passed through when alone, joined into one
// title either way round: the stream keeps the count it starts with (the
// one the disc's IFO names) in every frame, the other file's sound encoded
// into it, and every full-range channel's tone of both files is heard.
// kf_convert's road (the window's unattended run takes one file per title).
QString Ac3ChannelsTs(int channels)
{
    QStringList tones;
    for (int c = 0; c < channels; ++c)
        tones << (channels == 6 && c == 3 ? QStringLiteral("0")  // the LFE
                                          : QStringLiteral("0.25*sin(%1*2*PI*t)")
                                                .arg(channels == 6 ? 300 + 130 * c : 2000 + 130 * c));
    return FfmpegFixture(
        QStringLiteral("joined_ac3_%1ch.ts").arg(channels),
        {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=3", "-f", "lavfi", "-i",
         QStringLiteral("aevalsrc=%1:c=%2:s=48000:d=3")
             .arg(tones.join(QLatin1Char('|')), channels == 6 ? "5.1" : "stereo"),
         "-c:v", "mpeg2video", "-b:v", "1M", "-c:a", "ac3", "-f", "mpegts"});
}

std::vector<double> Ac3ChannelsTones(int channels)
{
    std::vector<double> tones;
    for (int c = 0; c < channels; ++c)
        if (!(channels == 6 && c == 3))
            tones.push_back(channels == 6 ? 300 + 130 * c : 2000 + 130 * c);
    return tones;
}

class DiscJoinedChannelCounts : public ::testing::TestWithParam<bool> {};

TEST_P(DiscJoinedChannelCounts, EveryFrameHasTheStreamsCount)
{
    const bool surroundFirst = GetParam();
    const int counts[2] = {surroundFirst ? 6 : 2, surroundFirst ? 2 : 6};
    const QStringList parts{Ac3ChannelsTs(counts[0]), Ac3ChannelsTs(counts[1])};
    ASSERT_FALSE(parts.contains(QString()));
    QTemporaryDir dir;
    const DiscRun run = ConvertDiscBy(
        Road::Convert, QStringList{"--no-menu", "--pal", "--title"} + parts, dir.path() + "/disc");
    ASSERT_TRUE(run.prepared) << run.prepareError.toStdString();
    ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();
    ExpectedTitle t;
    t.chapters = 2;  // each file starts one
    t.seconds = 6;
    t.audioFormats = {"ac3"};
    t.audioChannels = {counts[0]};
    ExpectDiscPlays(run.folder, {t});

    const QString disc = QStringLiteral("concat:") + TitleVobs(run.folder, 1).join('|');
    const ToolResult frames =
        RunTool(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "a:0",
                                            "-show_entries", "frame=channels", "-of", "csv=p=0",
                                            disc});
    int read = 0, other = 0;
    for (const QByteArray& line : frames.out.split('\n'))
        if (const QByteArray count = line.split(',').front().trimmed(); !count.isEmpty()) {
            ++read;
            other += count.toInt() != counts[0];
        }
    EXPECT_GT(read, 150);
    EXPECT_EQ(other, 0) << "frames of another count than the IFO's " << counts[0];

    for (int part = 0; part < 2; ++part) {
        const std::vector<double> tones = Ac3ChannelsTones(counts[part]);
        const ToneLevels levels = MeasureTones(disc, 0, tones, 0.5 + 3 * part, 2.0);
        ASSERT_TRUE(levels.ok());
        for (size_t k = 0; k < tones.size(); ++k)
            EXPECT_GT(levels.Loudest(k), -45.0) << "file " << part + 1 << ", " << tones[k] << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(Disc, DiscJoinedChannelCounts, ::testing::Bool(),
                         [](const auto& info) {
                             return std::string(info.param ? "SurroundThenStereo"
                                                            : "StereoThenSurround");
                         });

}  // namespace
}  // namespace kf::test
