// The signals that ask a program to end (SIGTERM, SIGINT, SIGHUP), taken
// to the event loop of the window's thread, which then ends the program
// as its own Exit does.
#pragma once

#include <functional>

class QObject;

namespace platform {

// From now on, the first of those signals runs AOnSignal on AOwner's
// thread, in its event loop (a signal that comes before the loop runs waits
// for it); one the program was started to ignore stays ignored. The
// handler itself only writes a byte to a pipe. A second one, once the first
// has come, ends the process at once by that signal's default action: the
// user who asks again does not wait for a long compile. False when the pipe
// cannot be made (the signals then keep their default).
bool OnTerminationSignals(QObject* AOwner, std::function<void()> AOnSignal);

// While one lives, on any thread, the end at once that a second signal
// asks for waits: for work that takes milliseconds and must not be cut
// half-way (a commit of generated files, which puts all of them in place
// or none). The last one to go ends the process then, by that signal, on
// its own thread, which goes on no further. Once the end waits, a hold
// made on another thread begins nothing: it waits there for the end.
class TerminationHold {
 public:
  TerminationHold();
  ~TerminationHold();
  TerminationHold(const TerminationHold&) = delete;
  TerminationHold& operator=(const TerminationHold&) = delete;
};

}  // namespace platform
