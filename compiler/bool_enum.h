// Three-state Boolean of the options: not set, false, true.
#pragma once

#include <QString>
#include <cstdint>

namespace qor::web {

enum class TQorBoolEnum : std::uint8_t { tbeNull, tbeFalse, tbeTrue };

struct TQorBoolEnumHelper {
  static constexpr TQorBoolEnum Low() { return TQorBoolEnum::tbeNull; }
  static constexpr TQorBoolEnum High() { return TQorBoolEnum::tbeTrue; }
  static constexpr bool IsNull(TQorBoolEnum AValue) { return AValue == Low(); }
  // "False" or "True" (English only); empty for tbeNull and out-of-range values.
  static QString ToString(TQorBoolEnum AValue);
};

}  // namespace qor::web
