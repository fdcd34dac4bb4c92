// Times the input preview's answer to a slider released at a new place, on a
// long-GOP source: how long until the key frame before the place is shown,
// how long until the exact picture, and how long a newer place waits while an
// older one is still being decoded. Run by bench/scrub.sh; not a test.
#include <QCoreApplication>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/U_FileCluster.h"
#include "input/av_input_file.h"
#include "input/input_plugins.h"
#include "input/preview.h"
#include "model/image_processing.h"
#include "model/titlesets.h"
#include "platform/main_thread_dispatcher.h"

using namespace kf;
using Clock = std::chrono::steady_clock;

namespace {

struct Watch {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Clock::time_point> times;

    size_t Count()
    {
        std::lock_guard lock(mutex);
        return times.size();
    }
    // Waits (serving the dispatcher) until n pictures came; false after 20 s.
    bool WaitFor(size_t n, ManualDispatcher& dispatcher)
    {
        const auto limit = Clock::now() + std::chrono::seconds(20);
        for (;;) {
            dispatcher.ProcessPending();
            std::unique_lock lock(mutex);
            if (cv.wait_for(lock, std::chrono::milliseconds(1), [&] { return times.size() >= n; }))
                return true;
            if (Clock::now() > limit)
                return false;
        }
    }
    Clock::time_point At(size_t i)
    {
        std::lock_guard lock(mutex);
        return times.at(i);
    }
};

double Ms(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: scrub_bench CLIP\n");
        return 2;
    }
    RegisterInputPlugins();
    Tinput_titleset title;
    {
        TAv_input_file probe;
        TFileCluster cluster;
        cluster.LoadFromFileName(QString::fromLocal8Bit(argv[1]));
        probe.SetFile_Cluster(cluster);
        if (!probe.Analyze()) {
            std::fprintf(stderr, "cannot read %s\n", argv[1]);
            return 1;
        }
        auto* f = static_cast<Tinput_file*>(title.FileSet().AddItem());
        f->Assign(probe);
        f->Queue_Pos = 0;
        f->Queue_ID = 0;
        for (int i = 0; i < f->streams().Count(); ++i)
            if (f->GetStream(i)->st_stream_type == kStreamKindVideo)
                f->GetStream(i)->dest_stream_index = kDestVideo;
        title.img_processings().AddItem();
    }
    auto dispatcher = std::make_shared<ManualDispatcher>();
    TPreview_stack stack(dispatcher);
    Watch watch;
    stack.OnPicture = [&](const QImage&) {
        std::lock_guard lock(watch.mutex);
        watch.times.push_back(Clock::now());
        watch.cv.notify_all();
    };
    stack.LoadTitleset(&title);
    stack.StartThread();
    if (!watch.WaitFor(1, *dispatcher)) {
        std::fprintf(stderr, "no first picture\n");
        return 1;
    }
    const int length = stack.total_seconds;
    std::printf("clip: %d s\n", length);

    // Releases between key frames (10 s apart): 3 s to 9 s past one.
    std::vector<double> key, exact;
    for (int place = 3; place + 1 < length; place += 7) {
        if (place % 10 == 0)
            continue;
        const size_t before = watch.Count();
        const auto released = Clock::now();
        stack.SetPosition(place);
        if (!watch.WaitFor(before + 2, *dispatcher)) {
            std::fprintf(stderr, "no exact picture at %d s\n", place);
            return 1;
        }
        key.push_back(Ms(released, watch.At(before)));
        exact.push_back(Ms(released, watch.At(before + 1)));
        std::printf("release at %3d s: key frame %7.1f ms, exact picture %7.1f ms\n", place,
                    key.back(), exact.back());
    }

    // A drag: a newer place while the older one still decodes. The older
    // decode gives way, so the next picture is the newer place's key frame.
    std::vector<double> newer;
    for (int place = 9; place + 12 < length; place += 10) {
        const size_t before = watch.Count();
        stack.SetPosition(place);
        if (!watch.WaitFor(before + 1, *dispatcher))
            return 1;
        const auto moved = Clock::now();
        stack.SetPosition(place + 8);
        if (!watch.WaitFor(before + 2, *dispatcher))
            return 1;
        newer.push_back(Ms(moved, watch.At(before + 1)));
        // Quiet again (the newer place's exact picture came) before the next round.
        size_t seen = 0;
        do {
            seen = watch.Count();
            const auto until = Clock::now() + std::chrono::milliseconds(1500);
            while (Clock::now() < until && watch.Count() == seen) {
                dispatcher->ProcessPending();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        } while (watch.Count() != seen);
    }
    stack.StopThread();
    std::printf("median: key frame %.1f ms, exact picture %.1f ms, newer place's first picture "
                "%.1f ms (%zu drags)\n",
                Median(key), Median(exact), Median(newer), newer.size());
    if (!key.empty())
        std::printf("longest: key frame %.1f ms, exact picture %.1f ms\n",
                    *std::max_element(key.begin(), key.end()),
                    *std::max_element(exact.begin(), exact.end()));
    return 0;
}
