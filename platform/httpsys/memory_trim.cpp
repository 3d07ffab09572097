#include "platform/httpsys/memory_trim.h"

#include <malloc.h>
#include <pthread.h>

#include <system_error>

namespace platform::httpsys {

IdleMemoryTrim::IdleMemoryTrim(std::function<void()> trim)
    : trim_(trim ? std::move(trim) : std::function<void()>([] { ::malloc_trim(0); })) {}

IdleMemoryTrim::~IdleMemoryTrim() {
  if (thread_.joinable()) thread_.join();
}

void IdleMemoryTrim::Look(std::uint64_t activity) {
  const bool quiet = activity == lastActivity_;
  lastActivity_ = activity;
  if (!quiet || activity == trimmedAt_ || running_.load()) return;
  // The thread of the last trim has ended: its end is taken here, so that
  // at most one such thread exists and the destructor has only it to wait for.
  if (thread_.joinable()) thread_.join();
  trimmedAt_ = activity;
  running_ = true;
  try {
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "qor-trim");
      trim_();
      running_ = false;
    });
  } catch (const std::system_error&) {
    // Out of threads: the next quiet look tries again.
    running_ = false;
    trimmedAt_ = 0;
  }
}

}  // namespace platform::httpsys
