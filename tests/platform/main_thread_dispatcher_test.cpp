#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/main_thread_dispatcher.h"

using namespace kf;

namespace {

// Runs the Qt event loop until done() or the deadline.
template <class Pred>
bool PumpUntil(Pred done, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

}  // namespace

TEST(ManualDispatcher, PostsRunInOrderOnlyWhenProcessed)
{
    ManualDispatcher d;
    std::vector<int> seen;
    constexpr int kThreads = 4, kEach = 200;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&d, &seen, t] {
                for (int i = 0; i < kEach; ++i)
                    d.Post([&seen, t, i] { seen.push_back(t * 1000 + i); });
            });
    }
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(d.PendingCount(), kThreads * kEach);
    EXPECT_EQ(d.ProcessPending(), kThreads * kEach);
    ASSERT_EQ(seen.size(), size_t(kThreads * kEach));
    std::vector<int> last(kThreads, -1);
    for (int v : seen) {
        EXPECT_GT(v % 1000, last[v / 1000]) << "out of posting order";
        last[v / 1000] = v % 1000;
    }
    // A throwing posted call is dropped; the queue goes on.
    d.Post([] { throw std::runtime_error("boom"); });
    d.Post([&seen] { seen.push_back(-1); });
    EXPECT_EQ(d.ProcessPending(), 2);
    EXPECT_EQ(seen.back(), -1);
}

TEST(ManualDispatcher, SynchronizeWaitsForTheMainThreadAndCarriesExceptions)
{
    ManualDispatcher d;
    int ranOn = 0;                                             // 1: main thread
    d.Synchronize([&] { ranOn = d.IsMainThread() ? 1 : 2; });  // direct on the main thread
    EXPECT_EQ(ranOn, 1);

    std::atomic<bool> returned{false};
    std::atomic<bool> threw{false};
    std::atomic<bool> finished{false};
    std::jthread worker([&] {
        EXPECT_FALSE(d.IsMainThread());
        d.Synchronize([&] { ranOn = d.IsMainThread() ? 1 : 2; });
        returned = true;
        try {
            d.Synchronize([] { throw std::runtime_error("inner"); });
        } catch (const std::runtime_error& e) {
            threw = std::string(e.what()) == "inner";
        }
        finished = true;
    });
    ranOn = 0;
    while (d.PendingCount() == 0)
        std::this_thread::yield();
    EXPECT_FALSE(returned);  // still waiting for the main thread
    while (!finished) {
        d.ProcessPending();
        std::this_thread::yield();
    }
    worker.join();
    EXPECT_EQ(ranOn, 1);
    EXPECT_TRUE(threw);
}

TEST(QtMainThreadDispatcher, PostAndSynchronizeRunOnTheApplicationThread)
{
    QtMainThreadDispatcher d;
    EXPECT_TRUE(d.IsMainThread());
    const auto mainId = std::this_thread::get_id();

    std::atomic<int> posted{0};
    std::atomic<bool> postedOffMain{false};
    std::atomic<int> syncValue{0};
    std::atomic<bool> workerDone{false};
    std::atomic<bool> caught{false};
    std::jthread worker([&] {
        for (int i = 0; i < 50; ++i)
            d.Post([&, i] {
                if (std::this_thread::get_id() != mainId || posted != i)
                    postedOffMain = true;
                ++posted;
            });
        d.Synchronize([&] { syncValue = std::this_thread::get_id() == mainId ? 7 : -1; });
        try {
            d.Synchronize([] { throw std::runtime_error("x"); });
        } catch (const std::runtime_error&) {
            caught = true;
        }
        workerDone = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return workerDone && posted == 50; }));
    worker.join();
    EXPECT_FALSE(postedOffMain);  // main thread, posting order
    EXPECT_EQ(syncValue, 7);
    EXPECT_TRUE(caught);

    int direct = 0;
    d.Synchronize([&] { direct = 1; });  // on the main thread: no deadlock, runs now
    EXPECT_EQ(direct, 1);
}
