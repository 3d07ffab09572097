/*
 * Turns the project's and tool options into the build's output folders, defines, private
 * extensions and search paths, and expands the $(…) variables in option values. It also copies a
 * project's further files next to the generated HTML, and starts the web-server program. The class
 * operations are static and share no state. GetHtmlDestPath and GetPPDestPath each walk a chain of
 * fallbacks, expand variables through ReplaceVariablesDelphi and resolve a relative result against
 * a base folder. CopyFurtherFiles gathers the service worker's file list while it copies, and
 * writes the worker last. LaunchWebServer completes the project's server settings from the tool
 * options, then either waits for the program and raises on failure, or starts it without looking
 * at the outcome.
 */
#include "compiler/utility.h"

#include <string.h>

#include <csignal>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "compiler/bool_enum.h"
#include "compiler/delimited_text.h"
#include "compiler/log.h"
#include "compiler/pas2js.h"
#include "compiler/process.h"
#include "compiler/products.h"
#include "compiler/resources.h"
#include "compiler/project_options.h"
#include "compiler/tools_api_impl.h"
#include "compiler/tools_options.h"
#include "compiler/visibility_enum.h"
#include "platform/format.h"
#include "platform/generated_file.h"
#include "platform/process.h"
#include "platform/temp_dir.h"
#include "platform/ansi_codepage.h"
#include "preprocessor/execute_dpr.h"
#include "preprocessor/parse_custom.h"
#include "preprocessor/rtl.h"

namespace qor::web {

namespace {

// Every occurrence, letters compared without regard to case.
QString ReplaceText(QString AText, const QString& AName, const QString& AValue) {
  // AText is taken by value, so replace() edits a copy and the caller's string is unchanged; an
  // empty AValue simply deletes each match.
  return AText.replace(AName, AValue, Qt::CaseInsensitive);
}

// An empty path counts as not relative, so ResolveAgainst hands it back unchanged instead of
// expanding it against the base folder.
bool IsRelative(const QString& APath) { return !APath.isEmpty() && QDir::isRelativePath(APath); }

// A path read from options: made absolute against ABaseDir when relative.
QString ResolveAgainst(const QString& APath, const QString& ABaseDir) {
  if (!IsRelative(APath)) return APath;
  // Only a non-empty relative path reaches ExpandPath; absolute paths pass through untouched.
  return ExpandPath(APath, ABaseDir);
}

QString ProjectName(const IQorProjectPtr& AProject) {
  // A null project gives an empty name, so $(ProjectName) is then replaced by nothing rather than
  // left in the text.
  return AProject ? ExtractFileBaseName(AProject->GetFileName()) : QString();
}

}  // namespace

QString ExtractFileBaseName(const QString& AFileName) {
  // Only '/' is taken as a folder separator; with none, lastIndexOf gives -1 and mid(0) keeps the
  // whole name.
  const QString name = AFileName.mid(AFileName.lastIndexOf(u'/') + 1);
  const qsizetype dot = name.lastIndexOf(u'.');
  // The last dot starts the extension: "/src/app.v2.dpr" gives "app.v2", "Makefile" stays whole,
  // and ".hidden" gives an empty string.
  return dot < 0 ? name : name.left(dot);
}

bool SameText(const QString& A, const QString& B) { return A.compare(B, Qt::CaseInsensitive) == 0; }

QStringList TQorCustomUtility::CreateDelimitedList(const QString& AText) { return SplitDelimited(AText, false); }

void TQorCustomUtility::AddDelimited(QStringList& AList, const QString& AText) { qor::web::AddDelimited(AList, AText); }

// Returns the first match in the project's own file order, or empty when there is no project or no
// file has the extension; callers here pass the extension with its dot, as ".dpr".
QString TQorCustomUtility::GetProjectFileByExt(const IQorProjectPtr& AProject, const QString& AExt) {
  if (!AProject) return QString();
  QStringList files;
  AProject->GetFiles(files);
  for (const QString& f : files) {
    if (SameText(ExtractFileExt(f), AExt)) return f;
  }
  return QString();
}

bool TQorCustomUtility::IsForbidden(const QString& AFileName, const QStringList& AForbiddenFiles) {
  // Whole names are compared, so a relative and an absolute spelling of the same file do not
  // match; callers must pass names in the same form as the forbidden list.
  for (const QString& f : AForbiddenFiles) {
    if (SameText(f, AFileName)) return true;
  }
  return false;
}

QString TQorCustomUtility::GetFileListText(const QStringList& AList) {
  QStringList items;
  for (const QString& item : AList) {
    // Empty items are skipped, so they leave no empty quotes and no stray separator.
    if (!item.isEmpty()) items << u'"' + EncodeFileName(item) + u'"';
  }
  // Two names give "\"A\",\r\n  \"B\"" with A and B their encodings; there is no separator after
  // the last item, and an empty list gives an empty string.
  return items.join(QStringLiteral(",\r\n  "));
}

QString TQorCustomUtility::EncodeFileName(const QString& AText) { return webpp::EncodeURLPath(AText); }

QStringList TQorCustomUtility::CalcPasFiles(const IQorProjectPtr& AProject) {
  QStringList result;
  if (!AProject) return result;
  QStringList files;
  AProject->GetFiles(files);
  for (const QString& f : files) {
    // Only the .pas extension counts; the .dpr itself and other sources are left out.
    if (SameText(ExtractFileExt(f), QStringLiteral(".pas"))) result << f;
  }
  return result;
}

void TQorCustomUtility::CalcFurtherFiles(const IQorProjectPtr& AProject, QStringList& AFurtherFiles,
                                         const QStringList* APrivExts) {
  // AFurtherFiles is appended to, never cleared, so entries from earlier calls stay.
  if (!AProject) return;
  QStringList files;
  AProject->GetFiles(files);
  for (const QString& f : files) {
    // The second argument is false here and true in CopyFurtherFiles, which is how the two lists
    // differ on .pas files.
    if (webpp::TQorWebPPExecuteDpr::IsSpecialFile(f, false, APrivExts)) AFurtherFiles << f;
  }
}

namespace {

QString RelativeTo(const QString& AFolder, const QString& AFileName) {
  // A bare name with no '/' is returned as it is, without being checked against AFolder.
  if (!AFileName.contains(u'/')) return AFileName;
  // QDir makes the path relative to AFolder: folder "/out" and file "/out/js/a.js" give "js/a.js";
  // a file outside the folder gets leading "../" parts.
  return QDir(AFolder).relativeFilePath(AFileName);
}

// Copies every byte and gives the copy the source's permissions; the old
// copy stays until the new one, whole, is renamed over it.
void CopyFileBytes(const QString& ASource, const QString& ADest) {
  QFile in(ASource);
  if (!in.open(QIODevice::ReadOnly)) {
    // The message names the source file and Qt's reason text, and stops the copy loop of the
    // caller.
    throw webpp::EFOpenError(platform::Utf8(
        platform::FormatText(QStringLiteral("Cannot open file \"%s\". %s"), {ASource, in.errorString()})));
  }
  // readAll loads the whole source into memory before anything is written.
  platform::WriteGeneratedFile<webpp::EFCreateError>(ADest, in.readAll());
  // Permissions are set only after the new file is in place, so the copy ends with the source's
  // mode.
  QFile::setPermissions(ADest, QFile::permissions(ASource));
}

// A signal's name as kill -l gives it: the real-time ones counted from the
// nearer end of their range; the C library names SIGIO by its other name,
// SIGPOLL.
QString SignalName(int ASignal) {
  if (ASignal == SIGIO) return QStringLiteral("SIGIO");
  // sigabbrev_np gives the abbreviation without its "SIG" prefix, or null for a number it does not
  // name, which sends the real-time signals on to the checks below.
  if (const char* abbreviation = sigabbrev_np(ASignal))
    return QStringLiteral("SIG") + QString::fromLatin1(abbreviation);
  if (ASignal == SIGRTMIN) return QStringLiteral("SIGRTMIN");
  if (ASignal == SIGRTMAX) return QStringLiteral("SIGRTMAX");
  // Strictly inside the range, the middle goes to the MIN side: with a range of 30, offsets 1 to
  // 15 print SIGRTMIN+1 to SIGRTMIN+15, and offset 16 prints SIGRTMAX-14.
  if (ASignal > SIGRTMIN && ASignal < SIGRTMAX) {
    if (ASignal - SIGRTMIN <= (SIGRTMAX - SIGRTMIN) / 2)
      return QStringLiteral("SIGRTMIN+%1").arg(ASignal - SIGRTMIN);
    return QStringLiteral("SIGRTMAX-%1").arg(SIGRTMAX - ASignal);
  }
  return QStringLiteral("unknown signal");
}

// How a web-server program that failed ended: its exit code, or the signal
// that ended it (by number and name).
QString WebServerEnding(const QString& AProgram, std::uint32_t AExitCode, int ASignal) {
  // A signal of 0 means the program exited by itself, so the exit code is reported; otherwise only
  // the signal's number and name are.
  if (ASignal == 0) return platform::FormatText(TextWebServerExitCode(), {AProgram, QString::number(AExitCode)});
  return platform::FormatText(TextWebServerSignal(), {AProgram, QString::number(ASignal), SignalName(ASignal)});
}

}  // namespace

// Merges the project's files with ACopyFiles and visits them in case-insensitive order. A file
// that is not forbidden, passes IsSpecialFile and is not a unit with a form goes below
// AUnitDestPath if it is a .pas unit, else below AHTMLPath. Its sub-folder is kept when it lies
// below the project folder. Every non-unit destination joins the service worker's list, copied or
// not. A failed copy throws and leaves the remaining files uncopied.
void TQorCustomUtility::CopyFurtherFiles(const IQorProjectPtr& AProject, const QString& AHTMLPath,
                                         const QString& AUnitDestPath, bool ASingleJS,
                                         const QStringList& AForbiddenFiles, const QStringList* APrivExts,
                                         const QStringList* ACopyFiles, const QStringList& AJSUnits,
                                         webpp::TQorContent& AServiceWorkerContent) {
  using webpp::TQorWebPPExecuteDpr;
  // One comparison serves both sorts, so the copy order and the worker's list order agree.
  const auto lessText = [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; };
  const auto containsText = [](const QStringList& AList, const QString& AName) {
    for (const QString& s : AList) {
      if (SameText(s, AName)) return true;
    }
    return false;
  };
  QStringList files;
  if (AProject) AProject->GetFiles(files);
  // Duplicates between the two lists are kept, so such a file is visited twice.
  if (ACopyFiles != nullptr) files << *ACopyFiles;
  // stable_sort keeps the given order of names that differ only in letter case.
  std::stable_sort(files.begin(), files.end(), lessText);
  QStringList associated;
  QStringList sw;
  const auto addSw = [&](const QString& AName) {
    // The list is kept free of names equal up to case, so its later sort has no ties.
    if (!containsText(sw, AName)) sw << AName;
  };
  const QString projectFolder = AProject ? ExtractFileDir(AProject->GetFileName()) : QString();
  if (ASingleJS) {
    // In single-JS mode the worker lists only the project's one script; with no project nothing is
    // added here.
    if (AProject) addSw(ExtractFileBaseName(AProject->GetFileName()) + QStringLiteral(".js"));
  } else {
    // Otherwise each compiled unit's script is listed relative to the HTML folder.
    for (const QString& unit : AJSUnits) addSw(RelativeTo(AHTMLPath, unit));
  }
  for (const QString& f : files) {
    const QString ext = ExtractFileExt(f);
    const bool isPas = SameText(ext, QStringLiteral(".pas"));
    // Forbidden files are skipped before anything else, so they are neither copied nor listed.
    if (IsForbidden(f, AForbiddenFiles) || !TQorWebPPExecuteDpr::IsSpecialFile(f, true, APrivExts)) continue;
    // A unit with a form file is not copied.
    if (isPas) {
      AProject->GetAssociatedFiles(f, associated);
      // The unit is skipped when its same-named .dfm is among its associated files, as in
      // "Main.pas" with "Main.dfm".
      if (containsText(associated, ChangePathExt(f, QStringLiteral(".dfm")))) continue;
    }
    bool noCopy = false;
    // An .html page whose same-named .pas is also listed, such as "Main.html" beside "Main.pas",
    // is listed for the worker but not copied.
    if (SameText(ext, QStringLiteral(".html")) && containsText(files, ChangePathExt(f, QStringLiteral(".pas")))) {
      noCopy = true;
    }
    // Units are copied only into an existing folder; with none, they are skipped, and they never
    // enter the worker's list.
    if (isPas && (AUnitDestPath.isEmpty() || !QFileInfo(AUnitDestPath).isDir())) noCopy = true;
    const QString destBase = isPas ? AUnitDestPath : AHTMLPath;
    QString rel;
    QString dest;
    if (TQorWebPPExecuteDpr::IsSubFolder(projectFolder, ExtractFileDir(f), rel)) {
      // The sub-folder comes from the project's own file list; it stays
      // below the destination because it lies below the project folder.
      dest = CombinePath(CombinePath(destBase, rel), ExtractFileName(f));
      // The folder is made only for a file that will be copied; mkpath also creates missing parent
      // folders.
      if (!noCopy) QDir().mkpath(CombinePath(destBase, rel));
    } else {
      // A file outside the project folder lands flat in the destination, with only its own name.
      dest = CombinePath(destBase, ExtractFileName(f));
    }
    // With base "/out" and destination "/out/img/logo.png" this lists "img/logo.png".
    if (!isPas) addSw(RelativeTo(destBase, dest));
    if (noCopy) continue;
    const QFileInfo source(f);
    // A listed name whose source is missing or not a regular file stays in the worker's list but
    // is not copied.
    if (!source.isFile()) continue;
    // A destination newer than its source stays.
    const QFileInfo target(dest);
    if (target.exists()) {
      // Only a strictly older source keeps the target; equal times copy again. A kept target still
      // takes the source's permissions.
      if (source.lastModified() < target.lastModified()) {
        QFile::setPermissions(dest, QFile::permissions(f));
        continue;
      }
      // The read-only flag is cleared first so that the write over the old copy can succeed.
      webpp::SetFileReadOnly(dest, false);
    }
    CopyFileBytes(f, dest);
  }
  // The service worker with its file list.
  if (!AServiceWorkerContent.FileName.isEmpty()) {
    // The names are already unique up to case, so this unstable sort still gives one definite
    // order.
    std::sort(sw.begin(), sw.end(), lessText);
    // Content is changed in place, so the caller's TQorContent holds the final text too; every
    // $(FileList) is replaced, letter case ignored.
    AServiceWorkerContent.Content =
        ReplaceText(AServiceWorkerContent.Content, QStringLiteral("$(FileList)"), GetFileListText(sw));
    // The text is written in the ANSI code page, not as UTF-8.
    platform::WriteGeneratedFile<webpp::EFCreateError>(AServiceWorkerContent.FileName,
                                                       platform::StringToAnsi(AServiceWorkerContent.Content));
  }
}

QString TQorCustomUtility::FixPathDelim(const QString& APath) {
  return webpp::TQorWebPPParseCustomPas::FixPathDelim(APath);
}

QStringList TQorCustomUtility::GetDefines(const IQorProjectPtr& AProject, const IQorBuildConfigurationPtr& AConfig) {
  // The two fixed defines come first; duplicates with the project's defines are not removed here,
  // but InternalExecute sorts and drops them.
  QStringList result{QStringLiteral("VANTLELIB"), QStringLiteral("PAS2JS")};
  if (AConfig) {
    TQorProjectOptions options(AProject, AConfig);
    result << CreateDelimitedList(options.Defines().ValueTotal());
  }
  return result;
}

QString TQorCustomUtility::GetHtmlDestPath(const QString& ABaseDir, const IQorProjectPtr& AProject,
                                           const IQorBuildConfigurationPtr& AConfig) {
  // Without a configuration no fallback is tried, and the result is FixPathDelim of an empty
  // string.
  if (!AConfig) return FixPathDelim(QString());
  TQorProjectOptions options(AProject, AConfig);
  // Project option, tool option, the IDE's output folder, the temporary folder.
  QString path = options.OutputPath().ValueTotal();
  if (path.isEmpty()) path = GetOptionsData().DefaultOutputPath();
  // After the project and tool options, the configuration's DCC_ExeOutput value is tried before
  // the temporary folder.
  if (path.isEmpty()) path = AConfig->GetValue(QStringLiteral("DCC_ExeOutput"), true);
  if (path.isEmpty()) path = platform::TempDirectory();
  // Variables are replaced after the fallbacks, so a fallback value containing $(Config) expands
  // too; false selects the HTML platform name.
  path = ReplaceVariablesDelphi(path, AProject, AConfig, false);
  // Delimiters are fixed before the relative test and again afterwards, so the result always has
  // fixed delimiters.
  return FixPathDelim(ResolveAgainst(FixPathDelim(path), ABaseDir));
}

QString TQorCustomUtility::GetPPDestPath(const QString& ABaseDir, const IQorProjectPtr& AProject,
                                         const IQorBuildConfigurationPtr& AConfig) {
  if (!AConfig) return FixPathDelim(QString());
  TQorProjectOptions options(AProject, AConfig);
  // Unlike GetHtmlDestPath, there is no DCC_ExeOutput step between the tool option and the
  // temporary folder.
  QString path = options.PPOutputPath().ValueTotal();
  if (path.isEmpty()) path = GetOptionsData().DefaultPPOutputPath();
  if (path.isEmpty()) path = platform::TempDirectory();
  // true makes $(Platform) and $(PlatformQorWeb) the intermediate platform name, keeping the
  // generated sources apart from the HTML output.
  path = ReplaceVariablesDelphi(path, AProject, AConfig, true);
  return FixPathDelim(ResolveAgainst(FixPathDelim(path), ABaseDir));
}

QStringList TQorCustomUtility::GetPrivExts(const IQorProjectPtr& AProject, const IQorBuildConfigurationPtr& AConfig) {
  QStringList result;
  if (AConfig) {
    TQorProjectOptions options(AProject, AConfig);
    result = CreateDelimitedList(options.PrivExts().ValueTotal());
  }
  // The tool option is used only when the project names no extension at all; the two lists are
  // never merged.
  if (result.isEmpty()) result = CreateDelimitedList(GetOptionsData().PrivExts());
  return result;
}

QStringList TQorCustomUtility::GetSearchPaths(const IQorProjectPtr& AProject,
                                              const IQorBuildConfigurationPtr& AConfig) {
  // Without a project or configuration no folder is gathered, not even the core or library ones.
  if (!AProject || !AConfig) return {};
  QStringList result = CreatePathList();
  // The first spelling of a folder wins; later ones equal up to case are dropped, as AddDelimited
  // also does for the lists below.
  const auto addFolder = [&result](const QString& AFolder) {
    for (const QString& f : result) {
      if (SameText(f, AFolder)) return;
    }
    result << AFolder;
  };
  const TQorOptionsData& tools = GetOptionsData();
  TQorProjectOptions options(AProject, AConfig);
  // The project's folder and the folders of its units.
  addFolder(ExtractFileDir(GetDprFile(AProject)));
  for (const QString& f : CalcPasFiles(AProject)) addFolder(ExtractFileDir(f));
  // Core sources.
  AddDelimited(result, ReplaceVariablesDelphi(TQorWebComponents::GetCorePath(), AProject, AConfig, false));
  // The project's own source folders.
  AddDelimited(result, tools.ReplaceVariables(options.SearchPaths().ValueTotal()));
  // The tool's library folders.
  AddDelimited(result, tools.WebSourcePathsMod());
  // Component products.
  AddDelimited(result, TQorWebComponents::GetProductsPath());
  return result;
}

QString TQorCustomUtility::ReplaceVariablesDelphi(const QString& AValue, const IQorProjectPtr& AProject,
                                                  const IQorBuildConfigurationPtr& AConfig, bool APP) {
  const QString platformName = APP ? QorPlatformIntermediate : QorPlatformHtml;
  // $(ProjectName) is the project file's base name, so "/p/Demo.dproj" gives "Demo".
  QString result = ReplaceText(AValue, QStringLiteral("$(ProjectName)"), ProjectName(AProject));
  result = ReplaceText(result, QStringLiteral("$(PlatformQorWeb)"), platformName);
  result = ReplaceText(result, QStringLiteral("$(Platform)"), platformName);
  // Without a configuration $(Config) stays in the text unreplaced.
  if (AConfig) result = ReplaceText(result, QStringLiteral("$(Config)"), AConfig->GetName());
  return result;
}

QString TQorCustomUtility::ReplaceVariablesQor(const IQorProjectPtr& AProject,
                                               const IQorBuildConfigurationPtr& AConfig, const QString& AValue,
                                               bool AQuoteIfNecessary, QString AHTMLDestPath, const QString& AUnit) {
  const TQorOptionsData& tools = GetOptionsData();
  // The default URL is quoted when necessary whatever AQuoteIfNecessary says, and it is replaced
  // before the tool's own variables.
  QString result = ReplaceText(AValue, QStringLiteral("$(DefaultURL)"),
                               TQorOptionsData::QuoteIfNecessary(tools.DefaultURLMod(AUnit)));
  result = tools.ReplaceVariables(result, AQuoteIfNecessary);
  // Without both a project and a configuration, $(OutputDir) and $(ProjectName) are not replaced
  // here.
  if (AProject && AConfig) {
    if (AHTMLDestPath.isEmpty()) {
      // Computed only when the caller passed none, with the project file's folder as the base;
      // AHTMLDestPath is a by-value copy, so this stays local.
      AHTMLDestPath = GetHtmlDestPath(ExtractFileDir(AProject->GetFileName()), AProject, AConfig);
    }
    result = ReplaceText(result, QStringLiteral("$(OutputDir)"), TQorOptionsData::QuoteIfNecessary(AHTMLDestPath));
    result = ReplaceText(result, QStringLiteral("$(ProjectName)"), ProjectName(AProject));
  }
  return result;
}

// Every path ends in true or in an exception, so the result is never false. The program and its
// parameters come from the project, completed from the tool options, and the parameters are
// expanded only once a program was found.
bool TQorCustomUtility::LaunchWebServer(const IQorProjectPtr& AProject, const IQorBuildConfigurationPtr& AConfig,
                                        bool AForceWebServer, const QString& AHTMLDestPath, const QString& AUnit,
                                        const std::function<void(const QString&)>& ANotice) {
  TQorWebCustomLog::Log(QStringLiteral("TQorWebIDENotifierDebugger.LaunchWebServer"));
  const TQorOptionsData& tools = GetOptionsData();
  TQorProjectOptions options(AProject, AConfig);
  // An Electron project runs without a web server unless forced.
  if (options.Electron().ValueTotal() == TQorBoolEnum::tbeTrue && !AForceWebServer) return true;
  // The project's settings, completed from the tool options.
  QString program = tools.ReplaceVariables(options.WebServer().ValueTotal());
  QString params = options.WebServerParams().ValueTotal();
  TQorVisibilityEnum visibility = options.WebServerVisibility().ValueTotal();
  TQorBoolEnum wait = options.WebServerWait().ValueTotal();
  // A program that a setting names and that does not exist is said, once
  // for each launch; the default that the tool options fall back to is no
  // setting of the user's.
  const auto sayMissing = [&ANotice](const QString& AProgram, const QString& ASetting) {
    const QFileInfo info(AProgram);
    if (AProgram.isEmpty() || info.isFile()) return;
    const QString text = info.isDir() ? TextWebServerFolder() : TextWebServerMissing();
    TQorWebCustomLog::Log(text, {AProgram, ASetting});
    if (ANotice) ANotice(platform::FormatText(text, {AProgram, ASetting}));
  };
  // The project's own setting is checked first, named QorWebServer in the notice.
  sayMissing(program, QStringLiteral("QorWebServer"));
  if (program.isEmpty()) {
    program = tools.WebServerMod();
    sayMissing(program, QStringLiteral("WebServer"));
    // When the tool's modified path is not a file, the Win32 default is used without being
    // reported as missing.
    if (!QFileInfo(program).isFile()) program = tools.WebServerWin32();
  }
  if (params.isEmpty()) params = tools.WebServerParams();
  if (visibility == TQorVisibilityEnum::tveNull) visibility = tools.WebServerVisibility();
  if (wait == TQorBoolEnum::tbeNull) wait = tools.WebServerWait();
  // With no program file found nothing is started, and the build still goes on.
  if (program.isEmpty() || !QFileInfo(program).isFile()) return true;
  params = ReplaceVariablesQor(AProject, AConfig, params, true, AHTMLDestPath, AUnit);
  TQorWebCustomLog::Log(QStringLiteral("TQorWebIDENotifierDebugger.LaunchWebServer, [%s, %s]"), {program, params});
  // The program path is quoted when it needs it, since the command text
  // is split into words here.
  QString command = platform::QuoteCommandArgument(program);
  // The parameters were already quoted where necessary by ReplaceVariablesQor, so they are
  // appended as they are.
  if (!params.isEmpty()) command += u' ' + params;
  // Both ways wait for the program's end; one that stays is named once.
  TQorWaitNotice notice;
  if (ANotice) {
    notice.AfterMs = WebServerNoticeMs;
    // The callback copies ANotice and the program path, so it stays valid while the process runs.
    notice.SayLongWait = [ANotice, program] { ANotice(platform::FormatText(TextWaitingForWebServer(), {program})); };
    notice.Log = ANotice;
  }
  QString output, errors;
  if (wait == TQorBoolEnum::tbeTrue) {
    QString report;
    bool ended = false;
    try {
      TQorProcess process;
      process.SetCommandLine(command);
      // The waited run always hides its window; the visibility setting applies only to the run
      // without waiting.
      process.SetShowWindow(TShowWindowOptions::swoHide);
      process.SetWaitNotice(notice);
      std::uint32_t code = 0;
      process.ExecuteAndRead(output, errors, code);
      // Exit code 0 is success, and output and errors are dropped.
      if (code == 0) return true;
      report = WebServerEnding(program, code, process.ExitSignal());
      ended = true;
    } catch (const platform::Exception& e) {
      // It did not start, or the build was cancelled: the message names it.
      report = QString::fromStdString(e.Message());
    }
    // Which program ended how, then the error text, then the output, each
    // from a line of its own: neither's last words run into the other's
    // first, or into its note of what was left out. What says nothing adds
    // no line.
    QString printed;
    // Errors come before output; each loses its trailing newlines. Errors "bad\n\n" and empty
    // output give printed "\nbad".
    for (QString said : {errors, output}) {
      while (said.endsWith(u'\n')) said.chop(1);
      if (said.isEmpty()) continue;
      printed += u'\n' + said;
    }
    // Only a report of how the program ended gets ':' before printed text, or '.' when there is
    // none; an exception's message is left as it is.
    if (ended) report += printed.isEmpty() ? u'.' : u':';
    // The whole report travels as UTF-8 in one exception, so the caller sees program, ending and
    // texts together.
    throw EQorCustomUtility(platform::Utf8(report + printed));
  } else {
    try {
      // The chosen visibility maps to show or hide through ToShowWindow, so tveNull hides the
      // window.
      ExecuteCommand(command, output, errors, TQorVisibilityEnumHelper::ToShowWindow(visibility), notice);
    } catch (const platform::Exception&) {
      // The outcome is not looked at without waiting.
    }
  }
  return true;
}

}  // namespace qor::web
