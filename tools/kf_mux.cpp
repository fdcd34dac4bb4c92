// Developer tool: multiplexes an MPEG-2 video elementary stream into DVD VOB
// files through the program's own multiplexer. The ES can be repeated (times
// shifted) to make long titles from a short clip, which is what the benchmark does.
//
//   kf_mux [--ntsc] [--seconds N] [--null] OUT_FOLDER ES_FILE
#include <QCoreApplication>
#include <QDir>
#include <cstdio>

extern "C" {
#include <libavcodec/packet.h>
}

#include "engine/mux/U_Adv_Dvd_Muxer.h"
#include "foundation/U_FileCluster.h"
#include "foundation/codec_ids.h"
#include "mux_feeder.h"
#include "platform/errors.h"

using namespace kf;

namespace {
// Counts what it is given: measures the multiplexer without the disk.
class NullStream : public TStream {
public:
    // Nothing written is kept, so a read reports zero bytes, as at the end of a stream.
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void*, int64_t count) override
    {
        m_pos += count;
        // The size is a high-water mark: writing 2048 bytes, seeking to 0 and writing 2048 again
        // leaves it at 2048.
        m_size = std::max(m_size, m_pos);
        return count;
    }
    int64_t Seek(int64_t offset, SeekOrigin origin) override
    {
        // A seek moves only the position, without clamping; the size grows when a later write ends
        // beyond it.
        m_pos = origin == SeekOrigin::Begin     ? offset
                : origin == SeekOrigin::Current ? m_pos + offset
                                                : m_size + offset;
        return m_pos;
    }
    int64_t Size() override { return m_size; }

private:
    int64_t m_pos = 0, m_size = 0;
};
}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    bool ntsc = false, null = false;
    double seconds = 0;
    // Options must come before the two paths. A trailing --seconds with no value falls through to
    // the unknown-option branch.
    while (!args.isEmpty() && args.front().startsWith(QStringLiteral("--"))) {
        const QString a = args.takeFirst();
        if (a == QLatin1String("--ntsc"))
            ntsc = true;
        else if (a == QLatin1String("--null"))
            null = true;
        else if (a == QLatin1String("--seconds") && !args.isEmpty())
            seconds = args.takeFirst().toDouble();
        else {
            std::fprintf(stderr, "unknown option %s\n", qPrintable(a));
            return 2;
        }
    }
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: kf_mux [--ntsc] [--seconds N] [--null] OUT_FOLDER ES_FILE\n");
        return 2;
    }
    // Picture duration in 90 kHz ticks: 90000 / 25 = 3600 for PAL, 90000 * 1001 / 30000 = 3003 for
    // NTSC.
    const int frame = ntsc ? 3003 : 3600;
    test::MuxFeeder feeder(test::MuxFeeder::ReadFile(args[1]), frame);
    const auto& pics = feeder.Pictures();
    if (pics.empty() || pics.front().type != 1) {
        std::fprintf(stderr, "%s: no MPEG-2 pictures starting with an I picture\n",
                     qPrintable(args[1]));
        return 1;
    }
    const int n = int(pics.size());
    int lastI = 0;
    for (int i = 0; i < n; ++i)
        if (pics[size_t(i)].type == 1)
            lastI = i;
    // The fraction is dropped: 10 seconds give 250 pictures in PAL and 299 (from 299.7) in NTSC.
    // Without a positive --seconds the clip is written once.
    const int64_t total = seconds > 0 ? int64_t(seconds * 90000 / frame) : n;

    try {
        // Declared before the stream opened from it, so it is destroyed after that stream.
        TFileCluster cluster;
        std::unique_ptr<TStream> out;
        if (null) {
            out = std::make_unique<NullStream>();
        } else {
            QDir().mkpath(args[0]);
            cluster.SetPath(args[0]);
            for (int i = 1; i <= 9; ++i)
                cluster.AddFile(QDir(args[0]).filePath(QStringLiteral("VTS_01_%1.VOB").arg(i)),
                                TFileCluster::VobReserve);
            out = cluster.OpenWriteStream();
        }
        tmux_titleset ts;
        ts.SetPath(null ? QString() : args[0]);
        ts.nb_frames = int32_t(total);
        DvdMuxer mux(*out);
        mux.AddStream(0, MUX_KIND_VIDEO, CODEC_ID_MPEG2VIDEO);
        mux.AdvDvdMuxSetParameters(ntsc ? QStringLiteral("ntsc") : QStringLiteral("pal"), &ts);
        // Converts 90 kHz ticks to microseconds, multiplying first to keep precision: 250 * 3600 *
        // 100 / 9 = 10,000,000, or 10 seconds.
        mux.AdvDvdMuxWriteHeader(total * frame * 100 / 9);
        AVPacket* pkt = av_packet_alloc();
        TMuxPacketInfo info;
        for (int64_t k = 0; k < total; ++k) {
            const int i = int(k % n);
            // The integer division counts completed passes. With n = 15 and PAL, k = 32 is picture
            // 2 of the third pass, shifted by 2 * 15 * 3600 = 108000 ticks.
            const int64_t shift = (k / n) * n * frame;
            feeder.Make(i, pkt, info);
            pkt->dts += shift;
            pkt->pts += shift;
            if (i == 0 && k > 0)
                info.gop_time = int64_t(n - lastI) * frame;
            mux.AdvDvdMuxWritePacket(pkt, &info);
        }
        av_packet_free(&pkt);
        mux.AdvDvdMuxWriteTrailer();
        // The totals are read after the trailer call, so they include whatever it adds.
        std::printf("%lld pictures, %d VOBUs written, %lld sectors, underflows %d, overflows %d\n",
                    (long long)total, int(ts.hdr_sector_count), (long long)ts.total_sector_count(),
                    ts.underflow_count, ts.overflow_count);
    } catch (const Error& e) {
        std::fprintf(stderr, "kf_mux: %s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
