// The operating system's thread pool as the server expects it: work items
// queued with QueueUserWorkItem run on a process-wide pool of workers.
#pragma once

#include <cstdint>

namespace platform {

using LPTHREAD_START_ROUTINE = std::uint32_t (*)(void* parameter);

constexpr std::uint32_t WT_EXECUTEDEFAULT = 0;

// Queues Function(Context) to a pool thread. False when the pool refuses the
// item; QorThreadPoolLastError() then gives the reason (a system error code).
bool QueueUserWorkItem(LPTHREAD_START_ROUTINE Function, void* Context, std::uint32_t Flags);

// Our own additions, with no counterpart in the pool they mirror.

// A flag: the item is one turn of work that goes on in turns (a long answer
// produced piece by piece). New items go before waiting turns, but not for
// long: once the oldest turn has waited a moment, turns and new items take
// the workers that come free in alternation, so that neither a request
// waits behind every turn nor a turn behind every new request.
constexpr std::uint32_t QOR_WT_EXECUTEASTURN = 0x40000000;

// The error code of the calling thread's last refused QueueUserWorkItem.
std::uint32_t QorThreadPoolLastError();

// Workers kept ready (at least twice the number of cores) and the most the
// pool grows to when every worker is busy.
struct QorThreadPoolLimits {
  unsigned MinWorkers = 0;
  unsigned MaxWorkers = 0;
};
QorThreadPoolLimits QorGetThreadPoolLimits();
// Refuse items while Limit items are waiting or running (0 = no limit, the
// default); lets tests see the server's answer to a refused item.
void QorSetThreadPoolQueueLimit(std::uint32_t Limit);

}  // namespace platform
