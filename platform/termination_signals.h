// The signals that ask a program to end (SIGTERM, SIGINT, SIGHUP), taken
// to the event loop of the window's thread, which then ends the program
// as its own Exit does.
#pragma once

#include <functional>

class QObject;

namespace platform {

// From now on, those signals run AOnSignal on AOwner's thread, in its
// event loop (signals that come together run it once); a signal that comes
// before the loop runs waits for it; one the program was started to ignore
// stays ignored. The handler itself only writes a byte to a pipe. False
// when the pipe cannot be made (the signals then keep their default).
bool OnTerminationSignals(QObject* AOwner, std::function<void()> AOnSignal);

}  // namespace platform
