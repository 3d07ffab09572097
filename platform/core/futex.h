// Waiting on one 32-bit word with the kernel's futex directly: the library's
// atomic wait first yields the processor several times, each a context
// switch for a wait that often lasts longer than that.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>

namespace platform {

// Sleeps while Word holds Expected (it may also return early: callers look
// again).
inline void FutexWait(std::atomic<std::uint32_t>& Word, std::uint32_t Expected) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&Word), FUTEX_WAIT_PRIVATE, Expected, nullptr, nullptr, 0);
}

// Wakes up to Count threads sleeping on Word.
inline void FutexWake(std::atomic<std::uint32_t>& Word, int Count = 1) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&Word), FUTEX_WAKE_PRIVATE, Count, nullptr, nullptr, 0);
}

inline void FutexWakeAll(std::atomic<std::uint32_t>& Word) { FutexWake(Word, INT_MAX); }

}  // namespace platform
