// How the web-server program's window is shown.
#pragma once

#include <QString>
#include <cstdint>

#include "compiler/process.h"

namespace qor::web {

enum class TQorVisibilityEnum : std::uint8_t { tveNull, tveHidden, tveShowNormal };

struct TQorVisibilityEnumHelper {
  static constexpr TQorVisibilityEnum Low() { return TQorVisibilityEnum::tveNull; }
  static constexpr TQorVisibilityEnum High() { return TQorVisibilityEnum::tveShowNormal; }
  // swoShow for tveShowNormal, swoHide for every other value.
  static constexpr TShowWindowOptions ToShowWindow(TQorVisibilityEnum AValue) {
    return AValue == TQorVisibilityEnum::tveShowNormal ? TShowWindowOptions::swoShow
                                                       : TShowWindowOptions::swoHide;
  }
  // Display name in the current language; empty for tveNull and out-of-range values.
  static QString ToString(TQorVisibilityEnum AValue);
};

}  // namespace qor::web
