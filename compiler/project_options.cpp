// Project options: readings with inheritance, list merging, changes.
#include "compiler/project_options.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "compiler/delimited_text.h"
#include "compiler/tools_api_impl.h"
#include "platform/format.h"

namespace qor::web {

namespace {

// For the property QorWebDefines this gives "$(QorWebDefines)", the list item that stands for the
// parent's list.
QString Reference(const QString& AKey) { return QStringLiteral("$(") + AKey + u')'; }

// A path value as stored, with the delimiters of this platform.
QString NativePath(const QString& AValue) { return webpp::TQorWebPPParseCustomPas::FixPathDelim(AValue); }

// Every build configuration of the project.
template <class F>
void ForEachConfiguration(const IQorProjectPtr& AProject, F&& AFunction) {
  // A null project or a null configuration list means the function is never called. Otherwise it
  // is called once per index from 0 to the count minus 1.
  if (!AProject) return;
  const IQorProjectOptionsConfigurationsPtr configurations = AProject->GetConfigurations();
  if (!configurations) return;
  for (int i = 0; i < configurations->GetConfigurationCount(); ++i) AFunction(configurations->GetConfiguration(i));
}

}  // namespace

// --- the option classes -------------------------------------------------------

TQorCustomProjectOption::TQorCustomProjectOption(IQorBuildConfigurationPtr AConfig, const QString& APropName)
    : FConfig(std::move(AConfig)), FPropName(APropName) {}

QString TQorCustomProjectOption::OwnText() const { return FConfig ? FConfig->GetValue(FPropName, false) : QString(); }

QString TQorCustomProjectOption::TotalText() const {
  if (!FConfig) return QString();
  // Inheritance is asked for only when the configuration holds no value of its own. A stored empty
  // value therefore stays empty instead of falling back to the parent.
  return FConfig->GetValue(FPropName, !FConfig->HasValue(FPropName));
}

// What the configuration would have without its own value.
QString TQorCustomProjectOption::ParentText() const { return FConfig ? FConfig->GetParentValue(FPropName) : QString(); }

// Every setter goes through here. Readings without a configuration quietly give empty results,
// while any write raises EQorProjectOptions naming the property.
IQorBuildConfiguration& TQorCustomProjectOption::Writable() const {
  if (!FConfig) {
    throw EQorProjectOptions(platform::Utf8(platform::FormatText(
        QStringLiteral("The project option [%s] has no build configuration to be stored in!"), {FPropName})));
  }
  return *FConfig;
}

// Storing the parent's value would freeze a copy, so the own value is removed instead. The
// configuration then follows later changes in the parent; for example, a parent holding
// "index.html" and a set of "index.html" removes the entry.
void TQorProjectOptionString::SetValue(const QString& AValue) {
  if (AValue == ValueParent()) {
    Writable().RemoveValue(FPropName);
  } else {
    Writable().SetValue(FPropName, AValue);
  }
}

void TQorProjectOptionString::SetValueParent(const QString& AValue) {
  // The value is written locally when there is no parent, when it equals the parent's (which
  // removes it), or when the own text differs from the parent's. Only when the own text equals the
  // parent's does the change move one configuration up, and it may keep climbing the same way.
  if (!HasParent() || AValue == ValueParent() || Value() != ValueParent()) {
    SetValue(AValue);
    return;
  }
  // The configuration inherits the property: change it where it comes from.
  const auto parent = std::make_unique<TQorProjectOptionString>(FConfig->GetParent(), FPropName);
  parent->SetValueParent(AValue);
}

// Base 10 only: "12" gives 12, while "", "abc" or a number too large for int give 0.
int TQorCustomProjectOptionInteger::ToInteger(const QString& AText) {
  bool ok = false;
  const int value = AText.toInt(&ok, 10);
  return ok ? value : 0;
}

void TQorCustomProjectOptionInteger::SetIntValue(int AValue) {
  // As with strings, the parent's number removes the own entry so the configuration inherits
  // again.
  if (AValue == IntValueParent()) {
    Writable().RemoveValue(FPropName);
  } else {
    Writable().SetInteger(FPropName, AValue);
  }
}

// With PropName QorWebDefines, AValue "A;$(QorWebDefines);B" and AParent "B;C", replacement gives
// "A;B;C;B". The list is re-split so the parent's text becomes separate items, and the backward
// pass drops empties and later repeats, giving "A;B;C". Walking from the end lets removeAt run
// without skipping unchecked items, and the first occurrence of each item is the one kept.
QString TQorProjectOptionValues::Merge(const QString& AValue, const QString& AParent) const {
  const QString reference = Reference(FPropName);
  QStringList items = SplitDelimited(AValue, true);
  for (QString& item : items) {
    if (item.compare(reference, Qt::CaseInsensitive) == 0) item = AParent;
  }
  items = SplitDelimited(items.join(u';'), true);
  for (qsizetype i = items.size() - 1; i >= 0; --i) {
    bool drop = items[i].isEmpty();
    for (qsizetype j = 0; j < i && !drop; ++j) drop = items[j].compare(items[i], Qt::CaseInsensitive) == 0;
    if (drop) items.removeAt(i);
  }
  return items.join(u';');
}

QString TQorProjectOptionValues::ValueTotal() const {
  if (!FConfig) return QString();
  const QString value = FConfig->GetValue(FPropName, true);
  // The containment test is case-sensitive, while Merge matches the reference ignoring case.
  // Through ValueParent this merges up the whole chain of configurations.
  return value.contains(Reference(FPropName)) ? Merge(value, ValueParent()) : value;
}

QString TQorProjectOptionValues::Value() const {
  const QString value = OwnText();
  return value.contains(Reference(FPropName)) ? Merge(value, ValueParent()) : value;
}

QString TQorProjectOptionValues::ValueParent() const {
  if (!HasParent()) return QString();
  // A temporary option on the parent configuration yields the parent's fully merged list. It in
  // turn asks its own parent, so the cost grows with the chain's depth.
  return TQorProjectOptionValues(FConfig->GetParent(), FPropName).ValueTotal();
}

bool TQorProjectOptionValues::UseInherited() const { return FConfig && FConfig->IncludesParentValue(FPropName); }

void TQorProjectOptionValues::SetUseInherited(bool AValue) { Writable().SetIncludesParentValue(FPropName, AValue); }

bool TQorProjectOptionValues::Different() const {
  // When inheriting, the merged own list is compared with the parent's. When not inheriting, any
  // own text at all counts as different.
  return UseInherited() ? Value() != ValueParent() : !Value().isEmpty();
}

void TQorProjectOptionValues::SetValue(const QString& AValue) {
  IQorBuildConfiguration& config = Writable();
  if (AValue.isEmpty()) {
    config.RemoveValue(FPropName);
    return;
  }
  // Without inheritance the list is stored exactly as given.
  if (!UseInherited()) {
    config.SetValue(FPropName, AValue);
    return;
  }
  // Items already in the parent's list are stored as the reference, and only the extra items
  // follow it; the test uses QStringList::contains, which is case-sensitive. For example, parent
  // "A;B" and AValue "A;B;C" store "$(PropName);C". Because the reference always comes first, the
  // read-back list starts with the parent's items.
  const QString parent = ValueParent();
  if (AValue == parent) {
    config.RemoveValue(FPropName);
    return;
  }
  // Keep only what the parent does not give already.
  const QStringList parentItems = SplitDelimited(parent, true);
  QStringList items;
  for (const QString& item : SplitDelimited(AValue, true)) {
    if (!parentItems.contains(item)) items.append(item);
  }
  if (items.isEmpty()) {
    config.RemoveValue(FPropName);
  } else {
    config.SetValue(FPropName, Reference(FPropName) + u';' + items.join(u';'));
  }
}

// --- the options of one configuration -------------------------------------------

TQorProjectOptions::TQorProjectOptions(IQorProjectPtr AProject, IQorBuildConfigurationPtr AConfig)
    : FProject(std::move(AProject)),
      FConfig(std::move(AConfig)),
      FBrowser(FConfig, QStringLiteral("QorWebBrowser")),
      FDebugInfo(FConfig, QStringLiteral("QorWebDebugInfo")),
      FDefines(FConfig, QStringLiteral("QorWebDefines")),
      FEcmaScript(FConfig, QStringLiteral("QorWebEcmaScript")),
      FElectron(FConfig, QStringLiteral("QorWebElectron")),
      FElectronBuild(FConfig, QStringLiteral("QorWebElectronBuild")),
      FElectronMainJSFile(FConfig, QStringLiteral("QorWebElectronMainJSFile")),
      FElectronPackageJSONFile(FConfig, QStringLiteral("QorWebElectronPackageJSONFile")),
      FElectronResIconLinuxFile(FConfig, QStringLiteral("QorWebElectronResIconLinuxFile")),
      FElectronResIconMacFile(FConfig, QStringLiteral("QorWebElectronResIconMacFile")),
      FElectronResIconWindowsFile(FConfig, QStringLiteral("QorWebElectronResIconWindowsFile")),
      FElectronVersion(FConfig, QStringLiteral("QorWebElectronVersion")),
      FHTMLFile(FConfig, QStringLiteral("QorWebHTMLFile")),
      FObfuscation(FConfig, QStringLiteral("QorWebObfuscation")),
      FOptimization(FConfig, QStringLiteral("QorWebOptimization")),
      FOutputPath(FConfig, QStringLiteral("QorWebOutputPath")),
      FPPOutputPath(FConfig, QStringLiteral("QorWebPPOutputPath")),
      FPrivExts(FConfig, QStringLiteral("QorWebPrivExts")),
      FPWA(FConfig, QStringLiteral("QorWebPWA")),
      FPWAAppDescription(FConfig, QStringLiteral("QorApplicationDescription")),
      FPWAAppName(FConfig, QStringLiteral("QorPWAApplicationName")),
      FPWAAppShortName(FConfig, QStringLiteral("QorPWAApplicationShortName")),
      FPWABackgroundColor(FConfig, QStringLiteral("QorPWABackgroundColor")),
      FPWAManifestFile(FConfig, QStringLiteral("QorPWAManifestFile")),
      FPWAResIconHighFile(FConfig, QStringLiteral("QorWebPWAResIconHighFile")),
      FPWAResIconLowFile(FConfig, QStringLiteral("QorWebPWAResIconLowFile")),
      FPWAResIconMidFile(FConfig, QStringLiteral("QorWebPWAResIconMidFile")),
      FPWAServiceWorkerFile(FConfig, QStringLiteral("QorWebPWAServiceWorkerFile")),
      FPWAStartURL(FConfig, QStringLiteral("QorWebPWAStartURL")),
      FPWAThemeColor(FConfig, QStringLiteral("QorWebPWAThemeColor")),
      FSearchPaths(FConfig, QStringLiteral("QorWebSourcePaths")),
      FSingleInstance(FConfig, QStringLiteral("QorWebSingleInstance")),
      FSingleJS(FConfig, QStringLiteral("QorWebSingleJS")),
      FStartURL(FConfig, QStringLiteral("QorWebStartURL")),
      FURL(FConfig, QStringLiteral("QorURL")),
      FURLParams(FConfig, QStringLiteral("QorURLParams")),
      FVersion(FConfig, QStringLiteral("QorVersion")),
      FVersionAuto(FConfig, QStringLiteral("QorVersionAuto")),
      FWebProject(FConfig, QStringLiteral("QorWebProject")),
      FWebServer(FConfig, QStringLiteral("QorWebServer")),
      FWebServerParams(FConfig, QStringLiteral("QorWebServerParams")),
      FWebServerShellExecute(FConfig, QStringLiteral("QorWebServerShellExecute")),
      FWebServerVisibility(FConfig, QStringLiteral("QorWebServerVisibility")),
      FWebServerWait(FConfig, QStringLiteral("QorWebServerWait")) {}

QString TQorProjectOptions::ExpandHTMLFile(const QString& AProjectName, const QString& AHTMLFile) {
  if (AHTMLFile.isEmpty()) return AHTMLFile;
  // An empty name stays empty. Otherwise ExpandPath resolves it against the folder holding the
  // project file.
  return ExpandPath(AHTMLFile, QFileInfo(AProjectName).absolutePath());
}

QString TQorProjectOptions::GetHTMLFile(const IQorProjectPtr& AProject, const IQorBuildConfigurationPtr& AConfig) {
  if (!AConfig) return QString();
  // A whole options object is built just to read one option's inherited value.
  return TQorProjectOptions(AProject, AConfig).HTMLFile().ValueTotal();
}

namespace {

// The order is relied on. The first kPageFileOptions entries are the page and PWA files that
// ReplaceFiles rewrites, while FixFiles walks all of them, the Electron files included.
const char* const kFileOptions[] = {
    "QorWebHTMLFile",           "QorPWAManifestFile",           "QorWebPWAServiceWorkerFile",
    "QorWebPWAResIconHighFile", "QorWebPWAResIconMidFile",      "QorWebPWAResIconLowFile",
    "QorWebElectronMainJSFile", "QorWebElectronPackageJSONFile", "QorWebElectronResIconLinuxFile",
    "QorWebElectronResIconMacFile", "QorWebElectronResIconWindowsFile",
};
// The page and PWA files, which name files of the project's units.
constexpr int kPageFileOptions = 6;

}  // namespace

void TQorProjectOptions::FixFiles(const IQorProjectPtr& AProject, const QString& AOldProjectName,
                                  const QString& ANewProjectName) {
  const QString oldDir = QFileInfo(AOldProjectName).absolutePath();
  const QDir newDir(QFileInfo(ANewProjectName).absolutePath());
  // Only relative names that a configuration sets itself are moved; empty, inherited or absolute
  // ones are skipped. For example, old "/p/a.dproj", new "/q/a.dproj" and value "web/index.html"
  // resolve to "/p/web/index.html" and are stored as "../p/web/index.html".
  ForEachConfiguration(AProject, [&](const IQorBuildConfigurationPtr& AConfig) {
    for (const char* name : kFileOptions) {
      TQorProjectOptionString option(AConfig, QString::fromLatin1(name));
      const QString value = NativePath(option.Value());
      // The skip checks test the path with this platform's delimiters. The comparison with the
      // parent uses the text exactly as stored.
      if (value.isEmpty() || option.Value() == option.ValueParent() || QDir::isAbsolutePath(value)) continue;
      const QString absolute = QDir::cleanPath(oldDir + u'/' + value);
      AConfig->SetValue(option.PropName(), newDir.relativeFilePath(absolute));
    }
  });
}

void TQorProjectOptions::ReplaceFiles(const IQorProjectPtr& AProject, const QString& AOldFileName,
                                      const QString& ANewFileName) {
  // Only a .pas unit brings its same-named .html file along, and only when the old file exists and
  // the new one does not. An existing HTML file is therefore never overwritten, and a failed
  // rename goes unreported.
  if (QFileInfo(AOldFileName).suffix().compare(QStringLiteral("pas"), Qt::CaseInsensitive) == 0) {
    const QString oldHtml = ChangePathExt(AOldFileName, QStringLiteral(".html"));
    const QString newHtml = ChangePathExt(ANewFileName, QStringLiteral(".html"));
    if (QFileInfo::exists(oldHtml) && !QFileInfo::exists(newHtml)) QFile::rename(oldHtml, newHtml);
  }
  // Without a project the HTML file has still been renamed above, but no option changes.
  if (!AProject) return;
  const QDir projectDir(QFileInfo(AProject->GetFileName()).absolutePath());
  const QString oldAbsolute = QFileInfo(AOldFileName).absoluteFilePath();
  const QString newAbsolute = QFileInfo(ANewFileName).absoluteFilePath();
  // An option may name the unit either absolutely or relative to the project folder. Both forms
  // are computed, and each is matched ignoring case, so a match is stored again in the same form.
  const QString oldRelative = projectDir.relativeFilePath(oldAbsolute);
  const QString newRelative = projectDir.relativeFilePath(newAbsolute);
  ForEachConfiguration(AProject, [&](const IQorBuildConfigurationPtr& AConfig) {
    for (int i = 0; i < kPageFileOptions; ++i) {
      const QString name = QString::fromLatin1(kFileOptions[i]);
      // Only values that a configuration holds itself are rewritten, so configurations that
      // inherit the name follow their parent.
      if (!AConfig->HasValue(name)) continue;
      const QString value = NativePath(AConfig->GetValue(name, false));
      if (value.compare(oldAbsolute, Qt::CaseInsensitive) == 0) {
        AConfig->SetValue(name, newAbsolute);
      } else if (value.compare(oldRelative, Qt::CaseInsensitive) == 0) {
        AConfig->SetValue(name, newRelative);
      }
    }
  });
}

}  // namespace qor::web
