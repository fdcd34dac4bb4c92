// Small AVI files with a tone in each audio coding ffmpeg writes into AVI:
// the input tests decode them, the disc tests convert them.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace kf::test {

struct AviAudioCoding {
    const char* name;   // a test name: "Pcm24", "Ac3_51"
    QStringList audio;  // ffmpeg's audio options
    const char* video;  // its video encoder
    int channels;
};

// More than two channels or 16 bits go with the extensible header (the
// coding in its sub-format); ADPCM beside MJPEG, as cameras write it.
const std::vector<AviAudioCoding>& AviAudioCodings();

// The coding of that name (the first, with a failed test, when none is).
const AviAudioCoding& AviAudioCodingNamed(const char* name);

// 1 s of 160x120 at 25 fps with a 440 Hz tone in the coding.
QString AviAudioFixture(const AviAudioCoding& coding);

}  // namespace kf::test
