// The pool's items: counted with atomic increments and decrements; the
// manual-reset event is signalled by the item that brings the count to 0.
#include "httpserver/sys_threadpool.h"

#include "platform/threadpool/thread_pool.h"

namespace fulgo {

namespace {

struct TWinWorkItem {
  std::shared_ptr<TWinThreadPool::TState> Pool;
  std::unique_ptr<TWorkItemContext> Context;
  TWorkItemProc Proc;
};

void Finished(TWinThreadPool::TState& pool) {
  if (--pool.WorkCount == 0) pool.Event.Set();
}

std::uint32_t WorkItemCallback(void* parameter) {
  std::unique_ptr<TWinWorkItem> item(static_cast<TWinWorkItem*>(parameter));
  std::shared_ptr<TWinThreadPool::TState> pool = item->Pool;
  struct Done {
    std::unique_ptr<TWinWorkItem>& item;
    TWinThreadPool::TState& pool;
    ~Done() {
      item.reset();
      Finished(pool);
    }
  } done{item, *pool};
  try {
    item->Proc(std::move(item->Context));
  } catch (...) {
    // An item's failure must not end the process; the server's procedure
    // catches its own, so this is a last guard.
  }
  return 0;
}

}  // namespace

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

TWinThreadPool::TWinThreadPool() : FState(std::make_shared<TState>()) {}

TWinThreadPool::~TWinThreadPool() { Stop(); }

bool TWinThreadPool::WaitForAll(int Timeout) { return FState->Event.WaitFor(Timeout); }

bool TWinThreadPool::QueueUserWorkItem(std::unique_ptr<TWorkItemContext>& Context, TWorkItemProc Proc) {
  auto item = std::make_unique<TWinWorkItem>();
  item->Pool = FState;
  item->Proc = std::move(Proc);
  ++FState->WorkCount;
  FState->Event.Reset();
  item->Context = std::move(Context);
  if (!platform::QueueUserWorkItem(WorkItemCallback, item.get(), platform::WT_EXECUTEDEFAULT)) {
    Context = std::move(item->Context);
    item.reset();
    Finished(*FState);
    return false;
  }
  item.release();  // the callback owns it now
  return true;
}

}  // namespace fulgo
