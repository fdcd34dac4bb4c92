// Reader behind scripts/bench-audio: reads the first audio track of
// KF_BENCH_FILE as 44100 Hz stereo PCM and prints the frames. Disabled: the
// script runs it by hand and times it; it is never part of the suite.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "input/audio/audio_file.h"
#include "input/input_plugins.h"

namespace kf {
namespace {

TEST(AudioBench, DISABLED_ReadWholeTrack)
{
    const QString file = qEnvironmentVariable("KF_BENCH_FILE");
    ASSERT_FALSE(file.isEmpty()) << "set KF_BENCH_FILE";
    RegisterInputPlugins();
    TAVAudioFile f;
    f.SetFileNames(file);
    ASSERT_TRUE(f.Open());
    ASSERT_TRUE(f.SelectTrack(0));
    std::vector<uint8_t> buf(4608 * 4);
    int64_t bytes = 0;
    for (int n; (n = f.ReadSamples(buf.data(), static_cast<int>(buf.size()))) > 0;)
        bytes += n;
    printf("frames %lld\n", static_cast<long long>(bytes / 4));
}

}  // namespace
}  // namespace kf
