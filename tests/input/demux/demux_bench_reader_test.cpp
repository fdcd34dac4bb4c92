// Reader behind scripts/bench-demux: reads every packet of KF_BENCH_FILE
// through one of our demuxers (parsing on) and prints the count. Disabled: the
// script runs it by hand and times it; it is never part of the suite.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "foundation/U_FileCluster.h"
#include "foundation/ffmpeg_io.h"
#include "input/demux/U_IFODemux.h"
#include "input/demux/avi_demux.h"

namespace kf {
namespace {

TEST(DemuxBench, DISABLED_ReadEveryPacket)
{
    const QString file = qEnvironmentVariable("KF_BENCH_FILE");
    ASSERT_FALSE(file.isEmpty()) << "set KF_BENCH_FILE";
    const bool ifo = file.endsWith(".IFO", Qt::CaseInsensitive);
    std::unique_ptr<TStream> stream;
    if (ifo)
        stream =
            std::make_unique<TFileClusterReadOnlyStream>(TFileCluster::CreateForIfo(file, false));
    else
        stream = std::make_unique<TWFileStream>(file, 0);
    AvFormatContextPtr ctx;
    ASSERT_EQ(OpenAvInput(std::move(stream), file, ifo ? IfoDemuxFormat() : AviDemuxFormat(), ctx),
              0);
    AVPacket* p = av_packet_alloc();
    int64_t packets = 0, bytes = 0;
    while (av_read_frame(ctx.get(), p) >= 0) {
        ++packets;
        bytes += p->size;
        av_packet_unref(p);
    }
    av_packet_free(&p);
    printf("packets %lld bytes %lld\n", (long long)packets, (long long)bytes);
    EXPECT_GT(packets, 0);
}

}  // namespace
}  // namespace kf
