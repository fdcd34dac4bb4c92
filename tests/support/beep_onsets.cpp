#include "support/beep_onsets.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/fixtures.h"

namespace kf::test {

namespace {
constexpr int kRate = 48000;
constexpr int kQuietFloor = 3000;        // of 32767: well above any coding noise
constexpr qsizetype kQuietBefore = 4800;  // samples: 100 ms at kRate
}  // namespace

BeepOnsets FindBeepOnsets(const QString& file)
{
    BeepOnsets found;
    const ToolResult start = RunTool(
        QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                    "stream=start_time", "-of", "csv=p=0", file});
    EXPECT_TRUE(start.ok()) << start.err.toStdString();
    // A transport stream lists the stream once more under its program.
    const double t0 = start.out.trimmed().split('\n').front().trimmed().toDouble();
    const ToolResult audio = RunTool(
        QStringLiteral("ffmpeg"), {"-v", "error", "-i", file, "-map", "0:a:0", "-ac", "1", "-ar",
                                   QString::number(kRate), "-f", "s16le", "-"});
    EXPECT_TRUE(audio.ok()) << audio.err.toStdString();
    found.decodeErrors = audio.err;
    const auto* s = reinterpret_cast<const int16_t*>(audio.out.constData());
    const qsizetype n = audio.out.size() / 2;
    qsizetype last = -kQuietBefore - 1;
    for (qsizetype i = 0; i < n; ++i) {
        if (std::abs(int(s[i])) <= kQuietFloor)
            continue;
        if (i - last > kQuietBefore)
            found.seconds.push_back(t0 + double(i) / kRate);
        last = i;
    }
    return found;
}

}  // namespace kf::test
