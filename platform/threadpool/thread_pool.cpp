// A worker pool that starts with twice the cores and keeps the work on as
// few of them as it can: the worker woken is the one that went idle last (its
// caches and stack are still warm), so under a steady load the same few
// workers run everything and the rest stay asleep. The pool grows only when
// an item has waited a whole tick for a worker: then every worker is held up
// (blocked, or in a long item), not merely busy for a moment; turns that
// wait while as many workers as there are cores run turns add none, since
// those workers are busy with the processor, which more threads would only
// share. An item's exception never ends the process.
#include "platform/threadpool/thread_pool.h"

#include "platform/core/futex.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {
namespace {

constexpr std::uint32_t kErrorNotEnoughMemory = 8;
constexpr std::uint32_t kErrorNotEnoughQuota = 1816;

using Clock = std::chrono::steady_clock;
// How long the oldest waiting item may wait before one more worker starts,
// and how often that is looked at while items wait.
constexpr auto kTick = std::chrono::milliseconds(50);
// Ticks without a waiting item before the watch sleeps until the next.
constexpr int kQuietTicks = 20;
// How long new items go before a waiting turn: after that, turns and new
// items take the free workers in alternation.
constexpr auto kTurnGrace = std::chrono::milliseconds(2);

thread_local std::uint32_t t_lastError = 0;

struct Item {
  LPTHREAD_START_ROUTINE function = nullptr;
  void* context = nullptr;
};

struct Waiting {
  Item item;
  Clock::time_point queued;
};

class Pool {
 public:
  Pool() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    cores_ = cores;
    limits_.MinWorkers = 2 * cores;
    limits_.MaxWorkers = std::max(256u, 4 * cores);
    // The base workers start at once, so their number does not drift with
    // the timing of the first items.
    std::lock_guard lock(mutex_);
    for (unsigned i = 0; i < limits_.MinWorkers; ++i) AddWorkerLocked();
    watch_ = std::thread([this] { Watch(); });
  }

  ~Pool() {
    std::vector<Worker*> idle;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      items_.clear();
      turns_.clear();
      idle.swap(idle_);
    }
    watchWake_.notify_all();
    for (Worker* worker : idle) Hand(*worker, kStop);
    watch_.join();
    for (auto& worker : workers_) worker->thread.join();
  }

  bool Queue(Item item, bool turn) {
    std::unique_lock lock(mutex_);
    if (stopping_) return Refuse(kErrorNotEnoughMemory);
    if (queueLimit_ != 0 && items_.size() + turns_.size() + busy_ >= queueLimit_)
      return Refuse(kErrorNotEnoughQuota);
    (turn ? turns_ : items_).push_back({item, Clock::now()});
    // One wake under way at a time, given to the worker that went idle
    // last; the woken one wakes the next when it leaves items behind. A
    // burst thus costs the queuing thread (often the one receive loop) at
    // most one wake, and a worker that finishes takes the next item without.
    // Should the first in line wait a whole tick, the watch adds a worker;
    // it keeps watching while items keep coming.
    const bool arm = !watchArmed_;
    watchArmed_ = true;
    Worker* worker = TakeSleeperLocked();
    lock.unlock();
    if (arm) watchWake_.notify_one();
    if (worker) Hand(*worker, kWoken);
    return true;
  }

  QorThreadPoolLimits Limits() {
    std::lock_guard lock(mutex_);
    return limits_;
  }

  void SetQueueLimit(std::uint32_t limit) {
    std::lock_guard lock(mutex_);
    queueLimit_ = limit;
  }

 private:
  // A worker's futex word: what it is doing as far as a queuer cares.
  enum : std::uint32_t { kBusy, kIdle, kSleeping, kWoken, kStop };

  struct Worker {
    std::atomic<std::uint32_t> state{kBusy};
    std::thread thread;
  };

  static bool Refuse(std::uint32_t code) {
    t_lastError = code;
    return false;
  }

  // Tells an idle worker (already taken off the idle stack) to go on; one
  // that has not gone to sleep yet needs no system call for it.
  static void Hand(Worker& worker, std::uint32_t what) {
    if (worker.state.exchange(what, std::memory_order_acq_rel) == kSleeping) FutexWake(worker.state);
  }

  bool AddWorkerLocked() {
    auto worker = std::make_unique<Worker>();
    Worker* w = worker.get();
    try {
      worker->thread = std::thread([this, w] { Run(*w); });
    } catch (const std::system_error&) {
      return false;
    }
    workers_.push_back(std::move(worker));
    return true;
  }

  // With the lock held: the idle worker to wake for waiting items, unless
  // a wake is already under way.
  Worker* TakeSleeperLocked() {
    if (waking_ || idle_.empty()) return nullptr;
    Worker* worker = idle_.back();
    idle_.pop_back();
    waking_ = true;
    return worker;
  }

  // With the lock held: whether a turn may start now. Turns keep the
  // processor busy, so no more of them run at once than there are cores:
  // more would only share the cores, with each other and with the new
  // items, and hold their memory longer.
  bool TurnMayStartLocked() const { return !turns_.empty() && busyTurns_ < cores_; }

  // With the lock held, an item that may start waiting: whether it is the
  // oldest turn rather than the oldest new item.
  bool TurnGoesNextLocked() {
    if (!TurnMayStartLocked()) return false;
    if (items_.empty()) return true;
    if (Clock::now() - turns_.front().queued < kTurnGrace) return false;
    turnWent_ = !turnWent_;
    return turnWent_;
  }

  // Waits on the idle stack until woken; false to stop.
  static bool AwaitWake(Worker& worker) {
    std::uint32_t state = kIdle;
    if (worker.state.compare_exchange_strong(state, kSleeping, std::memory_order_acq_rel)) {
      state = kSleeping;
      while (state == kSleeping) {
        FutexWait(worker.state, kSleeping);
        state = worker.state.load(std::memory_order_acquire);
      }
    }
    return state == kWoken;
  }

  void Run(Worker& worker) {
    pthread_setname_np(pthread_self(), "qor-pool");
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stopping_) return;
      if (items_.empty() && !TurnMayStartLocked()) {
        // A turn that may not start yet is taken by a worker whose turn ends.
        worker.state.store(kIdle, std::memory_order_relaxed);
        idle_.push_back(&worker);
        lock.unlock();
        if (!AwaitWake(worker)) return;
        lock.lock();
        waking_ = false;  // this was the wake under way
        continue;
      }
      const bool turn = TurnGoesNextLocked();
      std::deque<Waiting>& from = turn ? turns_ : items_;
      const Item item = from.front().item;
      from.pop_front();
      ++busy_;
      if (turn) ++busyTurns_;
      Worker* next = items_.empty() && !TurnMayStartLocked() ? nullptr : TakeSleeperLocked();
      lock.unlock();
      if (next) Hand(*next, kWoken);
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
      if (turn) --busyTurns_;
    }
  }

  // Adds a worker whenever the oldest waiting item has waited a tick: the
  // items in front of it may block for as long as they like, the rest still
  // run. Sleeps without a time-out while nothing has waited for a while.
  void Watch() {
    pthread_setname_np(pthread_self(), "qor-pool-watch");
    std::unique_lock lock(mutex_);
    int quiet = 0;
    while (!stopping_) {
      if (!watchArmed_) {
        watchWake_.wait(lock);
        continue;
      }
      watchWake_.wait_for(lock, kTick);
      if (stopping_) break;
      if (items_.empty() && turns_.empty()) {
        if (++quiet >= kQuietTicks) {
          watchArmed_ = false;
          quiet = 0;
        }
        continue;
      }
      quiet = 0;
      const Clock::time_point now = Clock::now();
      const bool itemWaits = !items_.empty() && now - items_.front().queued >= kTick;
      const bool turnWaits = !turns_.empty() && now - turns_.front().queued >= kTick && busyTurns_ < cores_;
      if ((itemWaits || turnWaits) && workers_.size() < limits_.MaxWorkers) AddWorkerLocked();
    }
  }

  std::mutex mutex_;
  std::deque<Waiting> items_;
  std::deque<Waiting> turns_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<Worker*> idle_;  // the last one went idle last
  QorThreadPoolLimits limits_;
  unsigned cores_ = 1;
  std::size_t busy_ = 0;
  std::size_t busyTurns_ = 0;  // of the busy workers, those running a turn
  bool turnWent_ = false;      // the last pick between both kinds took a turn
  std::uint32_t queueLimit_ = 0;
  bool waking_ = false;  // a woken worker has not taken the lock yet
  bool stopping_ = false;
  std::condition_variable watchWake_;
  bool watchArmed_ = false;
  std::thread watch_;
};

Pool& ThePool() {
  static Pool pool;
  return pool;
}

}  // namespace

bool QueueUserWorkItem(LPTHREAD_START_ROUTINE Function, void* Context, std::uint32_t Flags) {
  if (Function == nullptr) {
    t_lastError = 87;
    return false;
  }
  return ThePool().Queue(Item{Function, Context}, (Flags & QOR_WT_EXECUTEASTURN) != 0);
}

std::uint32_t QorThreadPoolLastError() { return t_lastError; }

QorThreadPoolLimits QorGetThreadPoolLimits() { return ThePool().Limits(); }

void QorSetThreadPoolQueueLimit(std::uint32_t Limit) { ThePool().SetQueueLimit(Limit); }

}  // namespace platform
