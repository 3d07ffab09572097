// Work items on the operating system's thread pool, with a wait until every
// queued item has finished.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "platform/threadpool/event.h"

namespace fulgo {

// What a work item carries; the item's procedure receives and owns it.
class TWorkItemContext {
 public:
  virtual ~TWorkItemContext() = default;
};

using TWorkItemProc = std::function<void(std::unique_ptr<TWorkItemContext>)>;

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
  virtual bool QueueUserWorkItem(std::unique_ptr<TWorkItemContext>& Context, TWorkItemProc Proc) = 0;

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

  bool WaitForAll(int Timeout) override;
  bool QueueUserWorkItem(std::unique_ptr<TWorkItemContext>& Context, TWorkItemProc Proc) override;
  int WorkCount() const { return FState->WorkCount.load(); }

  // The count and the event, shared with the items, so that an item still
  // running after the pool is gone finds them.
  struct TState {
    std::atomic<int> WorkCount{0};
    platform::ManualResetEvent Event{true};
  };

 private:
  std::shared_ptr<TState> FState;
};

}  // namespace fulgo
