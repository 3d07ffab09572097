// The pool's items: counted with atomic increments and decrements; a wait
// for all of them is woken by the item that brings the count to 0, and only
// when someone waits, so that an item costs no lock.
#include "httpserver/sys_threadpool.h"

#include <chrono>

#include "platform/threadpool/thread_pool.h"

namespace fulgo {

void TWinThreadPool::Finished(detail::TWorkCount& pool) {
  // The count first, then the waiters: a waiter counts itself first, then
  // the items, so one of the two sees the other.
  if (pool.Count.fetch_sub(1) == 1 && pool.Waiters.load() > 0) {
    { std::lock_guard lock(pool.Lock); }
    pool.Idle.notify_all();
  }
}

std::uint32_t TWinThreadPool::WorkItemCallback(void* parameter) {
  std::unique_ptr<TWorkItemContext> item(static_cast<TWorkItemContext*>(parameter));
  std::shared_ptr<detail::TWorkCount> pool = std::move(item->FPool);
  TWorkItemProc proc = std::move(item->FProc);
  try {
    // The procedure frees the item (and what it carries) when it is done.
    proc(std::move(item));
  } catch (...) {
    // An item's failure must not end the process; the server's procedure
    // catches its own, so this is a last guard.
  }
  item.reset();
  Finished(*pool);
  return 0;
}

void TThreadPool::Start() {
  if (FStarted) return;
  DoStart();
  FStarted = true;
}

bool TThreadPool::Stop() {
  if (!FStarted) return true;
  FStarted = false;
  bool result = WaitForAll(FStopTimeout);
  DoStop();
  return result;
}

TWinThreadPool::TWinThreadPool() : FState(std::make_shared<detail::TWorkCount>()) {}

TWinThreadPool::~TWinThreadPool() { Stop(); }

bool TWinThreadPool::WaitForAll(int Timeout) {
  detail::TWorkCount& pool = *FState;
  std::unique_lock lock(pool.Lock);
  ++pool.Waiters;
  const bool idle =
      pool.Idle.wait_for(lock, std::chrono::milliseconds(Timeout), [&pool] { return pool.Count.load() == 0; });
  --pool.Waiters;
  return idle;
}

bool TWinThreadPool::QueueUserWorkItem(std::unique_ptr<TWorkItemContext>& Context, TWorkItemProc Proc,
                                       bool AsTurn) {
  TWorkItemContext* item = Context.get();
  item->FPool = FState;
  item->FProc = std::move(Proc);
  ++FState->Count;
  if (!platform::QueueUserWorkItem(WorkItemCallback, item,
                                   AsTurn ? platform::QOR_WT_EXECUTEASTURN : platform::WT_EXECUTEDEFAULT)) {
    item->FPool.reset();
    item->FProc = nullptr;
    Finished(*FState);
    return false;
  }
  Context.release();  // the callback owns it now
  return true;
}

}  // namespace fulgo
