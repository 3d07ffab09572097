// The one "%s"/"%d" formatter for byte strings, without Qt.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace platform {

// Fills %s and %d (in order) with args and turns %% into %, in one pass: an
// argument that itself holds "%s" is not substituted again. A missing
// argument leaves its directive as written.
std::string FormatBytes(std::string_view pattern, std::initializer_list<std::string_view> args);

namespace detail {

// The single pass shared by FormatBytes and the QString formatter: Append is
// called for literal runs of the pattern and for each argument.
template <typename View, typename Args, typename Append>
void FormatInto(const View& pattern, const Args& args, Append& append) {
  std::ptrdiff_t next = 0;
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(pattern.size());
  const std::ptrdiff_t argc = static_cast<std::ptrdiff_t>(args.size());
  std::ptrdiff_t lit = 0;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    if (pattern[i] != '%' || i + 1 >= n) continue;
    const auto c = pattern[i + 1];
    if (c == '%') {
      append(pattern, lit, i - lit + 1);  // keep one '%'
      lit = i + 2;
      ++i;
    } else if ((c == 's' || c == 'd') && next < argc) {
      append(pattern, lit, i - lit);
      append.arg(*(args.begin() + next++));
      lit = i + 2;
      ++i;
    }
  }
  append(pattern, lit, n - lit);
}

}  // namespace detail
}  // namespace platform
