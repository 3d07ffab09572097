/*
 * Maps build targets to per-platform values and to their English build names. SelectByPlatform
 * checks for Linux, then macOS, and gives the Windows value for every other target. ToString
 * indexes a name table whose length a static_assert ties to the enum's range.
 */
#include "compiler/build_enum.h"

#include <iterator>

namespace qor::web {

QString TQorBuildEnumHelper::SelectByPlatform(TQorBuildEnum AValue, const QString& ALinuxValue,
                                              const QString& AMacOSValue, const QString& AWindowsValue) {
  if (IsLinux(AValue)) return ALinuxValue;
  if (IsMacOS(AValue)) return AMacOSValue;
  return AWindowsValue;
}

QString TQorBuildEnumHelper::ToString(TQorBuildEnum AValue) {
  static constexpr const char* kNames[] = {"",              "Debug",         "Build-Win32",
                                           "Build-Win64",   "Build-Linux32", "Build-Linux64",
                                           "Build-MacOS32", "Build-MacOS64"};
  // Adding an enum value without adding its name here stops the build.
  static_assert(std::size(kNames) == static_cast<size_t>(High()) + 1);
  const auto i = static_cast<size_t>(AValue);
  return i < std::size(kNames) ? QString::fromLatin1(kNames[i]) : QString();
}

}  // namespace qor::web
