#include "livepreview/pk_switches.h"

namespace qor::pk {

namespace {

QString ValueOf(const QString& name) {
  using qor::web::TQorSwitchType;
  QString value;
  if (!TQorPravikSwitches::GetSwitchValue(name, value, true,
                                          {TQorSwitchType::clstValueNextParam, TQorSwitchType::clstValueAppended})) {
    return {};
  }
  return value;
}

}  // namespace

QString TQorPravikSwitches::ProjectFile() { return ValueOf(QStringLiteral("projectfile")); }

QString TQorPravikSwitches::UnitName() { return ValueOf(QStringLiteral("unit")); }

bool TQorPravikSwitches::NoExecute() { return HasSwitch(QStringLiteral("noexecute")); }

}  // namespace qor::pk
