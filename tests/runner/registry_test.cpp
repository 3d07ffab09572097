// The read-only registry: export files, the merged classes view, and the
// browser keys made from desktop entries.
#include "platform/registry.h"

#include <gtest/gtest.h>

#include "sandbox.h"

namespace {

using platform::ERegistryFile;
using platform::Registry;
using platform::RegistryRoot;
using qor::vk::testing::Sandbox;
using qor::vk::testing::SandboxScope;

// Appended to a class name, this reaches the key whose unnamed value (an empty QString as the
// name) holds the open command, e.g. "ChromeHTML" + kCommand.
const QString kCommand = QStringLiteral("\\shell\\open\\command");
// Read under CurrentUser with the value name "ProgId" to get the default http handler's class
// name.
const QString kUserChoice =
    QStringLiteral("Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\http\\UserChoice");

// Builds the bytes of a Unicode (5.00) export: the FF FE byte order mark, then each UTF-16 unit
// low byte first, so 'A' (0x41) becomes 41 00 and U+20AC becomes AC 20.
QByteArray Utf16Le(const QString& text) {
  QByteArray bytes("\xFF\xFE", 2);
  for (QChar c : text) bytes.append(static_cast<char>(c.unicode() & 0xFF)).append(static_cast<char>(c.unicode() >> 8));
  return bytes;
}

// One export covering a comment line, blank lines, every value kind, a value deleted with "=-",
// two names differing only in case, a key deleted with "[-...]" after it was filled, and classes
// under all three roots.
const char kExport[] =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "; a comment\r\n"
    "[HKEY_CLASSES_ROOT\\ChromeHTML\\shell\\open\\command]\r\n"
    "@=\"\\\"C:\\\\Program Files\\\\Google\\\\Chrome\\\\Application\\\\chrome.exe\\\" --single-argument %1\"\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\QorSoftware\\Qor Vantle]\r\n"
    "\"Browser\"=dword:00000003\r\n"
    "\"OutputPath\"=\"C:\\\\Out \\\"x\\\"\"\r\n"
    "\"InstallDir\"=hex(2):25,00,50,00,46,00,25,00,00,00\r\n"
    "\"Folders\"=hex(7):61,00,00,00,62,00,63,00,00,00,\\\r\n"
    "  00,00\r\n"
    "\"Gone\"=\"x\"\r\n"
    "\"Gone\"=-\r\n"
    "\"Twice\"=\"first\"\r\n"
    "\"twice\"=\"second\"\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Classes\\ChromeHTML\\shell\\open\\command]\r\n"
    "@=\"/home/me/chrome\"\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\zeta]\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Alpha]\r\n"
    "[HKEY_CLASSES_ROOT\\beta\\sub]\r\n"
    "[HKEY_CLASSES_ROOT\\Removed\\sub]\r\n"
    "@=\"x\"\r\n"
    "[-HKEY_CLASSES_ROOT\\Removed]\r\n";

// Value names and key paths are matched case-insensitively, and a leading backslash on a key path
// is accepted.
TEST(RegistryTest, ReadsAnExportWithEveryValueKind) {
  const Registry r = Registry::FromExport(kExport, QStringLiteral("t.reg"));
  const QString options = QStringLiteral("\\Software\\QorSoftware\\Qor Vantle");
  EXPECT_EQ(r.ReadDWord(RegistryRoot::CurrentUser, options, QStringLiteral("browser")), 3u);
  EXPECT_EQ(r.ReadString(RegistryRoot::CurrentUser, QStringLiteral("software\\qorsoftware\\QOR VANTLE"),
                         QStringLiteral("OutputPath")),
            QStringLiteral("C:\\Out \"x\""));
  // A hex(2) value reads as text through ReadString; the %...% stays as written, with no
  // expansion.
  EXPECT_EQ(r.ReadString(RegistryRoot::CurrentUser, options, QStringLiteral("InstallDir")), QStringLiteral("%PF%"));
  // A hex(7) value becomes a list with one entry per zero-ended string, and the trailing backslash
  // carries its bytes onto the next line.
  EXPECT_EQ(r.Value(RegistryRoot::CurrentUser, options, QStringLiteral("Folders"))->AsStrings(),
            (QStringList{QStringLiteral("a"), QStringLiteral("bc")}));
  // The later "Gone"=- line removes the value the line before it set.
  EXPECT_FALSE(r.Value(RegistryRoot::CurrentUser, options, QStringLiteral("Gone")));
  // "Twice" and "twice" name one value, so the later line wins and any casing finds it.
  EXPECT_EQ(r.ReadString(RegistryRoot::CurrentUser, options, QStringLiteral("TWICE")), QStringLiteral("second"));
  // A DWORD is no text, and a text no DWORD.
  EXPECT_FALSE(r.ReadString(RegistryRoot::CurrentUser, options, QStringLiteral("Browser")));
  // Each reader returns nothing for a value of the other kind rather than converting it.
  EXPECT_FALSE(r.ReadDWord(RegistryRoot::CurrentUser, options, QStringLiteral("OutputPath")));

  // The classes view: the user's classes over the root's over the machine's.
  EXPECT_EQ(r.ReadString(RegistryRoot::ClassesRoot, QStringLiteral("ChromeHTML") + kCommand, QString()),
            QStringLiteral("/home/me/chrome"));
  // The user's Software\Classes entry shows only in the merged ClassesRoot view; LocalMachine's
  // own Software\Classes stays separate and holds no ChromeHTML.
  EXPECT_EQ(r.ReadString(RegistryRoot::LocalMachine, QStringLiteral("Software\\Classes\\ChromeHTML") + kCommand,
                         QString()),
            std::nullopt);
  // The root's subkeys come from all three sources, each name once, sorted without regard to case;
  // "beta" appears though only beta\sub was written, and the deleted "Removed" is gone.
  EXPECT_EQ(r.SubKeyNames(RegistryRoot::ClassesRoot, QString()),
            (QStringList{QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("ChromeHTML"),
                         QStringLiteral("zeta")}));
  EXPECT_TRUE(r.KeyExists(RegistryRoot::ClassesRoot, QStringLiteral("BETA")));
  EXPECT_FALSE(r.KeyExists(RegistryRoot::ClassesRoot, QStringLiteral("Removed")));
  // Deleting a key also deletes every key below it.
  EXPECT_FALSE(r.KeyExists(RegistryRoot::ClassesRoot, QStringLiteral("Removed\\sub")));
}

TEST(RegistryTest, ReadsUtf16AndRegedit4) {
  const QString path = QStringLiteral("HKEY_CURRENT_USER\\Software\\Qor");
  // The UTF-16 text keeps characters beyond Latin-1, such as the euro sign.
  const Registry unicode = Registry::FromExport(
      Utf16Le(QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n[") + path +
              QStringLiteral("]\r\n\"Name\"=\"Gr\u00fc\u00dfe \u20ac\"\r\n")),
      QStringLiteral("u.reg"));
  EXPECT_EQ(unicode.ReadString(RegistryRoot::CurrentUser, QStringLiteral("Software\\Qor"), QStringLiteral("Name")),
            QStringLiteral("Gr\u00fc\u00dfe \u20ac"));

  // REGEDIT4 writes expandable texts in the ANSI code page.
  const Registry ansi = Registry::FromExport(
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Qor]\n\"Path\"=hex(2):43,3a,5c,e9,00\n", QStringLiteral("a.reg"));
  // Each byte of the REGEDIT4 hex(2) value is one character, as expected below.
  EXPECT_EQ(ansi.ReadString(RegistryRoot::CurrentUser, QStringLiteral("Software\\Qor"), QStringLiteral("Path")),
            QStringLiteral("C:\\\u00e9"));
}

TEST(RegistryTest, MalformedExportsNameTheLine) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Each case pairs a bad export with the start of the message expected after the file name; lines
  // count from 1. The dword has nine hex digits, more than 32 bits hold; "hex:01,\" ends the file
  // mid-continuation.
  const Case cases[] = {
      {"REGEDIT5\n", "line 1: the file does not begin"},
      {"REGEDIT4\n\"a\"=\"b\"\n", "line 2: a value before the first key"},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\x]\n\"a\"=\"b\n", "line 3: a text value is not closed"},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\x]\n\"a\"=dword:123456789\n", "line 3: a dword value"},
      {"REGEDIT4\n[HKEY_NOWHERE\\x]\n", "line 2: unknown root key"},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\x]\n\"a\"=hex:01,zz\n", "line 3: a hex byte"},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\x]\n\"a\"=hex:01,\\", "line 3: a continued value ends"},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\x]\nrm -rf /\n", "line 3: a line that is neither"},
  };
  for (const Case& c : cases) {
    try {
      Registry::FromExport(c.text, QStringLiteral("bad.reg"));
      // Reached only when FromExport returned instead of throwing.
      ADD_FAILURE() << "no error for: " << c.text;
    } catch (const ERegistryFile& e) {
      // A substring match, so only the start of each message is checked; the name given to
      // FromExport must appear in brackets.
      EXPECT_NE(e.Message().find(std::string("Registry file [bad.reg], ") + c.expected), std::string::npos)
          << e.Message();
    }
  }
}

TEST(RegistryTest, LoadFindsTheFileAndTreatsAMissingOneAsEmpty) {
  Sandbox box;
  // The scope points QOR_REGISTRY_FILE at registry.reg in the sandbox root, which does not exist
  // yet.
  SandboxScope scope(box);
  // No file, no desktop browsers installed: nothing at all.
  Registry r = Registry::Load();
  // A missing file is not an error, and with no fake browsers on PATH no desktop entry gives a
  // key.
  EXPECT_TRUE(r.SubKeyNames(RegistryRoot::ClassesRoot, QString()).isEmpty());

  // $QOR_REGISTRY_FILE first; without it the file in the config folder.
  box.WriteFile(QStringLiteral("registry.reg"),
                Utf16Le(QStringLiteral("Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\A]\r\n")));
  // XDG_CONFIG_HOME is the sandbox's config folder, so this is the file used once the variable is
  // unset.
  box.WriteFile(QStringLiteral("config/QorVantle/registry.reg"), "REGEDIT4\n[HKEY_CURRENT_USER\\B]\n");
  // While the variable is set, only its file is read: A is found and B is not.
  EXPECT_TRUE(Registry::Load().KeyExists(RegistryRoot::CurrentUser, QStringLiteral("A")));
  EXPECT_FALSE(Registry::Load().KeyExists(RegistryRoot::CurrentUser, QStringLiteral("B")));
  qunsetenv("QOR_REGISTRY_FILE");
  // Without the variable, FileName falls back to QorVantle/registry.reg below XDG_CONFIG_HOME.
  EXPECT_EQ(Registry::FileName(), box.Path(QStringLiteral("config/QorVantle/registry.reg")));
  EXPECT_TRUE(Registry::Load().KeyExists(RegistryRoot::CurrentUser, QStringLiteral("B")));

  // A folder in the file's place is an error, not an empty registry.
  // It says so: a folder gives no error text of its own to pass on.
  qputenv("QOR_REGISTRY_FILE", QFile::encodeName(box.Path(QStringLiteral("config"))));
  try {
    Registry::Load();
    ADD_FAILURE() << "a folder read as the registry file";
  } catch (const ERegistryFile& e) {
    EXPECT_EQ(QString::fromStdString(e.Message()),
              QStringLiteral("The registry file [%1] cannot be read: it is a folder").arg(box.Path(QStringLiteral("config"))));
  }
}

TEST(RegistryTest, DesktopEntriesGiveTheBrowserKeys) {
  Sandbox box;
  // Fake programs go on the sandbox PATH; the desktop entries come from the fixture XDG_DATA_DIRS.
  box.AddBrowsers();
  // missing.desktop is not installed and is skipped, so firefox-devedition is the first installed
  // handler.
  box.SetDefaultBrowser(QStringLiteral("missing.desktop;firefox-devedition.desktop;chromium.desktop"));
  SandboxScope scope(box);
  // No registry.reg exists, so every key here comes from the desktop entries.
  const Registry r = Registry::Load();
  auto command = [&](const QString& key) {
    return r.ReadString(RegistryRoot::ClassesRoot, key + kCommand, QString()).value_or(QStringLiteral("<none>"));
  };
  // google-chrome comes before chromium; programs are found on PATH.
  EXPECT_EQ(command(QStringLiteral("ChromeHTML")), box.Path(QStringLiteral("bin/fake-chrome %U")));
  // The arguments and the URL's place stay; a program name with a blank is quoted.
  EXPECT_EQ(command(QStringLiteral("MSEdgeHTM")),
            u'"' + box.Path(QStringLiteral("bin/fake edge")) + QStringLiteral("\" --profile-directory=Default %U"));
  // The command names the link on PATH, not the file it points to.
  EXPECT_EQ(command(QStringLiteral("FirefoxHTML")), box.Path(QStringLiteral("bin/fake-firefox %u")));
  // A second Firefox gets a class name with its desktop id appended.
  EXPECT_EQ(command(QStringLiteral("FirefoxHTML-firefox-devedition")),
            box.Path(QStringLiteral("bin/fake-firefox-dev %u")));
  // A hidden entry is no browser.
  EXPECT_EQ(command(QStringLiteral("Applications\\opera.exe")), QStringLiteral("<none>"));
  // The first listed handler that is installed is the default.
  EXPECT_EQ(r.ReadString(RegistryRoot::CurrentUser, kUserChoice, QStringLiteral("ProgId")),
            QStringLiteral("FirefoxHTML-firefox-devedition"));
}

// A desktop entry's command keeps its words around the URL's field code,
// which marks the address's place; the other field codes drop with their
// words. The command is written as the registry holds commands ("%%" a
// percent sign).
TEST(RegistryTest, DesktopEntriesKeepTheAddressPlace) {
  struct Case {
    QByteArray exec;  // after the program
    QString command;  // after the program's path
  };
  // %i, %c and %k drop with the words holding them; %% stays; quotes around a word without a blank
  // go; the "@@u" and "@@" markers drop while %U stays.
  const Case cases[] = {
      {"--app=%u --new-window", QStringLiteral(" --app=%u --new-window")},
      {"%i %c --class=x %k %U", QStringLiteral(" --class=x %U")},
      {"--x=100%% %F", QStringLiteral(" --x=100%% %F")},
      {"--app=\"%u\" --name=%c", QStringLiteral(" --app=%u")},
      {"run --file-forwarding org.x @@u %U @@", QStringLiteral(" run --file-forwarding org.x %U")},
      {"\"a b\" %f", QStringLiteral(" \"a b\" %f")},
  };
  for (const Case& c : cases) {
    // Labels any failure with the Exec text of the case.
    SCOPED_TRACE(c.exec.toStdString());
    // A fresh sandbox per case, so one case's desktop entry cannot supply another's key.
    Sandbox box;
    const QString program = box.AddFake(QStringLiteral("bin/fake-chromium"));
    // The only entry is chromium.desktop, so it alone supplies ChromeHTML.
    box.WriteFile(QStringLiteral("data/applications/chromium.desktop"),
                  "[Desktop Entry]\nType=Application\nName=C\nExec=fake-chromium " + c.exec + "\n");
    SandboxScope scope(box);
    EXPECT_EQ(Registry::Load().ReadString(RegistryRoot::ClassesRoot, QStringLiteral("ChromeHTML") + kCommand, QString()),
              program + c.command);
  }
}

TEST(RegistryTest, WhatTheFileSaysWins) {
  Sandbox box;
  box.AddBrowsers();
  box.SetDefaultBrowser(QStringLiteral("google-chrome.desktop"));
  // The file gives both a ChromeHTML command and a UserChoice that differ from what the desktop
  // would give.
  box.WriteFile(QStringLiteral("registry.reg"),
                "REGEDIT4\n"
                "[HKEY_CLASSES_ROOT\\ChromeHTML\\shell\\open\\command]\n@=\"/opt/mine/chrome\"\n"
                "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\http\\UserChoice]\n"
                "\"ProgId\"=\"MSEdgeHTM\"\n");
  SandboxScope scope(box);
  const Registry r = Registry::Load();
  EXPECT_EQ(r.ReadString(RegistryRoot::ClassesRoot, QStringLiteral("ChromeHTML") + kCommand, QString()),
            QStringLiteral("/opt/mine/chrome"));
  EXPECT_EQ(r.ReadString(RegistryRoot::CurrentUser, kUserChoice, QStringLiteral("ProgId")), QStringLiteral("MSEdgeHTM"));
  // Keys the file does not hold still come from the desktop.
  EXPECT_TRUE(r.KeyExists(RegistryRoot::ClassesRoot, QStringLiteral("FirefoxHTML") + kCommand));
}

}  // namespace
