// The tool option DebugMode; no operations or names.
#pragma once

#include <cstdint>

namespace qor::web {

enum class TQorDebugMode : std::uint8_t { tdmNull, tdmDebug, tdmFullDebug };

}  // namespace qor::web
