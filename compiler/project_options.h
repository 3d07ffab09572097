// A web project's own build settings, kept as properties of the IDE project
// per build configuration: one option object per setting, reading a
// configuration's texts as strings, enumerations and lists, with the values
// inherited from parent configurations.
#pragma once

#include <QString>

#include <type_traits>

#include "compiler/bool_enum.h"
#include "compiler/browser_enum.h"
#include "compiler/build_enum.h"
#include "compiler/ecma_script_enum.h"
#include "compiler/tools_api_intf.h"
#include "compiler/visibility_enum.h"
#include "platform/exception.h"

namespace qor::web {

// A change of an option that has no configuration to store it in.
QOR_DECLARE_EXCEPTION(EQorProjectOptions, platform::Exception);

// Without a configuration every reading is empty or 0 and a change raises
// EQorProjectOptions.
class TQorCustomProjectOption {
 public:
  TQorCustomProjectOption(IQorBuildConfigurationPtr AConfig, const QString& APropName);
  virtual ~TQorCustomProjectOption() = default;

  const IQorBuildConfigurationPtr& Config() const { return FConfig; }
  const QString& PropName() const { return FPropName; }
  bool HasParent() const { return FConfig && FConfig->GetParent() != nullptr; }

 protected:
  // The own value (as stored, even when empty) else the inherited one.
  QString TotalText() const;
  QString OwnText() const;
  QString ParentText() const;
  IQorBuildConfiguration& Writable() const;

  IQorBuildConfigurationPtr FConfig;
  QString FPropName;
};

class TQorProjectOptionString : public TQorCustomProjectOption {
 public:
  using TQorCustomProjectOption::TQorCustomProjectOption;

  QString Value() const { return OwnText(); }
  // The parent's value makes the configuration inherit again.
  void SetValue(const QString& AValue);
  QString ValueParent() const { return ParentText(); }
  // Changes the value where the configuration gets it from.
  void SetValueParent(const QString& AValue);
  QString ValueTotal() const { return TotalText(); }
  bool Different() const { return Value() != ValueParent(); }
};

// An integer stored as decimal text (a text that is no integer reads as 0).
class TQorCustomProjectOptionInteger : public TQorCustomProjectOption {
 public:
  using TQorCustomProjectOption::TQorCustomProjectOption;

  virtual QString GetValueString() const { return QString::number(IntValue()); }
  virtual QString GetValueTotalString() const { return QString::number(IntValueTotal()); }
  virtual void SetValueString(const QString& AValue) { SetIntValue(ToInteger(AValue)); }
  QString ValueString() const { return GetValueString(); }
  QString ValueTotalString() const { return GetValueTotalString(); }
  bool Different() const { return IntValue() != IntValueParent(); }

  int IntValue() const { return ToInteger(OwnText()); }
  int IntValueParent() const { return ToInteger(ParentText()); }
  int IntValueTotal() const { return ToInteger(TotalText()); }
  // The parent's value makes the configuration inherit again.
  void SetIntValue(int AValue);

  static int ToInteger(const QString& AText);
};

// An integer read as an enumeration's ordinal; its texts are the names.
template <class TEnum, class THelper>
class TQorProjectOptionEnum : public TQorCustomProjectOptionInteger {
 public:
  using TQorCustomProjectOptionInteger::TQorCustomProjectOptionInteger;

  TEnum Value() const { return FromInteger(IntValue()); }
  void SetValue(TEnum AValue) { SetIntValue(static_cast<int>(AValue)); }
  TEnum ValueParent() const { return FromInteger(IntValueParent()); }
  TEnum ValueTotal() const { return FromInteger(IntValueTotal()); }

  QString GetValueString() const override { return THelper::ToString(Value()); }
  QString GetValueTotalString() const override { return THelper::ToString(ValueTotal()); }
  // The first value whose name equals AValue ignoring case, else value 0.
  void SetValueString(const QString& AValue) override {
    for (int i = static_cast<int>(THelper::Low()); i <= static_cast<int>(THelper::High()); ++i) {
      if (THelper::ToString(static_cast<TEnum>(i)).compare(AValue, Qt::CaseInsensitive) == 0) {
        SetValue(static_cast<TEnum>(i));
        return;
      }
    }
    SetValue(THelper::Low());
  }

  // The ordinal in one byte; a negative browser is tbnNull.
  static TEnum FromInteger(int AValue) {
    if constexpr (std::is_same_v<TEnum, TQorBrowserEnum>) {
      if (AValue < 0) return THelper::Low();
    }
    return static_cast<TEnum>(static_cast<std::uint8_t>(AValue));
  }
};

using TQorProjectOptionBoolEnum = TQorProjectOptionEnum<TQorBoolEnum, TQorBoolEnumHelper>;
using TQorProjectOptionEcmaScriptEnum = TQorProjectOptionEnum<TQorEcmaScriptEnum, TQorEcmaScriptEnumHelper>;
using TQorProjectOptionVisibilityEnum = TQorProjectOptionEnum<TQorVisibilityEnum, TQorVisibilityEnumHelper>;
using TQorProjectOptionBrowserEnum = TQorProjectOptionEnum<TQorBrowserEnum, TQorBrowserEnumHelper>;
using TQorProjectOptionBuildEnum = TQorProjectOptionEnum<TQorBuildEnum, TQorBuildEnumHelper>;

// A list separated by semicolons in which the item $(PropName) stands for
// the parent configuration's list.
class TQorProjectOptionValues : public TQorCustomProjectOption {
 public:
  using TQorCustomProjectOption::TQorCustomProjectOption;

  QString Value() const;
  void SetValue(const QString& AValue);
  QString ValueParent() const;
  QString ValueTotal() const;
  bool UseInherited() const;
  void SetUseInherited(bool AValue);
  bool Different() const;

  // AValue's items with $(PropName) replaced by AParent's items, empty
  // items and repeats (ignoring case) dropped.
  QString Merge(const QString& AValue, const QString& AParent) const;
};

class TQorProjectOptions {
 public:
  TQorProjectOptions(IQorProjectPtr AProject, IQorBuildConfigurationPtr AConfig);
  TQorProjectOptions(const TQorProjectOptions&) = delete;
  TQorProjectOptions& operator=(const TQorProjectOptions&) = delete;

  const IQorProjectPtr& Project() const { return FProject; }
  const IQorBuildConfigurationPtr& Config() const { return FConfig; }

  TQorProjectOptionBrowserEnum& Browser() { return FBrowser; }
  TQorProjectOptionBoolEnum& DebugInfo() { return FDebugInfo; }
  TQorProjectOptionValues& Defines() { return FDefines; }
  TQorProjectOptionEcmaScriptEnum& EcmaScript() { return FEcmaScript; }
  TQorProjectOptionBoolEnum& Electron() { return FElectron; }
  TQorProjectOptionBuildEnum& ElectronBuild() { return FElectronBuild; }
  TQorProjectOptionString& ElectronMainJSFile() { return FElectronMainJSFile; }
  TQorProjectOptionString& ElectronPackageJSONFile() { return FElectronPackageJSONFile; }
  TQorProjectOptionString& ElectronResIconLinuxFile() { return FElectronResIconLinuxFile; }
  TQorProjectOptionString& ElectronResIconMacFile() { return FElectronResIconMacFile; }
  TQorProjectOptionString& ElectronResIconWindowsFile() { return FElectronResIconWindowsFile; }
  TQorProjectOptionString& ElectronVersion() { return FElectronVersion; }
  TQorProjectOptionString& HTMLFile() { return FHTMLFile; }
  TQorProjectOptionBoolEnum& Obfuscation() { return FObfuscation; }
  TQorProjectOptionBoolEnum& Optimization() { return FOptimization; }
  TQorProjectOptionString& OutputPath() { return FOutputPath; }
  TQorProjectOptionString& PPOutputPath() { return FPPOutputPath; }
  TQorProjectOptionValues& PrivExts() { return FPrivExts; }
  TQorProjectOptionBoolEnum& PWA() { return FPWA; }
  TQorProjectOptionString& PWAAppDescription() { return FPWAAppDescription; }
  TQorProjectOptionString& PWAAppName() { return FPWAAppName; }
  TQorProjectOptionString& PWAAppShortName() { return FPWAAppShortName; }
  TQorProjectOptionString& PWABackgroundColor() { return FPWABackgroundColor; }
  TQorProjectOptionString& PWAManifestFile() { return FPWAManifestFile; }
  TQorProjectOptionString& PWAResIconHighFile() { return FPWAResIconHighFile; }
  TQorProjectOptionString& PWAResIconLowFile() { return FPWAResIconLowFile; }
  TQorProjectOptionString& PWAResIconMidFile() { return FPWAResIconMidFile; }
  TQorProjectOptionString& PWAServiceWorkerFile() { return FPWAServiceWorkerFile; }
  TQorProjectOptionString& PWAStartURL() { return FPWAStartURL; }
  TQorProjectOptionString& PWAThemeColor() { return FPWAThemeColor; }
  TQorProjectOptionValues& SearchPaths() { return FSearchPaths; }
  TQorProjectOptionBoolEnum& SingleInstance() { return FSingleInstance; }
  TQorProjectOptionBoolEnum& SingleJS() { return FSingleJS; }
  TQorProjectOptionString& StartURL() { return FStartURL; }
  TQorProjectOptionString& URL() { return FURL; }
  TQorProjectOptionString& URLParams() { return FURLParams; }
  TQorProjectOptionString& Version() { return FVersion; }
  TQorProjectOptionBoolEnum& VersionAuto() { return FVersionAuto; }
  TQorProjectOptionBoolEnum& WebProject() { return FWebProject; }
  TQorProjectOptionString& WebServer() { return FWebServer; }
  TQorProjectOptionString& WebServerParams() { return FWebServerParams; }
  TQorProjectOptionBoolEnum& WebServerShellExecute() { return FWebServerShellExecute; }
  TQorProjectOptionVisibilityEnum& WebServerVisibility() { return FWebServerVisibility; }
  TQorProjectOptionBoolEnum& WebServerWait() { return FWebServerWait; }

  // AHTMLFile made absolute against AProjectName's folder when relative.
  static QString ExpandHTMLFile(const QString& AProjectName, const QString& AHTMLFile);
  // HTMLFile's total value in AConfig; empty without a configuration.
  static QString GetHTMLFile(const IQorProjectPtr& AProject, const IQorBuildConfigurationPtr& AConfig);
  // After the project moved: the file options that a configuration sets
  // itself keep naming the same files, relative to the new project folder.
  static void FixFiles(const IQorProjectPtr& AProject, const QString& AOldProjectName,
                       const QString& ANewProjectName);
  // After a unit was renamed: its HTML file follows it, and the page and
  // PWA file options that named the old file name the new one.
  static void ReplaceFiles(const IQorProjectPtr& AProject, const QString& AOldFileName,
                           const QString& ANewFileName);

 private:
  IQorProjectPtr FProject;
  IQorBuildConfigurationPtr FConfig;

  TQorProjectOptionBrowserEnum FBrowser;
  TQorProjectOptionBoolEnum FDebugInfo;
  TQorProjectOptionValues FDefines;
  TQorProjectOptionEcmaScriptEnum FEcmaScript;
  TQorProjectOptionBoolEnum FElectron;
  TQorProjectOptionBuildEnum FElectronBuild;
  TQorProjectOptionString FElectronMainJSFile;
  TQorProjectOptionString FElectronPackageJSONFile;
  TQorProjectOptionString FElectronResIconLinuxFile;
  TQorProjectOptionString FElectronResIconMacFile;
  TQorProjectOptionString FElectronResIconWindowsFile;
  TQorProjectOptionString FElectronVersion;
  TQorProjectOptionString FHTMLFile;
  TQorProjectOptionBoolEnum FObfuscation;
  TQorProjectOptionBoolEnum FOptimization;
  TQorProjectOptionString FOutputPath;
  TQorProjectOptionString FPPOutputPath;
  TQorProjectOptionValues FPrivExts;
  TQorProjectOptionBoolEnum FPWA;
  TQorProjectOptionString FPWAAppDescription;
  TQorProjectOptionString FPWAAppName;
  TQorProjectOptionString FPWAAppShortName;
  TQorProjectOptionString FPWABackgroundColor;
  TQorProjectOptionString FPWAManifestFile;
  TQorProjectOptionString FPWAResIconHighFile;
  TQorProjectOptionString FPWAResIconLowFile;
  TQorProjectOptionString FPWAResIconMidFile;
  TQorProjectOptionString FPWAServiceWorkerFile;
  TQorProjectOptionString FPWAStartURL;
  TQorProjectOptionString FPWAThemeColor;
  TQorProjectOptionValues FSearchPaths;
  TQorProjectOptionBoolEnum FSingleInstance;
  TQorProjectOptionBoolEnum FSingleJS;
  TQorProjectOptionString FStartURL;
  TQorProjectOptionString FURL;
  TQorProjectOptionString FURLParams;
  TQorProjectOptionString FVersion;
  TQorProjectOptionBoolEnum FVersionAuto;
  TQorProjectOptionBoolEnum FWebProject;
  TQorProjectOptionString FWebServer;
  TQorProjectOptionString FWebServerParams;
  TQorProjectOptionBoolEnum FWebServerShellExecute;
  TQorProjectOptionVisibilityEnum FWebServerVisibility;
  TQorProjectOptionBoolEnum FWebServerWait;
};

}  // namespace qor::web
