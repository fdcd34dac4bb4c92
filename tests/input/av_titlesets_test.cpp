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
#include <QJsonArray>
#include <QTextStream>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <tuple>
#include <vector>

#include "av_input_test_util.h"
#include "foundation/U_FFMPEG_DLL_Loader.h"
#include "foundation/ffmpeg_handles.h"
#include "foundation/ffmpeg_io.h"
#include "foundation/own_demuxer.h"
#include "input/input_plugins.h"
#include "model/U_IFO.h"
#include "model/menu_templates.h"
#include "support/dvd_fixture_disc.h"

#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <dvdread/ifo_types.h>

namespace kf {
namespace {

using namespace kf::test;
using namespace kf::avtest;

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
// The same script served as a format whose clock may step (as transport and
// program streams are).
constexpr char kSteppingMagic[] = "KFPKTSCRIPT-TS";

// One pkt line of the script, still in 90 kHz ticks. pts and dts hold AV_NOPTS_VALUE where the
// script says n, and a duration of 0 stands for none given.
struct ScriptPacket {
    int stream;
    int64_t pts, dts, duration;
};

// ReadHeader parses the whole script into m_packets before the first packet is asked for.
// ReadPacket then hands the entries out in file order, and m_next is the only state that moves
// afterwards.
class ScriptDemuxer : public TOwnDemuxer {
public:
    int ReadHeader(AVFormatContext* s) override
    {
        QByteArray text;
        uint8_t buf[4096];
        int n;
        // Reads until avio_read answers 0 or an error. Both end the loop alike, and whatever
        // arrived before is parsed.
        while ((n = avio_read(s->pb, buf, sizeof buf)) > 0)
            text.append(reinterpret_cast<const char*>(buf), n);
        // Without this flag libavformat may work out missing timestamps and durations itself, and
        // the cases written with n or with a duration of 0 would no longer reach the titleset as
        // gaps.
        s->flags |= AVFMT_FLAG_NOFILLIN;
        // A number that cannot be parsed becomes 0, not an error, so a typing mistake in a script
        // shows up as a packet at time 0.
        const auto time = [](const QString& v) {
            return v == QLatin1String("n") ? int64_t(AV_NOPTS_VALUE) : v.toLongLong();
        };
        for (const QString& line : QString::fromUtf8(text).split('\n', Qt::SkipEmptyParts)) {
            // split gives at least one element even for a blank line, so f[0] can be read. The
            // magic line passes through here too and matches neither keyword. A line with the
            // wrong number of fields is ignored without a message.
            const QStringList f = line.simplified().split(' ');
            if (f[0] == QLatin1String("stream") && f.size() == 5) {
                AVStream* st = avformat_new_stream(s, nullptr);
                st->time_base = {1, 90000};
                // With 64 bits libavformat sees no wrapping clock to correct. The nine-hour stamp
                // 2916003600 would fit in the usual 33 bits (limit 8589934592), but
                // 9223372036854775000 of the "absurd time" case would not.
                st->pts_wrap_bits = 64;
                AVCodecParameters* par = st->codecpar;
                const AVCodecDescriptor* d = avcodec_descriptor_get_by_name(f[2].toUtf8().constData());
                // A codec name FFmpeg does not know leaves the stream without a codec; the header
                // is still accepted.
                par->codec_id = d ? d->id : AV_CODEC_ID_NONE;
                // Whatever is neither video nor audio counts as a subtitle, misspelt words
                // included.
                par->codec_type = f[1] == QLatin1String("video")   ? AVMEDIA_TYPE_VIDEO
                                  : f[1] == QLatin1String("audio") ? AVMEDIA_TYPE_AUDIO
                                                                    : AVMEDIA_TYPE_SUBTITLE;
                // The parameters are set by hand because the packets carry four zero bytes, from
                // which no decoder or parser could learn them.
                if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
                    par->width = 64;
                    par->height = 48;
                    par->format = AV_PIX_FMT_YUV420P;
                    // The rate gives the length of a picture that has none of its own: at 25 the
                    // case "video without duration lasts a frame" expects 1/25 s = 40000 µs.
                    st->avg_frame_rate = st->r_frame_rate = {f[3].toInt(), 1};
                } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
                    par->sample_rate = f[3].toInt();
                    // May be 0, which leaves the packet length to be derived from the codec. The
                    // mp3 case at 44100 Hz expects 26122 µs, the length of 1152 samples.
                    par->frame_size = f[4].toInt();
                    par->format = AV_SAMPLE_FMT_S16;
                    av_channel_layout_default(&par->ch_layout, 2);
                }
            } else if (f[0] == QLatin1String("pkt") && f.size() == 5) {
                // The stream number of a pkt line counts the stream lines from 0, as
                // avformat_new_stream numbers streams in the order they are created. It is stored
                // unchecked.
                m_packets.push_back({f[1].toInt(), time(f[2]), time(f[3]), f[4].toLongLong()});
            }
        }
        // A script without a valid stream line fails to open, even if it has packets.
        return s->nb_streams > 0 ? 0 : AVERROR_INVALIDDATA;
    }
    int ReadPacket(AVFormatContext*, AVPacket* packet) override
    {
        // The cursor stays at the end, so further reads keep answering end of file until a seek
        // resets it.
        if (m_next >= m_packets.size())
            return AVERROR_EOF;
        const ScriptPacket& p = m_packets[m_next++];
        // The four bytes only give the packet a size above 0. av_new_packet leaves them
        // uninitialised, hence the fill below.
        if (av_new_packet(packet, 4) < 0)
            return AVERROR(ENOMEM);
        std::fill(packet->data, packet->data + 4, uint8_t(0));
        packet->stream_index = p.stream;
        packet->pts = p.pts;
        packet->dts = p.dts;
        packet->duration = p.duration;
        // m_next has already moved on, so pos is the packet's number counted from 1 and not a byte
        // offset into the script.
        packet->pos = int64_t(m_next);
        return 0;
    }
    // Ignores the stream, the target and the flags: a seek to whatever place goes back to the
    // first packet and reports success.
    int ReadSeek(AVFormatContext*, int, int64_t, int) override
    {
        m_next = 0;
        return 0;
    }

private:
    std::vector<ScriptPacket> m_packets;
    size_t m_next = 0;
};

// The magic line, ended by its newline.
bool HasMagicLine(const AVProbeData* pd, const char* magic)
{
    // The size must exceed the magic's length, not just reach it, because the byte behind it is
    // read as well. That newline keeps the two formats apart: "KFPKTSCRIPT" is also the beginning
    // of "KFPKTSCRIPT-TS", where a '-' stands in its place.
    const size_t n = strlen(magic);
    return pd->buf_size > int(n) && memcmp(pd->buf, magic, n) == 0 && pd->buf[n] == '\n';
}

int ScriptProbe(const AVProbeData* pd)
{
    // The two probes can both answer the maximum score because no file satisfies both of them.
    return HasMagicLine(pd, kMagic) ? AVPROBE_SCORE_MAX : 0;
}

int SteppingScriptProbe(const AVProbeData* pd)
{
    return HasMagicLine(pd, kSteppingMagic) ? AVPROBE_SCORE_MAX : 0;
}

// RegisterDemuxer receives the address of the format member, and TimeRule compares iformat with
// that same address. These objects therefore live at namespace scope and must not be copied or
// moved after registration.
TOwnInputFormat g_scriptFormat;
TOwnInputFormat g_steppingScriptFormat;

void RegisterScriptDemuxer()
{
    // SetUpTestSuite runs once for AvTitlesetTest and again for the TimeRule suite derived from
    // it, while the formats are to be built and registered only once per process.
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterInputPlugins();
        TOwnDemuxerInfo info{"kfscript", "packet script", "kfs", 0, &ScriptProbe,
                             []() -> TOwnDemuxer* { return new ScriptDemuxer; }, true};
        MakeOwnInputFormat(g_scriptFormat, info);
        RegisterDemuxer(&g_scriptFormat.format, true);
        // The same ScriptDemuxer class serves this format. What differs for libavformat is the
        // name, the extension, the probe and AVFMT_TS_DISCONT, the flag by which a format declares
        // that its timestamps may jump.
        TOwnDemuxerInfo stepping{"kfscriptts",
                                 "packet script, clock may step",
                                 "kfst",
                                 AVFMT_TS_DISCONT,
                                 &SteppingScriptProbe,
                                 []() -> TOwnDemuxer* { return new ScriptDemuxer; },
                                 true};
        MakeOwnInputFormat(g_steppingScriptFormat, stepping);
        RegisterDemuxer(&g_steppingScriptFormat.format, true);
    });
}

// ---- shared set-up ----------------------------------------------------------------------------

class AvTitlesetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        RegisterScriptDemuxer();
        // The hook discards the messages it is given, which keeps FFmpeg's remarks about the odd
        // scripts out of the test output.
        SetFFmpegLogHook([](int, const QByteArray&) {});
    }
    static void TearDownTestSuite()
    {
        // Undoes the set-up, so that suites run later in the same executable do not inherit this
        // hook.
        SetFFmpegLogging(false);
        SetFFmpegLogHook(nullptr);
    }

    // The titleset belongs to the fixture's project and is not to be deleted by the test. A second
    // call adds another titleset to the same project. A failed cast is reported but does not stop
    // the caller, which still receives the null pointer.
    Tav_titleset* NewTitleset()
    {
        auto* ts = dynamic_cast<Tav_titleset*>(project.AddTitleset());
        EXPECT_NE(ts, nullptr);
        return ts;
    }
    // A source at segment pos in lane, analysed and opened as the engine does.
    static TAv_input_file* AddOpened(Tav_titleset* ts, const QString& path, int lane, int pos,
                                     const std::function<void(TAv_input_file*)>& beforeOpen = {})
    {
        auto* f = dynamic_cast<TAv_input_file*>(ts->FileSet().AddItem());
        EXPECT_NE(f, nullptr);
        TFileCluster cluster;
        cluster.LoadFromFileName(path);
        f->SetFile_Cluster(cluster);
        // The lane and the position place the file: files with the same position are read side by
        // side as one segment, and the next position follows when they are finished.
        f->Queue_ID = lane;
        f->Queue_Pos = uint16_t(pos);
        EXPECT_TRUE(f->Analyze()) << path.toStdString();
        // The callback runs between Analyze and Open because the streams it wants to change are
        // known only after the analysis, and their settings have to be in place when the file is
        // opened.
        if (beforeOpen)
            beforeOpen(f);
        // A failure marks the test as failed, yet the file is still returned, so the caller goes
        // on with a source that may not be open.
        EXPECT_TRUE(f->Open(true)) << path.toStdString();
        return f;
    }

    // GoogleTest builds a new fixture object for each test, so a test starts with an empty
    // project.
    TAvConv_titlesets project;
};

// The other tests cast the objects of the project to these derived classes, so a change in what
// the project creates shows up here first.
TEST_F(AvTitlesetTest, ClassesOfTheConversionProject)
{
    Tav_titleset* ts = NewTitleset();
    ASSERT_NE(ts, nullptr);
    EXPECT_EQ(project.GetTitleset(0), ts);
    EXPECT_EQ(project.GetTitleset(1), nullptr);
    // -1 means that no segment is loaded yet. PrepareInputs takes it to 0, and after the last
    // packet it equals the number of segments.
    EXPECT_EQ(ts->segment, -1);
    EXPECT_EQ(ts->last_video_time, 0);
    EXPECT_NE(dynamic_cast<TAv_input_file*>(ts->FileSet().AddItem()), nullptr);
    EXPECT_NE(dynamic_cast<TAV_output_stream*>(ts->output().video().AddLimited()), nullptr);
    EXPECT_NE(dynamic_cast<TAV_output_stream*>(ts->output().audio().AddLimited()), nullptr);
}

// ---- time rules -------------------------------------------------------------------------------

constexpr int64_t kAny = INT64_MIN + 1;

// What one packet left behind, in microseconds: the first three fields come from the stream it was
// served for, delta from ReadPacket's output argument. The same struct holds the expected and the
// observed values.
struct Stamp {
    int64_t current;
    bool hasTime;
    int64_t duration;
    // Rows that leave delta out do not check it. The marker is INT64_MIN + 1 and so differs from
    // AV_NOPTS_VALUE, which is INT64_MIN.
    int64_t delta = kAny;
};

// want lists only the packets served for the probed stream, in reading order. The script's other
// streams are there to move the clock that the probed one is measured against.
struct RuleCase {
    const char* name;
    const char* script;  // after the magic line
    int probe;           // stream whose packets are checked
    std::vector<Stamp> want;
    // Removes the last entry of the file's stream list after opening. The demuxer still delivers
    // packets of that stream, and ReadPacket has to pass over them.
    bool dropLastStreamItem = false;
    bool clockMayStep = false;  // served as a transport stream is
};

// 3600 ticks = 40 ms.
const RuleCase kRules[] = {
    // A picture coded after a later one keeps its own time; two seconds
    // back is a jump backwards, not taken.
    {"reordered picture",
     "stream video mpeg2video 25 0\npkt 0 0 n 3600\npkt 0 3600 n 3600\npkt 0 1800 n 3600\n", 0,
     {{0, true, 40000, 0}, {40000, true, 40000, 40000}, {20000, true, 40000, -20000}}},
    {"backward",
     "stream video mpeg2video 25 0\npkt 0 0 n 3600\npkt 0 270000 n 3600\npkt 0 90000 n 3600\n",
     0, {{0, true, 40000, 0}, {3000000, true, 40000}, {3040000, false, 40000, 0}}},
    // The first picture read is not the first shown: the line starts at the
    // earliest, and what was read moves along with it.
    {"earlier picture read later",
     "stream video mpeg2video 25 0\npkt 0 7200 n 3600\npkt 0 0 n 3600\npkt 0 3600 n 3600\n", 0,
     {{0, true, 40000}, {0, true, 40000}, {40000, true, 40000}}},
    {"sound going back is not taken",
     "stream video mpeg2video 25 0\nstream audio mp2 48000 1152\npkt 1 2160 n 2160\npkt 1 0 n "
     "2160\n",
     1, {{0, true, 24000}, {24000, false, 24000}}},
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
    {"sub-picture going back is skipped",
     "stream video mpeg2video 25 0\nstream subtitle dvd_subtitle 0 0\npkt 0 0 n 3600\npkt 1 90000 n "
     "180000\npkt 1 180000 n 90000\npkt 1 360000 n 90000\n",
     1, {{1000000, true, 2000000}, {4000000, true, 1000000}}},
    // Text events overlap: the one that starts inside another is kept.
    {"text event inside another is kept",
     "stream video mpeg2video 25 0\nstream subtitle text 0 0\npkt 0 0 n 3600\npkt 1 90000 n "
     "180000\npkt 1 180000 n 90000\npkt 1 360000 n 90000\n",
     1, {{1000000, true, 2000000}, {2000000, true, 1000000}, {4000000, true, 1000000}}},
    // A picture's time left out moves the line of pictures 40 ms off the
    // file's clock: the sub-pictures stay on theirs. A jump back of 10 s
    // taken out of the pictures moves them with it.
    {"sub-picture stays at a small drift",
     "stream video mpeg2video 25 0\nstream subtitle dvd_subtitle 0 0\npkt 0 0 n 3600\npkt 0 3600 "
     "n 3600\npkt 0 3600 n 3600\npkt 1 90000 n 90000\n",
     1, {{1000000, true, 1000000}}},
    {"sub-picture moves with a jump",
     "stream video mpeg2video 25 0\nstream subtitle dvd_subtitle 0 0\npkt 0 0 n 3600\npkt 0 "
     "900000 n 3600\npkt 0 3600 n 3600\npkt 1 180000 n 90000\n",
     1, {{12000000, true, 1000000}}},
    {"absurd time is not taken",
     "stream video mpeg2video 25 0\npkt 0 0 n 3600\npkt 0 9223372036854775000 n 3600\n", 0,
     {{0, true, 40000}, {40000, false, 40000}}},
    {"long subtitle keeps its length",
     "stream video mpeg2video 25 0\nstream subtitle text 0 0\npkt 0 0 n 3600\npkt 1 90000 n "
     "27000000\n",
     1, {{1000000, true, 300000000}}},
    {"unknown stream is skipped",
     "stream video mpeg2video 25 0\nstream audio mp2 48000 1152\npkt 1 0 n 2160\npkt 0 0 n "
     "3600\npkt 1 2160 n 2160\npkt 0 3600 n 3600\n",
     0, {{0, true, 40000}, {40000, true, 40000}}, true},
    // Where the clock may step back, sound whose decoding time is 0.5 ms
    // before the packet before it (a muxer's jitter) is no step back.
    {"sound jittering back in a transport stream",
     "stream video mpeg2video 25 0\nstream audio mp2 48000 1152\npkt 1 0 0 2160\npkt 1 2160 "
     "2160 2160\npkt 1 2115 2115 2160\n",
     1, {{0, true, 24000}, {24000, true, 24000}, {48000, false, 24000}}, false, true},
};

// GoogleTest finds this function by its name and uses it in failure messages; without it the
// parameter would be printed as raw bytes.
void PrintTo(const RuleCase& c, std::ostream* os)
{
    *os << c.name;
}

class TimeRule : public AvTitlesetTest, public ::testing::WithParamInterface<RuleCase> {};

// Writes the script to a file, reads it through the titleset and compares the probed stream packet
// by packet. In "backward" the stamps 0, 270000 and 90000 are 0 s, 3 s and 1 s. The third lies 2 s
// back and is refused, so it gets the end of the packet before it, 3000000 + 40000 = 3040000, with
// hasTime false and delta 0.
TEST_P(TimeRule, Stamps)
{
    const RuleCase& c = GetParam();
    QString name = QString::fromUtf8(c.name).replace(' ', '_');
    // The file name contains the case name, so cases running in parallel do not overwrite each
    // other's script.
    const QString path = WriteFixtureBytes(
        QStringLiteral("tsrule_%1.kfs").arg(name),
        QByteArray(c.clockMayStep ? kSteppingMagic : kMagic) + "\n" + c.script);
    Tav_titleset* ts = NewTitleset();
    TAv_input_file* f = AddOpened(ts, path, 0, 0);
    // Both kinds of script are saved with the extension kfs, so this also proves that the magic
    // line and not the file name selected the format. With the wrong one the clock rules under
    // test would be different.
    ASSERT_EQ(f->iformat,
              c.clockMayStep ? &g_steppingScriptFormat.format : &g_scriptFormat.format);
    // Done after opening, so the demuxer still knows the stream and only the titleset's own list
    // lacks it.
    if (c.dropLastStreamItem)
        f->streams().Delete(f->streams().Count() - 1);

    TSub_Palette palette;
    ts->PrepareInputs(palette);
    AvPacketPtr packet = MakeAvPacket();
    std::vector<Stamp> got;
    std::vector<int64_t> nextTimes;
    // Starts at a value that no row expects for its first packet, so a ReadPacket that left delta
    // untouched would fail the rows asking for 0.
    int64_t delta = -1;
    bool newSegment = false;
    int served = 0;
    while (TAV_Input_Stream* s = ts->ReadPacket(packet.get(), delta, newSegment, &palette)) {
        // One file makes one segment, so only the very first packet may announce a new one. The
        // count includes packets of other streams and therefore comes before the filter below.
        EXPECT_EQ(newSegment, served++ == 0);
        // Packets that are not checked still matter. In "sub-picture moves with a jump" the
        // picture at 3600 ticks (40 ms) is refused after one at 10 s and placed at 10040000, a
        // shift of 10 s. The sub-picture at 180000 ticks (2 s) is then expected at 12000000.
        if (packet->stream_index != c.probe)
            continue;
        // The values are copied at once because the next packet of the same stream overwrites
        // them. In "earlier picture read later" the picture at 80 ms opens the line and is
        // recorded as 0. The next one is earlier, becomes the new start and is 0 as well, and the
        // one at 40 ms then gets 40000.
        got.push_back({s->current_time, s->has_time, s->duration, delta});
        nextTimes.push_back(s->next_time);
        // The file's clock stands at the end of the packet just served, and this clock decides
        // which file is read next.
        EXPECT_EQ(f->current_time, s->next_time);
    }
    // Fatal on a mismatch, since the loop below indexes both lists with the same counter.
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].current, c.want[i].current);
        EXPECT_EQ(got[i].hasTime, c.want[i].hasTime);
        EXPECT_EQ(got[i].duration, c.want[i].duration);
        if (c.want[i].delta != kAny) {
            EXPECT_EQ(got[i].delta, c.want[i].delta);
        }
        // An untimed subtitle lasts a second.
        const int64_t expectedEnd =
            c.want[i].duration == 0 ? got[i].current + 1000000 : got[i].current + got[i].duration;
        // For "subtitle without time" the packet stands at 10000000 with a duration of 0, so its
        // end is expected at 11000000.
        EXPECT_EQ(nextTimes[i], expectedEnd);
    }
    // Every further call answers none.
    EXPECT_EQ(ts->ReadPacket(packet.get(), delta, newSegment, &palette), nullptr);
    // One past the only segment, which is how the titleset shows that it has finished.
    EXPECT_EQ(ts->segment, 1);
}

INSTANTIATE_TEST_SUITE_P(Rules, TimeRule, ::testing::ValuesIn(kRules),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // needs distinct names. "mp3 44.1 kHz" becomes "mp3_44_1_kHz", so two
                             // cases must not differ in punctuation alone.
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });


// ---- real files -------------------------------------------------------------------------------

QString MkvH264Aac()
{
    // The ultrafast preset turns B-frames off, and -bf 2 brings them back. TwoSegmentsInTimeOrder
    // needs them, because only then are pictures stored in an order other than the one they are
    // shown in.
    return FfmpegFixture("ts_h264_aac.mkv",
                         VideoSource("160x120", "25", 2) + ToneSource(44100, 2) +
                             QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2",
                                         "-c:a", "aac", "-b:a", "64k"});
}

QString Mp3Tone()
{
    return FfmpegFixture("ts_tone.mp3",
                         ToneSource(44100, 2) + QStringList{"-c:a", "libmp3lame", "-b:a", "64k"});
}

QString ProgramStream()
{
    // The vob muxer is named explicitly, as the extension mpg would select a different one.
    return FfmpegFixture("ts_ps.mpg", VideoSource("160x120", "25", 2) + ToneSource(48000, 2) +
                                          QStringList{"-c:v", "mpeg2video", "-b:v", "500k", "-c:a",
                                                      "mp2", "-f", "vob"});
}

// Packets per stream index as ffprobe reads them.
std::map<int, int> ProbePacketCounts(const QString& path)
{
    std::map<int, int> counts;
    // nb_read_packets is filled in only with -count_packets, which makes ffprobe read the file to
    // its end.
    const QJsonObject o =
        Probe(path, {"-count_packets", "-show_entries", "stream=index,nb_read_packets"});
    for (const QJsonValue v : o.value("streams").toArray())
        counts[v["index"].toInt()] = v["nb_read_packets"].toString().toInt();
    return counts;
}

// The budget asks for the originals' size before the job opens its inputs:
// the stored cluster answers then, the reading one once it is open.
TEST_F(AvTitlesetTest, ClusterSizeBeforeAndAfterOpening)
{
    Tav_titleset* ts = NewTitleset();
    const QString mkv = MkvH264Aac(), mp3 = Mp3Tone();
    const int64_t onDisk = QFileInfo(mkv).size() + QFileInfo(mp3).size();
    for (const QString& path : {mkv, mp3}) {
        auto* f = dynamic_cast<TAv_input_file*>(ts->FileSet().AddItem());
        ASSERT_NE(f, nullptr);
        TFileCluster cluster;
        cluster.LoadFromFileName(path);
        // Neither analysed nor opened: the size has to come from the cluster stored here.
        f->SetFile_Cluster(cluster);
    }
    EXPECT_EQ(ts->GetClusterSize(), onDisk);
    // A second titleset with the same files, so that the opened state is measured apart from the
    // first.
    Tav_titleset* opened = NewTitleset();
    AddOpened(opened, mkv, 0, 0);
    AddOpened(opened, mp3, 1, 0);
    EXPECT_EQ(opened->GetClusterSize(), onDisk);
}

TEST_F(AvTitlesetTest, TwoSegmentsInTimeOrder)
{
    Tav_titleset* ts = NewTitleset();
    const QString mkv = MkvH264Aac(), mp3 = Mp3Tone(), ps = ProgramStream();
    // Segment 0 holds the mkv in lane 0 and the mp3 in lane 1; segment 1 holds the program stream
    // alone.
    TAv_input_file* files[3] = {AddOpened(ts, mkv, 0, 0), AddOpened(ts, mp3, 1, 0),
                                AddOpened(ts, ps, 0, 1)};
    const QString paths[3] = {mkv, mp3, ps};

    TSub_Palette palette;
    ts->PrepareInputs(palette);
    EXPECT_EQ(ts->segment, 0);
    AvPacketPtr packet = MakeAvPacket();
    int64_t delta = 0;
    bool newSegment = false;
    std::map<std::pair<int, int>, int> counts;        // (file, stream) -> packets
    std::map<TAV_Input_Stream*, int64_t> lastTime;    // per stream, the latest accepted time
    std::vector<int64_t> mkvPictures;                 // the B-frame stream's times, µs
    std::vector<int> newSegmentAt;
    int served = 0, seg0Packets = 0;
    int64_t position = 0;
    const int64_t clusterSize = ts->GetClusterSize();
    EXPECT_EQ(clusterSize, QFileInfo(mkv).size() + QFileInfo(mp3).size() + QFileInfo(ps).size());
    TAv_input_file* first = nullptr;
    while (TAV_Input_Stream* s = ts->ReadPacket(packet.get(), delta, newSegment, &palette)) {
        auto* owner = dynamic_cast<TAv_input_file*>(s->GetOwnerFile());
        ASSERT_NE(owner, nullptr);
        if (!first)
            first = owner;
        // std::find answers the end for an unknown owner, which gives 3 and stops at the assertion
        // before the index is used.
        const int fileIndex = int(std::find(files, files + 3, owner) - files);
        ASSERT_LT(fileIndex, 3);
        // The program stream may deliver only while segment 1 is current, and the other two only
        // before that.
        EXPECT_EQ(fileIndex == 2, ts->segment == 1);
        ++counts[{fileIndex, packet->stream_index}];
        if (fileIndex < 2)
            ++seg0Packets;
        if (newSegment)
            newSegmentAt.push_back(served);
        // Accepted times go forward, but for pictures coded out of order,
        // which keep their own times a little behind the latest.
        if (s->has_time) {
            // Pictures may lie up to a second behind the latest one because B-frames are read
            // after the later pictures they depend on. Other streams must move strictly forward.
            const bool video = s->st_stream_type == AVMEDIA_TYPE_VIDEO;
            if (lastTime.count(s)) {
                if (video)
                    EXPECT_GT(s->current_time, lastTime[s] - 1000000) << "file " << fileIndex;
                else
                    EXPECT_GT(s->current_time, lastTime[s]) << "file " << fileIndex;
            }
            // Keeps the maximum and not the last time. After a B-frame the last time would be too
            // low, and a real step back could pass the check above.
            lastTime[s] = lastTime.count(s) ? std::max(lastTime[s], s->current_time)
                                            : s->current_time;
            if (video && fileIndex == 0)
                mkvPictures.push_back(s->current_time);
        } else if (fileIndex == 0 && s->st_stream_type == AVMEDIA_TYPE_VIDEO) {
            ADD_FAILURE() << "a picture of the B-frame stream without its time";
        }
        // The position covers the files of both segments. It must not fall when the segment
        // changes, nor pass the total size.
        const int64_t now = ts->GetReadPosition();
        EXPECT_GE(now, position);
        EXPECT_LE(now, clusterSize);
        position = now;
        ++served;
    }
    // Equal times at the start: the lower lane goes first.
    EXPECT_EQ(first, files[0]);
    // The first packet of each segment says so, no other.
    ASSERT_EQ(newSegmentAt.size(), 2u);
    EXPECT_EQ(newSegmentAt[0], 0);
    // Packets are numbered from 0, so the first one of segment 1 carries the number of packets
    // served in segment 0.
    EXPECT_EQ(newSegmentAt[1], seg0Packets);
    // Compares the counts stream by stream with ffprobe, so a lost or a repeated packet shows. A
    // stream that was never served is not in the map, and the lookup then creates it with 0.
    for (int f = 0; f < 3; ++f) {
        SCOPED_TRACE(paths[f].toStdString());
        for (const auto& [index, n] : ProbePacketCounts(paths[f]))
            EXPECT_EQ((counts[{f, index}]), n) << "stream " << index;
    }
    // Asked twice, because the end must be a lasting state and the segment number must not go on
    // rising with further calls.
    EXPECT_EQ(ts->ReadPacket(packet.get(), delta, newSegment, &palette), nullptr);
    EXPECT_EQ(ts->ReadPacket(packet.get(), delta, newSegment, &palette), nullptr);
    EXPECT_EQ(ts->segment, 2);

    // The pictures of the stream with B-frames carry the times ffprobe reads
    // for them, from its first picture on.
    const QJsonObject probed =
        Probe(mkv, {"-select_streams", "v:0", "-show_entries", "packet=pts_time"});
    std::vector<int64_t> want;
    for (const QJsonValue& p : probed[QStringLiteral("packets")].toArray())
        want.push_back(std::llround(p[QStringLiteral("pts_time")].toString().toDouble() * 1e6));
    // Both lists are in storage order, which B-frames make different from display order. After
    // sorting, want.front() is the earliest picture.
    std::sort(want.begin(), want.end());
    std::sort(mkvPictures.begin(), mkvPictures.end());
    ASSERT_EQ(mkvPictures.size(), want.size());
    // The titleset's line starts at 0 while the file's first picture may carry a later time, so
    // that time is subtracted. The tolerance of 1 µs covers rounding between time units.
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(double(mkvPictures[i]), double(want[i] - want.front()), 1.0) << "picture " << i;
}

// Every packet comes from the file furthest behind, the lower lane on a tie.
TEST_F(AvTitlesetTest, FileFurthestBehindIsRead)
{
    Tav_titleset* ts = NewTitleset();
    TAv_input_file* video = AddOpened(ts, MkvH264Aac(), 0, 0);
    TAv_input_file* audio = AddOpened(ts, Mp3Tone(), 1, 0);
    TSub_Palette palette;
    ts->PrepareInputs(palette);
    AvPacketPtr packet = MakeAvPacket();
    int64_t delta = 0;
    bool newSegment = false;
    int fromEach[2] = {};
    for (;;) {
        // Noted before the call, since serving a packet moves the clock of the file it came from.
        const int64_t before[2] = {video->current_time, audio->current_time};
        TAV_Input_Stream* s = ts->ReadPacket(packet.get(), delta, newSegment, &palette);
        if (!s)
            break;
        // A file that ran out during the call was passed over.
        const bool done[2] = {video->end_of_file, audio->end_of_file};
        const int which = s->GetOwnerFile() == video ? 0 : 1;
        ++fromEach[which];
        // Once the other file has ended it is no longer a candidate, and its clock says nothing
        // about the choice.
        if (!done[1 - which]) {
            // The two comparisons differ because of the tie rule. With both clocks at 0 the video
            // in lane 0 is read, so the audio in lane 1 may be chosen only when it is strictly
            // behind.
            if (which == 0)
                EXPECT_LE(before[0], before[1]);
            else
                EXPECT_LT(before[1], before[0]);
        }
    }
    // Makes sure the loop really switched between the files: two seconds of MP3 at 44.1 kHz alone
    // are about 77 packets of 1152 samples.
    EXPECT_GT(fromEach[0], 50);
    EXPECT_GT(fromEach[1], 50);
}

// ---- a SubRip file beside a video -------------------------------------------------------------

TEST_F(AvTitlesetTest, SubtitleEventsServedWhenDue)
{
    // The reader shortens an event that outlasts its reading time: the long
    // one carries enough text to keep its 300 s.
    const QByteArray longText = QByteArray("many words ").repeated(15) + "\n" +
                                QByteArray("more words ").repeated(15);
    // The video lasts 2 s, so the output never gets near the third event at 30 s, and that one
    // must not be served.
    const QString srt = WriteFixtureBytes(
        "ts_events.srt", "1\n00:00:00,500 --> 00:00:01,000\nFirst\n\n"
                         "2\n00:00:01,200 --> 00:05:01,200\n" + longText + "\n\n"
                         "3\n00:00:30,000 --> 00:00:31,000\nNever due\n\n");
    Tav_titleset* ts = NewTitleset();
    AddOpened(ts, MkvH264Aac(), 0, 0);
    // The user chose the subtitle stream for a DVD sub-picture stream.
    TAv_input_file* sub = AddOpened(ts, srt, 1, 0, [](TAv_input_file* f) {
        // Set before the file is opened, while the choice can still affect how the subtitles are
        // prepared.
        for (int i = 0; i < f->streams().Count(); ++i)
            f->streams().GetItem(i)->dest_stream_index = kDestSubPicture;
    });
    ASSERT_EQ(sub->av_file_type, AVF_SUBTITLE);
    ASSERT_NE(sub->FrameList(), nullptr);
    // No encoder runs in this test. The loop moves written_time of this output stream by hand, and
    // with it decides when a subtitle event falls due.
    auto* video = dynamic_cast<TAV_output_stream*>(ts->output().video().AddLimited());
    ASSERT_NE(video, nullptr);

    TSub_Palette palette;
    ts->PrepareInputs(palette);
    AvPacketPtr packet = MakeAvPacket();
    int64_t delta = 0;
    bool newSegment = false;
    std::vector<std::pair<int64_t, int64_t>> events;  // (time, duration)
    int64_t writtenBefore = 0;
    while (TAV_Input_Stream* s = ts->ReadPacket(packet.get(), delta, newSegment, &palette)) {
        if (s->GetOwnerFile() == sub) {
            events.emplace_back(s->current_time, s->duration);
            EXPECT_TRUE(s->has_time);
            EXPECT_TRUE(s->has_duration);
            // Due now, and was not due before the last video packet.
            EXPECT_LT(s->current_time, video->written_time);
            // An event is served as soon as written_time has passed its start. The start at
            // 1200000 is also the end of the thirtieth picture, and since the comparison is strict
            // the event is not yet due when written_time is exactly 1200000.
            EXPECT_GE(s->current_time, writtenBefore);
            EXPECT_GT(packet->size, 0);
            // Subtitles leave written_time alone; if the 300 s event raised it, the event at 30 s
            // would fall due as well.
            continue;
        }
        if (s->st_stream_type == kStreamKindVideo) {
            // The engine's output has reached the end of this picture.
            writtenBefore = video->written_time;
            // The maximum is needed because a B-frame read later ends earlier, and the output's
            // time must not go back.
            video->written_time = std::max(video->written_time, s->next_time);
        }
    }
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], std::make_pair(int64_t(500000), int64_t(500000)));
    EXPECT_EQ(events[1], std::make_pair(int64_t(1200000), int64_t(300000000)));
}

// ---- delays and the budget --------------------------------------------------------------------

// Files with streams but nothing opened: the estimates need no media.
TAv_input_file* AddPlain(Tav_titleset* ts, int lane, int pos, int64_t duration, EAVFileType type,
                         std::initializer_list<int64_t> delays)
{
    // The fields an analysis would fill are set directly. One stream is added for each delay
    // given, in microseconds, and a duration of AV_NOPTS_VALUE stands for an unknown length.
    auto* f = dynamic_cast<TAv_input_file*>(ts->FileSet().AddItem());
    f->Queue_ID = lane;
    f->Queue_Pos = uint16_t(pos);
    f->duration_from_file = duration;
    f->av_file_type = type;
    for (int64_t d : delays) {
        auto* s = static_cast<Tinput_stream*>(f->streams().Add());
        s->delay = d;
    }
    return f;
}

// The expected delay is the stream's delay plus its Pts_Offset, less the smallest such sum. In the
// third case the sums are 500000 and 200000 + 100000 = 300000, so the streams end at 200000 and 0.
// In the fourth, -40000 and 0 become 0 and 40000. A distance of 90 s is accepted, one of 120 s is
// refused.
TEST_F(AvTitlesetTest, StreamDelaysAligned)
{
    struct Case {
        // The vectors have two entries: the first belongs to the video file in lane 0, the second
        // to the audio file in lane 1.
        std::vector<int64_t> delays, offsets;
        bool ok;
        std::vector<int64_t> after;
        QString warning;
    };
    const Case cases[] = {
        {{0, 120000000}, {0, 0}, false, {0, 120000000},
         "Stream #1 delay (120000.00 ms) is too big, your video file is not correctly multiplexed."},
        // An hour early is named as that, on the stream it was set on.
        {{0, -3600000000}, {0, 0}, false, {0, 0},
         "Stream #1 delay (-3600000.00 ms) is too big, your video file is not correctly "
         "multiplexed."},
        {{500000, 200000}, {0, 100000}, true, {200000, 0}, {}},
        {{-40000, 0}, {0, 0}, true, {0, 40000}, {}},
        {{0, 90000000}, {0, 0}, true, {0, 90000000}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delays[1]);
        // A project of its own for each case, so that streams of the previous case do not take
        // part in the alignment.
        TAvConv_titlesets local;
        auto* ts = dynamic_cast<Tav_titleset*>(local.AddTitleset());
        TAv_input_file* a = AddPlain(ts, 0, 0, 0, AVF_VIDEO, {c.delays[0]});
        TAv_input_file* b = AddPlain(ts, 1, 0, 0, AVF_AUDIO, {c.delays[1]});
        a->streams().GetItem(0)->Pts_Offset = c.offsets[0];
        b->streams().GetItem(0)->Pts_Offset = c.offsets[1];
        // Stands in for PrepareInputs, as nothing here can be opened. LoadSegmentStreams collects
        // the streams of the segment chosen this way, and CheckStreamDelay works on that
        // collection, so the order matters.
        ts->segment = 0;
        ASSERT_EQ(ts->LoadSegmentStreams(), 2);
        // Created for each case, so a warning from an earlier case cannot satisfy this one.
        LogCatcher log;
        EXPECT_EQ(ts->CheckStreamDelay(), c.ok);
        EXPECT_EQ(a->streams().GetItem(0)->delay, c.after[0]);
        EXPECT_EQ(b->streams().GetItem(0)->delay, c.after[1]);
        if (!c.warning.isEmpty()) {
            EXPECT_TRUE(log.Has(c.warning, EVT_WARNING)) << log.Texts().join('\n').toStdString();
        }
    }
}

TEST_F(AvTitlesetTest, SizeBudget)
{
    Tav_titleset* ts = NewTitleset();
    AddPlain(ts, 0, 0, 60000000, AVF_AUDIOVIDEO, {0});
    AddPlain(ts, 1, 0, 75000000, AVF_AUDIO, {0});
    AddPlain(ts, 2, 0, 600000000, AVF_SUBTITLE, {0});  // never counts
    AddPlain(ts, 0, 1, 30000000, AVF_VIDEO, {0});
    AddPlain(ts, 1, 1, AV_NOPTS_VALUE, AVF_AUDIO, {0});  // no time: left out
    // Each segment counts with its longest file and the segments are added: max(60 s, 75 s) + 30 s
    // = 105 s.
    EXPECT_EQ(ts->GetVideoDuration(), 105000000);
    ts->menu_duration = 5000000;
    EXPECT_EQ(ts->GetVideoDuration(), 110000000);

    ts->output().audio().AddLimited()->bit_rate = 192000;
    ts->output().audio().AddLimited()->bit_rate = 448000;
    EXPECT_EQ(ts->GetAudioBitrate(), 640000);
    // A = 110000 ms x 640000 / 8000 = 8800000; A + A x 35 / 2013 = 8953005.
    EXPECT_EQ(ts->EstimateAudioSize(), 8953005);
    // A length at the top of the range: the estimate stops at 2^50 bytes.
    ts->menu_duration = INT64_MAX;
    // This covers the sum as well as the product: the 105 s of media added to INT64_MAX no longer
    // fit in 64 bits.
    EXPECT_EQ(ts->EstimateAudioSize(), int64_t(1) << 50);
    ts->menu_duration = 5000000;

    EXPECT_EQ(ts->GetSubpictureAllowance(), 0);
    ts->output().subtitle().AddLimited();
    ts->output().subtitle().AddLimited();
    ts->output().subtitle().AddLimited();
    // Three streams give 24000, which is 8000 for each; without a subtitle stream nothing is set
    // aside.
    EXPECT_EQ(ts->GetSubpictureAllowance(), 24000);

    ts->AddWrittenBytes(2048);
    ts->AddWrittenBytes(4096);
    EXPECT_EQ(ts->written_bytes, 6144);
    // Nothing open: nothing read.
    EXPECT_EQ(ts->GetReadPosition(), 0);
}



TEST_F(AvTitlesetTest, MenuDurationFromTheTemplate)
{
    TMenu_Template tpl;
    // Adds a page with the given style, length in seconds and buttons, where a pair {location, n}
    // puts n buttons of that kind on it. Style and location are passed as int and cast back to the
    // types of the fields.
    const auto page = [&tpl](int style, int seconds, std::vector<std::pair<int, int>> buttons) {
        auto* p = static_cast<TMenu_Scene*>(tpl.pages.Add());
        p->style = static_cast<decltype(p->style)>(style);
        p->main_duration = int64_t(seconds) * 1000000;
        for (auto [location, n] : buttons)
            for (int i = 0; i < n; ++i)
                p->buttons.AddItem()->location = static_cast<decltype(p->buttons.AddItem()->location)>(location);
    };
    page(MNUS_ROOT, 5, {{ML_PLAY, 1}, {ML_GO_CHAPTER_MENU, 1}});
    // The number of buttons is the page's capacity: four chapters fit on one such page, so it
    // counts once. The same holds for the settings page, with room for two audio and two subtitle
    // streams.
    page(MNUS_CHAPTER, 10, {{ML_PLAY_CHAPTER, 4}});
    page(MNUS_SETTINGS, 7, {{ML_SET_AUD, 2}, {ML_SET_STT, 2}});
    page(MNUS_BONUS, 3, {});

    Tav_titleset* ts = NewTitleset();
    AddPlain(ts, 0, 0, 60000000, AVF_VIDEO, {0});
    ASSERT_TRUE(ts->Chapters().AddEvery(3, 10000000));  // 0, then three more
    ASSERT_EQ(ts->Chapters().Count(), 4);
    ts->output().audio().AddLimited();
    ts->output().audio().AddLimited();
    ts->output().subtitle().AddLimited();
    // Four chapters, two audio and one subtitle stream: root, chapter page,
    // settings page and bonus page.
    EXPECT_EQ(ts->ComputeMenuDuration(tpl), 25000000);
    EXPECT_EQ(ts->menu_duration, 25000000);
    EXPECT_EQ(ts->GetVideoDuration(), 85000000);
}

// ---- the sub-picture palette ------------------------------------------------------------------

// The first PGC's palette of title set 1 as libdvdread reads it (Y Cr Cb).
std::vector<uint32_t> DvdreadPalette(const QString& videoTs)
{
    std::vector<uint32_t> out;
    // DVDOpen gets the folder that contains VIDEO_TS. absolutePath drops the last part of the
    // path, which works only if videoTs does not end with a slash.
    dvd_reader_t* dvd = DVDOpen(QFileInfo(videoTs).absolutePath().toUtf8().constData());
    if (!dvd)
        return out;
    // Where the title set cannot be opened or has no program chain, the result stays empty, and
    // the caller's check for 16 colours reports it.
    if (ifo_handle_t* vts = ifoOpen(dvd, 1)) {
        if (vts->vts_pgcit && vts->vts_pgcit->nr_of_pgci_srp > 0)
            for (int i = 0; i < 16; ++i)
                out.push_back(vts->vts_pgcit->pgci_srp[0].pgc->palette[i]);
        // The IFO handle was opened through the reader and is closed before it.
        ifoClose(vts);
    }
    DVDClose(dvd);
    return out;
}

TEST_F(AvTitlesetTest, PaletteFromTheDvdTitleSet)
{
    const QString disc = MultiTrackDisc();
    ASSERT_FALSE(disc.isEmpty());
    const std::vector<uint32_t> raw = DvdreadPalette(disc);
    ASSERT_EQ(raw.size(), 16u);
    std::vector<uint32_t> rgb;
    // The colour takes up the low 24 bits (Y, Cr, Cb); the top byte is not part of it and is
    // masked off before the conversion.
    for (uint32_t c : raw)
        rgb.push_back(YCrCbToRgb(c & 0xFFFFFF));
    TSub_Palette expected;
    expected.LoadColors(rgb);

    Tav_titleset* ts = NewTitleset();
    TAv_input_file* dvd = AddOpened(ts, disc + "/VTS_01_0.IFO", 0, 0);
    ASSERT_TRUE(dvd->is_dvd);
    TSub_Palette palette;
    LogCatcher log;
    // The palette is chosen as part of preparing the inputs, so the log catcher has to exist
    // before this call.
    ts->PrepareInputs(palette);
    EXPECT_TRUE(log.Has("Subtitle palette from file VTS_01_0.IFO is used", EVT_INFO))
        << log.Texts().join('\n').toStdString();
    EXPECT_FALSE(palette.IsEmpty());
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(palette.GetColor(i), expected.GetColor(i)) << i;

    // A file before it with a palette of its own decides.
    TAvConv_titlesets local;
    auto* ts2 = dynamic_cast<Tav_titleset*>(local.AddTitleset());
    auto* own = dynamic_cast<TAv_input_file*>(ts2->FileSet().AddItem());
    // The path is never opened. Only its last part matters, as the message names movie.idx without
    // the folder.
    own->file_name = "/somewhere/movie.idx";
    for (uint32_t c : {0xFF102030u, 0xFF405060u, 0xFF708090u})
        own->Palette().AddColor(c);
    // Lane 1 puts the disc behind the idx file. Both have a palette, and the first one found is to
    // win.
    AddOpened(ts2, disc + "/VTS_01_0.IFO", 1, 0);
    TSub_Palette chosen;
    ts2->PrepareInputs(chosen);
    EXPECT_TRUE(log.Has("Subtitle palette from file movie.idx is used", EVT_INFO));
    // Three colours show that the disc's 16 were neither loaded over these nor merged with them.
    EXPECT_EQ(chosen.color_used(), 3);
    EXPECT_EQ(chosen.GetColor(1), 0xFF405060u);
    EXPECT_EQ(ts2->segment, 0);
}

TEST_F(AvTitlesetTest, PaletteUnchangedWithoutASource)
{
    Tav_titleset* ts = NewTitleset();
    AddOpened(ts, Mp3Tone(), 0, 0);
    // Starts with one colour, so that a PrepareInputs that clears the palette before finding a
    // source would be noticed.
    TSub_Palette palette;
    palette.AddColor(0xFF112233u);
    LogCatcher log;
    ts->PrepareInputs(palette);
    EXPECT_EQ(palette.color_used(), 1);
    EXPECT_EQ(palette.GetColor(0), 0xFF112233u);
    EXPECT_TRUE(log.lines.empty());
}

// The arguments are the codec, a frame duration as a fraction, the samples per frame and the
// sample rate. 1152 samples at 44100 Hz are 26122.4 µs and give 26122; DTS falls back to 512
// samples, 10666.7 µs at 48000 Hz, which rounds up to 10667. Without a sample rate the answer is a
// fixed 32000.
TEST(AvTitlesetDurations, DefaultAudioDurationNeverDividesByNothing)
{
    EXPECT_EQ(DefaultAudioPacketDuration(CODEC_ID_MP3, {0, 1}, 0, 44100), 26122);
    EXPECT_EQ(DefaultAudioPacketDuration(CODEC_ID_MP3, {0, 1}, 1152, 48000), 24000);
    EXPECT_EQ(DefaultAudioPacketDuration(CODEC_ID_DTS, {0, 1}, 0, 48000), 10667);
    EXPECT_EQ(DefaultAudioPacketDuration(CODEC_ID_DTS, {0, 1}, 0, 0), 32000);
    EXPECT_EQ(DefaultAudioPacketDuration(CODEC_ID_MP3, {0, 1}, 0, 0), 32000);
    // A usable fraction comes first: 1/25 s gives 40000, although 1536 samples at 48000 Hz would
    // be 32000.
    EXPECT_EQ(DefaultAudioPacketDuration(CODEC_ID_AC3, {1, 25}, 1536, 48000), 40000);
    // 64-bit products: a large frame at a low rate.
    EXPECT_EQ(DefaultAudioPacketDuration(CODEC_ID_AC3, {0, 0}, 65535, 8000), 8191875);
}

}  // namespace
}  // namespace kf
