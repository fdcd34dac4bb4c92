// The title transcoding loop end to end: sources made by ffmpeg (a white
// flash frame each second) converted into a title VOB, which ffmpeg must
// decode silently, ffprobe must count and time, and libdvdread must read
// navigation packs from. Also the frame window, gap removal and failures.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUuid>
#include <cstdio>
#include <cmath>
#include <functional>

#include "engine/U_av_convert_50.h"
#include "engine/U_av_convert_50_output.h"
#include "engine/mux/mux_titleset.h"
#include "engine/title_context.h"
#include "engine/title_stage.h"
#include "engine/title_timing.h"
#include "engine/title_transcode.h"
#include "foundation/U_FFMPEG_DLL_Loader.h"
#include "foundation/U_FileCluster.h"
#include "foundation/ffmpeg_io.h"
#include "foundation/ffmpeg_binding.h"
#include "input/av_input_file.h"
#include "input/av_titlesets.h"
#include "input/input_plugins.h"
#include "model/chapters.h"
#include "platform/main_thread_dispatcher.h"
#include "support/dvd_player.h"
#include "support/dvd_validators.h"
#include "support/fixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace kf {
namespace {

using namespace kf::test;

// testsrc2 with the whole picture white on the first frames of every second.
QStringList FlashVideo(const QString& rate, double seconds, int flashFrames = 1)
{
    const QStringList parts = rate.split(QLatin1Char('/'));
    const double fps = parts.size() == 2 ? parts[0].toDouble() / parts[1].toDouble() : rate.toDouble();
    return {"-f", "lavfi", "-i",
            QStringLiteral("testsrc2=s=320x240:r=%1:d=%2,drawbox=w=iw:h=ih:c=white:t=fill:"
                           "enable='lt(mod(t,1),%3)'")
                .arg(rate)
                .arg(seconds)
                .arg((flashFrames - 0.1) / fps, 0, 'f', 5)};
}

// A 20 ms 1 kHz beep at the start of every second, silence between.
QStringList BeepAudio(double seconds, const QString& offset = QString())
{
    QStringList args;
    if (!offset.isEmpty())
        args << "-itsoffset" << offset;
    return args + QStringList{"-f", "lavfi", "-i",
                              QStringLiteral("aevalsrc=if(lt(mod(t\\,1)\\,0.02)\\,"
                                             "sin(2*PI*1000*t)\\,0):s=48000:d=%1")
                                  .arg(seconds)};
}

// H.264 with B-frames and AAC in MP4; audioOffset delays the sound.
QString H264Mp4(const QString& rate = QStringLiteral("25"), double seconds = 3,
                const QString& audioOffset = QString(), int flashFrames = 1)
{
    return FfmpegFixture(QStringLiteral("tc_h264.mp4"),
                         FlashVideo(rate, seconds, flashFrames) + BeepAudio(seconds, audioOffset) +
                             QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2",
                                         "-g", "12", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a",
                                         "128k"});
}

// Written under a name of its own and renamed over the target, so that tests
// running in parallel never read a half-written file.
QString WriteBytes(const QString& name, const QByteArray& bytes)
{
    const QString path = FixtureDir() + QLatin1Char('/') + name;
    const QString tmp = path + QStringLiteral(".part-") + QUuid::createUuid().toString(QUuid::Id128);
    QFile f(tmp);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    EXPECT_EQ(::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(path).constData()), 0);
    return path;
}

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Two MPEG-TS pieces of 2 s, the second stamped 60 s after the first ends.
QString TsWithJump()
{
    const QStringList codec{"-c:v", "mpeg2video", "-b:v", "1M", "-f", "mpegts"};
    const QString a = FfmpegFixture(QStringLiteral("tc_jump_a.ts"), FlashVideo("25", 2) + codec);
    const QString b = FfmpegFixture(QStringLiteral("tc_jump_b.ts"),
                                    FlashVideo("25", 2) + codec +
                                        QStringList{"-output_ts_offset", "62"});
    return WriteBytes(QStringLiteral("tc_jump.ts"), ReadFile(a) + ReadFile(b));
}

QJsonObject ProbeJson(const QStringList& args)
{
    const ToolResult r = RunTool(QStringLiteral("ffprobe"), QStringList{"-v", "error", "-of", "json"} + args);
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    return QJsonDocument::fromJson(r.out).object();
}

// Times of the video frames of a file relative to its first one, and
// which of them are flashes (bright all over).
struct Frames {
    std::vector<double> times;
    std::vector<double> flashes;
    int repeated = 0;  // frames that show a third field
};

Frames ReadFrames(const QString& path)
{
    Frames out;
    const QJsonObject o = ProbeJson(
        {"-f", "lavfi", "-i", QStringLiteral("movie=%1,signalstats").arg(path), "-show_entries",
         "frame=pts_time,repeat_pict:frame_tags=lavfi.signalstats.YAVG"});
    double first = NAN;
    bool inFlash = false;
    for (const QJsonValue v : o.value("frames").toArray()) {
        const double t = v["pts_time"].toString().toDouble();
        if (std::isnan(first))
            first = t;
        out.times.push_back(t - first);
        const bool flash = v["tags"]["lavfi.signalstats.YAVG"].toString().toDouble() > 200;
        if (flash && !inFlash)
            out.flashes.push_back(t - first);
        inFlash = flash;
    }
    // The filter graph drops the field repeats: read them from the decoder.
    const QJsonObject r = ProbeJson({"-select_streams", "v", "-show_entries", "frame=repeat_pict", path});
    for (const QJsonValue v : r.value("frames").toArray())
        if (v["repeat_pict"].toInt() > 0)
            ++out.repeated;
    return out;
}

// Stream times (kept as the file has them) of the lines a metadata filter
// prints for frames whose value of key passes the test.
std::vector<double> MarkedTimes(const QString& path, bool video, const QString& key,
                                const std::function<bool(double)>& marked)
{
    const QString filter =
        video ? QStringLiteral("signalstats,metadata=print:key=%1:file=-").arg(key)
              : QStringLiteral("asetnsamples=n=480,astats=metadata=1:reset=1,"
                               "ametadata=print:key=%1:file=-")
                    .arg(key);
    const ToolResult r = RunTool(
        QStringLiteral("ffmpeg"), {"-v", "error", "-copyts", "-i", path, video ? "-an" : "-vn",
                                   video ? "-vf" : "-af", filter, "-f", "null", "-"});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    std::vector<double> times;
    double t = 0;
    for (const QByteArray& line : r.out.split('\n')) {
        const int at = line.indexOf("pts_time:");
        if (at >= 0)
            t = line.mid(at + 9).trimmed().toDouble();
        else if (line.startsWith(key.toLatin1() + '=') &&
                 marked(line.mid(key.size() + 1).trimmed().toDouble()))
            times.push_back(t);
    }
    return times;
}

// Every flash has its beep within 60 ms, read from the file's own stamps.
void ExpectInSync(const QString& path, size_t pairs, double audioLag = 0,
                  double tolerance = 0.06)
{
    // The first of each run of marked times.
    const auto onsets = [](const std::vector<double>& times) {
        std::vector<double> out;
        double last = -10;
        for (double t : times) {
            if (t - last > 0.5)
                out.push_back(t);
            last = t;
        }
        return out;
    };
    const std::vector<double> flashes = onsets(MarkedTimes(
        path, true, QStringLiteral("lavfi.signalstats.YAVG"), [](double y) { return y > 200; }));
    const std::vector<double> beeps =
        onsets(MarkedTimes(path, false, QStringLiteral("lavfi.astats.Overall.RMS_level"),
                           [](double db) { return db > -30; }));
    ASSERT_EQ(flashes.size(), pairs);
    ASSERT_EQ(beeps.size(), pairs);
    for (size_t i = 0; i < pairs; ++i)
        EXPECT_NEAR(beeps[i] - audioLag, flashes[i], tolerance) << "pair " << i;
}

// frame_rate_code of the first sequence header and the rate extension
// (n, d) of its sequence extension, from the VOB's video copied out by ffmpeg.
void ReadRateCodes(const QString& vob, const QString& es, int& code, int& extN, int& extD)
{
    code = extN = extD = -1;
    ASSERT_TRUE(RunTool(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-i", vob, "-map", "0:v",
                                                   "-c", "copy", "-f", "mpeg2video", es})
                    .ok());
    const QByteArray bytes = ReadFile(es);
    const auto* d = reinterpret_cast<const uint8_t*>(bytes.constData());
    for (qsizetype i = 0; i + 10 < bytes.size() && (code < 0 || extN < 0); ++i) {
        if (d[i] || d[i + 1] || d[i + 2] != 1)
            continue;
        if (d[i + 3] == 0xB3 && code < 0)
            code = d[i + 7] & 0x0F;
        if (d[i + 3] == 0xB5 && (d[i + 4] >> 4) == 1 && extN < 0) {
            extN = (d[i + 9] >> 5) & 3;
            extD = d[i + 9] & 0x1F;
        }
    }
}

struct Line {
    TSeverity severity;
    QString text;
};

class Transcode : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        RegisterInputPlugins();
        // The analysis turns FFmpeg's log up for the log window; not wanted here.
        SetFFmpegLogHook([](int, const QByteArray&) {});
    }
    static void TearDownTestSuite()
    {
        SetFFmpegLogging(false);
        SetFFmpegLogHook(nullptr);
    }

    Transcode()
    {
        driver = std::make_unique<AvConverter>(nullptr, nullptr, nullptr, dispatcher);
        driver->OnLog = [this](TSender, TSeverity s, const QString& f,
                               std::span<const TFormatArg> a) {
            lines.push_back({s, SafeFormat(f, a)});
        };
    }

    // A title of the sources one after another, analysed as when added.
    // lanes: the lane of each source (all in lane 0 one after another when empty).
    Tav_titleset* Title(const QStringList& paths, bool pal, bool mustAnalyze = true,
                        const std::vector<int>& lanes = {})
    {
        auto* t = driver->Titlesets().GetTitleset(driver->Titlesets().AddTitleset()->Index());
        for (int i = 0; i < paths.size(); ++i) {
            auto* f = dynamic_cast<TAv_input_file*>(t->FileSet().AddItem());
            TFileCluster cluster;
            cluster.LoadFromFileName(paths[i]);
            f->SetFile_Cluster(cluster);
            f->Queue_ID = lanes.empty() ? 0 : lanes[size_t(i)];
            f->Queue_Pos = uint16_t(lanes.empty() ? i : 0);
            const bool analyzed = f->Analyze();
            // A subtitle file becomes a DVD sub-picture stream.
            if (f->av_file_type == AVF_SUBTITLE)
                for (int k = 0; k < f->streams().Count(); ++k)
                    f->streams().GetItem(k)->dest_stream_index = kDestSubPicture;
            if (mustAnalyze) {
                EXPECT_TRUE(analyzed) << paths[i].toStdString();
            }
        }
        t->SetPal(pal);
        t->SetWide(false);
        t->FileSet().SelectBestVideoStreams();
        t->FileSet().BuildOutputStreams(QString(), QString());
        t->SetOutputResolution(ORM_AUTOMATIC);
        driver->SetOutputFolder(dir.path());
        return t;
    }

    int32_t Convert(Tav_titleset* t)
    {
        if (!driver->PrepareTitlesets())
            return 1;
        return ConvertOneTitle(*driver, *t, record, 1, &title);
    }

    QString Vob() const { return dir.filePath(QStringLiteral("VIDEO_TS/VTS_01_1.VOB")); }

    bool Logged(const QString& text, TSeverity s) const
    {
        for (const Line& l : lines)
            if (l.severity == s && l.text.contains(text))
                return true;
        return false;
    }
    QString AllLines() const
    {
        QString all;
        for (const Line& l : lines)
            all += l.text + QLatin1Char('\n');
        return all;
    }

    // The checks every converted title passes.
    void ExpectCleanTitle(int frames, const std::vector<double>& flashes, double tolerance = 0.06)
    {
        ASSERT_TRUE(QFileInfo(Vob()).size() > 0);
        const ToolResult decode = RunTool(
            QStringLiteral("ffmpeg"), {"-v", "error", "-i", Vob(), "-f", "null", "-"});
        EXPECT_TRUE(decode.ok());
        EXPECT_TRUE(decode.err.isEmpty()) << decode.err.toStdString();
        const Frames f = ReadFrames(Vob());
        EXPECT_NEAR(double(f.times.size()), double(frames), 1.0);
        ASSERT_EQ(f.flashes.size(), flashes.size()) << AllLines().toStdString();
        for (size_t i = 0; i < flashes.size(); ++i)
            EXPECT_NEAR(f.flashes[i], flashes[i], tolerance) << "flash " << i;
        const std::vector<NavPack> navs = ReadNavPacks(Vob());
        EXPECT_GT(navs.size(), 1u);
        for (const NavPack& n : navs)
            EXPECT_TRUE(n.complaints.isEmpty()) << n.complaints.join(' ').toStdString();
    }

    std::shared_ptr<ManualDispatcher> dispatcher = std::make_shared<ManualDispatcher>();
    std::unique_ptr<AvConverter> driver;
    std::vector<Line> lines;
    QTemporaryDir dir;
    tmux_titleset record;
    // The last title's context, kept by Convert (destroyed before the driver).
    std::unique_ptr<TTitleContext> title;
};

// Each output picture shows the source picture nearest to its time: a held
// picture fills the slots up to the one nearest the next picture's stamp.
TEST(VideoFrameWindow, CopiesPerPicture)
{
    struct Row {
        int64_t first;
        double next;
        int64_t copies;
    } rows[] = {
        {0, 1.0, 1},    {0, 1.47, 1},  {0, 1.5, 2},    // halves go up,
        {0, 1.49, 2},   {3, 3.9999, 1},                 // a stamp rounded down too
        {0, 1.998, 2},  {4, 5.994, 2},                  // 15 fps at 29.97: every picture twice
        {0, 0.625, 1},  {0, 7.5, 8},                    // a first picture fills from the start
        {3, 3.2, 0},    {3, 3.47, 0},  {3, 3.5, 1},     // 30 fps at 25: one in six dropped
        {5, 2.0, 0},                                    // a stamp behind the pictures fed
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.first << " " << r.next);
        EXPECT_EQ(HeldPictureCopies(r.first, r.next), r.copies);
    }
}

// The pictures a decoder gives up only when drained take, in turn, the
// stamps of the packets that timed none yet: the first kept from a number on
// is that packet itself where it is kept, else the next of the stream's own
// (the title's count runs over every stream's packets), none past the last.
// Only the last 128 are kept. Whether several pictures are left to drain
// depends on the decoder's threads, so this is checked here as well as on
// the discs.
TEST(VideoFrameWindow, PicturesDrainedAtTheEndTakeTheUntimedPacketsInTurn)
{
    TTranscodeStream s;
    for (int64_t number : {10, 11, 12, 15, 16})
        s.Remember({number, number * 1000});
    struct Row {
        int64_t from;
        int64_t found;  // -1: none
    } rows[] = {
        {10, 10}, {11, 11}, {12, 12}, {13, 15}, {15, 15}, {16, 16}, {17, -1}, {0, 10},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.from);
        const TPacketStamp* found = s.RecallFrom(r.from);
        EXPECT_EQ(found ? found->number : -1, r.found);
        if (found)
            EXPECT_EQ(found->P, found->number * 1000);
    }
    // 200 more: the oldest given up, the 128 last kept.
    for (int64_t number = 100; number < 300; ++number)
        s.Remember({number, number * 1000});
    ASSERT_NE(s.RecallFrom(0), nullptr);
    EXPECT_EQ(s.RecallFrom(0)->number, 300 - 128);
    ASSERT_NE(s.RecallFrom(299), nullptr);
    EXPECT_EQ(s.RecallFrom(299)->number, 299);
}

// Of two pictures starting at the same slot, the one nearer the slot's time
// is shown: the held one stays when it is nearer than the next.
TEST(VideoFrameWindow, NearerPictureOfASlotStays)
{
    struct Row {
        int64_t first;
        double held, next;
        bool stays;
    } rows[] = {
        {8, 8.0, 8.125, true},    // 240 fps at 29.97: the first of a slot is on its time
        {8, 7.6, 8.1, false},     // the next is nearer
        {8, 8.3, 8.45, true},     // both after the slot's time
        {8, 7.55, 8.45, false},   // as near: the later one, as a held picture always gave way
        {8, 7.5, 8.0, false},     // 50 fps at 25: every other picture, the one on its slot
        {8, 8.0, 8.5, false},     // the next starts a slot of its own: nothing is dropped
        {8, 8.2, 7.9, false},     // a stamp behind the pictures fed, nearer
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.first << " " << r.held << " " << r.next);
        EXPECT_EQ(HeldPictureNearer(r.first, r.held, r.next), r.stays);
    }
}

// With pulldown a picture shows from its field to the next picture's, two
// fields at least: film and video stretches of one source each keep every
// picture within half a field of its time.
TEST(VideoFrameWindow, FieldsPerPicture)
{
    struct Row {
        int64_t first;
        double held, next;
        int64_t fields;
    } rows[] = {
        {0, 0.0, 2.5, 3},      {3, 2.5, 5.0, 2},      // film: three fields, then two
        {10, 10.0, 12.47, 3},  {10, 10.0, 12.44, 2},  // a stamp rounded to the ms keeps its half
        {0, 0.0, 2.0, 2},      {0, 0.0, 4.0, 4},      // video; a picture held twice as long
        {3, 2.5, 4.47, 2},     {5, 4.47, 6.53, 2},    // video half a field off: half a field late
        {0, 0.0, 1.0, -1},     {0, 0.0, 0.5, -1},     // 60 and 120 a second: the next one goes
        {2, 1.03, 2.0, 0},                            // unless it lies nearer the held one's field
        {2, 1.5, 3.4, 2},      {2, 2.0, 1.0, -1},     // a stamp behind the fields fed
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.first << " " << r.held << " " << r.next);
        EXPECT_EQ(HeldPictureFields(r.first, r.held, r.next), r.fields);
    }
    // Where the even spread of the rates would start the next picture: taken
    // while the stamp lies within half a field of it (25 to 29.97 keeps its
    // pattern just under a half), not where the rate changes.
    struct Spread {
        int64_t first;
        double next;
        int64_t expected, fields;
    } spread[] = {
        {103, 105.4955, 105, 2}, {103, 105.4955, 106, 3}, {0, 2.0, 3, 2},
        {0, 2.5, 3, 3},          {0, 2.6, 1, 3},  // never under two fields
    };
    for (const Spread& r : spread) {
        SCOPED_TRACE(testing::Message() << r.first << " " << r.next << " " << r.expected);
        EXPECT_EQ(HeldPictureFields(r.first, double(r.first), r.next, r.expected), r.fields);
    }
}

struct SourceRow {
    const char* name;
    const char* rate;
    bool pal;
    uint8_t threads;
    int frames;
    const char* rateLine;
    int repeated;           // frames showing a third field (pulldown)
    const char* audioLate;  // seconds the source's sound starts late
    // Flash frames per second: a source whose frames are dropped needs two,
    // and its first may be the one dropped (one source frame more of tolerance).
    int flashFrames = 1;
};

class TranscodeRows : public Transcode, public ::testing::WithParamInterface<SourceRow> {};

TEST_P(TranscodeRows, TitleDecodesCleanInSync)
{
    const SourceRow& r = GetParam();
    driver->CodecThreads = r.threads;
    const QString late = QString::fromLatin1(r.audioLate);
    Tav_titleset* t = Title({H264Mp4(QString::fromLatin1(r.rate), 3, late, r.flashFrames)}, r.pal);
    ASSERT_EQ(Convert(t), 0) << AllLines().toStdString();
    const double tolerance = 0.06 + (r.flashFrames - 1) * 1001.0 / 30000.0;
    ExpectCleanTitle(r.frames, {0.0, 1.0, 2.0}, tolerance);
    ExpectInSync(Vob(), 3, late.toDouble(), tolerance);
    EXPECT_TRUE(Logged(QString::fromLatin1(r.rateLine), EVT_INFO)) << AllLines().toStdString();
    EXPECT_NEAR(ReadFrames(Vob()).repeated, r.repeated, 2);
    EXPECT_GT(record.video_sector_count, 0);
    // The rate a DVD player reads: 25 (code 3) or 29.97 (code 4), never an extension.
    int code = 0, extN = 0, extD = 0;
    ReadRateCodes(Vob(), dir.filePath(QStringLiteral("video.m2v")), code, extN, extD);
    EXPECT_EQ(code, r.pal ? 3 : 4);
    EXPECT_EQ(extN, 0);
    EXPECT_EQ(extD, 0);
    const QJsonObject probe =
        ProbeJson({"-select_streams", "v", "-show_entries", "stream=r_frame_rate", Vob()});
    // With repeated fields ffprobe gives the field rate.
    const QString rate = probe["streams"][0]["r_frame_rate"].toString();
    const QStringList expected = r.pal ? QStringList{"25/1", "50/1"}
                                       : QStringList{"30000/1001", "60000/1001"};
    EXPECT_EQ(rate, expected[r.repeated > 0 ? 1 : 0]);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, TranscodeRows,
    ::testing::Values(
        SourceRow{"PalOneThread", "25", true, 1, 75, "frame compensation: 25.000 -> 25.00 Fps", 0, ""},
        SourceRow{"PalEightThreads", "25", true, 8, 75, "frame compensation: 25.000 -> 25.00 Fps", 0, ""},
        SourceRow{"FilmToNtsc", "24000/1001", false, 4, 72, "pulldown: 23.976 -> 29.97 Fps", 36, ""},
        SourceRow{"NtscToPal", "30000/1001", true, 4, 75, "frame compensation: 25.000 -> 25.00 Fps", 0, "", 2},
        // 20 fps is coded at 23.976 (pictures repeated) and pulled down to 25.
        SourceRow{"TwentyToPal", "20", true, 4, 72, "pulldown: 23.976 -> 25.00 Fps", 6, ""},
        SourceRow{"AudioHalfSecondLate", "25", true, 4, 75, "frame compensation: 25.000 -> 25.00 Fps", 0, "0.5"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Transcode, TwoFilesInSequence)
{
    const QString a = FfmpegFixture(
        QStringLiteral("tc_seq_a.mp4"),
        FlashVideo("25", 2) + QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2"});
    const QString b = FfmpegFixture(QStringLiteral("tc_seq_b.mpg"),
                                    FlashVideo("25", 2) + QStringList{"-c:v", "mpeg2video"});
    Tav_titleset* t = Title({a, b}, true);
    ASSERT_EQ(Convert(t), 0) << AllLines().toStdString();
    ExpectCleanTitle(100, {0.0, 1.0, 2.0, 3.0});
    EXPECT_TRUE(Logged(QStringLiteral("Stream delay(s) for playback position 2"), EVT_INFO));
    EXPECT_TRUE(Logged(QStringLiteral("Starting at 00:00:02.000 (2000000 µS)"), EVT_INFO))
        << AllLines().toStdString();
}

// Two files on one clock, the second starting 1.5 pictures (60 ms) after
// the first ended, as a recorder that paused a moment between its files
// writes them: no seam, each stream goes on by what the clock says, so the
// second file's first beep stands 2.06 s after the first file's, not where
// a seam would put it (2.00 to 2.02 s).
TEST_F(Transcode, FilesOnOneClockWithAPictureAndAHalfBetweenHaveNoSeam)
{
    const QStringList codec{"-c:v", "mpeg2video", "-b:v", "1M", "-c:a", "mp2", "-f", "mpegts"};
    const QString a =
        FfmpegFixture(QStringLiteral("tc_clock_a.ts"), FlashVideo("25", 2) + BeepAudio(2) + codec);
    // The muxer starts the first file's pictures at 1.44 s, this one's 1.40 s
    // after the offset: 3.50 s, 60 ms after the first file's end.
    const QString b = FfmpegFixture(
        QStringLiteral("tc_clock_b_60ms.ts"),
        FlashVideo("25", 2) + BeepAudio(2) + codec + QStringList{"-output_ts_offset", "2.1"});
    Tav_titleset* t = Title({a, b}, true);
    ASSERT_EQ(Convert(t), 0) << AllLines().toStdString();
    std::vector<double> beeps;
    double last = -10;
    for (const double at :
         MarkedTimes(Vob(), false, QStringLiteral("lavfi.astats.Overall.RMS_level"),
                     [](double db) { return db > -30; })) {
        if (at - last > 0.5)
            beeps.push_back(at);
        last = at;
    }
    ASSERT_EQ(beeps.size(), 4u) << AllLines().toStdString();
    const double want[] = {0, 1, 2.06, 3.06};
    for (size_t i = 0; i < beeps.size(); ++i)
        EXPECT_NEAR(beeps[i] - beeps[0], want[i], 0.015) << "beep " << i << "\n"
                                                         << AllLines().toStdString();
}

// 100 ms of the sound missing from an MPEG-TS (its stamps jump): silence
// fills the hole and the beeps after it stay on their flashes.
TEST_F(Transcode, AudioHoleIsFilledWithSilence)
{
    driver->CodecThreads = 4;
    const QString ts = FfmpegFixture(
        QStringLiteral("tc_hole.ts"),
        FlashVideo("25", 3) + BeepAudio(3) +
            QStringList{"-af", "aselect='not(between(t,1.4,1.5))'", "-c:v", "mpeg2video", "-b:v",
                        "2M", "-c:a", "mp2", "-b:a", "192k", "-f", "mpegts"});
    Tav_titleset* t = Title({ts}, true);
    ASSERT_EQ(Convert(t), 0) << AllLines().toStdString();
    ExpectCleanTitle(75, {0.0, 1.0, 2.0});
    ExpectInSync(Vob(), 3);
    EXPECT_TRUE(AllLines().contains(QStringLiteral("Audio sync at"))) << AllLines().toStdString();
}

// A picture shown for 20 s (its next one is stamped that much later) is
// coded as some 500 copies: by a pool of encoders in runs of one group,
// they span far more runs than the pool holds at once.
TEST_F(Transcode, ALongHeldPicturePassesThroughTheEncoderPool)
{
    driver->CodecThreads = 4;
    driver->VideoEncoders = 3;
    driver->VideoRunGroups = 1;
    const QString held = FfmpegFixture(
        QStringLiteral("tc_held_picture.mkv"),
        FlashVideo("25", 2) +
            QStringList{"-vf", "setpts='if(gte(N,25),PTS+20/TB,PTS)'", "-fps_mode", "passthrough",
                        "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0"});
    Tav_titleset* t = Title({held}, true);
    ASSERT_EQ(Convert(t), 0) << AllLines().toStdString();
    const Frames f = ReadFrames(Vob());
    EXPECT_NEAR(double(f.times.size()), 22.0 * 25, 30.0) << AllLines().toStdString();
    const ToolResult decode =
        RunTool(QStringLiteral("ffmpeg"), {"-v", "error", "-i", Vob(), "-f", "null", "-"});
    EXPECT_TRUE(decode.ok() && decode.err.isEmpty()) << decode.err.toStdString();
}

TEST_F(Transcode, TimeJumpOfATransportStreamIsRemoved)
{
    Tav_titleset* t = Title({TsWithJump()}, true);
    ASSERT_EQ(Convert(t), 0) << AllLines().toStdString();
    ExpectCleanTitle(100, {0.0, 1.0, 2.0, 3.0});
    // The clock moves on by a minute: 40 ms of that are the last picture's own.
    EXPECT_TRUE(Logged(QStringLiteral("Discontinuity #1 in stream #1: 00:00:59.960"), EVT_WARNING))
        << AllLines().toStdString();
    EXPECT_TRUE(Logged(QStringLiteral("This is frequent from TV source"), EVT_WARNING));
}

// One thread: the loop encodes; more: the encoder runs apart.
class TranscodeThreads : public Transcode, public ::testing::WithParamInterface<int> {};

TEST_P(TranscodeThreads, ChaptersStartOnKeyFramesAndTheVideoIsClosed)
{
    driver->CodecThreads = GetParam();
    Tav_titleset* t = Title({H264Mp4()}, true);
    t->Chapters().AddEvery(2, 1000000);
    ASSERT_EQ(Convert(t), 0) << AllLines().toStdString();
    // Chapters wait for the first key frame at or after their time (a group
    // of pictures is 13 frames, 0.52 s).
    for (const char* text : {"Chapter #2 start at 0:1.", "Chapter #3 start at 0:2."})
        EXPECT_TRUE(Logged(QString::fromLatin1(text), EVT_INFO)) << AllLines().toStdString();

    // The cell of every VOBU, read back by libdvdread: each new cell starts
    // within a group of pictures after its chapter's time.
    const std::vector<NavPack> navs = ReadNavPacks(Vob());
    ASSERT_FALSE(navs.empty());
    const uint32_t start = navs.front().pci.pci_gi.vobu_s_ptm;
    int cell = 0;
    for (const NavPack& n : navs) {
        const int id = n.dsi.dsi_gi.vobu_c_idn;
        const double at = double(n.pci.pci_gi.vobu_s_ptm - start) / 90000.0;
        EXPECT_GE(id, cell);
        if (id != cell) {
            EXPECT_EQ(id, cell + 1);
            EXPECT_GE(at, id - 1.0 - 0.05) << "cell " << id;
            EXPECT_LT(at, id - 1.0 + 0.56) << "cell " << id;
            cell = id;
        }
    }
    EXPECT_EQ(cell, 3);

    // The elementary stream ends with a sequence end code.
    const QString es = dir.filePath(QStringLiteral("video.m2v"));
    ASSERT_TRUE(RunTool(QStringLiteral("ffmpeg"),
                        {"-v", "error", "-i", Vob(), "-map", "0:v", "-c", "copy", "-f",
                         "mpeg2video", es})
                    .ok());
    EXPECT_TRUE(ReadFile(es).endsWith(QByteArray("\x00\x00\x01\xB7", 4)));
}

TEST_P(TranscodeThreads, OutputWriteFailureEndsTheTitle)
{
    driver->CodecThreads = GetParam();
    Tav_titleset* t = Title({H264Mp4()}, true);
    ASSERT_TRUE(driver->PrepareTitlesets());
    title = PrepareTitle(*driver, *t, &record, 1, driver->TargetSize, 0);
    ASSERT_NE(title, nullptr);
    ASSERT_TRUE(driver->TitleStage()->OpenOutput(*driver, *title));
    int packets = 0;
    title->output->out.tap = [&](const AVPacket&, const TMuxPacketInfo&) {
        if (++packets == 10)
            throw EWriteError(QStringLiteral("disk full"));
    };
    EXPECT_LT(driver->TitleStage()->TranscodeTitleset(*driver, *title), 0);
    EXPECT_EQ(packets, 10);  // nothing handed over after the failure
    EXPECT_TRUE(Logged(QStringLiteral("disk full"), EVT_ERROR));
    EXPECT_FALSE(AllLines().contains(QStringLiteral("Skipped"))) << AllLines().toStdString();
    EXPECT_EQ(title->output, nullptr);  // everything closed
    EXPECT_EQ(title->encoder, nullptr);
}

TEST_P(TranscodeThreads, ChapterWaitsForTheSubpictureShown)
{
    driver->CodecThreads = GetParam();
    const QString srt = WriteBytes(QStringLiteral("tc_events.srt"),
                                   "1\n00:00:00,800 --> 00:00:01,500\nOn screen\n\n");
    Tav_titleset* t = Title({H264Mp4(), srt}, true, true, {0, 1});
    ASSERT_EQ(t->output().subtitle().Count(), 1);
    t->Chapters().AddEvery(1, 1000000);
    ASSERT_EQ(Convert(t), 0) << AllLines().toStdString();
    EXPECT_EQ(driver->TitleStage()->SubtitleFrames(0), 1);
    // Due at 1 s, under the sub-picture until 1.5 s: the next key frame after it.
    const std::vector<NavPack> navs = ReadNavPacks(Vob());
    ASSERT_FALSE(navs.empty());
    const uint32_t start = navs.front().pci.pci_gi.vobu_s_ptm;
    double cell2 = -1;
    for (const NavPack& n : navs)
        if (n.dsi.dsi_gi.vobu_c_idn == 2 && cell2 < 0)
            cell2 = double(n.pci.pci_gi.vobu_s_ptm - start) / 90000.0;
    EXPECT_GE(cell2, 1.5) << AllLines().toStdString();
    EXPECT_LT(cell2, 1.5 + 0.56);
    EXPECT_TRUE(Logged(QStringLiteral("Chapter #2 start at 0:1."), EVT_INFO));
}

// An abort ends the reading; what was read is still encoded and closed, so
// the title that is left plays cleanly to its sequence end. Its chapters
// after the cut get no verdict: the cancel placed its end, not the source.
TEST_P(TranscodeThreads, AbortedTitleIsClosedCleanly)
{
    driver->CodecThreads = GetParam();
    Tav_titleset* t = Title({H264Mp4()}, true);
    t->Chapters().AddEvery(1, 2900000);
    int statuses = 0;
    driver->OnStatus = [&](TSender, const QString&) {
        if (++statuses == 20)
            driver->Abort();
    };
    ASSERT_EQ(Convert(t), 0) << AllLines().toStdString();
    const ToolResult decode =
        RunTool(QStringLiteral("ffmpeg"), {"-v", "error", "-i", Vob(), "-f", "null", "-"});
    EXPECT_TRUE(decode.ok() && decode.err.isEmpty()) << decode.err.toStdString();
    const Frames f = ReadFrames(Vob());
    EXPECT_GE(f.times.size(), 20u);
    EXPECT_LT(f.times.size(), 75u);
    const QString es = dir.filePath(QStringLiteral("video.m2v"));
    ASSERT_TRUE(RunTool(QStringLiteral("ffmpeg"), {"-v", "error", "-i", Vob(), "-map", "0:v",
                                                   "-c", "copy", "-f", "mpeg2video", es})
                    .ok());
    EXPECT_TRUE(ReadFile(es).endsWith(QByteArray("\x00\x00\x01\xB7", 4)));
    EXPECT_FALSE(AllLines().contains(QStringLiteral("too near the title's end")))
        << AllLines().toStdString();
}

// Stopped before the title's first picture is coded (where a signal soon
// after a program's start lands): before its first packet is read, or with
// sound read and no picture. The title is closed without a line blaming the
// source ('No data in video stream') or the multiplexer tripping over a
// video stream with nothing in it.
TEST_P(TranscodeThreads, TitleStoppedBeforeItsFirstPictureReportsNothing)
{
    // Half a second of sound is read before the first picture.
    const QString lateVideo = FfmpegFixture(
        QStringLiteral("tc_late_video.mkv"),
        QStringList{"-itsoffset", "0.5"} + FlashVideo("25", 2) + BeepAudio(2.5) +
            QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a",
                        "aac"});
    for (const bool soundRead : {false, true}) {
        SCOPED_TRACE(soundRead ? "stopped with sound read" : "stopped before the first packet");
        title.reset();
        lines.clear();
        driver = std::make_unique<AvConverter>(nullptr, nullptr, nullptr, dispatcher);
        driver->CodecThreads = GetParam();
        driver->OnLog = [this, soundRead](TSender, TSeverity sv, const QString& f,
                                          std::span<const TFormatArg> a) {
            lines.push_back({sv, SafeFormat(f, a)});
            // Said as the first segment starts, with its first packet in hand.
            if (soundRead && lines.back().text.contains(
                                 QStringLiteral("Stream delay(s) for playback position 1")))
                driver->Abort();
        };
        Tav_titleset* t = Title({lateVideo}, true);
        ASSERT_TRUE(driver->PrepareTitlesets());
        title = PrepareTitle(*driver, *t, &record, 1, driver->TargetSize, 0);
        ASSERT_NE(title, nullptr);
        ASSERT_TRUE(driver->TitleStage()->OpenOutput(*driver, *title));
        if (!soundRead)
            driver->Abort();
        EXPECT_EQ(driver->TitleStage()->TranscodeTitleset(*driver, *title), 0)
            << AllLines().toStdString();
        ASSERT_TRUE(driver->AbortFlag());
        for (const Line& l : lines)
            EXPECT_TRUE(l.severity != EVT_ERROR && l.severity != EVT_WARNING) << l.text.toStdString();
        EXPECT_EQ(title->output, nullptr);  // everything closed
        EXPECT_EQ(title->encoder, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, TranscodeThreads, ::testing::Values(1, 4));

// One encoder on a thread of its own, and a pool of three coding runs of
// one group each: the multiplexer receives the packets of every stream in
// the same order and with the same decoding times. And the pool's video
// does not depend on its threads' timing: a second conversion, whose
// pictures pass three chain threads instead of one, codes the same bytes.
TEST_F(Transcode, EncoderPoolKeepsTheMultiplexersOrder)
{
    struct Handed {
        int stream;
        int64_t dts;
    };
    struct Setup {
        int threads, encoders, chains;
    };
    std::vector<std::vector<Handed>> orders;
    std::vector<QByteArray> videos;  // the elementary streams
    for (const Setup s : {Setup{4, 1, 1}, Setup{4, 3, 1}, Setup{4, 3, 3}}) {
        SCOPED_TRACE(testing::Message() << s.threads << " threads, " << s.encoders
                                        << " encoders, " << s.chains << " chain threads");
        title.reset();
        driver = std::make_unique<AvConverter>(nullptr, nullptr, nullptr, dispatcher);
        driver->OnLog = [this](TSender, TSeverity sv, const QString& f,
                               std::span<const TFormatArg> a) { lines.push_back({sv, SafeFormat(f, a)}); };
        driver->CodecThreads = s.threads;
        driver->VideoEncoders = s.encoders;
        driver->VideoRunGroups = 1;
        driver->ChainThreads = s.chains;
        Tav_titleset* t = Title({H264Mp4()}, true);
        ASSERT_TRUE(driver->PrepareTitlesets());
        title = PrepareTitle(*driver, *t, &record, 1, driver->TargetSize, 0);
        ASSERT_NE(title, nullptr);
        ASSERT_TRUE(driver->TitleStage()->OpenOutput(*driver, *title));
        std::vector<Handed> order;
        title->output->out.tap = [&](const AVPacket& p, const TMuxPacketInfo&) {
            order.push_back({p.stream_index, p.dts});
        };
        ASSERT_EQ(driver->TitleStage()->TranscodeTitleset(*driver, *title), 0) << AllLines().toStdString();
        EXPECT_EQ(title->encoder, nullptr);
        EXPECT_EQ(AllLines().contains(QStringLiteral("Video processing: 3 picture chains side by side")),
                  s.chains == 3) << AllLines().toStdString();
        ASSERT_GT(order.size(), 100u);
        orders.push_back(order);
        const ToolResult es = RunTool(QStringLiteral("ffmpeg"), {"-v", "error", "-i", Vob(), "-map", "0:v",
                                                                "-c", "copy", "-f", "mpeg2video", "-"});
        ASSERT_TRUE(es.ok()) << es.err.toStdString();
        videos.push_back(es.out);
        EXPECT_EQ(AllLines().contains(QStringLiteral("encoded by 3 encoders in runs of 13")),
                  s.encoders == 3) << AllLines().toStdString();
    }
    ASSERT_EQ(orders.size(), 3u);
    EXPECT_TRUE(videos[2] == videos[1]);
    EXPECT_FALSE(videos[1] == videos[0]);
    for (size_t k : {1u, 2u}) {
        ASSERT_EQ(orders[k].size(), orders[0].size());
        for (size_t i = 0; i < orders[0].size(); ++i) {
            ASSERT_EQ(orders[k][i].stream, orders[0][i].stream) << "run " << k << ", packet " << i;
            ASSERT_EQ(orders[k][i].dts, orders[0][i].dts) << "run " << k << ", packet " << i;
        }
    }
}

TEST_F(Transcode, AudioOnlySourceIsRefused)
{
    const QString mp3 = FfmpegFixture(
        QStringLiteral("tc_tone.mp3"),
        {"-f", "lavfi", "-i", "sine=f=440:r=44100:d=1", "-c:a", "libmp3lame", "-b:a", "64k"});
    Tav_titleset* t = Title({mp3}, true);
    const int32_t result = Convert(t);
    EXPECT_STREQ(TranscodeResultName(result), "DecoderFailed");
    EXPECT_TRUE(Logged(QStringLiteral("No decodable video stream found. Can't convert."), EVT_ERROR))
        << AllLines().toStdString();
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->output, nullptr);
}

// Damaged sources (bytes overwritten at random past their first packets)
// convert or fail cleanly; run under the address sanitizer too. What comes
// out is still a VOB that ffmpeg and libdvdread read.
TEST_F(Transcode, DamagedSourcesConvertWithoutHarm)
{
    const int threads = 4;
    driver->CodecThreads = threads;
    const QString ts = FfmpegFixture(
        QStringLiteral("tc_damage.ts"),
        FlashVideo("25", 3) + BeepAudio(3) +
            QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-c:a", "mp2", "-f", "mpegts"});
    for (const QString& source : {H264Mp4(), ts}) {
        for (unsigned seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message() << source.toStdString() << " seed " << seed);
            QByteArray bytes = ReadFile(source);
            ASSERT_GT(bytes.size(), 20000);
            uint32_t x = seed * 2654435761u;
            for (int i = 0; i < 300; ++i) {
                x = x * 1664525u + 1013904223u;
                bytes[8192 + qsizetype(x % uint32_t(bytes.size() - 8192))] = char(x >> 24);
            }
            const QString damaged = WriteBytes(
                QStringLiteral("tc_damaged_%1.%2").arg(seed).arg(QFileInfo(source).suffix()), bytes);
            title.reset();
            driver = std::make_unique<AvConverter>(nullptr, nullptr, nullptr, dispatcher);
            driver->OnLog = [this](TSender, TSeverity sv, const QString& f,
                                   std::span<const TFormatArg> a) { lines.push_back({sv, SafeFormat(f, a)}); };
            driver->CodecThreads = threads;
            Tav_titleset* t = Title({damaged}, true, false);
            if (Convert(t) != 0)
                continue;
            const ToolResult decode =
                RunTool(QStringLiteral("ffmpeg"), {"-v", "error", "-i", Vob(), "-f", "null", "-"});
            EXPECT_TRUE(decode.ok()) << decode.err.toStdString();
            for (const NavPack& n : ReadNavPacks(Vob()))
                EXPECT_TRUE(n.complaints.isEmpty());
        }
    }
}

// Fields of each GOP of an MPEG-2 elementary stream, in coded order: two per
// picture and one more for each repeat_first_field.
std::vector<int> GopFields(const QByteArray& es)
{
    std::vector<int> gops;
    const auto* d = reinterpret_cast<const uint8_t*>(es.constData());
    for (qsizetype i = 0; i + 8 < es.size(); ++i) {
        if (d[i] || d[i + 1] || d[i + 2] != 1)
            continue;
        if (d[i + 3] == 0xB8)
            gops.push_back(0);
        else if (d[i + 3] == 0xB5 && (d[i + 4] >> 4) == 8 && !gops.empty())
            gops.back() += 2 + ((d[i + 7] >> 1) & 1);  // repeat_first_field
    }
    return gops;
}

// With pulldown a chapter (a cell) starts only where an even number of
// fields has been shown, so that it begins on a top field. With a repeat in
// every group (23.976 to 25) that is every other group.
TEST_P(TranscodeThreads, PulldownChaptersStartOnATopField)
{
    driver->CodecThreads = GetParam();
    // 20 fps is coded at 23.976 and pulled down to 25: some GOPs show a third field.
    Tav_titleset* t = Title({H264Mp4(QStringLiteral("20"), 3)}, true);
    t->Chapters().AddEvery(5, 500000);
    ASSERT_EQ(Convert(t), 0) << AllLines().toStdString();
    const QString es = dir.filePath(QStringLiteral("video.m2v"));
    ASSERT_TRUE(RunTool(QStringLiteral("ffmpeg"), {"-v", "error", "-i", Vob(), "-map", "0:v",
                                                   "-c", "copy", "-f", "mpeg2video", es})
                    .ok());
    const std::vector<int> fields = GopFields(ReadFile(es));
    const std::vector<NavPack> navs = ReadNavPacks(Vob());
    ASSERT_EQ(navs.size(), fields.size());  // one GOP per VOBU
    bool odd = false;
    int changes = 0;
    int shown = 0;  // fields before GOP k
    for (size_t k = 1; k < navs.size(); ++k) {
        shown += fields[k - 1];
        odd = odd || shown % 2 == 1;
        if (navs[k].dsi.dsi_gi.vobu_c_idn != navs[k - 1].dsi.dsi_gi.vobu_c_idn) {
            ++changes;
            EXPECT_EQ(shown % 2, 0) << "cell change at GOP " << k;
        }
    }
    EXPECT_TRUE(odd);  // the case arises
    EXPECT_GE(changes, 2) << AllLines().toStdString() << testing::PrintToString(fields);
}

// The whole job with the driver's own stages: two titles (PAL and a
// second one after it) become a disc that libdvdread opens cleanly and
// libdvdnav plays from start to end through both titles.
TEST_F(Transcode, JobMakesAPlayableDiscOfTwoTitles)
{
    driver->CodecThreads = 4;
    Title({H264Mp4()}, true);
    const QString mpg = FfmpegFixture(
        QStringLiteral("tc_job_b.mpg"),
        FlashVideo("25", 2) + BeepAudio(2) + QStringList{"-c:v", "mpeg2video", "-c:a", "mp2"});
    Title({mpg}, true);
    driver->Titlesets().sequential_play = true;
    EXPECT_TRUE(driver->Run()) << AllLines().toStdString();
    EXPECT_TRUE(ExpectIfoClean(dir.path(), 0));
    EXPECT_TRUE(ExpectIfoClean(dir.path(), 1));
    EXPECT_TRUE(ExpectIfoClean(dir.path(), 2));
    EXPECT_TRUE(Logged(QStringLiteral("Generated duration 3.00 sec., expected 3.00 sec."), EVT_INFO))
        << AllLines().toStdString();
    DvdPlayOptions options;
    options.title = 1;
    const DvdPlayResult play = PlayDvd(dir.path(), options);
    EXPECT_TRUE(play.ran) << play.error.toStdString();
    EXPECT_TRUE(play.complaints.isEmpty()) << play.complaints.join('\n').toStdString();
    EXPECT_GT(play.blocks, 100);
    EXPECT_TRUE(play.stopped);
    EXPECT_EQ(play.titles, (std::vector<int>{1, 2})) << play.trace.join(' ').toStdString();
    const ToolResult lsdvd = RunTool(QStringLiteral("lsdvd"), {dir.path()});
    EXPECT_TRUE(lsdvd.out.contains("Title: 02")) << lsdvd.out.toStdString();
}

// Gap removal on stream records alone: the first stream to cross a break
// reports and removes its gap, a second removes the same gap.
TEST_F(Transcode, GapMeasuredFirstIsRemovedFromEveryStream)
{
    TAV_Input_Stream a, b;
    TTranscodeStream sa, sb;
    sa.in = &a;
    sa.index = 0;
    sb.in = &b;
    sb.index = 1;
    a.current_time = 70000000;
    a.next_time = 70040000;
    a.last_time = 70000000;
    b.current_time = 70010000;
    b.next_time = 70030000;
    b.last_time = 70010000;
    TTitleContext gaps(*driver);
    RemoveGap(gaps, sa, 60000000);
    RemoveGap(gaps, sb, 60020000);
    EXPECT_EQ(a.current_time, 10000000);
    EXPECT_EQ(a.time_correction, 60000000);
    EXPECT_EQ(a.last_time, 10000000);
    EXPECT_EQ(b.current_time, 10010000);
    EXPECT_EQ(b.next_time, 10030000);
    EXPECT_EQ(b.time_correction, 60000000);
    EXPECT_TRUE(Logged(QStringLiteral("Discontinuity #1 in stream #1: 00:01:00.000 of gap. This "
                                      "is frequent from TV source (ads time)"),
                       EVT_WARNING));
    EXPECT_TRUE(Logged(
        QStringLiteral("Discontinuity #1 in stream #2: 00:01:00.020 of gap, 20.0 ms of gap delta"),
        EVT_WARNING))
        << AllLines().toStdString();

    // Without the fix the times are moved back as the source measured them.
    gaps.no_gap_fix = true;
    TAV_Input_Stream c;
    TTranscodeStream sc;
    sc.in = &c;
    c.current_time = 80000000;
    c.next_time = 80040000;
    RemoveGap(gaps, sc, 60000000);
    EXPECT_EQ(c.current_time, 20040000);
    EXPECT_EQ(c.next_time, 20080000);
    EXPECT_EQ(c.time_correction, 0);
}

// The packet read last before a break is a B-picture shown before the end of
// the stream: the picture after the break goes where the stream ended, not
// onto the pictures before it.
TEST_F(Transcode, GapRunsFromWhereTheStreamEnded)
{
    TAV_Input_Stream v;
    TTranscodeStream sv;
    sv.in = &v;
    // The last group's pictures as they are read: the P picture shown last
    // (9.96 s, 40 ms long), then the two B-pictures shown before it.
    v.has_time = true;
    for (const int64_t shown : {9960000, 9880000, 9920000}) {
        v.current_time = shown;
        v.next_time = shown + 40000;
        NotePacketEnd(sv);
    }
    EXPECT_EQ(sv.latest_end, 10000000);
    v.current_time = 70000000;  // the first one after the break
    v.next_time = 70040000;
    v.last_time = 70000000;
    TTitleContext gaps(*driver);
    RemoveGap(gaps, sv, 70000000 - 9960000);  // measured from the B-picture read last
    EXPECT_EQ(v.current_time, 10000000);
    EXPECT_EQ(v.next_time, 10040000);
    EXPECT_EQ(sv.removed_gap, 60000000);
}

}  // namespace
}  // namespace kf
