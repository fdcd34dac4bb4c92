// Scheduling levels of one thread: 0 idle, 1 lowest, 2 lower, 3 normal,
// 4 higher, 5 highest, 6 time critical. Idle is SCHED_IDLE; the others are
// SCHED_OTHER with a nice value of the thread alone (Linux keeps nice per
// thread), 15, 10, 0, -5, -10, -15.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace kf {

// The kernel id of the calling thread.
pid_t CurrentThreadId();

// Nice value a level maps to (level clamped to 0..6; idle answers 19, which
// SCHED_IDLE ignores).
int ThreadPriorityNice(uint8_t level);

// Applies the level to the thread; false when the system refused (raising
// above the current nice value needs a privilege), with the reason in error.
// Nothing is changed on refusal.
bool SetThreadPriorityLevel(pid_t tid, uint8_t level, std::string* error = nullptr);

}  // namespace kf
