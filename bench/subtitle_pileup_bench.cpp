// Times reading SubRip files whose events pile up on a few seconds, in the
// orders a file may hold them (as written, reversed, all at one moment,
// shuffled), and reports the events kept and the peak memory. Run by
// scripts/bench-subtitle-pileup; not a test.
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sys/resource.h>
#include <vector>

#include "input/subtitles/srt_reader.h"
#include "support/srt_time_text.h"
#include "text/srt_tags.h"

using namespace kf;

namespace {

QByteArray PiledSrt(const std::vector<int64_t>& starts)
{
    const QByteArray words = "the quick brown fox jumps over the lazy dog while ";
    QByteArray out;
    out.reserve(qsizetype(starts.size()) * 260);
    for (size_t i = 0; i < starts.size(); ++i) {
        const QByteArray n = QByteArray::number(qulonglong(i));
        out += QByteArray::number(qulonglong(i + 1)) + '\n' + test::SrtTimeText(starts[i]) + " --> " +
               test::SrtTimeText(starts[i] + 2000) +
               '\n' + words + n + ' ' + words + '\n' + n + ' ' + words + words + "\n\n";
    }
    return out;
}

long PeakKb()
{
    rusage u = {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    RegisterSrtTags();
    RegisterSsaTag();
    const int events = argc > 1 ? std::atoi(argv[1]) : 198000;
    const char* shape = argc > 2 ? argv[2] : "written";
    constexpr int64_t kSpanMs = 3000;
    std::vector<int64_t> starts(static_cast<size_t>(events));
    for (int i = 0; i < events; ++i)
        starts[size_t(i)] = int64_t(i) * kSpanMs / events;
    const QByteArray s(shape);
    if (s == "reversed")
        std::reverse(starts.begin(), starts.end());
    else if (s == "one-moment")
        std::fill(starts.begin(), starts.end(), 1000);
    else if (s == "shuffled")
        std::shuffle(starts.begin(), starts.end(), std::mt19937(7));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("piled.srt"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write(PiledSrt(starts));
    }
    const long before = PeakKb();
    Tinput_streams streams(nullptr);
    auto* stream = static_cast<Tinput_stream*>(streams.Add());
    stream->dest_stream_index = 0x20;
    const auto t0 = std::chrono::steady_clock::now();
    TSubtitleFrameList list;
    auto file = CreateSubtitleFile(path, {}, &streams, &list);
    if (!file)
        return 1;
    const int read = list.Count();
    list.Rewind();
    const auto t1 = std::chrono::steady_clock::now();
    std::printf("SubRip, %d events in %lld ms, %s: read and sorted in %.2f s; %d read, %d kept; peak %ld MB (%ld MB before)\n",
                events, static_cast<long long>(kSpanMs), shape, std::chrono::duration<double>(t1 - t0).count(), read,
                list.Count(), PeakKb() / 1024, before / 1024);
    return 0;
}
