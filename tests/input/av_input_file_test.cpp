#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/intreadwrite.h>
}

#include <QFileInfo>
#include <QTemporaryDir>
#include <cmath>

#include "av_input_test_util.h"
#include "foundation/U_FFMPEG_DLL_Loader.h"
#include "foundation/ffmpeg_handles.h"
#include "foundation/ffmpeg_io.h"
#include "input/av_input_file.h"
#include "input/input_plugins.h"
#include "input/subtitles/text_subtitle_decoders.h"
#include "platform/errors.h"
#include "support/clock_jump_sources.h"
#include "support/dvd_validators.h"
#include "support/qt_printers.h"
#include "support/vobsub_writer.h"
#include "text/type_setting.h"
#include "support/kept_ffmpeg_registry.h"

namespace kf {
namespace {

using namespace kf::test;
using namespace kf::avtest;

class AvInputFileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        RegisterInputPlugins();
        // The analysis turns FFmpeg's log to debug level; keep it out of the test output.
        SetFFmpegLogHook([](int, const QByteArray&) {});
    }
    static void TearDownTestSuite()
    {
        SetFFmpegLogging(false);
        SetFFmpegLogHook(nullptr);
    }

    // A file over the cluster of path, as the user interface makes it.
    static std::unique_ptr<TAv_input_file> FileOf(const QString& path)
    {
        auto f = std::make_unique<TAv_input_file>();
        TFileCluster cluster;
        cluster.LoadFromFileName(path);
        f->SetFile_Cluster(cluster);
        return f;
    }
};

QString PalWhole()
{
    return FfmpegFixture("in1_pal.mpg", VideoSource() + ToneSource() +
                                            QStringList{"-c:v", "mpeg2video", "-b:v", "1M", "-c:a",
                                                        "mp2", "-f", "vob"});
}

// The PAL program stream behind 3000 bytes: an MPEG-1 layer III frame header
// (128 kbit/s, 44.1 kHz), then zeros.
QString PalBehindAudioHeader()
{
    const QString name = "in1_pal_behind_header.mpg";
    const QString path = FixtureDir() + "/" + name;
    if (!QFileInfo::exists(path)) {
        QByteArray bytes(3000, '\0');
        bytes[0] = char(0xFF);
        bytes[1] = char(0xFB);
        bytes[2] = char(0x90);
        bytes[3] = char(0x64);
        WriteFixtureBytes(name, bytes + ReadAll(PalWhole()));
    }
    return path;
}

// A transport stream behind 150 KB of zeros: no probe knows it before the
// last, over 256 KB.
QString TsBehind150k()
{
    const QString name = "in1_ts6s_behind_150k.ts";
    const QString path = FixtureDir() + "/" + name;
    if (!QFileInfo::exists(path)) {
        // Long enough for the analysis to see its pictures' rate.
        const QString ts = FfmpegFixture(
            "in1_plain.ts", VideoSource("320x240", "25", 6) + ToneSource(48000, 6) +
                                QStringList{"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts"});
        WriteFixtureBytes(name, QByteArray(150 * 1024, '\0') + ReadAll(ts));
    }
    return path;
}

QString ToneMp3()
{
    return FfmpegFixture("in1_tone.mp3", ToneSource(44100) + QStringList{"-c:a", "libmp3lame"});
}

QString PalSplit()
{
    const QString whole = PalWhole();
    // Split in three as download tools do: name, name.001, name.002.
    const QString folder = "in1_split_" + QFileInfo(whole).completeBaseName();
    const QString first = FixtureDir() + "/" + folder + "/pal3.mpg";
    if (!QFileInfo::exists(first + ".002")) {
        QDir().mkpath(FixtureDir() + "/" + folder);
        const QByteArray bytes = ReadAll(whole);
        const int third = int(bytes.size() / 3);
        WriteFixtureBytes(folder + "/pal3.mpg", bytes.left(third));
        WriteFixtureBytes(folder + "/pal3.mpg.001", bytes.mid(third, third));
        WriteFixtureBytes(folder + "/pal3.mpg.002", bytes.mid(2 * third));
    }
    return first;
}

QString H264Aac()
{
    return FfmpegFixture(
        "in1_h264_aac.mkv",
        VideoSource() + ToneSource(44100) +
            QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-ac", "1"});
}

QString DelayedTs()
{
    return FfmpegFixture("in1_delay.ts",
                         VideoSource() + QStringList{"-itsoffset", "0.5"} + ToneSource() +
                             QStringList{"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts"});
}

// Sum of the durations of a stream's packets by ffprobe, in microseconds.
int64_t ProbedSpan(const QString& path, int stream)
{
    const QJsonObject o =
        Probe(path, {"-select_streams", QString::number(stream), "-show_packets"});
    double sum = 0;
    for (const QJsonValue& p : o["packets"].toArray())
        sum += p.toObject()["duration_time"].toString().toDouble();
    return std::llround(sum * 1e6);
}

// ---- analysis, each row against ffprobe
// ----------------------------------------------------------

struct AnalyzeRow {
    const char* name;
    std::function<QString()> make;
    EAVFileType type;
    int channelsOfFirstAudio;  // -1: no audio
    bool timed = true;         // the timing probe read its packets
};

TEST_F(AvInputFileTest, AnalyzeAgreesWithFfprobe)
{
    const AnalyzeRow rows[] = {
        {"split PAL program stream", PalSplit, AVF_AUDIOVIDEO, 1},
        // A mono AAC track at 44.1 kHz is listed (and decoded) as stereo.
        {"H.264 and mono AAC", H264Aac, AVF_AUDIOVIDEO, 2},
        {"MP3", ToneMp3, AVF_AUDIO, 1},
        // Its first 2 KB hold one MPEG audio frame header and nothing else:
        // the probe reads on until it is sure.
        {"program stream behind a lone audio frame header", PalBehindAudioHeader, AVF_AUDIOVIDEO,
         1},
        // Its demuxer's first read gives up after 64 KB without a sync byte
        // and asks to be called again: the timing probe reads on.
        {"transport stream behind 150 KB of zeros", TsBehind150k, AVF_AUDIOVIDEO, 1, true},
        {"MOV with time code",
         [] {
             return FfmpegFixture(
                 "in1_tc.mov",
                 VideoSource() + QStringList{"-c:v", "mpeg4", "-timecode", "00:00:10:00"});
         },
         AVF_VIDEO, -1},
    };
    for (const AnalyzeRow& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = row.make();
        auto f = FileOf(path);
        ASSERT_TRUE(f->Analyze());
        EXPECT_TRUE(f->opened);
        EXPECT_EQ(f->av_file_type, row.type);

        // What ffprobe sees of the whole logical file (the split one through its first part only
        // for streams; its duration from the joined bytes).
        const QJsonObject probe = Probe(path, {"-show_streams", "-show_format"});
        const QJsonArray ps = probe["streams"].toArray();
        ASSERT_EQ(f->StreamCount(), ps.size());
        ASSERT_EQ(f->streams().Count(), ps.size());
        int video = 0, audio = 0;
        for (int i = 0; i < ps.size(); ++i) {
            const QJsonObject p = ps[i].toObject();
            const TAV_Input_Stream* s = f->GetStreamItem(i);
            const QString kind = p["codec_type"].toString();
            EXPECT_EQ(QString::fromUtf8(av_get_media_type_string(AVMediaType(s->st_stream_type))),
                      kind);
            EXPECT_TRUE(s->description.contains(p["codec_name"].toString()))
                << s->description.toStdString();
            if (kind == "video") {
                ++video;
                EXPECT_EQ(s->Width, p["width"].toInt());
                EXPECT_EQ(s->Height, p["height"].toInt());
                EXPECT_NEAR(s->frame_rate, 25.0, 0.01);
                EXPECT_FALSE(s->Unsupported);
            } else if (kind == "audio") {
                if (audio == 0) {
                    EXPECT_EQ(s->Channels, row.channelsOfFirstAudio);
                }
                ++audio;
                EXPECT_EQ(int(s->samplerate), p["sample_rate"].toString().toInt());
            }
        }
        EXPECT_EQ(f->video_count, video);
        EXPECT_EQ(f->audio_count, audio);
        EXPECT_EQ(f->HasPlayableVideo(), video > 0);
        if (video > 0) {
            EXPECT_EQ(f->reference_stream, 0);
            EXPECT_NEAR(f->frame_rate, 25.0, 0.01);
            EXPECT_EQ(f->Sync_Ok, row.timed);
        }
        // The split file's duration is that of the joined bytes.
        const QJsonObject format = QString(row.name) == "split PAL program stream"
                                       ? Probe(PalWhole(), {"-show_format"})["format"].toObject()
                                       : probe["format"].toObject();
        EXPECT_NEAR(double(f->duration_from_file) / 1e6, format["duration"].toString().toDouble(),
                    0.041);
    }
}

// An MP4 track's display matrix, made by FFmpeg's own functions for each
// quarter turn (clockwise) and its mirror, is read to the nearest quarter
// turn: each row's orientation is the picture the ffmpeg filter named in it
// makes (the picture chain's test holds each orientation to its filter).
TEST_F(AvInputFileTest, DisplayMatrixGivesTheOrientation)
{
    const QByteArray plain = ReadAll(FfmpegFixture(
        "in1_matrix.mp4",
        VideoSource("64x48", "25", 0.2) +
            QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}));
    // The track header's matrix, nine big-endian numbers after its times.
    const qsizetype tkhd = plain.indexOf("tkhd");
    ASSERT_GT(tkhd, 0);
    const qsizetype at = tkhd + 4 + (plain.at(tkhd + 4) == 1 ? 52 : 40);
    ASSERT_LE(at + 36, plain.size());
    ASSERT_EQ(AV_RB32(plain.constData() + at), 0x10000u) << "not the identity: not the matrix";
    struct Row {
        const char* shows;
        double clockwise;  // degrees
        bool mirrored;
        TPictureOrientation o;
    } rows[] = {
        {"as stored", 0, false, {1, 0, 0, 1}},
        {"transpose=clock", 90, false, {0, 1, -1, 0}},
        {"hflip,vflip", 180, false, {-1, 0, 0, -1}},
        {"transpose=cclock", 270, false, {0, -1, 1, 0}},
        {"hflip", 0, true, {-1, 0, 0, 1}},
        {"transpose=cclock_flip", 90, true, {0, 1, 1, 0}},
        {"vflip", 180, true, {1, 0, 0, -1}},
        {"transpose=clock_flip", 270, true, {0, -1, -1, 0}},
        {"transpose=clock, a few degrees short", 86, false, {0, 1, -1, 0}},
        {"transpose=cclock, a few degrees past", 274, false, {0, -1, 1, 0}},
    };
    QTemporaryDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.shows);
        int32_t m[9];
        av_display_rotation_set(m, row.clockwise);
        av_display_matrix_flip(m, row.mirrored, 0);
        QByteArray bytes = plain;
        for (int i = 0; i < 9; ++i)
            AV_WB32(bytes.data() + at + 4 * i, uint32_t(m[i]));
        const QString path = dir.filePath(QStringLiteral("%1.mp4").arg(&row - rows));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
        out.close();
        if (row.clockwise == 90 && !row.mirrored) {
            // ffprobe reads the patch as the turn it is (in counterclockwise degrees).
            const QJsonArray side = Probe(path, {"-show_streams"})["streams"]
                                        .toArray()[0]
                                        .toObject()["side_data_list"]
                                        .toArray();
            ASSERT_FALSE(side.isEmpty());
            const double rotation = side[0].toObject()["rotation"].toDouble();
            EXPECT_NEAR(std::remainder(rotation + row.clockwise, 360), 0, 0.5) << rotation;
        }
        auto f = FileOf(path);
        ASSERT_TRUE(f->Analyze());
        ASSERT_EQ(f->video_count, 1);
        const TPictureOrientation o = f->GetStreamItem(0)->orientation;
        EXPECT_EQ(o, row.o) << int(o.a) << " " << int(o.b) << " " << int(o.c) << " " << int(o.d);
    }
}

TEST_F(AvInputFileTest, SplitFileReadsAsOneAndOpenLogsTheCluster)
{
    const QString first = PalSplit();
    auto f = FileOf(first);
    ASSERT_EQ(f->File_Cluster().Count(), 3);
    ASSERT_TRUE(f->Analyze());
    // Every packet of the joined file comes through: as many as ffprobe counts in the whole.
    LogCatcher log;
    ASSERT_TRUE(f->Open(true));
    const QStringList texts = log.Texts();
    ASSERT_GE(texts.size(), 6);
    EXPECT_EQ(texts[0], "Cluster of files opened:");
    EXPECT_EQ(texts[1], "#1 - \"" + first + "\"");
    EXPECT_EQ(texts[3], "#3 - \"" + first + ".002\"");
    EXPECT_EQ(texts[4], "Opening file \"" + first + "\"");
    EXPECT_TRUE(texts[5].startsWith("2 Stream(s) found - est. duration 00:00:0"))
        << texts[5].toStdString();

    const QString whole = PalWhole();
    const int expected = Probe(whole, {"-show_packets"})["packets"].toArray().size();
    AvPacketPtr p = MakeAvPacket();
    int n = 0;
    while (f->ReadPacket(p.get())) {
        ++n;
        av_packet_unref(p.get());
    }
    EXPECT_EQ(n, expected);
    EXPECT_LT(f->last_result, 0);
    EXPECT_TRUE(f->Close());
    EXPECT_FALSE(f->Close());
}

TEST_F(AvInputFileTest, DataStreamIsSkippedWithWarningOnOpen)
{
    const QString path = FfmpegFixture(
        "in1_tc.mov", VideoSource() + QStringList{"-c:v", "mpeg4", "-timecode", "00:00:10:00"});
    auto f = FileOf(path);
    ASSERT_TRUE(f->Analyze());
    ASSERT_EQ(f->StreamCount(), 2);
    EXPECT_TRUE(f->GetStreamItem(1)->Unsupported);
    LogCatcher log;
    ASSERT_TRUE(f->Open(true));
    EXPECT_TRUE(log.Has("Stream #1 (data): skipped (codec type 2)", EVT_WARNING))
        << log.Texts().join('\n').toStdString();
}

TEST_F(AvInputFileTest, AttachmentIsDescribedByItsNameAndSize)
{
    const QString font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    const QString path = FfmpegFixture(
        "in1_font.mkv", VideoSource() + QStringList{"-attach", font, "-metadata:s:t",
                                                    "mimetype=application/x-truetype-font", "-c:v",
                                                    "libx264", "-preset", "ultrafast"});
    auto f = FileOf(path);
    ASSERT_TRUE(f->Analyze());
    ASSERT_EQ(f->StreamCount(), 2);
    const qint64 size = QFileInfo(font).size();
    EXPECT_EQ(f->GetStreamItem(1)->description,
              QString("Attachment: DejaVuSans.ttf (%1 bytes)").arg(size));
    EXPECT_TRUE(f->GetStreamItem(1)->Unsupported);
    EXPECT_EQ(f->GetStreamItem(1)->dest_stream_index, kDestDropped);
}

// With detailed logging the codec's description adds the coded size and the
// time base; a source that gives neither must not read "(0x0)" or "0/1".
TEST_F(AvInputFileTest, VideoDescriptionLeavesOutWhatTheSourceDoesNotGive)
{
    const int level = av_log_get_level();
    av_log_set_level(AV_LOG_DEBUG);
    auto f = FileOf(PalWhole());
    const bool analyzed = f->Analyze();
    QString text;
    for (int i = 0; analyzed && i < f->StreamCount(); ++i)
        if (f->StreamDescription(i).startsWith("Video:"))
            text = f->StreamDescription(i);
    av_log_set_level(level);
    ASSERT_TRUE(analyzed);
    EXPECT_TRUE(text.contains("mpeg2video")) << text.toStdString();
    EXPECT_TRUE(text.contains("320x240")) << text.toStdString();
    EXPECT_FALSE(text.contains("(0x0)")) << text.toStdString();
    EXPECT_FALSE(text.contains("0/1")) << text.toStdString();
}

TEST_F(AvInputFileTest, DvdSubPictureStreamTakesTheSizeOfItsSystem)
{
    const QString disc = DvdauthorDiscFixture();
    ASSERT_FALSE(disc.isEmpty());
    const QString menu = disc + "/VIDEO_TS/VIDEO_TS.VOB";
    // The same sub-picture stream under NTSC video.
    const QString ntsc = FfmpegFixture(
        "in1_ntsc_spu.mpg", VideoSource("720x480", "30000/1001") +
                                QStringList{"-i", menu, "-map", "0:v", "-map", "1:s", "-c:v",
                                            "mpeg2video", "-c:s", "copy", "-f", "vob"});
    const struct {
        QString path;
        int height;
    } rows[] = {{menu, 576}, {ntsc, 480}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        auto f = FileOf(row.path);
        ASSERT_TRUE(f->Analyze());
        bool found = false;
        for (int i = 0; i < f->StreamCount(); ++i) {
            const TAV_Input_Stream* s = f->GetStreamItem(i);
            if (s->st_codec_id != CODEC_ID_DVD_SUBTITLE)
                continue;
            found = true;
            EXPECT_TRUE(s->Copy);
            EXPECT_EQ(s->Width, 720);
            EXPECT_EQ(s->Height, row.height);
        }
        EXPECT_TRUE(found);
        EXPECT_TRUE(f->HasSubtitle());
    }
}

// ---- time origin and rewinding
// ---------------------------------------------------------------------

TEST_F(AvInputFileTest, OffsetsAndFirstPacketAfterAnalysisAndScan)
{
    const QString path = DelayedTs();
    auto f = FileOf(path);
    ASSERT_TRUE(f->Analyze());
    ASSERT_EQ(f->StreamCount(), 2);
    const TAV_Input_Stream* v = f->GetStreamItem(0);
    const TAV_Input_Stream* a = f->GetStreamItem(1);
    ASSERT_EQ(a->st_stream_type, kStreamKindAudio);
    const QJsonArray packets = Probe(path, {"-show_packets"})["packets"].toArray();
    ASSERT_FALSE(packets.isEmpty());
    // The offsets are the streams' first times against the file's earliest, as ffprobe lists them.
    double firstPts[2] = {1e9, 1e9};
    for (const QJsonValue& p : packets) {
        const QJsonObject o = p.toObject();
        if (o.contains("pts_time")) {
            double& first = firstPts[o["stream_index"].toInt() & 1];
            first = std::min(first, o["pts_time"].toString().toDouble());
        }
    }
    EXPECT_NEAR(double(a->Pts_Offset - v->Pts_Offset), (firstPts[1] - firstPts[0]) * 1e6, 20.0);
    EXPECT_NEAR(double(a->Pts_Offset - v->Pts_Offset), 500000.0,
                25000.0);  // the delay, within a frame
    EXPECT_EQ(std::min(a->Pts_Offset, v->Pts_Offset), 0);
    const QJsonObject firstPacket = packets[0].toObject();
    auto expectFirst = [&](const char* when) {
        SCOPED_TRACE(when);
        AvPacketPtr p = MakeAvPacket();
        ASSERT_TRUE(f->ReadPacket(p.get()));
        EXPECT_EQ(p->stream_index, firstPacket["stream_index"].toInt());
        EXPECT_EQ(p->pts, firstPacket["pts"].toVariant().toLongLong());
        EXPECT_EQ(p->size, firstPacket["size"].toString().toInt());
    };
    expectFirst("after the analysis");
    f->ScanDuration();
    EXPECT_TRUE(f->duration_scanned);
    expectFirst("after the duration scan");
}

// A clip cut without re-encoding a second into its second group of pictures
// (key frames 2 s apart): the container's edit list tells the players to
// skip the second of pictures and sound before the cut.
QString CutMov()
{
    const QString whole = FfmpegFixture(
        "in1_whole.mov", VideoSource("160x120", "25", 4) + ToneSource(48000, 4) +
                             QStringList{"-g", "50", "-keyint_min", "50", "-sc_threshold", "0",
                                         "-c:v", "libx264", "-preset", "veryfast", "-bf", "3",
                                         "-pix_fmt", "yuv420p", "-c:a", "aac"});
    return whole.isEmpty() ? whole
                           : FfmpegFixture("in1_cut.mov", {"-ss", "3", "-i", whole, "-c", "copy"});
}

// Each stream starts where a player starts it: after what an edit list cuts
// away and after the samples the decoder is told to skip; ffprobe's start
// of each stream says where.
TEST_F(AvInputFileTest, StreamsStartAfterWhatIsCutAwayOrSkipped)
{
    struct Row {
        const char* name;
        std::function<QString()> make;
        int streams;
    } rows[] = {
        {"MOV cut by an edit list", CutMov, 2},
        {"AAC's priming in MP4",
         [] {
             return FfmpegFixture("in1_aac_priming.mp4",
                                  VideoSource("160x120") + ToneSource() +
                                      QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-c:a",
                                                  "aac"});
         },
         2},
        {"MP3's encoder delay in MP4",
         [] {
             return FfmpegFixture("in1_mp3_delay.mp4",
                                  VideoSource("160x120") + ToneSource(44100) +
                                      QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-c:a",
                                                  "libmp3lame"});
         },
         2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString path = r.make();
        ASSERT_FALSE(path.isEmpty());
        auto f = FileOf(path);
        ASSERT_TRUE(f->Analyze());
        ASSERT_EQ(f->StreamCount(), r.streams);
        const QJsonArray probed = Probe(path, {"-show_streams"})["streams"].toArray();
        ASSERT_EQ(probed.size(), r.streams);
        for (int i = 0; i < r.streams; ++i) {
            const TAV_Input_Stream* s = f->GetStreamItem(i);
            const double want = probed[i].toObject()["start_time"].toString().toDouble() * 1e6;
            EXPECT_NEAR(double(f->start_Pts + s->Pts_Offset), want, 1000.0) << "stream " << i;
        }
    }
}

// ---- frame-rate decision
// ----------------------------------------------------------------------------

TEST(AvInputFrameRate, Decisions)
{
    const struct {
        double rate, d;
        int n;
        bool repeated;
        double expected;
    } rows[] = {
        {29.5, 40000, 50, true, 29.5},            // outside both snapping bands
        {24.0, 41666, 50, true, 24000.0 / 1001},  // snapped
        {24.5, 40816, 50, true, 24.5},            // exactly 24.5 stays
        {26.0, 40000, 50, true, 25.0},
        {24.0, 41666, 50, false, 24.0},            // no repeated fields: no snapping
        {24.0, 0, 50, true, 24.0},                 // nothing measured
        {50.0, 40000, 101, false, 25.0},           // ratio 2: the measurement wins
        {25.0, 40000, 101, false, 25.0},           // agrees
        {12.0, 40000, 101, false, 25.0},           // ratio below 0.5
        {48.0, 41708, 150, true, 24000.0 / 1001},  // measured 23.976, snapped
        {50.0, 40000, 100, false, 50.0},           // n <= 100: container rate kept
    };
    for (const auto& r : rows)
        EXPECT_NEAR(DecideFrameRate(r.rate, r.d, r.n, r.repeated), r.expected, 1e-3)
            << r.rate << " " << r.d << " " << r.n;
}

// ---- duration scan
// -------------------------------------------------------------------------------------

TEST_F(AvInputFileTest, ScanDurationFullAndAborted)
{
    const QString path = PalWhole();
    auto f = FileOf(path);
    ASSERT_TRUE(f->Analyze());
    EXPECT_EQ(f->ScanDuration(), ProbedSpan(path, 0));
    EXPECT_TRUE(f->duration_scanned);
    // A sound file has no video to measure: its audio is.
    auto mp3 = FileOf(ToneMp3());
    ASSERT_TRUE(mp3->Analyze());
    EXPECT_NEAR(double(mp3->ScanDuration()), double(ProbedSpan(ToneMp3(), 0)), 30000.0);

    // Abort from the progress event at a tenth of the bytes: the result is extrapolated.
    int64_t lastPosition = 0, lastDuration = 0, total = 0;
    f->OnProgress = [&](TAv_input_file* sender, int64_t position, int64_t t, int64_t d) {
        lastPosition = position;
        lastDuration = d;
        total = t;
        if (position >= t / 10)
            sender->Abort();
    };
    f->duration_scanned = false;
    const int64_t extrapolated = f->ScanDuration();
    EXPECT_FALSE(f->duration_scanned);
    ASSERT_GT(lastPosition, 0);
    EXPECT_EQ(total, QFileInfo(path).size());
    EXPECT_EQ(extrapolated, int64_t(double(total) / double(lastPosition) * double(lastDuration)));
    EXPECT_GT(extrapolated, lastDuration);
}

// ---- length of a stream whose clock jumps
// ----------------------------------------------------------------------------

struct SampledTimesRow {
    const char* name;
    std::vector<int64_t> ms;  // a stream's times at evenly spaced places of its file
    bool jumps;
};

TEST(AvInputClockJumps, SampledTimesTellAJumpEitherWay)
{
    const SampledTimesRow rows[] = {
        {"steady", {0, 200, 400, 600, 800, 1000}, false},
        {"reordered pictures step back a little", {0, 400, 360, 800, 760, 1200}, false},
        // A gap in the content itself, shorter than a jump.
        {"twenty seconds of nothing", {0, 200, 400, 20400, 20600}, false},
        // The demuxer has unwrapped the clock: the times before the wrap are below 0.
        {"unwrapped", {-1300, -900, -500, -100, 300, 700, 1100}, false},
        {"back 11 s", {20000, 20400, 20800, 10200, 10600, 11000}, true},
        {"back 61 s", {70000, 70400, 70800, 10200, 10600, 11000}, true},
        {"ahead 9 h", {0, 400, 800, 32401000, 32401400}, true},
        {"first packet far off", {36000000, 0, 400, 800, 1200}, true},
        {"sawtooth", {6000, 6400, 6800, 3000, 3400, 3800, 0, 400}, true},
        // Back 0.5 s every 0.2 s: each place a little before the last.
        {"back often", {3000, 2700, 2400, 2100, 1800, 1500}, true},
    };
    for (const SampledTimesRow& r : rows) {
        std::vector<int64_t> us;
        for (int64_t t : r.ms)
            us.push_back(t * 1000);
        EXPECT_EQ(TimesJump(us), r.jumps) << r.name;
    }
}

struct ContentClockRow {
    const char* name;
    // Runs of packets: first time (ms) and count, each packet 40 ms after the
    // one before and lasting 40 ms.
    std::vector<std::pair<int64_t, int>> runs;
    int64_t contentMs;
};

TEST(AvInputClockJumps, ContentClockAddsWhatPlays)
{
    const ContentClockRow rows[] = {
        {"continuous", {{1400, 80}}, 3200},
        {"back 11 s", {{21400, 25}, {11400, 55}}, 3200},
        {"back 61 s", {{71400, 25}, {11400, 55}}, 3200},
        {"ahead 9 h", {{1400, 25}, {32401400, 55}}, 3200},
        // Back 11 s for a second, then on the old line again.
        {"back and forth", {{20000, 25}, {10000, 25}, {22000, 30}}, 3200},
        {"sawtooth", {{9000, 25}, {7000, 25}, {5000, 25}, {3000, 5}}, 3200},
        {"first packet far off", {{36000000, 1}, {0, 79}}, 3200},
        {"unwrapped", {{-1340, 80}}, 3200},
        // Twenty seconds without packets are part of the content.
        {"a gap in the content", {{0, 25}, {21000, 55}}, 23200},
    };
    for (const ContentClockRow& r : rows) {
        TContentClock clock;
        EXPECT_EQ(clock.Content(), -1);
        for (const auto& [first, count] : r.runs)
            for (int k = 0; k < count; ++k)
                clock.Add((first + 40 * k) * 1000, 40000);
        EXPECT_EQ(clock.Content(), r.contentMs * 1000) << r.name;
    }
    // Pictures in coding order (I P B B ...): the line goes on from the latest.
    TContentClock coded;
    const int64_t order[] = {0, 3, 1, 2, 6, 4, 5, 9, 7, 8};
    for (int64_t n : order)
        coded.Add(n * 40000, 40000);
    EXPECT_EQ(coded.Content(), 400000);
    // A step the file's clock rules found is left out however small.
    TContentClock stepped;
    for (int k = 0; k < 50; ++k)
        stepped.Add((k < 25 ? k * 40 : k * 40 + 700) * 1000, 40000, k == 25);
    EXPECT_EQ(stepped.Content(), 2000000);
}

// One packet of the rows below: stream 0 pictures (40 ms), 1 sound (32 ms);
// where its clock stepped, how far from where it was due (ms).
struct ClockPacket {
    int stream;
    int64_t ms;  // decoding time
    bool back = false, ahead = false;
    int64_t step = 0;
};

TEST(AvInputClockJumps, ClockStepsTellWhoseClockMoved)
{
    struct Row {
        const char* name;
        std::vector<ClockPacket> packets;
    } rows[] = {
        {"steady", {{0, 0}, {1, 0}, {0, 40}, {1, 32}, {0, 80}, {1, 64}}},
        {"every clock back 10 s",
         {{0, 10000},
          {1, 10000},
          {0, 10040},
          {1, 10032},
          {0, 80, true, false, -10000},
          {1, 64, true, false, -10000},
          {0, 120}}},
        // The pictures' clock alone goes ahead: no time passed for the sound.
        {"pictures alone ahead",
         {{0, 0}, {1, 0}, {0, 40}, {1, 32}, {0, 780, false, true, 700}, {1, 64}, {0, 820}}},
        // Pictures lost: the sound's time passed meanwhile.
        {"pictures missing",
         {{0, 0}, {1, 0}, {0, 40}, {1, 32}, {1, 352}, {1, 672}, {0, 780}, {1, 704}}},
        {"sound missing", {{0, 0}, {1, 0}, {0, 40}, {0, 400}, {0, 720}, {1, 736}, {0, 760}}},
        // Both clocks ahead at a join, the pictures' first: each goes on
        // from where it was due.
        {"every clock ahead",
         {{0, 0},
          {1, 0},
          {0, 40},
          {1, 32},
          {0, 780, false, true, 700},
          {1, 764, false, true, 700},
          {0, 820}}},
        // Times moved by where each picture shows: a B-picture shown before
        // the step stays on the old line between pictures on the new one.
        {"pictures back and onto the old line again",
         {{0, 0},
          {1, 0},
          {0, 40},
          {1, 32},
          {0, -220, true, false, -300},
          {1, 64},
          {0, 120, false, true, 300},
          {0, -140, true, false, -300},
          {1, 96},
          {0, -100}}},
        // The pictures' clock alone back and ahead again by turns, a step
        // ahead smaller than a lone one must be.
        {"pictures back and ahead by turns",
         {{0, 0},
          {1, 0},
          {0, 40},
          {1, 32},
          {0, -420, true, false, -500},
          {1, 64},
          {0, 120, false, true, 500},
          {1, 96},
          {0, 160},
          {0, -300, true, false, -500},
          {1, 128},
          {0, 240, false, true, 500}}},
        // A step ahead past the line left is no way back.
        {"pictures back and then further ahead",
         {{0, 0}, {0, 40}, {0, -220, true, false, -300}, {0, -180}, {0, 420}}},
    };
    for (const Row& r : rows) {
        TClockSteps steps;
        for (size_t k = 0; k < r.packets.size(); ++k) {
            const ClockPacket& p = r.packets[k];
            const TClockStep step = steps.Add(p.stream, p.ms * 1000, p.stream == 0 ? 40000 : 32000);
            EXPECT_EQ(step.back, p.back) << r.name << ", packet " << k;
            EXPECT_EQ(step.ahead, p.ahead) << r.name << ", packet " << k;
            if (p.back || p.ahead) {
                EXPECT_EQ(step.size, p.step * 1000) << r.name << ", packet " << k;
            }
        }
    }
}

// A transport stream packet starting a video PES with its shown time and,
// when decode >= 0, its decoding time (90 kHz); an adaptation field of
// `stuffing` bytes before it, a 4-byte prefix (M2TS) when asked.
std::vector<uint8_t> PesStart(int64_t shown, int64_t decode, int stuffing = 0, bool prefix = false)
{
    std::vector<uint8_t> p(188, 0xFF);
    p[0] = 0x47;
    p[1] = 0x41;  // unit start, PID 0x100
    p[2] = 0x00;
    p[3] = stuffing > 0 ? 0x30 : 0x10;
    size_t at = 4;
    if (stuffing > 0) {
        p[4] = uint8_t(stuffing);
        p[5] = 0x00;
        at += 1 + size_t(stuffing);
    }
    if (at + 19 > p.size())
        return p;  // no room left for a header
    auto put = [&](size_t o, int marker, int64_t v) {
        p[o] = uint8_t(marker << 4 | (v >> 30 & 7) << 1 | 1);
        p[o + 1] = uint8_t(v >> 22);
        p[o + 2] = uint8_t((v >> 15 & 0x7F) << 1 | 1);
        p[o + 3] = uint8_t(v >> 7);
        p[o + 4] = uint8_t((v & 0x7F) << 1 | 1);
    };
    const uint8_t head[] = {0, 0, 1, 0xE0, 0, 0, 0x80, uint8_t(decode >= 0 ? 0xC0 : 0x80),
                            uint8_t(decode >= 0 ? 10 : 5)};
    std::copy(std::begin(head), std::end(head), p.begin() + long(at));
    put(at + 9, decode >= 0 ? 3 : 2, shown);
    if (decode >= 0)
        put(at + 14, 1, decode);
    if (prefix)
        p.insert(p.begin(), {0x12, 0x34, 0x56, 0x78});
    return p;
}

TEST(AvInputClockJumps, PesHeaderTellsWhetherItStatesADecodingTime)
{
    constexpr int64_t kTop = (int64_t(1) << 33) - 1;
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        bool found, decodeStated;
        int64_t pts, dts;
    };
    std::vector<uint8_t> noStart = PesStart(900, -1);
    noStart[1] = 0x01;
    std::vector<uint8_t> noSync = PesStart(900, -1);
    noSync[0] = 0x00;
    const std::vector<uint8_t> whole = PesStart(900, 0);
    const Row rows[] = {
        {"shown time only", PesStart(133200, -1), true, false, 133200, 133200},
        {"both times", PesStart(133200, 126000), true, true, 133200, 126000},
        {"top of the 33 bits", PesStart(kTop, kTop - 3600), true, true, kTop, kTop - 3600},
        {"after an adaptation field", PesStart(5000, 1400, 7), true, true, 5000, 1400},
        {"after a 4-byte prefix", PesStart(5000, -1, 0, true), true, false, 5000, 5000},
        {"no unit start", noStart, false, false, 0, 0},
        {"no sync byte", noSync, false, false, 0, 0},
        {"cut short", std::vector<uint8_t>(whole.begin(), whole.begin() + 100), false, false, 0, 0},
        // An adaptation field that leaves no room for a header.
        {"adaptation field to the end", PesStart(5000, 1400, 180), false, false, 0, 0},
    };
    for (const Row& r : rows) {
        const TPesStamps got = ReadPesStamps(r.bytes.data(), r.bytes.size());
        EXPECT_EQ(got.found, r.found) << r.name;
        EXPECT_EQ(got.decodeStated, r.decodeStated) << r.name;
        if (r.found) {
            EXPECT_EQ(got.pts, r.pts) << r.name;
            EXPECT_EQ(got.dts, r.dts) << r.name;
        }
    }
}

TEST(AvInputClockJumps, PicturesLostLongAfterAStepBackStayAHole)
{
    TClockSteps steps;
    steps.Add(0, 0, 40000);
    steps.Add(0, 40000, 40000);
    EXPECT_TRUE(steps.Add(0, -220000, 40000).back);
    // A second and a half on the new line, then 0.2 s of pictures lost.
    int64_t t = -220000;
    for (int k = 0; k < 38; ++k)
        EXPECT_FALSE(steps.Add(0, t += 40000, 40000).ahead);
    const TClockStep hole = steps.Add(0, t + 240000, 40000);
    EXPECT_FALSE(hole.ahead);
    EXPECT_FALSE(hole.back);
}

TEST(AvInputClockJumps, TimesOfAClockBelowZeroComeBackFromTheTopOfItsRange)
{
    AVStream st{};
    st.pts_wrap_bits = 33;
    st.time_base = {1, 90000};
    constexpr int64_t kWrap = int64_t(1) << 33;
    TClockSteps steps;
    AvPacketPtr p = MakeAvPacket();
    // Nothing read yet: a time stands as it is.
    p->pts = p->dts = kWrap - 90000;
    steps.Unwrap(*p, st);
    EXPECT_EQ(p->pts, kWrap - 90000);
    steps.Add(0, 2400000, 40000);  // 2.4 s
    // 10 s back: -7.6 s, which the 33 bits hold near the top.
    p->pts = kWrap - 7600 * 90;
    p->dts = kWrap - 7680 * 90;
    steps.Unwrap(*p, st);
    EXPECT_EQ(p->pts, -7600 * 90);
    EXPECT_EQ(p->dts, -7680 * 90);
    // Below 0 on the file's line: the clock coming back up past 0 stays there.
    steps.Add(0, -7600000, 40000);
    p->pts = p->dts = 90;
    steps.Unwrap(*p, st);
    EXPECT_EQ(p->pts, 90);
    // A clock near its top going past it comes back at the bottom.
    TClockSteps top;
    top.Add(0, (kWrap - 90) * 100 / 9, 40000);
    p->pts = p->dts = 3600;
    top.Unwrap(*p, st);
    EXPECT_EQ(p->pts, kWrap + 3600);
}

TEST(AvInputClockJumps, SoundStartsBehindWhatItsDecoderLeavesOut)
{
    int64_t skipEnd = INT64_MIN;
    // Opus: 20 ms packets from -7 ms, 500 ms of pre-skip on the first.
    EXPECT_EQ(SoundStart(-7000, 500000, skipEnd), 493000);
    // The next packets fall inside what is left out.
    EXPECT_EQ(SoundStart(13000, 0, skipEnd), 493000);
    EXPECT_EQ(SoundStart(473000, 0, skipEnd), 493000);
    EXPECT_EQ(SoundStart(513000, 0, skipEnd), 513000);
    int64_t none = INT64_MIN;
    EXPECT_EQ(SoundStart(-21333, 0, none), -21333);
}

// Opened as the window and the job open them: the length is what plays,
// never the span of the clock.
TEST_F(AvInputFileTest, LengthOfAStreamWhoseClockJumpsIsItsContent)
{
    const struct {
        const char* name;
        QString path;
    } rows[] = {
        {"TS back 11 s", ClockJumpSource(ClockJump::Back, false)},
        {"TS back 61 s", ClockJumpSource(ClockJump::Back60, false)},
        {"TS ahead 9 h", ClockJumpSource(ClockJump::Ahead9h, false)},
        {"TS wrapping", ClockJumpSource(ClockJump::Wrap, false)},
        {"PS back 11 s", ClockJumpSource(ClockJump::Back, true)},
        {"PS wrapping", ClockJumpSource(ClockJump::Wrap, true)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_FALSE(r.path.isEmpty());
        auto f = FileOf(r.path);
        ASSERT_TRUE(f->Analyze());
        EXPECT_NEAR(double(f->GetDuration()), 3200000.0, 100000.0);
        // The job holds the title against its video stream's own length.
        const TAV_Input_Stream* v = f->GetStreamItem(f->reference_stream);
        ASSERT_NE(v, nullptr);
        ASSERT_NE(v->st, nullptr);
        EXPECT_NEAR(double(av_rescale_q(v->st->duration, v->st->time_base, AVRational{1, 1000000})),
                    3200000.0, 100000.0);
    }
}

// ---- decoding
// ------------------------------------------------------------------------------------------

int DecodeAllPictures(TAv_input_file& f, int* sizeChanges = nullptr)
{
    AvPacketPtr p = MakeAvPacket();
    AvFramePtr frame = MakeAvFrame();
    int pictures = 0;
    int32_t got = 0, changed = 0;
    auto take = [&] {
        if (got)
            ++pictures;
        if (changed && sizeChanges)
            ++*sizeChanges;
        if (got) {
            // The conversion buffer always holds the 4:2:0 size of the present picture.
            if (frame->format != AV_PIX_FMT_YUV420P) {
                EXPECT_EQ(
                    f.ConversionBufferSize(),
                    av_image_get_buffer_size(AV_PIX_FMT_YUV420P, frame->width, frame->height, 1));
            }
        }
    };
    while (f.ReadPacket(p.get())) {
        if (p->stream_index == f.reference_stream) {
            f.DecodeVideoPacket(p.get(), frame.get(), got, changed);
            take();
        }
        av_packet_unref(p.get());
    }
    AvPacketPtr empty = MakeAvPacket();
    do {
        f.DecodeVideoPacket(empty.get(), frame.get(), got, changed);
        take();
    } while (got);
    return pictures;
}

TEST_F(AvInputFileTest, DecodingYieldsEveryFrame)
{
    for (const QString& path : {H264Aac(), PalWhole()}) {
        SCOPED_TRACE(path.toStdString());
        auto f = FileOf(path);
        ASSERT_TRUE(f->Open(false));
        ASSERT_TRUE(f->OpenDecoders());
        const QJsonObject o =
            Probe(path, {"-count_frames", "-select_streams", "v:0", "-show_streams"});
        const int expected =
            o["streams"].toArray()[0].toObject()["nb_read_frames"].toString().toInt();
        EXPECT_EQ(DecodeAllPictures(*f), expected);
        f->CloseDecoders();
        EXPECT_FALSE(f->decoders_open);
    }
}

TEST_F(AvInputFileTest, SizeChangeIsReportedOnceAndTheBufferFollows)
{
    const QStringList enc{"-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-f", "mpegts"};
    const QString a = FfmpegFixture("in1_sz_a.ts", VideoSource("320x240", "25", 1) + enc);
    const QString b = FfmpegFixture("in1_sz_b.ts", VideoSource("352x288", "25", 1) + enc);
    const QString joined = WriteFixtureBytes("in1_sizechange.ts", ReadAll(a) + ReadAll(b));
    auto f = FileOf(joined);
    ASSERT_TRUE(f->Open(false));
    ASSERT_EQ(f->GetStreamItem(0)->Width, 320);
    ASSERT_TRUE(f->OpenDecoders());
    EXPECT_EQ(f->ConversionBufferSize(), av_image_get_buffer_size(AV_PIX_FMT_YUV420P, 320, 240, 1));
    int changes = 0;
    const int pictures = DecodeAllPictures(*f, &changes);
    const QJsonObject o =
        Probe(joined, {"-count_frames", "-select_streams", "v:0", "-show_streams"});
    EXPECT_EQ(pictures, o["streams"].toArray()[0].toObject()["nb_read_frames"].toString().toInt());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(f->GetStreamItem(0)->Width, 352);
    EXPECT_EQ(f->ConversionBufferSize(), av_image_get_buffer_size(AV_PIX_FMT_YUV420P, 352, 288, 1));
}

// A decoder that refuses to open once the analysis has passed: the log names
// the refusal's own code and FFmpeg's text for it.
int RefuseOpen(AVCodecContext*)
{
    return AVERROR_PATCHWELCOME;
}

int NeverDecodes(AVCodecContext*, void*, int*, const uint8_t*, int)
{
    return AVERROR_BUG;
}

TEST_F(AvInputFileTest, DecoderThatWontOpenLogsFfmpegsCodeAndText)
{
    static const TOwnCodec refusing = {"refusing mp2", "Refusing MP2", AVMEDIA_TYPE_AUDIO,
                                       CODEC_ID_MP2, 0, RefuseOpen, NeverDecodes, nullptr, 0};
    struct Row {
        const char* name;
        QString source;
        int stream;
        // Done after the analysis, before the decoders open.
        std::function<void(TAv_input_file&)> spoil;
        int code;
        const char* decoder;
    } rows[] = {
        {"OwnRecordRefuses", PalWhole(), 1,
         [](TAv_input_file&) { ASSERT_TRUE(RegisterCodec(&refusing, true)); },
         AVERROR_PATCHWELCOME, "refusing mp2"},
        {"FfmpegRefusesBrokenExtradata",
         FfmpegFixture("in1_flac.mkv",
                       VideoSource() + ToneSource() + QStringList{"-c:v", "mpeg2video", "-c:a", "flac"}),
         1,
         [](TAv_input_file& f) {
             // FLAC's stream header cut short: FFmpeg's decoder rejects it.
             f.GetStreamItem(1)->st->codecpar->extradata_size = 10;
         },
         AVERROR_INVALIDDATA, "flac"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KeptFFmpegRegistry kept;  // without the refusing record afterwards
        auto f = FileOf(row.source);
        ASSERT_TRUE(f->Open(false));
        ASSERT_FALSE(f->GetStreamItem(row.stream)->Unsupported);
        row.spoil(*f);
        LogCatcher log;
        EXPECT_TRUE(f->OpenDecoders()) << "the video decoder opens";
        EXPECT_FALSE(f->GetStreamItem(row.stream)->DecoderOpen());
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(row.code, text, sizeof text);
        const QString expected = QString::asprintf("[Code 0x%08Xh] - Decoder %s won't open: %s",
                                                   unsigned(row.code), row.decoder, text);
        EXPECT_TRUE(log.Has(expected, EVT_ERROR)) << log.Texts().join('\n').toStdString();
        f->CloseDecoders();
        f->Close();
    }
}

TEST_F(AvInputFileTest, SeekFlushesAndReadsOn)
{
    auto f = FileOf(PalWhole());
    ASSERT_TRUE(f->Open(false));
    ASSERT_TRUE(f->OpenDecoders());
    EXPECT_TRUE(f->Seek(1000000));
    AvPacketPtr p = MakeAvPacket();
    ASSERT_TRUE(f->ReadPacket(p.get()));
    const AVStream* st = f->FormatContext()->streams[p->stream_index];
    EXPECT_GT(av_rescale_q(p->pts, st->time_base, {1, 1000000}), 500000);
}

// ---- errors
// ----------------------------------------------------------------------------------------------

TEST_F(AvInputFileTest, UnreadableSourcesStayClosedAndSilent)
{
    QByteArray garbage(300000, '\0');
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char((int64_t(i) * 7919 + 13) % 251);
    const struct {
        const char* name;
        QString path;
    } rows[] = {
        {"missing", FixtureDir() + "/in1_does_not_exist.mpg"},
        {"100 bytes", WriteFixtureBytes("in1_100.bin", QByteArray(100, 'x'))},
        {"garbage", WriteFixtureBytes("in1_garbage.bin", garbage)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LogCatcher log;
        auto f = FileOf(row.path);
        EXPECT_FALSE(f->Analyze());
        EXPECT_FALSE(f->opened);
        EXPECT_EQ(f->StreamCount(), 0);
        EXPECT_EQ(f->StreamDescription(0), "Not a valid stream");
        EXPECT_TRUE(log.lines.empty()) << log.Texts().join('\n').toStdString();
    }
}

TEST_F(AvInputFileTest, MemberChangedAfterAnalysisRaisesOnOpen)
{
    const QString path = WriteFixtureBytes("in1_trunc.ts", ReadAll(DelayedTs()));
    auto f = FileOf(path);
    ASSERT_TRUE(f->Analyze());
    f->Close();
    QFile::resize(path, QFileInfo(path).size() / 2);
    try {
        f->Open(true);
        FAIL() << "no exception";
    } catch (const EStreamError& e) {
        EXPECT_TRUE(e.message().contains("missing or modified")) << e.message().toStdString();
    }
    EXPECT_FALSE(f->opened);
}

TEST_F(AvInputFileTest, StoredStreamOfAnotherKindIsAnInternalError)
{
    auto f = FileOf(DelayedTs());
    ASSERT_TRUE(f->Analyze());
    f->GetStreamItem(1)->st_stream_type = kStreamKindSubtitle;
    EXPECT_THROW(f->Open(false), EAssertionFailed);
    EXPECT_FALSE(f->opened);
    // A stored list shorter than the file's.
    auto g = FileOf(DelayedTs());
    ASSERT_TRUE(g->Analyze());
    g->streams().Delete(1);
    EXPECT_THROW(g->Open(false), EAssertionFailed);
}

TEST(AvInputCompatible, Table)
{
    auto make = [](EAVFileType type, std::vector<std::pair<int, int>> streams) {
        auto f = std::make_unique<TAv_input_file>();
        f->av_file_type = type;
        for (auto [kind, channels] : streams) {
            auto* s = static_cast<Tinput_stream*>(f->streams().Add());
            s->st_stream_type = kind;
            s->Channels = channels;
        }
        return f;
    };
    const int V = kStreamKindVideo, A = kStreamKindAudio, S = kStreamKindSubtitle;
    const struct {
        const char* name;
        std::unique_ptr<TAv_input_file> a, b;
        bool expected;
    } rows[] = {
        {"6+2 vs 2+6", make(AVF_AUDIOVIDEO, {{V, 0}, {A, 6}, {A, 2}}),
         make(AVF_AUDIOVIDEO, {{V, 0}, {A, 2}, {A, 6}}), true},
        {"6+2 vs 2+2", make(AVF_AUDIOVIDEO, {{V, 0}, {A, 6}, {A, 2}}),
         make(AVF_AUDIOVIDEO, {{V, 0}, {A, 2}, {A, 2}}), false},
        {"other type", make(AVF_AUDIOVIDEO, {{A, 2}}), make(AVF_AUDIO, {{A, 2}}), false},
        {"video not compared", make(AVF_VIDEO, {{V, 0}}), make(AVF_VIDEO, {{V, 0}, {V, 0}}), true},
        {"subtitle any", make(AVF_VIDEO, {{V, 0}, {S, 0}}), make(AVF_VIDEO, {{S, 0}}), true},
        {"more in other", make(AVF_AUDIO, {{A, 2}}), make(AVF_AUDIO, {{A, 2}, {A, 6}}), true},
        {"fewer in other", make(AVF_AUDIO, {{A, 2}, {A, 6}}), make(AVF_AUDIO, {{A, 2}}), false},
        {"subtitle files", make(AVF_SUBTITLE, {{S, 0}}), make(AVF_SUBTITLE, {{S, 0}, {S, 0}}),
         false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(r.a->IsCompatible(r.b.get()), r.expected) << r.name;
}

TEST(AvInputFileState, AssignCopiesThePaletteAndTextsFollowTranslate)
{
    TAv_input_file a, b;
    a.Palette().AddColor(0xFF123456);
    a.duration_from_file = int64_t(3723) * 1000000 + 45000;
    b.Assign(a);
    EXPECT_EQ(b.Palette().color_used(), 1);
    EXPECT_EQ(b.Palette().GetColor(0), 0xFF123456u);
    EXPECT_EQ(b.DurationText(), "01:02:03.045");
    QString text;
    b.OnTranslate = [](TAv_input_file*, QString& t) { t = t.toUpper(); };
    b.Translate("Opening file ", text);
    EXPECT_EQ(text, "OPENING FILE ");
}

}  // namespace
}  // namespace kf

namespace kf {
namespace {

using namespace kf::test;
using namespace kf::avtest;

class AvInputSubtitleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        RegisterInputPlugins();
        SetFFmpegLogHook([](int, const QByteArray&) {});
    }
    static void TearDownTestSuite()
    {
        SetFFmpegLogging(false);
        SetFFmpegLogHook(nullptr);
    }
};

TEST_F(AvInputSubtitleTest, SubRipFileOpensThroughTheSubtitleModel)
{
    const QString srt = DataDir() + "/subtitles/sample.srt";
    auto f = std::make_unique<TAv_input_file>();
    TFileCluster cluster;
    cluster.LoadFromFileName(srt);
    f->SetFile_Cluster(cluster);
    ASSERT_TRUE(f->Analyze());
    EXPECT_EQ(f->av_file_type, AVF_SUBTITLE);
    ASSERT_EQ(f->streams().Count(), 1);
    f->TypeSettings().AddItem()->SetName("mine");
    // Mapped to a DVD stream, as the project does: only streams in use make events.
    f->streams().GetItem(0)->dest_stream_index = kDestSubPicture;
    ASSERT_TRUE(f->Open(true));
    ASSERT_NE(f->SubtitleFile(), nullptr);
    ASSERT_NE(f->FrameList(), nullptr);
    // As many events as ffprobe lists packets.
    EXPECT_EQ(f->FrameList()->Count(), Probe(srt, {"-show_packets"})["packets"].toArray().size());
    EXPECT_EQ(f->streams().GetItem(0)->Width, 720);
    EXPECT_EQ(f->streams().GetItem(0)->Height, 480);  // no titleset: not PAL
    TTypeSettingList& styles = f->SubtitleFile()->TypeSettings();
    ASSERT_GE(styles.Count(), 1);
    EXPECT_TRUE(styles.FindStyle("mine").Name() == "mine");
    for (int i = 0; i < styles.Count(); ++i) {
        EXPECT_EQ(styles.GetItem(i)->RenderResX(), 720);
        EXPECT_EQ(styles.GetItem(i)->RenderResY(), 480);
    }
    EXPECT_TRUE(f->Close());
    EXPECT_EQ(f->SubtitleFile(), nullptr);
    EXPECT_FALSE(f->opened);
}

TEST_F(AvInputSubtitleTest, TextTrackDecoderGetsTheFileStyles)
{
    const QString mkv = FfmpegFixture(
        "in1_text.mkv", VideoSource() + QStringList{"-i", DataDir() + "/subtitles/sample.srt",
                                                    "-map", "0:v", "-map", "1:s", "-c:v", "libx264",
                                                    "-preset", "ultrafast", "-c:s", "srt"});
    auto f = std::make_unique<TAv_input_file>();
    TFileCluster cluster;
    cluster.LoadFromFileName(mkv);
    f->SetFile_Cluster(cluster);
    ASSERT_TRUE(f->Open(false));
    ASSERT_EQ(f->StreamCount(), 2);
    const TAV_Input_Stream* s = f->GetStreamItem(1);
    EXPECT_EQ(s->st_codec_id, uint32_t(CODEC_ID_TEXT));
    EXPECT_EQ(s->Width, 320);  // the reference stream's size
    ASSERT_TRUE(f->OpenDecoders());
    ASSERT_TRUE(s->DecoderOpen());
    EXPECT_TRUE(s->Decoder()->IsOwn());
    EXPECT_EQ(SubtitleStyleListOf(s->Decoder()->Context()), &f->TypeSettings());
}

}  // namespace
}  // namespace kf

namespace kf {
namespace {

using namespace kf::test;
using namespace kf::avtest;

class AvInputBadInputTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        RegisterInputPlugins();
        SetFFmpegLogHook([](int, const QByteArray&) {});
    }
    static void TearDownTestSuite()
    {
        SetFFmpegLogging(false);
        SetFFmpegLogHook(nullptr);
    }

    // Everything a source goes through; any outcome but a crash or a read
    // out of bounds is fine.
    static void RunEverything(const QString& path)
    {
        auto f = std::make_unique<TAv_input_file>();
        TFileCluster cluster;
        cluster.LoadFromFileName(path);
        f->SetFile_Cluster(cluster);
        try {
            if (!f->Analyze())
                return;
            for (int i = 0; i <= f->StreamCount(); ++i)
                f->StreamDescription(i);
            f->ScanDuration();
            if (!f->Open(true) || !f->OpenDecoders())
                return;
            AvPacketPtr p = MakeAvPacket();
            AvFramePtr frame = MakeAvFrame();
            TAV_Input_Stream* ref = f->GetStreamItem(f->reference_stream);
            TImageProcessing settings;
            settings.target_width = 720;
            settings.target_height = 576;
            if (ref)
                ref->SetupVideoProcessing(&settings, false, false);
            int32_t got = 0, changed = 0;
            auto picture = [&] {
                if (!got || !ref)
                    return;
                if (changed)
                    ref->SetupVideoProcessing(&settings, false, false);
                TAvPicture out;
                ref->ProcessPicture(frame.get(), out);
            };
            while (f->ReadPacket(p.get())) {
                if (p->stream_index == f->reference_stream) {
                    f->DecodeVideoPacket(p.get(), frame.get(), got, changed);
                    picture();
                }
                av_packet_unref(p.get());
            }
            AvPacketPtr empty = MakeAvPacket();
            for (int guard = 0; guard < 1000; ++guard) {
                f->DecodeVideoPacket(empty.get(), frame.get(), got, changed);
                picture();
                if (!got)
                    break;
            }
        } catch (const Error&) {
            // A member that changed or vanished is reported by exception.
        }
    }
};

TEST_F(AvInputBadInputTest, TruncatedAndDamagedSourcesNeverCrash)
{
    const QString sources[] = {PalWhole(), H264Aac(), DelayedTs(), ToneMp3()};
    int n = 0;
    for (const QString& source : sources) {
        const QByteArray bytes = ReadAll(source);
        ASSERT_FALSE(bytes.isEmpty());
        const QString ext = QFileInfo(source).suffix();
        std::vector<QByteArray> variants;
        // Exactly the probe size, a few cuts, and damage at pseudo-random places.
        for (qsizetype cut :
             {qsizetype(262144), qsizetype(1000), bytes.size() / 3, bytes.size() - 7})
            if (cut < bytes.size())
                variants.push_back(bytes.left(cut));
        uint32_t seed = 12345;
        for (int round = 0; round < 3; ++round) {
            QByteArray damaged = bytes;
            for (int k = 0; k < 40 * (round + 1); ++k) {
                seed = seed * 1664525u + 1013904223u;
                damaged[qsizetype(seed % uint32_t(damaged.size()))] = char(seed >> 24);
            }
            variants.push_back(damaged);
        }
        for (const QByteArray& v : variants) {
            SCOPED_TRACE(
                QString("%1 variant %2 (%3 bytes)").arg(source).arg(n).arg(v.size()).toStdString());
            RunEverything(WriteFixtureBytes(QString("in1_bad_%1.%2").arg(n++).arg(ext), v));
        }
    }
}

TEST_F(AvInputBadInputTest, FileOfExactlyTheProbeSizeIsRecognised)
{
    const QByteArray bytes = ReadAll(PalWhole());
    ASSERT_GT(bytes.size(), 262144);
    auto f = std::make_unique<TAv_input_file>();
    TFileCluster cluster;
    cluster.LoadFromFileName(WriteFixtureBytes("in1_probe_size.mpg", bytes.left(262144)));
    f->SetFile_Cluster(cluster);
    ASSERT_TRUE(f->Analyze());
    EXPECT_EQ(f->file_type, "mpeg");
    EXPECT_TRUE(f->HasVideo());
}

}  // namespace
}  // namespace kf

namespace kf {
namespace {

using namespace kf::test;
using namespace kf::avtest;

// Takes one packet at a time and gives two pictures for each; a packet sent
// while pictures wait is refused with EAGAIN, as FFmpeg's decoders may.
class TwoPicturesDecoder final : public IDecoder {
public:
    TwoPicturesDecoder() : m_ctx(avcodec_alloc_context3(nullptr)) {}
    AVCodecContext* Context() const override { return m_ctx.get(); }
    QString Name() const override { return "two"; }
    bool IsOwn() const override { return true; }
    int SendPacket(const AVPacket* packet) override
    {
        if (m_draining)
            return AVERROR_EOF;
        if (m_waiting > 0)
            return AVERROR(EAGAIN);
        if (!packet) {
            m_draining = true;
            return 0;
        }
        m_pts = packet->pts;
        m_waiting = 2;
        return 0;
    }
    int ReceiveFrame(AVFrame* frame) override
    {
        if (m_waiting == 0)
            return m_draining ? AVERROR_EOF : AVERROR(EAGAIN);
        frame->width = 320;
        frame->height = 240;
        frame->format = AV_PIX_FMT_YUV420P;
        frame->pts = m_pts * 2 + (2 - m_waiting);
        --m_waiting;
        return 0;
    }
    int DecodeSubtitle(AVSubtitle*, int*, const AVPacket*) override { return AVERROR(EINVAL); }
    void Flush() override { m_waiting = 0; }

private:
    AvCodecContextPtr m_ctx;
    int64_t m_pts = 0;
    int m_waiting = 0;
    bool m_draining = false;
};

TEST(AvInputDecoding, RefusedPacketIsKeptForTheNextCall)
{
    RegisterInputPlugins();
    SetFFmpegLogHook([](int, const QByteArray&) {});
    auto f = std::make_unique<TAv_input_file>();
    TFileCluster cluster;
    cluster.LoadFromFileName(PalWhole());
    f->SetFile_Cluster(cluster);
    ASSERT_TRUE(f->Analyze());
    TAV_Input_Stream* ref = f->GetStreamItem(f->reference_stream);
    ASSERT_NE(ref, nullptr);
    ref->SetDecoder(std::make_unique<TwoPicturesDecoder>());
    AvPacketPtr p = MakeAvPacket();
    AvFramePtr frame = MakeAvFrame();
    std::vector<int64_t> order;
    int32_t got = 0, changed = 0;
    for (int64_t i = 0; i < 5; ++i) {
        av_packet_unref(p.get());
        ASSERT_EQ(AvPacketSetData(p.get(), "x", 1), 0);
        p->pts = i;
        EXPECT_TRUE(f->DecodeVideoPacket(p.get(), frame.get(), got, changed));
        if (got)
            order.push_back(frame->pts);
    }
    AvPacketPtr empty = MakeAvPacket();
    for (int guard = 0; guard < 20; ++guard) {
        EXPECT_TRUE(f->DecodeVideoPacket(empty.get(), frame.get(), got, changed));
        if (!got)
            break;
        order.push_back(frame->pts);
    }
    const std::vector<int64_t> expected{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(order, expected);
    SetFFmpegLogging(false);
    SetFFmpegLogHook(nullptr);
}

}  // namespace
}  // namespace kf

namespace kf {
namespace {

using namespace kf::test;

// A VobSub pair whose units are never decoded here: ffmpeg copies them into
// Matroska with the index header as the track's private data.
QString VobSubMkv(const QString& name)
{
    const QString base = FixtureDir() + "/" + name;
    std::vector<VobSubUnit> units(2);
    for (int i = 0; i < 2; ++i) {
        units[size_t(i)].startMs = 500 + 1000 * i;
        units[size_t(i)].bytes = {0x00, 0x10, 0x00, 0x0C, 0x11, 0x22, 0x33, 0x44,
                                  0x00, 0x00, 0x00, 0x0C, 0x01, 0xFF, 0x00, 0x00};
    }
    const QString header =
        "size: 720x480\norg: 0, 0\npalette: 000000, ffffff, ff0000, 00ff00, 0000ff, 808080, "
        "101010, 202020, "
        "303030, 404040, 505050, 606060, 707070, 909090, a0a0a0, b0b0b0\n";
    if (!WriteVobSubPair(base, units, header, 1))
        return {};
    const QString mkv = base + ".mkv";
    const ToolResult r = RunTool(
        "ffmpeg", {"-y", "-v", "error", "-i", base + ".idx", "-map", "0", "-c:s", "copy", mkv});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    return r.ok() ? mkv : QString();
}

QString AssMkv()
{
    const QString ass =
        FfmpegFixture("in1_sample.ass", {"-i", DataDir() + "/subtitles/sample.srt"});
    return FfmpegFixture(
        "in1_ass.mkv",
        VideoSource() + QStringList{"-i", ass, "-map", "0:v", "-map", "1:s", "-c:v", "libx264",
                                    "-preset", "ultrafast", "-c:s", "ass"});
}

TEST(AvInputSsaTrack, HeaderStylesAndSizeAreTakenFromTheTrack)
{
    RegisterInputPlugins();
    SetFFmpegLogHook([](int, const QByteArray&) {});
    const QString mkv = AssMkv();
    auto f = std::make_unique<TAv_input_file>();
    TFileCluster cluster;
    cluster.LoadFromFileName(mkv);
    f->SetFile_Cluster(cluster);
    ASSERT_TRUE(f->Analyze());
    ASSERT_EQ(f->StreamCount(), 2);
    const TAV_Input_Stream* s = f->GetStreamItem(1);
    EXPECT_EQ(s->st_codec_id, uint32_t(CODEC_ID_SSA));
    // ffmpeg writes a script header with one style, "Default", at 384 x 288.
    ASSERT_GE(f->TypeSettings().Count(), 1);
    EXPECT_EQ(f->TypeSettings().FindStyle("Default").Name(), "Default");
    EXPECT_EQ(s->st->codecpar->width, 384);
    EXPECT_EQ(s->st->codecpar->height, 288);
    SetFFmpegLogging(false);
    SetFFmpegLogHook(nullptr);
}

}  // namespace
}  // namespace kf

namespace kf {
namespace {

using namespace kf::test;
using namespace kf::avtest;

TEST(AvInputVobSubTrack, IndexHeaderGivesSizeAndPalette)
{
    RegisterInputPlugins();
    SetFFmpegLogHook([](int, const QByteArray&) {});
    const QString mkv = VobSubMkv("in1_vobsub");
    ASSERT_FALSE(mkv.isEmpty());

    auto f = std::make_unique<TAv_input_file>();
    TFileCluster cluster;
    cluster.LoadFromFileName(mkv);
    f->SetFile_Cluster(cluster);
    ASSERT_TRUE(f->Analyze());
    ASSERT_EQ(f->StreamCount(), 1);
    const TAV_Input_Stream* s = f->GetStreamItem(0);
    ASSERT_EQ(s->st_codec_id, uint32_t(CODEC_ID_DVD_SUBTITLE));
    EXPECT_TRUE(s->Copy);
    EXPECT_EQ(s->Width, 720);
    EXPECT_EQ(s->Height, 480);
    ASSERT_FALSE(f->Palette().IsEmpty());
    EXPECT_EQ(f->Palette().GetColor(1) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(f->Palette().GetColor(2) & 0xFFFFFF, 0xFF0000u);

    // Reopened from the stored list: the same header is read again.
    f->Palette().Clear();
    ASSERT_TRUE(f->Open(false));
    EXPECT_EQ(f->GetStreamItem(0)->st->codecpar->width, 720);
    EXPECT_FALSE(f->Palette().IsEmpty());
    SetFFmpegLogging(false);
    SetFFmpegLogHook(nullptr);
}

}  // namespace
}  // namespace kf

namespace kf {
namespace {

TEST_F(AvInputBadInputTest, DamagedSubtitleTrackHeadersNeverCrash)
{
    const QString sources[] = {AssMkv(), VobSubMkv("in1_vobsub_bad")};
    int n = 0;
    for (const QString& source : sources) {
        const QByteArray bytes = ReadAll(source);
        ASSERT_FALSE(bytes.isEmpty());
        uint32_t seed = 777;
        for (int round = 0; round < 6; ++round) {
            // The track headers sit in the first few kilobytes.
            QByteArray damaged = bytes;
            const uint32_t span = uint32_t(std::min<qsizetype>(damaged.size(), 4096));
            for (int k = 0; k < 8 * (round + 1); ++k) {
                seed = seed * 1664525u + 1013904223u;
                damaged[qsizetype(seed % span)] = char(seed >> 24);
            }
            SCOPED_TRACE(QString("%1 round %2").arg(source).arg(round).toStdString());
            RunEverything(WriteFixtureBytes(QString("in1_badsub_%1.mkv").arg(n++), damaged));
        }
    }
}

}  // namespace
}  // namespace kf

namespace kf {
namespace {

TEST_F(AvInputFileTest, TitlesetIfoReadsItsTitleVobs)
{
    const QString disc = DvdauthorDiscFixture();
    ASSERT_FALSE(disc.isEmpty());
    auto f = FileOf(disc + "/VIDEO_TS/VTS_01_0.IFO");
    ASSERT_TRUE(f->Analyze());
    EXPECT_TRUE(f->is_dvd);
    EXPECT_EQ(f->file_type, "IFO/VOB/BUP");
    ASSERT_GE(f->ReadingCluster().Count(), 1);
    EXPECT_TRUE(f->ReadingCluster().Atoms(0).FileName().endsWith("VTS_01_1.VOB"));
    EXPECT_TRUE(f->HasVideo());
    // One member in the file's own cluster: no cluster lines.
    LogCatcher log;
    ASSERT_TRUE(f->Open(true));
    EXPECT_FALSE(log.Texts().contains("Cluster of files opened:"));
    EXPECT_TRUE(log.Texts().contains("Opening file \"" + disc + "/VIDEO_TS/VTS_01_0.IFO\""));
}

}  // namespace
}  // namespace kf

namespace kf {
namespace {

// A cover picture (a PNG stream marked as attached, larger than the video)
// is never the file's video: the reference is the H.264 stream and the
// length is the video's 2 s, not the single picture's.
TEST(AvInputCoverArt, AttachedPictureIsNoVideo)
{
    using namespace kf::test;
    const QString cover =
        FfmpegFixture("in_cover.png", {"-f", "lavfi", "-i", "testsrc=size=400x400", "-frames:v", "1"});
    const QString mp4 = FfmpegFixture(
        "in_cover.mp4", avtest::VideoSource() + QStringList{"-i", cover, "-map", "0:v", "-map", "1",
                                                            "-c:v", "libx264", "-preset",
                                                            "ultrafast", "-c:v:1", "png",
                                                            "-disposition:v:1", "attached_pic"});
    ASSERT_FALSE(mp4.isEmpty());
    RegisterInputPlugins();
    TFileCluster cluster;
    cluster.LoadFromFileName(mp4);
    TAv_input_file f;
    f.SetFile_Cluster(cluster);
    ASSERT_TRUE(f.Analyze());
    EXPECT_EQ(f.reference_stream, 0);
    EXPECT_TRUE(f.HasPlayableVideo());
    ASSERT_EQ(f.streams().Count(), 2);
    EXPECT_EQ(f.GetStreamItem(1)->st_stream_type, AVMEDIA_TYPE_ATTACHMENT);
    EXPECT_TRUE(f.GetStreamItem(1)->Unsupported);
    EXPECT_NEAR(f.duration_from_file / 1e6, 2.0, 0.1);
}

// A second video track whose first packet comes after the packets the probe
// counts (here 1250 of a 500 fps track before it) is no cover: the file
// goes on, and so may the track.
TEST(AvInputCoverArt, ATrackStartingAfterTheProbeIsNoCover)
{
    using namespace kf::test;
    const QString ts = FfmpegFixture(
        "in_late_track.ts",
        {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=500:duration=3", "-itsoffset", "2.5", "-f",
         "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=0.5", "-map", "0", "-map", "1",
         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-f", "mpegts"});
    ASSERT_FALSE(ts.isEmpty());
    RegisterInputPlugins();
    TFileCluster cluster;
    cluster.LoadFromFileName(ts);
    TAv_input_file f;
    f.SetFile_Cluster(cluster);
    ASSERT_TRUE(f.Analyze());
    ASSERT_EQ(f.streams().Count(), 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_FALSE(f.GetStreamItem(i)->Unsupported);
        EXPECT_FALSE(f.GetStreamItem(i)->cover_track);
    }
}

}  // namespace
}  // namespace kf
