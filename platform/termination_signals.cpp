#include "platform/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>

#include <cerrno>

namespace platform {

namespace {

int gSignalPipe[2] = {-1, -1};
volatile sig_atomic_t gAsked = 0;

void OnSignal(int ASignal) {
  // A second request ends the process at once, as the signal's default
  // does, while the first waits for a long compile: what that leaves
  // staged, the next build in its folder removes. The signal raised here
  // is held until this handler returns.
  if (gAsked != 0) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(ASignal, &byDefault, nullptr);
    ::raise(ASignal);
    return;
  }
  gAsked = 1;
  const int saved = errno;
  const char c = 1;
  [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &c, 1);
  errno = saved;
}

}  // namespace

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
