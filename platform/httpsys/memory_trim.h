// After a load, the memory that the allocator kept back goes to the system
// once the service has been quiet for a while: the allocator keeps what was
// freed, in every thread's arena, for good.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace platform::httpsys {

class IdleMemoryTrim {
 public:
  // `trim` gives the memory back (by default the allocator's trim); it runs
  // on a thread of this object's own, since it can take a while.
  explicit IdleMemoryTrim(std::function<void()> trim = {});
  // Waits for a trim under way; none starts afterwards.
  ~IdleMemoryTrim();
  IdleMemoryTrim(const IdleMemoryTrim&) = delete;
  IdleMemoryTrim& operator=(const IdleMemoryTrim&) = delete;

  // Called every few seconds, always from the same thread, with a count that
  // grows with the activity (requests and connections begun and ended).
  // When the count has not moved since the last look but has since the last
  // trim, a trim starts, unless one is still running.
  void Look(std::uint64_t activity);

 private:
  std::function<void()> trim_;
  std::uint64_t lastActivity_ = 0;
  std::uint64_t trimmedAt_ = 0;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace platform::httpsys
