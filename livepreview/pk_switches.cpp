#include "livepreview/pk_switches.h"

#include <QDir>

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

QString TQorPravikSwitches::ProjectFile() {
  // A relative name is the working folder's file: every step after this
  // one (the output folder beside the project among them) sees a full path.
  const QString value = ValueOf(QStringLiteral("projectfile"));
  return value.isEmpty() ? value : QDir::cleanPath(QDir::current().absoluteFilePath(value));
}

QString TQorPravikSwitches::UnitName() { return ValueOf(QStringLiteral("unit")); }

bool TQorPravikSwitches::NoExecute() { return HasSwitch(QStringLiteral("noexecute")); }

}  // namespace qor::pk
