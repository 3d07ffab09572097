// What the tray program sets up before its forms run: the log class and the
// tool-options class. Kept for the program's lifetime by one object in main.
#pragma once

namespace qor::pk {

class TQorPkRegister {
 public:
  // Registers TQorPkLog as the log class and TQorOptionsDataDelphi as the
  // tool-options class.
  TQorPkRegister();
  // COM needs no uninitialization here; nothing else to undo.
  ~TQorPkRegister() = default;
  TQorPkRegister(const TQorPkRegister&) = delete;
  TQorPkRegister& operator=(const TQorPkRegister&) = delete;
};

}  // namespace qor::pk
