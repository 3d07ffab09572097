/*
 * Either prints help or runs the work for the chosen ini file, then gives the process exit code.
 */
#include "runner/run.h"

#include <iostream>
#include <string>

#include "runner/switches.h"
#include "runner/work.h"

namespace qor::vk {

int Run() {
  if (Help()) {
    std::cout << ShowHelp().toStdString() << '\n' << std::flush;
    std::string line;
    std::getline(std::cin, line);
    return 0;
  }
  try {
    Execute(ConfigFile());
  } catch (...) {
    // main then falls back on this code.
    SetExitCode(1);
    throw;
  }
  return ExitCode();
}

}  // namespace qor::vk
