/*
 * Gives the display name of an ECMAScript edition from the resource texts; tesNull and any other
 * value give an empty text.
 */
#include "compiler/ecma_script_enum.h"

#include "compiler/resources.h"

namespace qor::web {

QString TQorEcmaScriptEnumHelper::ToString(TQorEcmaScriptEnum AValue) {
  switch (AValue) {
    case TQorEcmaScriptEnum::tesEcmaScript5:
      return TextEcmaScript5();
    case TQorEcmaScriptEnum::tesEcmaScript6:
      return TextEcmaScript6();
    default:
      return {};
  }
}

}  // namespace qor::web
