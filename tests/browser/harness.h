// What the browser tests share: child processes, waiting, the web server's
// "add a server" message, and one headless Chromium driven over DevTools
// with the errors its page reports.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "devtools.h"
#include "tests/common/pump_until.h"
#include "tests/compiler/scoped_env.h"

namespace browsertest {

// A child process with its output in a log file, killed with its process
// group when the test ends.
class Child {
 public:
  Child(const QStringList& AArguments, const QString& ALog);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool Started() const { return FStarted; }
  bool Running() const;
  // The last lines of its output, for failure messages.
  std::string Tail() const;

 private:
  QString FLog;
  pid_t FPid = 0;
  bool FStarted = false;
};

// How long a test waits for progress: Chromium, the preview and the web
// server, sanitized on a loaded machine, may take many seconds for what is
// otherwise quick; a wait ends as soon as what it waits for holds.
inline constexpr std::chrono::milliseconds kProgress{testutil::kProgressMs};

// Waits until ACheck holds, at most ATimeout.
template <class F>
bool WaitFor(F&& ACheck, std::chrono::milliseconds ATimeout) {
  const auto deadline = std::chrono::steady_clock::now() + ATimeout;
  while (!ACheck()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Operation 0 (add a server), started, then the base URL and the root
// folder, each as a little-endian count and UTF-8 bytes: the web server's
// message 132.
QByteArray AddServerPayload(const QString& AUrl, const QString& AFolder);

// The form's texts as the page shows them, by component name: the form's
// caption, a label's or button's text, an edit's value, a list box's options
// and a memo's lines joined by "|".
extern const char* const kReadForm;

// The parts of one headless Chromium: the process, its DevTools connection
// and one page attached as a session, with the errors the page reported.
class Browser {
 public:
  // Starts Chromium with a fresh profile in AProfile; throws DevToolsError
  // when it cannot be started or driven.
  Browser(const QString& AProfile, const QString& ALog);
  ~Browser();

  // Leaves the page for a new one in a browser context of its own: storage,
  // caches and service workers start empty and are not shared.
  void NewIsolatedPage();

  void Open(const std::string& AUrl);

  // The value of a JavaScript expression in the page; null while the page
  // has no document to evaluate in (during a reload) or when it throws.
  nlohmann::json Evaluate(const std::string& AExpression);
  // The same for an expression whose value is a promise, waited for.
  nlohmann::json EvaluateAsync(const std::string& AExpression, std::chrono::milliseconds ATimeout);

  std::map<std::string, std::string> Texts();

  // Waits until the page shows every text of AExpected and, given a marker
  // set on the old page, has been reloaded; reads the events meanwhile.
  bool WaitForTexts(const std::map<std::string, std::string>& AExpected, std::chrono::milliseconds ATimeout,
                    std::map<std::string, std::string>& ASeen, const std::string& AMarker = {});
  // Evaluates AScript, which gives a JSON text of an object of texts, until
  // that object is AExpected or ATimeout has passed; ASeen holds the last.
  bool WaitForObject(const std::string& AScript, const std::map<std::string, std::string>& AExpected,
                     std::chrono::milliseconds ATimeout, std::map<std::string, std::string>& ASeen);

  // Reads the browser's events for a while (errors among them are kept).
  void Pump(std::chrono::milliseconds AFor);

  // The errors reported since the last call: console errors, uncaught
  // exceptions and failed loads.
  std::vector<std::string> TakeErrors() { return std::exchange(FErrors, {}); }

 private:
  void Attach(const std::string& AContext);
  void Note(const std::string& AMethod, const nlohmann::json& AParams);

  std::unique_ptr<Child> FChild;
  std::unique_ptr<DevTools> FTools;
  std::string FContext;
  std::string FTarget;
  std::string FSession;
  std::vector<std::string> FErrors;
};

// One environment for a suite: the compiler library reads the test's home,
// the tools read the test's registry (the framework's units from
// ALibraryPaths, ";" between folders), and the programs talk over the
// test's runtime folder.
class Environment {
 public:
  explicit Environment(const QString& ALibraryPaths = QStringLiteral(QOR_FIXTURES_DIR "/rtl"));
  ~Environment();
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
  QString Path(const char* ARel) const { return FRoot.path() + u'/' + QString::fromUtf8(ARel); }
  QString Root() const { return FRoot.path(); }

 private:
  QTemporaryDir FRoot;
  std::vector<std::unique_ptr<qor::web::test::ScopedEnv>> FEnv;
  std::optional<QByteArray> FOpts;
};

// QorWebServer serving one folder under http://127.0.0.1:<port>/pages, until
// it is stopped (which takes the site offline).
class WebServer {
 public:
  WebServer(const QString& AFolder, const QString& ALog);
  bool Serving() const { return FServing; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(FPort) + "/pages"; }
  std::string Tail() const { return FChild ? FChild->Tail() : std::string(); }
  // Stops the program; a new one can then take its window class.
  void Stop() { FChild.reset(); }

 private:
  std::uint16_t FPort;
  std::unique_ptr<Child> FChild;
  bool FServing = false;
};

std::string Show(const std::map<std::string, std::string>& ATexts);

// Chromium on the environment's profile; none, with AError, when it cannot
// be started.
std::unique_ptr<Browser> StartBrowser(const Environment& AEnvironment, std::string& AError);

}  // namespace browsertest
