// A worker pool that starts with twice the cores, grows while every worker is
// busy, and never lets an item's exception end the process.
#include "platform/threadpool/thread_pool.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {
namespace {

constexpr std::uint32_t kErrorNotEnoughMemory = 8;
constexpr std::uint32_t kErrorNotEnoughQuota = 1816;

thread_local std::uint32_t t_lastError = 0;

struct Item {
  LPTHREAD_START_ROUTINE function;
  void* context;
};

class Pool {
 public:
  Pool() {
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    limits_.MinWorkers = 2 * cores;
    limits_.MaxWorkers = std::max(256u, 4 * cores);
    // The base workers start at once, so their number does not drift with
    // the timing of the first items.
    std::lock_guard lock(mutex_);
    for (unsigned i = 0; i < limits_.MinWorkers; ++i) workers_.emplace_back([this] { Run(); });
  }

  ~Pool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      items_.clear();
    }
    wake_.notify_all();
    for (auto& worker : workers_) worker.join();
  }

  bool Queue(Item item) {
    std::unique_lock lock(mutex_);
    if (stopping_) return Refuse(kErrorNotEnoughMemory);
    if (queueLimit_ != 0 && items_.size() + busy_ >= queueLimit_)
      return Refuse(kErrorNotEnoughQuota);
    // Grow when the workers not busy (asleep, being woken or between items)
    // are all spoken for: a sleeper is woken in turn by the chain below, but
    // an item beyond them would wait for a busy one to finish, however long.
    if (workers_.size() - busy_ <= items_.size() && workers_.size() < limits_.MaxWorkers) {
      try {
        workers_.emplace_back([this] { Run(); });
      } catch (const std::system_error&) {
        if (workers_.empty()) return Refuse(kErrorNotEnoughMemory);
      }
    }
    items_.push_back(item);
    // One sleeper at a time is woken from here; a woken worker that leaves
    // items behind wakes the next (below). So the thread that queues, often
    // the one receive loop, pays for at most one wake-up while one is under
    // way, and a worker that finishes an item takes the next without one.
    // Woken after the lock is let go, so that the sleeper does not wake only
    // to wait for the lock this thread still holds.
    if (sleeping_ > 0 && woken_ == 0) {
      ++woken_;
      lock.unlock();
      wake_.notify_one();
    }
    return true;
  }

  ThreadPoolLimits Limits() {
    std::lock_guard lock(mutex_);
    return limits_;
  }

  void SetQueueLimit(std::uint32_t limit) {
    std::lock_guard lock(mutex_);
    queueLimit_ = limit;
  }

 private:
  bool Refuse(std::uint32_t code) {
    t_lastError = code;
    return false;
  }

  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      while (!stopping_ && items_.empty()) {
        ++sleeping_;
        wake_.wait(lock);
        --sleeping_;
        // The wake under way has come (or a spurious one: then at worst the
        // next item wakes one more than needed).
        if (woken_ > 0) --woken_;
      }
      if (stopping_) return;
      Item item = items_.front();
      items_.pop_front();
      ++busy_;
      const bool wakeNext = !items_.empty() && sleeping_ > 0 && woken_ == 0;
      if (wakeNext) ++woken_;
      lock.unlock();
      if (wakeNext) wake_.notify_one();
      try {
        item.function(item.context);
      } catch (const std::exception& e) {
        // An exception must not leave a pool thread (it would end the process).
        std::fprintf(stderr, "Exception in a thread-pool work item: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "Exception in a thread-pool work item\n");
      }
      lock.lock();
      --busy_;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> items_;
  std::vector<std::thread> workers_;
  ThreadPoolLimits limits_;
  std::size_t busy_ = 0;
  std::size_t sleeping_ = 0;
  std::size_t woken_ = 0;  // wakes given and not yet taken up (0 or 1)
  std::uint32_t queueLimit_ = 0;
  bool stopping_ = false;
};

Pool& ThePool() {
  static Pool pool;
  return pool;
}

}  // namespace

bool QueueUserWorkItem(LPTHREAD_START_ROUTINE Function, void* Context, std::uint32_t /*Flags*/) {
  if (Function == nullptr) {
    t_lastError = 87;
    return false;
  }
  return ThePool().Queue(Item{Function, Context});
}

std::uint32_t ThreadPoolLastError() { return t_lastError; }

ThreadPoolLimits GetThreadPoolLimits() { return ThePool().Limits(); }

void SetThreadPoolQueueLimit(std::uint32_t Limit) { ThePool().SetQueueLimit(Limit); }

}  // namespace platform
