// The trace log class of the tray program: the log class's own output goes
// nowhere here (the log file still works).
#pragma once

#include "compiler/log.h"

namespace qor::pk {

class TQorPkLog : public web::TQorWebCustomLog {
 public:
  static const TQorPkLog Instance;

  constexpr TQorPkLog() = default;
  void Output(const QString& ALine) const override;
};

}  // namespace qor::pk
