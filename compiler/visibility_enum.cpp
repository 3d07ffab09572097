/*
 * Gives each visible TQorVisibilityEnum value its display text from the resource strings, and an
 * empty string to every other value.
 */
#include "compiler/visibility_enum.h"

#include "compiler/resources.h"

namespace qor::web {

QString TQorVisibilityEnumHelper::ToString(TQorVisibilityEnum AValue) {
  switch (AValue) {
    case TQorVisibilityEnum::tveHidden:
      return TextHidden();
    case TQorVisibilityEnum::tveShowNormal:
      return TextNormal();
    default:
      return {};
  }
}

}  // namespace qor::web
