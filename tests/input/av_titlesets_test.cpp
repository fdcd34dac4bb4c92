// The converter titleset's packet source: time rules over a scripted
// demuxer, real files in two segments, a SubRip file beside a video, delay
// alignment and the size budget.
#include "input/av_titlesets.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <QFileInfo>
#include <QTextStream>
#include <map>
#include <mutex>
#include <tuple>

#include "av_input_test_util.h"
#include "foundation/U_FFMPEG_DLL_Loader.h"
#include "foundation/ffmpeg_handles.h"
#include "foundation/ffmpeg_io.h"
#include "foundation/own_demuxer.h"
#include "input/input_plugins.h"

namespace kf {
namespace {

using namespace kf::test;

// ---- a demuxer serving a packet script --------------------------------------------------------
//
//   KFPKTSCRIPT
//   stream <video|audio|subtitle> <ffmpeg codec name> <rate> <frame size>
//   pkt <stream> <pts|n> <dts|n> <duration>
//
// Times are 1/90000 s. The rate is the sample rate of audio and the frame
// rate of video. FFmpeg is told to infer nothing, so the packets arrive as
// written.

constexpr char kMagic[] = "KFPKTSCRIPT";

struct ScriptPacket {
    int stream;
    int64_t pts, dts, duration;
};

class ScriptDemuxer : public TOwnDemuxer {
public:
    int ReadHeader(AVFormatContext* s) override
    {
        QByteArray text;
        uint8_t buf[4096];
        int n;
        while ((n = avio_read(s->pb, buf, sizeof buf)) > 0)
            text.append(reinterpret_cast<const char*>(buf), n);
        s->flags |= AVFMT_FLAG_NOFILLIN;
        const auto time = [](const QString& v) {
            return v == QLatin1String("n") ? int64_t(AV_NOPTS_VALUE) : v.toLongLong();
        };
        for (const QString& line : QString::fromUtf8(text).split('\n', Qt::SkipEmptyParts)) {
            const QStringList f = line.simplified().split(' ');
            if (f[0] == QLatin1String("stream") && f.size() == 5) {
                AVStream* st = avformat_new_stream(s, nullptr);
                st->time_base = {1, 90000};
                st->pts_wrap_bits = 64;
                AVCodecParameters* par = st->codecpar;
                const AVCodecDescriptor* d = avcodec_descriptor_get_by_name(f[2].toUtf8().constData());
                par->codec_id = d ? d->id : AV_CODEC_ID_NONE;
                par->codec_type = f[1] == QLatin1String("video")   ? AVMEDIA_TYPE_VIDEO
                                  : f[1] == QLatin1String("audio") ? AVMEDIA_TYPE_AUDIO
                                                                    : AVMEDIA_TYPE_SUBTITLE;
                if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
                    par->width = 64;
                    par->height = 48;
                    par->format = AV_PIX_FMT_YUV420P;
                    st->avg_frame_rate = st->r_frame_rate = {f[3].toInt(), 1};
                } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
                    par->sample_rate = f[3].toInt();
                    par->frame_size = f[4].toInt();
                    par->format = AV_SAMPLE_FMT_S16;
                    av_channel_layout_default(&par->ch_layout, 2);
                }
            } else if (f[0] == QLatin1String("pkt") && f.size() == 5) {
                m_packets.push_back({f[1].toInt(), time(f[2]), time(f[3]), f[4].toLongLong()});
            }
        }
        return s->nb_streams > 0 ? 0 : AVERROR_INVALIDDATA;
    }
    int ReadPacket(AVFormatContext*, AVPacket* packet) override
    {
        if (m_next >= m_packets.size())
            return AVERROR_EOF;
        const ScriptPacket& p = m_packets[m_next++];
        if (av_new_packet(packet, 4) < 0)
            return AVERROR(ENOMEM);
        std::fill(packet->data, packet->data + 4, uint8_t(0));
        packet->stream_index = p.stream;
        packet->pts = p.pts;
        packet->dts = p.dts;
        packet->duration = p.duration;
        packet->pos = int64_t(m_next);
        return 0;
    }
    int ReadSeek(AVFormatContext*, int, int64_t, int) override
    {
        m_next = 0;
        return 0;
    }

private:
    std::vector<ScriptPacket> m_packets;
    size_t m_next = 0;
};

int ScriptProbe(const AVProbeData* pd)
{
    return pd->buf_size >= int(sizeof kMagic) - 1 && memcmp(pd->buf, kMagic, sizeof kMagic - 1) == 0
               ? AVPROBE_SCORE_MAX
               : 0;
}

TOwnInputFormat g_scriptFormat;

void RegisterScriptDemuxer()
{
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterInputPlugins();
        TOwnDemuxerInfo info{"kfscript", "packet script", "kfs", AVFMT_NOFILE & 0, &ScriptProbe,
                             []() -> TOwnDemuxer* { return new ScriptDemuxer; }, true};
        MakeOwnInputFormat(g_scriptFormat, info);
        RegisterDemuxer(&g_scriptFormat.format, true);
    });
}

// ---- shared set-up ----------------------------------------------------------------------------

class AvTitlesetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        RegisterScriptDemuxer();
        SetFFmpegLogHook([](int, const QByteArray&) {});
    }
    static void TearDownTestSuite()
    {
        SetFFmpegLogging(false);
        SetFFmpegLogHook(nullptr);
    }

    Tav_titleset* NewTitleset()
    {
        auto* ts = dynamic_cast<Tav_titleset*>(project.AddTitleset());
        EXPECT_NE(ts, nullptr);
        return ts;
    }
    // A source at segment pos in lane, analysed and opened as the engine does.
    static TAv_input_file* AddOpened(Tav_titleset* ts, const QString& path, int lane, int pos)
    {
        auto* f = dynamic_cast<TAv_input_file*>(ts->FileSet().AddItem());
        EXPECT_NE(f, nullptr);
        TFileCluster cluster;
        cluster.LoadFromFileName(path);
        f->SetFile_Cluster(cluster);
        f->Queue_ID = lane;
        f->Queue_Pos = uint16_t(pos);
        EXPECT_TRUE(f->Analyze()) << path.toStdString();
        EXPECT_TRUE(f->Open(true)) << path.toStdString();
        return f;
    }

    TAvConv_titlesets project;
};

TEST_F(AvTitlesetTest, ClassesOfTheConversionProject)
{
    Tav_titleset* ts = NewTitleset();
    ASSERT_NE(ts, nullptr);
    EXPECT_EQ(project.GetTitleset(0), ts);
    EXPECT_EQ(project.GetTitleset(1), nullptr);
    EXPECT_EQ(ts->segment, -1);
    EXPECT_EQ(ts->last_video_time, 0);
    EXPECT_NE(dynamic_cast<TAv_input_file*>(ts->FileSet().AddItem()), nullptr);
    EXPECT_NE(dynamic_cast<TAV_output_stream*>(ts->output().video().AddLimited()), nullptr);
    EXPECT_NE(dynamic_cast<TAV_output_stream*>(ts->output().audio().AddLimited()), nullptr);
}

// ---- time rules -------------------------------------------------------------------------------

constexpr int64_t kAny = INT64_MIN + 1;

struct Stamp {
    int64_t current;
    bool hasTime;
    int64_t duration;
    int64_t delta = kAny;
};

struct RuleCase {
    const char* name;
    const char* script;  // after the magic line
    int probe;           // stream whose packets are checked
    std::vector<Stamp> want;
    bool dropLastStreamItem = false;
};

// 3600 ticks = 40 ms.
const RuleCase kRules[] = {
    {"backward",
     "stream video mpeg2video 25 0\npkt 0 0 n 3600\npkt 0 3600 n 3600\npkt 0 1800 n 3600\n", 0,
     {{0, true, 40000, 0}, {40000, true, 40000, 40000}, {80000, false, 40000, 0}}},
    {"equal", "stream video mpeg2video 25 0\npkt 0 0 n 3600\npkt 0 3600 n 3600\npkt 0 3600 n 3600\n",
     0, {{0, true, 40000}, {40000, true, 40000}, {80000, false, 40000}}},
    {"nine hours ahead",
     "stream video mpeg2video 25 0\npkt 0 0 n 3600\npkt 0 3600 n 3600\npkt 0 2916003600 n 3600\n",
     0, {{0, true, 40000}, {40000, true, 40000}, {80000, false, 40000}}},
    {"seven hours ahead",
     "stream video mpeg2video 25 0\npkt 0 0 n 3600\npkt 0 2268000000 n 3600\n", 0,
     {{0, true, 40000}, {25200000000, true, 40000, 25200000000}}},
    {"dts stands in for pts", "stream video mpeg2video 25 0\npkt 0 0 n 3600\npkt 0 n 7200 3600\n",
     0, {{0, true, 40000}, {80000, true, 40000, 80000}}},
    {"no time takes the previous end",
     "stream video mpeg2video 25 0\npkt 0 0 n 3600\npkt 0 n n 3600\n", 0,
     {{0, true, 40000}, {40000, false, 40000}}},
    {"video without duration lasts a frame", "stream video mpeg2video 25 0\npkt 0 0 n 0\n", 0,
     {{0, true, 40000}}},
    {"negative time before any other is untimed",
     "stream video mpeg2video 25 0\npkt 0 -9000 n 3600\npkt 0 0 n 3600\n", 0,
     {{0, false, 40000}, {0, true, 40000}}},
    {"mp3 44.1 kHz", "stream video mpeg2video 25 0\nstream audio mp3 44100 0\npkt 1 0 n 0\n", 1,
     {{0, true, 26122}}},
    {"dts 48 kHz", "stream video mpeg2video 25 0\nstream audio dts 48000 0\npkt 1 0 n 0\n", 1,
     {{0, true, 10667}}},
    {"frame size 4608 at 44.1 kHz",
     "stream video mpeg2video 25 0\nstream audio flac 44100 4608\npkt 1 0 n 0\n", 1,
     {{0, true, 104489}}},
    {"mp3 without sample rate", "stream video mpeg2video 25 0\nstream audio mp3 0 0\npkt 1 0 n 0\n",
     1, {{0, true, 32000}}},
    {"audio duration follows the stream's average",
     "stream video mpeg2video 25 0\nstream audio mp2 48000 1152\npkt 1 0 n 0\npkt 1 2160 n 0\n", 1,
     {{0, true, 24000}, {24000, true, 24000}}},
    {"text subtitle behind the video",
     "stream video mpeg2video 25 0\nstream subtitle text 0 0\npkt 0 0 n 3600\npkt 0 900000 n "
     "3600\npkt 1 720000 n 90000\n",
     1, {{9960000, true, 1000000}}},
    {"subtitle without time",
     "stream video mpeg2video 25 0\nstream subtitle text 0 0\npkt 0 0 n 3600\npkt 0 900000 n "
     "3600\npkt 1 n n 0\n",
     1, {{10000000, false, 0}}},
    {"subtitle going back is skipped",
     "stream video mpeg2video 25 0\nstream subtitle text 0 0\npkt 0 0 n 3600\npkt 1 90000 n "
     "180000\npkt 1 180000 n 90000\npkt 1 360000 n 90000\n",
     1, {{1000000, true, 2000000}, {4000000, true, 1000000}}},
    {"unknown stream is skipped",
     "stream video mpeg2video 25 0\nstream audio mp2 48000 1152\npkt 1 0 n 2160\npkt 0 0 n "
     "3600\npkt 1 2160 n 2160\npkt 0 3600 n 3600\n",
     0, {{0, true, 40000}, {40000, true, 40000}}, true},
};

class TimeRule : public AvTitlesetTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(TimeRule, Stamps)
{
    const RuleCase& c = GetParam();
    QString name = QString::fromUtf8(c.name).replace(' ', '_');
    const QString path = WriteFixtureBytes(QStringLiteral("tsrule_%1.kfs").arg(name),
                                           QByteArray(kMagic) + "\n" + c.script);
    Tav_titleset* ts = NewTitleset();
    TAv_input_file* f = AddOpened(ts, path, 0, 0);
    ASSERT_EQ(f->iformat, &g_scriptFormat.format);
    if (c.dropLastStreamItem)
        f->streams().Delete(f->streams().Count() - 1);

    TSub_Palette palette;
    ts->PrepareInputs(palette);
    AvPacketPtr packet = MakeAvPacket();
    std::vector<Stamp> got;
    std::vector<int64_t> nextTimes;
    int64_t delta = -1;
    bool newSegment = false;
    int served = 0;
    while (TAV_Input_Stream* s = ts->ReadPacket(packet.get(), delta, newSegment, &palette)) {
        EXPECT_EQ(newSegment, served++ == 0);
        if (packet->stream_index != c.probe)
            continue;
        got.push_back({s->current_time, s->has_time, s->duration, delta});
        nextTimes.push_back(s->next_time);
        EXPECT_EQ(f->current_time, s->next_time);
    }
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].current, c.want[i].current);
        EXPECT_EQ(got[i].hasTime, c.want[i].hasTime);
        EXPECT_EQ(got[i].duration, c.want[i].duration);
        if (c.want[i].delta != kAny)
            EXPECT_EQ(got[i].delta, c.want[i].delta);
        // An untimed subtitle lasts a second.
        const int64_t expectedEnd =
            c.want[i].duration == 0 ? got[i].current + 1000000 : got[i].current + got[i].duration;
        EXPECT_EQ(nextTimes[i], expectedEnd);
    }
    // Every further call answers none.
    EXPECT_EQ(ts->ReadPacket(packet.get(), delta, newSegment, &palette), nullptr);
    EXPECT_EQ(ts->segment, 1);
}

INSTANTIATE_TEST_SUITE_P(Rules, TimeRule, ::testing::ValuesIn(kRules),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

TEST(AvTitlesetDurations, DefaultAudioDurationNeverDividesByNothing)
{
    EXPECT_EQ(DefaultAudioPacketDuration(CODEC_ID_MP3, {0, 1}, 0, 44100), 26122);
    EXPECT_EQ(DefaultAudioPacketDuration(CODEC_ID_MP3, {0, 1}, 1152, 48000), 24000);
    EXPECT_EQ(DefaultAudioPacketDuration(CODEC_ID_DTS, {0, 1}, 0, 48000), 10667);
    EXPECT_EQ(DefaultAudioPacketDuration(CODEC_ID_DTS, {0, 1}, 0, 0), 32000);
    EXPECT_EQ(DefaultAudioPacketDuration(CODEC_ID_MP3, {0, 1}, 0, 0), 32000);
    EXPECT_EQ(DefaultAudioPacketDuration(CODEC_ID_AC3, {1, 25}, 1536, 48000), 40000);
    // 64-bit products: a large frame at a low rate.
    EXPECT_EQ(DefaultAudioPacketDuration(CODEC_ID_AC3, {0, 0}, 65535, 8000), 8191875);
}

}  // namespace
}  // namespace kf
