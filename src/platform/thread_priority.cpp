/*
 * Maps a small level number to a Linux policy and nice value and applies both to one thread. The
 * changes are made in two system calls, so the second one's failure undoes the first.
 */
#include "platform/thread_priority.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace kf {

namespace {
constexpr std::array<int, 7> kNice = {19, 15, 10, 0, -5, -10, -15};
}

pid_t CurrentThreadId()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

int ThreadPriorityNice(uint8_t level)
{
    // Levels above 6 count as 6, so 200 answers -15.
    return kNice[std::min<uint8_t>(level, 6)];
}

bool SetThreadPriorityLevel(pid_t tid, uint8_t level, std::string* error)
{
    level = std::min<uint8_t>(level, 6);
    sched_param param{};
    param.sched_priority = 0;
    const int oldPolicy = ::sched_getscheduler(tid);
    auto fail = [&](const char* what) {
        if (error)
            *error = std::string(what) + ": " + std::strerror(errno);
        return false;
    };
    // The nice value is left as it was, since SCHED_IDLE ignores it.
    if (level == 0) {
        if (::sched_setscheduler(tid, SCHED_IDLE, &param) != 0)
            return fail("sched_setscheduler");
        return true;
    }
    // Leaving SCHED_IDLE may itself be refused; try the nice value first so
    // that a refusal leaves both unchanged.
    errno = 0;
    // -1 is a valid nice value, so a failure shows only in errno, which has to be cleared
    // beforehand.
    const int oldNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (oldNice == -1 && errno != 0)
        return fail("getpriority");
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kNice[level]) != 0)
        return fail("setpriority");
    if (oldPolicy != SCHED_OTHER && ::sched_setscheduler(tid, SCHED_OTHER, &param) != 0) {
        // The rollback call may overwrite errno, and fail() must report the reason of the policy
        // change.
        const int saved = errno;
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), oldNice);
        errno = saved;
        return fail("sched_setscheduler");
    }
    return true;
}

}  // namespace kf
