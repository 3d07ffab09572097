#include "livepreview/pk_build_thread.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/format.h"

namespace qor::pk {

namespace {

// Gives back the pages of the thread's stack below the caller's frame, so
// that one deep compile does not keep its stack's memory for the rest of
// the session. Called between works, where nothing lives down there.
void ReleaseStackBelowHere() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* low = nullptr;
  std::size_t size = 0;
  const bool known = pthread_attr_getstack(&attr, &low, &size) == 0;
  pthread_attr_destroy(&attr);
  if (!known) return;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t bottom = reinterpret_cast<std::uintptr_t>(low);
  // The frame of this very call on the real stack (a local's address may
  // lie elsewhere under a sanitizer), less a margin for signal handlers.
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const std::uintptr_t keep = (here - 256 * 1024) & ~(page - 1);
  if (keep > bottom + page) madvise(low, keep - bottom, MADV_DONTNEED);
}

// Whether the address space has room for AStackSize and, beside it, as much
// again (StackHeadroom at least) for what the rest of the program maps
// later: a stack that takes the last of a limited address space (ulimit -v)
// leaves the window's toolkit no room for its own threads and their heaps,
// and it then waits for ever on a thread that never started.
bool RoomBeside(std::size_t AStackSize) {
  const std::size_t size = AStackSize + std::max(AStackSize, TQorPkBuildThread::StackHeadroom);
  void* probe = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (probe == MAP_FAILED) return false;
  munmap(probe, size);
  return true;
}

}  // namespace

TQorPkBuildThread::TQorPkBuildThread() {
  // A limited address space may not have room for the whole stack: the
  // largest that leaves the rest of the program its room, down to a floor
  // that is taken whatever is left.
  int error = 0;
  for (std::size_t size = StackSize; size >= MinStackSize; size /= 2) {
    if (size > MinStackSize && !RoomBeside(size)) continue;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size);
    // Set before the thread starts, which may read it.
    FStackReserved = size;
    error = pthread_create(&FThread, &attr, &TQorPkBuildThread::Main, this);
    pthread_attr_destroy(&attr);
    if (error != EAGAIN && error != ENOMEM) break;
  }
  if (error != 0) {
    throw web::EQorProcess("Cannot start the build thread: " + std::string(std::strerror(error)));
  }
  FStarted = true;
}

QString TQorPkBuildThread::StackNotice() const {
  if (FStackReserved >= StackSize) return QString();
  return platform::FormatText(
      QStringLiteral("The builds run with %s MiB of stack, not %s MiB: the address space is limited "
                     "(ulimit -v). A form that needs more (a list of very many items) may end the program."),
      {QString::number(FStackReserved >> 20), QString::number(StackSize >> 20)});
}

TQorPkBuildThread::~TQorPkBuildThread() { Stop(); }

void TQorPkBuildThread::Post(std::function<void()> AWork) {
  {
    std::lock_guard lock(FMutex);
    if (FStopping) return;
    FWork.push_back(std::move(AWork));
  }
  FWake.notify_one();
}

void TQorPkBuildThread::Stop(std::function<void()> ALast) {
  {
    std::lock_guard lock(FMutex);
    if (!FStarted || FStopping) return;
    FStopping = true;
    FWork.clear();
    FLast = std::move(ALast);
  }
  FCancellation.Cancel();
  FWake.notify_one();
  pthread_join(FThread, nullptr);
}

void* TQorPkBuildThread::Main(void* ASelf) {
  static_cast<TQorPkBuildThread*>(ASelf)->Run();
  return nullptr;
}

void TQorPkBuildThread::Run() {
  const web::TQorProcessCancellation::TScope cancellable(FCancellation);
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(FMutex);
      FWake.wait(lock, [this] { return FStopping || !FWork.empty(); });
      if (FWork.empty()) {
        work = std::move(FLast);
        FLast = nullptr;
      } else {
        work = std::move(FWork.front());
        FWork.pop_front();
      }
    }
    try {
      if (work) work();
    } catch (...) {
      // The work reports its own errors; nothing may end the thread.
    }
    work = nullptr;
    ReleaseStackBelowHere();
    std::lock_guard lock(FMutex);
    if (FStopping && FWork.empty() && !FLast) return;
  }
}

}  // namespace qor::pk
