/*
 * Fills a byte pattern through the shared FormatInto pass; Append copies literal runs by offset
 * and length and appends each argument whole.
 */
#include "platform/core/format_bytes.h"

namespace platform {

std::string FormatBytes(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  // Room for about 16 bytes per argument.
  out.reserve(pattern.size() + 16 * args.size());
  struct Append {
    std::string& out;
    void operator()(std::string_view p, std::ptrdiff_t from, std::ptrdiff_t len) {
      out.append(p.substr(static_cast<size_t>(from), static_cast<size_t>(len)));
    }
    void arg(std::string_view a) { out.append(a); }
  } append{out};
  detail::FormatInto(pattern, args, append);
  return out;
}

}  // namespace platform
