// The title audio path on a recording sink: real sources decoded, the lag
// check and its silence, encoder frames with their stamps, channel
// conversion and the PCM refusal. Encoded output is decoded again by ffmpeg.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "engine/U_av_convert_50.h"
#include "engine/U_av_convert_50_output.h"
#include "engine/title_context.h"
#include "engine/title_timing.h"
#include "engine/mux/mux_titleset.h"
#include "engine/title_transcode.h"
#include "foundation/U_FileCluster.h"
#include "foundation/codec_ids.h"
#include "foundation/ffmpeg_binding.h"
#include "foundation/ffmpeg_decoder.h"
#include "foundation/ffmpeg_handles.h"
#include "input/audio/audio_file.h"
#include "input/av_input_file.h"
#include "input/av_titlesets.h"
#include "input/snapshots.h"
#include "platform/main_thread_dispatcher.h"
#include "support/fixtures.h"
#include "support/title_under_test.h"

namespace kf {
namespace {

using test::FfmpegFixture;

QStringList Sine(int rate, int channels, const char* seconds = "1")
{
    // Each channel its own tone, so a mix-up shows.
    QStringList expr;
    for (int c = 0; c < channels; ++c)
        expr << QStringLiteral("0.5*sin(%1*2*PI*t)").arg(440 + 110 * c);
    return {"-f", "lavfi", "-i",
            QStringLiteral("aevalsrc=%1:s=%2:d=%3").arg(expr.join('|')).arg(rate).arg(seconds)};
}

QString Mp3Stereo()
{
    // No Xing header: the decoder then skips nothing and keeps pace with the stamps.
    return FfmpegFixture("sync_48k.mp3", Sine(48000, 2) + QStringList{"-c:a", "libmp3lame", "-b:a",
                                                                      "128k", "-write_xing", "0"});
}

QString Mp3Stereo44k()
{
    return FfmpegFixture("sync_44k.mp3", Sine(44100, 2) + QStringList{"-c:a", "libmp3lame", "-b:a",
                                                                      "128k", "-write_xing", "0"});
}

// The same stream in Matroska, whose times are whole milliseconds.
QString Mp3StereoMkv()
{
    const QString mp3 = Mp3Stereo();
    return mp3.isEmpty() ? mp3 : FfmpegFixture("sync_48k_mp3.mkv", {"-i", mp3, "-c", "copy"});
}

QString WavStereo()
{
    return FfmpegFixture("sync_48k.wav", Sine(48000, 2) + QStringList{"-c:a", "pcm_s16le"});
}

struct Recorded {
    int64_t pts, dts, duration;
    int stream_index;
    bool key;
    TMuxPacketInfo info;
    QByteArray data;
};

struct Line {
    TSeverity severity;
    QString text;
};

class AudioSync : public ::testing::Test, public test::TitleUnderTest {
protected:
    AudioSync()
    {
        driver = std::make_unique<AvConverter>(nullptr, nullptr, nullptr, dispatcher);
        Attach(*driver);
        driver->SetDefaultParameters();
        driver->OnLog = [this](TSender, TSeverity s, const QString& f,
                               std::span<const TFormatArg> a) {
            lines.push_back({s, SafeFormat(f, a)});
        };
        const QString folder = dir.filePath(QStringLiteral("VIDEO_TS"));
        driver->OutputCluster().SetPath(folder);
        driver->OutputCluster().AddFile(folder + QStringLiteral("/VTS_01_1.VOB"),
                                        TFileCluster::VobReserve);
    }
    ~AudioSync() override
    {
        s.reset();
        CheckStreamData();
    }

    // A PAL titleset with one video output and one audio output of codec
    // and channels, fed by the first audio stream of source; opens the
    // output, the encoder and the stream's audio path.
    void Open(const QString& source, uint32_t codec, int channels, int bitRate = 192000)
    {
        ASSERT_FALSE(source.isEmpty());
        AVFormatContext* raw = nullptr;
        ASSERT_GE(avformat_open_input(&raw, source.toUtf8().constData(), nullptr, nullptr), 0);
        format.reset(raw);
        ASSERT_GE(avformat_find_stream_info(raw, nullptr), 0);
        streamIndex = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        ASSERT_GE(streamIndex, 0);
        AVStream* st = raw->streams[streamIndex];

        auto* t = driver->Titlesets().GetTitleset(driver->Titlesets().AddTitleset()->Index());
        t->SetPal(true);
        auto* vf = static_cast<TAv_input_file*>(t->FileSet().AddItem());
        vf->av_file_type = AVF_VIDEO;
        auto* vin = dynamic_cast<TAV_Input_Stream*>(vf->streams().Add());
        ASSERT_NE(vin, nullptr);
        vin->frame_rate = 25;
        auto* v = static_cast<Tbase_output_stream*>(t->output().video().Add());
        v->st_codec_id = CODEC_ID_MPEG2VIDEO;
        ASSERT_TRUE(v->AttachInput(vin, 0));

        auto* af = static_cast<TAv_input_file*>(t->FileSet().AddItem());
        af->av_file_type = AVF_AUDIO;
        in = dynamic_cast<TAV_Input_Stream*>(af->streams().Add());
        ASSERT_NE(in, nullptr);
        in->st = st;
        in->st_codec_id = uint32_t(FromAVCodecID(st->codecpar->codec_id));
        in->st_stream_type = kStreamKindAudio;
        QString error;
        std::unique_ptr<IDecoder> decoder = OpenDecoder(st->codecpar, &error);
        ASSERT_NE(decoder, nullptr) << error.toStdString();
        in->SetDecoder(std::move(decoder));
        auto* a = static_cast<Tbase_output_stream*>(t->output().audio().Add());
        a->st_codec_id = codec;
        a->channels = uint8_t(channels);
        a->bit_rate = bitRate;
        a->language = QStringLiteral("en");
        ASSERT_TRUE(a->AttachInput(in, 0));

        mux.SetPal(true);
        driver->CurrentTitleset = t;
        driver->CurrentMuxTitleset = &mux;
        driver->FrameCompensation = true;
        ASSERT_TRUE(OpenOutput());
        TTitleOutput* output = Output();
        ASSERT_EQ(output->audio.size(), 1u);
        out = output->audio[0].get();
        out->active = true;
        ASSERT_TRUE(OpenEncoder(*out));
        output->out.tap = [this](const AVPacket& p, const TMuxPacketInfo& info) {
            packets.push_back({p.pts, p.dts, p.duration, p.stream_index,
                               (p.flags & AV_PKT_FLAG_KEY) != 0, info,
                               QByteArray(reinterpret_cast<const char*>(p.data), p.size)});
        };
        ASSERT_EQ(output->out.muxer->AdvDvdMuxWriteHeader(1000000), 0);

        s = std::make_unique<TTranscodeStream>();
        s->in = in;
        s->out = out;
        s->index = 1;
        s->type = kStreamKindAudio;
        s->active = true;
        ASSERT_TRUE(Tx().SetupAudioStream(*s));
    }

    // Every packet of the source through the audio path, stamped as the
    // packet source would; adjust may change a packet's stamp first. Then
    // the end of the title: decoder drained, FIFO padded, encoder flushed.
    void Feed(const std::function<void(TPacketStamp&)>& adjust = {}, bool copy = false)
    {
        AvPacketPtr packet = MakeAvPacket();
        const AVStream* st = format->streams[streamIndex];
        int64_t first = AV_NOPTS_VALUE;
        int64_t number = 0;
        while (av_read_frame(format.get(), packet.get()) >= 0) {
            if (packet->stream_index == streamIndex) {
                const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
                if (first == AV_NOPTS_VALUE)
                    first = pts;
                TPacketStamp& stamp = s->stamp;
                stamp = {};
                stamp.number = number++;
                stamp.P = av_rescale_q(pts - first, st->time_base, AVRational{1, 1000000});
                stamp.duration =
                    av_rescale_q(packet->duration, st->time_base, AVRational{1, 1000000});
                stamp.N = stamp.P + stamp.duration;
                stamp.time_usable = true;
                if (adjust)
                    adjust(stamp);
                if (copy) {
                    sourcePackets.push_back(
                        QByteArray(reinterpret_cast<const char*>(packet->data), packet->size));
                    Tx().CopyAudioPacket(*s, *packet);
                } else {
                    EXPECT_TRUE(Tx().DecodeAudioPacket(*s, packet.get()));
                }
            }
            av_packet_unref(packet.get());
        }
        if (copy)
            return;
        EXPECT_TRUE(Tx().DecodeAudioPacket(*s, nullptr));
        Tx().FlushAudio(*s);
    }

    QStringList Texts(TSeverity severity) const
    {
        QStringList list;
        for (const Line& l : lines)
            if (l.severity == severity)
                list << l.text;
        return list;
    }

    QString WriteElementary(const QString& name) const
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const Recorded& r : packets)
            f.write(r.data);
        return path;
    }

    // The interleaved samples of PCM output (big-endian on the disc).
    std::vector<int16_t> PcmSamples() const
    {
        std::vector<int16_t> v;
        for (const Recorded& r : packets)
            for (qsizetype i = 0; i + 1 < r.data.size(); i += 2)
                v.push_back(int16_t((uint8_t(r.data[i]) << 8) | uint8_t(r.data[i + 1])));
        return v;
    }

    std::shared_ptr<ManualDispatcher> dispatcher = std::make_shared<ManualDispatcher>();
    std::unique_ptr<AvConverter> driver;
    std::vector<Line> lines;
    QTemporaryDir dir;
    tmux_titleset mux;
    AvFormatContextPtr format;
    int streamIndex = -1;
    TAV_Input_Stream* in = nullptr;
    TTitleOutputStream* out = nullptr;
    std::unique_ptr<TTranscodeStream> s;
    std::vector<Recorded> packets;
    std::vector<QByteArray> sourcePackets;
};

// Decodes an elementary stream with ffmpeg into interleaved 16-bit samples.
std::vector<int16_t> DecodeWithFfmpeg(const QString& path, int& channels)
{
    const test::ToolResult probe = test::RunTool(
        QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                    "stream=channels", "-of", "default=nw=1:nk=1", path});
    EXPECT_TRUE(probe.ok()) << probe.err.toStdString();
    channels = QString::fromUtf8(probe.out).trimmed().toInt();
    const test::ToolResult decoded =
        test::RunTool(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-f", "s16le", "-"});
    EXPECT_TRUE(decoded.ok()) << decoded.err.toStdString();
    EXPECT_TRUE(decoded.err.isEmpty()) << decoded.err.toStdString();
    std::vector<int16_t> v(size_t(decoded.out.size() / 2));
    std::memcpy(v.data(), decoded.out.constData(), v.size() * 2);
    return v;
}

// Longest run of sample frames in [from, to) that are silent on every
// channel, and where it starts.
std::pair<int64_t, int64_t> LongestSilence(const std::vector<int16_t>& v, int channels, int limit,
                                           int64_t from = 0, int64_t to = INT64_MAX)
{
    int64_t best = 0, bestStart = -1, run = 0;
    const int64_t frames = std::min(int64_t(v.size()) / channels, to);
    for (int64_t f = from; f < frames; ++f) {
        bool quiet = true;
        for (int c = 0; c < channels && quiet; ++c)
            quiet = std::abs(v[size_t(f * channels + c)]) <= limit;
        run = quiet ? run + 1 : 0;
        if (run > best) {
            best = run;
            bestStart = f - run + 1;
        }
    }
    return {best, bestStart};
}

TEST_F(AudioSync, EncoderFramesCarryTheirStamps)
{
    struct Row {
        const char* name;
        uint32_t codec;
        int frameSamples, ticks;
        int delayTicks;  // the encoder's delay (256 and 481 samples), rounded up
        const char* file;
    } rows[] = {
        {"ac3", CODEC_ID_AC3, 1536, 2880, 480, "out.ac3"},  // planar float encoder
        {"mp2", CODEC_ID_MP2, 1152, 2160, 902, "out.mp2"},  // 16-bit encoder
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        packets.clear();
        lines.clear();
        Open(WavStereo(), r.codec, 2);
        if (HasFatalFailure())
            return;
        Feed();
        // 1 s of source, the last frame padded with silence.
        const int frames = (48000 + r.frameSamples - 1) / r.frameSamples;
        ASSERT_EQ(int(packets.size()), frames);
        const int64_t frameUs = int64_t(r.frameSamples) * 1000000 / 48000;
        for (size_t i = 0; i < packets.size(); ++i) {
            const Recorded& p = packets[i];
            // Where the frame's sound plays: its start less the encoder's delay.
            EXPECT_EQ(p.pts, int64_t(i) * frameUs * 9 / 100 + 3600 - r.delayTicks) << i;
            EXPECT_EQ(p.dts, p.pts);
            EXPECT_EQ(p.duration, r.ticks);
            EXPECT_TRUE(p.key);
            EXPECT_EQ(p.stream_index, out->index);
            EXPECT_EQ(p.info.kind, MUX_KIND_AUDIO);
            EXPECT_EQ(p.info.stream_id, 0x80);
            EXPECT_EQ(p.info.vob_id, 1);
            EXPECT_EQ(p.info.cell_id, 1);
        }
        EXPECT_EQ(out->stream->written_time, int64_t(frames) * frameUs);
        EXPECT_EQ(out->sample_position, int64_t(frames) * r.frameSamples);
        EXPECT_EQ(out->packet_count, frames);
        EXPECT_EQ(s->decoded_time, 1000000);
        EXPECT_TRUE(Texts(EVT_INFO).filter(QStringLiteral("Audio sync")).isEmpty());

        // ffmpeg reads every frame back: stereo, the whole padded length,
        // and the tones are there (not a silent stream).
        int channels = 0;
        const std::vector<int16_t> pcm = DecodeWithFfmpeg(WriteElementary(r.file), channels);
        EXPECT_EQ(channels, 2);
        EXPECT_EQ(int64_t(pcm.size()), int64_t(frames) * r.frameSamples * 2);
        EXPECT_LT(LongestSilence(pcm, 2, 200).first, 1200);
        CheckStreamData();
    }
}

TEST_F(AudioSync, MenuSnapshotGetsTheFramesFedToTheEncoder)
{
    Open(WavStereo(), CODEC_ID_AC3, 2);
    if (HasFatalFailure())
        return;
    // A menu's audio element that wants the title's first half second.
    Taudio_snap_writers& writers = *driver->CurrentTitleset->audio_snap_writers;
    writers.SetFolder(dir.path());
    TMenu_customizer element;
    element.Setgfx_type(GT_AUDIO);
    TTime_Slice* slice = element.time_slices.AddItem();
    slice->start_pts = 0;
    slice->end_pts = 500000;
    ASSERT_TRUE(writers.AddFor(element));
    Feed();
    writers.CloseAll();

    // The frames starting before 0.5 s, 6144 bytes each, as the source had them.
    const test::ToolResult snap =
        test::RunTool(QStringLiteral("ffmpeg"),
                      {"-v", "error", "-i", writers.GetItem(0)->value(), "-f", "s16le", "-"});
    ASSERT_TRUE(snap.ok()) << snap.err.toStdString();
    EXPECT_EQ(snap.out.size(), 16 * 6144);
    const test::ToolResult source = test::RunTool(
        QStringLiteral("ffmpeg"), {"-v", "error", "-i", WavStereo(), "-f", "s16le", "-"});
    ASSERT_TRUE(source.ok());
    EXPECT_TRUE(snap.out == source.out.left(16 * 6144));
    writers.Clear();  // the writer refers to the element
}

TEST_F(AudioSync, LagTable)
{
    // The stamps jump ahead by shift from packet 10 on: the decoded audio
    // then lags behind by shift.
    struct Row {
        const char* name;
        bool mp3;
        int64_t shift;
        bool noGapFix;
        bool expectSilence;
        const char* line;  // nullptr: no line
        int rate = 48000;  // of the source; the output is 48 kHz
        bool milliseconds = false;  // times in whole ms (Matroska), not to the sample
    } rows[] = {
        {"mp3 30 ms", true, 30000, false, true,
         "Stream #2 - Audio sync at 264.00 ms: 30.00 ms added"},
        // Times that count the samples state a hole under a frame as it is;
        // rounded ones are given a frame to wander.
        {"mp3 20 ms", true, 20000, false, true,
         "Stream #2 - Audio sync at 264.00 ms: 20.00 ms added"},
        {"mp3 in Matroska 20 ms", true, 20000, false, false, nullptr, 48000, true},
        {"mp3 in Matroska 30 ms", true, 30000, false, true,
         "Stream #2 - Audio sync at 264.00 ms: 30.00 ms added", 48000, true},
        {"pcm 300 ms", false, 300000, false, false, nullptr},
        {"mp3 30 ms, no gap fix", true, 30000, true, false, nullptr},
        // The silence is made at the source's rate, before the rate
        // converter: 1323 source samples become 1440 output samples.
        {"mp3 44.1 kHz 30 ms", true, 30000, false, true,
         "Stream #2 - Audio sync at 287.35 ms: 30.00 ms added", 44100},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        packets.clear();
        lines.clear();
        driver->NoGapFix = r.noGapFix;
        // PCM output keeps every sample, so the silence can be counted exactly.
        const QString source = r.rate == 44100   ? Mp3Stereo44k()
                               : r.milliseconds ? Mp3StereoMkv()
                               : r.mp3          ? Mp3Stereo()
                                                : WavStereo();
        Open(source, CODEC_ID_PCM_S16BE, 2);
        if (HasFatalFailure())
            return;
        int64_t jumpAt = -1;
        Feed([&](TPacketStamp& stamp) {
            if (r.mp3 ? stamp.number >= 10 : stamp.P >= 240000) {
                if (jumpAt < 0)
                    jumpAt = stamp.P;
                stamp.P += r.shift;
                stamp.N += r.shift;
            }
        });
        const QStringList info = Texts(EVT_INFO).filter(QStringLiteral("Audio sync"));
        if (r.line) {
            EXPECT_EQ(info, QStringList{QString::fromUtf8(r.line)});
        } else {
            EXPECT_TRUE(info.isEmpty()) << info.join('\n').toStdString();
        }
        // The lossy source's start-up delay and end padding are near
        // silence: look between them.
        const std::vector<int16_t> pcm = PcmSamples();
        const auto [run, start] = LongestSilence(pcm, 2, 0, 4800, 36000);
        if (r.expectSilence && r.rate != 48000) {
            // The rate converter blurs the edges by a few samples.
            EXPECT_NEAR(double(run), double(r.shift * 48 / 1000), 48);
            EXPECT_NEAR(double(start), double(jumpAt * 48 / 1000), 48);
            EXPECT_EQ(out->sync_offset, 0);
        } else if (r.expectSilence) {
            EXPECT_EQ(run, r.shift * 48 / 1000);
            // Inserted before the packet whose stamp jumped.
            EXPECT_EQ(start, jumpAt * 48 / 1000);
            EXPECT_EQ(out->sync_offset, 0);
        } else {
            EXPECT_LT(run, 48);  // nothing beyond the odd zero crossing
        }
        CheckStreamData();
        driver->NoGapFix = false;
    }
}

// Where a stream's first sound starts is known to the sample: a source whose
// stamps all lie 40 ms after its sound gets those 40 ms of silence first,
// though its codec's tolerance for wandering stamps (PCM: none) is wider.
TEST_F(AudioSync, FirstSoundGoesOnItsPacketTime)
{
    Open(WavStereo(), CODEC_ID_PCM_S16BE, 2);
    if (HasFatalFailure())
        return;
    Feed([](TPacketStamp& stamp) {
        stamp.P += 40000;
        stamp.N += 40000;
    });
    const QStringList info = Texts(EVT_INFO).filter(QStringLiteral("Audio sync"));
    ASSERT_EQ(info.size(), 1) << info.join('\n').toStdString();
    EXPECT_TRUE(info[0].endsWith(QStringLiteral(": 40.00 ms added"))) << info[0].toStdString();
    // The tone starts at a zero crossing: one sample more.
    const auto [run, start] = LongestSilence(PcmSamples(), 2, 0, 0, 4800);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(run, 40 * 48 + 1);
    EXPECT_EQ(out->sync_offset, 0);
}

TEST_F(AudioSync, NegativeOffsetWaitsForLaterLag)
{
    Open(Mp3Stereo(), CODEC_ID_PCM_S16BE, 2);
    if (HasFatalFailure())
        return;
    out->sync_offset = -50000;
    int64_t offsetBeforeJump = 0;
    Feed([&](TPacketStamp& stamp) {
        if (stamp.number == 10)
            offsetBeforeJump = out->sync_offset;
        if (stamp.number >= 10) {
            stamp.P += 80000;
            stamp.N += 80000;
        }
    });
    EXPECT_EQ(offsetBeforeJump, -50000);
    EXPECT_EQ(Texts(EVT_INFO).filter(QStringLiteral("Audio sync")),
              QStringList{QStringLiteral("Stream #2 - Audio sync at 264.00 ms: 80.00 ms added")});
    // 80 ms of lag less the 50 ms the stream was ahead.
    EXPECT_EQ(LongestSilence(PcmSamples(), 2, 0, 4800, 36000).first, 30 * 48);
    EXPECT_EQ(out->sync_offset, 0);
}

TEST_F(AudioSync, LongOffsetBecomesSilence)
{
    Open(WavStereo(), CODEC_ID_AC3, 2);
    if (HasFatalFailure())
        return;
    out->sync_offset = 60000000;  // far beyond one 2 MiB block
    Feed();
    EXPECT_EQ(out->sync_offset, 0);
    const int64_t frames = (60 * 48000 + 48000 + 1535) / 1536;
    EXPECT_EQ(int64_t(packets.size()), frames);
    EXPECT_EQ(out->stream->written_time, frames * 32000);

    int channels = 0;
    const std::vector<int16_t> pcm = DecodeWithFfmpeg(WriteElementary("long.ac3"), channels);
    ASSERT_EQ(channels, 2);
    ASSERT_EQ(int64_t(pcm.size()), frames * 1536 * 2);
    // Silence for the 60 s, then the tones (the codec blurs a few samples at the edge).
    const auto [run, start] = LongestSilence(pcm, 2, 8);
    EXPECT_EQ(start, 0);
    EXPECT_NEAR(double(run), 60.0 * 48000, 300);
}

TEST_F(AudioSync, ChannelCountsKeepTheDuration)
{
    struct Row {
        const char* name;
        QString source;
        int sourceChannels;
        int counted;  // AAC mono is decoded as stereo
        int rate = 48000;
    } rows[] = {
        {"aac mono",
         FfmpegFixture("sync_mono.m4a", Sine(48000, 1) + QStringList{"-c:a", "aac", "-b:a", "96k"}),
         1, 2},
        {"mp3 mono",
         FfmpegFixture("sync_mono.mp3",
                       Sine(48000, 1) + QStringList{"-c:a", "libmp3lame", "-write_xing", "0"}),
         1, 1},
        {"ac3 5.1",
         FfmpegFixture("sync_51.ac3", Sine(48000, 6) + QStringList{"-c:a", "ac3", "-b:a", "448k"}),
         6, 6},
        {"wav 5.1", FfmpegFixture("sync_51.wav", Sine(48000, 6) + QStringList{"-c:a", "pcm_s16le"}),
         6, 6},
        // The rate converter answers more frames than it was given.
        {"wav 22.05 kHz 5.1",
         FfmpegFixture("sync_51_22k.wav", Sine(22050, 6) + QStringList{"-c:a", "pcm_s16le"}), 6, 6,
         22050},
        {"mp3 44.1 kHz mono",
         FfmpegFixture("sync_mono_44k.mp3",
                       Sine(44100, 1) + QStringList{"-c:a", "libmp3lame", "-write_xing", "0"}),
         1, 1, 44100},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        packets.clear();
        lines.clear();
        Open(r.source, CODEC_ID_PCM_S16BE, 2);
        if (HasFatalFailure())
            return;
        Feed();
        // Counted with the channels delivered: the decoded time is the
        // source's length, and no lag is seen.
        // (Encoder delay and padding of the lossy sources stay within 50 ms.)
        EXPECT_EQ(s->channels, r.counted);
        EXPECT_NEAR(double(s->decoded_time), 1e6, 50000);
        EXPECT_EQ(s->sample_rate, r.rate);
        EXPECT_NEAR(double(s->decoded_bytes),
                    s->decoded_time * double(r.rate) * r.counted * 2 / 1e6, r.counted * 2);
        // The first sound is put on its packet's time (a decoder that holds
        // back its first frame shows there once); a miscounted channel
        // layout would drift and be caught again and again.
        EXPECT_LE(Texts(EVT_INFO).filter(QStringLiteral("Audio sync")).size(), 1);
        const std::vector<int16_t> pcm = PcmSamples();
        EXPECT_NEAR(double(pcm.size()) / 2, 48000.0, 2400);
        if (r.sourceChannels == 1) {
            // Mono lands on both sides at the level it had.
            int peak = 0;
            for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
                EXPECT_EQ(pcm[i], pcm[i + 1]) << i;
                peak = std::max(peak, std::abs(int(pcm[i])));
                if (pcm[i] != pcm[i + 1])
                    break;
            }
            EXPECT_GT(peak, 14000);
        }
        CheckStreamData();
    }
}

TEST_F(AudioSync, PcmOutputReachesTheMultiplexerWhichRefusesIt)
{
    Open(WavStereo(), CODEC_ID_PCM_S16BE, 2);
    if (HasFatalFailure())
        return;
    Feed();
    // 5 ms frames: 240 samples, 450 ticks each.
    ASSERT_EQ(packets.size(), 200u);
    EXPECT_EQ(packets[0].data.size(), 960);
    EXPECT_EQ(packets[0].duration, 450);
    EXPECT_EQ(packets[1].pts - packets[0].pts, 450);
    EXPECT_EQ(out->stream->written_time, 1000000);
    // The job ends at the multiplexer instead of making a disc without sound.
    try {
        Output()->out.muxer->AdvDvdMuxWriteTrailer();
        ADD_FAILURE() << "PCM output was muxed";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("PCM muxing not yet supported"));
    }
}

TEST_F(AudioSync, CopiedAudioIsRestampedOnTheOutputTimeLine)
{
    const QString ac3 = FfmpegFixture("sync_copy.ac3", Sine(48000, 2) + QStringList{"-c:a", "ac3"});
    Open(ac3, CODEC_ID_AC3, 2);
    if (HasFatalFailure())
        return;
    s->copy = true;
    out->sync_offset = 40000;
    Transcode().segment_offset = 1000000;  // a second segment, one second in
    Feed({}, true);
    ASSERT_EQ(packets.size(), sourcePackets.size());
    ASSERT_GT(packets.size(), 30u);
    for (size_t i = 0; i < packets.size(); ++i) {
        const Recorded& p = packets[i];
        EXPECT_EQ(p.data, sourcePackets[i]) << i;
        EXPECT_EQ(p.pts, (int64_t(i) * 32000 + 1040000) * 9 / 100 + 3600) << i;
        EXPECT_EQ(p.dts, p.pts);
        EXPECT_EQ(p.duration, 2880);
        EXPECT_EQ(p.info.kind, MUX_KIND_AUDIO);
        EXPECT_EQ(p.info.stream_id, 0x80);
    }
    const int64_t end = int64_t(packets.size()) * 32000 + 1040000;
    EXPECT_EQ(out->stream->written_time, end);
    EXPECT_EQ(out->sample_position, end * 48 / 1000);
    EXPECT_EQ(out->packet_count, int64_t(packets.size()));
}

TEST_F(AudioSync, CompressionLiftsQuietAudio)
{
    // A tone at about -44 dB; with compression on the gain climbs towards
    // the curve's value for that level (a few dB per second).
    const QString quiet = FfmpegFixture(
        "sync_quiet.wav", {"-f", "lavfi", "-i", "aevalsrc=0.01*sin(440*2*PI*t):s=48000:d=2", "-ac",
                           "2", "-c:a", "pcm_s16le"});
    int peaks[2] = {};
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress);
        packets.clear();
        Open(quiet, CODEC_ID_PCM_S16BE, 2);
        if (HasFatalFailure())
            return;
        in->compress_audio = compress;
        in->compress_audio_maxgain = 200;  // 20 dB at the bottom of the curve
        ASSERT_TRUE(Tx().SetupAudioStream(*s));
        Feed();
        const std::vector<int16_t> pcm = PcmSamples();
        ASSERT_GE(pcm.size(), 2u * 96000);
        // The last quarter second.
        for (size_t i = 2 * 84000; i < 2 * 96000; ++i)
            peaks[compress] = std::max(peaks[compress], std::abs(int(pcm[i])));
        CheckStreamData();
    }
    EXPECT_NEAR(peaks[0], 232, 4);  // ffmpeg's -ac 2 spreads the tone at -3 dB
    EXPECT_GT(peaks[1], 2 * peaks[0]);
}

TEST_F(AudioSync, DamagedPacketsCostOnlyThemselves)
{
    // Bytes of every third packet overwritten at random (fixed seed): the
    // decoders complain, the stream goes on, and what is written stays in
    // order and decodable.
    const QString sources[] = {
        Mp3Stereo(),
        FfmpegFixture("sync_mono.m4a", Sine(48000, 1) + QStringList{"-c:a", "aac", "-b:a", "96k"}),
        FfmpegFixture("sync_51.ac3", Sine(48000, 6) + QStringList{"-c:a", "ac3", "-b:a", "448k"}),
    };
    for (const QString& source : sources) {
        SCOPED_TRACE(source.toStdString());
        packets.clear();
        Open(source, CODEC_ID_AC3, 2);
        if (HasFatalFailure())
            return;
        uint32_t seed = 12345;
        auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
        AvPacketPtr packet = MakeAvPacket();
        int64_t number = 0, skipped = 0;
        while (av_read_frame(format.get(), packet.get()) >= 0) {
            if (packet->stream_index == streamIndex && av_packet_make_writable(packet.get()) >= 0) {
                if (number % 3 == 1)
                    for (int k = 0; k < 1 + packet->size / 16; ++k)
                        packet->data[next() % unsigned(packet->size)] = uint8_t(next() >> 24);
                s->stamp = {};
                s->stamp.number = number;
                s->stamp.P = number * 20000;
                s->stamp.N = s->stamp.P + 20000;
                s->stamp.time_usable = true;
                ++number;
                try {
                    Tx().DecodeAudioPacket(*s, packet.get());
                } catch (const Error&) {
                    ++skipped;  // the loop logs and skips such a packet
                }
            }
            av_packet_unref(packet.get());
        }
        Tx().DecodeAudioPacket(*s, nullptr);
        Tx().FlushAudio(*s);
        ASSERT_FALSE(packets.empty());
        for (size_t i = 1; i < packets.size(); ++i)
            ASSERT_EQ(packets[i].pts - packets[i - 1].pts, 2880) << i;
        int channels = 0;
        const std::vector<int16_t> pcm = DecodeWithFfmpeg(WriteElementary("damaged.ac3"), channels);
        EXPECT_EQ(channels, 2);
        EXPECT_EQ(int64_t(pcm.size()), int64_t(packets.size()) * 1536 * 2);
        EXPECT_LT(skipped, number);
        CheckStreamData();
    }
}

TEST(AudioLagThreshold, ByCodec)
{
    EXPECT_EQ(AudioLagThreshold(CODEC_ID_ADPCM_IMA_QT), 500000);
    EXPECT_EQ(AudioLagThreshold(CODEC_ID_ADPCM_SBPRO_2), 500000);
    EXPECT_EQ(AudioLagThreshold(CODEC_ID_ADPCM_THP), INT64_MAX);
    EXPECT_EQ(AudioLagThreshold(CODEC_ID_MP2), 24000);
    EXPECT_EQ(AudioLagThreshold(CODEC_ID_MPEG4AAC), 48000);
    EXPECT_EQ(AudioLagThreshold(CODEC_ID_DTS), 32000);
    EXPECT_EQ(AudioLagThreshold(CODEC_ID_WMAPRO), 1000000);
    EXPECT_EQ(AudioLagThreshold(CODEC_ID_PCM_S16LE), INT64_MAX);
    // Times to the sample: the frame codings follow any hole past 2 ms, the
    // others keep theirs.
    EXPECT_EQ(AudioLagThreshold(CODEC_ID_MP2, true), 2000);
    EXPECT_EQ(AudioLagThreshold(CODEC_ID_AAC, true), 2000);
    EXPECT_EQ(AudioLagThreshold(CODEC_ID_AC3, true), 2000);
    EXPECT_EQ(AudioLagThreshold(CODEC_ID_AAC, false), 48000);
    EXPECT_EQ(AudioLagThreshold(CODEC_ID_VORBIS, true), 1000000);
    EXPECT_EQ(AudioLagThreshold(CODEC_ID_ADPCM_IMA_QT, true), 500000);
    EXPECT_EQ(AudioLagThreshold(CODEC_ID_PCM_S16LE, true), INT64_MAX);
}

// A gap every stream keeps: the sound's silence there takes the pictures'
// move on the disc's grid, whichever met the gap first; a hole or a gap far
// from the other is its own.
TEST(SoundAtAKeptGap, SilenceTakesThePicturesMoveOnTheGrid)
{
    {
        SCOPED_TRACE("the sound's hole first, the pictures 20 ms later");
        TTitleOutputStream out;
        EXPECT_EQ(out.SoundHoleAt(1560000), 0);
        out.PicturesMovedAtGap(1860000, 20000, false);
        EXPECT_EQ(out.sync_offset, 20000);
        // Taken once.
        out.PicturesMovedAtGap(1900000, 20000, false);
        EXPECT_EQ(out.sync_offset, 20000);
    }
    {
        SCOPED_TRACE("the pictures first, 20 ms earlier");
        TTitleOutputStream out;
        out.PicturesMovedAtGap(1860000, -20000, false);
        EXPECT_EQ(out.sync_offset, 0);
        EXPECT_EQ(out.SoundHoleAt(1560000), -20000);
        EXPECT_EQ(out.SoundHoleAt(5000000), 0);
    }
    {
        SCOPED_TRACE("the sound earlier after its silence went out");
        TTitleOutputStream out;
        out.SoundHoleAt(1560000);
        out.PicturesMovedAtGap(1860000, -20000, false);
        EXPECT_EQ(out.cut_ahead, 20000);
    }
    {
        SCOPED_TRACE("copied frames take an earlier time");
        TTitleOutputStream out;
        out.SoundHoleAt(1560000);
        out.PicturesMovedAtGap(1860000, -20000, true);
        EXPECT_EQ(out.sync_offset, -20000);
        EXPECT_EQ(out.cut_ahead, 0);
    }
    {
        SCOPED_TRACE("pictures lost with no hole in the sound near");
        TTitleOutputStream out;
        out.SoundHoleAt(100000);
        out.PicturesMovedAtGap(4000000, 20000, false);
        EXPECT_EQ(out.sync_offset, 0);
        EXPECT_EQ(out.SoundHoleAt(9000000), 0);
    }
}

}  // namespace
}  // namespace kf
