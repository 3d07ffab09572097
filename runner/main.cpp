// QorVelko: opens a built web application as its ini file says.
#include <QFile>
#include <QStringList>
#include <exception>
#include <iostream>

#include "platform/exception.h"
#include "runner/run.h"
#include "runner/switches.h"
#include "runner/work.h"

// Hands the arguments after the program's name to the switches, so that Run reads these rather
// than the process's own.
int main(int argc, char** argv) {
  QStringList params;
  for (int i = 1; i < argc; ++i) params.append(QFile::decodeName(argv[i]));
  qor::vk::SetParameters(params);
  try {
    return qor::vk::Run();
  } catch (const platform::Exception& e) {
    std::cerr << "Exception " << e.ClassName() << ": " << e.Message() << '\n';
  } catch (const std::exception& e) {
    std::cerr << "Exception: " << e.what() << '\n';
  }
  // Run has set the exit code to 1 before its exception got here; 1 also when the code is still 0.
  return qor::vk::ExitCode() != 0 ? qor::vk::ExitCode() : 1;
}
