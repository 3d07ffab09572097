// The runner's text helpers, command line and ini file reading.
#include "runner/work.h"

#include <gtest/gtest.h>

#include "runner/switches.h"
#include "sandbox.h"

namespace {

using namespace qor::vk;
using platform::IniFile;

TEST(RunnerWorkTest, UrlAndPathHelpers) {
  struct Case {
    QString text, quoted, prefixed, withSlash, withoutSlash;
  };
  const Case cases[] = {
      {"", "", "http://", "", ""},
      {"a b", "\"a b\"", "http://a b", "a b/", "a b"},
      {"say \"hi\" now", "\"say \"\"hi\"\" now\"", "http://say \"hi\" now", "say \"hi\" now/", "say \"hi\" now"},
      {"HTTPS://x/", "HTTPS://x/", "HTTPS://x/", "HTTPS://x/", "HTTPS://x"},
      {"Http://x//", "Http://x//", "Http://x//", "Http://x//", "Http://x/"},
      {"httpx://y", "httpx://y", "http://httpx://y", "httpx://y/", "httpx://y"},
  };
  for (const Case& c : cases) {
    // The input is streamed with each failure so a failing row can be told apart from the others.
    const std::string name = c.text.toStdString();
    EXPECT_EQ(QuoteIfNecessary(c.text), c.quoted) << name;
    EXPECT_EQ(IncludeHttpPrefix(c.text), c.prefixed) << name;
    EXPECT_EQ(IncludeTrailingSlash(c.text), c.withSlash) << name;
    EXPECT_EQ(ExcludeTrailingSlash(c.text), c.withoutSlash) << name;
  }
  // The position is 1-based: in "a/" only position 2 is the slash, and positions 0, 1 and 3 and an
  // empty string all give false.
  EXPECT_TRUE(EndsWithSlash(QStringLiteral("a/"), 2));
  EXPECT_FALSE(EndsWithSlash(QStringLiteral("a/"), 1));
  EXPECT_FALSE(EndsWithSlash(QStringLiteral("a/"), 3));
  EXPECT_FALSE(EndsWithSlash(QStringLiteral("/"), 0));
  EXPECT_FALSE(EndsWithSlash(QString(), 1));
}

TEST(RunnerWorkTest, ReplaceVariables) {
  // Fixes the program path so $(ProjectName) resolves to its base name; it is cleared with
  // std::nullopt at the end so the override does not reach later tests.
  SetProgramFileName(QStringLiteral("/opt/qor/QorVelko"));
  // HtmlPath holds a space, so $(OutputDir) should expand to it quoted; DefaultURL itself holds a
  // variable's name.
  const IniFile ini = IniFile::FromBytes(
      "[Paths]\nHtmlPath=C:\\My App\nDefaultURL=http://localhost:8080/$(OutputDir)\n");
  struct Case {
    QString text, expected;
  };
  // Variable names match in any letter case, and an unknown name or one missing its closing
  // parenthesis stays as written.
  const Case cases[] = {
      {"$(OutputDir)/x", "\"C:\\My App\"/x"},
      {"$(outputdir)$(PROJECTNAME).html", "\"C:\\My App\"QorVelko.html"},
      // A value that holds a variable's name is not replaced again.
      {"$(DefaultURL)", "http://localhost:8080/$(OutputDir)"},
      {"$(Other) $(ProjectName", "$(Other) $(ProjectName"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReplaceVariables(c.text, ini), c.expected) << c.text.toStdString();
  // Section and key names also match in any case, and a path without a space is not quoted.
  EXPECT_EQ(ReplaceVariables(QStringLiteral("$(OutputDir)"), IniFile::FromBytes("[paths]\nhtmlpath=/srv/app\n")),
            QStringLiteral("/srv/app"));
  SetProgramFileName(std::nullopt);
}

TEST(RunnerWorkTest, IniIntegersBooleansAndTexts) {
  struct Case {
    const char* value;
    int expected;  // with default 77
  };
  // Hex is taken with 0x, 0X or $ and blanks are trimmed. 0XFFFFFFFF wraps to -1, but out-of-range
  // decimals fall back to 77. INT_MIN is spelled -2147483647 - 1 because 2147483648 alone does not
  // fit in int.
  const Case cases[] = {
      {"12", 12},   {"-5", -5},        {"0x1F", 31},           {"$1f", 31},         {"0XFFFFFFFF", -1},
      {" 7 ", 7},   {"true", 77},      {"", 77},               {"0x", 77},          {"12a", 77},
      {"258", 258}, {"4294967296", 77}, {"2147483648", 77},    {"-2147483648", -2147483647 - 1},
  };
  for (const Case& c : cases) {
    // Each value is put under the Browser key in a one-section file.
    const IniFile ini = IniFile::FromBytes(QByteArray("[Paths]\nBrowser=") + c.value + "\n");
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Paths"), QStringLiteral("Browser"), 77), c.expected) << c.value;
  }
  // Checks the layout rules: ';' lines are comments, and blanks around section names, keys and
  // values are trimmed. Quotes around a value are kept. A repeated key keeps its first value, and
  // URL in [Other] does not affect [Paths].
  const IniFile ini = IniFile::FromBytes(
      "; comment\n[ PATHS ]\n  Debug = 2 \nElectron=0\nSingle=yes\nURL = \"http://x\" \nurl=second\n[Other]\nURL=z\n");
  // ReadBool reads through the integer parser, so 2 is true and 0 is false.
  EXPECT_TRUE(ini.ReadBool(QStringLiteral("paths"), QStringLiteral("DEBUG"), false));
  EXPECT_FALSE(ini.ReadBool(QStringLiteral("Paths"), QStringLiteral("Electron"), true));
  EXPECT_TRUE(ini.ReadBool(QStringLiteral("Paths"), QStringLiteral("Single"), true));  // no integer: the default
  EXPECT_EQ(ini.ReadString(QStringLiteral("Paths"), QStringLiteral("URL"), QString()), QStringLiteral("\"http://x\""));
  EXPECT_EQ(ini.ReadString(QStringLiteral("Paths"), QStringLiteral("Missing"), QStringLiteral("d")), QStringLiteral("d"));

  // Encodings: a byte-order mark decides; else UTF-8 when valid, else the ANSI code page.
  EXPECT_EQ(IniFile::FromBytes("\xEF\xBB\xBF[Paths]\nHtmlPath=\xC3\xA9\n")
                .ReadString(QStringLiteral("Paths"), QStringLiteral("HtmlPath"), QString()),
            QStringLiteral("\u00e9"));
  // The explicit length is needed because the UTF-16 bytes hold NULs, which would end a plain C
  // string early.
  EXPECT_EQ(IniFile::FromBytes(QByteArray("\xFF\xFE[\0P\0a\0t\0h\0s\0]\0\n\0X\0=\0\xe9\0", 24))
                .ReadString(QStringLiteral("Paths"), QStringLiteral("X"), QString()),
            QStringLiteral("\u00e9"));
  // These bytes are not valid UTF-8, so the ANSI code page decodes them.
  EXPECT_EQ(IniFile::FromBytes("[Paths]\nHtmlPath=\xE9t\xE9\n").ReadString(QStringLiteral("Paths"),
                                                                           QStringLiteral("HtmlPath"), QString()),
            QStringLiteral("\u00e9t\u00e9"));
  // A missing file reads as empty; a folder cannot be read.
  EXPECT_FALSE(IniFile(QStringLiteral("/nonexistent/QorVelko.ini")).SectionExists(QStringLiteral("Paths")));
  // Opening a directory throws EIniFile rather than reading as empty.
  EXPECT_THROW(IniFile(QStringLiteral("/")), platform::EIniFile);
}

// Ini files placed beside the program and in a work folder made current let the lookup order of
// ConfigFile be traced.
TEST(RunnerSwitchesTest, ConfigFileAndHelp) {
  qor::vk::testing::Sandbox box;
  const QString program = box.Path(QStringLiteral("prog/QorVelko"));
  box.WriteFile(QStringLiteral("prog/app.ini"), "");
  box.WriteFile(QStringLiteral("prog/QorVelko.ini"), "");
  box.WriteFile(QStringLiteral("work/here.ini"), "");
  SetProgramFileName(program);
  // Saved so the process's current folder can be put back at the end.
  const QString cwd = QDir::currentPath();
  QDir::setCurrent(box.Path(QStringLiteral("work")));
  const QString byDefault = box.Path(QStringLiteral("prog/QorVelko.ini"));
  struct Case {
    QStringList params;
    QString expected;
  };
  // The switch matches in any case, and its value may follow a colon, come directly, or be the
  // next parameter; a missing value, or a switch as the next parameter, gives an empty path. A
  // bare name is looked up beside the program, then in the current folder, and otherwise
  // QorVelko.ini beside the program is used.
  const Case cases[] = {
      {{"-configfile:C:\\Temp\\x.ini"}, "C:\\Temp\\x.ini"},
      {{"-CONFIGFILE", "/tmp/y.ini"}, "/tmp/y.ini"},
      {{"-configfile/tmp/z.ini"}, "/tmp/z.ini"},
      {{"a.ini", "-configfile"}, ""},  // the switch as the last parameter: empty, not the default
      {{"-configfile", "-help"}, ""},
      {{"-configfile:"}, ""},
      {{"app.ini"}, box.Path(QStringLiteral("prog/app.ini"))},  // beside the program
      {{"here.ini"}, "here.ini"},                                // in the current folder
      {{"missing.ini"}, byDefault},
      {{"/configfile:x.ini"}, byDefault},  // "/" begins a path, not a switch
      {{}, byDefault},
      {{""}, byDefault},
  };
  for (const Case& c : cases) {
    SetParameters(c.params);
    EXPECT_EQ(ConfigFile(), c.expected) << c.params.join(u' ').toStdString();
  }
  struct HelpCase {
    QStringList params;
    bool expected;
  };
  // -help counts anywhere in the list and in any case, but only as the whole word with a dash.
  const HelpCase helps[] = {{{"-help"}, true},  {{"x.ini", "-HELP"}, true}, {{"-helpme"}, false},
                            {{"/help"}, false}, {{"help"}, false},          {{}, false}};
  for (const HelpCase& h : helps) {
    SetParameters(h.params);
    EXPECT_EQ(Help(), h.expected) << h.params.join(u' ').toStdString();
  }
  EXPECT_EQ(ShowHelp().count(u'\n'), 3);
  EXPECT_TRUE(ShowHelp().startsWith(QStringLiteral("Switches: \n")));
  QDir::setCurrent(cwd);
  // Clears the parameter override as well as the program path so later tests see neither.
  SetParameters(std::nullopt);
  SetProgramFileName(std::nullopt);
}

}  // namespace
