// The ECMAScript edition the compiler targets.
#pragma once

#include <QString>
#include <cstdint>

namespace qor::web {

enum class TQorEcmaScriptEnum : std::uint8_t { tesNull, tesEcmaScript5, tesEcmaScript6 };

struct TQorEcmaScriptEnumHelper {
  static constexpr TQorEcmaScriptEnum Low() { return TQorEcmaScriptEnum::tesNull; }
  static constexpr TQorEcmaScriptEnum High() { return TQorEcmaScriptEnum::tesEcmaScript6; }
  // Display name in the current language; empty for tesNull and out-of-range values.
  static QString ToString(TQorEcmaScriptEnum AValue);
};

}  // namespace qor::web
