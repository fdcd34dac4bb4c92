// How loud given tones are in each channel of an audio stream as ffmpeg
// decodes it: a Goertzel filter over a Hann window for each frequency. The
// disc tables tell by it that every source channel's tone reached a
// speaker that plays it whole (not the LFE, which keeps only the bass).
#pragma once

#include <QString>
#include <vector>

namespace kf::test {

struct ToneLevels {
    std::vector<std::vector<double>> db;  // [channel][tone], dB of full scale
    int lfe = -1;                         // the LFE channel's index, -1: none
    bool ok() const { return !db.empty(); }
    // The loudest level of a tone over the channels, the LFE left out unless
    // asked for; -1000 when nothing was measured.
    double Loudest(size_t tone, bool withLfe = false) const;
};

// The tones' levels in audio stream `stream` of `input` (a file, or ffmpeg's
// "concat:a|b"), over `seconds` from `from`. Empty when ffmpeg reads nothing.
ToneLevels MeasureTones(const QString& input, int stream, const std::vector<double>& hertz,
                        double from = 0.5, double seconds = 1.0);

}  // namespace kf::test
