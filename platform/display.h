// Start of a desktop program without a display: Qt ends such a start with an
// abort and a hint to reinstall; here it says what is missing in one line on
// the standard error and ends with exit code 1.
#pragma once

#include <QString>

namespace platform {

// Alive while the application object is made. What the window system's
// plugin reports meanwhile is held back: when the start fails, one line
// "<program>: ..." goes to the standard error and the process exits with 1;
// when it succeeds (Started or the end of the guard), the held messages go
// out as they would have.
class DisplayStartGuard {
 public:
  explicit DisplayStartGuard(const QString& AProgram);
  ~DisplayStartGuard();
  DisplayStartGuard(const DisplayStartGuard&) = delete;
  DisplayStartGuard& operator=(const DisplayStartGuard&) = delete;

  void Started();
};

// The line written when no display can be opened (without the program's
// name), from the environment the program was started with.
QString NoDisplayText();

}  // namespace platform
