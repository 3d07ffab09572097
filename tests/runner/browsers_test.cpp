// Browser discovery over registry files and desktop entries of a sandbox.
#include "compiler/browsers.h"

#include <gtest/gtest.h>

#include "sandbox.h"

namespace {

using namespace qor::web;
using qor::vk::testing::Sandbox;
using qor::vk::testing::SandboxScope;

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
      // Without ".exe" the arguments end before the URL's placeholder.
      {QStringLiteral("/usr/bin/firefox %u"), QStringLiteral("/usr/bin/firefox")},
      {QStringLiteral("\"/opt/my browser/run\" --new-tab  %1 x"), QStringLiteral("\"/opt/my browser/run\" --new-tab")},
      {QStringLiteral("\"/opt/100 %x/run\""), QStringLiteral("\"/opt/100 %x/run\"")},
      {QString(), QString()},
  };
  for (const Case& c : cases) EXPECT_EQ(ExtractExecutable(c.command), c.expected) << c.command.toStdString();
}

TEST(BrowsersTest, CommandsFromTheRegistryFile) {
  Sandbox box;  // no desktop browsers: only the file speaks
  box.WriteFile(QStringLiteral("registry.reg"),
                "Windows Registry Editor Version 5.00\n"
                "[HKEY_CLASSES_ROOT\\ChromeHTML\\shell\\open\\command]\n"
                "@=\"\\\"C:\\\\Program Files\\\\Google\\\\Chrome\\\\Application\\\\chrome.exe\\\" --single-argument %1\"\n"
                "[HKEY_CLASSES_ROOT\\Applications\\opera.exe\\shell\\open\\command]\n"
                "@=\"C:\\\\PROGRA~1\\\\OPERA\\\\OPERA.EXE %1\"\n"
                "[HKEY_CLASSES_ROOT\\MSEdgeHTM]\n");
  SandboxScope scope(box);
  const QString chrome = QStringLiteral("\"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe\"");
  EXPECT_EQ(GetChromeCommand(false), chrome);
  EXPECT_EQ(GetChromeCommand(true), chrome + QStringLiteral(" --auto-open-devtools-for-tabs"));
  EXPECT_EQ(GetOperaCommand(), QStringLiteral("C:\\PROGRA~1\\OPERA\\OPERA.EXE"));
  // A key without the command, and a missing key, are no browser.
  EXPECT_EQ(GetEdgeCommand(false), QString());
  EXPECT_EQ(GetEdgeCommand(true), QStringLiteral(" --auto-open-devtools-for-tabs"));
  EXPECT_FALSE(IsChromiumEdgeInstalled());
  EXPECT_EQ(GetIExploreCommand(), QString());
  EXPECT_EQ(GetShellOpenCommand(QStringLiteral("nothing\\shell\\open\\command")), QString());
}

TEST(BrowsersTest, FirefoxEditionsComeFromApplicationIni) {
  Sandbox box;
  const QString regular = box.AddFake(QStringLiteral("ff/firefox"));
  QFile::copy(QStringLiteral(QOR_FIXTURES_DIR "/runner/firefox/application.ini"), box.Path(QStringLiteral("ff/application.ini")));
  const QString dev = box.AddFake(QStringLiteral("ff dev/firefox"));
  QFile::copy(QStringLiteral(QOR_FIXTURES_DIR "/runner/firefox-dev/application.ini"),
              box.Path(QStringLiteral("ff dev/application.ini")));
  box.WriteFile(QStringLiteral("registry.reg"),
                ("REGEDIT4\n"
                 "[HKEY_CLASSES_ROOT\\FirefoxHTML-308046B0AF4A39CB\\shell\\open\\command]\n"
                 "@=\"" + regular + " %1\"\n"
                 "[HKEY_CLASSES_ROOT\\FirefoxHTML-Broken]\n"
                 "[HKEY_CLASSES_ROOT\\FirefoxHTML-DEV\\shell\\open\\command]\n"
                 "@=\"\\\"" + dev + "\\\" -osint -url %1\"\n").toUtf8());
  SandboxScope scope(box);
  EXPECT_EQ(GetFirefoxCommand(), regular);
  EXPECT_EQ(GetFirefoxDeveloperEditionCommand(), u'"' + dev + QStringLiteral("\" -osint -url"));
  EXPECT_FALSE(IsFirefoxDeveloperEdition(regular));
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
    QByteArray reg = "REGEDIT4\n[HKEY_CLASSES_ROOT\\FirefoxHTML-DEV\\shell\\open\\command]\n@=\"" + dev.toUtf8() + " %1\"\n";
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
  EXPECT_EQ(GetChromeCommand(false), box.Path(QStringLiteral("bin/fake-chrome")));
  EXPECT_TRUE(IsChromiumEdgeInstalled());
  // The links on PATH lead to the folders that hold application.ini.
  EXPECT_EQ(GetFirefoxCommand(), box.Path(QStringLiteral("bin/fake-firefox")));
  EXPECT_EQ(GetFirefoxDeveloperEditionCommand(), box.Path(QStringLiteral("bin/fake-firefox-dev")));
  EXPECT_EQ(GetDefaultBrowser(), TQorBrowserEnum::tbnFirefoxDeveloperEdition);
  EXPECT_EQ(GetOperaCommand(), QString());  // hidden entry

  box.SetDefaultBrowser(QStringLiteral("org.gnome.Epiphany.desktop"));
  EXPECT_EQ(GetDefaultBrowser(), TQorBrowserEnum::tbnDefault);
  box.SetDefaultBrowser(QStringLiteral("chromium.desktop"));
  EXPECT_EQ(GetDefaultBrowser(), TQorBrowserEnum::tbnChrome);
}

TEST(BrowsersTest, ExecutableExistsAndPCharOrNil) {
  Sandbox box;
  const QString program = box.AddFake(QStringLiteral("my dir/prog"));
  EXPECT_TRUE(ExecutableExists(program));
  EXPECT_TRUE(ExecutableExists(u'"' + program + u'"'));
  EXPECT_TRUE(ExecutableExists(u'"' + program + QStringLiteral("\" --switch")));
  EXPECT_FALSE(ExecutableExists(QString()));
  EXPECT_FALSE(ExecutableExists(QStringLiteral("\"\"")));
  EXPECT_FALSE(ExecutableExists(box.Path(QStringLiteral("my dir"))));  // a folder is no program
  EXPECT_FALSE(ExecutableExists(program + QStringLiteral("-missing")));

  const QString text = QStringLiteral("x");
  EXPECT_EQ(PCharOrNil(QString()), nullptr);
  EXPECT_EQ(PCharOrNil(text), text.constData());
}

}  // namespace
