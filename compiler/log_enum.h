// Where the trace log goes (tool option Log): nowhere, the log class's own
// output, or the file in the temporary folder.
#pragma once

#include <cstdint>

namespace qor::web {

enum class TQorLogEnum : std::uint8_t { tleNull, tleIDE, tleTempDir };

}  // namespace qor::web
