#include "platform/termination_signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>

namespace platform {

namespace {

int gSignalPipe[2] = {-1, -1};
volatile sig_atomic_t gAsked = 0;
// The holds that live, and the signal whose end waits for them. Each side
// stores its own before it loads the other's, so that of a hold that goes
// and a signal that comes at once, one sees the other: the end is never
// lost, at worst asked twice.
std::atomic<int> gHolds{0};
std::atomic<int> gHeldSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "used in a signal handler");
// The holds of this thread.
thread_local int tHoldsHere = 0;

// Ends the process by ASignal's default action, from this thread. The
// signal goes to this thread alone and is let through here: one sent to the
// process waits while every thread blocks it, this one too, and this one
// would go on meanwhile, into the next commit.
[[noreturn]] void EndBySignal(int ASignal) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  ::sigaction(ASignal, &byDefault, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, ASignal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(ASignal);
  // Only a tracer that swallowed the signal comes here: the end is still due.
  ::_exit(128 + ASignal);
}

// A hold goes; the last one ends the process when an end waits for it.
void LetGo() {
  if (gHolds.fetch_sub(1) != 1) return;
  if (const int signal = gHeldSignal.load(); signal != 0) EndBySignal(signal);
}

void OnSignal(int ASignal) {
  // A second request ends the process at once, as the signal's default
  // does, while the first waits for a long compile: what that leaves
  // staged, the next build in its folder removes. A hold (a commit under
  // way) puts the end off until it goes.
  if (gAsked != 0) {
    gHeldSignal.store(ASignal);
    if (gHolds.load() == 0) EndBySignal(ASignal);
    return;
  }
  gAsked = 1;
  const int saved = errno;
  const char c = 1;
  [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &c, 1);
  errno = saved;
}

}  // namespace

TerminationHold::TerminationHold() {
  gHolds.fetch_add(1);
  // A hold within one of this thread's is part of the work under way.
  if (tHoldsHere++ > 0 || gHeldSignal.load() == 0) return;
  // The end waits only for the work under way: none begins now. This
  // thread waits for the end, which the last hold to go brings (this
  // one, when no other lives).
  --tHoldsHere;
  LetGo();
  for (;;) ::pause();
}

TerminationHold::~TerminationHold() {
  --tHoldsHere;
  LetGo();
}

bool OnTerminationSignals(QObject* AOwner, std::function<void()> AOnSignal) {
  if (gSignalPipe[0] < 0 && ::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, AOwner);
  QObject::connect(notifier, &QSocketNotifier::activated, AOwner, [AOnSignal = std::move(AOnSignal)] {
    char buffer[64];
    ssize_t got = 0;
    while ((got = ::read(gSignalPipe[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
    }
    AOnSignal();
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // A slow call the signal interrupts goes on rather than failing.
  action.sa_flags = SA_RESTART;
  // A signal the program was started to ignore (nohup, a background job)
  // stays ignored.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
  return true;
}

}  // namespace platform
