// ASCII case folding: protocol tokens (header names, schemes) and the
// fast paths of case-insensitive name comparisons, which fall back to full
// Unicode folding for any other character.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// The lower-case letter of an ASCII capital; any other character unchanged
// (bytes and UTF-16 code units alike).
template <class TChar>
constexpr TChar AsciiLower(TChar c) noexcept {
  return c >= TChar('A') && c <= TChar('Z') ? static_cast<TChar>(c + (TChar('a') - TChar('A'))) : c;
}

constexpr bool EqualsNoCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

}  // namespace platform
