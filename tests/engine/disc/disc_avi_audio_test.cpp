// AVI files with the audio codings ffmpeg writes (PCM of 8 to 32 bits, 1 to 6
// channels, 96 kHz, AC-3 5.1, ADPCM beside MJPEG) become discs that play,
// with the tone on them; a coding the program cannot decode leaves the
// sound out with a message and still makes the disc. Two of them are rows
// of the two-road table too (the window's road takes the same steps).
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <string>
#include <vector>

#include "disc_support.h"
#include "support/avi_audio_fixtures.h"
#include "support/avi_fixture_edit.h"
#include "support/dvd_fixture_disc.h"
#include "support/fixtures.h"

namespace kf::test {
namespace {

class DiscAviAudio : public ::testing::TestWithParam<const char*> {};

TEST_P(DiscAviAudio, ConvertsWithItsSound)
{
    const AviAudioCoding& c = AviAudioCodingNamed(GetParam());
    const QString avi = AviAudioFixture(c);
    ASSERT_FALSE(avi.isEmpty());
    QTemporaryDir dir;
    const DiscRun run = ConvertDisc({"--no-menu", "--pal", "--encoders", "1", avi},
                                    dir.path() + QStringLiteral("/disc"));
    ASSERT_TRUE(run.prepared) << run.prepareError.toStdString();
    ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();
    ExpectedTitle t;
    t.seconds = 1.0;
    t.audioFormats = {"*"};
    t.audioChannels = {c.channels};
    ExpectDiscPlays(run.folder, {t});
    // The tone, not silence (-91 dB); upmixed to 5.1 it stands in one
    // channel of six.
    EXPECT_GT(MeanVolume(run.folder), -40.0);
}

std::vector<const char*> AviAudioRows()
{
    std::vector<const char*> rows;
    for (const AviAudioCoding& c : AviAudioCodings())
        rows.push_back(c.name);
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Disc, DiscAviAudio, ::testing::ValuesIn(AviAudioRows()),
                         [](const auto& info) { return std::string(info.param); });

// 5.1 PCM whose extensible header names a sub-format of no standard GUID:
// the disc has the picture and no sound stream (the input tests check the
// message that says why).
TEST(DiscAviAudioRefused, UnknownCodingLeavesTheSoundOut)
{
    const QString avi = AviAudioFixture(AviAudioCodingNamed("Pcm16_51"));
    ASSERT_FALSE(avi.isEmpty());
    QByteArray bytes = ReadBytes(avi);
    const AviLayout layout = ParseAvi(bytes);
    ASSERT_TRUE(layout.ok);
    ASSERT_EQ(layout.strf.size(), 2u);
    bytes[int(layout.strf[1]) + 30] = 0x11;  // a byte of the GUID's standard part
    QTemporaryDir dir;
    const QString edited = dir.path() + QStringLiteral("/unknown.avi");
    ASSERT_TRUE(WriteBytes(edited, bytes));
    const DiscRun run = ConvertDisc({"--no-menu", "--pal", "--encoders", "1", edited},
                                    dir.path() + QStringLiteral("/disc"));
    ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();
    ExpectedTitle t;
    t.seconds = 1.0;
    ExpectDiscPlays(run.folder, {t});
}

}  // namespace
}  // namespace kf::test
