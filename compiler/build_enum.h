// Electron build targets of a project and the runner.
#pragma once

#include <QString>
#include <cstdint>

namespace qor::web {

enum class TQorBuildEnum : std::uint8_t {
  tbdNull,
  tbdDebug,
  tbdBuildWin32,
  tbdBuildWin64,
  tbdBuildLinux32,
  tbdBuildLinux64,
  tbdBuildMacOS32,
  tbdBuildMacOS64,
};

struct TQorBuildEnumHelper {
  static constexpr TQorBuildEnum Low() { return TQorBuildEnum::tbdNull; }
  static constexpr TQorBuildEnum High() { return TQorBuildEnum::tbdBuildMacOS64; }
  static constexpr bool IsNull(TQorBuildEnum AValue) { return AValue == Low(); }
  static constexpr bool IsWindows(TQorBuildEnum AValue) {
    return AValue == TQorBuildEnum::tbdBuildWin32 || AValue == TQorBuildEnum::tbdBuildWin64;
  }
  static constexpr bool IsLinux(TQorBuildEnum AValue) {
    return AValue == TQorBuildEnum::tbdBuildLinux32 || AValue == TQorBuildEnum::tbdBuildLinux64;
  }
  static constexpr bool IsMacOS(TQorBuildEnum AValue) {
    return AValue == TQorBuildEnum::tbdBuildMacOS32 || AValue == TQorBuildEnum::tbdBuildMacOS64;
  }
  static constexpr bool IsMacOS32(TQorBuildEnum AValue) { return AValue == TQorBuildEnum::tbdBuildMacOS32; }
  // The Linux value for Linux targets, the macOS value for macOS targets,
  // the Windows value for everything else (tbdNull and tbdDebug included).
  static QString SelectByPlatform(TQorBuildEnum AValue, const QString& ALinuxValue,
                                  const QString& AMacOSValue, const QString& AWindowsValue);
  // English build name; empty for tbdNull and out-of-range values.
  static QString ToString(TQorBuildEnum AValue);
};

}  // namespace qor::web
