// Work items on the operating system's thread pool, with a wait until every
// queued item has finished.
#pragma once

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace fulgo {

class TWorkItemContext;
using TWorkItemProc = std::function<void(std::unique_ptr<TWorkItemContext>)>;

namespace detail {
// The count of a pool's items queued and not yet finished, shared with the
// items, so that an item still running after the pool is gone finds it.
struct TWorkCount {
  std::atomic<int> Count{0};
  std::atomic<int> Waiters{0};
  std::mutex Lock;
  std::condition_variable Idle;
};
}  // namespace detail

// What a work item carries; the item's procedure receives and owns it. It
// also carries the pool's own bookkeeping of the item, so that queueing one
// allocates nothing more.
class TWorkItemContext {
 public:
  virtual ~TWorkItemContext() = default;

 private:
  friend class TWinThreadPool;
  std::shared_ptr<detail::TWorkCount> FPool;
  TWorkItemProc FProc;
};

class TThreadPool {
 public:
  TThreadPool() = default;
  // Subclasses stop the pool in their own destructor, before what the wait
  // uses goes away.
  virtual ~TThreadPool() = default;
  TThreadPool(const TThreadPool&) = delete;
  TThreadPool& operator=(const TThreadPool&) = delete;

  int StopTimeout() const { return FStopTimeout; }
  void SetStopTimeout(int Milliseconds) { FStopTimeout = Milliseconds; }
  bool Started() const { return FStarted; }

  void Start();
  // Waits up to StopTimeout for the queued items; true when all finished.
  bool Stop();

  virtual bool WaitForAll(int Timeout) = 0;
  // Queues Proc(Context). On success the item owns Context; when the pool
  // refuses it, Context stays with the caller and the result is false.
  // AsTurn: the item is one turn of work that goes on in turns; new items
  // go first for a moment, then both take the workers in alternation.
  virtual bool QueueUserWorkItem(std::unique_ptr<TWorkItemContext>& Context, TWorkItemProc Proc,
                                 bool AsTurn = false) = 0;

 protected:
  virtual void DoStart() {}
  virtual void DoStop() {}

 private:
  int FStopTimeout = 20000;
  std::atomic<bool> FStarted{false};
};

class TWinThreadPool : public TThreadPool {
 public:
  TWinThreadPool();
  ~TWinThreadPool() override;

  // True once no item is pending (at once when none is).
  bool WaitForAll(int Timeout) override;
  bool QueueUserWorkItem(std::unique_ptr<TWorkItemContext>& Context, TWorkItemProc Proc,
                         bool AsTurn = false) override;
  int WorkCount() const { return FState->Count.load(); }

 private:
  static std::uint32_t WorkItemCallback(void* Parameter);
  static void Finished(detail::TWorkCount& Pool);

  std::shared_ptr<detail::TWorkCount> FState;
};

}  // namespace fulgo
