#include "platform/thread_priority.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kf {
namespace {

std::pair<int, int> Scheduling(pid_t tid)
{
    return {sched_getscheduler(tid), getpriority(PRIO_PROCESS, static_cast<id_t>(tid))};
}

// Each level on a thread of its own, read back there; a refused raise
// answers false and changes nothing. The calling thread never changes.
TEST(ThreadPriority, LevelsMapToPolicyAndNice)
{
    const auto caller = Scheduling(CurrentThreadId());
    const int expectedNice[] = {19, 15, 10, 0, -5, -10, -15};
    for (uint8_t level = 0; level <= 6; ++level) {
        SCOPED_TRACE(int(level));
        EXPECT_EQ(ThreadPriorityNice(level), expectedNice[level]);
        std::pair<int, int> before, after;
        bool ok = false;
        std::string error;
        std::thread([&] {
            const pid_t tid = CurrentThreadId();
            before = Scheduling(tid);
            ok = SetThreadPriorityLevel(tid, level, &error);
            after = Scheduling(tid);
        }).join();
        if (!ok) {
            EXPECT_FALSE(error.empty());
            EXPECT_LT(expectedNice[level], before.second);
            EXPECT_EQ(after, before);
        } else if (level == 0) {
            EXPECT_EQ(after.first, SCHED_IDLE);
        } else {
            EXPECT_EQ(after, std::make_pair(int(SCHED_OTHER), expectedNice[level]));
        }
    }
    EXPECT_EQ(ThreadPriorityNice(200), -15);
    EXPECT_EQ(Scheduling(CurrentThreadId()), caller);
}

// From idle back to a normal level, applied from another thread.
TEST(ThreadPriority, LeavesIdleForAnotherThread)
{
    std::pair<int, int> seen;
    pid_t tid = 0;
    std::mutex m;
    std::condition_variable cv;
    int step = 0;
    std::thread t([&] {
        std::unique_lock lock(m);
        tid = CurrentThreadId();
        step = 1;
        cv.notify_all();
        cv.wait(lock, [&] { return step == 2; });
        seen = Scheduling(tid);
    });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return step == 1; });
        EXPECT_TRUE(SetThreadPriorityLevel(tid, 0));
        EXPECT_EQ(sched_getscheduler(tid), SCHED_IDLE);
        const bool back = SetThreadPriorityLevel(tid, 2);  // nice 10: no privilege needed
        step = 2;
        cv.notify_all();
        lock.unlock();
        t.join();
        if (back)
            EXPECT_EQ(seen, std::make_pair(int(SCHED_OTHER), 10));
        else
            EXPECT_EQ(seen.first, SCHED_IDLE);
    }
}

}  // namespace
}  // namespace kf
