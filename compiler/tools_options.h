// The tool options: settings for every project (installation folder, default
// output folders, web-server program, trace-log mode, ...), their derived
// paths and variable replacement, and the one options object of the process.
#pragma once

#include <QString>
#include "platform/paths.h"

#include <functional>
#include <memory>

#include "compiler/bool_enum.h"
#include "compiler/browser_enum.h"
#include "compiler/debug_mode.h"
#include "compiler/ecma_script_enum.h"
#include "compiler/log_enum.h"
#include "compiler/visibility_enum.h"
#include "platform/exception.h"

namespace qor::web {

// An options class name that no class is registered under.
QOR_DECLARE_EXCEPTION(EQorOptionsData, platform::Exception);

// The platform's path join: AName alone when it is absolute or AFolder is
// empty, else AFolder and AName with one "/" between them.
using platform::CombinePath;

class TQorOptionsData;
using TQorOptionsDataFactory = std::function<std::unique_ptr<TQorOptionsData>(const QString& AFileName)>;

// The class registry: options classes by name. TQorOptionsData and
// TQorOptionsDataDelphi are known from the start.
void AddOptionsDataClass(const QString& AClassName, TQorOptionsDataFactory AFactory);

class TQorOptionsData {
 public:
  // Every value starts at 0 or empty.
  explicit TQorOptionsData(const QString& AFileName = QString());
  virtual ~TQorOptionsData() = default;
  TQorOptionsData(const TQorOptionsData&) = delete;
  TQorOptionsData& operator=(const TQorOptionsData&) = delete;

  // The name the class is registered under.
  virtual QString ClassName() const { return QStringLiteral("TQorOptionsData"); }
  virtual void Load() {}
  virtual void Save() {}

  // Records this class as the options class of the process, and makes the
  // trace log read its mode from the option Log.
  static void RegisterClass() { RegisterClassByName(QStringLiteral("TQorOptionsData")); }
  static void RegisterClassByName(const QString& AClassName);
  // The registered class's name, or "TQorOptionsData" when none is.
  static QString GetClass();
  // A new object of the named class (EQorOptionsData for an unknown name).
  static std::unique_ptr<TQorOptionsData> CreateClass(const QString& AClassName, const QString& AFileName);

  // Every "$(QorWebDir)" (any case) replaced by InstallDir without trailing
  // delimiter, which is quoted when AQuote and it holds a blank.
  QString ReplaceVariables(const QString& AText, bool AQuote = false) const;
  // AText in double quotes, inner double quotes doubled, when it holds a
  // blank; else AText.
  static QString QuoteIfNecessary(const QString& AText);

  // --- Values ----------------------------------------------------------------
  TQorBrowserEnum Browser() const { return FBrowser; }
  void SetBrowser(TQorBrowserEnum AValue) { FBrowser = AValue; }
  TQorBoolEnum DCCEnabled() const { return FDCCEnabled; }
  void SetDCCEnabled(TQorBoolEnum AValue) { FDCCEnabled = AValue; }
  TQorBoolEnum DCCVisible() const { return FDCCVisible; }
  void SetDCCVisible(TQorBoolEnum AValue) { FDCCVisible = AValue; }
  TQorDebugMode DebugMode() const { return FDebugMode; }
  void SetDebugMode(TQorDebugMode AValue) { FDebugMode = AValue; }
  const QString& DefaultOutputPath() const { return FDefaultOutputPath; }
  void SetDefaultOutputPath(const QString& AValue) { FDefaultOutputPath = AValue; }
  const QString& DefaultPPOutputPath() const { return FDefaultPPOutputPath; }
  void SetDefaultPPOutputPath(const QString& AValue) { FDefaultPPOutputPath = AValue; }
  const QString& DefaultURL() const { return FDefaultURL; }
  void SetDefaultURL(const QString& AValue) { FDefaultURL = AValue; }
  TQorEcmaScriptEnum EcmaScript() const { return FEcmaScript; }
  void SetEcmaScript(TQorEcmaScriptEnum AValue) { FEcmaScript = AValue; }
  const QString& FileName() const { return FFileName; }
  void SetFileName(const QString& AValue) { FFileName = AValue; }
  TQorBoolEnum HideNewVersion() const { return FHideNewVersion; }
  void SetHideNewVersion(TQorBoolEnum AValue) { FHideNewVersion = AValue; }
  const QString& InstallDir() const { return FInstallDir; }
  void SetInstallDir(const QString& AValue) { FInstallDir = AValue; }
  const QString& JSLibConfig() const { return FJSLibConfig; }
  void SetJSLibConfig(const QString& AValue) { FJSLibConfig = AValue; }
  const QString& JSLibConfigUser() const { return FJSLibConfigUser; }
  void SetJSLibConfigUser(const QString& AValue) { FJSLibConfigUser = AValue; }
  TQorLogEnum Log() const { return FLog; }
  void SetLog(TQorLogEnum AValue) { FLog = AValue; }
  const QString& PrivExts() const { return FPrivExts; }
  void SetPrivExts(const QString& AValue) { FPrivExts = AValue; }
  TQorBoolEnum SingleJS() const { return FSingleJS; }
  void SetSingleJS(TQorBoolEnum AValue) { FSingleJS = AValue; }
  const QString& URLParams() const { return FURLParams; }
  void SetURLParams(const QString& AValue) { FURLParams = AValue; }
  // The compiler library: the stored path, else libpas2js.dll in BinWin32Dir.
  QString WebCompilerBin() const;
  void SetWebCompilerBin(const QString& AValue) { FWebCompilerBin = AValue; }
  const QString& WebServer() const { return FWebServer; }
  void SetWebServer(const QString& AValue) { FWebServer = AValue; }
  const QString& WebServerParams() const { return FWebServerParams; }
  void SetWebServerParams(const QString& AValue) { FWebServerParams = AValue; }
  TQorBoolEnum WebServerShellExecute() const { return FWebServerShellExecute; }
  void SetWebServerShellExecute(TQorBoolEnum AValue) { FWebServerShellExecute = AValue; }
  TQorVisibilityEnum WebServerVisibility() const { return FWebServerVisibility; }
  void SetWebServerVisibility(TQorVisibilityEnum AValue) { FWebServerVisibility = AValue; }
  TQorBoolEnum WebServerWait() const { return FWebServerWait; }
  void SetWebServerWait(TQorBoolEnum AValue) { FWebServerWait = AValue; }
  const QString& WebSourcePaths() const { return FWebSourcePaths; }
  void SetWebSourcePaths(const QString& AValue) { FWebSourcePaths = AValue; }

  // --- Derived paths (relative when InstallDir is empty) ----------------------
  QString BinDir() const { return CombinePath(FInstallDir, QStringLiteral("Bin")); }
  QString BinLinuxDir() const { return CombinePath(BinDir(), QStringLiteral("Linux")); }
  QString BinMacOSDir() const { return CombinePath(BinDir(), QStringLiteral("macOS")); }
  QString BinWin32Dir() const { return CombinePath(BinDir(), QStringLiteral("Win32")); }
  QString BinWin64Dir() const { return CombinePath(BinDir(), QStringLiteral("Win64")); }
  QString DebugManagerWin32() const { return CombinePath(BinWin32Dir(), QStringLiteral("QorDBGManager.exe")); }
  QString PravikWin32() const { return CombinePath(BinWin32Dir(), QStringLiteral("QorPravik.exe")); }
  QString ObfuscateWin32() const { return CombinePath(BinWin32Dir(), QStringLiteral("terser.exe")); }
  QString VelkoWin32() const { return CombinePath(BinWin32Dir(), QStringLiteral("QorVelko.exe")); }
  QString VelkoWin64() const { return CombinePath(BinWin64Dir(), QStringLiteral("QorVelko.exe")); }
  QString WebServerWin32() const { return CombinePath(BinWin32Dir(), QStringLiteral("QorWebServerManager.exe")); }
  QString WebServerMod() const { return ReplaceVariables(FWebServer); }
  QString WebSourcePathsMod() const { return ReplaceVariables(FWebSourcePaths); }
  QString JSLibConfigMod() const { return ReplaceVariables(FJSLibConfig); }
  QString JSLibConfigUserMod() const { return ReplaceVariables(FJSLibConfigUser); }
  // DefaultURL, then a hyphen and the unit name when there is one.
  QString DefaultURLMod(const QString& AUnitName) const;

 protected:
  TQorBrowserEnum FBrowser{};
  TQorBoolEnum FDCCEnabled{};
  TQorBoolEnum FDCCVisible{};
  TQorDebugMode FDebugMode{};
  QString FDefaultOutputPath;
  QString FDefaultPPOutputPath;
  QString FDefaultURL;
  TQorEcmaScriptEnum FEcmaScript{};
  QString FFileName;
  TQorBoolEnum FHideNewVersion{};
  QString FInstallDir;
  QString FJSLibConfig;
  QString FJSLibConfigUser;
  TQorLogEnum FLog{};
  QString FPrivExts;
  TQorBoolEnum FSingleJS{};
  QString FURLParams;
  QString FWebCompilerBin;
  QString FWebServer;
  QString FWebServerParams;
  TQorBoolEnum FWebServerShellExecute{};
  TQorVisibilityEnum FWebServerVisibility{};
  TQorBoolEnum FWebServerWait{};
  QString FWebSourcePaths;
};

// The options object of the process: created from GetClass with
// AFileName and loaded on first use, kept until FreeOptionsData. A failing
// Load keeps nothing and passes its error on.
TQorOptionsData& GetOptionsData(const QString& AFileName = QString());
// Frees the object, so that the next GetOptionsData reads the options anew.
void FreeOptionsData();

}  // namespace qor::web
