// Reading audio of files, DVD title sets and AVIs as 16-bit PCM, checked
// against ffmpeg's own decode and measures.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <vector>

#include "foundation/ffmpeg_io.h"
#include "input/audio/audio_file.h"
#include "input/input_plugins.h"
#include "platform/property_table.h"
#include "support/dvd_fixture_disc.h"
#include "support/fixtures.h"

namespace kf {
namespace {

using namespace kf::test;

// The plugins are registered once for the whole suite, before any test opens a file. The empty
// hook swallows FFmpeg's log lines, which the bad-input cases would otherwise print, and is taken
// out at the end.
class AudioFileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        RegisterInputPlugins();
        SetFFmpegLogHook([](int, const QByteArray&) {});
    }
    static void TearDownTestSuite() { SetFFmpegLogHook(nullptr); }
};

// Gives each speaker its own tone, so a channel mixed with the wrong weight or to the wrong side
// changes the result. The LFE tone is 60 Hz because that channel carries only low frequencies.
QStringList Tones51(double seconds = 2)
{
    return {"-f", "lavfi", "-i",
            QStringLiteral("aevalsrc=exprs=0.2*sin(2*PI*300*t)|0.2*sin(2*PI*500*t)|0.2*sin(2*PI*700*t)|"
                           "0.2*sin(2*PI*60*t)|0.1*sin(2*PI*900*t)|0.1*sin(2*PI*1100*t):s=48000:d=%1:c=5.1")
                .arg(seconds),
            "-c:a", "ac3", "-b:a", "448k"};
}

// Every sample of the selected track, read in odd-sized pieces.
std::vector<int16_t> ReadAll(TAVAudioFile& f)
{
    std::vector<int16_t> all;
    // 10002 is even but no multiple of 4, so each full read ends between left and right. The next
    // read must go on with the right sample, or the channels would swap.
    std::vector<uint8_t> buf(10002);
    for (;;) {
        const int n = f.ReadSamples(buf.data(), static_cast<int>(buf.size()));
        EXPECT_EQ(n % 2, 0);
        const auto* s = reinterpret_cast<const int16_t*>(buf.data());
        all.insert(all.end(), s, s + n / 2);
        // Only a read that fills the buffer is followed by another; a short one is the end of the
        // track.
        if (n < static_cast<int>(buf.size()))
            break;
    }
    EXPECT_EQ(f.ReadSamples(buf.data(), 100), 0);  // then nothing
    return all;
}

bool OpenTrack(TAVAudioFile& f, const QString& names, int track = 0)
{
    // SelectTrack runs only after a successful Open, so false can mean that either step failed.
    f.SetFileNames(names);
    return f.Open() && f.SelectTrack(track);
}

// ffmpeg's decode of a file as interleaved 16-bit samples.
std::vector<int16_t> FfmpegDecode(const QString& path, const QStringList& extra)
{
    QStringList args{"-v", "error", "-i", path};
    // extra stands after the input, so ffmpeg takes it as output options such as -map, -ac or -ar.
    // Raw samples go to standard output.
    args << extra << QStringList{"-f", "s16le", "-"};
    const ToolResult r = RunTool(QStringLiteral("ffmpeg"), args);
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    const auto* s = reinterpret_cast<const int16_t*>(r.out.constData());
    return std::vector<int16_t>(s, s + r.out.size() / 2);
}

// Level of one channel between two frame numbers, relative to 32768. A sine of peak 0.5 gives 20 *
// log10(0.5 / sqrt(2)), about -9 dB. An empty range gives -200.
double RmsDb(const std::vector<int16_t>& s, size_t from, size_t to, int channels, int channel)
{
    double sum = 0;
    size_t n = 0;
    // The size check also covers callers that pass size / 2 - 4410 for a short track: the unsigned
    // value wraps to a huge end, and the loop still stops at the data.
    for (size_t f = from; f < to && (f + 1) * channels <= s.size(); ++f, ++n)
        sum += double(s[f * channels + channel]) * s[f * channels + channel];
    return n ? 10 * std::log10(sum / n / (32768.0 * 32768.0)) : -200;
}

// from and count are in samples across all channels, unlike the frames of RmsDb. -32768 counts as
// 32768, since the value is widened before abs.
int PeakOf(const std::vector<int16_t>& s, size_t from, size_t count)
{
    int peak = 0;
    for (size_t i = from; i < from + count && i < s.size(); ++i)
        peak = std::max(peak, std::abs(int(s[i])));
    return peak;
}

TEST_F(AudioFileTest, FiveOneAc3ReadAsStereoMixesByTheSpeakers)
{
    const QString path = FfmpegFixture(QStringLiteral("tones51.ac3"), Tones51());
    ASSERT_FALSE(path.isEmpty());
    TAVAudioFile f;
    // Set before opening and equal to the source rate, so no resampling blurs the comparison
    // sample by sample.
    f.output_rate = 48000;
    ASSERT_TRUE(OpenTrack(f, path));
    ASSERT_EQ(f.AudioStreams().Count(), 1);
    EXPECT_EQ(f.AudioStreams().Items(0)->ChannelCount, 6);
    EXPECT_TRUE(f.AudioStreams().Items(0)->Description.contains(QStringLiteral("ac3")));
    // Durations and positions are in microseconds: two seconds, give or take 50 ms.
    EXPECT_NEAR(f.Duration(), 2000000, 50000);
    const std::vector<int16_t> ours = ReadAll(f);

    // ffmpeg's six channels in native order FL FR FC LFE (B/S)L (B/S)R.
    const std::vector<int16_t> six = FfmpegDecode(path, {});
    // The loop below indexes ours by the length of six, so a mismatch has to end the test.
    ASSERT_EQ(ours.size() / 2, six.size() / 6);
    int worst = 0;
    for (size_t i = 0; i < six.size() / 6; ++i) {
        const int L = six[i * 6], R = six[i * 6 + 1], C = six[i * 6 + 2], LFE = six[i * 6 + 3],
                  Ls = six[i * 6 + 4], Rs = six[i * 6 + 5];
        // Front, centre and LFE weigh 2, the surround 1, and 2 + 2 + 2 + 1 = 7 keeps a full-scale
        // sum in range. L = 700, C = 350, LFE = 0, Ls = 70 gives 2170 / 7 = 310.
        worst = std::max(worst, std::abs(ours[i * 2] - (2 * (L + C + LFE) + Ls) / 7));
        worst = std::max(worst, std::abs(ours[i * 2 + 1] - (2 * (R + C + LFE) + Rs) / 7));
    }
    EXPECT_LE(worst, 2);

    // At 44100 Hz the length is ffmpeg's within one packet.
    TAVAudioFile g;
    ASSERT_TRUE(OpenTrack(g, path));
    const size_t frames = ReadAll(g).size() / 2;
    const size_t theirs = FfmpegDecode(path, {"-ac", "2", "-ar", "44100"}).size() / 2;
    // An AC-3 packet holds 1536 samples, which is 1411.2 after conversion from 48000 to 44100 Hz.
    EXPECT_NEAR(double(frames), double(theirs), 1536.0 * 44100 / 48000);
}

TEST_F(AudioFileTest, MonoMp3GivesTwoEqualChannels)
{
    const QString path = FfmpegFixture(
        QStringLiteral("mono.mp3"),
        {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-c:a", "libmp3lame", "-b:a", "64k"});
    ASSERT_FALSE(path.isEmpty());
    TAVAudioFile f;
    ASSERT_TRUE(OpenTrack(f, path));
    const std::vector<int16_t> s = ReadAll(f);
    const std::vector<int16_t> mono = FfmpegDecode(path, {});
    // One MP3 frame, 1152 samples, is allowed for a different treatment of the codec's delay at
    // the ends.
    EXPECT_NEAR(double(s.size() / 2), double(mono.size()), 1152);
    bool equal = true;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        equal = equal && s[i] == s[i + 1];
    EXPECT_TRUE(equal);
    // Leaves out 0.1 s at each end, where the encoder's run-in and run-out would disturb the
    // level.
    EXPECT_NEAR(RmsDb(s, 4410, s.size() / 2 - 4410, 2, 0), RmsDb(mono, 4410, mono.size() - 4410, 1, 0), 0.1);
}

TEST_F(AudioFileTest, SeeksDeliverTheNewPositionFirst)
{
    // 0.5, then 0.25, then 0.1 of full scale, one second each.
    const QString path = FfmpegFixture(
        QStringLiteral("steps.wav"),
        {"-f", "lavfi", "-i",
         "aevalsrc=exprs=if(lt(t\\,1)\\,0.5\\,if(lt(t\\,2)\\,0.25\\,0.1))*sin(2*PI*440*t):s=44100:d=3",
         "-c:a", "pcm_s16le"});
    ASSERT_FALSE(path.isEmpty());
    TAVAudioFile f;
    ASSERT_TRUE(OpenTrack(f, path));
    std::vector<uint8_t> buf(4410 * 4);
    // Reads the next 0.1 s and returns its peak as a fraction of full scale. Each call moves the
    // track on, so the order of calls matters.
    auto peak = [&] {
        const int n = f.ReadSamples(buf.data(), static_cast<int>(buf.size()));
        const auto* s = reinterpret_cast<const int16_t*>(buf.data());
        return PeakOf(std::vector<int16_t>(s, s + n / 2), 0, n / 2) / 32768.0;
    };
    EXPECT_NEAR(peak(), 0.5, 0.02);
    // 1.5 s lies in the middle of the 0.25 part. Samples left over from before the seek would show
    // up as 0.5.
    f.SetPosition(1500000);
    EXPECT_NEAR(peak(), 0.25, 0.02);
    // The peak read has already moved on by 0.1 s, which the tolerance of 0.2 s takes in.
    EXPECT_NEAR(f.Position(), 1500000, 200000);
    // A position before the start is held at 0, and the first part is heard again.
    f.SetPosition(-5000000);
    EXPECT_EQ(f.RequestedPosition(), 0);
    EXPECT_NEAR(peak(), 0.5, 0.02);
    f.SetPosition(2500000);
    EXPECT_NEAR(peak(), 0.1, 0.02);
}

TEST_F(AudioFileTest, DvdTitleTracksReadThroughTheIfo)
{
    const QString disc = MultiTrackDisc();
    ASSERT_FALSE(disc.isEmpty());
    TAVAudioFile f;
    f.output_rate = 48000;
    f.SetFileNames(disc + QStringLiteral("/VTS_01_0.IFO"));
    ASSERT_TRUE(f.Open());
    EXPECT_GT(f.ReadingCluster().Count(), 0);
    ASSERT_EQ(f.AudioStreams().Count(), 4);
    EXPECT_TRUE(f.HasVideo());
    // Levels as ffmpeg decodes the program stream the disc was authored from.
    const QString source = DiscSource(disc, QStringLiteral("plain.mpg"));
    // One object reads all four tracks in turn. ReadAll leaves each at its end, so SelectTrack has
    // to start the next one from the beginning.
    for (int t = 0; t < f.AudioStreams().Count(); ++t) {
        ASSERT_TRUE(f.SelectTrack(t)) << t;
        const std::vector<int16_t> s = ReadAll(f);
        const std::vector<int16_t> theirs =
            FfmpegDecode(source, {"-map", QStringLiteral("0:a:%1").arg(t), "-ac", "2", "-ar", "48000"});
        EXPECT_NEAR(double(s.size() / 2), double(theirs.size() / 2), 4800) << t;
        EXPECT_NEAR(RmsDb(s, 4800, s.size() / 2 - 4800, 2, 0),
                    RmsDb(theirs, 4800, theirs.size() / 2 - 4800, 2, 0), 0.2)
            << t;
    }
}

TEST_F(AudioFileTest, AviTrack)
{
    const QString path = FfmpegFixture(
        QStringLiteral("clip.avi"),
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=44100:duration=2", "-c:v", "mpeg4", "-c:a", "mp2", "-b:a", "128k"});
    ASSERT_FALSE(path.isEmpty());
    TAVAudioFile f;
    ASSERT_TRUE(OpenTrack(f, path));
    EXPECT_TRUE(f.HasVideo());
    const std::vector<int16_t> s = ReadAll(f);
    EXPECT_NEAR(double(s.size() / 2) / 44100, 2.0, 0.1);
    // ffmpeg's sine source has a peak of 1/8, so the expected level is about -21 dB. Channel 1 is
    // measured, the right copy of the mono track.
    EXPECT_NEAR(RmsDb(s, 4410, s.size() / 2 - 4410, 2, 1), 20 * std::log10(0.125 / std::sqrt(2.0)), 0.3);
}

TEST_F(AudioFileTest, FormatChangeMidTrackKeepsEachPartsLevel)
{
    const QString stereo = FfmpegFixture(
        QStringLiteral("part20.ac3"),
        {"-f", "lavfi", "-i", "aevalsrc=exprs=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*440*t):s=48000:d=1:c=stereo",
         "-c:a", "ac3", "-b:a", "192k"});
    const QString surround = FfmpegFixture(
        QStringLiteral("part51.ac3"),
        {"-f", "lavfi", "-i",
         "aevalsrc=exprs=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*440*t)|0|0|0|0:s=48000:d=1:c=5.1", "-c:a",
         "ac3", "-b:a", "448k"});
    ASSERT_FALSE(stereo.isEmpty());
    ASSERT_FALSE(surround.isEmpty());
    QTemporaryDir dir;
    const QString joined = dir.path() + QStringLiteral("/joined.ac3");
    QFile out(joined);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    QFile a(stereo), b(surround);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    // Raw AC-3 frames each carry their own header, so two files written one after the other form a
    // valid stream that changes from 2 to 6 channels at one second.
    out.write(a.readAll());
    out.write(b.readAll());
    out.close();

    TAVAudioFile f;
    f.output_rate = 48000;
    ASSERT_TRUE(OpenTrack(f, joined));
    const std::vector<int16_t> s = ReadAll(f);
    const size_t frames = s.size() / 2;
    EXPECT_NEAR(double(frames) / 48000, 2.0, 0.1);
    const double full = 20 * std::log10(0.5 / std::sqrt(2.0));
    // Stereo passes; 5.1 with only front left and right mixes to 2L/7.
    EXPECT_NEAR(RmsDb(s, 4800, 43200, 2, 0), full, 0.3);
    // Measured from 1.1 to 1.9 s, clear of the joint at frame 48000. 20 * log10(2 / 7) is about
    // -10.9 dB, which puts the second part near -19.9 dB.
    EXPECT_NEAR(RmsDb(s, 52800, 91200, 2, 0), full + 20 * std::log10(2.0 / 7.0), 0.3);
}

TEST_F(AudioFileTest, BadInputAnswersFalse)
{
    QTemporaryDir dir;
    TAVAudioFile f;
    f.SetFileNames(dir.path() + QStringLiteral("/missing.wav"));
    EXPECT_FALSE(f.Open());
    // Nothing was opened, so there is nothing to close and the answer is false.
    EXPECT_FALSE(f.Close());

    const QString junk = dir.path() + QStringLiteral("/junk.xyz");
    QFile j(junk);
    ASSERT_TRUE(j.open(QIODevice::WriteOnly));
    j.write(QByteArray(5000, '\x01'));
    j.close();
    // The same object is used again after the failed open. Calls after this second failure must
    // still give plain answers: a text, false and 0 bytes.
    f.SetFileNames(junk);
    EXPECT_FALSE(f.Open());
    EXPECT_EQ(f.GetStreamDescription(0), QStringLiteral("Not a valid stream"));
    EXPECT_FALSE(f.SelectTrack(0));
    uint8_t buf[16];
    EXPECT_EQ(f.ReadSamples(buf, 16), 0);
}

TEST_F(AudioFileTest, FileNameListIsTrimmedAndUnquoted)
{
    const QString path = FfmpegFixture(QStringLiteral("mono.mp3"),
        {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-c:a", "libmp3lame", "-b:a", "64k"});
    TAVAudioFile f;
    // Three entries: the path in quotes with blanks around it, one of blanks only, and one more of
    // blanks. Only the first may remain.
    f.SetFileNames(QStringLiteral("  \"%1\" | |  ").arg(path));
    ASSERT_TRUE(f.Open());
    EXPECT_EQ(f.AudioStreams().Count(), 1);
    EXPECT_EQ(f.GetStreamDescription(7), QStringLiteral("Not a valid stream"));
    // With a single stream, index 1 is already past the end and is refused rather than clamped.
    EXPECT_FALSE(f.SelectTrack(1));
    EXPECT_TRUE(f.SelectTrack(-3));  // negative means the first
    EXPECT_TRUE(f.AudioStreams().Items(0)->SelectForPlay);

    // The published switch reaches the resampler.
    const PropertyDef* comp = f.StoredProperties().Find(QStringLiteral("enable_compression"));
    ASSERT_NE(comp, nullptr);
    // Set through the table by name, as stored settings would be, with the track already selected;
    // the resampler must show the value at once.
    comp->set(f, PropValue(true));
    EXPECT_TRUE(f.Resampler().compression());
    ASSERT_NE(f.StoredProperties().Find(QStringLiteral("AudioStreams")), nullptr);
}

}  // namespace
}  // namespace kf
