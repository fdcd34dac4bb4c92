// Beep onsets of a file's first audio track, as ffmpeg decodes it: the
// timing tests put a short tone at known times and look for where each
// one starts on the disc.
#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

namespace kf::test {

struct BeepOnsets {
    std::vector<double> seconds;  // on the file's own time line (its audio start_time added)
    QByteArray decodeErrors;      // what ffmpeg said while decoding
};

// A beep starts at a sample louder than a quiet floor after at least 100 ms
// of quiet.
BeepOnsets FindBeepOnsets(const QString& file);

}  // namespace kf::test
