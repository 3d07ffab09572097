// The one thread the preview's checks and builds run on, so that the window
// never waits for them. Its stack is large enough for the compiler's
// deepest recursion (a form of very many list items), and it is the only
// thread that loads, calls and lets go the compiler library. The library's
// Free Pascal run-time is built without a thread manager: its thread
// variables are plain globals and its heap takes no lock, so it works from
// a thread it did not create, but only from one thread at a time.
#pragma once

#include <pthread.h>

#include <QString>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "compiler/process.h"

namespace qor::pk {

class TQorPkBuildThread {
 public:
  // Reserved address space: pages are taken only as deep as a compile goes.
  static constexpr std::size_t StackSize = std::size_t{1} << 30;
  // Where the address space is limited (ulimit -v), the thread starts with
  // the largest stack that leaves as much again free, StackHeadroom at
  // least, halving from StackSize down to this, which it takes whatever is
  // left.
  static constexpr std::size_t MinStackSize = std::size_t{8} << 20;
  // The least a smaller stack leaves free of a limited address space for
  // the rest of the program: the window's threads, the libraries, the heap.
  static constexpr std::size_t StackHeadroom = std::size_t{256} << 20;

  // Starts the thread; EQorProcess when the system gives no thread, not
  // even with MinStackSize.
  TQorPkBuildThread();
  // Stop without last work, when Stop was not called.
  ~TQorPkBuildThread();
  TQorPkBuildThread(const TQorPkBuildThread&) = delete;
  TQorPkBuildThread& operator=(const TQorPkBuildThread&) = delete;

  // Runs the work on the thread after the work handed over before; returns
  // at once. An exception that leaves the work is dropped.
  void Post(std::function<void()> AWork);
  // Ends the thread and returns once it has ended: work not yet begun is
  // dropped, the child processes the running work waits on are killed and
  // its waits raise (it then ends as it does on such an error), ALast runs
  // on the thread, and the thread ends. Later calls do nothing.
  void Stop(std::function<void()> ALast = {});

  // Empty when the thread got StackSize; else what the user is told: a
  // form that needs a deeper stack may not build.
  QString StackNotice() const;

 private:
  static void* Main(void* ASelf);
  void Run();

  pthread_t FThread{};
  bool FStarted = false;
  // The stack the thread got.
  std::size_t FStackReserved = 0;
  std::mutex FMutex;
  std::condition_variable FWake;
  std::deque<std::function<void()>> FWork;
  std::function<void()> FLast;
  bool FStopping = false;
  web::TQorProcessCancellation FCancellation;
};

}  // namespace qor::pk
