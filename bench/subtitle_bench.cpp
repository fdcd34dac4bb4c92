// Times reading a long SubRip file and making the sub-picture packet of every
// event (text rendering plus encoding), the work a conversion does per
// subtitle. Run by scripts/bench-subtitles; not a test.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "input/subtitles/srt_reader.h"
#include "text/srt_tags.h"

using namespace kf;

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    RegisterSrtTags();
    RegisterSsaTag();
    constexpr int kEvents = 2000;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("long.srt"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        for (int i = 0; i < kEvents; ++i) {
            const int s = i * 3;
            f.write(QStringLiteral("%1\n%2:%3:%4,000 --> %2:%3:%5,500\n<i>Line %1 of the test</i>, with some words\n"
                                   "and a second, longer line of dialogue\n\n")
                        .arg(i + 1)
                        .arg(s / 3600, 2, 10, QLatin1Char('0'))
                        .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
                        .arg(s % 60, 2, 10, QLatin1Char('0'))
                        .arg(s % 60 + 1, 2, 10, QLatin1Char('0'))
                        .toUtf8());
        }
    }
    Tinput_streams streams(nullptr);
    auto* s = static_cast<Tinput_stream*>(streams.Add());
    s->dest_stream_index = 0x20;

    const auto t0 = std::chrono::steady_clock::now();
    TSubtitleFrameList list;
    auto file = CreateSubtitleFile(path, {}, &streams, &list);
    if (!file)
        return 1;
    list.Rewind();
    const auto t1 = std::chrono::steady_clock::now();
    TSub_Palette palette;
    AVPacket* pkt = av_packet_alloc();
    int64_t bytes = 0;
    int packets = 0;
    while (list.CurrentTime() != INT64_MAX) {
        bytes += list.ReadPacket(pkt, true, &palette);
        ++packets;
    }
    av_packet_free(&pkt);
    const auto t2 = std::chrono::steady_clock::now();
    const double load = std::chrono::duration<double, std::milli>(t1 - t0).count();
    const double render = std::chrono::duration<double, std::milli>(t2 - t1).count();
    std::printf("SubRip, %d events: load %.1f ms; packets %.3f ms each (%d packets, %lld bytes)\n", kEvents,
                load, render / packets, packets, static_cast<long long>(bytes));
    return 0;
}
