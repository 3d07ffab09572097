#include "runner/work.h"

#include <QDir>
#include <QFileInfo>
#include <atomic>

#include "compiler/browsers.h"
#include "compiler/process.h"
#include "platform/format.h"
#include "platform/process.h"
#include "platform/switch_chars.h"
#include "runner/switches.h"
#include "runner/vk_ini.h"

namespace qor::vk {

namespace {

using platform::IniFile;
using qor::web::TQorBrowserEnumHelper;
using qor::web::TQorBuildEnumHelper;

std::atomic<int> gExitCode{0};

// Paths in ini files made on Windows use "\".
QString LocalPath(const QString& path) { return QDir::fromNativeSeparators(QString(path).replace(u'\\', u'/')); }

void CheckPath(const QString& path) {
  if (path.contains(QChar(0))) {
    throw EQorVelkoWork(platform::Utf8(
        platform::FormatText(QStringLiteral("The path [%s] holds an invalid character!"), {path})));
  }
}

QString ProjectName() { return QFileInfo(ProgramFileName()).completeBaseName(); }

// The page file: HtmlFile, or the program's file name with ".html".
QString PageFile(const IniFile& ini) {
  const QString file = ini.ReadString(cVkIniSectionPaths, cVkIniHtmlFile, QString());
  return file.isEmpty() ? ProjectName() + QStringLiteral(".html") : file;
}

QString ProgramPage() {
  const QFileInfo program(ProgramFileName());
  return program.absoluteDir().filePath(program.completeBaseName() + QStringLiteral(".html"));
}

bool FileExists(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

// Starts an argument vector; a program name that begins with a switch
// character means the command held no program.
bool RunProgram(const QStringList& arguments, const QString& folder) {
  if (arguments.isEmpty() || arguments.first().isEmpty() || platform::IsSwitchChar(arguments.first()[0])) {
    return false;
  }
  platform::SpawnRequest request;
  request.Arguments = arguments;
  request.WorkingDirectory = folder;
  pid_t pid = 0;
  if (platform::SpawnProcess(request, pid) != 0) return false;
  platform::ReleaseChild(pid);
  return true;
}

const QString kNpmStart = QStringLiteral("cmd.exe /c cd \"%s\" & npm start");
const QString kNpmScript = QStringLiteral("cmd.exe /c cd \"%s\" & npm run-script %s");

// The folder as the "cd" of an npm command takes it.
QString NpmFolder(const QString& folder) {
  const QString path = LocalPath(folder);
  CheckPath(path);
  if (path.contains(u'"')) {
    throw EQorVelkoWork(platform::Utf8(
        platform::FormatText(QStringLiteral("The folder [%s] cannot be handed to npm!"), {folder})));
  }
  return path.isEmpty() ? QStringLiteral(".") : path;
}

}  // namespace

int ExitCode() { return gExitCode; }
void SetExitCode(int ACode) { gExitCode = ACode; }

void Execute(const QString& AConfigFile) {
  const IniFile ini(AConfigFile);
  if (ini.ReadBool(cVkIniSectionPaths, cVkIniElectron, false)) {
    RunElectron(ini.ReadString(cVkIniSectionPaths, cVkIniHtmlPath, QString()),
                static_cast<TQorBuildEnum>(ini.ReadInteger(cVkIniSectionPaths, cVkIniElectronBuild, 0) & 0xFF));
    return;
  }
  const int number = ini.ReadInteger(cVkIniSectionPaths, cVkIniBrowser, 1);
  const TQorBrowserEnum browser = number < TQorBrowserEnumHelper::ToInteger(TQorBrowserEnumHelper::Low())
                                      ? TQorBrowserEnum::tbnNull
                                      : static_cast<TQorBrowserEnum>(number & 0xFF);
  const QString url = ini.ReadString(cVkIniSectionPaths, cVkIniURL, QString());
  if (url.isEmpty()) {
    OpenHTMLFile(browser, ini);
  } else {
    OpenURL(url, browser, ini);
  }
}

void OpenURL(const QString& AURL, TQorBrowserEnum ABrowser, const IniFile& AIni) {
  const QString pageFile = PageFile(AIni);
  QString url = IncludeTrailingSlash(ReplaceVariables(AURL, AIni)) + pageFile;
  url = ExcludeTrailingSlash(IncludeHttpPrefix(url));
  url += AIni.ReadString(cVkIniSectionPaths, cVkIniURLParams, QString());
  LaunchBrowser(url, ABrowser, AIni);
}

void OpenHTMLFile(TQorBrowserEnum ABrowser, const IniFile& AIni) {
  const QString pageFile = LocalPath(PageFile(AIni));
  const QString folder = LocalPath(AIni.ReadString(cVkIniSectionPaths, cVkIniHtmlPath, QString()));
  QString path = folder.isEmpty() || QDir::isAbsolutePath(pageFile) ? pageFile : QDir(folder).filePath(pageFile);
  path = ReplaceVariables(path, AIni);
  CheckPath(path);
  // A page named like an option ("--kiosk.html") must reach the browser as
  // a file: the same file, written so that no program reads it as a switch.
  if (path.startsWith(u'-')) path.prepend(QStringLiteral("./"));
  const QString params = AIni.ReadString(cVkIniSectionPaths, cVkIniURLParams, QString());
  if (FileExists(path)) {
    LaunchBrowser(path + params, ABrowser, AIni);
  } else if (const QString own = ProgramPage(); FileExists(own)) {
    LaunchBrowser(own + params, ABrowser, AIni);
  } else {
    SetExitCode(1);
  }
}

void RunElectron(const QString& AFolder, TQorBuildEnum ABuild) {
  switch (ABuild) {
    case TQorBuildEnum::tbdNull:
    case TQorBuildEnum::tbdDebug:
      RunNpmStart(AFolder);
      break;
    case TQorBuildEnum::tbdBuildWin32:
    case TQorBuildEnum::tbdBuildWin64:
      RunNpmScript(AFolder, ABuild);
      break;
    default:
      break;  // Linux and macOS builds are not run from here
  }
}

void RunNpmStart(const QString& AFolder) {
  RunProcess(platform::FormatText(kNpmStart, {NpmFolder(AFolder)}), {}, QString(), false);
}

void RunNpmScript(const QString& AFolder, TQorBuildEnum ABuild) {
  QString script;
  if (ABuild == TQorBuildEnum::tbdBuildWin32) script = QStringLiteral("run-win32");
  if (ABuild == TQorBuildEnum::tbdBuildWin64) script = QStringLiteral("run-win64");
  if (script.isEmpty()) return;
  RunProcess(platform::FormatText(kNpmScript, {NpmFolder(AFolder), script}), {}, QString(), false);
}

void LaunchBrowser(const QString& APage, TQorBrowserEnum ABrowser, const IniFile& AIni) {
  using enum TQorBrowserEnum;
  // Every browser in turn.
  if (ABrowser == tbnAll) {
    for (int b = TQorBrowserEnumHelper::ToInteger(tbnChrome);
         b <= TQorBrowserEnumHelper::ToInteger(tbnFirefoxDeveloperEdition); ++b) {
      LaunchBrowser(APage, static_cast<TQorBrowserEnum>(b), AIni);
    }
    return;
  }
  // The user's default browser.
  TQorBrowserEnum browser = ABrowser;
  if (browser == tbnDefault) browser = qor::web::GetDefaultBrowser();
  // The debug manager takes the page instead.
  const bool debug = AIni.ReadBool(cVkIniSectionPaths, cVkIniDebug, false);
  const bool singleInstance = AIni.ReadBool(cVkIniSectionPaths, cVkIniSingleInstance, false);
  const QString manager = AIni.ReadString(cVkIniSectionPaths, cVkIniDebugManager, QString());
  if (singleInstance && !manager.isEmpty()) {
    const QString program = LocalPath(manager);
    if (!FileExists(program)) {
      throw EQorVelkoWork(
          platform::Utf8(platform::FormatText(QStringLiteral("The Qor DBG manager [%s] doesn't exist!"), {manager})));
    }
    QStringList arguments{QFileInfo(program).absoluteFilePath(), QStringLiteral("-url:") + APage,
                          QStringLiteral("-browser:") + QString::number(TQorBrowserEnumHelper::ToInteger(browser))};
    if (debug) arguments.append(QStringLiteral("-debug"));
    RunProgram(arguments, QString());
    return;
  }
  // By browser.
  const QStringList page{APage};
  switch (browser) {
    case tbnChrome:
      RunProcess(qor::web::GetChromeCommand(debug), page, QString(), true);
      break;
    case tbnFirefox:
      RunProcess(qor::web::GetFirefoxCommand(), page, QString(), true);
      break;
    case tbnEdge:
      if (qor::web::IsChromiumEdgeInstalled()) {
        RunProcess(qor::web::GetEdgeCommand(debug), page, QString(), true);
      } else {
        ShellOpen(QStringLiteral("microsoft-edge:") + APage, QString());
      }
      break;
    case tbnIExplore:
      RunProcess(qor::web::GetIExploreCommand(), page, QString(), true);
      break;
    case tbnOpera:
      RunProcess(qor::web::GetOperaCommand(), page, QString(), true);
      break;
    case tbnFirefoxDeveloperEdition:
      RunProcess(qor::web::GetFirefoxDeveloperEditionCommand(), page, QString(), true);
      break;
    default:
      ShellOpen(APage, QString());
      break;
  }
}

bool RunProcess(const QString& ACommand, const QStringList& AParameters, const QString& AFolder, bool AShow) {
  (void)AShow;
  const platform::CommandPlan plan = platform::PlanCommand(platform::SplitCommandWords(ACommand), AFolder);
  if (plan.What != platform::CommandPlan::Kind::Run) return false;
  return RunProgram(plan.Arguments + AParameters, plan.WorkingDirectory);
}

void ShellOpen(const QString& AFile, const QString& AParameters) { qor::web::ShellExecuteOpen(AFile, AParameters); }

QString ReplaceVariables(const QString& AText, const IniFile& AIni) {
  const QString names[] = {QStringLiteral("$(ProjectName)"), QStringLiteral("$(OutputDir)"),
                           QStringLiteral("$(DefaultURL)")};
  const QString values[] = {ProjectName(),
                            QuoteIfNecessary(AIni.ReadString(cVkIniSectionPaths, cVkIniHtmlPath, QString())),
                            AIni.ReadString(cVkIniSectionPaths, cVkIniDefaultURL, QString())};
  // One pass: a value that holds a variable's name is not replaced again.
  QString result;
  qsizetype i = 0;
  while (i < AText.size()) {
    bool replaced = false;
    for (int v = 0; v < 3 && !replaced; ++v) {
      if (QStringView(AText).mid(i).startsWith(names[v], Qt::CaseInsensitive)) {
        result += values[v];
        i += names[v].size();
        replaced = true;
      }
    }
    if (!replaced) result += AText[i++];
  }
  return result;
}

QString QuoteIfNecessary(const QString& AText) {
  if (!AText.contains(u' ')) return AText;
  return u'"' + QString(AText).replace(QStringLiteral("\""), QStringLiteral("\"\"")) + u'"';
}

QString IncludeHttpPrefix(const QString& AText) {
  if (AText.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive) ||
      AText.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive)) {
    return AText;
  }
  return QStringLiteral("http://") + AText;
}

bool EndsWithSlash(const QString& AText, int AIndex) {
  return AIndex >= 1 && AIndex <= AText.size() && AText[AIndex - 1] == u'/';
}

}  // namespace qor::vk
