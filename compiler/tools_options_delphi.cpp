// Tool options from and to the current user's registry.
#include "compiler/tools_options_delphi.h"

#include "platform/format.h"
#include "platform/registry.h"

namespace qor::web {

using platform::Registry;
using platform::RegistryRoot;
using platform::RegistryValue;

namespace {

// Every read and write in this file goes to the current user's root.
constexpr RegistryRoot kRoot = RegistryRoot::CurrentUser;

// An integer option holds the enumeration's ordinal in one byte.
template <class TEnum>
TEnum ReadEnum(const Registry& ARegistry, const QString& AName) {
  // A missing or non-DWORD value reads as 0. The cast keeps only the low byte, so 257 reads as
  // ordinal 1.
  const int value = ReadRegistryInteger(ARegistry, QorToolsOptionsKey, AName).value_or(0);
  return static_cast<TEnum>(static_cast<std::uint8_t>(value));
}

template <class TEnum>
void WriteEnum(Registry& ARegistry, const QString& AName, TEnum AValue) {
  // The ordinal is narrowed to one byte and then stored as a DWORD, mirroring how ReadEnum reads
  // it.
  ARegistry.SetValue(kRoot, QorToolsOptionsKey, RegistryValue::FromDWord(AName, static_cast<std::uint8_t>(AValue)));
}

void WriteString(Registry& ARegistry, const QString& AName, const QString& AValue) {
  ARegistry.SetValue(kRoot, QorToolsOptionsKey, RegistryValue::FromString(AName, AValue));
}

}  // namespace

// Returns empty only when the value is absent. A present value of any other type throws rather
// than reading as empty.
QString ReadRegistryString(const Registry& ARegistry, const QString& AKey, const QString& AName) {
  const std::optional<RegistryValue> value = ARegistry.Value(kRoot, AKey, AName);
  if (!value) return QString();
  // Both string types are accepted and returned through AsString. The error message names the
  // value, not the key.
  if (value->Type != platform::REG_SZ && value->Type != platform::REG_EXPAND_SZ) {
    throw ERegistryException(
        platform::Utf8(platform::FormatText(QStringLiteral("Invalid data type for '%s'"), {AName})));
  }
  return value->AsString();
}

std::optional<int> ReadRegistryInteger(const Registry& ARegistry, const QString& AKey, const QString& AName) {
  // The unsigned 32-bit value is reinterpreted as int, so 0xFFFFFFFD comes back as -3. This is how
  // Browser can read negative.
  const std::optional<std::uint32_t> value = ARegistry.ReadDWord(kRoot, AKey, AName);
  if (!value) return std::nullopt;
  return static_cast<int>(*value);
}

// Loads the registry through the platform, then reads it with the overload below.
void TQorOptionsDataDelphi::Load() { Load(Registry::Load()); }

// Throws every time. Only the Save(Registry&) overload writes values, and only into the registry
// object it is given.
void TQorOptionsDataDelphi::Save() {
  throw ERegistryException(platform::Utf8(platform::FormatText(
      QStringLiteral("The registry file [%s] is read only: the tool options cannot be saved"), {Registry::FileName()})));
}

void TQorOptionsDataDelphi::Load(const Registry& ARegistry) {
  // Without the key, every field keeps its current value; on a fresh object those are the
  // constructor's zeros and empties.
  if (!ARegistry.KeyExists(kRoot, QorToolsOptionsKey)) return;
  // Reads a string value under the options key. A wrong type throws partway through Load, so
  // fields assigned earlier keep their new values and later ones their old.
  const auto text = [&ARegistry](const char* AName) {
    return ReadRegistryString(ARegistry, QorToolsOptionsKey, QString::fromLatin1(AName));
  };
  // Only Browser is compared with its lowest value: -3 reads as tbnNull.
  const int browser = ReadRegistryInteger(ARegistry, QorToolsOptionsKey, QStringLiteral("Browser")).value_or(0);
  // A negative value is clamped to 0 before narrowing; positive values keep only their low byte,
  // as in ReadEnum.
  FBrowser = static_cast<TQorBrowserEnum>(static_cast<std::uint8_t>(browser < 0 ? 0 : browser));
  FDCCEnabled = ReadEnum<TQorBoolEnum>(ARegistry, QStringLiteral("DCCEnabled"));
  FDCCVisible = ReadEnum<TQorBoolEnum>(ARegistry, QStringLiteral("DCCVisible"));
  FDebugMode = ReadEnum<TQorDebugMode>(ARegistry, QStringLiteral("DebugMode"));
  // The registry names differ from the member names here: OutputPath and PPOutputPath fill the
  // default output paths.
  FDefaultOutputPath = text("OutputPath");
  FDefaultPPOutputPath = text("PPOutputPath");
  FDefaultURL = text("DefaultURL");
  FEcmaScript = ReadEnum<TQorEcmaScriptEnum>(ARegistry, QStringLiteral("EcmaScript"));
  FInstallDir = text("InstallDir");
  FJSLibConfig = text("JSLibConfig");
  FJSLibConfigUser = text("JSLibConfigUser");
  FHideNewVersion = ReadEnum<TQorBoolEnum>(ARegistry, QStringLiteral("HideNewVersion"));
  FLog = ReadEnum<TQorLogEnum>(ARegistry, QStringLiteral("Log"));
  FPrivExts = text("PrivExts");
  FSingleJS = ReadEnum<TQorBoolEnum>(ARegistry, QStringLiteral("SingleJS"));
  FURLParams = text("URLParams");
  // The registry value LibraryPaths holds WebSourcePaths; Save writes it back under the same name.
  FWebSourcePaths = text("LibraryPaths");
  FWebServer = text("WebServer");
  FWebServerParams = text("WebServerParams");
  FWebServerShellExecute = ReadEnum<TQorBoolEnum>(ARegistry, QStringLiteral("WebServerShellExecute"));
  FWebServerVisibility = ReadEnum<TQorVisibilityEnum>(ARegistry, QStringLiteral("WebServerVisibility"));
  FWebServerWait = ReadEnum<TQorBoolEnum>(ARegistry, QStringLiteral("WebServerWait"));
}

void TQorOptionsDataDelphi::Save(Registry& ARegistry) const {
  // The key is created before any value is set, so that each SetValue below has a key to write
  // into.
  ARegistry.AddKey(kRoot, QorToolsOptionsKey);
  WriteEnum(ARegistry, QStringLiteral("Browser"), FBrowser);
  WriteEnum(ARegistry, QStringLiteral("DCCEnabled"), FDCCEnabled);
  WriteEnum(ARegistry, QStringLiteral("DCCVisible"), FDCCVisible);
  // DebugMode is written only when the registry already holds a value of that name, so a registry
  // without it stays without it.
  if (ARegistry.Value(kRoot, QorToolsOptionsKey, QStringLiteral("DebugMode"))) {
    WriteEnum(ARegistry, QStringLiteral("DebugMode"), FDebugMode);
  }
  WriteEnum(ARegistry, QStringLiteral("EcmaScript"), FEcmaScript);
  WriteString(ARegistry, QStringLiteral("InstallDir"), FInstallDir);
  WriteString(ARegistry, QStringLiteral("JSLibConfig"), FJSLibConfig);
  WriteString(ARegistry, QStringLiteral("JSLibConfigUser"), FJSLibConfigUser);
  WriteString(ARegistry, QStringLiteral("OutputPath"), FDefaultOutputPath);
  WriteString(ARegistry, QStringLiteral("PPOutputPath"), FDefaultPPOutputPath);
  WriteString(ARegistry, QStringLiteral("LibraryPaths"), FWebSourcePaths);
  WriteEnum(ARegistry, QStringLiteral("HideNewVersion"), FHideNewVersion);
  WriteEnum(ARegistry, QStringLiteral("Log"), FLog);
  WriteString(ARegistry, QStringLiteral("PrivExts"), FPrivExts);
  WriteEnum(ARegistry, QStringLiteral("SingleJS"), FSingleJS);
  WriteString(ARegistry, QStringLiteral("URLParams"), FURLParams);
  WriteString(ARegistry, QStringLiteral("DefaultURL"), FDefaultURL);
  WriteString(ARegistry, QStringLiteral("WebServer"), FWebServer);
  WriteString(ARegistry, QStringLiteral("WebServerParams"), FWebServerParams);
  WriteEnum(ARegistry, QStringLiteral("WebServerShellExecute"), FWebServerShellExecute);
  WriteEnum(ARegistry, QStringLiteral("WebServerVisibility"), FWebServerVisibility);
  WriteEnum(ARegistry, QStringLiteral("WebServerWait"), FWebServerWait);
}

}  // namespace qor::web
