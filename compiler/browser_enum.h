// The browsers a preview or the runner can open, with their display names.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

namespace qor::web {

enum class TQorBrowserEnum : std::uint8_t {
  tbnNull,
  tbnDefault,
  tbnAll,
  tbnChrome,
  tbnFirefox,
  tbnEdge,
  tbnIExplore,
  tbnOpera,
  tbnFirefoxDeveloperEdition,
};

struct TQorBrowserEnumHelper {
  static constexpr TQorBrowserEnum Low() { return TQorBrowserEnum::tbnNull; }
  static constexpr TQorBrowserEnum High() { return TQorBrowserEnum::tbnFirefoxDeveloperEdition; }
  static constexpr int ToInteger(TQorBrowserEnum AValue) { return static_cast<int>(AValue); }
  // Display name in the current language; empty for tbnNull and out-of-range values.
  static QString ToString(TQorBrowserEnum AValue);
  // Clears the list and adds the name of every value: line n is ordinal n.
  static void FillStrings(QStringList& AStrings);
};

}  // namespace qor::web
