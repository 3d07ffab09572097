// QorVelko as a program: exit codes, help, and the exact arguments the
// browsers, npm, the desktop's opener and the debug manager receive.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <functional>

#include "compiler/process.h"
#include "platform/output_bounds.h"

#include "sandbox.h"

namespace {

using qor::vk::testing::Launch;
using qor::vk::testing::Sandbox;

QString Names(const std::vector<Launch>& launches) {
  QStringList names;
  for (const Launch& l : launches) names.append(l.Name + u'(' + l.Args.join(QStringLiteral(", ")) + u')');
  return names.join(QStringLiteral("; "));
}

class QorVelkoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box.AddBrowsers();
    box.AddFake(QStringLiteral("bin/xdg-open"));
    box.AddFake(QStringLiteral("bin/npm"));
  }
  void WriteIni(const QByteArray& AKeys) { box.WriteFile(QStringLiteral("prog/QorVelko.ini"), "[Paths]\n" + AKeys); }
  std::vector<Launch> Run(size_t AExpected, int AExitCode = 0, const QStringList& AArgs = {}) {
    const auto result = box.RunProgram(AArgs);
    EXPECT_FALSE(result.TimedOut);
    EXPECT_EQ(result.ExitCode, AExitCode) << result.Err.toStdString();
    // What started says nothing.
    if (AExpected > 0) {
      EXPECT_EQ(result.Err, QByteArray());
    }
    const auto launches = box.Launches(AExpected);
    EXPECT_EQ(launches.size(), AExpected) << Names(launches).toStdString();
    return launches;
  }

  Sandbox box;
};

TEST_F(QorVelkoTest, HelpPrintsAndDoesNotHangAtTheEndOfInput) {
  const auto result = box.RunProgram({QStringLiteral("-help")});
  EXPECT_FALSE(result.TimedOut);
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(result.Out,
            "Switches: \nConfiguration file, example -configfile:/tmp/QorVelko.ini\nhelp, example -help\n\n");
  EXPECT_TRUE(box.Launches(0).empty());
}

TEST_F(QorVelkoTest, NoPageFileIsExitCodeOne) {
  const auto result = box.RunProgram({});
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_TRUE(result.Out.isEmpty());
  EXPECT_TRUE(result.Err.isEmpty());
  EXPECT_TRUE(box.Launches(0).empty());
}

TEST_F(QorVelkoTest, UrlInChromeWithDevTools) {
  WriteIni("Browser=3\nURL=localhost:8080/app/\nHtmlFile=index.html\nURLParams=?a=1&b=2\nDebug=1\n");
  const auto launches = Run(1);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].Name, QStringLiteral("fake-chrome"));
  EXPECT_EQ(launches[0].Args, (QStringList{QStringLiteral("--auto-open-devtools-for-tabs"),
                                           QStringLiteral("http://localhost:8080/app/index.html?a=1&b=2")}));
}

TEST_F(QorVelkoTest, HostileTextStaysOneArgument) {
  const QByteArray params = "?q=a b \"c\" 'd' $(touch PWNED) `touch PWNED2`; touch PWNED3 & x | y";
  WriteIni("Browser=4\nURL=HTTPS://Host/\nHtmlFile=p.html\nURLParams=" + params + "\n");
  const auto launches = Run(1);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].Name, QStringLiteral("fake-firefox"));
  EXPECT_EQ(launches[0].Args, QStringList{QStringLiteral("HTTPS://Host/p.html") + QString::fromUtf8(params)});
  for (const char* f : {"PWNED", "PWNED2", "PWNED3"}) {
    EXPECT_FALSE(QFileInfo::exists(box.Path(QStringLiteral("work/") + f))) << f;
  }
}

TEST_F(QorVelkoTest, AllBrowsersOpenInTurn) {
  // 258 is 2 in its low byte: every browser; Internet Explorer and the hidden
  // Opera are not installed and are passed over.
  WriteIni("Browser=258\nURL=h:1\nHtmlFile=i.html\n");
  const auto launches = Run(4);
  ASSERT_EQ(launches.size(), 4u);
  const QString url = QStringLiteral("http://h:1/i.html");
  EXPECT_EQ(launches[0].Name, QStringLiteral("fake edge"));
  EXPECT_EQ(launches[0].Args, (QStringList{QStringLiteral("--profile-directory=Default"), url}));
  EXPECT_EQ(launches[1].Name, QStringLiteral("fake-chrome"));
  EXPECT_EQ(launches[2].Name, QStringLiteral("fake-firefox"));
  EXPECT_EQ(launches[3].Name, QStringLiteral("fake-firefox-dev"));
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(launches[i].Args, QStringList{url});
}

TEST_F(QorVelkoTest, PageFileWithTheDesktopOpener) {
  // A negative browser is no browser: the desktop's opener gets the page.
  box.WriteFile(QStringLiteral("my app/index.html"), "<html></html>");
  // The folder as an ini file made on Windows writes it, with "\\".
  const QString folder = box.Path(QStringLiteral("my app")).replace(u'/', u'\\');
  WriteIni(("Browser=-5\nHtmlPath=" + folder + "\nHtmlFile=index.html\nURLParams=#x y\n").toUtf8());
  const auto launches = Run(1);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].Name, QStringLiteral("xdg-open"));
  EXPECT_EQ(launches[0].Args, QStringList{box.Path(QStringLiteral("my app/index.html#x y"))});
}

TEST_F(QorVelkoTest, APagePathLikeAnOptionReachesTheBrowserAsAFile) {
  // Relative paths are taken in the runner's folder ("work"); the browsers
  // get the full path, which names the same file wherever they run and
  // never reads as a switch.
  box.WriteFile(QStringLiteral("work/--kiosk.html"), "<html></html>");
  box.WriteFile(QStringLiteral("work/-app/-index.html"), "<html></html>");
  const QString work = box.Path(QStringLiteral("work/"));
  struct Case {
    QByteArray keys;
    QString program;
    QString page;
  };
  const Case cases[] = {
      {"Browser=3\nHtmlFile=--kiosk.html\n", QStringLiteral("fake-chrome"), work + QStringLiteral("--kiosk.html")},
      {"Browser=-5\nHtmlFile=--kiosk.html\nURLParams=?x=1\n", QStringLiteral("xdg-open"),
       work + QStringLiteral("--kiosk.html?x=1")},
      {"Browser=4\nHtmlPath=-app\nHtmlFile=-index.html\n", QStringLiteral("fake-firefox"),
       work + QStringLiteral("-app/-index.html")},
  };
  for (const Case& c : cases) {
    QDir(box.Path(QStringLiteral("log"))).removeRecursively();
    QDir().mkpath(box.Path(QStringLiteral("log")));
    WriteIni(c.keys);
    const auto launches = Run(1);
    ASSERT_EQ(launches.size(), 1u) << c.keys.toStdString();
    EXPECT_EQ(launches[0].Name, c.program) << c.keys.toStdString();
    EXPECT_EQ(launches[0].Args, QStringList{c.page}) << c.keys.toStdString();
    EXPECT_TRUE(QFileInfo(c.page.section(u'?', 0, 0)).isFile());
  }
}

// A browser's command as a system registers it: the page goes where the
// command marks its place, once, quoted or not, a whole word or part of
// one; without a mark it follows the command's words.
TEST_F(QorVelkoTest, ThePageGoesWhereTheRegisteredCommandMarksItsPlace) {
  box.AddFake(QStringLiteral("my browser/br"));
  const QString url = QStringLiteral("http://h/i.html");
  struct Case {
    QString command;  // as the registry file holds it, ROOT for the sandbox
    QByteArray keys;
    QStringList args;
  };
  const Case cases[] = {
      {QStringLiteral("\"ROOT/my browser/br\" --flag \"%1\""), "Browser=3\nURL=h\nHtmlFile=i.html\n",
       {QStringLiteral("--flag"), url}},
      {QStringLiteral("\"ROOT/my browser/br\" --app=%s"), "Browser=3\nURL=h\nHtmlFile=i.html\n",
       {QStringLiteral("--app=") + url}},
      {QStringLiteral("\"ROOT/my browser/br\" %1 --new-window %1"), "Browser=3\nURL=h\nHtmlFile=i.html\n",
       {url, QStringLiteral("--new-window")}},
      {QStringLiteral("\"ROOT/my browser/br\" '%L' --x=100%"), "Browser=3\nURL=h\nHtmlFile=i.html\nDebug=1\n",
       {QStringLiteral("--auto-open-devtools-for-tabs"), url, QStringLiteral("--x=100%")}},
      // The developer tools' switch comes before the address's place and
      // before what ends the switches.
      {QStringLiteral("\"ROOT/my browser/br\" -- %1"), "Browser=3\nURL=h\nHtmlFile=i.html\nDebug=1\n",
       {QStringLiteral("--auto-open-devtools-for-tabs"), QStringLiteral("--"), url}},
      // A command that starts the browser through another program: a snap's
      // "env NAME=value", a sandbox's "run ... app id" (the fake stands for it).
      {QStringLiteral("/usr/bin/env BAMF_DESKTOP_FILE_HINT=/x/c.desktop \"ROOT/my browser/br\" %U"),
       "Browser=3\nURL=h\nHtmlFile=i.html\nDebug=1\n", {QStringLiteral("--auto-open-devtools-for-tabs"), url}},
      {QStringLiteral("\"ROOT/my browser/br\" run --command=chrome org.chromium.Chromium %U"),
       "Browser=3\nURL=h\nHtmlFile=i.html\nDebug=1\n",
       {QStringLiteral("run"), QStringLiteral("--command=chrome"), QStringLiteral("org.chromium.Chromium"),
        QStringLiteral("--auto-open-devtools-for-tabs"), url}},
      {QStringLiteral("\"ROOT/my browser/br\" --incognito"), "Browser=3\nURL=h\nHtmlFile=i.html\n",
       {QStringLiteral("--incognito"), url}},
      // A default URL that is a hyphen makes a URL all the same.
      {QStringLiteral("\"ROOT/my browser/br\" %u"), "Browser=3\nURL=$(DefaultURL)\nDefaultURL=-\nHtmlFile=i.html\n",
       {QStringLiteral("http://-/i.html")}},
  };
  for (const Case& c : cases) {
    const QString command = QString(c.command).replace(QStringLiteral("ROOT"), box.Root());
    SCOPED_TRACE(command.toStdString());
    QDir(box.Path(QStringLiteral("log"))).removeRecursively();
    QDir().mkpath(box.Path(QStringLiteral("log")));
    QString escaped = command;
    escaped.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    box.WriteFile(QStringLiteral("registry.reg"),
                  ("Windows Registry Editor Version 5.00\n[HKEY_CLASSES_ROOT\\ChromeHTML\\shell\\open\\command]\n"
                   "@=\"" + escaped + "\"\n").toUtf8());
    WriteIni(c.keys);
    const auto launches = Run(1);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].Name, QStringLiteral("br"));
    EXPECT_EQ(launches[0].Args, c.args);
  }
}

TEST_F(QorVelkoTest, EdgeWithoutItsProgramGoesToTheOpener) {
  QFile::remove(box.Path(QStringLiteral("bin/fake edge")));
  WriteIni("Browser=5\nURL=h\nHtmlFile=i.html\n");
  const auto launches = Run(1);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].Name, QStringLiteral("xdg-open"));
  EXPECT_EQ(launches[0].Args, QStringList{QStringLiteral("microsoft-edge:http://h/i.html")});
}

TEST_F(QorVelkoTest, DefaultBrowserAndTheProgramsOwnPage) {
  // The page named in the ini file is missing: the page beside the program is used.
  box.WriteFile(QStringLiteral("prog/QorVelko.html"), "<html></html>");
  box.SetDefaultBrowser(QStringLiteral("chromium.desktop"));
  WriteIni("HtmlPath=/nonexistent\n");
  auto launches = Run(1);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].Name, QStringLiteral("fake-chrome"));
  EXPECT_EQ(launches[0].Args, QStringList{box.Path(QStringLiteral("prog/QorVelko.html"))});
}

TEST_F(QorVelkoTest, FirstParameterNamesTheIniBesideTheProgram) {
  box.WriteFile(QStringLiteral("prog/app.ini"), "[Paths]\nBrowser=7\nURL=x\n");
  box.WriteFile(QStringLiteral("prog/QorVelko.ini"), "[Paths]\nBrowser=8\nURL=x\n");
  auto launches = Run(0, 0, {QStringLiteral("app.ini")});
  // app.ini (Opera, hidden: not installed) and not QorVelko.ini (Firefox
  // Developer Edition) is read: nothing starts, and that is no error.
  EXPECT_TRUE(launches.empty());
  box.WriteFile(QStringLiteral("prog/app.ini"), "[Paths]\nBrowser=8\nURL=x\nHtmlFile=a\n");
  launches = Run(1, 0, {QStringLiteral("-configfile"), box.Path(QStringLiteral("prog/app.ini"))});
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].Name, QStringLiteral("fake-firefox-dev"));
  EXPECT_EQ(launches[0].Args, QStringList{QStringLiteral("http://x/a")});
}

TEST_F(QorVelkoTest, ElectronThroughNpm) {
  struct Case {
    QByteArray build;
    QStringList args;  // empty: nothing started
  };
  const Case cases[] = {
      {"0", {QStringLiteral("start")}},
      {"1", {QStringLiteral("start")}},
      {"0x103", {QStringLiteral("run-script"), QStringLiteral("run-win64")}},
      {"2", {QStringLiteral("run-script"), QStringLiteral("run-win32")}},
      {"4", {}},
      {"7", {}},
  };
  const QString folder = box.Path(QStringLiteral("electron app $(x) & y"));
  QDir().mkpath(folder);
  for (const Case& c : cases) {
    QDir(box.Path(QStringLiteral("log"))).removeRecursively();
    QDir().mkpath(box.Path(QStringLiteral("log")));
    WriteIni("Electron=1\nElectronBuild=" + c.build + "\nHtmlPath=" + folder.toUtf8() + "\n");
    const auto launches = Run(c.args.isEmpty() ? 0 : 1);
    if (c.args.isEmpty() || launches.size() != 1) continue;
    EXPECT_EQ(launches[0].Name, QStringLiteral("npm")) << c.build.toStdString();
    EXPECT_EQ(launches[0].Args, c.args) << c.build.toStdString();
    EXPECT_EQ(launches[0].Cwd, folder) << c.build.toStdString();
  }
}

TEST_F(QorVelkoTest, AFolderWithAQuoteIsRefusedForNpm) {
  WriteIni("Electron=1\nHtmlPath=/tmp/a\" & touch PWNED & \"b\n");
  const auto result = box.RunProgram({});
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_TRUE(result.Err.contains("EQorVelkoWork")) << result.Err.toStdString();
  EXPECT_TRUE(box.Launches(0).empty());
}

TEST_F(QorVelkoTest, DebugManagerTakesEveryBrowsersPage) {
  const QString manager = box.AddFake(QStringLiteral("dbg tools/manager"));
  WriteIni(("Browser=2\nURL=h\nHtmlFile=i.html\nSingleInstance=1\nDebug=1\nDebugManager=" + manager + "\n").toUtf8());
  const auto launches = Run(6);
  ASSERT_EQ(launches.size(), 6u);
  for (int b = 3; b <= 8; ++b) {
    const Launch& l = launches[b - 3];
    EXPECT_EQ(l.Name, QStringLiteral("manager"));
    EXPECT_EQ(l.Args, (QStringList{QStringLiteral("-url:http://h/i.html"), QStringLiteral("-browser:%1").arg(b),
                                   QStringLiteral("-debug")}));
  }
}

TEST_F(QorVelkoTest, AMissingDebugManagerIsAnError) {
  WriteIni("Browser=3\nURL=h\nSingleInstance=1\nDebugManager=/nowhere/QorDbg $(x)\n");
  const auto result = box.RunProgram({});
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_TRUE(result.Err.contains("The Qor DBG manager [/nowhere/QorDbg $(x)] doesn't exist!"))
      << result.Err.toStdString();
  EXPECT_TRUE(box.Launches(0).empty());
}

}  // namespace

namespace {

// What could not be started is said on standard error, a line each, once,
// and the exit code stays as it was: a missing browser, npm, folder or
// opener, and a debug manager that may not run.
TEST_F(QorVelkoTest, WhatCannotStartIsSaidOnStandardError) {
  const QString app = box.Path(QStringLiteral("electron app"));
  const QString gone = box.Path(QStringLiteral("no such folder"));
  const QString manager = box.Path(QStringLiteral("tools/dbg manager"));
  const QByteArray failingOpener =
      "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n";
  const QByteArray brokenOpera =
      "Windows Registry Editor Version 5.00\n"
      "[HKEY_CLASSES_ROOT\\Applications\\opera.exe\\shell\\open\\command]\n@=\"/nonexistent/qor/opera %1\"\n";
  struct Case {
    const char* name;
    QByteArray keys;
    std::function<void()> prepare;
    QByteArray err;
    size_t started;
  };
  const Case cases[] = {
      {"a browser that is not installed", "Browser=6\nURL=h\nHtmlFile=i.html\n", [] {},
       "QorVelko: Cannot start the browser Internet Explorer: it is not installed (no command is registered for "
       "it).\n",
       0},
      {"a browser whose program is gone", "Browser=7\nURL=h\nHtmlFile=i.html\nDebug=1\n",
       [&] { box.WriteFile(QStringLiteral("registry.reg"), brokenOpera); },
       "QorVelko: Cannot start the browser Opera: /nonexistent/qor/opera does not exist.\n", 0},
      {"npm missing", "Electron=1\nHtmlPath=" + app.toUtf8() + "\n",
       [&] {
         QDir().mkpath(app);
         QFile::remove(box.Path(QStringLiteral("bin/npm")));
       },
       "QorVelko: Cannot run \"npm start\" in the folder " + app.toUtf8() + ": npm was not found on PATH.\n", 0},
      {"a folder that does not exist for Electron", "Electron=1\nElectronBuild=2\nHtmlPath=" + gone.toUtf8() + "\n",
       [] {},
       "QorVelko: Cannot run \"npm run-script run-win32\" in the folder " + gone.toUtf8() + ": the folder " +
           gone.toUtf8() + " does not exist.\n",
       0},
      {"a debug manager that may not run", "Browser=3\nURL=h\nSingleInstance=1\nDebugManager=" + manager.toUtf8() + "\n",
       [&] { box.WriteFile(QStringLiteral("tools/dbg manager"), "not a program"); },
       "QorVelko: Cannot start the Qor DBG manager " + manager.toUtf8() + ": " + manager.toUtf8() +
           " may not be run (permission denied: it is not executable).\n",
       0},
      {"All through a debug manager that may not run: said once",
       "Browser=2\nURL=h\nSingleInstance=1\nDebugManager=" + manager.toUtf8() + "\n",
       [&] { box.WriteFile(QStringLiteral("tools/dbg manager"), "not a program"); },
       "QorVelko: Cannot start the Qor DBG manager " + manager.toUtf8() + ": " + manager.toUtf8() +
           " may not be run (permission denied: it is not executable).\n",
       0},
      {"the default browser without an opener", "URL=h\nHtmlFile=i.html\n",
       [&] { QFile::remove(box.Path(QStringLiteral("bin/xdg-open"))); },
       "QorVelko: Cannot open the page in the default browser: xdg-open was not found on PATH.\n", 0},
      {"the default browser, its opener without a handler", "Browser=1\nURL=h\nHtmlFile=i.html\n",
       [&] {
         box.WriteFile(QStringLiteral("bin/xdg-open"), failingOpener);
         QFile::setPermissions(box.Path(QStringLiteral("bin/xdg-open")),
                               QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
       },
       // The opener's own last word, in the runner's sentence.
       "QorVelko: Cannot open the page in the default browser: xdg-open: no method available for opening "
       "'http://h/i.html' (xdg-open exit code 3).\n",
       0},
      {"All: every installed browser starts, the broken one is named", "Browser=2\nURL=h\nHtmlFile=i.html\n",
       [&] { box.WriteFile(QStringLiteral("registry.reg"), brokenOpera); },
       "QorVelko: Cannot start the browser Opera: /nonexistent/qor/opera does not exist.\n", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(box.Path(QStringLiteral("log"))).removeRecursively();
    QDir().mkpath(box.Path(QStringLiteral("log")));
    QFile::remove(box.Path(QStringLiteral("registry.reg")));
    box.AddFake(QStringLiteral("bin/xdg-open"));
    box.AddFake(QStringLiteral("bin/npm"));
    c.prepare();
    WriteIni(c.keys);
    const auto result = box.RunProgram({});
    EXPECT_FALSE(result.TimedOut);
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Err.toStdString(), c.err.toStdString());
    EXPECT_EQ(box.Launches(c.started).size(), c.started);
  }
}

// An opener that fails after a great deal on one line: the runner says its
// last words in one line of a few KiB, after how much came before them.
TEST_F(QorVelkoTest, AnOpenerThatSaysAGreatDealIsSaidInOneShortLine) {
  constexpr qint64 kPrinted = 2'000'000;
  box.WriteFile(QStringLiteral("bin/xdg-open"),
                "#!/bin/sh\n/usr/bin/head -c " + QByteArray::number(kPrinted) +
                    " /dev/zero | /usr/bin/tr '\\0' x >&2\necho ' no method available' >&2\nexit 3\n");
  QFile::setPermissions(box.Path(QStringLiteral("bin/xdg-open")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  WriteIni("Browser=1\nURL=h\nHtmlFile=i.html\n");
  const auto result = box.RunProgram({});
  EXPECT_FALSE(result.TimedOut);
  EXPECT_EQ(result.ExitCode, 0);
  const QStringList lines = QString::fromUtf8(result.Err).split(u'\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 1) << result.Err.left(2000).toStdString();
  const QString said = lines[0];
  EXPECT_LT(said.size(), platform::kLogLineChars + 200);
  const QString note = platform::LeftOutBytesNote(kPrinted + 21 - platform::kKeptTailBytes);
  EXPECT_TRUE(said.startsWith(QStringLiteral("QorVelko: Cannot open the page in the default browser: ") + note +
                              QStringLiteral(" xxx")))
      << said.left(300).toStdString();
  EXPECT_TRUE(said.endsWith(QStringLiteral("xxx no method available (xdg-open exit code 3).")))
      << said.right(300).toStdString();
}

}  // namespace

namespace {

// Every path of the command line and of the ini file, given relative, is
// taken from the runner's working folder: the ini file by each spelling of
// its switch and as the first parameter, the page's folder and file, the
// debug manager and Electron's folder. What is started gets full paths.
TEST_F(QorVelkoTest, RelativePathsAreTakenFromTheWorkingFolder) {
  const QString work = box.Path(QStringLiteral("work"));
  box.WriteFile(QStringLiteral("work/site/index.html"), "<html></html>");
  box.WriteFile(QStringLiteral("work/page.html"), "<html></html>");
  box.AddFake(QStringLiteral("work/tools/dbg"));
  QDir().mkpath(box.Path(QStringLiteral("work/app")));
  const QByteArray pageKeys = "Browser=3\nHtmlPath=site\nHtmlFile=index.html\n";
  struct Case {
    const char* name;
    QStringList args;
    QByteArray keys;  // of work/conf/app.ini
    QString program;
    QStringList launched;
    QString cwd;
  };
  const Case cases[] = {
      {"-configfile NAME", {QStringLiteral("-configfile"), QStringLiteral("conf/app.ini")}, pageKeys,
       QStringLiteral("fake-chrome"), {work + QStringLiteral("/site/index.html")}, work},
      {"-configfile:NAME", {QStringLiteral("-configfile:conf/app.ini")}, pageKeys, QStringLiteral("fake-chrome"),
       {work + QStringLiteral("/site/index.html")}, work},
      {"-configfileNAME", {QStringLiteral("-CONFIGFILEconf/app.ini")}, pageKeys, QStringLiteral("fake-chrome"),
       {work + QStringLiteral("/site/index.html")}, work},
      {"the first parameter", {QStringLiteral("conf/app.ini")}, pageKeys, QStringLiteral("fake-chrome"),
       {work + QStringLiteral("/site/index.html")}, work},
      {"a page file with a folder and no HtmlPath", {QStringLiteral("conf/app.ini")},
       "Browser=4\nHtmlFile=site/index.html\nURLParams=?a\n", QStringLiteral("fake-firefox"),
       {work + QStringLiteral("/site/index.html?a")}, work},
      {"a page file in the working folder", {QStringLiteral("conf/app.ini")}, "Browser=-1\nHtmlFile=page.html\n",
       QStringLiteral("xdg-open"), {work + QStringLiteral("/page.html")}, work},
      {"the debug manager", {QStringLiteral("conf/app.ini")},
       "Browser=3\nHtmlFile=page.html\nSingleInstance=1\nDebugManager=tools/dbg\n", QStringLiteral("dbg"),
       {"-url:" + work + QStringLiteral("/page.html"), QStringLiteral("-browser:3")}, work},
      {"Electron's folder", {QStringLiteral("conf/app.ini")}, "Electron=1\nHtmlPath=app\n", QStringLiteral("npm"),
       {QStringLiteral("start")}, work + QStringLiteral("/app")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(box.Path(QStringLiteral("log"))).removeRecursively();
    QDir().mkpath(box.Path(QStringLiteral("log")));
    box.WriteFile(QStringLiteral("work/conf/app.ini"), "[Paths]\n" + c.keys);
    const auto launches = Run(1, 0, c.args);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].Name, c.program);
    EXPECT_EQ(launches[0].Args, c.launched);
    EXPECT_EQ(launches[0].Cwd, c.cwd);
  }
}

// The runner does not wait for an opener that runs its handler in the
// foreground (as the generic desktop opener does with a browser that was not
// open) beyond a short while, and what the opener started outlives the
// runner: it writes to its standard output and error after the runner has
// ended and the pipes the runner was given are closed, and goes on.
TEST_F(QorVelkoTest, WhatTheOpenerStartedOutlivesTheRunner) {
  const QString mark = box.Path(QStringLiteral("mark"));
  const QString openerPid = box.Path(QStringLiteral("opener.pid"));
  box.WriteFile(QStringLiteral("bin/xdg-open"),
                "#!/bin/sh\n"
                "runner=$PPID\n"
                "( while kill -0 $runner 2>/dev/null; do /bin/sleep 0.05; done\n"
                "  echo 'the browser has something to say' >&2\n"
                "  echo 'and something to show'\n"
                "  echo alive > '" + QFile::encodeName(mark) + "' ) &\n"
                "echo $$ > '" + QFile::encodeName(openerPid) + "'\n"
                "exec /bin/sleep 60\n");
  QFile::setPermissions(box.Path(QStringLiteral("bin/xdg-open")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  WriteIni("Browser=1\nURL=h\nHtmlFile=i.html\n");
  QElapsedTimer clock;
  clock.start();
  const auto result = box.RunProgram({}, QStringLiteral("prog/QorVelko"), true);
  const qint64 took = clock.elapsed();
  EXPECT_FALSE(result.TimedOut);
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(result.Err, QByteArray());
  // The opener's answer is due only after five seconds; the runner does not
  // wait for it.
  EXPECT_LT(took, qor::web::ShellOpenAnswerMs);
  EXPECT_TRUE(testutil::WaitUntil([&] { return QFileInfo::exists(mark); }))
      << "the opener's child did not live to write after the runner ended";
  QFile pidFile(openerPid);
  if (pidFile.open(QIODevice::ReadOnly)) {
    const pid_t pid = pidFile.readAll().trimmed().toInt();
    if (pid > 0) kill(pid, SIGKILL);
  }
}

}  // namespace

namespace {

// Whether this test program ignores ASignal, as its children then do.
bool IgnoredHere(int ASignal) {
  struct sigaction action {};
  return sigaction(ASignal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

// Whether the "SigIgn" mask of /proc (hexadecimal) holds ASignal.
bool MaskHolds(const QString& AMask, int ASignal) {
  bool ok = false;
  const qulonglong mask = AMask.toULongLong(&ok, 16);
  return ok && (mask >> (ASignal - 1)) & 1u;
}

// Every program the runner starts and does not wait for is the user's: the
// runner run as a terminal's job through pipes (`QorVelko app.ini | cat`)
// ends its output as soon as it has ended although they all run on; Ctrl+C
// and a closed terminal (SIGINT and SIGHUP to the runner's group) after that
// leave them running, writing to their output and error output without a
// failure; they hold no descriptor of ours, no blocked signal, and the
// hang-up that nohup ignored for the runner stays ignored for them.
TEST_F(QorVelkoTest, WhatItStartsIsTheUsers) {
  const QString manager = box.AddFake(QStringLiteral("dbg/manager"));
  box.AddFake(QStringLiteral("bin/opened-browser"));
  // The desktop's opener runs the browser and returns, as xdg-open does
  // when it hands the page to a browser that was not open yet.
  box.WriteFile(QStringLiteral("bin/xdg-open"), "#!/bin/sh\n\"${0%/*}/opened-browser\" \"$@\" &\nexit 0\n");
  QFile::setPermissions(box.Path(QStringLiteral("bin/xdg-open")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QString electron = box.Path(QStringLiteral("electron"));
  QDir().mkpath(electron);
  struct Case {
    const char* way;
    QByteArray ini;
    QString program;  // the name the started program was called by
    bool direct;      // started by the runner itself, not by the opener
    QStringList via;
  };
  const QStringList nohup{QStringLiteral("/usr/bin/nohup")};
  const Case cases[] = {
      {"a browser by its command", "Browser=3\nURL=h\nHtmlFile=i.html\n", QStringLiteral("fake-chrome"), true, {}},
      {"the desktop's opener and its browser", "Browser=1\nURL=h\nHtmlFile=i.html\n", QStringLiteral("opened-browser"),
       false, {}},
      {"npm for Electron", "Electron=1\nElectronBuild=0\nHtmlPath=" + electron.toUtf8() + "\n", QStringLiteral("npm"),
       true, {}},
      {"the debug manager",
       ("Browser=3\nURL=h\nHtmlFile=i.html\nSingleInstance=1\nDebugManager=" + manager + "\n").toUtf8(),
       QStringLiteral("manager"), true, {}},
      {"a browser by its command under nohup", "Browser=4\nURL=h\nHtmlFile=i.html\n", QStringLiteral("fake-firefox"),
       true, nohup},
  };
  if (!QFileInfo(nohup[0]).isExecutable()) GTEST_SKIP() << "no nohup here (Debian package coreutils)";
  qputenv("QOR_FAKE_LINGER_MS", "5000");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.way);
    WriteIni(c.ini);
    const auto result = box.RunProgram({}, QStringLiteral("prog/QorVelko"), true, true, c.via);
    EXPECT_FALSE(result.TimedOut);
    EXPECT_EQ(result.ExitCode, 0) << result.Err.toStdString();
    EXPECT_TRUE(result.PipesEnded) << "the runner's output stayed open after its end";
    // Ctrl+C, then the terminal closed.
    kill(-result.Pid, SIGINT);
    kill(-result.Pid, SIGHUP);
  }
  qunsetenv("QOR_FAKE_LINGER_MS");
  ASSERT_TRUE(testutil::WaitUntil([&] { return box.States().size() >= std::size(cases); }));
  const auto states = box.States();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.way);
    const auto state = std::find_if(states.begin(), states.end(), [&](const auto& s) { return s.Name == c.program; });
    ASSERT_NE(state, states.end());
    const auto value = [&](const char* AName) { return state->Values.at(QString::fromLatin1(AName)); };
    EXPECT_NE(value("sid").toInt(), getsid(0));
    EXPECT_EQ(value("SigBlk").toULongLong(nullptr, 16), 0u);
    EXPECT_EQ(MaskHolds(value("SigIgn"), SIGHUP), !c.via.isEmpty() || IgnoredHere(SIGHUP));
    EXPECT_EQ(MaskHolds(value("SigIgn"), SIGPIPE), IgnoredHere(SIGPIPE));
    if (c.direct) {
      EXPECT_EQ(value("own-session"), QStringLiteral("yes"));
      EXPECT_EQ(value("extra-fds"), QString());
      EXPECT_EQ(value("fd0"), QStringLiteral("/dev/null"));
      EXPECT_EQ(value("fd1"), QStringLiteral("/dev/null"));
      EXPECT_EQ(value("fd2"), QStringLiteral("/dev/null"));
    } else {
      // The opener's pipe, read while it ran and drained after its end.
      EXPECT_EQ(value("fd1"), QStringLiteral("pipe"));
    }
    EXPECT_TRUE(testutil::WaitUntil([&] { return !box.Lived(state->Pid).isEmpty(); }, 30000))
        << "it did not live to its end";
    EXPECT_EQ(box.Lived(state->Pid), "failed=0\n");
  }
}

}  // namespace
