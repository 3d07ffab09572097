/*
 * Shared machinery for the browser tests. Child spawns a program in a process group of its own,
 * with its output in a log, and kills the whole group on destruction. Browser starts headless
 * Chromium with a debugging port that Chromium picks, finds that port in the profile, connects
 * DevTools and attaches one page. Browser also polls the page's texts and collects the errors its
 * events report. Environment points the tools at a temporary home, runtime folder and registry
 * file, and hides PAS2JS_OPTS while it lives. WebServer starts QorWebServer and sends it the
 * message that adds a server for one folder.
 */
#include "harness.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "platform/process.h"
#include "platform/window_messages.h"
#include "tests/common/files.h"
#include "tests/common/free_port.h"

namespace browsertest {

using namespace std::chrono_literals;
using nlohmann::json;

Child::Child(const QStringList& AArguments, const QString& ALog) : FLog(ALog) {
  // The log is truncated and owner-only. O_CLOEXEC keeps this descriptor from leaking into the
  // child except through its standard output and error.
  const int fd = ::open(QFile::encodeName(ALog).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  platform::SpawnRequest request;
  request.Arguments = AArguments;
  request.NewProcessGroup = true;
  request.StdOut = fd;
  request.StdErr = fd;
  FStarted = platform::SpawnProcess(request, FPid) == 0;
  // The parent's copy is closed once the spawn is done; the child writes through the descriptors
  // it was given.
  if (fd >= 0) ::close(fd);
}

Child::~Child() {
  // Only a started child has a pid. The negative pid signals the whole process group that
  // NewProcessGroup created, so programs the child started die with it.
  if (!FStarted) return;
  ::kill(-FPid, SIGKILL);
  int code = 0;
  platform::PollChild(FPid, true, code);
}

bool Child::Running() const {
  int code = 0;
  return FStarted && platform::PollChild(FPid, false, code) == platform::ChildState::Running;
}

std::string Child::Tail() const { return testutil::ReadAll(FLog).right(3000).toStdString(); }

QByteArray AddServerPayload(const QString& AUrl, const QString& AFolder) {
  // The two header bytes come first, then each text. For example, a URL of 5 UTF-8 bytes adds 05
  // 00 00 00 and then those bytes.
  QByteArray payload("\x00\x01", 2);
  for (const QString& text : {AUrl, AFolder}) {
    const QByteArray bytes = text.toUtf8();
    const quint32 n = static_cast<quint32>(bytes.size());
    // The lowest byte comes first: i = 0 takes bits 0 to 7.
    for (int i = 0; i < 4; ++i) payload.append(static_cast<char>((n >> (8 * i)) & 0xff));
    payload.append(bytes);
  }
  return payload;
}

// A component with a direct .caption child reports only that caption's text, so texts of nested
// components do not mix in. The whole map is stringified so that returnByValue yields one string
// for Texts to parse.
const char* const kReadForm = R"JS((() => {
  const texts = {};
  for (const el of document.querySelectorAll("[data-name]")) {
    const name = el.getAttribute("data-name");
    if (el.tagName === "SELECT") texts[name] = [...el.options].map(o => o.textContent).join("|");
    else if (el.tagName === "TEXTAREA") texts[name] = el.value.split("\n").join("|");
    else if (el.tagName === "INPUT") texts[name] = el.value;
    else if (el.querySelector(":scope > .caption")) texts[name] = el.querySelector(":scope > .caption").textContent;
    else texts[name] = el.textContent;
  }
  return JSON.stringify(texts);
})())JS";

Browser::Browser(const QString& AProfile, const QString& ALog) {
  const QString program = QStandardPaths::findExecutable(QStringLiteral("chromium"));
  if (program.isEmpty()) throw DevToolsError("chromium is not installed (scripts/setup installs it)");
  // Port 0 lets Chromium choose a free port, which it then reports through DevToolsActivePort in
  // the profile.
  FChild = std::make_unique<Child>(
      QStringList{program, QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                  QStringLiteral("--disable-quic"), QStringLiteral("--no-first-run"),
                  QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
                  QStringLiteral("--disable-sync"), QStringLiteral("--user-data-dir=") + AProfile,
                  QStringLiteral("--remote-debugging-port=0"), QStringLiteral("about:blank")},
      ALog);
  // The browser names its port and path in this file once it listens.
  const QString portFile = AProfile + QStringLiteral("/DevToolsActivePort");
  QStringList lines;
  WaitFor(
      [&] {
        // The file may still be half written, so both lines, port and path, are required. The wait
        // also ends early if Chromium has exited.
        lines = QString::fromUtf8(testutil::ReadAll(portFile)).split(u'\n', Qt::SkipEmptyParts);
        return lines.size() >= 2 || !FChild->Running();
      },
      kProgress);
  // Throwing here destroys FChild, which kills Chromium's process group.
  if (lines.size() < 2) throw DevToolsError("chromium gave no DevTools port:\n" + FChild->Tail());
  // A port line that is not a number gives port 0, and the connection then fails.
  FTools = std::make_unique<DevTools>(static_cast<unsigned short>(lines[0].toUInt()), lines[1].toStdString());
  // The handler is set before Attach so that events caused by enabling the domains are noted too.
  FTools->OnEvent = [this](const std::string& AMethod, const json& AParams) { Note(AMethod, AParams); };
  // The first page lives in the default browser context.
  Attach({});
}

Browser::~Browser() = default;

void Browser::Attach(const std::string& AContext) {
  json params = {{"url", "about:blank"}};
  if (!AContext.empty()) params["browserContextId"] = AContext;
  // flatten makes the page's session share this one socket; Call tags each of its commands with
  // sessionId.
  FTarget = FTools->Call("Target.createTarget", params)["targetId"];
  FSession = FTools->Call("Target.attachToTarget", {{"targetId", FTarget}, {"flatten", true}})["sessionId"];
  // Enabling these domains is what makes the browser send the exception, console and log events
  // that Note reads.
  for (const char* domain : {"Runtime.enable", "Log.enable", "Page.enable"}) FTools->Call(domain, {}, FSession);
}

void Browser::NewIsolatedPage() {
  // On the first call FContext is empty, so the default context is kept and only its page is
  // closed.
  FTools->Call("Target.closeTarget", {{"targetId", FTarget}});
  if (!FContext.empty()) FTools->Call("Target.disposeBrowserContext", {{"browserContextId", FContext}});
  // What the page left behind said is no error of the next one.
  FErrors.clear();
  FContext = FTools->Call("Target.createBrowserContext")["browserContextId"];
  Attach(FContext);
}

// No wait for the load here; callers poll with WaitForTexts or WaitForObject.
void Browser::Open(const std::string& AUrl) { FTools->Call("Page.navigate", {{"url", AUrl}}, FSession); }

json Browser::Evaluate(const std::string& AExpression) {
  // Any DevToolsError, whether a time-out or a protocol error answer, is reported as null, just
  // like an exception in the page.
  try {
    const json result =
        FTools->Call("Runtime.evaluate", {{"expression", AExpression}, {"returnByValue", true}}, FSession, kProgress);
    if (result.contains("exceptionDetails")) return nullptr;
    // An undefined value has no "value" field and comes back as null.
    return result["result"].value("value", json());
  } catch (const DevToolsError&) {
    return nullptr;
  }
}

// awaitPromise makes the answer wait for the promise to settle, within ATimeout.
json Browser::EvaluateAsync(const std::string& AExpression, std::chrono::milliseconds ATimeout) {
  try {
    const json result = FTools->Call(
        "Runtime.evaluate", {{"expression", AExpression}, {"returnByValue", true}, {"awaitPromise", true}}, FSession,
        ATimeout);
    if (result.contains("exceptionDetails")) return nullptr;
    return result["result"].value("value", json());
  } catch (const DevToolsError&) {
    return nullptr;
  }
}

std::map<std::string, std::string> Browser::Texts() {
  std::map<std::string, std::string> texts;
  const json value = Evaluate(kReadForm);
  // No document or a thrown script gives an empty map, which never matches a non-empty AExpected.
  if (!value.is_string()) return texts;
  const json parsed = json::parse(value.get<std::string>(), nullptr, false);
  if (!parsed.is_object()) return texts;
  // A non-string text reads as "".
  for (const auto& [name, text] : parsed.items()) texts[name] = text.is_string() ? text.get<std::string>() : "";
  return texts;
}

// Only the names in AExpected are compared. For example, expecting {Label1: "Hello"} matches a
// page showing {Label1: "Hello", Button1: "Click"}. An empty AExpected without a marker holds on
// the first read.
bool Browser::WaitForTexts(const std::map<std::string, std::string>& AExpected, std::chrono::milliseconds ATimeout,
                           std::map<std::string, std::string>& ASeen, const std::string& AMarker) {
  const auto deadline = std::chrono::steady_clock::now() + ATimeout;
  for (;;) {
    ASeen = Texts();
    bool shown = true;
    for (const auto& [name, text] : AExpected) {
      const auto it = ASeen.find(name);
      shown = shown && it != ASeen.end() && it->second == text;
    }
    // The marker set on the old page is gone only after a reload.
    if (shown && !AMarker.empty()) shown = Evaluate("window." + AMarker + " === undefined") == json(true);
    if (shown) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Between reads the events are pumped instead of sleeping, so page errors keep being noted.
    FTools->Pump(std::chrono::steady_clock::now() + 100ms);
  }
}

// Unlike WaitForTexts, the whole object must equal AExpected, with no extra or missing names.
// Non-string values compare as JSON text: 3 as "3", true as "true".
bool Browser::WaitForObject(const std::string& AScript, const std::map<std::string, std::string>& AExpected,
                            std::chrono::milliseconds ATimeout, std::map<std::string, std::string>& ASeen) {
  const auto deadline = std::chrono::steady_clock::now() + ATimeout;
  for (;;) {
    ASeen.clear();
    const json value = Evaluate(AScript);
    const json parsed = value.is_string() ? json::parse(value.get<std::string>(), nullptr, false) : json();
    if (parsed.is_object()) {
      for (const auto& [name, text] : parsed.items()) ASeen[name] = text.is_string() ? text.get<std::string>() : text.dump();
      if (ASeen == AExpected) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // ASeen was cleared above, so after a time-out it holds only the last read.
    FTools->Pump(std::chrono::steady_clock::now() + 50ms);
  }
}

void Browser::Pump(std::chrono::milliseconds AFor) { FTools->Pump(std::chrono::steady_clock::now() + AFor); }

// Only uncaught exceptions, console errors or failed assertions, and error-level log entries are
// kept; every other event is ignored.
void Browser::Note(const std::string& AMethod, const json& AParams) {
  if (AMethod == "Runtime.exceptionThrown") {
    const json& details = AParams["exceptionDetails"];
    FErrors.push_back("exception: " + details.value("text", std::string()) + " " +
                      details.value("exception", json::object()).value("description", std::string()));
  } else if (AMethod == "Runtime.consoleAPICalled" &&
             (AParams.value("type", "") == "error" || AParams.value("type", "") == "assert")) {
    // The console arguments are kept as raw JSON text.
    FErrors.push_back("console: " + AParams["args"].dump());
  } else if (AMethod == "Log.entryAdded" && AParams["entry"].value("level", "") == "error" &&
             // The browser asks the server's root for a site icon on its
             // own; the pages name none there: no error of the page.
             !AParams["entry"].value("url", std::string()).ends_with("/favicon.ico")) {
    FErrors.push_back("log: " + AParams["entry"].value("text", std::string()) + " " +
                      AParams["entry"].value("url", std::string()));
  }
}

// For example, {"Label1": "Hi"} gives the line  Label1 = "Hi"  followed by a newline; names come
// in map order.
std::string Show(const std::map<std::string, std::string>& ATexts) {
  std::string text;
  for (const auto& [name, value] : ATexts) text += "  " + name + " = \"" + value + "\"\n";
  return text;
}

Environment::Environment(const QString& ALibraryPaths) {
  // The XDG base directory rules require the runtime folder to be owner-only.
  for (const char* d : {"run", "home", "tmp", "xdg", "profile"}) QDir(FRoot.path()).mkpath(QString::fromLatin1(d));
  QFile::setPermissions(Path("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  testutil::WriteAll(Path("registry.reg"), "Windows Registry Editor Version 5.00\r\n\r\n"
                                           "[HKEY_CURRENT_USER\\Software\\QorSoftware\\Qor Vantle]\r\n"
                                           "\"LibraryPaths\"=\"" + ALibraryPaths.toUtf8() + "\"\r\n");
  const std::pair<const char*, QString> vars[] = {
      {"XDG_RUNTIME_DIR", Path("run")},       {"HOME", Path("home")},
      {"TMPDIR", Path("tmp")},                {"XDG_CONFIG_HOME", Path("xdg")},
      {"XDG_DATA_HOME", Path("xdg")},         {"QOR_REGISTRY_FILE", Path("registry.reg")},
      {"QT_QPA_PLATFORM", QStringLiteral("offscreen")},
  };
  // The ScopedEnv objects are kept for the environment's lifetime.
  for (const auto& [name, value] : vars)
    FEnv.push_back(std::make_unique<qor::web::test::ScopedEnv>(name, QFile::encodeName(value)));
  // A value that was set is remembered for the destructor. One that was unset stays unset
  // afterwards.
  FOpts = qEnvironmentVariableIsSet("PAS2JS_OPTS") ? std::optional(qgetenv("PAS2JS_OPTS")) : std::nullopt;
  qunsetenv("PAS2JS_OPTS");
}

Environment::~Environment() {
  if (FOpts) qputenv("PAS2JS_OPTS", *FOpts);
}

// The port is chosen before the program starts and is given to it in the payload below.
WebServer::WebServer(const QString& AFolder, const QString& ALog)
    : FPort(testutil::FreePort()),
      FChild(std::make_unique<Child>(QStringList{QStringLiteral(QOR_BIN_DIR "/QorWebServer")}, ALog)) {
  // A program that did not start leaves FServing false.
  if (!FChild->Started()) return;
  // Its window exists once it runs; the message adds and starts a server.
  std::int64_t added = -1;
  WaitFor(
      [&] {
        // Polls until the server's window exists and then sends the message once. If no window
        // appears in time, added stays -1 and the server is not serving.
        const auto window = platform::FindWindow(QStringLiteral("TQorWebServerForm"));
        if (!window) return false;
        added = platform::SendMessage(
            *window,
            {platform::WM_COPYDATA, 132, AddServerPayload(QStringLiteral("http://+:%1/pages").arg(FPort), AFolder)},
            testutil::kProgressMs);
        return true;
      },
      kProgress);
  // Only an answer of 0 counts as the server being added.
  FServing = added == 0;
}

// Only DevToolsError is caught; any other exception from Browser reaches the caller.
std::unique_ptr<Browser> StartBrowser(const Environment& AEnvironment, std::string& AError) {
  try {
    return std::make_unique<Browser>(AEnvironment.Path("profile"), AEnvironment.Path("chromium.log"));
  } catch (const DevToolsError& e) {
    AError = e.what();
    return nullptr;
  }
}

}  // namespace browsertest
