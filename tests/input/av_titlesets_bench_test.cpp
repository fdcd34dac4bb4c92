// Reader behind scripts/bench-titleset: opens KF_BENCH_FILE as the engine
// does and reads every packet either through the titleset's packet source
// (KF_BENCH_MODE=titleset) or with a bare av_read_frame loop on the same
// context (KF_BENCH_MODE=bare); prints the loop's time. Disabled: run by hand
// through the script, never part of the suite.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <time.h>

#include <algorithm>
#include <cstdio>

#include "foundation/ffmpeg_handles.h"
#include "foundation/ffmpeg_io.h"
#include "input/av_titlesets.h"
#include "input/input_plugins.h"

namespace kf {
namespace {

TEST(TitlesetBench, DISABLED_ReadEveryPacket)
{
    const QString file = qEnvironmentVariable("KF_BENCH_FILE");
    const QString mode = qEnvironmentVariable("KF_BENCH_MODE", "titleset");
    ASSERT_FALSE(file.isEmpty()) << "set KF_BENCH_FILE";
    RegisterInputPlugins();
    SetFFmpegLogHook([](int, const QByteArray&) {});

    TAvConv_titlesets project;
    auto* ts = dynamic_cast<Tav_titleset*>(project.AddTitleset());
    auto* f = dynamic_cast<TAv_input_file*>(ts->FileSet().AddItem());
    TFileCluster cluster;
    cluster.LoadFromFileName(file);
    f->SetFile_Cluster(cluster);
    ASSERT_TRUE(f->Analyze());
    ASSERT_TRUE(f->Open(true));
    TSub_Palette palette;
    ts->PrepareInputs(palette);

    // Several passes over the file (each from its first byte) make the loop
    // long enough to measure; processor time is less disturbed by a busy machine.
    const int passes = std::max(1, qEnvironmentVariableIntValue("KF_BENCH_PASSES"));
    AvPacketPtr packet = MakeAvPacket();
    int64_t packets = 0, bytes = 0;
    double ms = 0;
    for (int pass = 0; pass < passes; ++pass) {
        ASSERT_GE(av_seek_frame(f->FormatContext(), -1, 0, AVSEEK_FLAG_BYTE), 0);
        ts->PrepareInputs(palette);
        timespec t0{}, t1{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t0);
        if (mode == QLatin1String("bare")) {
            while (av_read_frame(f->FormatContext(), packet.get()) >= 0) {
                ++packets;
                bytes += packet->size;
                av_packet_unref(packet.get());
            }
        } else {
            int64_t delta = 0;
            bool newSegment = false;
            while (ts->ReadPacket(packet.get(), delta, newSegment, &palette)) {
                ++packets;
                bytes += packet->size;
            }
        }
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t1);
        ms += (t1.tv_sec - t0.tv_sec) * 1e3 + (t1.tv_nsec - t0.tv_nsec) / 1e6;
    }
    std::printf("%s: packets %lld bytes %lld time %.1f ms\n", mode.toUtf8().constData(),
                static_cast<long long>(packets), static_cast<long long>(bytes), ms);
    SetFFmpegLogHook(nullptr);
    EXPECT_GT(packets, 0);
}

}  // namespace
}  // namespace kf
