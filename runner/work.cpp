#include "runner/work.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <vector>

#include "compiler/browsers.h"
#include "compiler/process.h"
#include "platform/format.h"
#include "platform/output_bounds.h"
#include "platform/process.h"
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

// What could not be started goes to standard error, a line each; the exit
// code stays as it is.
void Report(const QString& AText) {
  if (AText.isEmpty()) return;
  // A program's last words may be a long line: its ends, as a log shows them.
  for (const QString& line : platform::BoundText(AText, platform::kLogLineChars).split(u'\n', Qt::SkipEmptyParts)) {
    std::cerr << "QorVelko: " << line.toStdString() << '\n';
  }
  std::cerr << std::flush;
}

QString Sentence(const QString& AText) {
  return AText.endsWith(u'.') || AText.endsWith(u'!') ? AText : AText + u'.';
}

// How long the runner waits for the answers of the desktop's openers it
// started: openers that fail say so at once, while one that runs its
// handler in the foreground would hold the runner as long as the handler
// runs. An answer that comes later is not waited for.
constexpr int kOpenerAnswerWaitMs = 1000;

// The answers of the openers of one launch, as their watchers give them.
struct OpenerAnswers {
  std::mutex Mutex;
  std::condition_variable Changed;
  int Count = 0;
  QStringList Failures;
};

// A callback for ShellExecuteOpen that records its answer in AAnswers; it
// stays valid after the runner has stopped listening.
qor::web::TQorOpenerAnswer Recorder(const std::shared_ptr<OpenerAnswers>& AAnswers) {
  return [AAnswers](const QString& AFailure) {
    const std::lock_guard lock(AAnswers->Mutex);
    ++AAnswers->Count;
    if (!AFailure.isEmpty()) AAnswers->Failures.append(AFailure);
    AAnswers->Changed.notify_all();
  };
}

// Waits a short while for APending answers and says the failures among them.
void ReportAnswers(const std::shared_ptr<OpenerAnswers>& AAnswers, int APending) {
  if (APending <= 0) return;
  std::unique_lock lock(AAnswers->Mutex);
  AAnswers->Changed.wait_for(lock, std::chrono::milliseconds(kOpenerAnswerWaitMs),
                             [&] { return AAnswers->Count >= APending; });
  const QStringList failures = AAnswers->Failures;
  lock.unlock();
  Report(failures.join(u'\n'));
}

// npm's command in a folder: the folder, then npm's arguments.
const QString kNpm = QStringLiteral("cmd.exe /c cd \"%s\" & npm %s");

// npm's command text started in the folder, or said why not.
void StartNpm(const QString& AFolder, const QString& AWhat) {
  const QString why = platform::StartCommandDetached(platform::FormatText(kNpm, {AFolder, AWhat}), {}, QString());
  if (!why.isEmpty()) {
    Report(Sentence(platform::FormatText(QStringLiteral("Cannot run \"npm %s\" in the folder %s: %s"),
                                         {AWhat, AFolder, why})));
  }
}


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
  const QString params = AIni.ReadString(cVkIniSectionPaths, cVkIniURLParams, QString());
  if (FileExists(path)) {
    // The page as a full path from the runner's folder: an opener or a
    // browser already running may work in another folder. A full path also
    // never reads as a switch ("--kiosk.html").
    LaunchBrowser(QFileInfo(path).absoluteFilePath() + params, ABrowser, AIni);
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

void RunNpmStart(const QString& AFolder) { StartNpm(NpmFolder(AFolder), QStringLiteral("start")); }

void RunNpmScript(const QString& AFolder, TQorBuildEnum ABuild) {
  QString script;
  if (ABuild == TQorBuildEnum::tbdBuildWin32) script = QStringLiteral("run-win32");
  if (ABuild == TQorBuildEnum::tbdBuildWin64) script = QStringLiteral("run-win64");
  if (script.isEmpty()) return;
  StartNpm(NpmFolder(AFolder), QStringLiteral("run-script ") + script);
}

namespace {

// One browser of a launch (not All): the debug manager when the ini file
// names one, else the browser itself.
qor::web::TQorBrowserStart StartOne(const QString& APage, TQorBrowserEnum ABrowser, const IniFile& AIni,
                                    bool AInAll, const qor::web::TQorOpenerAnswer& AOnAnswer) {
  using enum TQorBrowserEnum;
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
    qor::web::TQorBrowserStart start;
    start.Browser = browser;
    const QString why = platform::StartDetached(arguments, QString());
    start.Started = why.isEmpty();
    if (!start.Started) {
      start.Message =
          Sentence(platform::FormatText(QStringLiteral("Cannot start the Qor DBG manager %s: %s"), {manager, why}));
    }
    return start;
  }
  return qor::web::TryStartBrowser(browser, APage, debug, AInAll, AOnAnswer);
}

}  // namespace

void LaunchBrowser(const QString& APage, TQorBrowserEnum ABrowser, const IniFile& AIni) {
  // Every browser in turn, whatever the others did; those that could not
  // start are named once, then the openers' failures as they come.
  const auto answers = std::make_shared<OpenerAnswers>();
  const qor::web::TQorOpenerAnswer onAnswer = Recorder(answers);
  std::vector<qor::web::TQorBrowserStart> starts;
  const bool all = ABrowser == TQorBrowserEnum::tbnAll;
  if (all) {
    for (TQorBrowserEnum b : qor::web::AllBrowsers()) starts.push_back(StartOne(APage, b, AIni, true, onAnswer));
  } else {
    starts.push_back(StartOne(APage, ABrowser, AIni, false, onAnswer));
  }
  Report(qor::web::BrowserFailureText(starts, all));
  ReportAnswers(answers, static_cast<int>(std::count_if(starts.begin(), starts.end(), [](const auto& s) {
                  return s.AnswerPending;
                })));
}

bool RunProcess(const QString& ACommand, const QStringList& AParameters, const QString& AFolder, bool AShow) {
  (void)AShow;
  return platform::StartCommandDetached(ACommand, AParameters, AFolder).isEmpty();
}

void ShellOpen(const QString& AFile, const QString& AParameters) {
  const auto answers = std::make_shared<OpenerAnswers>();
  const QString lead = platform::FormatText(QStringLiteral("Cannot open %s: "), {AFile});
  QString why;
  if (!qor::web::ShellExecuteOpen(AFile, AParameters, &why, [lead, record = Recorder(answers)](const QString& AFailure) {
        record(AFailure.isEmpty() ? AFailure : Sentence(lead + AFailure));
      })) {
    Report(Sentence(lead + why));
    return;
  }
  ReportAnswers(answers, 1);
}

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
