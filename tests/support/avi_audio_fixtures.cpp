#include "support/avi_audio_fixtures.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace kf::test {

const std::vector<AviAudioCoding>& AviAudioCodings()
{
    static const std::vector<AviAudioCoding> codings = {
        {"Pcm24", {"-c:a", "pcm_s24le", "-ac", "2"}, "mpeg4", 2},
        {"Pcm16_51", {"-c:a", "pcm_s16le", "-ac", "6"}, "mpeg4", 6},
        {"Pcm16_96k", {"-c:a", "pcm_s16le", "-ac", "2", "-ar", "96000"}, "mpeg4", 2},
        {"PcmFloat", {"-c:a", "pcm_f32le", "-ac", "2"}, "mpeg4", 2},
        {"Pcm8Mono", {"-c:a", "pcm_u8", "-ac", "1"}, "mpeg4", 1},
        {"Ac3_51", {"-c:a", "ac3", "-ac", "6"}, "mpeg4", 6},
        {"AdpcmIma", {"-c:a", "adpcm_ima_wav", "-ac", "2"}, "mjpeg", 2},
        {"AdpcmMs", {"-c:a", "adpcm_ms", "-ac", "2"}, "mjpeg", 2},
    };
    return codings;
}

const AviAudioCoding& AviAudioCodingNamed(const char* name)
{
    for (const AviAudioCoding& c : AviAudioCodings())
        if (QLatin1String(c.name) == QLatin1String(name))
            return c;
    ADD_FAILURE() << "no AVI audio coding " << name;
    return AviAudioCodings().front();
}

QString AviAudioFixture(const AviAudioCoding& c)
{
    return FfmpegFixture(
        QStringLiteral("avi_audio_%1.avi").arg(QLatin1String(c.name)),
        QStringList{"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-f", "lavfi",
                    "-i", "sine=f=440:r=48000:d=1", "-c:v", QLatin1String(c.video)} +
            c.audio);
}

}  // namespace kf::test
