// The switches of the live-preview server's command line.
#pragma once

#include <QString>

#include "compiler/switches.h"

namespace qor::pk {

class TQorPravikSwitches : public qor::web::TQorWebCustomSwitches {
 public:
  // -projectfile: the project file (.dpr, .dproj or .groupproj), a relative
  // name made full against the working folder; empty when missing.
  static QString ProjectFile();
  // -unit: the form unit to preview; empty when missing.
  static QString UnitName();
  // -noexecute: the change timer stays off until the first build.
  static bool NoExecute();
};

}  // namespace qor::pk
