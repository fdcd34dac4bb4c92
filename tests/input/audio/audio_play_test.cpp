// File and stream playback over the fake sound sink: the ring, stopping,
// the natural end and its events, time-outs, device failures.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <thread>

#include "foundation/ffmpeg_io.h"
#include "input/audio/audio_file.h"
#include "input/audio/audio_play.h"
#include "input/input_plugins.h"
#include "platform/audio/fake_audio_out.h"
#include "platform/main_thread_dispatcher.h"
#include "support/fixtures.h"
#include "support/qt_printers.h"

namespace kf {
namespace {

using namespace kf::test;

// StereoWav(2) gives play2.wav and StereoWav(0.3) gives play0.3.wav: the length is part of the
// name, so fixtures of different lengths stay apart. A frame is 4 bytes (two channels of 16 bits),
// the factor in the byte counts below.
QString StereoWav(double seconds)
{
    return FfmpegFixture(QStringLiteral("play%1.wav").arg(seconds),
                         {"-f", "lavfi", "-i",
                          QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds),
                          "-ac", "2", "-c:a", "pcm_s16le"});
}

class AudioPlayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        RegisterInputPlugins();
        SetFFmpegLogHook([](int, const QByteArray&) {});
    }
    static void TearDownTestSuite() { SetFFmpegLogHook(nullptr); }

    void SetUp() override
    {
        // What play threads post waits here until a test calls ProcessPending, so each test
        // chooses when the handlers run.
        dispatcher = std::make_shared<ManualDispatcher>();
        SetMainThreadDispatcher(dispatcher);
        sink = std::make_shared<FakeAudioOut>();
        // The fixture keeps its own share of the sink, so its records can still be read after a
        // player has closed the device or is gone.
        SetAudioOutFactory(FakeAudioOut::Factory(sink));
    }
    void TearDown() override
    {
        // Runs after the test body, whose local players are destroyed by then. Posts they left
        // behind are run while the dispatcher is still installed, and only then is it taken away.
        SetAudioOutFactory(nullptr);
        dispatcher->ProcessPending();
        SetMainThreadDispatcher(nullptr);
    }

    // Waits until a play thread has posted its end.
    void WaitForPost()
    {
        // Polls without a time limit, so call it only where a post is sure to come; after StopPlay
        // the tests use WaitForPlayEnd instead.
        while (dispatcher->PendingCount() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Call it before Play: "start" is logged without any ProcessPending. The handlers hold the
    // fixture's this, which outlives the players in the test bodies.
    void Watch(TAVAudioFile& f)
    {
        f.OnPlayStart = [this](TSender) { events << QStringLiteral("start"); };
        f.OnPlayEnd = [this](TSender) { events << QStringLiteral("end"); };
        f.OnEndReached = [this](TSender) { events << QStringLiteral("reached"); };
    }

    static bool OpenFile(TAVAudioFile& f, const QString& path)
    {
        f.SetFileNames(path);
        return f.Open();
    }

    std::shared_ptr<ManualDispatcher> dispatcher;
    std::shared_ptr<FakeAudioOut> sink;
    QStringList events;
};

// Four periods of 4608 frames: 18432 frames, or 73728 bytes of 16-bit stereo. The 2 s fixture has
// 88200 frames and fills the ring, so its writer blocks; the 0.3 s one has 13230 and fits in
// whole.
constexpr int kRingFrames = 4 * 4608;

TEST_F(AudioPlayTest, WriterWaitsForTheClockAndStopDropsTheSound)
{
    const QString path = StereoWav(2);
    ASSERT_FALSE(path.isEmpty());
    TAVAudioFile f;
    Watch(f);
    ASSERT_TRUE(OpenFile(f, path));
    ASSERT_TRUE(f.Play(0));
    EXPECT_TRUE(f.Playing());
    EXPECT_FALSE(f.SelectTrack(0));  // refused while playing
    EXPECT_FALSE(f.Play(0));

    // The play thread fills the ring at its own pace; the counts below are steady only once it is
    // blocked.
    sink->WaitUntilBlocked();
    EXPECT_EQ(sink->Queued(), kRingFrames);
    EXPECT_EQ(sink->Written().size(), kRingFrames * 4);
    const AudioOutFormat fmt = sink->Format();
    EXPECT_EQ(fmt.rate, 44100);
    EXPECT_EQ(fmt.channels, 2);
    EXPECT_EQ(fmt.bits, 16);
    EXPECT_EQ(fmt.map, (std::vector<AudioChannel>{AudioChannel::FL, AudioChannel::FR}));
    EXPECT_EQ(sink->Periods(), 4);
    EXPECT_EQ(sink->PeriodFrames(), 4608);

    // One period played: exactly one more buffer goes in.
    EXPECT_EQ(sink->Advance(4608), 4608);
    // Waiting for the byte count first matters: the writer was already blocked before Advance, so
    // WaitUntilBlocked alone might be met by that earlier state. The count is (18432 + 4608) * 4 =
    // 92160 bytes.
    sink->WaitUntilWritten((kRingFrames + 4608) * 4);
    sink->WaitUntilBlocked();
    EXPECT_EQ(sink->Written().size(), (kRingFrames + 4608) * 4);

    EXPECT_TRUE(f.StopPlay());
    EXPECT_TRUE(f.WaitForPlayEnd(5000));
    EXPECT_FALSE(f.Playing());
    // Here "end" is logged by the time WaitForPlayEnd returns, with no ProcessPending. Running the
    // queue afterwards shows that nothing more was posted.
    EXPECT_EQ(events, (QStringList{"start", "end"}));
    dispatcher->ProcessPending();
    EXPECT_EQ(events, (QStringList{"start", "end"}));  // no end reached after a stop
    EXPECT_EQ(sink->Events(), (QStringList{"open", "drop", "drain", "close"}));
    // Only the one period that Advance moved was heard: 18432 of the 92160 bytes written. The full
    // ring behind it was dropped.
    EXPECT_EQ(sink->Played().size(), 4608 * 4);
    EXPECT_FALSE(f.StopPlay());
}

TEST_F(AudioPlayTest, NaturalEndPlaysEverythingThenReportsInOrder)
{
    const QString path = StereoWav(0.3);
    ASSERT_FALSE(path.isEmpty());
    std::vector<uint8_t> expected;
    {
        // Reads the same file without playing it, as the reference for the bytes the sink
        // receives. The scope closes this reader before playback starts.
        TAVAudioFile reader;
        ASSERT_TRUE(OpenFile(reader, path));
        ASSERT_TRUE(reader.SelectTrack(0));
        std::vector<uint8_t> buf(65536);
        // ReadSamples returns the bytes it delivered, which may be less than the buffer, so only
        // the first n are kept; 0 or a negative value ends the loop.
        for (int n; (n = reader.ReadSamples(buf.data(), static_cast<int>(buf.size()))) > 0;)
            expected.insert(expected.end(), buf.begin(), buf.begin() + n);
    }
    // 0.3 s at 44100 Hz is 13230 frames: two whole periods and a rest of 4014, so the end of the
    // file does not fall on a period boundary.
    ASSERT_EQ(expected.size(), 13230u * 4);

    TAVAudioFile f;
    Watch(f);
    ASSERT_TRUE(OpenFile(f, path));
    ASSERT_TRUE(f.Play(0));
    // The tail was flushed and the device waits for it to play before closing.
    sink->WaitUntilBlocked();
    // The ring has room for the whole file, so the writer gets to the drain without the clock
    // moving, and it is the drain that blocks.
    EXPECT_EQ(sink->Events(), (QStringList{"open", "drain"}));
    const QByteArray written = sink->Written();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(expected.data()), static_cast<int>(expected.size())),
              written);
    // Nothing may be posted yet: the end counts from the last sample played, not from the last one
    // written.
    EXPECT_EQ(dispatcher->PendingCount(), 0);

    // 1048576 frames, far more than are queued, so one step finishes the drain.
    sink->Advance(1 << 20);
    sink->WaitUntilClosed();
    WaitForPost();
    // The thread is done and its post is waiting, but "end" and "reached" come only with
    // ProcessPending.
    EXPECT_EQ(events, (QStringList{"start"}));
    dispatcher->ProcessPending();
    EXPECT_EQ(events, (QStringList{"start", "end", "reached"}));
    EXPECT_FALSE(f.Playing());
    EXPECT_EQ(sink->Played(), written);
    EXPECT_EQ(sink->Events(), (QStringList{"open", "drain", "close"}));

    // It plays again.
    ASSERT_TRUE(f.Play(0));
    sink->WaitUntilBlocked();
    sink->Advance(1 << 20);
    // Without ProcessPending this time: WaitForPlayEnd sees the end by itself.
    EXPECT_TRUE(f.WaitForPlayEnd(5000));
    EXPECT_EQ(sink->OpenCount(), 2);
}

TEST_F(AudioPlayTest, TimeOutGivesUpWithoutKillingTheThread)
{
    const QString path = StereoWav(2);
    ASSERT_FALSE(path.isEmpty());
    {
        // The inner scope makes the destructor run before the checks below it, while the play
        // thread is still blocked on a clock that stands still.
        TAVAudioFile f;
        Watch(f);
        ASSERT_TRUE(OpenFile(f, path));
        ASSERT_TRUE(f.Play(0));
        sink->WaitUntilBlocked();
        EXPECT_FALSE(f.WaitForPlayEnd(100));  // the clock never moves
        // After the time-out the player no longer counts as playing, although its thread is still
        // waiting in the sink. That is why the next wait returns true at once.
        EXPECT_FALSE(f.Playing());
        EXPECT_TRUE(f.WaitForPlayEnd(100));   // nothing playing any more

        // A new playback joins the old thread first.
        ASSERT_TRUE(f.Play(0));
        sink->WaitUntilBlocked();
        EXPECT_EQ(sink->OpenCount(), 2);
        EXPECT_FALSE(f.WaitForPlayEnd(100));
    }  // the destructor ends the thread
    dispatcher->ProcessPending();
    // Both playbacks were given up, and neither logs "end" or "reached" even once the queue has
    // run. The two "close" events show that each thread still closed its device.
    EXPECT_EQ(events, (QStringList{"start", "start"}));
    EXPECT_EQ(sink->Events().count(QStringLiteral("close")), 2);
}

TEST_F(AudioPlayTest, DeviceFailuresEndPlaybackLikeANormalEnd)
{
    const QString path = StereoWav(2);
    ASSERT_FALSE(path.isEmpty());
    TAVAudioFile f;
    Watch(f);
    ASSERT_TRUE(OpenFile(f, path));

    // Play returns true even though the device cannot be opened; the failure shows only as an
    // early end.
    sink->FailOpen(true);
    ASSERT_TRUE(f.Play(0));
    WaitForPost();
    dispatcher->ProcessPending();
    EXPECT_EQ(events, (QStringList{"start", "end", "reached"}));
    EXPECT_FALSE(f.Playing());

    events.clear();
    sink->FailOpen(false);
    // The sink takes 100 frames and then fails, in the middle of the first period of 4608.
    sink->FailWriteAfter(100);
    ASSERT_TRUE(f.Play(0));
    WaitForPost();
    dispatcher->ProcessPending();
    EXPECT_EQ(events, (QStringList{"start", "end", "reached"}));
    EXPECT_EQ(sink->Written().size(), 100 * 4);
    EXPECT_TRUE(sink->Events().contains(QStringLiteral("close")));
}

TEST_F(AudioPlayTest, DeviceWrapperKeepsBuffersAndCounters)
{
    TMCI_Out out;
    // Four buffers of 100 frames; at 16 bits and two channels a buffer is 400 bytes.
    ASSERT_TRUE(out.Open(48000, 2, kAllSpeakers, 4, 100, 16));
    std::vector<int16_t> pcm(250 * 2, 7);
    // Write returns 0 for success, not a byte count. Of the 250 frames two buffers go out, and the
    // last 50 stay in the wrapper until Flush sends them as a short one.
    EXPECT_EQ(out.Write(pcm.data(), 250 * 4), 0);
    EXPECT_EQ(sink->Written().size(), 200 * 4);  // two whole buffers
    out.Flush();
    EXPECT_EQ(sink->Written().size(), 250 * 4);
    EXPECT_EQ(out.WrittenBytes(), 250 * 4);
    EXPECT_TRUE(out.IsBusy());
    // Written data keeps the device busy until the clock has passed all of it; 250 frames is
    // exactly what was written.
    sink->Advance(250);
    EXPECT_FALSE(out.IsBusy());
    EXPECT_EQ(out.PlayedBytes(), 250 * 4);
    out.Reset();
    EXPECT_EQ(out.WrittenBytes(), 0);
    out.Close();
    EXPECT_EQ(sink->Events(), (QStringList{"open", "drop", "drain", "close"}));

    sink->RefuseMap(true);  // logged, not fatal
    EXPECT_TRUE(out.Open(48000, 6, kAllSpeakers, 4, 100, 16));
}

TEST(AudioSpeakerMap, FirstSpeakersOfTheMask)
{
    using C = AudioChannel;
    // The mask is the same in each of these rows and only the channel count grows, so every
    // shorter map is the beginning of the next longer one.
    EXPECT_EQ(SpeakerMap(4983, 1), (std::vector<C>{C::FL}));
    EXPECT_EQ(SpeakerMap(4983, 2), (std::vector<C>{C::FL, C::FR}));
    EXPECT_EQ(SpeakerMap(4983, 6), (std::vector<C>{C::FL, C::FR, C::FC, C::LFE, C::RL, C::RR}));
    EXPECT_EQ(SpeakerMap(4983, 8),
              (std::vector<C>{C::FL, C::FR, C::FC, C::LFE, C::RL, C::RR, C::SL, C::SR}));
    // Too few speakers for the channels gives an empty map, not a short one.
    EXPECT_TRUE(SpeakerMap(0x6, 6).empty());  // a mask of two speakers
}

TEST_F(AudioPlayTest, StreamPlayerPlaysTheDecodersOwnFormat)
{
    // Each channel carries a tone of its own frequency, so swapped channels would show in the
    // comparison with ffmpeg's output.
    const QString path = FfmpegFixture(
        QStringLiteral("tones51.ac3"),
        {"-f", "lavfi", "-i",
         "aevalsrc=exprs=0.2*sin(2*PI*300*t)|0.2*sin(2*PI*500*t)|0.2*sin(2*PI*700*t)|"
         "0.2*sin(2*PI*60*t)|0.1*sin(2*PI*900*t)|0.1*sin(2*PI*1100*t):s=48000:d=2:c=5.1",
         "-c:a", "ac3", "-b:a", "448k"});
    ASSERT_FALSE(path.isEmpty());
    // The sink plays by itself here, so no Advance is needed for the end to come.
    sink->SetAutoPlay(true);
    int starts = 0, ends = 0;
    {
        TAVAudioStreamPlayer p(path, 0);
        p.OnStart = [&](TSender) { ++starts; };
        p.OnEnd = [&](TSender) { ++ends; };
        EXPECT_TRUE(p.CanDecode());
        p.Play();
        p.Play();  // one thread only
        EXPECT_TRUE(p.Playing());
        WaitForPost();
        dispatcher->ProcessPending();
        EXPECT_FALSE(p.Playing());
        EXPECT_EQ(starts, 1);
        EXPECT_EQ(ends, 1);
    }
    // Checked after the player is destroyed: the second Play call opened no device of its own.
    EXPECT_EQ(sink->OpenCount(), 1);
    const AudioOutFormat fmt = sink->Format();
    EXPECT_EQ(fmt.channels, 6);
    EXPECT_EQ(fmt.rate, 48000);
    EXPECT_TRUE(fmt.isFloat);
    EXPECT_EQ(fmt.bits, 32);
    using C = AudioChannel;
    EXPECT_EQ(fmt.map, (std::vector<C>{C::FL, C::FR, C::FC, C::LFE, C::RL, C::RR}));
    // Bit for bit what ffmpeg decodes, as packed float.
    const ToolResult r = RunTool(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-f", "f32le", "-"});
    ASSERT_TRUE(r.ok());
    // The sizes are compared first because they print usefully; the contents are compared as a
    // bool, so a failure does not dump the whole buffer.
    EXPECT_EQ(sink->Written().size(), r.out.size());
    EXPECT_TRUE(sink->Written() == r.out);
}

TEST_F(AudioPlayTest, StreamPlayerStops)
{
    const QString path = StereoWav(2);
    ASSERT_FALSE(path.isEmpty());
    TAVAudioStreamPlayer p(path, 0);
    p.Play();
    sink->WaitUntilBlocked();
    p.Stop();
    WaitForPost();
    dispatcher->ProcessPending();
    EXPECT_FALSE(p.Playing());
    EXPECT_TRUE(sink->Events().contains(QStringLiteral("drop")));
    // The WAV's 16-bit samples stay 16-bit, where the AC-3 source above gave 32-bit float: the
    // device format follows the decoder.
    EXPECT_EQ(sink->Format().bits, 16);
}


// The real ALSA output, into ALSA's file plugin over its null device.
class AlsaPlayTest : public AudioPlayTest {
protected:
    void SetUp() override
    {
        AudioPlayTest::SetUp();
        // Must follow the base SetUp, which installs the fake factory; without this line the tests
        // would write to the fake sink and no file would appear.
        SetAudioOutFactory(nullptr);
        raw = dir.path() + QStringLiteral("/out.raw");
        // The raw format has no header, so the file can be compared byte for byte with the decoded
        // samples.
        SetAudioDeviceName(QStringLiteral("file:'%1',raw").arg(raw));
    }
    void TearDown() override
    {
        SetAudioDeviceName(QString());
        AudioPlayTest::TearDown();
    }
    // New for each test and deleted with the fixture, so out.raw never holds the sound of another
    // test.
    QTemporaryDir dir;
    QString raw;
};

TEST_F(AlsaPlayTest, FilePlaysWhatReadSamplesGives)
{
    const QString path = StereoWav(0.3);
    ASSERT_FALSE(path.isEmpty());
    QByteArray expected;
    {
        TAVAudioFile reader;
        ASSERT_TRUE(OpenFile(reader, path));
        ASSERT_TRUE(reader.SelectTrack(0));
        std::vector<uint8_t> buf(65536);
        for (int n; (n = reader.ReadSamples(buf.data(), static_cast<int>(buf.size()))) > 0;)
            expected.append(reinterpret_cast<const char*>(buf.data()), n);
    }
    TAVAudioFile f;
    Watch(f);
    ASSERT_TRUE(OpenFile(f, path));
    ASSERT_TRUE(f.Play(0));
    EXPECT_TRUE(f.WaitForPlayEnd(20000));
    // WaitForPlayEnd covers the thread's end; the queue is run as well so that "reached" is sure
    // to be logged before the check.
    dispatcher->ProcessPending();
    EXPECT_EQ(events, (QStringList{"start", "end", "reached"}));
    QFile out(raw);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    const QByteArray got = out.readAll();
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

TEST_F(AlsaPlayTest, StreamPlayerWritesSixChannels)
{
    const QString path = FfmpegFixture(
        QStringLiteral("tones51.ac3"),
        {"-f", "lavfi", "-i",
         "aevalsrc=exprs=0.2*sin(2*PI*300*t)|0.2*sin(2*PI*500*t)|0.2*sin(2*PI*700*t)|"
         "0.2*sin(2*PI*60*t)|0.1*sin(2*PI*900*t)|0.1*sin(2*PI*1100*t):s=48000:d=2:c=5.1",
         "-c:a", "ac3", "-b:a", "448k"});
    ASSERT_FALSE(path.isEmpty());
    {
        // The scope ends the player before the file is read, so its output is complete by then.
        TAVAudioStreamPlayer p(path, 0);
        p.Play();
        WaitForPost();
        dispatcher->ProcessPending();
    }
    const ToolResult r = RunTool(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-f", "f32le", "-"});
    ASSERT_TRUE(r.ok());
    QFile out(raw);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    const QByteArray got = out.readAll();
    EXPECT_EQ(got.size(), r.out.size());  // 6 channels of float, every frame
    EXPECT_TRUE(got == r.out);
}

TEST_F(AlsaPlayTest, MissingDeviceStillRunsTheEndHandler)
{
    // Replaces the device SetUp chose. As with the fake sink's failed open, Play succeeds and the
    // usual three events follow.
    SetAudioDeviceName(QStringLiteral("kf_no_such_device"));
    const QString path = StereoWav(0.3);
    ASSERT_FALSE(path.isEmpty());
    TAVAudioFile f;
    Watch(f);
    ASSERT_TRUE(OpenFile(f, path));
    ASSERT_TRUE(f.Play(0));
    WaitForPost();
    dispatcher->ProcessPending();
    EXPECT_EQ(events, (QStringList{"start", "end", "reached"}));
    EXPECT_FALSE(f.Playing());
}

}  // namespace
}  // namespace kf
