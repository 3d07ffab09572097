// The compiler driver: runs the pas2js compiler library on a generated
// project, serves it the generated sources and the editor-only files through
// its callbacks, forwards its messages, writes the project page and runs the
// minification and Electron tool steps.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include "platform/paths.h"
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <any>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "compiler/build_enum.h"
#include "compiler/libpas2jsintf.h"
#include "platform/exception.h"
#include "preprocessor/parse_pas.h"
#include "preprocessor/row_col_data.h"
#include "preprocessor/rtl.h"

namespace qor::web {

// A failed tool step of the driver.
QOR_DECLARE_EXCEPTION(EQorWebIDEPas2JS, platform::Exception);
// A failed compile.
QOR_DECLARE_EXCEPTION(EQorWebIDEPas2JSCompiler, EQorWebIDEPas2JS);

// Message kinds that travel with every compiler and tool message.
enum TQorMessageKind : int {
  qmkHint = 0,
  qmkWarning = 1,
  qmkError = 2,
  qmkFatal = 3,
  qmkInfo = 4,
  qmkOutput = 5,
  qmkObfuscate = 6,
  qmkElectron = 7,
};

// The driver's message procedure: text, file name, line, column, kind.
using TQorCompilerMessageProc =
    std::function<void(const QString& AText, const QString& AFileName, int ALine, int ACol, int AKind)>;
// The caller's plain log.
using TQorLogProc = std::function<void(const QString& AText)>;
// Run once the compile has succeeded and the page is written.
using TQorAfterCompile = std::function<void()>;

// One file that exists as unsaved editor content.
struct TQorUnitData {
  QDateTime FFileAge;
  QString FFileName;
  std::int64_t FFileSize = 0;
};

// Full file name -> editor content record (names compared ignoring case).
class TQorUnitDict {
 public:
  // The stored record when the name is present, else a new one.
  const TQorUnitData& Force(const QString& AFileName, const QDateTime& AFileAge, std::int64_t AFileSize);
  bool Contains(const QString& AFileName) const { return FItems.count(AFileName) != 0; }
  int Count() const { return static_cast<int>(FItems.size()); }
  const webpp::TQorStringDictionary<TQorUnitData>& Items() const { return FItems; }

 private:
  webpp::TQorStringDictionary<TQorUnitData> FItems;
};

// Folder -> the editor-content files in it: the virtual directory the
// read-directory callback shows the compiler.
class TQorFolderDict {
 public:
  TQorFolderDict();
  TQorUnitDict* Find(const QString& AFolder) const;
  TQorUnitDict& Force(const QString& AFolder);
  // Whether the unit dictionary of the name's folder holds the name.
  bool HasUnit(const QString& AFileName) const;

 private:
  webpp::TQorStringDictionary<std::unique_ptr<TQorUnitDict>> FItems;
};

// The fingerprint of each generated unit's text (with the command line) as
// it was when its script was last written, by script file. A caller that
// keeps it from build to build lets the compiler skip the units whose text
// did not change; without it, every generated unit is compiled again.
class TQorCompiledUnits {
 public:
  bool Matches(const QString& AScript, const QByteArray& AFingerprint) const;
  void Store(const QString& AScript, const QByteArray& AFingerprint);
  // The files the library read itself (includes the generator did not
  // expand), keyed by output folder and file name, with a fingerprint of
  // their content when the scripts were written.
  const webpp::TQorStringDictionary<QByteArray>& Includes() const { return FIncludes; }
  void StoreInclude(const QString& AKey, const QByteArray& AFingerprint) { FIncludes[AKey] = AFingerprint; }
  void Clear() {
    FItems.clear();
    FIncludes.clear();
  }

 private:
  webpp::TQorStringDictionary<QByteArray> FItems;
  webpp::TQorStringDictionary<QByteArray> FIncludes;
};

// An Electron version: third, first and second number of its text.
struct TQorElectronVersion {
  std::int32_t Release = 0;
  std::int32_t Major = 0;
  std::int32_t Minor = 0;
};

TQorElectronVersion ParseElectronVersion(const QString& AText);
// "_major_minor_release".
QString FormatVersionSuffix(const TQorElectronVersion& AVersion);
bool IsVersionGreater(const TQorElectronVersion& A, const TQorElectronVersion& B);
bool IsVersionDifferent(const TQorElectronVersion& A, const TQorElectronVersion& B);

// Semicolon lists: strict (only ";" separates) for paths; defines split
// non-strictly (also at blanks and control characters, quotes group).
QStringList CreateDefineList(const QString& AText);
// Appends each item of the strictly split text that the list does not hold
// yet (compared ignoring case).
void AddDelimited(QStringList& AList, const QString& AText);
// Items joined with ";", an item holding ";" or a double quote quoted.
QString JoinStrictDelimited(const QStringList& AList);
// Items joined with blanks, an item holding a blank, a control character or
// a double quote quoted (the logged command line).
QString JoinDisplayDelimited(const QStringList& AList);

// The bare file name with its extension replaced.
using platform::ExtractFileName;

// The compiler's options of a build, declared once: the work pipeline's
// parameters hold them and hand them to the compile whole.
struct TQorCompileOptions {
  bool ADebug = false;
  bool AVerbose = false;
  bool AShowConditionals = false;
  bool AShowDebugNotes = false;
  bool AShowErrors = false;
  bool AShowEverything = false;
  bool AShowHints = false;
  bool AShowInfo = false;
  bool AShowLineNumbers = false;
  bool AShowMessageNumbers = false;
  bool AShowNotes = false;
  bool AShowNothing = false;
  bool AShowTriedFiles = false;
  bool AShowUsedTools = false;
  bool AShowWarnings = false;
  bool AOptimization = false;
  bool ASingleJS = false;
  bool ASingleInstance = false;
  bool ANoXSSIProtection = false;
  bool AMapFileAbsolutePath = false;
  bool APWA = false;
  bool AElectron = false;
  bool AObfuscation = false;
  bool ACreatePJU = false;
  TQorBuildEnum AElectronBuild = TQorBuildEnum::tbdNull;
  int AEcmaScript = 0;
  QString AUnitSearchPaths;  // items separated by ";"
  QString AIncSearchPaths;   // items separated by ";"
  QString AHTMLOutputDir;
  QString ACompilerBin;
  QString ADefines;  // items separated by ";"
  QString AHiddenMessages;
  QString AElectronVersion;
  QString AVersion;
  QString AUglifyBin;
};

// The build parameters of a compile, named as the driver's Execute takes
// them: the options, and where and what the compile runs on.
struct TQorPas2JSParams : TQorCompileOptions {
  bool AShallObfuscateCmd = false;
  QString ARootDir;
  QString ADprName;  // the program (.dpr) compiled
};

// One driver per build; the library and a compiler instance live for one run.
class TQorWebCustomPas2JS {
 public:
  explicit TQorWebCustomPas2JS(std::any AData = {});
  virtual ~TQorWebCustomPas2JS();
  TQorWebCustomPas2JS(const TQorWebCustomPas2JS&) = delete;
  TQorWebCustomPas2JS& operator=(const TQorWebCustomPas2JS&) = delete;

  // Display name of kinds 0 to 4 in the current language, else empty.
  static QString GetKindName(int AKind);

  // The library path a run loads for the compiler option: the option when
  // it names a file, else empty (the library beside the program).
  static QString CompilerLibraryPath(const QString& ACompilerBin);
  // Prepares one compiler instance (library loaded, callbacks installed).
  Pas2JSHandle Init(webpp::TQorRowColDataMetaList* ARowColMetaList, const QString& ACompilerBin,
                    const TQorCompilerMessageProc& ALog);
  // One compile run; raises EQorWebIDEPas2JSCompiler when it fails.
  void RunCompiler(const QString& ACompilerBin, const QString& ARootDir, const QStringList& AArguments,
                   const QStringList& ADisplay, bool AFirstRun, webpp::TQorRowColDataMetaList* ARowColMetaList,
                   const TQorCompilerMessageProc& ALog);
  void FreeCompiler(Pas2JSHandle AHandle);

  // The compile core: compile, version rename, page, after-compile, tools.
  void Compile(const QStringList& AWebUnits, QStringList& AJSUnits, webpp::TQorWebPPParsePasClass AParser,
               const webpp::TQorFileNameStream& ADestStream, webpp::TQorRowColDataMetaList* ARowColMetaList,
               const TQorPas2JSParams& AParams, const TQorCompilerMessageProc& ALog,
               const TQorAfterCompile& AAfterCompile);
  // Builds the command line, runs the compiler per unit, fills AJSUnits.
  void CompileUnits(const QStringList& AWebUnits, QStringList& AJSUnits, const TQorPas2JSParams& AParams,
                    webpp::TQorRowColDataMetaList* ARowColMetaList, const TQorCompilerMessageProc& ALog);
  // The argument list (item 0 empty) and the display list of a compile;
  // fills FDefines and FIncludedFiles, creates the output folder.
  void BuildCommandLine(const TQorPas2JSParams& AParams, QStringList& AArguments, QStringList& ADisplay);
  // Replaces the items by their expansion, sorted, without duplicates.
  static void ExpandSearchPaths(QStringList& APaths);
  static void CalcRegExp(const QString& AItem, QStringList& ATarget);

  // Splits, completes and forwards a compiler message to FLog.
  void HandleCompilerMessage(const QString& AText);
  virtual void ParseMessage(QString& AText, const webpp::TQorRowColDataMetaList* AList, QString& AFileName,
                            int& AKind, int& ACol, int& ALine) const;

  // The project page: unchanged for single-file or Electron output, else
  // with the build's script elements where the project's script stands. A
  // page that has no such element is written as it is; ALog, when given,
  // says so.
  static void WriteProjectHtml(const webpp::TQorFileNameStream& ADestStream, QStringList& AJSUnits,
                               const QString& AProjectFile, bool AElectron, bool ASingleJS,
                               const TQorCompilerMessageProc& ALog = {}, const QString& AVersion = {});
  // AVersion: the suffix a versioned build gives the project's script.
  static void InsertScripts(const webpp::TQorFileNameStream& ADestStream, QStringList& AJSUnits,
                            const QString& AProjectFile, const TQorCompilerMessageProc& ALog = {},
                            const QString& AVersion = {});
  static bool IsScriptType(const QString& AType);

  // Tool steps.
  void RunCommand(const QString& ACommandLine, const QString& AFolder);
  static bool RunCommandFirstLine(const QString& ACommandLine, QString& ALine);
  static bool FindNpm(QString& ANpm);
  static bool FindElectron();
  static bool FindElectronPackager();
  static bool IsTerserInstalled();
  static QString GetElectronVersion();
  void BuildElectron(const QString& AHTMLOutputDir, const QString& AElectronVersion,
                     const TQorCompilerMessageProc& ALog, TQorBuildEnum AElectronBuild);
  void Obfuscate(const QString& AHTMLOutputDir, const QString& AProjectFile, const TQorCompilerMessageProc& ALog,
                 bool AShallObfuscateCmd, bool ASingleJS, const QStringList& AJSUnits, const QString& AUglifyBin,
                 const QString& AVersion = {});

  // The library's callbacks; the data is the driver. An exception inside one
  // is kept and raised once the library has returned.
  static void Pas2JSCompilerLogCallBack(void* AData, const char* AMsg, std::int32_t AMsgLen) noexcept;
  static void Pas2JSReadPasCallBack(void* AData, const char* AFileName, std::int32_t AIgnored, char* ABuffer,
                                    std::int32_t* ALength) noexcept;
  static bool Pas2JSReadDirCallBack(void* AData, Pas2JSDirectoryHandle ADir, const char* AFolder) noexcept;
  static void Pas2JSWriteJSCallBack(void* AData, const char* AFileName, std::int32_t AFileNameLength,
                                    const char* AFileData, std::int32_t AFileDataLength) noexcept;

  const QStringList& CompiledFiles() const { return FCompiledFiles; }
  const QStringList& Defines() const { return FDefines; }
  const QSet<QString>& IncludedFiles() const { return FIncludedFiles; }
  const std::any& Data() const { return FData; }
  // Made by CreateFolderDict on first use, so that a subclass's version runs.
  TQorFolderDict& FolderDict();
  // The record of compiled units kept by the caller, or none.
  void SetCompiledUnits(TQorCompiledUnits* AUnits) { FCompiledUnits = AUnits; }

 protected:
  virtual std::unique_ptr<TQorFolderDict> CreateFolderDict();

  // The generated text that stands for the file the compiler asks for, or none.
  const webpp::TQorRowColDataList* GeneratedSource(const QString& AFileName) const;
  void ReadPas(const QString& AFileName, char* ABuffer, std::int32_t& ALength);
  void ReadDir(Pas2JSDirectoryHandle ADir, const QString& AFolder);
  // A file the compiler writes: it joins the build's other output.
  void WriteFile(const QString& AFileName, QByteArrayView AData);
  // The date the library is shown for a generated unit: newer than its
  // script when the generated text changed since the script was written,
  // else no newer than the script, so that the library skips it.
  std::int32_t GeneratedFileAge(const QString& AFileName, const webpp::TQorRowColDataList& AGenerated,
                                const QDateTime& ADiskDate);
  // Whether an include the library reads itself changed for this unit since
  // the scripts were written.
  bool IncludeChanged(const webpp::TQorRowColDataList& AGenerated);
  void InstallElectron(const QString& AElectronVersion);
  void PackageElectron(TQorBuildEnum AElectronBuild, const QString& AHTMLOutputDir);

  // Every file the compiler read, in order of first read.
  QStringList FCompiledFiles;
  QSet<QString> FCompiledFileSet;
  QStringList FDefines;
  std::unique_ptr<TQorFolderDict> FFolderDict;
  QString FHTMLOutputDir;
  QSet<QString> FIncludedFiles;
  TQorCompilerMessageProc FLog;
  webpp::TQorWebPPParsePasClass FParser = nullptr;
  QByteArray FRootDir;
  webpp::TQorRowColDataMetaList* FRowColMetaList = nullptr;
  std::any FData;
  // Read position of each generated text within the current run.
  std::unordered_map<const webpp::TQorRowColDataList*, qsizetype> FReadPositions;
  // The first exception raised inside a callback during the current run.
  std::exception_ptr FCallbackError;
  TQorCompiledUnits* FCompiledUnits = nullptr;
  // The command line of the current run, part of every fingerprint.
  QByteArray FArgumentsKey;
  // Fingerprints of the generated units listed in the current run, stored
  // in FCompiledUnits once the run succeeded.
  std::vector<std::pair<QString, QByteArray>> FListedUnits;
  // The includes the library read itself in the current run, and those of
  // them that changed since the last run (worked out once per run).
  std::vector<std::pair<QString, QByteArray>> FReadIncludes;
  std::optional<QStringList> FChangedIncludes;
  bool FAllUnitsChanged = false;
};

}  // namespace qor::web
