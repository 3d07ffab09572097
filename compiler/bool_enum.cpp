/*
 * Maps the two set values of the three-state Boolean to fixed English words, and anything else to
 * empty.
 */
#include "compiler/bool_enum.h"

namespace qor::web {

QString TQorBoolEnumHelper::ToString(TQorBoolEnum AValue) {
  switch (AValue) {
    case TQorBoolEnum::tbeFalse:
      return QStringLiteral("False");
    case TQorBoolEnum::tbeTrue:
      return QStringLiteral("True");
    default:
      return {};
  }
}

}  // namespace qor::web
