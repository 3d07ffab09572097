// The operating system's thread pool as the server expects it: work items
// queued with QueueUserWorkItem run on a process-wide pool of workers.
#pragma once

#include <cstdint>

namespace platform {

using LPTHREAD_START_ROUTINE = std::uint32_t (*)(void* parameter);

constexpr std::uint32_t WT_EXECUTEDEFAULT = 0;
// Our own flag: the item runs only when no item queued without it waits, so
// that work which goes on in turns (a long answer produced piece by piece)
// never keeps new requests waiting behind it.
constexpr std::uint32_t WT_EXECUTEAFTEROTHERS = 0x40000000;

// Queues Function(Context) to a pool thread. False when the pool refuses the
// item; ThreadPoolLastError() then gives the reason (a system error code).
bool QueueUserWorkItem(LPTHREAD_START_ROUTINE Function, void* Context, std::uint32_t Flags);

// The error code of the calling thread's last refused QueueUserWorkItem.
std::uint32_t ThreadPoolLastError();

// Workers kept ready (at least twice the number of cores) and the most the
// pool grows to when every worker is busy.
struct ThreadPoolLimits {
  unsigned MinWorkers = 0;
  unsigned MaxWorkers = 0;
};
ThreadPoolLimits GetThreadPoolLimits();
// Refuse items while Limit items are waiting or running (0 = no limit, the
// default); lets tests see the server's answer to a refused item.
void SetThreadPoolQueueLimit(std::uint32_t Limit);

}  // namespace platform
