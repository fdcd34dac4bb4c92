// Menu background audio on ffmpeg-made tones, compared sample by sample with
// what ffmpeg itself decodes from the same files.
#include <gtest/gtest.h>

#include <QByteArray>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/menus/U_adv_menu_builder.h"
#include "support/fixtures.h"

namespace kf {
namespace {

constexpr int kRate = 48000;
constexpr int kFrameBytes = 4;  // 16-bit stereo

// Full scale, a different tone on each side.
QString FullScaleTone()
{
    return test::FfmpegFixture(
        "menu_tone_1s.wav",
        {"-f", "lavfi", "-i",
         "aevalsrc=sin(2*PI*440*t)|sin(2*PI*660*t):s=48000:d=1", "-c:a", "pcm_s16le"});
}

// A rising tone: no two places of the file look alike.
QString Sweep3s()
{
    return test::FfmpegFixture(
        "menu_sweep_3s.wav",
        {"-f", "lavfi", "-i",
         "aevalsrc=0.5*sin(2*PI*(200+300*t)*t)|0.4*sin(2*PI*(300+200*t)*t):s=48000:d=3", "-c:a",
         "pcm_s16le"});
}

std::vector<int16_t> DecodeWithFfmpeg(const QString& file)
{
    const test::ToolResult r = test::RunTool(
        "ffmpeg", {"-v", "error", "-i", file, "-f", "s16le", "-ac", "2", "-ar", "48000", "-"});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    std::vector<int16_t> samples(size_t(r.out.size()) / 2);
    std::memcpy(samples.data(), r.out.constData(), samples.size() * 2);
    return samples;
}

class MenuAudio : public ::testing::Test {
protected:
    void SetUp() override
    {
        enc.OnLog = [this](TSender, TSeverity s, const QString& format,
                           std::span<const TFormatArg> args) {
            if (s == EVT_WARNING)
                warnings.push_back(format + (args.empty() ? QString() : " " + args[0].string()));
        };
        page = static_cast<TVideo_Scene_Renderer*>(enc.Add());
        page->name = "Audio page";
        page->main_duration = 3000000;
    }

    TAudio_Source_Renderer* AddSource(const QString& file)
    {
        auto* s = static_cast<TAudio_Source_Renderer*>(page->audios.Add());
        s->SetValue(file);
        return s;
    }
    static void AddPoint(TAudio_Source_Renderer* s, int64_t time, float gain, int64_t reset = -1)
    {
        auto* p = static_cast<TScene_audio_processing*>(s->mixes.Add());
        p->TimeStamp = time;
        p->Gain_dB = gain;
        p->PTS_Reset = reset;
    }
    // The page's mix from 0 in pieces of `piece` frames, each asked at its time.
    std::vector<int16_t> Mix(int frames, int piece)
    {
        std::vector<int16_t> out(size_t(frames) * 2, 0x5555);
        for (int f = 0; f < frames; f += piece) {
            const int n = std::min(piece, frames - f);
            page->MixAudio(reinterpret_cast<uint8_t*>(out.data() + size_t(f) * 2), n * kFrameBytes,
                           int64_t(f) * 1000000 / kRate);
        }
        return out;
    }

    TAdvanced_menu_encoder enc;
    TVideo_Scene_Renderer* page = nullptr;
    std::vector<QString> warnings;
};

TEST_F(MenuAudio, WithoutGainPointsTheFilesSamples)
{
    const QString file = Sweep3s();
    const std::vector<int16_t> ref = DecodeWithFfmpeg(file);
    ASSERT_EQ(ref.size(), size_t(3 * kRate * 2));
    AddSource(file);
    ASSERT_TRUE(page->Load());
    ASSERT_TRUE(page->HasAudio());
    const std::vector<int16_t> got = Mix(kRate, 4800);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), ref.begin()));
}

TEST_F(MenuAudio, ShortFileLoopsSampleExactly)
{
    const QString file = FullScaleTone();
    const std::vector<int16_t> ref = DecodeWithFfmpeg(file);
    ASSERT_EQ(ref.size(), size_t(kRate * 2));
    AddSource(file);
    ASSERT_TRUE(page->Load());
    // Pieces that do not divide the file: the end of the file falls inside one.
    const std::vector<int16_t> got = Mix(3 * kRate, 1750);
    size_t first = got.size();
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != ref[i % ref.size()]) {
            first = i;
            break;
        }
    EXPECT_EQ(first, got.size()) << "first difference at sample " << first;
}

TEST_F(MenuAudio, GainPointsScaleTheSamples)
{
    const QString file = FullScaleTone();
    const std::vector<int16_t> ref = DecodeWithFfmpeg(file);
    ASSERT_FALSE(ref.empty());
    int refPeak = 0;
    for (int16_t v : ref)
        refPeak = std::max(refPeak, std::abs(int(v)));
    ASSERT_GT(refPeak, 32000);
    struct Case {
        float gain;
        double peakRatio;  // of the file's peak
    } cases[] = {{-6.0f, 0.5012}, {6.0f, 32767.0 / refPeak}, {-20.0f, 0.1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gain);
        page->Unload();
        page->audios.Clear();
        AddPoint(AddSource(file), 0, c.gain);
        ASSERT_TRUE(page->Load());
        const std::vector<int16_t> got = Mix(kRate / 2, 4800);
        const float factor = std::pow(10.0f, std::fabs(c.gain) / 20.0f);
        int peak = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            const float v = c.gain > 0 ? ref[i] * factor : ref[i] / factor;
            ASSERT_EQ(got[i], std::clamp<long>(std::lround(v), -32768, 32767)) << i;
            peak = std::max(peak, std::abs(int(got[i])));
        }
        EXPECT_NEAR(peak, refPeak * c.peakRatio, 1.0);
    }
}

TEST_F(MenuAudio, TwoFullScaleSourcesClamp)
{
    const QString file = FullScaleTone();
    const std::vector<int16_t> ref = DecodeWithFfmpeg(file);
    AddSource(file);
    AddSource(file);
    ASSERT_TRUE(page->Load());
    const std::vector<int16_t> got = Mix(kRate / 2, 4800);
    int clamped = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i], std::clamp(2 * int(ref[i]), -32768, 32767)) << i;
        clamped += std::abs(2 * int(ref[i])) > 32767;
    }
    EXPECT_GT(clamped, 1000);
}

TEST_F(MenuAudio, ResetPointRepositionsTheSource)
{
    const QString file = Sweep3s();
    const std::vector<int16_t> ref = DecodeWithFfmpeg(file);
    ASSERT_EQ(ref.size(), size_t(3 * kRate * 2));
    auto* s = AddSource(file);
    AddPoint(s, 0, 0.0f);
    AddPoint(s, 1000000, 0.0f, 0);  // at 1 s, back to the start
    ASSERT_TRUE(page->Load());
    const int half = kRate / 2;
    const std::vector<int16_t> got = Mix(2 * kRate, half);
    auto same = [&](int gotFrame, int refFrame) {
        return std::equal(got.begin() + gotFrame * 2, got.begin() + (gotFrame + half) * 2,
                          ref.begin() + refFrame * 2);
    };
    EXPECT_TRUE(same(0, 0));
    EXPECT_TRUE(same(half, half));
    EXPECT_TRUE(same(kRate, 0));             // the reset
    EXPECT_TRUE(same(kRate + half, half));   // and on from there, once
}

TEST_F(MenuAudio, NoLoadableSourceMeansNoAudio)
{
    AddSource("/nonexistent/menu.wav");
    AddSource("");
    page->Load();
    EXPECT_FALSE(page->HasAudio());
    ASSERT_FALSE(warnings.empty());
    EXPECT_TRUE(warnings[0].contains("/nonexistent/menu.wav")) << warnings[0].toStdString();
    const std::vector<int16_t> got = Mix(4800, 4800);
    EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](int16_t v) { return v == 0; }));
}

TEST(MenuAudioGain, PointsInterpolateAndReportResets)
{
    TScene_audio_processings_renderer points;
    auto add = [&](int64_t t, float g, int64_t reset) {
        auto* p = points.AddItem();
        p->TimeStamp = t;
        p->Gain_dB = g;
        p->PTS_Reset = reset;
    };
    points.SetTime(0);
    EXPECT_EQ(points.gain_db, 0.0f);  // no points: 0 dB, never a reset
    EXPECT_EQ(points.pending_reset, -1);
    add(2000000, -20.0f, 500000);  // listed out of time order on purpose
    add(0, 0.0f, -1);
    add(3000000, -20.0f, -1);
    add(3000500, 0.0f, -1);  // less than 1 ms later
    points.Rewind();
    struct {
        int64_t time;
        float gain;
        int64_t reset;
    } steps[] = {
        {0, 0.0f, -1},
        {1000000, -10.0f, -1},
        {1500000, -15.0f, -1},
        {2000000, -20.0f, 500000},   // reached: its reset, once
        {2500000, -20.0f, -1},
        {3000000, -20.0f, -1},
        {3000400, -20.0f, -1},       // the point under 1 ms apart is not interpolated to
        {3000500, 0.0f, -1},
        {9000000, 0.0f, -1},
    };
    for (const auto& s : steps) {
        points.SetTime(s.time);
        EXPECT_FLOAT_EQ(points.gain_db, s.gain) << s.time;
        EXPECT_EQ(points.pending_reset, s.reset) << s.time;
    }
}

}  // namespace
}  // namespace kf
