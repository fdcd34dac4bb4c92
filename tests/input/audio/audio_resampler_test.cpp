// Channel mixing, channel maps, rate conversion and compression of the audio
// resampler.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <functional>
#include <cmath>
#include <vector>

#include "input/audio/audio_file.h"
#include "platform/errors.h"
#include "support/fixtures.h"

namespace kf {
namespace {

// Runs one block of interleaved samples through r. The buffer is sized by MaxOutputFrames, an
// upper bound, and then cut to what Process delivered. State such as the compression gain stays in
// r, so repeated calls continue one stream.
std::vector<int16_t> Convert(TAv_audio_resampler& r, const std::vector<int16_t>& in, int inCh)
{
    const int frames = static_cast<int>(in.size()) / inCh;
    std::vector<int16_t> out(static_cast<size_t>(r.MaxOutputFrames(frames)) * r.OutChannels());
    const int n = r.Process(out.data(), in.data(), frames);
    out.resize(static_cast<size_t>(n) * r.OutChannels());
    return out;
}

// Gives an empty text when nothing is thrown, so a case that should have been refused fails its
// comparison. Exceptions other than Error pass through.
QString ErrorOf(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const Error& e) {
        return e.message();
    }
    return {};
}

// One frame L C R Ls Rs LFE in input order ("Direct" map).
const std::vector<int16_t> kFrame6{1000, 2000, -3000, 700, -1400, 350};

TEST(AudioResampler, DownMixesSixChannelsByTheirSpeakers)
{
    // Worked for the right side of stereo: (2 * (-3000 + 2000 + 350) - 1400) / 7 = -2700 / 7 =
    // -385.7, cut towards zero to -385. Rounding to nearest would give -386.
    const struct {
        int out;
        std::vector<int16_t> expected;
    } cases[] = {
        {1, {500}},                                  // (L+R)/4 + C/2
        {2, {1057, -385}},                           // (2(L+C+LFE)+Ls)/7, truncated
        {3, {810, 2000, -2010}},                     // (3L+Ls+LFE)/5, C, ...
        {4, {1270, -330, 700, -1400}},               // (2(L+C)+LFE)/5, ..., Ls, Rs
        {5, {783, 2000, -1883, 700, -1400}},         // (2L+LFE)/3, C, ...
        {6, {1000, 2000, -3000, 700, -1400, 350}},   // L C R Ls Rs LFE
    };
    for (const auto& c : cases) {
        TAv_audio_resampler r;
        // Equal rates in and out, so only the mixing acts on the samples.
        ASSERT_TRUE(r.Init(c.out, 6, 48000, 48000));
        r.MapChannelsDirect(6);
        EXPECT_EQ(Convert(r, kFrame6, 6), c.expected) << "to " << c.out;
    }
}

TEST(AudioResampler, CodecMapsPutChannelsOnTheirSpeakers)
{
    // AC-3 order LFE L C R Ls Rs comes out as L C R Ls Rs LFE.
    TAv_audio_resampler r;
    ASSERT_TRUE(r.Init(6, 6, 48000, 48000));
    r.MapChannelsAC3(6);
    EXPECT_EQ(Convert(r, {350, 1000, 2000, -3000, 700, -1400}, 6), kFrame6);
    // WAV order L R C LFE Ls Rs down to stereo.
    ASSERT_TRUE(r.Init(2, 6, 48000, 48000));
    r.MapChannelsWAV(6);
    // The same speaker values as kFrame6 in another order, hence the same pair as in the stereo
    // row of the down-mix table.
    EXPECT_EQ(Convert(r, {1000, -3000, 2000, 350, 700, -1400}, 6), (std::vector<int16_t>{1057, -385}));
    // A new resampler starts with the stereo map.
    TAv_audio_resampler fresh;
    EXPECT_EQ(fresh.ChannelMap()[0], SPK_L);
    EXPECT_EQ(fresh.ChannelMap()[1], SPK_R);
}

TEST(AudioResampler, UpMixes)
{
    // Outputs are in the order L C R Ls Rs LFE where there are six. From stereo, 900 and -300 give
    // L 900 / 3 = 300, C (900 - 300) / 2 = 300, R -100, Ls 90, Rs -30 and LFE 600 / 4 = 150. From
    // mono, the LFE's 333 is 1000 / 3 without its fraction.
    const struct {
        int in, out;
        std::vector<int16_t> input, expected;
    } cases[] = {
        {1, 2, {1000}, {1000, 1000}},
        {1, 3, {1000}, {250, 500, 250}},
        {1, 4, {1000}, {500, 500, 125, 125}},
        {1, 5, {1000}, {200, 500, 200, 100, 100}},
        {1, 6, {1000}, {200, 500, 200, 100, 100, 333}},
        {2, 6, {900, -300}, {300, 300, -100, 90, -30, 150}},
    };
    for (const auto& c : cases) {
        TAv_audio_resampler r;
        ASSERT_TRUE(r.Init(c.out, c.in, 44100, 44100));
        r.MapChannelsDirect(c.in);
        EXPECT_EQ(Convert(r, c.input, c.in), c.expected) << c.in << " to " << c.out;
    }
}

TEST(AudioResampler, RefusedLayoutsRaiseTheirTexts)
{
    // One resampler serves all the cases, so a refused map must leave it fit for the next call and
    // for the Init calls below.
    TAv_audio_resampler r;
    const struct {
        std::function<void()> fn;
        const char* text;
    } cases[] = {
        {[&] { r.MapChannelsAC3(3); }, "Unsupported number of input channel for AC3 - 3"},
        {[&] { r.MapChannelsDTS(5); }, "Unsupported number of input channel for DTS - 5"},
        {[&] { r.MapChannelsVorbis(4); }, "Unsupported number of input channel for VORBIS - 4"},
        {[&] { r.MapChannelsWAV(3); }, "Unsupported number of input channel for WAV - 3"},
        {[&] { r.MapChannelsAAC(7); }, "Unsupported number of input channel for AAC - 7"},
        {[&] { r.MapChannelsAACLike(8); }, "Unsupported number of input channel for AAC - 8"},
        {[&] { r.MapChannelsRA(7); }, "Unsupported number of input channel for RA - 7"},
        {[&] { r.MapChannelsDirect(4); }, "Unsupported number of input channel for Direct - 4"},
        {[&] { r.MapChannelsByCodec(CODEC_ID_AC3, 3); }, "Unsupported number of input channel for AC3 - 3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorOf(c.fn), QString::fromLatin1(c.text));

    // Up-mixes without a formula (2 to 3..5 used to give silence).
    for (auto [in, out] : {std::pair{2, 3}, {2, 4}, {2, 5}, {3, 4}, {4, 6}, {5, 6}}) {
        // Init accepts these pairs; the refusal comes only when samples are converted.
        ASSERT_TRUE(r.Init(out, in, 48000, 48000));
        std::vector<int16_t> input(static_cast<size_t>(in), 100);
        EXPECT_EQ(ErrorOf([&] { Convert(r, input, in); }), QStringLiteral("Not implemented")) << in << out;
    }
    ASSERT_TRUE(r.Init(2, 7, 48000, 48000));
    EXPECT_EQ(ErrorOf([&] { Convert(r, std::vector<int16_t>(7, 1), 7); }),
              QStringLiteral("unsupported channel count"));
}

// RMS of interleaved samples in dB below full scale.
double RmsDb(const int16_t* s, size_t count)
{
    // Sums the squares of all channels together and sets their mean against 32768 squared. As this
    // is a power, the factor is 10, not 20: a steady amplitude of 32 gives -60.2 dB. The count
    // must not be 0.
    double sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += double(s[i]) * s[i];
    return 10 * std::log10(sum / count / (32768.0 * 32768.0));
}

TEST(AudioResampler, ConvertsRateWithTheLevelOfTheSource)
{
    const QStringList args{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2",
                           "-ac", "2", "-f", "s16le"};
    const QString path = test::FfmpegFixture(QStringLiteral("sine48k.raw"), args);
    ASSERT_FALSE(path.isEmpty());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray raw = f.readAll();
    const auto* in = reinterpret_cast<const int16_t*>(raw.constData());
    // Two channels of 2 bytes make 4 bytes a frame; 2 s at 48000 Hz are 96000 frames.
    const int frames = static_cast<int>(raw.size() / 4);
    ASSERT_EQ(frames, 96000);

    // ffmpeg's own measure of the source.
    const test::ToolResult stats = test::RunTool(
        QStringLiteral("ffmpeg"), {"-v", "info", "-f", "s16le", "-ar", "48000", "-ac", "2", "-i", path,
                                   "-af", "astats=measure_perchannel=none", "-f", "null", "-"});
    ASSERT_TRUE(stats.ok());
    // astats reports on stderr. With the per-channel figures turned off, the first match is the
    // overall level, which is what RmsDb measures.
    const auto m = QRegularExpression(QStringLiteral("RMS level dB: (-?[0-9.]+)"))
                       .match(QString::fromUtf8(stats.err));
    ASSERT_TRUE(m.hasMatch()) << stats.err.toStdString();
    const double sourceDb = m.captured(1).toDouble();

    TAv_audio_resampler r;
    // No map is set, since a new resampler starts with the stereo one. 96000 frames at 48000 Hz
    // should become 96000 * 44100 / 48000 = 88200.
    ASSERT_TRUE(r.Init(2, 2, 48000, 44100));
    std::vector<int16_t> out;
    std::vector<int16_t> block;
    // Feeding blocks shows that the resampler carries its state from one call to the next. 83
    // blocks are full and the last has 384 frames.
    for (int pos = 0; pos < frames; pos += 1152) {
        const int n = std::min(1152, frames - pos);
        block.resize(static_cast<size_t>(r.MaxOutputFrames(n)) * 2);
        // The offset counts samples, two for each frame.
        const int got = r.Process(block.data(), in + pos * 2, n);
        out.insert(out.end(), block.begin(), block.begin() + got * 2);
    }
    // Up to 16 frames may still be held back inside the resampler at this point; the drain below
    // brings them out.
    const size_t beforeDrain = out.size() / 2;
    EXPECT_GE(beforeDrain, 88200u - 16);
    block.resize(static_cast<size_t>(r.MaxOutputFrames(0)) * 2);
    // A null input with 0 frames asks for what is held back. MaxOutputFrames(0) gave the room it
    // needs.
    const int tail = r.Process(block.data(), nullptr, 0);
    out.insert(out.end(), block.begin(), block.begin() + tail * 2);
    EXPECT_NEAR(double(out.size() / 2), 88200.0, 1.0);
    EXPECT_NEAR(RmsDb(out.data(), out.size()), sourceDb, 0.1);
}

TEST(AudioResampler, CompressionRaisesQuietPassagesAtItsRate)
{
    TAv_audio_resampler r;
    r.SetCompression(true);
    ASSERT_TRUE(r.Init(1, 1, 48000, 48000));
    // A square wave of amplitude 32: about -60 dB.
    std::vector<int16_t> in(4800);
    // The sign changes every 24 samples, a period of 48. The 4800 samples hold 100 whole periods,
    // so repeated blocks join without a break.
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = (i / 24) % 2 ? 32 : -32;
    std::vector<int16_t> out;
    // Ten blocks of 4800 samples are 1 s at 48000 Hz; out keeps only the last one.
    for (int i = 0; i < 10; ++i)  // 1 s
        out = Convert(r, in, 1);
    EXPECT_NEAR(r.Level(), -60.2, 0.05);
    EXPECT_NEAR(r.Gain(), 4.0, 1e-3);  // rises by 4 dB per second
    // Samples are multiplied by 10^(gain / 10): at 4 dB that is 2.51, and -32 becomes -80. The
    // first sample of the block already matches the gain read after it, so the gain does not slide
    // up from the previous block's value.
    EXPECT_EQ(out[0], static_cast<int16_t>(std::lround(-32 * std::pow(10.0, r.Gain() / 10.0))));
    // Another 10 s. At 4 dB per second the missing 8 dB take about 2 s, so the gain has long
    // stopped rising.
    for (int i = 0; i < 100; ++i)
        out = Convert(r, in, 1);
    EXPECT_NEAR(r.Gain(), r.Curve().GainAt(r.Level()), 1e-3);  // settles on the curve
    EXPECT_NEAR(r.Gain(), 12.0, 0.1);

    // Off: samples pass untouched.
    r.SetCompression(false);
    // The raised gain from before must have no effect once compression is off.
    EXPECT_EQ(Convert(r, in, 1), in);
}

TEST(AudioResampler, CurveGain)
{
    TKnotArray curve;
    // 50 steps from 0 down to -100 dB make 51 knots, 2 dB apart. ShapeGain then gives 0.2 dB of
    // gain for each dB below 0.
    curve.Build(50, 0, -100);
    curve.ShapeGain(-100, 20);
    ASSERT_EQ(curve.Count(), 51);
    // -59 lies between the knots at -58 (11.6) and -60 (12) and gets 11.8, their middle. Levels
    // outside the curve take the value of its nearer end: 5 gives 0, and -150 gives 20 like -100.
    const struct {
        float level, gain;
    } cases[] = {{5, 0}, {0, 0}, {-1, 0.2f}, {-59, 11.8f}, {-60, 12}, {-100, 20}, {-150, 20}};
    for (const auto& c : cases)
        EXPECT_NEAR(curve.GainAt(c.level), c.gain, 1e-4) << c.level;
    // The engine's shape: limited range.
    curve.ShapeGain(-50, 10);
    // At the limit itself the gain is half of the 10 passed in, and 10 dB further down it is back
    // to 0.
    EXPECT_NEAR(curve.GainAt(-50), 5, 1e-4);
    EXPECT_NEAR(curve.GainAt(-60), 0, 1e-4);
    // A curve that was never built has no knots and answers 0.
    EXPECT_EQ(TKnotArray().GainAt(-10), 0);
}

}  // namespace
}  // namespace kf
