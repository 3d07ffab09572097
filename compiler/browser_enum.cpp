/*
 * Gives display names for browser values from a table of text functions indexed by ordinal, and
 * fills a list with every name in ordinal order, so that a list index equals the enum ordinal.
 */
#include "compiler/browser_enum.h"

#include <iterator>

#include "compiler/resources.h"

namespace qor::web {

QString TQorBrowserEnumHelper::ToString(TQorBrowserEnum AValue) {
  using Text = QString (*)();
  // Slot 0 is tbnNull, which has no name; the order must follow the enum's, and the static_assert
  // checks only the length.
  static constexpr Text kNames[] = {nullptr,      TextDefault, TextAll,       TextChrome,
                                    TextFirefox,  TextEdge,    TextInternetExplorer,
                                    TextOpera,    TextFirefoxDeveloperEdition};
  static_assert(std::size(kNames) == static_cast<size_t>(High()) + 1);
  const auto i = static_cast<size_t>(AValue);
  // Guards casts of stray bytes: ordinal 9 or 255 gives empty rather than reading past the table.
  if (i >= std::size(kNames) || kNames[i] == nullptr) return {};
  return kNames[i]();
}

void TQorBrowserEnumHelper::FillStrings(QStringList& AStrings) {
  AStrings.clear();
  for (int i = ToInteger(Low()); i <= ToInteger(High()); ++i) {
    AStrings.append(ToString(static_cast<TQorBrowserEnum>(i)));
  }
}

}  // namespace qor::web
