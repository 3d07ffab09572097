// Chromium started by the command the registry holds for it, with the
// address inside a quoted part of a switch (--app="%1"): Chromium opens the
// page, not its new-tab page.
#include <gtest/gtest.h>
#include <signal.h>

#include <QFile>
#include <QStandardPaths>

#include <algorithm>

#include "compiler/browsers.h"
#include "harness.h"
#include "tests/common/files.h"
#include "tests/compiler/scoped_env.h"

namespace browsertest {
namespace {

using nlohmann::json;
using qor::web::test::ScopedEnv;

// The URLs of the browser's pages.
std::vector<std::string> PageUrls(DevTools& ATools) {
  std::vector<std::string> urls;
  const json targets = ATools.Call("Target.getTargets");
  for (const json& target : targets["targetInfos"]) {
    if (target.value("type", "") == "page") urls.push_back(target.value("url", ""));
  }
  return urls;
}

TEST(RegisteredCommandInBrowser, TheAddressInAQuotedSwitchOpensThePage) {
  const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
  ASSERT_FALSE(chromium.isEmpty()) << "chromium is not installed (scripts/setup installs it)";
  const QString timeout = QStandardPaths::findExecutable(QStringLiteral("timeout"));
  ASSERT_FALSE(timeout.isEmpty());
  Environment env;
  const ScopedEnv dataDirs("XDG_DATA_DIRS", QFile::encodeName(env.Path("xdg")));
  testutil::WriteAll(env.Path("page.html"), "<html><body><p>Registered</p></body></html>");
  const std::string page = "file://" + env.Path("page.html").toStdString();

  // The command as the registry file holds it; a bounded Chromium, should
  // the test not reach it to close it.
  const QString command = timeout + QStringLiteral(" 300 ") + chromium +
                          QStringLiteral(" --headless --no-sandbox --disable-gpu --no-first-run --enable-logging"
                                         " --disable-background-networking --disable-component-update --disable-sync"
                                         " --user-data-dir=") +
                          env.Path("profile") + QStringLiteral(" --remote-debugging-port=0 --app=\"%1\"");
  QString escaped = command;
  escaped.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
  testutil::WriteAll(env.Path("registry.reg"),
                     ("Windows Registry Editor Version 5.00\r\n\r\n"
                      "[HKEY_CLASSES_ROOT\\ChromeHTML\\shell\\open\\command]\r\n@=\"" + escaped + "\"\r\n")
                         .toUtf8());
  ASSERT_EQ(qor::web::LaunchBrowsers(qor::web::TQorBrowserEnum::tbnChrome, QString::fromStdString(page), false),
            QString());

  QStringList port;
  ASSERT_TRUE(WaitFor(
      [&] {
        port = QString::fromUtf8(testutil::ReadAll(env.Path("profile/DevToolsActivePort")))
                   .split(u'\n', Qt::SkipEmptyParts);
        return port.size() >= 2;
      },
      kProgress))
      << "Chromium gave no DevTools port";
  DevTools tools(static_cast<unsigned short>(port[0].toUInt()), port[1].toStdString());
  // Until it shows a page of its own or ours.
  std::vector<std::string> urls;
  WaitFor(
      [&] {
        urls = PageUrls(tools);
        return std::any_of(urls.begin(), urls.end(), [](const std::string& AUrl) {
          return !AUrl.empty() && AUrl != "about:blank";
        });
      },
      kProgress);
  const bool opened = std::find(urls.begin(), urls.end(), page) != urls.end();
  std::string shown;
  for (const std::string& url : urls) shown += "  " + url + "\n";
  // Closed, and waited for: its profile goes with the test's folder.
  pid_t browser = 0;
  try {
    const json processes = tools.Call("SystemInfo.getProcessInfo");
    for (const json& process : processes["processInfo"]) {
      if (process.value("type", "") == "browser") browser = process.value("id", 0);
    }
    tools.Call("Browser.close");
  } catch (const DevToolsError&) {
    // Gone already; the time limit ends it otherwise.
  }
  EXPECT_TRUE(opened) << "Chromium's pages:\n"
                      << shown << "Chromium says:\n"
                      << testutil::ReadAll(env.Path("profile/chrome_debug.log")).right(3000).toStdString();
  if (browser > 0) {
    EXPECT_TRUE(WaitFor([&] { return kill(browser, 0) != 0; }, kProgress));
  }
}

}  // namespace
}  // namespace browsertest
