// Sources of kinds the disc table's do not cover, converted end to end by
// kf_convert's session and by the window: text tracks of MP4 and Matroska,
// camera AVIs, DTS of other frame sizes and rates, RealAudio 14.4, files with
// cover art, a phone's portrait clip stored lying down, and interlaced HD kept
// interlaced when asked. Each disc passes every check of the disc table;
// pictures and sound are read back from the VOBs by ffmpeg.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <tuple>
#include <utility>

#include "disc_support.h"
#include "support/avi_fixture_edit.h"
#include "input/subtitles/pgs_segments.h"
#include "support/fixtures.h"
#include "support/pgs_captions.h"
#include "support/tone_levels.h"

namespace kf::test {
namespace {

// 3 s of a small moving picture with DTS made by FFmpeg's own encoder.
QString DtsClip(int sampleRate, const char* bitRate)
{
    return FfmpegFixture(
        QStringLiteral("odd_dts_%1_%2.mkv").arg(sampleRate).arg(QString::fromLatin1(bitRate)),
        {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=3", "-f", "lavfi", "-i",
         QStringLiteral("sine=frequency=440:sample_rate=%1:duration=3").arg(sampleRate), "-c:v",
         "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "dca", "-strict", "-2",
         "-ac", "2", "-b:a", QString::fromLatin1(bitRate)});
}

// 3 s of H.264 + AAC with a text track of three cues, the second in italics,
// in the container's own text coding: mov_text in MP4, WebVTT in Matroska.
QString TextTrackClip(const char* coding, const char* container)
{
    const QString srt = FixtureDir() + QStringLiteral("/odd_three_cues.srt");
    if (!QFile::exists(srt)) {
        QFile f(srt + QStringLiteral(".tmp"));
        if (f.open(QIODevice::WriteOnly)) {
            f.write("1\n00:00:00,500 --> 00:00:01,200\nFirst cue\n\n"
                    "2\n00:00:01,400 --> 00:00:02,000\n<i>Second</i> cue\n\n"
                    "3\n00:00:02,200 --> 00:00:02,800\nThird cue &amp; last\n");
            f.close();
            QFile::rename(f.fileName(), srt);
        }
    }
    return FfmpegFixture(
        QStringLiteral("odd_text_%1.%2").arg(QString::fromLatin1(coding), QString::fromLatin1(container)),
        {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=3", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000:duration=3", "-i", srt, "-map", "0", "-map", "1",
         "-map", "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a",
         "aac", "-c:s", QString::fromLatin1(coding), "-metadata:s:s:0", "language=eng"});
}

// A camera's clip of a still scene: 2 s of 10 fps MJPEG with PCM sound. The
// pictures behind the first are small, so the first one's tail waits.
QString Mjpeg10Avi()
{
    return FfmpegFixture(QStringLiteral("odd_mjpeg10.avi"),
                         {"-f", "lavfi", "-i", "smptehdbars=size=320x240:rate=10:duration=2", "-f",
                          "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-c:v",
                          "mjpeg", "-q:v", "3", "-c:a", "pcm_s16le"});
}

// 2 s of a still scene, 30 fps MPEG-4 + MP3 in AVI whose second picture was
// dropped: the muxer leaves an empty chunk in its place.
QString DroppedChunkAvi()
{
    return FfmpegFixture(QStringLiteral("odd_dropped_chunk.avi"),
                         {"-f", "lavfi", "-i", "smptehdbars=size=320x240:rate=30:duration=2", "-f",
                          "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-vf",
                          "select=not(eq(n\\,1))", "-fps_mode", "passthrough", "-c:v", "mpeg4",
                          "-c:a", "mp3"});
}

// Two SubRip files of one film named as players look for them, the
// language between the name and the extension.
QString NamedSrt(const char* fileName)
{
    const QString folder = FixtureDir() + QStringLiteral("/subtitle_names");
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + QLatin1String(fileName);
    if (!QFile::exists(path)) {
        QFile f(path + QStringLiteral(".tmp"));
        if (f.open(QIODevice::WriteOnly)) {
            f.write("1\n00:00:00,500 --> 00:00:01,500\nA line\n\n"
                    "2\n00:00:01,600 --> 00:00:01,900\nAnother line\n");
            f.close();
            QFile::rename(f.fileName(), path);
        }
    }
    return path;
}

ExpectedTitle TitleWithCues()
{
    ExpectedTitle t;
    t.seconds = 3.0;
    t.audioFormats = {"ac3"};
    t.subtitles = {ExpectedSubtitle{QStringLiteral("en"), {0.5, 1.4, 2.2}, {}}};
    return t;
}

ExpectedTitle NtscTitle(double seconds)
{
    ExpectedTitle t;
    t.seconds = seconds;
    t.pal = false;
    t.audioFormats = {"ac3"};
    return t;
}

// A portrait picture (grey, a white block in its top-left corner) stored
// turned a quarter to the left, with the display matrix a phone writes
// (-90 degrees) to show it upright.
QString PhonePortrait()
{
    const QString lying = FfmpegFixture(
        QStringLiteral("odd_portrait_lying.mp4"),
        {"-f", "lavfi", "-i",
         "color=c=gray:size=180x320:rate=25:duration=2,drawbox=x=0:y=0:w=60:h=80:color=white:"
         "t=fill,transpose=cclock",
         "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx264",
         "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"});
    return FfmpegFixture(QStringLiteral("odd_portrait_phone.mp4"),
                         {"-i", lying, "-c", "copy", "-metadata:s:v:0", "rotate=270"});
}

// Two 4 s transport streams, the second recorded an hour later, joined as
// a recorder or `cat` joins them: the span of times says an hour, the
// content lasts 8 s.
QString JoinedAcrossAnHour()
{
    auto part = [](const char* name, const char* offset) {
        return FfmpegFixture(QString::fromLatin1(name),
                             {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=4", "-f",
                              "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=4",
                              "-c:v", "mpeg2video", "-c:a", "mp2", "-output_ts_offset", offset});
    };
    const QString a = part("odd_jump_a.ts", "0"), b = part("odd_jump_b.ts", "3600");
    const QString joined = FixtureDir() + QStringLiteral("/odd_jump_joined.ts");
    if (a.isEmpty() || b.isEmpty())
        return {};
    if (!QFileInfo::exists(joined)) {
        // Shards of the suite may make it side by side: each writes its own
        // copy and the rename is whole.
        QFile fa(a), fb(b),
            out(joined + QStringLiteral(".part-%1").arg(QCoreApplication::applicationPid()));
        if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) ||
            !out.open(QIODevice::WriteOnly))
            return {};
        out.write(fa.readAll());
        out.write(fb.readAll());
        out.close();
        QFile::rename(out.fileName(), joined);
    }
    return joined;
}

// 4 s of pictures and 6 s of sound.
QString SoundLongerThanPicture()
{
    return FfmpegFixture(QStringLiteral("odd_long_sound.mp4"),
                         {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=4", "-f",
                          "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=6", "-c:v",
                          "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"});
}

// 2 s of 320x240 H.264 + AAC with a cover picture (larger than the video):
// in MP4 a PNG stream marked as an attached picture, as taggers write it;
// in Matroska an image attachment.
QString WithCover(bool mkv)
{
    const QString cover =
        FfmpegFixture(QStringLiteral("odd_cover.png"),
                      {"-f", "lavfi", "-i", "testsrc=size=400x400", "-frames:v", "1"});
    const QStringList av{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f",
                         "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2"};
    const QStringList codecs{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                             "-c:a", "aac"};
    if (mkv)
        return FfmpegFixture(QStringLiteral("odd_cover.mkv"),
                             av + QStringList{"-map", "0:v", "-map", "1:a"} + codecs +
                                 QStringList{"-attach", cover, "-metadata:s:t",
                                             "mimetype=image/png"});
    return FfmpegFixture(QStringLiteral("odd_cover.mp4"),
                         av + QStringList{"-i", cover, "-map", "0:v", "-map", "1:a", "-map", "2"} +
                             codecs +
                             QStringList{"-c:v:1", "png", "-disposition:v:1", "attached_pic"});
}

// 2 s of 176x144 H.264 with 7.1 sound in a coding and container: a tone in
// the back pair, another in the side pair, silence in front.
QString SevenOneClip(const char* coding, const char* container)
{
    return FfmpegFixture(
        QStringLiteral("odd_71_%1.%2").arg(QString::fromLatin1(coding), QString::fromLatin1(container)),
        {"-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25:duration=2", "-f", "lavfi", "-i",
         "aevalsrc=0|0|0|0|sin(440*2*PI*t)|sin(440*2*PI*t)|sin(660*2*PI*t)|sin(660*2*PI*t)"
         ":s=48000:d=2:c=7.1",
         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a",
         QString::fromLatin1(coding)});
}

ExpectedTitle SurroundTitle()
{
    ExpectedTitle t = {};
    t.seconds = 2.0;
    t.audioFormats = {"ac3"};
    t.audioChannels = {6};
    return t;
}

// The disc's 5.1 (as the AC-3 decoder gives it: FL FR FC LFE SL SR) has the
// back and side pairs in its surrounds and nothing in front.
void ExpectFoldedIntoSurrounds(const DiscRun& run)
{
    for (int ch : {0, 1, 2, 3})
        EXPECT_LT(MeanVolume(run.folder, ch), -60.0) << "channel " << ch;
    for (int ch : {4, 5})
        EXPECT_GT(MeanVolume(run.folder, ch), -30.0) << "channel " << ch;
}

// 1 s of 176x144 H.264 and AAC with a cover written as ffmpeg writes one
// into Matroska: a plain video track of one 300x300 PNG picture. order:
// "first" (before the video), "last", or "alone" (the sound and the cover).
QString CoverTrackClip(const char* order)
{
    const QString cover =
        FfmpegFixture(QStringLiteral("odd_cover300.png"),
                      {"-f", "lavfi", "-i", "testsrc=size=300x300", "-frames:v", "1"});
    const QStringList in{"-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25:duration=1", "-f",
                         "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-i",
                         cover};
    const QStringList h264{"libx264", "-preset", "ultrafast"};
    QStringList maps;
    const QString what = QString::fromLatin1(order);
    if (what == QLatin1String("first"))
        maps = QStringList{"-map", "2", "-map", "0", "-map", "1", "-c:v:0", "png", "-c:v:1"} + h264;
    else if (what == QLatin1String("last"))
        maps = QStringList{"-map", "0", "-map", "1", "-map", "2", "-c:v:1", "png", "-c:v:0"} + h264;
    else
        maps = QStringList{"-map", "1", "-map", "2", "-c:v:0", "png"};
    const int coverIndex = what == QLatin1String("last") ? 1 : 0;
    return FfmpegFixture(QStringLiteral("odd_cover_track_%1.mkv").arg(what),
                         in + maps +
                             QStringList{"-c:a", "aac",
                                         QStringLiteral("-disposition:v:%1").arg(coverIndex),
                                         "attached_pic"});
}

// A broadcast of two programmes: the first 320x240 MPEG-2 with German MP2,
// the second 176x144 MPEG-2 with English MP2 (2 s each).
QString TwoProgrammeTs()
{
    return FfmpegFixture(
        QStringLiteral("odd_two_programmes.ts"),
        {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000:duration=2", "-f", "lavfi", "-i",
         "testsrc=size=176x144:rate=25:duration=2", "-f", "lavfi", "-i",
         "sine=frequency=880:sample_rate=48000:duration=2", "-map", "0", "-map", "1", "-map", "2",
         "-map", "3", "-c:v", "mpeg2video", "-c:a", "mp2", "-metadata:s:a:0", "language=deu",
         "-metadata:s:a:1", "language=eng", "-program", "title=One:st=0:st=1", "-program",
         "title=Two:st=2:st=3"});
}

// 1 s of 176x144 H.264 with 9 AC-3 tracks and 33 text tracks: one past
// each of a DVD title's limits.
QString PastTheStreamLimits()
{
    const QString srt = FixtureDir() + QStringLiteral("/odd_one_cue.srt");
    if (!QFile::exists(srt)) {
        QFile f(srt + QStringLiteral(".tmp%1").arg(QCoreApplication::applicationPid()));
        if (f.open(QIODevice::WriteOnly)) {
            f.write("1\n00:00:00,200 --> 00:00:00,800\nCue\n");
            f.close();
            QFile::rename(f.fileName(), srt);
        }
    }
    QStringList args{"-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25:duration=1", "-f",
                     "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-i", srt,
                     "-map", "0"};
    for (int i = 0; i < 9; ++i)
        args << "-map" << "1";
    for (int i = 0; i < 33; ++i)
        args << "-map" << "2";
    args << "-c:v" << "libx264" << "-preset" << "ultrafast" << "-pix_fmt" << "yuv420p" << "-c:a"
         << "ac3" << "-b:a" << "96k" << "-c:s" << "srt";
    return FfmpegFixture(QStringLiteral("odd_past_limits.mkv"), args);
}

ExpectedTitle AtTheStreamLimits()
{
    ExpectedTitle t = {};
    t.seconds = 1.0;
    for (int i = 0; i < 8; ++i)
        t.audioFormats << QStringLiteral("ac3");
    t.subtitles.resize(32);
    return t;
}

// Start of the last sound packet and end of the last picture of a PAL VOB
// set, in its own times (s), as ffprobe reads them (the pictures end as
// many frames after the first one's stamp as there are pictures).
std::pair<double, double> LastSoundAndPictureEnd(const QStringList& vobs)
{
    const QString set = QStringLiteral("concat:") + vobs.join('|');
    auto stamps = [&](const char* stream) {
        const ToolResult r =
            RunTool(QStringLiteral("ffprobe"),
                    {"-v", "error", "-select_streams", QString::fromLatin1(stream), "-show_entries",
                     "packet=pts_time", "-of", "csv=p=0", set});
        std::vector<double> t;
        for (const QByteArray& line : r.out.split('\n'))
            if (const QByteArray v = line.trimmed(); !v.isEmpty() && v != "N/A")
                t.push_back(v.toDouble());
        std::sort(t.begin(), t.end());
        return t;
    };
    const std::vector<double> sound = stamps("a:0"), picture = stamps("v:0");
    const ToolResult count = RunTool(
        QStringLiteral("ffprobe"), {"-v", "error", "-count_frames", "-select_streams", "v:0",
                                    "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", set});
    if (sound.empty() || picture.empty())
        return {0, 0};
    const double pictures = count.out.trimmed().split(',').value(0).toDouble();
    return {sound.back(), picture.front() + pictures * 0.04};
}

// 3 s of RealVideo with RealAudio 14.4 as FFmpeg writes it ("lpcJ"): a
// 440 Hz tone at 8 kHz.
QString Real144Clip()
{
    return FfmpegFixture(QStringLiteral("odd_rv10_ra144.rm"),
                         {"-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25:duration=3", "-f",
                          "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=3", "-c:v",
                          "rv10", "-b:v", "150k", "-c:a", "real_144", "-ac", "1", "-ar", "8000"});
}

// Picture n of the title's VOBs as ffmpeg decodes it, 8-bit luma, no deinterlacing.
QByteArray LumaOfPicture(const QString& folder, int n, int width, int height)
{
    const QStringList vobs = TitleVobs(folder, 1);
    const ToolResult r = RunTool(
        QStringLiteral("ffmpeg"),
        {"-nostdin", "-v", "error", "-i", QStringLiteral("concat:") + vobs.join('|'), "-map",
         "0:v:0", "-vf", QStringLiteral("select=eq(n\\,%1)").arg(n), "-frames:v", "1", "-f",
         "rawvideo", "-pix_fmt", "gray", "-"});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    EXPECT_EQ(r.out.size(), qsizetype(width) * height);
    return r.out;
}

int LumaAt(const QByteArray& luma, int width, int x, int y)
{
    return uint8_t(luma.at(qsizetype(y) * width + x));
}

// Four Blu-ray captions on a film's 1920x1080 canvas, each shown by an
// epoch-start display set and cleared by one naming no object, in 4 s of
// 16:9 H.264 + AAC.
const std::vector<PgsCaption>& FilmCaptions()
{
    static const std::vector<PgsCaption> captions = {
        {0.5, 1.2, QRect(560, 880, 800, 120)},
        {1.5, 2.2, QRect(560, 820, 800, 120)},
        {2.5, 3.1, QRect(560, 760, 800, 120)},
        {3.4, 3.8, QRect(560, 700, 800, 120)},
    };
    return captions;
}

const QSize kFilmCanvas(1920, 1080);

ExpectedTitle TitleWithCaptions()
{
    ExpectedTitle t;
    t.seconds = 4.0;
    t.audioFormats = {"ac3"};
    ExpectedSubtitle sub;
    // Each where the canvas puts it on the 720x576 frame, a pixel or two of
    // rounding aside.
    for (const PgsCaption& c : FilmCaptions()) {
        sub.starts.push_back(c.start);
        const double sx = 720.0 / kFilmCanvas.width(), sy = 576.0 / kFilmCanvas.height();
        const QRect scaled(int(c.box.x() * sx), int(c.box.y() * sy), int(c.box.width() * sx),
                           int(c.box.height() * sy));
        sub.places.push_back(scaled.adjusted(-3, -3, 3, 3));
    }
    t.subtitles = {sub};
    return t;
}

// Each caption is hidden within a picture of its clear.
void ExpectCaptionsCleared(const DiscRun& run)
{
    const auto spans = SubPictureSpans(run.folder, 0);
    ASSERT_EQ(spans.size(), FilmCaptions().size());
    for (size_t k = 0; k < spans.size(); ++k)
        EXPECT_NEAR(spans[k].second, FilmCaptions()[k].end, 0.04 + 1e-6) << "caption " << k;
}

// Blu-ray captions held for seconds, some cleared, some until the next
// caption or the title's end (10 s): each shown at its own display set
// however long it stays, hidden at the next, and never past the end.
const std::vector<PgsCaption>& LongCaptions()
{
    static const std::vector<PgsCaption> captions = {
        {0.5, 4.5, QRect(560, 880, 800, 120)},
        {5.0, -1, QRect(560, 820, 800, 120)},
        {6.5, 7.0, QRect(560, 760, 800, 120)},
        {8.0, -1, QRect(560, 700, 800, 120)},
    };
    return captions;
}

ExpectedTitle TitleWithLongCaptions()
{
    ExpectedTitle t;
    t.seconds = 10.0;
    t.audioFormats = {"ac3"};
    ExpectedSubtitle sub;
    for (const PgsCaption& c : LongCaptions())
        sub.starts.push_back(c.start);
    t.subtitles = {sub};
    return t;
}

void ExpectLongCaptionsHidden(const DiscRun& run)
{
    const double ends[] = {4.5, 6.5, 7.0, 10.0};
    const auto spans = SubPictureSpans(run.folder, 0);
    ASSERT_EQ(spans.size(), std::size(ends));
    for (size_t k = 0; k < spans.size(); ++k)
        EXPECT_NEAR(spans[k].second, ends[k], 0.04 + 1e-6) << "caption " << k;
}

// 6 s of film with a caption in it, one a second after its end and a stray
// display set an hour on: the title is the film's 6 s.
const std::vector<PgsCaption>& CaptionsPastTheFilm()
{
    static const std::vector<PgsCaption> captions = {
        {1.0, 2.0, QRect(560, 880, 800, 120)},
        {7.0, 7.5, QRect(560, 880, 800, 120)},
        {3600.0, 3600.5, QRect(560, 880, 800, 120)},
    };
    return captions;
}

// 4 s of film whose Blu-ray track has one sound caption among damaged
// display sets: a canvas of 0x0, an object whose runs overrun its size, and
// one that never ends (its END segment missing).
QString DamagedPgsClip()
{
    const QSize canvas = kFilmCanvas;
    const QRect box(560, 880, 800, 120);
    auto show = [&](int number) { return PgsShowDisplaySet({0, 0, box}, canvas, number); };
    auto clear = [&](int number) { return PgsClearDisplaySet({0, 0, box}, canvas, number); };
    QByteArray sup = PgsTimed(show(0), 0.5) + PgsTimed(clear(1), 1.0);
    // The composition's canvas (its first four bytes after the segment header).
    QByteArray zeroCanvas = show(2);
    zeroCanvas.replace(3, 4, QByteArray(4, '\0'));
    sup += PgsTimed(zeroCanvas, 1.5) + PgsTimed(clear(3), 2.0);
    // An object of 1x1 whose runs are those of the whole caption: they overrun it.
    QByteArray overrun = show(4);
    for (qsizetype at = 0; at + 3 <= overrun.size();) {
        const int length = (uint8_t(overrun[at + 1]) << 8) | uint8_t(overrun[at + 2]);
        if (uint8_t(overrun[at]) == PGS_OBJECT && length >= 11) {
            // Past the header: id, version, flags, data length, then width and height.
            overrun.replace(at + 3 + 7, 4, QByteArray::fromHex("00010001"));
            break;
        }
        at += 3 + length;
    }
    sup += PgsTimed(overrun, 2.5) + PgsTimed(clear(5), 3.0);
    // No END: the last three bytes of the display set.
    QByteArray endless = show(6);
    endless.chop(3);
    sup += PgsTimed(endless, 3.2) + PgsTimed(clear(7), 3.6);
    return PgsSupMkv(QStringLiteral("odd_pgs_damaged"), 4.0, sup);
}

// 3 s of 320x240 H.264 (75 pictures) and AAC with covers (front, back,
// booklet pages) as a plain video track of `pictures` 1280x720 MJPEG
// pictures, over no more than the film's first 2 s.
QString CoversTrackClip(int pictures)
{
    const int rate = std::max(1, pictures / 2);
    return FfmpegFixture(
        QStringLiteral("odd_%1_covers.mkv").arg(pictures),
        {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=3", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000:duration=3", "-f", "lavfi", "-i",
         QStringLiteral("testsrc=size=1280x720:rate=%1:duration=%2")
             .arg(rate)
             .arg(double(pictures) / rate),
         "-map", "0",
         "-map", "1", "-map", "2", "-c:v:0", "libx264", "-preset", "ultrafast", "-pix_fmt",
         "yuv420p", "-c:v:1", "mjpeg", "-c:a", "aac"});
}

// Sound that names no speakers (Matroska stores none for PCM; an AVI header
// whose mask is 0 or that has none), one track of each count, each channel
// its own tone.
constexpr int kUnnamedCounts[] = {3, 5, 9, 11, 12, 15, 16, 24};

double UnnamedChannelTone(int channel)
{
    return 300 + 130 * channel;
}

// countOnly: the layout named by the count alone ("16c"), so that ffmpeg
// writes an AVI header with a mask of 0.
QString UnnamedChannelsSound(int count, bool countOnly = false)
{
    QStringList channels;
    for (int c = 0; c < count; ++c)
        channels << QStringLiteral("0.25*sin(%1*2*PI*t)").arg(UnnamedChannelTone(c));
    return QStringLiteral("aevalsrc=%1%2:s=48000:d=2")
        .arg(channels.join(QLatin1Char('|')),
             countOnly ? QStringLiteral(":c=%1c").arg(count) : QString());
}

QString UnnamedChannelsClip()
{
    QStringList args{"-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25:duration=2"};
    QStringList maps{"-map", "0"};
    int input = 1;
    for (const int n : kUnnamedCounts) {
        args << "-f" << "lavfi" << "-i" << UnnamedChannelsSound(n);
        maps << "-map" << QString::number(input++);
    }
    return FfmpegFixture(QStringLiteral("odd_unnamed_channels.mkv"),
                         args + maps +
                             QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                         "yuv420p", "-c:a", "pcm_s16le"});
}

// An AVI of `count` unnamed channels: ffmpeg writes the extensible header
// with a mask of 0; plain: the header's tag made PCM's own, which has no mask.
QString UnnamedChannelsAvi(int count, const char* coding, bool plain)
{
    const QString avi = FfmpegFixture(
        QStringLiteral("odd_unnamed_%1.avi").arg(count),
        {"-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25:duration=2", "-f", "lavfi", "-i",
         UnnamedChannelsSound(count, true), "-c:v", "mpeg4", "-c:a", QLatin1String(coding)});
    if (!plain || avi.isEmpty())
        return avi;
    return DerivedFixture(avi, QStringLiteral("plain"), [](const QByteArray& bytes) {
        const AviLayout layout = ParseAvi(bytes);
        if (!layout.ok || layout.strf.size() != 2)
            return QByteArray();
        QByteArray out = bytes;
        out[int(layout.strf[1])] = 0x01;
        out[int(layout.strf[1]) + 1] = 0x00;
        return out;
    });
}

ExpectedTitle UnnamedChannelsTitle(const std::vector<int>& counts)
{
    ExpectedTitle t;
    t.seconds = 2.0;
    for (const int n : counts) {
        t.audioFormats << QStringLiteral("ac3");
        t.audioChannels.push_back(std::min(n, 6));
    }
    return t;
}

// Every channel's tone is heard on the disc from a speaker that plays it
// whole: the fourth of 6 to 11 channels is the LFE, as the usual layouts
// of those counts have it, and is looked for there too.
void ExpectEveryChannelsTone(const DiscRun& run, const std::vector<int>& counts)
{
    for (size_t k = 0; k < counts.size(); ++k) {
        const int n = counts[k];
        std::vector<double> tones;
        for (int c = 0; c < n; ++c)
            tones.push_back(UnnamedChannelTone(c));
        const ToneLevels levels = MeasureTones(
            QStringLiteral("concat:") + TitleVobs(run.folder, 1).join('|'), int(k), tones);
        ASSERT_TRUE(levels.ok()) << n << " channels";
        for (int c = 0; c < n; ++c)
            EXPECT_GT(levels.Loudest(size_t(c), c == 3 && n >= 6 && n <= 11), -45.0)
                << "channel " << c << " of " << n << " (" << tones[size_t(c)] << " Hz)";
    }
}

// 4 s of MPEG-2 (a key picture every 2 s) and MPEG audio in a transport
// stream whose first fifth is cut off: it starts inside a group, before its
// first key picture.
QString CutBeforeKeyTs()
{
    const QString whole = FfmpegFixture(
        QStringLiteral("odd_cut_mid_gop_whole.ts"),
        {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=4", "-f", "lavfi", "-i",
         "sine=f=440:r=48000:d=4", "-c:v", "mpeg2video", "-g", "50", "-bf", "2", "-b:v", "1M",
         "-c:a", "mp2", "-f", "mpegts"});
    if (whole.isEmpty())
        return {};
    return DerivedFixture(whole, QStringLiteral("cut"), [](const QByteArray& ts) {
        const qsizetype packets = ts.size() / 188;
        return ts.mid(packets / 5 * 188);
    });
}

// The video packets shown before the first key picture, by ffprobe's
// packet times: those a decoder cannot give.
int PicturesBeforeFirstKey(const QString& file)
{
    const ToolResult r = RunTool(QStringLiteral("ffprobe"),
                                 {"-v", "quiet", "-select_streams", "v:0", "-show_entries",
                                  "packet=pts_time,flags", "-of", "csv=p=0", file});
    std::vector<std::pair<double, bool>> packets;
    for (const QByteArray& line : r.out.split('\n')) {
        const QList<QByteArray> f = line.trimmed().split(',');
        if (f.size() >= 2 && !f[0].isEmpty())
            packets.emplace_back(f[0].toDouble(), f[1].startsWith('K'));
    }
    const auto key = std::find_if(packets.begin(), packets.end(),
                                  [](const auto& p) { return p.second; });
    if (key == packets.end())
        return -1;
    return int(std::count_if(packets.begin(), packets.end(),
                             [&](const auto& p) { return p.first < key->first; }));
}

// Counts of unnamed channels folded as a whole (past the largest layout
// taken for them), a track each: channel k sounds in its own quarter second
// (k / 4 s on), the rest of the time it is silent. A 100 Hz tone: the LFE
// carries it too.
constexpr int kFoldedCounts[] = {12, 16};
constexpr double kChannelSlot = 0.25;

QString ChannelByChannelClip()
{
    QStringList args{"-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25:duration=4"};
    QStringList maps{"-map", "0"};
    int input = 1;
    for (const int n : kFoldedCounts) {
        QStringList channels;
        for (int c = 0; c < n; ++c)
            channels << QStringLiteral("if(between(t\\,%1\\,%2)\\,sin(100*2*PI*t)\\,0)")
                            .arg(c * kChannelSlot)
                            .arg((c + 1) * kChannelSlot);
        args << "-f" << "lavfi" << "-i"
             << QStringLiteral("aevalsrc=%1:s=48000:d=4").arg(channels.join(QLatin1Char('|')));
        maps << "-map" << QString::number(input++);
    }
    return FfmpegFixture(QStringLiteral("odd_channel_by_channel.mkv"),
                         args + maps +
                             QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                         "yuv420p", "-c:a", "pcm_s16le"});
}

ExpectedTitle ChannelByChannelTitle()
{
    ExpectedTitle t;
    t.seconds = 4.0;
    for (size_t k = 0; k < std::size(kFoldedCounts); ++k) {
        t.audioFormats << QStringLiteral("ac3");
        t.audioChannels.push_back(6);
    }
    return t;
}

// Each source channel's quarter second is heard on a speaker of the disc's
// 5.1 (FL FR FC LFE SL SR as the AC-3 decoder gives it): the loudest of them
// in the middle of the channel's slot, in dB of full scale. (The channels
// in the LFE's place of the usual layout, the 4th and 15th, reach the LFE
// alone.)
void ExpectEveryChannelHeard(const DiscRun& run)
{
    for (size_t track = 0; track < std::size(kFoldedCounts); ++track) {
        const ToolResult r = RunTool(
            QStringLiteral("ffmpeg"),
            {"-nostdin", "-v", "error", "-i",
             QStringLiteral("concat:") + TitleVobs(run.folder, 1).join('|'), "-map",
             QStringLiteral("0:a:%1").arg(track), "-f", "f32le", "-ac", "6", "-"});
        ASSERT_TRUE(r.ok()) << r.err.toStdString();
        const auto* samples = reinterpret_cast<const float*>(r.out.constData());
        const qsizetype frames = r.out.size() / qsizetype(6 * sizeof(float));
        for (int c = 0; c < kFoldedCounts[track]; ++c) {
            const qsizetype from = qsizetype((c + 0.3) * kChannelSlot * 48000);
            const qsizetype to = qsizetype((c + 0.7) * kChannelSlot * 48000);
            ASSERT_LE(to, frames);
            double loudest = -1000;
            for (int speaker = 0; speaker < 6; ++speaker) {
                double sum = 0;
                for (qsizetype i = from; i < to; ++i)
                    sum += double(samples[i * 6 + speaker]) * samples[i * 6 + speaker];
                loudest = std::max(loudest, 10 * std::log10(sum / double(to - from) + 1e-12));
            }
            EXPECT_GT(loudest, -40.0)
                << "channel " << c + 1 << " of " << kFoldedCounts[track] << " unheard";
        }
    }
}

struct OddCase {
    const char* name;
    std::function<QStringList()> args;
    ExpectedTitle title;
    std::function<void(const DiscRun& run)> extra;
};

void PrintTo(const OddCase& c, std::ostream* os)
{
    *os << c.name;
}

ExpectedTitle PalTitle(double seconds, QStringList formats)
{
    ExpectedTitle t;
    t.seconds = seconds;
    t.audioFormats = std::move(formats);
    return t;
}

int DtsWarnings(const DiscRun& run)
{
    int n = 0;
    for (const QString& w : run.warnings)
        n += w.contains(QStringLiteral("DTS"));
    return n;
}

const OddCase kOddCases[] = {
    // Text tracks of containers are decoded by our own decoders in the
    // project's text style: each cue a sub-picture at its time.
    {"MovTextTrackBecomesSubPictures",
     [] { return QStringList{"--no-menu", "--pal", TextTrackClip("mov_text", "mp4")}; },
     TitleWithCues(),
     {}},
    {"WebVttTrackBecomesSubPictures",
     [] { return QStringList{"--no-menu", "--pal", TextTrackClip("webvtt", "mkv")}; },
     TitleWithCues(),
     {}},
    // The title's first picture is whole in the buffer by its decode time.
    {"Mjpeg10FpsAviToNtsc",
     [] { return QStringList{"--no-menu", "--ntsc", Mjpeg10Avi()}; },
     NtscTitle(2.0),
     {}},
    {"AviWithADroppedChunk",
     [] { return QStringList{"--no-menu", "--ntsc", DroppedChunkAvi()}; },
     NtscTitle(2.0),
     {}},
    // The budget and the length check go by the content: the video gets the
    // rate of 8 s, the title counts as whole, the job ends with 0.
    {"TimeJumpPlannedForItsContent",
     [] { return QStringList{"--no-menu", "--pal", "--size", "200", JoinedAcrossAnHour()}; },
     PalTitle(8.0, {"ac3"}),
     [](const DiscRun& run) {
         EXPECT_EQ(run.damagedTitles, 0);
         // At the rate of an hour the title would hold well under a megabyte.
         qint64 bytes = 0;
         for (const QString& vob : TitleVobs(run.folder, 1))
             bytes += QFileInfo(vob).size();
         EXPECT_GT(bytes, 4 << 20);
     }},
    // The title ends with its last picture: the sound after it is left out
    // (2 s of it came after the last picture and held the picture up).
    {"SoundLongerThanPictureEndsWithIt",
     [] { return QStringList{"--no-menu", "--pal", SoundLongerThanPicture()}; },
     PalTitle(4.0, {"ac3"}),
     [](const DiscRun& run) {
         const QStringList vobs = TitleVobs(run.folder, 1);
         const auto [sound, picture] = LastSoundAndPictureEnd(vobs);
         EXPECT_LT(sound, picture);
         EXPECT_GT(sound, picture - 0.1);
     }},
    // 768 kbit/s: 1024-byte frames, which have no pack layout of their own.
    {"Dts768PassesThrough",
     [] { return QStringList{"--no-menu", "--pal", DtsClip(48000, "768k")}; },
     PalTitle(3.0, {"dts"}),
     [](const DiscRun& run) { EXPECT_EQ(DtsWarnings(run), 0) << run.warnings.join('\n').toStdString(); }},
    {"Dts1509PassesThrough",
     [] { return QStringList{"--no-menu", "--pal", DtsClip(48000, "1509k")}; },
     PalTitle(3.0, {"dts"}),
     [](const DiscRun& run) { EXPECT_EQ(DtsWarnings(run), 0) << run.warnings.join('\n').toStdString(); }},
    // A disc carries DTS at 48 kHz only: this one becomes AC-3, with one warning.
    {"Dts44kBecomesAc3",
     [] { return QStringList{"--no-menu", "--pal", DtsClip(44100, "768k")}; },
     PalTitle(3.0, {"ac3"}),
     [](const DiscRun& run) { EXPECT_EQ(DtsWarnings(run), 1) << run.warnings.join('\n').toStdString(); }},
    // 14.4 audio decodes: the disc carries the tone, not silence.
    {"RealAudio144Decodes",
     [] { return QStringList{"--no-menu", "--pal", Real144Clip()}; },
     PalTitle(3.0, {"ac3"}),
     [](const DiscRun& run) { EXPECT_GT(MeanVolume(run.folder), -30.0); }},
    // The cover is no title's picture: the title is the video's 2 s.
    {"CoverArtMp4",
     [] { return QStringList{"--no-menu", "--pal", WithCover(false)}; },
     PalTitle(2.0, {"ac3"}),
     {}},
    {"CoverArtMkv",
     [] { return QStringList{"--no-menu", "--pal", WithCover(true)}; },
     PalTitle(2.0, {"ac3"}),
     {}},
    // 7.1 sound becomes 5.1 AC-3: the side and back pairs fold into the surrounds.
    {"Pcm71Mkv",
     [] { return QStringList{"--no-menu", "--pal", SevenOneClip("pcm_s16le", "mkv")}; },
     SurroundTitle(),
     ExpectFoldedIntoSurrounds},
    {"Pcm71Avi",
     [] { return QStringList{"--no-menu", "--pal", SevenOneClip("pcm_s16le", "avi")}; },
     SurroundTitle(),
     ExpectFoldedIntoSurrounds},
    {"Aac71Mp4",
     [] { return QStringList{"--no-menu", "--pal", SevenOneClip("aac", "mp4")}; },
     SurroundTitle(),
     ExpectFoldedIntoSurrounds},
    {"Flac71Mkv",
     [] { return QStringList{"--no-menu", "--pal", SevenOneClip("flac", "mkv")}; },
     SurroundTitle(),
     ExpectFoldedIntoSurrounds},
    {"Opus71Mkv",
     [] { return QStringList{"--no-menu", "--pal", SevenOneClip("libopus", "mkv")}; },
     SurroundTitle(),
     ExpectFoldedIntoSurrounds},
    // A cover stored as a plain track of one picture, larger than the video:
    // the title is the video's 1 s, before it or after it.
    {"CoverTrackFirstMkv",
     [] { return QStringList{"--no-menu", "--pal", CoverTrackClip("first")}; },
     PalTitle(1.0, {"ac3"}),
     [](const DiscRun& run) { EXPECT_EQ(run.damagedTitles, 0); }},
    {"CoverTrackLastMkv",
     [] { return QStringList{"--no-menu", "--pal", CoverTrackClip("last")}; },
     PalTitle(1.0, {"ac3"}),
     [](const DiscRun& run) { EXPECT_EQ(run.damagedTitles, 0); }},
    // A still track whose header says 2^31-1 x 2^31-1 beside the video: the
    // title is the video's, the still left out.
    {"DamagedStillTrackLeftOut",
     [] {
         return QStringList{"--no-menu", "--pal",
                            DataDir() + QStringLiteral("/repro/png-header-2g-track.mkv")};
     },
     PalTitle(1.0, {"ac3"}),
     [](const DiscRun& run) { EXPECT_EQ(run.damagedTitles, 0); }},
    // Two covers (front and back) in a plain track, larger than the video:
    // the title is the video's 3 s; so with four, the most a cover track holds.
    {"TwoCoversTrackMkv",
     [] { return QStringList{"--no-menu", "--pal", CoversTrackClip(2)}; },
     PalTitle(3.0, {"ac3"}),
     [](const DiscRun& run) { EXPECT_EQ(run.damagedTitles, 0); }},
    {"FourCoversTrackMkv",
     [] { return QStringList{"--no-menu", "--pal", CoversTrackClip(4)}; },
     PalTitle(3.0, {"ac3"}),
     [](const DiscRun& run) { EXPECT_EQ(run.damagedTitles, 0); }},
    // Blu-ray captions: each shown and hidden at its display sets' times
    // (within a picture), brought from the canvas to the frame.
    {"PgsCaptionsShownAndCleared",
     [] {
         return QStringList{"--no-menu", "--pal",
                            PgsCaptionsMkv(QStringLiteral("odd_pgs_film"), 4.0, FilmCaptions(),
                                           kFilmCanvas)};
     },
     TitleWithCaptions(),
     ExpectCaptionsCleared},
    // Captions held for seconds (cleared, or until the next or the end).
    {"PgsLongCaptionsOnTime",
     [] {
         return QStringList{"--no-menu", "--pal",
                            PgsCaptionsMkv(QStringLiteral("odd_pgs_long"), 10.0, LongCaptions(),
                                           kFilmCanvas)};
     },
     TitleWithLongCaptions(),
     ExpectLongCaptionsHidden},
    // Captions after the film are left out, named in a warning; the title is
    // as long as its pictures and sound, and whole.
    {"PgsCaptionsPastTheFilmLeftOut",
     [] {
         return QStringList{"--no-menu", "--pal",
                            PgsCaptionsMkv(QStringLiteral("odd_pgs_past"), 6.0,
                                           CaptionsPastTheFilm(), kFilmCanvas)};
     },
     [] {
         ExpectedTitle t = PalTitle(6.0, {"ac3"});
         t.subtitles = {ExpectedSubtitle{{}, {1.0}, {}}};
         return t;
     }(),
     [](const DiscRun& run) {
         EXPECT_EQ(run.damagedTitles, 0);
         const QString all = run.warnings.join('\n');
         EXPECT_TRUE(all.contains(QStringLiteral("2 subtitles of stream #3 start after the "
                                                 "title's last picture")))
             << all.toStdString();
     }},
    // The language of each subtitle file comes from its name.
    {"SubtitleLanguagesFromFileNames",
     [] {
         return QStringList{"--no-menu", "--pal", Mjpeg10Avi(), "--subtitle",
                            NamedSrt("P01.eng.srt"), "--subtitle", NamedSrt("P01.fre.srt")};
     },
     [] {
         ExpectedTitle t = NtscTitle(2.0);
         t.pal = true;
         t.subtitles = {ExpectedSubtitle{QStringLiteral("en"), {0.5, 1.6}, {}},
                        ExpectedSubtitle{QStringLiteral("fr"), {0.5, 1.6}, {}}};
         return t;
     }(),
     {}},
    // Every count of unnamed channels becomes AC-3 (at most 5.1) with the
    // sound of each of its channels in it.
    {"UnnamedChannelCountsKept",
     [] { return QStringList{"--no-menu", "--pal", UnnamedChannelsClip()}; },
     UnnamedChannelsTitle({std::begin(kUnnamedCounts), std::end(kUnnamedCounts)}),
     [](const DiscRun& run) {
         ExpectEveryChannelsTone(run, {std::begin(kUnnamedCounts), std::end(kUnnamedCounts)});
     }},
    {"UnnamedChannelsAviMaskZero",
     [] { return QStringList{"--no-menu", "--pal", UnnamedChannelsAvi(16, "pcm_s16le", false)}; },
     UnnamedChannelsTitle({16}),
     [](const DiscRun& run) { ExpectEveryChannelsTone(run, {16}); }},
    {"UnnamedChannelsAviNoMask",
     [] { return QStringList{"--no-menu", "--pal", UnnamedChannelsAvi(24, "pcm_s24le", true)}; },
     UnnamedChannelsTitle({24}),
     [](const DiscRun& run) { ExpectEveryChannelsTone(run, {24}); }},
    // Cut before its first key picture: the first whole picture stands in
    // for the pictures before it (the sound keeps its place), said with
    // their count.
    {"CutBeforeItsFirstKeyPicture",
     [] { return QStringList{"--no-menu", "--pal", CutBeforeKeyTs()}; },
     PalTitle(3.4, {"ac3"}),
     [](const DiscRun& run) {
         const int lost = PicturesBeforeFirstKey(CutBeforeKeyTs());
         ASSERT_GT(lost, 10);
         static const QRegularExpression said(
             QStringLiteral("the first (\\d+) pictures cannot be decoded"));
         const QRegularExpressionMatch m = said.match(run.warnings.join('\n'));
         ASSERT_TRUE(m.hasMatch()) << run.warnings.join('\n').toStdString();
         EXPECT_NEAR(m.captured(1).toInt(), lost, 1);
     }},
    // And each of the channels folded as a whole is heard.
    {"UnnamedChannelsEachHeard",
     [] { return QStringList{"--no-menu", "--pal", ChannelByChannelClip()}; },
     ChannelByChannelTitle(),
     ExpectEveryChannelHeard},
    // Only the picture's programme gives the title its sound.
    {"OtherProgrammeLeftOut",
     [] { return QStringList{"--no-menu", "--pal", TwoProgrammeTs()}; },
     [] {
         ExpectedTitle t = PalTitle(2.0, {"ac3"});
         t.audioLanguages = {QStringLiteral("de")};
         return t;
     }(),
     {}},
    // 8 sound and 32 sub-picture streams on the disc; the 9th sound track
    // (stream #10) and the 33rd text track (#43) are named as left out.
    {"StreamsPastTheLimitsNamed",
     [] { return QStringList{"--no-menu", "--pal", PastTheStreamLimits()}; },
     AtTheStreamLimits(),
     [](const DiscRun& run) {
         const QString all = run.warnings.join('\n');
         EXPECT_TRUE(all.contains(QStringLiteral("stream #10 of source file #1")) &&
                     all.contains(QStringLiteral("8 audio streams")))
             << all.toStdString();
         EXPECT_TRUE(all.contains(QStringLiteral("stream #43 of source file #1")) &&
                     all.contains(QStringLiteral("32 subtitle streams")))
             << all.toStdString();
         EXPECT_FALSE(all.contains(QStringLiteral("stream #9 of")));
         EXPECT_FALSE(all.contains(QStringLiteral("stream #42 of")));
     }},
    // Upright on a 4:3 frame: the picture stands between bars, the white
    // block at its top left (the frame's fit may trim its top and bottom).
    {"PhonePortraitShownUpright",
     [] { return QStringList{"--no-menu", "--pal", PhonePortrait()}; },
     PalTitle(2.0, {"ac3"}),
     [](const DiscRun& run) {
         // The coded size, as ffprobe reads it (the disc may code half the width).
         const ToolResult size = RunTool(
             QStringLiteral("ffprobe"),
             {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
              "-of", "csv=p=0", TitleVobs(run.folder, 1).front()});
         const QStringList wh =
             QString::fromLatin1(size.out).trimmed().split(QLatin1Char(','), Qt::SkipEmptyParts);
         ASSERT_EQ(wh.size(), 2) << size.out.toStdString();
         const int w = wh[0].toInt(), h = wh[1].toInt();
         const QByteArray luma = LumaOfPicture(run.folder, 10, w, h);
         if (luma.size() != qsizetype(w) * h)
             return;
         // Columns of the grey picture on a row below the block.
         int left = -1, right = -1;
         for (int x = 0; x < w; ++x)
             if (LumaAt(luma, w, x, h * 3 / 4) > 80) {
                 if (left < 0)
                     left = x;
                 right = x;
             }
         EXPECT_GT(left, w / 8) << "a bar at the left";
         EXPECT_LT(right, w - w / 8) << "a bar at the right";
         EXPECT_NEAR(left, w - 1 - right, 4) << "centred";
         const int inset = (right - left) / 8;
         EXPECT_GT(LumaAt(luma, w, left + inset, h / 20), 200) << "the block at the top left";
         EXPECT_LT(LumaAt(luma, w, right - inset, h / 20), 170) << "no block at the top right";
         EXPECT_LT(LumaAt(luma, w, left + inset, h - h / 20), 170) << "none at the bottom left";
     }},
    // Kept interlaced: each field of a coded picture shows its own edge as
    // sharp as the source's (a few pixels of grey), not a band where the
    // two moments blend (96 source pixels, 36 on the disc).
    {"InterlacedHdScaledFieldByField",
     [] { return QStringList{"--no-menu", "--pal", "--deinterlace", "off", InterlacedHd()}; },
     PalTitle(2.0, {"ac3"}),
     [](const DiscRun& run) {
         const auto frames = ProbeVideoFrames(TitleVobs(run.folder, 1));
         ASSERT_FALSE(frames.empty());
         EXPECT_TRUE(frames.front().interlaced && frames.front().topFirst);
         const QByteArray luma = LumaOfPicture(run.folder, 10, 720, 576);
         if (luma.size() != 720 * 576)
             return;
         int edges[2] = {-1, -1};
         for (int field = 0; field < 2; ++field) {
             const int y = 300 + field;
             int grey = 0;
             for (int x = 0; x < 720; ++x) {
                 const int v = LumaAt(luma, 720, x, y);
                 grey += v > 50 && v < 200;
                 if (edges[field] < 0 && v >= 128)
                     edges[field] = x;
             }
             EXPECT_LE(grey, 8) << "field " << field;
         }
         EXPECT_NEAR(edges[1] - edges[0], 36, 4) << "the bottom field is the later moment";
     }},
};

class DiscOddSources : public ::testing::TestWithParam<std::tuple<OddCase, Road>> {};

TEST_P(DiscOddSources, ConvertsIntoAPlayableDisc)
{
    const auto& [c, road] = GetParam();
    QTemporaryDir dir;
    const DiscRun run = ConvertDiscBy(road, c.args() + QStringList{"--encoders", "1"},
                                      dir.path() + QStringLiteral("/disc"));
    ASSERT_TRUE(run.prepared) << run.prepareError.toStdString();
    ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();
    ExpectDiscPlays(run.folder, {c.title});
    if (c.extra)
        c.extra(run);
}

// A Blu-ray track whose display sets are damaged: the disc is made with the
// caption that could be read, and the run ends "done with a warning" (4)
// naming how many were lost, on both roads.
TEST(DiscOddSourcesExit, DamagedCaptionsEndTheRunWithAWarningOnBothRoads)
{
    const QString clip = DamagedPgsClip();
    for (const Road road : {Road::Convert, Road::Window}) {
        SCOPED_TRACE(RoadName(road));
        QTemporaryDir dir;
        const DiscRun run = ConvertDiscAsProgram(road, {"--no-menu", "--pal", "--encoders", "1", clip},
                                                 dir.path() + QStringLiteral("/disc"), {});
        ASSERT_TRUE(run.prepared) << run.prepareError.toStdString();
        EXPECT_EQ(run.exitCode, 4) << run.errors.join('\n').toStdString();
        const QString said = run.errors.join('\n') + '\n' + run.warnings.join('\n');
        EXPECT_TRUE(said.contains(road == Road::Convert
                                      ? QStringLiteral("without 3 caption(s)")
                                      : QStringLiteral("3 damaged subtitle display sets")))
            << said.toStdString();
        const auto spans = SubPictureSpans(run.folder, 0);
        ASSERT_EQ(spans.size(), 1u);
        EXPECT_NEAR(spans[0].first, 0.5, 0.04 + 1e-6);
        EXPECT_NEAR(spans[0].second, 1.0, 0.04 + 1e-6);
    }
}

// A file whose only picture is a still (a cover beside the sound) makes a
// title of one picture, reported as cut short by both roads' exit status.
TEST(DiscOddSourcesExit, AStillAloneIsReportedCutShortOnBothRoads)
{
    for (const Road road : {Road::Convert, Road::Window}) {
        SCOPED_TRACE(RoadName(road));
        QTemporaryDir dir;
        const DiscRun run = ConvertDiscAsProgram(
            road, {"--no-menu", "--pal", "--encoders", "1", CoverTrackClip("alone")},
            dir.path() + QStringLiteral("/disc"), {});
        ASSERT_TRUE(run.prepared) << run.prepareError.toStdString();
        EXPECT_EQ(run.exitCode, 3) << run.errors.join('\n').toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Disc, DiscOddSources,
                         OnBothRoads(::testing::ValuesIn(kOddCases)), CaseAndRoadName());

// 1 s of DV in the standard's own size and rate.
QString DvClip(bool pal)
{
    return FfmpegFixture(
        pal ? QStringLiteral("odd_standard_pal.dv") : QStringLiteral("odd_standard_ntsc.dv"),
        {"-f", "lavfi", "-i",
         pal ? QStringLiteral("testsrc2=size=720x576:rate=25:duration=1")
             : QStringLiteral("testsrc2=size=720x480:rate=30000/1001:duration=1"),
         "-f", "lavfi", "-i", "sine=f=440:r=48000:d=1", "-c:v", "dvvideo", "-pix_fmt",
         pal ? "yuv420p" : "yuv411p", "-c:a", "pcm_s16le", "-ac", "2", "-f", "dv"});
}

// A PAL and an NTSC DV as two titles: the disc takes the first title's
// standard (kf_convert's first is the one named first, the window's the
// first by name: the NTSC one here) and says so and why; the other title
// is said to be converted.
class DiscMixedStandards : public ::testing::TestWithParam<Road> {};

TEST_P(DiscMixedStandards, SaysWhichStandardAndWhy)
{
    const Road road = GetParam();
    const QString pal = DvClip(true), ntsc = DvClip(false);
    ASSERT_FALSE(pal.isEmpty() || ntsc.isEmpty());
    ASSERT_LT(QFileInfo(ntsc).fileName(), QFileInfo(pal).fileName());
    QTemporaryDir dir;
    const DiscRun run = ConvertDiscBy(road, {"--no-menu", "--encoders", "1", pal, ntsc},
                                      dir.path() + QStringLiteral("/disc"));
    ASSERT_TRUE(run.prepared) << run.prepareError.toStdString();
    ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();
    const bool discPal = road == Road::Convert;
    const std::vector<LsdvdTitle> titles = RunLsdvd(run.folder);
    ASSERT_EQ(titles.size(), 2u);
    for (const LsdvdTitle& t : titles)
        EXPECT_EQ(t.format, discPal ? QStringLiteral("PAL") : QStringLiteral("NTSC"));
    const QString first = QFileInfo(discPal ? pal : ntsc).fileName();
    const QString second = QFileInfo(discPal ? ntsc : pal).fileName();
    const QString standard = discPal ? QStringLiteral("PAL") : QStringLiteral("NTSC");
    const QString other = discPal ? QStringLiteral("NTSC") : QStringLiteral("PAL");
    const QString why = QStringLiteral("The disc is %1: the standard of its first title's video (%2, ")
                            .arg(standard, first);
    EXPECT_TRUE(std::any_of(run.infos.begin(), run.infos.end(),
                            [&](const QString& l) { return l.startsWith(why); }))
        << run.infos.join('\n').toStdString();
    const QString converted = QStringLiteral("Title 2 (%1): its %2 video (").arg(second, other);
    const QString to = QStringLiteral(") is converted to %1, the standard of the disc's first title")
                           .arg(standard);
    EXPECT_TRUE(std::any_of(run.warnings.begin(), run.warnings.end(), [&](const QString& l) {
        return l.startsWith(converted) && l.endsWith(to);
    })) << run.warnings.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Disc, DiscMixedStandards, ::testing::Values(Road::Convert, Road::Window),
                         [](const auto& info) { return std::string(RoadName(info.param)); });

}  // namespace
}  // namespace kf::test
