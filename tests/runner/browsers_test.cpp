// Browser discovery over registry files and desktop entries of a sandbox.
#include <memory>
#include <mutex>
#include <utility>

#include "compiler/browsers.h"

#include <gtest/gtest.h>

#include "sandbox.h"
#include "tests/compiler/qstring_printer.h"

namespace {

using namespace qor::web;
using qor::vk::testing::Sandbox;
using qor::vk::testing::SandboxScope;

// ExtractExecutable keeps a quoted program with its quotes, and cuts an unquoted one after ".exe";
// a command without ".exe" stays whole, so its placeholder is kept.
TEST(BrowsersTest, ExtractExecutableKeepsTheProgramPart) {
  struct Case {
    QString command;
    QString expected;
  };
  const Case cases[] = {
      {QStringLiteral("\"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe\" --single-argument %1"),
       QStringLiteral("\"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe\"")},
      {QStringLiteral("C:\\PROGRA~1\\OPERA\\OPERA.EXE %1"), QStringLiteral("C:\\PROGRA~1\\OPERA\\OPERA.EXE")},
      {QStringLiteral("C:\\x\\iexplore.exe"), QStringLiteral("C:\\x\\iexplore.exe")},
      {QStringLiteral("\"C:\\x\\a.exe\""), QStringLiteral("\"C:\\x\\a.exe\"")},
      {QStringLiteral("/usr/bin/firefox"), QStringLiteral("/usr/bin/firefox")},
      // Without ".exe" the command stays whole: the placeholder marks the URL's place.
      {QStringLiteral("/usr/bin/firefox %u"), QStringLiteral("/usr/bin/firefox %u")},
      {QStringLiteral("\"/opt/my browser/run\" --new-tab  \"%1\" x"),
       QStringLiteral("\"/opt/my browser/run\" --new-tab  \"%1\" x")},
      {QStringLiteral("\"/opt/100 %x/run\""), QStringLiteral("\"/opt/100 %x/run\"")},
      {QString(), QString()},
  };
  // The command is printed with each failure, since the cases have no names.
  for (const Case& c : cases) EXPECT_EQ(ExtractExecutable(c.command), c.expected) << c.command.toStdString();
}

// The argument vector a browser is started with: the address in the place
// the command marks, once, and never where the browser would read a switch.
TEST(BrowsersTest, TheAddressGoesWhereTheCommandMarksItsPlace) {
  // The address carries "%1", "%s" and a blank on purpose: each case must give it back unchanged,
  // so BrowserArguments never looks for placeholders inside it.
  const QString url = QStringLiteral("http://h/a b?x=%1&y=%s");
  struct Case {
    QString command;
    QString address;
    QStringList args;
  };
  // The program loses its quotes, a placeholder is replaced even inside a word ("--app=%s"), only
  // the first placeholder takes the address and later ones are dropped, "%%1" becomes a plain
  // "%1", an unknown "%f" goes, a command without a placeholder gets the address at the end, and
  // "run.cmd" is started as "run".
  const Case cases[] = {
      {QStringLiteral("\"/x/my browser/br\" --flag \"%1\""), url, {"/x/my browser/br", "--flag", url}},
      {QStringLiteral("br --app=%s"), url, {"br", "--app=" + url}},
      {QStringLiteral("br %1 %1"), url, {"br", url}},
      {QStringLiteral("br %U --new-window %u"), url, {"br", url, "--new-window"}},
      {QStringLiteral("br '%L' --x=%f"), url, {"br", url}},
      {QStringLiteral("br --app=\"%1\" --x=%%1"), url, {"br", "--app=" + url, "--x=%1"}},
      {QStringLiteral("br %F"), url, {"br", url}},
      {QStringLiteral("br %*"), url, {"br", url}},
      {QStringLiteral("br --flag"), url, {"br", "--flag", url}},
      // No placeholder: "%10", "%x", a "%" at the end, the program's own name.
      {QStringLiteral("br %10 %x 100%"), url, {"br", "%10", "%x", "100%", url}},
      {QStringLiteral("\"/opt/100 %1/br\""), url, {"/opt/100 %1/br", url}},
      // An address that would read as a switch is a relative path.
      {QStringLiteral("br %1"), QStringLiteral("-Unit1/Project1.html"), {"br", "./-Unit1/Project1.html"}},
      {QStringLiteral("br"), QStringLiteral("--user-data-dir=/tmp/x"), {"br", "./--user-data-dir=/tmp/x"}},
      {QStringLiteral("br"), QStringLiteral("/p/-x.html"), {"br", "/p/-x.html"}},
      // Chromium trims blanks off an argument before it looks for a switch,
      // and the opener finds no scheme after them: they go.
      {QStringLiteral("br %1"), QStringLiteral(" \t--user-data-dir=/tmp/x"), {"br", "./--user-data-dir=/tmp/x"}},
      {QStringLiteral("br"), QStringLiteral("  http://h/i.html"), {"br", "http://h/i.html"}},
      {QStringLiteral("run.cmd %1"), url, {"run", url}},
  };
  for (const Case& c : cases) {
    // Only the whole argument vector is compared, so the order of the arguments counts as much as
    // their text.
    EXPECT_EQ(BrowserArguments(c.command, c.address), c.args) << c.command.toStdString();
  }
}

TEST(BrowsersTest, WhatIsAUrl) {
  struct Case {
    QString text;
    bool url;
  };
  // A scheme must start with a letter and have more than one letter before the colon:
  // "about:blank" and "localhost:2001/qor" are URLs, the drive "C:/p.html" and "1a:b" are not, and
  // text without a colon never is.
  const Case cases[] = {
      {QStringLiteral("http://h/p.html"), true},   {QStringLiteral("file:///p.html"), true},
      {QStringLiteral("about:blank"), true},       {QStringLiteral("microsoft-edge:http://h"), true},
      {QStringLiteral("localhost:2001/qor"), true}, {QStringLiteral("C:/p.html"), false},
      {QStringLiteral("-Unit1/Project1.html"), false}, {QStringLiteral("/p/x.html"), false},
      {QStringLiteral("Project1.html"), false},     {QStringLiteral("1a:b"), false},
      {QStringLiteral("ab"), false},                {QString(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsUrl(c.text), c.url) << c.text.toStdString();
}

TEST(BrowsersTest, CommandsFromTheRegistryFile) {
  Sandbox box;  // no desktop browsers: only the file speaks
  // The file uses the export syntax, with backslashes and quotes escaped inside each value; the
  // MSEdgeHTM key has no shell\open\command below it.
  box.WriteFile(QStringLiteral("registry.reg"),
                "Windows Registry Editor Version 5.00\n"
                "[HKEY_CLASSES_ROOT\\ChromeHTML\\shell\\open\\command]\n"
                "@=\"\\\"C:\\\\Program Files\\\\Google\\\\Chrome\\\\Application\\\\chrome.exe\\\" --single-argument %1\"\n"
                "[HKEY_CLASSES_ROOT\\Applications\\opera.exe\\shell\\open\\command]\n"
                "@=\"C:\\\\PROGRA~1\\\\OPERA\\\\OPERA.EXE %1\"\n"
                "[HKEY_CLASSES_ROOT\\MSEdgeHTM]\n");
  SandboxScope scope(box);
  const QString chrome = QStringLiteral("\"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe\"");
  // Chrome's registered command is cut to its quoted program, so "--single-argument %1" is not
  // part of the result.
  EXPECT_EQ(GetChromeCommand(false), chrome);
  // Debug mode adds the developer-tools switch after the program.
  EXPECT_EQ(GetChromeCommand(true), chrome + QStringLiteral(" --auto-open-devtools-for-tabs"));
  EXPECT_EQ(GetOperaCommand(), QStringLiteral("C:\\PROGRA~1\\OPERA\\OPERA.EXE"));
  // A key without the command, and a missing key, are no browser.
  EXPECT_EQ(GetEdgeCommand(false), QString());
  // In debug mode the switch is still returned for Edge, even though no command was found, which
  // is why the result starts with a blank.
  EXPECT_EQ(GetEdgeCommand(true), QStringLiteral(" --auto-open-devtools-for-tabs"));
  EXPECT_FALSE(IsChromiumEdgeInstalled());
  EXPECT_EQ(GetIExploreCommand(), QString());
  // A key path that is not in the file gives an empty command.
  EXPECT_EQ(GetShellOpenCommand(QStringLiteral("nothing\\shell\\open\\command")), QString());
}

// Debug mode's developer-tools switch goes before the address's place or
// what ends the switches, never right after the program (which may start
// the browser through another), as the command's words are split.
TEST(BrowsersTest, TheDevToolsSwitchGoesBeforeTheAddressPlace) {
  const QString url = QStringLiteral("http://h/i.html");
  const QString devTools = QStringLiteral("--auto-open-devtools-for-tabs");
  struct Case {
    QString command;  // registered
    QStringList args;
  };
  // Examples: "br --app=\"%1\"" gets the switch before "--app"; with "--" after the address word,
  // it still goes before the address word; "/usr/bin/env A=%%1 br %U" and the flatpak command get
  // it just before %U; a program path with "%1" inside is no place mark, so the switch goes before
  // the appended address.
  const Case cases[] = {
      {QStringLiteral("br --app=\"%1\""), {"br", devTools, "--app=" + url}},
      {QStringLiteral("br --x=%%1 \"%1\""), {"br", "--x=%1", devTools, url}},
      {QStringLiteral("br \"--title=a %1 b\" --"), {"br", devTools, "--title=a " + url + " b", "--"}},
      {QStringLiteral("br --x=\"a -- b\" -- %1"), {"br", "--x=a -- b", devTools, "--", url}},
      {QStringLiteral("/usr/bin/env A=%%1 br %U"), {"/usr/bin/env", "A=%1", "br", devTools, url}},
      {QStringLiteral("flatpak run --command=br org.x.Br %U"),
       {"flatpak", "run", "--command=br", "org.x.Br", devTools, url}},
      {QStringLiteral("\"/opt/a %1/br\" --incognito"), {"/opt/a %1/br", "--incognito", devTools, url}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.toStdString());
    Sandbox box;
    QString escaped = c.command;
    // Backslashes are doubled first, so the backslashes added in front of quotes are not doubled
    // as well; the command then survives the .reg syntax unchanged, as the ASSERT checks.
    escaped.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    box.WriteFile(QStringLiteral("registry.reg"),
                  ("REGEDIT4\n[HKEY_CLASSES_ROOT\\ChromeHTML\\shell\\open\\command]\n@=\"" + escaped + "\"\n").toUtf8());
    SandboxScope scope(box);
    ASSERT_EQ(GetChromeCommand(false), c.command);
    EXPECT_EQ(BrowserArguments(GetChromeCommand(true), url), c.args) << GetChromeCommand(true).toStdString();
  }
}

TEST(BrowsersTest, FirefoxEditionsComeFromApplicationIni) {
  Sandbox box;
  // Each fake program sits in its own folder, next to the application.ini copied from the
  // fixtures, since that file tells the editions apart.
  const QString regular = box.AddFake(QStringLiteral("ff/firefox"));
  QFile::copy(QStringLiteral(QOR_FIXTURES_DIR "/runner/firefox/application.ini"), box.Path(QStringLiteral("ff/application.ini")));
  const QString dev = box.AddFake(QStringLiteral("ff dev/firefox"));
  QFile::copy(QStringLiteral(QOR_FIXTURES_DIR "/runner/firefox-dev/application.ini"),
              box.Path(QStringLiteral("ff dev/application.ini")));
  // The first key ends in an unreadable id, the broken key has no command, and the developer
  // edition's path has a blank, so it is quoted.
  box.WriteFile(QStringLiteral("registry.reg"),
                ("REGEDIT4\n"
                 "[HKEY_CLASSES_ROOT\\FirefoxHTML-308046B0AF4A39CB\\shell\\open\\command]\n"
                 "@=\"" + regular + " %1\"\n"
                 "[HKEY_CLASSES_ROOT\\FirefoxHTML-Broken]\n"
                 "[HKEY_CLASSES_ROOT\\FirefoxHTML-DEV\\shell\\open\\command]\n"
                 "@=\"\\\"" + dev + "\\\" -osint -url %1\"\n").toUtf8());
  SandboxScope scope(box);
  // Firefox commands come back whole with their "%1", as they have no ".exe" to cut at.
  EXPECT_EQ(GetFirefoxCommand(), regular + QStringLiteral(" %1"));
  EXPECT_EQ(GetFirefoxDeveloperEditionCommand(), u'"' + dev + QStringLiteral("\" -osint -url %1"));
  EXPECT_FALSE(IsFirefoxDeveloperEdition(regular));
  // IsFirefoxDeveloperEdition takes the program quoted or bare; an empty text or a program that
  // does not exist is no developer edition.
  EXPECT_TRUE(IsFirefoxDeveloperEdition(u'"' + dev + u'"'));
  EXPECT_FALSE(IsFirefoxDeveloperEdition(QString()));
  EXPECT_FALSE(IsFirefoxDeveloperEdition(QStringLiteral("\"C:\\nowhere\\firefox.exe\"")));
}

TEST(BrowsersTest, OnlyARegularFirefoxInstalled) {
  Sandbox box;
  const QString regular = box.AddFake(QStringLiteral("ff/firefox"));
  box.WriteFile(QStringLiteral("registry.reg"),
                ("REGEDIT4\n[HKEY_CLASSES_ROOT\\FirefoxHTML-1234\\shell\\open\\command]\n@=\"" + regular + "\"\n")
                    .toUtf8());
  SandboxScope scope(box);
  // No application.ini stands next to this program, so the only install counts as a regular
  // edition and no developer edition is found.
  EXPECT_EQ(GetFirefoxCommand(), regular);  // no application.ini: a regular edition
  EXPECT_EQ(GetFirefoxDeveloperEditionCommand(), QString());
}

TEST(BrowsersTest, DefaultBrowserByProgId) {
  struct Case {
    const char* progId;  // nullptr: no UserChoice key
    TQorBrowserEnum expected;
  };
  const Case cases[] = {
      {"ChromeHTML", TQorBrowserEnum::tbnChrome},
      {"MSEdgeHTM", TQorBrowserEnum::tbnEdge},
      {"FirefoxURL-308046B0AF4A39CB", TQorBrowserEnum::tbnFirefox},
      {"FirefoxHTML-DEV", TQorBrowserEnum::tbnFirefoxDeveloperEdition},
      {"IE.HTTP.iexplore", TQorBrowserEnum::tbnIExplore},
      {"OperaEdgeThing", TQorBrowserEnum::tbnOpera},  // opera is tested before edge
      {"SomethingElse", TQorBrowserEnum::tbnDefault},
      {"", TQorBrowserEnum::tbnDefault},
      {nullptr, TQorBrowserEnum::tbnDefault},
  };
  for (const Case& c : cases) {
    Sandbox box;
    const QString dev = box.AddFake(QStringLiteral("dev/firefox"));
    QFile::copy(QStringLiteral(QOR_FIXTURES_DIR "/runner/firefox-dev/application.ini"),
                box.Path(QStringLiteral("dev/application.ini")));
    // Each case registers a developer edition with its application.ini, so a FirefoxHTML-DEV
    // ProgId can be told apart from a regular Firefox.
    QByteArray reg = "REGEDIT4\n[HKEY_CLASSES_ROOT\\FirefoxHTML-DEV\\shell\\open\\command]\n@=\"" + dev.toUtf8() + " %1\"\n";
    // Without a progId, no UserChoice key is written at all, which is not the same as a key with
    // an empty ProgId; both give tbnDefault.
    if (c.progId) {
      reg += "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\http\\UserChoice]\n"
             "\"ProgId\"=\"" + QByteArray(c.progId) + "\"\n";
    }
    box.WriteFile(QStringLiteral("registry.reg"), reg);
    SandboxScope scope(box);
    EXPECT_EQ(GetDefaultBrowser(), c.expected) << (c.progId ? c.progId : "(no key)");
  }
}

TEST(BrowsersTest, DesktopBrowsersAreFound) {
  Sandbox box;
  box.AddBrowsers();
  box.SetDefaultBrowser(QStringLiteral("firefox-devedition.desktop"));
  SandboxScope scope(box);
  // The command of a desktop browser keeps its %U, as the entries have no ".exe" to cut at.
  EXPECT_EQ(GetChromeCommand(false), box.Path(QStringLiteral("bin/fake-chrome %U")));
  EXPECT_TRUE(IsChromiumEdgeInstalled());
  // The links on PATH lead to the folders that hold application.ini.
  EXPECT_EQ(GetFirefoxCommand(), box.Path(QStringLiteral("bin/fake-firefox %u")));
  EXPECT_EQ(GetFirefoxDeveloperEditionCommand(), box.Path(QStringLiteral("bin/fake-firefox-dev %u")));
  EXPECT_EQ(GetDefaultBrowser(), TQorBrowserEnum::tbnFirefoxDeveloperEdition);
  // Opera's desktop entry is hidden, so it counts as not installed.
  EXPECT_EQ(GetOperaCommand(), QString());  // hidden entry

  // The default is changed after the scope is made and is seen by the next lookup; an unknown
  // desktop file gives tbnDefault, and chromium.desktop counts as Chrome.
  box.SetDefaultBrowser(QStringLiteral("org.gnome.Epiphany.desktop"));
  EXPECT_EQ(GetDefaultBrowser(), TQorBrowserEnum::tbnDefault);
  box.SetDefaultBrowser(QStringLiteral("chromium.desktop"));
  EXPECT_EQ(GetDefaultBrowser(), TQorBrowserEnum::tbnChrome);
}

TEST(BrowsersTest, ExecutableExistsAndPCharOrNil) {
  Sandbox box;
  const QString program = box.AddFake(QStringLiteral("my dir/prog"));
  // The program is found whether the text is bare, quoted, or quoted with switches after it; a
  // blank in the folder name does not split it.
  EXPECT_TRUE(ExecutableExists(program));
  EXPECT_TRUE(ExecutableExists(u'"' + program + u'"'));
  EXPECT_TRUE(ExecutableExists(u'"' + program + QStringLiteral("\" --switch")));
  EXPECT_FALSE(ExecutableExists(QString()));
  // Empty quotes, a folder and a missing file are each no program.
  EXPECT_FALSE(ExecutableExists(QStringLiteral("\"\"")));
  EXPECT_FALSE(ExecutableExists(box.Path(QStringLiteral("my dir"))));  // a folder is no program
  EXPECT_FALSE(ExecutableExists(program + QStringLiteral("-missing")));

  const QString text = QStringLiteral("x");
  EXPECT_EQ(PCharOrNil(QString()), nullptr);
  // PCharOrNil gives nullptr for a null string and otherwise the string's own data.
  EXPECT_EQ(PCharOrNil(text), text.constData());
}


// The desktop's opener as a script that fails as xdg-open does without a
// handler: its complaints on standard error, then exit code 3.
const QByteArray kFailingOpener =
    "#!/bin/sh\necho 'www-browser: not found' >&2\n"
    "echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n";

void MakeExecutable(Sandbox& ABox, const QString& ARel, const QByteArray& AText) {
  ABox.WriteFile(ARel, AText);
  // The owner gets read, write and execute only, enough for the script to be run as the opener.
  QFile::setPermissions(ABox.Path(ARel), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A launch names every browser that could not start, once, in one text,
// and starts all the others: the default browser's opener, a chosen
// browser, and All, where a browser that is not installed is no failure.
TEST(BrowsersTest, ALaunchNamesWhatCouldNotStart) {
  // The address holds blanks, both kinds of quote and "&", to check that each started program gets
  // it as one argument, unchanged.
  const QString url = QStringLiteral("http://localhost:2001/qor-Unit1/Project1.html?a=1&b=\"2\" 'c'");
  // The failure keeps only the opener's last complaint, not the "www-browser" line written before
  // it, and adds its exit code in brackets.
  const QString noMethod = "xdg-open: no method available for opening '" + url + "' (xdg-open exit code 3)";
  enum class Opener { Failing, Missing, Working };
  struct Case {
    const char* name;
    TQorBrowserEnum browser;
    bool browsers;   // the fixture's desktop browsers are installed
    Opener opener;
    QByteArray registry;  // more keys
    QString says;         // at once
    QStringList started;  // the programs that got the URL, sorted
    QString late{};       // the opener's failure, later, from its own thread
  };
  const QByteArray brokenOpera =
      "[HKEY_CLASSES_ROOT\\Applications\\opera.exe\\shell\\open\\command]\n@=\"/nonexistent/qor/opera %1\"\n";
  const QString all = QStringLiteral("Chrome, Firefox, Edge, Internet Explorer, Opera, Firefox Developer Edition");
  // A failing opener reports nothing at once but later through the callback; a missing opener is
  // reported at once; Edge without a program is opened by the opener with "microsoft-edge:" in
  // front of the address; All skips what is not installed without a word, but names a broken Opera
  // after starting the others, and only when nothing at all is installed does it list every
  // browser of All.
  const Case cases[] = {
      {"the default browser, its opener without a handler", TQorBrowserEnum::tbnDefault, false, Opener::Failing, {},
       QString(), {}, "Cannot open the page in the default browser: " + noMethod + "."},
      {"the default browser, no opener", TQorBrowserEnum::tbnDefault, false, Opener::Missing, {},
       QStringLiteral("Cannot open the page in the default browser: xdg-open was not found on PATH."), {}},
      {"the default browser through a working opener", TQorBrowserEnum::tbnDefault, false, Opener::Working, {},
       QString(), {QStringLiteral("xdg-open")}},
      {"no browser chosen, no opener", TQorBrowserEnum::tbnNull, false, Opener::Missing, {},
       QStringLiteral("Cannot open the page with the desktop's opener: xdg-open was not found on PATH."), {}},
      {"a chosen browser that is not installed", TQorBrowserEnum::tbnIExplore, true, Opener::Working, {},
       QStringLiteral("Cannot start the browser Internet Explorer: it is not installed (no command is registered for it)."),
       {}},
      {"a chosen browser whose program is gone", TQorBrowserEnum::tbnOpera, false, Opener::Working, brokenOpera,
       QStringLiteral("Cannot start the browser Opera: /nonexistent/qor/opera does not exist."), {}},
      {"Edge without its program, by its old URL scheme", TQorBrowserEnum::tbnEdge, false, Opener::Failing, {},
       QString(), {},
       "Cannot start the browser Edge: xdg-open: no method available for opening 'microsoft-edge:" + url +
           "' (xdg-open exit code 3)."},
      {"All: every installed browser, nothing said of the others", TQorBrowserEnum::tbnAll, true, Opener::Failing, {},
       QString(),
       {QStringLiteral("fake edge"), QStringLiteral("fake-chrome"), QStringLiteral("fake-firefox"),
        QStringLiteral("fake-firefox-dev")}},
      {"All: one that fails is named after the others started", TQorBrowserEnum::tbnAll, true, Opener::Failing,
       brokenOpera, QStringLiteral("Cannot start the browser Opera: /nonexistent/qor/opera does not exist."),
       {QStringLiteral("fake edge"), QStringLiteral("fake-chrome"), QStringLiteral("fake-firefox"),
        QStringLiteral("fake-firefox-dev")}},
      {"All: none installed", TQorBrowserEnum::tbnAll, false, Opener::Working, {},
       "None of the browsers of All is installed (" + all + ").", {}},
      {"All: none installed but one that fails", TQorBrowserEnum::tbnAll, false, Opener::Working, brokenOpera,
       QStringLiteral("Cannot start the browser Opera: /nonexistent/qor/opera does not exist."), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    if (c.browsers) box.AddBrowsers();
    if (c.opener == Opener::Working) box.AddFake(QStringLiteral("bin/xdg-open"));
    if (c.opener == Opener::Failing) MakeExecutable(box, QStringLiteral("bin/xdg-open"), kFailingOpener);
    // Every case writes a registry file, even an empty one, and a case's extra keys go after the
    // header.
    box.WriteFile(QStringLiteral("registry.reg"), "Windows Registry Editor Version 5.00\n" + c.registry);
    SandboxScope scope(box);
    // The callback holds its own reference to the shared pair, so the pair stays alive while a
    // later failure is reported from another thread, and the mutex keeps that append apart from
    // the reads below.
    const auto late = std::make_shared<std::pair<std::mutex, QStringList>>();
    EXPECT_EQ(LaunchBrowsers(c.browser, url, false,
                             [late](const QString& AFailure) {
                               const std::lock_guard lock(late->first);
                               late->second.append(AFailure);
                             }),
              c.says);
    const auto lateSaid = [&] {
      const std::lock_guard lock(late->first);
      return late->second;
    };
    QStringList started;
    // Launches is given how many starts to expect, and each started program must get the address
    // as its last argument, whatever its command put before it.
    for (const auto& launch : box.Launches(static_cast<size_t>(c.started.size()))) {
      started.append(launch.Name);
      EXPECT_EQ(launch.Args.last(), url) << launch.Name.toStdString();
    }
    EXPECT_EQ(started, c.started);
    // The wait happens only when a later failure is expected; then exactly that one text must have
    // arrived, and otherwise none.
    if (!c.late.isEmpty()) testutil::WaitUntil([&] { return !lateSaid().isEmpty(); });
    EXPECT_EQ(lateSaid(), c.late.isEmpty() ? QStringList() : QStringList{c.late});
  }
}

}  // namespace
