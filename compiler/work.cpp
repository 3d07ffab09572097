/*
 * Runs a build. Execute resolves the project file, reads the tool options anew and builds either
 * one project or each project of a group. InternalExecute reads a .dproj's options and fills in
 * every parameter the caller left empty or false. CustomExecute generates the page and sources in
 * memory through the generator class, then drives the compiler. After the compile, the generator's
 * copy step runs, then the pipeline's copy of further files, which also writes the service worker
 * whose content the generator filled. Include files are found through a closure over the include
 * folders that prefers the editor's copy of a file.
 */
#include "compiler/work.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include "compiler/bool_enum.h"
#include "compiler/delimited_text.h"
#include "compiler/project_options.h"
#include "compiler/resources.h"
#include "compiler/tools_api_impl.h"
#include "compiler/tools_options.h"
#include "compiler/tools_options_delphi.h"
#include "compiler/utility.h"
#include "platform/format.h"
#include "preprocessor/execute_dpr.h"
#include "preprocessor/used_file.h"

namespace qor::web {

const TQorWebCustomWork TQorWebCustomWork::Class;

namespace {

using webpp::TQorWebPPExecuteDpr;

// Releases the tool-options object at the end of a build, so that every
// build reads the tool options anew.
struct ToolOptionsRelease {
  ~ToolOptionsRelease() { FreeOptionsData(); }
};

QString FileNamePart(const QString& APath) {
  // Only the file-name part of the option is kept once delimiters are fixed; the folder part is
  // dropped.
  return ExtractFileName(TQorCustomUtility::FixPathDelim(APath));
}

bool IsTrue(TQorBoolEnum AValue) { return AValue == TQorBoolEnum::tbeTrue; }

// The default configuration: the active one, else the first one.
IQorBuildConfigurationPtr DefaultConfiguration(const IQorProjectPtr& AProject) {
  const IQorProjectOptionsConfigurationsPtr configs = AProject->GetConfigurations();
  // No configurations object gives null, as does an empty list with no active configuration.
  if (!configs) return nullptr;
  if (IQorBuildConfigurationPtr active = configs->GetActiveConfiguration()) return active;
  return configs->GetConfigurationCount() > 0 ? configs->GetConfiguration(0) : nullptr;
}

// Sorted, duplicates dropped, names compared without regard to case.
void AddSortedUnique(QStringList& AList, const QStringList& AItems) {
  for (const QString& item : AItems) {
    // Each item is checked against the whole list, case ignored, so items already present keep
    // their first spelling.
    const bool present = std::any_of(AList.cbegin(), AList.cend(),
                                     [&](const QString& s) { return SameText(s, item); });
    if (!present) AList << item;
  }
  // The whole list is sorted after each call: AList {"b"} with items {"A", "B"} gives {"A", "b"}.
  std::sort(AList.begin(), AList.end(),
            [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
}

}  // namespace

TQorWorkVersion TQorWorkVersion::Parse(const QString& AText) {
  const QStringList parts = AText.split(u'.');
  int numbers[3] = {0, 0, 0};
  for (int i = 0; i < 3 && i < parts.size(); ++i) {
    bool ok = false;
    const int value = parts[i].toInt(&ok);
    numbers[i] = ok ? value : 0;
  }
  return TQorWorkVersion{numbers[0], numbers[1], numbers[2]};
}

TQorPas2JSClass TQorWebCustomWork::GetPas2JSClass() const {
  // The factory moves the opaque data into each new driver, so one data value serves one driver.
  return [](std::any AData) { return std::make_unique<TQorWebCustomPas2JSNonIDE>(std::move(AData)); };
}

webpp::TQorWebPPExecuteDprClass TQorWebCustomWork::GetExecuteDprClass(const QString&) const {
  // The same generator class is used whatever the file name.
  return &webpp::TQorWebPPExecuteDprDelphi::Class;
}

QStringList TQorWebCustomWork::CreateDelimitedList(const QString& AText) { return SplitDelimited(AText, false); }

QString TQorWebCustomWork::ResolveProjectFile(const QString& AFileName) {
  // An empty name is returned at once, with no search.
  if (AFileName.isEmpty()) return AFileName;
  const QString name = TQorCustomUtility::FixPathDelim(AFileName);
  // A relative name is first tried from the current folder, made absolute and cleaned.
  if (QDir::isRelativePath(name)) {
    const QString full = QDir::cleanPath(QDir::current().absoluteFilePath(name));
    if (QFileInfo(full).isFile()) return full;
  } else if (QFileInfo(name).isFile()) {
    return name;
  }
  // The platform's file search: the current folder, then the folders of PATH.
  QStringList folders{QDir::currentPath()};
  // The PATH entries are split at ':', with empty entries skipped; the current folder is tried
  // again first.
  folders << QString::fromLocal8Bit(qgetenv("PATH")).split(u':', Qt::SkipEmptyParts);
  for (const QString& folder : folders) {
    const QString candidate = QDir::cleanPath(QDir(folder).absoluteFilePath(name));
    // For an absolute name every candidate is the name itself, so the search only checks it again.
    if (QFileInfo(candidate).isFile()) return candidate;
  }
  // When nothing is found, the caller's original text is returned, without fixed delimiters.
  return AFileName;
}

QString TQorWebCustomWork::CalcElectronVersion(const QString& AOption) const {
  QString version = AOption;
  if (version.isEmpty()) version = TQorWebCustomPas2JS::GetElectronVersion();
  // An empty or unparsable version, or one below 8.0.0 such as "7.1.0", gives "8.0.0"; a version
  // such as "12.0.1" is kept exactly as written.
  if (version.isEmpty() || TQorWorkVersion::Parse(version) < TQorWorkVersion{8, 0, 0}) {
    return QStringLiteral("8.0.0");
  }
  return version;
}

QString TQorWebCustomWork::CalcVersion(const QString& AVersion) {
  const TQorWorkVersion v = TQorWorkVersion::Parse(AVersion.isEmpty() ? QStringLiteral("1.0.0") : AVersion);
  // An empty version gives "_1_0_0", and "2.5" gives "_2_5_0".
  return QStringLiteral("_%1_%2_%3").arg(v.Major).arg(v.Minor).arg(v.Release);
}

webpp::TQorGetIncludeContent TQorWebCustomWork::GetIncludeContent(
    const QString& AIncSearchPaths, const QString& AProjectFolder, const webpp::TQorGetEditorContent& AGetEditorContent) {
  // The include folders as the compiler gets them (its -Fi list), relative
  // ones taken from the project folder, its working folder.
  QStringList folders;
  // AddDelimited drops folders equal up to case, so each folder is searched once.
  AddDelimited(folders, AIncSearchPaths);
  TQorWebCustomPas2JS::ExpandSearchPaths(folders);
  for (QString& folder : folders) folder = CombinePath(AProjectFolder, TQorCustomUtility::FixPathDelim(folder));
  // The file whatever the letter case of its name, as the compiler finds
  // it, from the editor when it has the file. The file found is named
  // with it, so that messages point into it.
  const auto openIncludeFile = [AGetEditorContent](const QString& AName) -> std::optional<webpp::TQorIncludeFile> {
    // The name is cleaned, then its letter case matched to the file on disk; a file that is not
    // found yields no content.
    const QString found = webpp::ResolvePathCase(QDir::cleanPath(AName));
    if (!QFileInfo(found).isFile()) return std::nullopt;
    if (AGetEditorContent) {
      // The editor's content, when it has the file, wins over what is on disk.
      if (std::optional<QByteArray> content = AGetEditorContent(found)) return webpp::TQorIncludeFile(*content, found);
    }
    QFile file(found);
    // An unreadable file counts as not found, and the search goes on to the next folder.
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return webpp::TQorIncludeFile(file.readAll(), found);
  };
  // The closure keeps its own copies of the folder list and the opener, so it outlives this call.
  return [openIncludeFile, folders](const QString& AFileName) -> std::optional<webpp::TQorIncludeFile> {
    const QString name = TQorCustomUtility::FixPathDelim(AFileName);
    // An absolute name is opened directly, without the folder list.
    if (QDir::isAbsolutePath(name)) return openIncludeFile(name);
    for (const QString& folder : folders) {
      // The first folder in list order that has the file wins.
      if (std::optional<webpp::TQorIncludeFile> found = openIncludeFile(CombinePath(folder, name))) return found;
    }
    return std::nullopt;
  };
}

// AParams is a copy, so the completions made during the build never reach the caller.
bool TQorWebCustomWork::Execute(TQorWorkParams AParams) const {
  // COM needs nothing here.
  // Without AWriteFile the generated sources stay in memory.
  if (!AParams.AWriteFile) AParams.AIntermediateOutputDir.clear();
  // Tool options, read anew for every build.
  TQorOptionsDataDelphi::RegisterClass();
  ToolOptionsRelease release;
  GetOptionsData();
  SetLanguage(AParams.ALanguage);
  // From here on the resolved path is used, both for the group test and as the project to build.
  AParams.AProjectFile = ResolveProjectFile(AParams.AProjectFile);
  if (SameText(ExtractFileExt(AParams.AProjectFile), QStringLiteral(".groupproj"))) {
    const IQorProjectGroupPtr group = LoadProjectGroup(AParams.AProjectFile);
    const auto impl = std::dynamic_pointer_cast<TQorWebCompilerProjectGroupImpl>(group);
    const QStringList projects = impl ? impl->Projects() : QStringList();
    bool compiled = false;
    // InternalExecute is evaluated before ||, so every project is built even after one succeeded;
    // the result is true if any did, and false for an empty group.
    for (const QString& project : projects) compiled = InternalExecute(project, AParams) || compiled;
    return compiled;
  }
  return InternalExecute(AParams.AProjectFile, AParams);
}

bool TQorWebCustomWork::InternalExecute(const QString& ADprName, TQorWorkParams AParams) const {
  // AParams is a per-project copy, so completions for one project of a group do not reach the
  // next.
  TQorWorkParams& p = AParams;
  // The after-execute step's state.
  webpp::TQorContent lServiceWorkerContent;
  QStringList lJSUnits;
  QStringList lPrivExts;
  IQorProjectPtr lProject;
  const QString lSourcePath = ExtractFileDir(ADprName);
  // afterExecute captures these locals by reference; it runs inside CustomExecute, before this
  // function returns, so they stay valid.
  std::function<void()> afterExecute;
  if (p.AParseDprojFile) {
    lProject = LoadProject(ADprName, p.AGetEditorContent);
    IQorBuildConfigurationPtr config;
    // A named configuration is looked up first; when it is not found, the default configuration is
    // used.
    if (!p.AConfig.isEmpty()) config = lProject->GetConfigurations()->FindConfiguration(p.AConfig);
    if (!config) config = DefaultConfiguration(lProject);
    TQorProjectOptions options(lProject, config);
    if (!IsTrue(options.WebProject().ValueTotal())) {
      if (p.ALog) p.ALog(platform::FormatText(TextNoWebProject(), {ADprName}));
      // A project that is not a web project is logged and skipped: nothing is generated or copied.
      return false;
    }
    lPrivExts = TQorCustomUtility::GetPrivExts(lProject, config);
    p.AShowLineNumbers = true;
    // Completion of the parameters.
    const TQorOptionsData& tools = GetOptionsData();
    // Each completion only fills a field the caller left empty or false, so a caller's value
    // always wins.
    if (p.AProjectHTMLFile.isEmpty()) p.AProjectHTMLFile = FileNamePart(options.HTMLFile().ValueTotal());
    if (p.AHTMLOutputDir.isEmpty()) p.AHTMLOutputDir = TQorCustomUtility::GetHtmlDestPath(lSourcePath, lProject, config);
    // The intermediate folder is computed only when files are written; otherwise it was cleared
    // and stays empty.
    if (p.AWriteFile && p.AIntermediateOutputDir.isEmpty()) {
      p.AIntermediateOutputDir = TQorCustomUtility::GetPPDestPath(lSourcePath, lProject, config);
    }
    // One search-path list serves both unit and include paths when either is empty.
    if (p.AUnitSearchPaths.isEmpty() || p.AIncSearchPaths.isEmpty()) {
      const QString paths = JoinDelimited(TQorCustomUtility::GetSearchPaths(lProject, config));
      if (p.AUnitSearchPaths.isEmpty()) p.AUnitSearchPaths = paths;
      if (p.AIncSearchPaths.isEmpty()) p.AIncSearchPaths = paths;
    }
    if (p.ACompilerBin.isEmpty()) p.ACompilerBin = tools.WebCompilerBin();
    QStringList defines;
    AddSortedUnique(defines, TQorCustomUtility::GetDefines(lProject, config));
    AddSortedUnique(defines, CreateDelimitedList(options.Defines().ValueTotal()));
    AddSortedUnique(defines, CreateDelimitedList(p.ADefines));
    // The result is sorted and has no duplicates up to case: fixed defines, the project's, then
    // the caller's.
    p.ADefines = JoinDelimited(defines);
    if (!p.ADebug) p.ADebug = IsTrue(options.DebugInfo().ValueTotal());
    if (p.ADebug) {
      // Debug builds also get no XSSI protection and absolute map-file paths, even when the caller
      // asked for debug.
      p.ANoXSSIProtection = true;
      p.AMapFileAbsolutePath = true;
    }
    if (!p.ASingleJS) {
      TQorBoolEnum v = options.SingleJS().ValueTotal();
      if (v == TQorBoolEnum::tbeNull) v = tools.SingleJS();
      // A value still null after the tool fallback counts as true, so single-JS output is the
      // default.
      p.ASingleJS = v == TQorBoolEnum::tbeTrue || v == TQorBoolEnum::tbeNull;
    }
    if (!p.ASingleInstance) p.ASingleInstance = IsTrue(options.SingleInstance().ValueTotal());
    if (!p.APWA) p.APWA = IsTrue(options.PWA().ValueTotal());
    if (!p.AElectron) p.AElectron = IsTrue(options.Electron().ValueTotal());
    // These flags can only be raised here; an option cannot turn off a caller's true.
    if (!p.AObfuscation) p.AObfuscation = IsTrue(options.Obfuscation().ValueTotal());
    const auto complete = [](QString& AValue, const QString& AOption) {
      if (AValue.isEmpty()) AValue = AOption;
    };
    complete(p.APWAName, options.PWAAppName().ValueTotal());
    complete(p.APWAShortName, options.PWAAppShortName().ValueTotal());
    complete(p.APWADescription, options.PWAAppDescription().ValueTotal());
    complete(p.APWAStartURL, options.PWAStartURL().ValueTotal());
    complete(p.APWABackgroundColor, options.PWABackgroundColor().ValueTotal());
    complete(p.APWAThemeColor, options.PWAThemeColor().ValueTotal());
    complete(p.APWAIconResHigh, FileNamePart(options.PWAResIconHighFile().ValueTotal()));
    complete(p.APWAIconResMid, FileNamePart(options.PWAResIconMidFile().ValueTotal()));
    complete(p.APWAIconResLow, FileNamePart(options.PWAResIconLowFile().ValueTotal()));
    complete(p.APWAManifestName, FileNamePart(options.PWAManifestFile().ValueTotal()));
    complete(p.APWAServiceWorkerName, FileNamePart(options.PWAServiceWorkerFile().ValueTotal()));
    complete(p.AElectronPackageJSONName, FileNamePart(options.ElectronPackageJSONFile().ValueTotal()));
    complete(p.AElectronMainJSName, FileNamePart(options.ElectronMainJSFile().ValueTotal()));
    complete(p.AElectronIconFileLinux, FileNamePart(options.ElectronResIconLinuxFile().ValueTotal()));
    complete(p.AElectronIconFileMac, FileNamePart(options.ElectronResIconMacFile().ValueTotal()));
    complete(p.AElectronIconFileWindows, FileNamePart(options.ElectronResIconWindowsFile().ValueTotal()));
    if (p.AElectron && p.AElectronVersion.isEmpty()) {
      // The Electron version is computed only for Electron builds, with 8.0.0 as the floor.
      p.AElectronVersion = CalcElectronVersion(options.ElectronVersion().ValueTotal());
    }
    if (p.AVersion.isEmpty() && IsTrue(options.VersionAuto().ValueTotal())) {
      // A version is derived only when automatic versioning is on and the caller gave none.
      p.AVersion = CalcVersion(options.Version().ValueTotal());
    }
    if (!p.AOptimization) p.AOptimization = IsTrue(options.Optimization().ValueTotal());
    // An EcmaScript level of 0 counts as unset; the project option, then the tool option, gives
    // the enum, stored as its integer.
    if (p.AEcmaScript == 0) {
      TQorEcmaScriptEnum v = options.EcmaScript().ValueTotal();
      if (v == TQorEcmaScriptEnum::tesNull) v = tools.EcmaScript();
      p.AEcmaScript = static_cast<int>(v);
    }
    if (p.AElectronBuild == TQorBuildEnum::tbdNull) p.AElectronBuild = options.ElectronBuild().ValueTotal();
    // The after-execute step copies the further files.
    afterExecute = [&lServiceWorkerContent, &lJSUnits, &lPrivExts, &lProject, &lSourcePath, p]() {
      QStringList names;
      // PWA wins over Electron when both are set, so only one set of generated names is protected.
      if (p.APWA) {
        names = {p.AProjectHTMLFile, p.APWAServiceWorkerName, p.APWAManifestName,
                 p.APWAIconResLow,   p.APWAIconResMid,        p.APWAIconResHigh};
      } else if (p.AElectron) {
        names = {p.AProjectHTMLFile,       p.AElectronMainJSName,      p.AElectronPackageJSONName,
                 p.AElectronIconFileLinux, p.AElectronIconFileMac,     p.AElectronIconFileWindows};
      } else {
        names = {p.AProjectHTMLFile};
      }
      QStringList lForbidden;
      // The forbidden names are expanded against the project folder, so they match the project's
      // own file paths.
      for (const QString& name : names) lForbidden << TQorWebPPExecuteDpr::ExpandFileName(lSourcePath, name);
      TQorCustomUtility::CopyFurtherFiles(lProject, p.AHTMLOutputDir, p.AIntermediateOutputDir, p.ASingleJS,
                                          lForbidden, &lPrivExts, p.ACopyFiles, lJSUnits, lServiceWorkerContent);
    };
  }
  // Without .dproj parsing, the parameters are used as given and no further files are copied.
  return CustomExecute(ADprName, p, lJSUnits, lServiceWorkerContent, afterExecute);
}

bool TQorWebCustomWork::CustomExecute(const QString& ADprName, const TQorWorkParams& AParams, QStringList& AJSUnits,
                                      webpp::TQorContent& AServiceWorkerContent,
                                      const std::function<void()>& AAfterExecute) const {
  const TQorWorkParams& p = AParams;
  // A .dproj is generated and compiled as its .dpr.
  QString projectFile = ADprName;
  if (SameText(ExtractFileExt(projectFile), QStringLiteral(".dproj"))) {
    // Only the name changes; a .dproj is compiled as the .dpr beside it.
    projectFile = ChangePathExt(projectFile, QStringLiteral(".dpr"));
  }
  // The HTML folder and its missing parents are created before generation writes into it.
  if (!p.AHTMLOutputDir.isEmpty()) QDir().mkpath(p.AHTMLOutputDir);
  const QStringList defines = CreateDelimitedList(p.ADefines);
  // The row and column data are shared by pointer with both the generator and the compiler, and
  // both run inside this call.
  webpp::TQorRowColDataMetaList rowColMetaList(ExtractFileDir(projectFile));
  const webpp::TQorWebPPExecuteDprClass lDprClass = GetExecuteDprClass(projectFile);
  webpp::TQorFileNameStream page;
  QStringList lSpecialFiles;
  QStringList webUnits;
  const QString electronIcon = TQorBuildEnumHelper::SelectByPlatform(
      p.AElectronBuild, p.AElectronIconFileLinux, p.AElectronIconFileMac, p.AElectronIconFileWindows);
  const webpp::TQorGetIncludeContent includeContent =
      GetIncludeContent(p.AIncSearchPaths, ExtractFileDir(projectFile), p.AGetEditorContent);
  // Generate in memory.
  webpp::TQorExecuteDprParams g;
  // The generate options are copied from p first, and the fields below override or add to them.
  static_cast<webpp::TQorGenerateOptions&>(g) = p;
  // Where and what it generates, and the compiler's options it takes too.
  g.ADprName = projectFile;
  g.AUnitDestPath = p.AIntermediateOutputDir;
  g.AHtmlDestPath = p.AHTMLOutputDir;
  g.AIconFileElectron = electronIcon;
  g.AElectronVersion = p.AElectronVersion;
  g.AUnderlineVersion = p.AVersion;
  g.APWA = p.APWA;
  g.ADebug = p.ADebug;
  g.AElectron = p.AElectron;
  // The generator fills webUnits, and the compiler driver reads it afterwards.
  g.AWebUnits = &webUnits;
  g.ASpecialFiles = lSpecialFiles;
  g.ADefines = defines;
  g.ARowColMetaList = &rowColMetaList;
  g.AGetIncludeContent = includeContent;
  // The generator's warnings read as the compiler's.
  if (p.ALog) {
    // Only when a log is given: each warning carries its file, row and column and is logged as a
    // compiler warning.
    g.AWarning = [log = TQorWebCustomPas2JSNonIDE::MakeMessageProc(p.ALog)](const QString& AText, const QString& AFileName,
                                                                           int ARow, int ACol) {
      log(AText, AFileName, ARow, ACol, qmkWarning);
    };
  }
  // When generation fails, nothing is compiled or copied, and the project counts as not built.
  if (!lDprClass->Execute(page, g, AServiceWorkerContent)) return false;

  // Compile.
  const std::unique_ptr<TQorWebCustomPas2JSNonIDE> driver = GetPas2JSClass()(p.AData);
  // The compiler's options whole, and where and what it compiles.
  TQorPas2JSParams c;
  static_cast<TQorCompileOptions&>(c) = p;
  c.AShallObfuscateCmd = true;
  c.ARootDir = ExtractFileDir(projectFile);
  c.ADprName = projectFile;
  // After the compile: the generator's copy step, then the pipeline's.
  const TQorAfterCompile afterCompile = [&]() {
    lDprClass->CopyFurtherFiles(lSpecialFiles, p.AHTMLOutputDir, ExtractFileDir(projectFile), QStringList());
    if (AAfterExecute) AAfterExecute();
  };
  // The result reflects only the generator step; the driver's outcome is not part of it.
  driver->Execute(webUnits, AJSUnits, lDprClass->GetParsePasClass(), page, &rowColMetaList, c, p.ALog, afterCompile);
  return true;
}

}  // namespace qor::web
