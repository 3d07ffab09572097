// Project options: the 44 settings read back, defaults, inheritance,
// enumeration and list readings, and changes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

#include "compiler/language.h"
#include "compiler/project_options.h"
#include "compiler/tools_api_impl.h"
#include "tests/compiler/qstring_printer.h"

namespace qor::web {
namespace {

// Fixture folder of the sample app, cleaned and ending in "/" so that file names can be appended
// directly; QOR_FIXTURES_DIR is joined to the literal at compile time.
const QString kApp = QDir::cleanPath(QStringLiteral(QOR_FIXTURES_DIR "/project/App")) + u'/';

// A project of the given .dproj text (no files on disk needed).
IQorProjectPtr LoadText(const QString& ADproj) {
  // The bytes are captured by value so that the reader callback still has them after LoadText
  // returns.
  const QByteArray bytes = ADproj.toUtf8();
  return LoadProject(QStringLiteral("/nonexistent/P.dproj"), [bytes](const QString& AFileName) -> std::optional<QByteArray> {
    // Any requested name ending in .dproj gets the given text; every other name, the .dpr
    // included, gets a minimal program, so the source parse does not get in the way of the options
    // under test.
    if (AFileName.endsWith(u".dproj")) return bytes;
    return QByteArray("program P;\nbegin\nend.\n");
  });
}

// Base with the given properties; Debug inherits from it and stores ADebug.
IQorProjectPtr LoadBaseDebug(const QString& ABase, const QString& ADebug) {
  // Debug's CfgParent names Base, and each PropertyGroup applies to one configuration through its
  // $(Config) condition; both fragments go in through arg without escaping, so callers must pass
  // well-formed XML.
  return LoadText(QStringLiteral(R"(<Project>
    <PropertyGroup Condition="'$(Config)'=='Base'">%1</PropertyGroup>
    <PropertyGroup Condition="'$(Config)'=='Debug'">%2</PropertyGroup>
    <ItemGroup>
      <BuildConfiguration Include="Base"><Key>Base</Key></BuildConfiguration>
      <BuildConfiguration Include="Debug"><Key>Cfg_1</Key><CfgParent>Base</CfgParent></BuildConfiguration>
    </ItemGroup></Project>)")
                      .arg(ABase, ADebug));
}

// Finds a configuration by name; EXPECT is used rather than ASSERT because ASSERT cannot appear in
// a function returning a value, so a miss is reported with the name and nullptr is still returned.
IQorBuildConfigurationPtr Config(const IQorProjectPtr& AProject, const char* AName) {
  auto config = AProject->GetConfigurations()->FindConfiguration(QString::fromLatin1(AName));
  EXPECT_NE(config, nullptr) << AName;
  return config;
}

// One row per setting: prop is the XML element, total reads the setting with inheritance as text,
// stored is the raw text written to Base, and expected is what total must give.
struct OptionCase {
  const char* prop;
  std::function<QString(TQorProjectOptions&)> total;
  const char* stored;
  const char* expected;
};

// Reads a text setting with inheritance.
#define STR(name) [](TQorProjectOptions& o) { return o.name().ValueTotal(); }
// Reads an enumerated setting as its display name, so QorWebBrowser stored as "3" reads back as
// "Chrome".
#define ENUM(name) [](TQorProjectOptions& o) { return o.name().ValueTotalString(); }

// Element names and accessor names do not always match, as QorWebSourcePaths with SearchPaths or
// QorApplicationDescription with PWAAppDescription; the True/False rows read "1" as False and "2"
// as True.
const OptionCase kOptions[] = {
    {"QorWebBrowser", ENUM(Browser), "3", "Chrome"},
    {"QorWebDebugInfo", ENUM(DebugInfo), "2", "True"},
    {"QorWebDefines", STR(Defines), "A;B", "A;B"},
    {"QorWebEcmaScript", ENUM(EcmaScript), "1", "ECMA Script 5"},
    {"QorWebElectron", ENUM(Electron), "1", "False"},
    {"QorWebElectronBuild", ENUM(ElectronBuild), "5", "Build-Linux64"},
    {"QorWebElectronMainJSFile", STR(ElectronMainJSFile), "main.js", "main.js"},
    {"QorWebElectronPackageJSONFile", STR(ElectronPackageJSONFile), "package.json", "package.json"},
    {"QorWebElectronResIconLinuxFile", STR(ElectronResIconLinuxFile), "l.png", "l.png"},
    {"QorWebElectronResIconMacFile", STR(ElectronResIconMacFile), "m.icns", "m.icns"},
    {"QorWebElectronResIconWindowsFile", STR(ElectronResIconWindowsFile), "w.ico", "w.ico"},
    {"QorWebElectronVersion", STR(ElectronVersion), "22.0.0", "22.0.0"},
    {"QorWebHTMLFile", STR(HTMLFile), "index.html", "index.html"},
    {"QorWebObfuscation", ENUM(Obfuscation), "2", "True"},
    {"QorWebOptimization", ENUM(Optimization), "1", "False"},
    {"QorWebOutputPath", STR(OutputPath), "out", "out"},
    {"QorWebPPOutputPath", STR(PPOutputPath), "pp", "pp"},
    {"QorWebPrivExts", STR(PrivExts), ".dat;.DAT;.bin", ".dat;.DAT;.bin"},
    {"QorWebPWA", ENUM(PWA), "2", "True"},
    {"QorApplicationDescription", STR(PWAAppDescription), "An app", "An app"},
    {"QorPWAApplicationName", STR(PWAAppName), "App", "App"},
    {"QorPWAApplicationShortName", STR(PWAAppShortName), "A", "A"},
    {"QorPWABackgroundColor", STR(PWABackgroundColor), "#fff", "#fff"},
    {"QorPWAManifestFile", STR(PWAManifestFile), "manifest.json", "manifest.json"},
    {"QorWebPWAResIconHighFile", STR(PWAResIconHighFile), "h.png", "h.png"},
    {"QorWebPWAResIconLowFile", STR(PWAResIconLowFile), "lo.png", "lo.png"},
    {"QorWebPWAResIconMidFile", STR(PWAResIconMidFile), "mid.png", "mid.png"},
    {"QorWebPWAServiceWorkerFile", STR(PWAServiceWorkerFile), "sw.js", "sw.js"},
    {"QorWebPWAStartURL", STR(PWAStartURL), "/start", "/start"},
    {"QorWebPWAThemeColor", STR(PWAThemeColor), "#000", "#000"},
    {"QorWebSourcePaths", STR(SearchPaths), "src;lib", "src;lib"},
    {"QorWebSingleInstance", ENUM(SingleInstance), "2", "True"},
    {"QorWebSingleJS", ENUM(SingleJS), "1", "False"},
    {"QorWebStartURL", STR(StartURL), "http://start", "http://start"},
    {"QorURL", STR(URL), "http://localhost", "http://localhost"},
    {"QorURLParams", STR(URLParams), "?a=1", "?a=1"},
    {"QorVersion", STR(Version), "1.2.3", "1.2.3"},
    {"QorVersionAuto", ENUM(VersionAuto), "2", "True"},
    {"QorWebProject", ENUM(WebProject), "2", "True"},
    {"QorWebServer", STR(WebServer), "server", "server"},
    {"QorWebServerParams", STR(WebServerParams), "-p", "-p"},
    {"QorWebServerShellExecute", ENUM(WebServerShellExecute), "1", "False"},
    {"QorWebServerVisibility", ENUM(WebServerVisibility), "2", "Normal"},
    {"QorWebServerWait", ENUM(WebServerWait), "2", "True"},
};

#undef STR
#undef ENUM

TEST(ProjectOptionsTest, AllOptionsReadBack) {
  // The display names compared below are English, so the language is set before any enumeration is
  // read.
  SetLanguage(TQorCustomLanguage::tilEnglish);
  // Keeps the table in step with the 44 settings; a new option needs a new row here.
  ASSERT_EQ(std::size(kOptions), 44u);
  QString base;
  // Builds the Base body as one element per row, e.g. <QorWebBrowser>3</QorWebBrowser>.
  for (const OptionCase& c : kOptions) base += QStringLiteral("<%1>%2</%1>").arg(QString::fromLatin1(c.prop), QString::fromUtf8(c.stored));
  const IQorProjectPtr project = LoadBaseDebug(base, QString());
  // Debug stores nothing and inherits every value from Base.
  for (const char* name : {"Base", "Debug"}) {
    // Both configurations must give the same readings: Base from its own values, Debug only
    // through its parent.
    TQorProjectOptions options(project, Config(project, name));
    for (const OptionCase& c : kOptions) EXPECT_EQ(c.total(options), c.expected) << name << " " << c.prop;
  }
}

TEST(ProjectOptionsTest, DefaultsWhenNothingIsStored) {
  // Neither configuration stores anything, so every reading falls through to empty.
  const IQorProjectPtr project = LoadBaseDebug(QString(), QString());
  TQorProjectOptions options(project, Config(project, "Debug"));
  for (const OptionCase& c : kOptions) EXPECT_EQ(c.total(options), "") << c.prop;
  // Unset enumerations read as their null member, not as the first named value.
  EXPECT_EQ(options.Browser().ValueTotal(), TQorBrowserEnum::tbnNull);
  EXPECT_EQ(options.ElectronBuild().ValueTotal(), TQorBuildEnum::tbdNull);
  EXPECT_EQ(options.WebServerVisibility().ValueTotal(), TQorVisibilityEnum::tveNull);
  EXPECT_EQ(options.EcmaScript().IntValueTotal(), 0);
  // Not Different: Debug and its parent both lack the value, so they agree.
  EXPECT_FALSE(options.Defines().Different());
  // No configuration at all: empty readings, and changes are refused.
  TQorProjectOptions none(project, nullptr);
  // A null configuration reads empty rather than failing.
  EXPECT_EQ(none.HTMLFile().ValueTotal(), "");
  EXPECT_EQ(none.SingleJS().ValueTotal(), TQorBoolEnum::tbeNull);
  EXPECT_EQ(none.Defines().ValueTotal(), "");
  // Writing needs a configuration, so a change without one throws EQorProjectOptions.
  EXPECT_THROW(none.HTMLFile().SetValue(QStringLiteral("x")), EQorProjectOptions);
  // The static reader also accepts a null configuration and gives an empty name.
  EXPECT_EQ(TQorProjectOptions::GetHTMLFile(project, nullptr), "");
}

TEST(ProjectOptionsTest, InheritanceOfStringsAndIntegers) {
  // Base stores OutputPath, HTMLFile and SingleJS; Debug stores an empty OutputPath, an
  // out-of-range Browser, a non-numeric EcmaScript and ElectronBuild 2.
  const IQorProjectPtr project = LoadBaseDebug(
      QStringLiteral("<QorWebOutputPath>out</QorWebOutputPath><QorWebHTMLFile>base.html</QorWebHTMLFile>"
                     "<QorWebSingleJS>2</QorWebSingleJS>"),
      QStringLiteral("<QorWebOutputPath></QorWebOutputPath><QorWebBrowser>-1</QorWebBrowser>"
                     "<QorWebEcmaScript>abc</QorWebEcmaScript><QorWebElectronBuild>2</QorWebElectronBuild>"));
  TQorProjectOptions debug(project, Config(project, "Debug"));
  // An own value wins even when empty.
  EXPECT_EQ(debug.OutputPath().ValueTotal(), "");
  // ValueParent reads Base's "out" even though Debug's own empty value is what counts.
  EXPECT_EQ(debug.OutputPath().ValueParent(), "out");
  // Own "" against parent "out" makes the option Different.
  EXPECT_TRUE(debug.OutputPath().Different());
  // HTMLFile is not stored in Debug: its own value is empty while the total comes from Base.
  EXPECT_EQ(debug.HTMLFile().Value(), "");
  EXPECT_EQ(debug.HTMLFile().ValueTotal(), "base.html");
  // A number outside the enumeration reads as its null member.
  EXPECT_EQ(debug.Browser().ValueTotal(), TQorBrowserEnum::tbnNull);  // -1
  // Text that is no number reads as null as well, and the null member's name is empty.
  EXPECT_EQ(debug.EcmaScript().ValueTotal(), TQorEcmaScriptEnum::tesNull);  // abc
  EXPECT_EQ(debug.EcmaScript().ValueString(), "");
  // Stored 2 names Build-Win32, as stored 5 names Build-Linux64 in the table.
  EXPECT_EQ(debug.ElectronBuild().ValueString(), "Build-Win32");
  EXPECT_EQ(debug.SingleJS().ValueTotal(), TQorBoolEnum::tbeTrue);
  // SingleJS is stored only in Base: Debug's own reading is null, its total is Base's True, and
  // null against True counts as Different.
  EXPECT_EQ(debug.SingleJS().Value(), TQorBoolEnum::tbeNull);
  EXPECT_EQ(debug.SingleJS().ValueParent(), TQorBoolEnum::tbeTrue);
  EXPECT_TRUE(debug.SingleJS().Different());
  EXPECT_TRUE(debug.SingleJS().HasParent());
  // Config gives back the configuration the options were made for.
  EXPECT_EQ(debug.Config(), Config(project, "Debug"));

  // Changes: the parent's value makes the option inherit again.
  debug.HTMLFile().SetValue(QStringLiteral("debug.html"));
  // An own value now overrides Base.
  EXPECT_EQ(debug.HTMLFile().ValueTotal(), "debug.html");
  // Setting the value the parent already has removes Debug's own entry, so the option inherits
  // again.
  debug.HTMLFile().SetValue(QStringLiteral("base.html"));
  EXPECT_FALSE(debug.Config()->HasValue(QStringLiteral("QorWebHTMLFile")));
  // ValueParent of an option whose own value is the parent's changes Base;
  // with an own value of its own it changes the option itself.
  debug.Config()->SetValue(QStringLiteral("QorWebHTMLFile"), QStringLiteral("base.html"));
  // Debug's own value equals Base's here, so SetValueParent writes to Base and Debug keeps its
  // "base.html".
  debug.HTMLFile().SetValueParent(QStringLiteral("changed.html"));
  EXPECT_EQ(Config(project, "Base")->GetValue(QStringLiteral("QorWebHTMLFile"), false), "changed.html");
  EXPECT_EQ(debug.HTMLFile().Value(), "base.html");
  // Now Debug's own "base.html" differs from Base's "changed.html", so the change lands on Debug
  // and Base is untouched.
  debug.HTMLFile().SetValueParent(QStringLiteral("mine.html"));
  EXPECT_EQ(debug.HTMLFile().Value(), "mine.html");
  EXPECT_EQ(Config(project, "Base")->GetValue(QStringLiteral("QorWebHTMLFile"), false), "changed.html");

  // tbeFalse is stored as its number, "1".
  debug.SingleJS().SetValue(TQorBoolEnum::tbeFalse);
  EXPECT_EQ(debug.Config()->GetValue(QStringLiteral("QorWebSingleJS"), false), "1");
  // Names are matched ignoring case; True equals Base's value, so Debug's entry is removed.
  debug.SingleJS().SetValueString(QStringLiteral("TRUE"));
  EXPECT_FALSE(debug.Config()->HasValue(QStringLiteral("QorWebSingleJS")));  // equals the parent
  // Lowercase "firefox" still names the Firefox member.
  debug.Browser().SetValueString(QStringLiteral("firefox"));
  EXPECT_EQ(debug.Browser().Value(), TQorBrowserEnum::tbnFirefox);
  // An unknown name gives null, and null is not stored as an own value.
  debug.Browser().SetValueString(QStringLiteral("no such browser"));
  EXPECT_EQ(debug.Browser().Value(), TQorBrowserEnum::tbnNull);
  EXPECT_FALSE(debug.Config()->HasValue(QStringLiteral("QorWebBrowser")));
}

// Each row stores Defines in Base and optionally in Debug, then reads Debug when it stores a
// value, else Base.
TEST(ProjectOptionsTest, ValueListsMerge) {
  struct Case {
    // nullptr leaves the element out, which is not the same as an empty element: an empty one is
    // still an own value.
    const char* base;   // nullptr: not stored
    const char* debug;  // nullptr: not stored
    const char* total;
    // Expected Value; Base rows leave it empty and it is not checked for them.
    const char* value;
  } cases[] = {
      // In Base (no parent) the reference stands for nothing.
      {"A;$(QorWebDefines);B", nullptr, "A;B", ""},
      {"A;$(QorWebDefines);a;B", nullptr, "A;B", ""},
      {"A;a;B", nullptr, "A;a;B", ""},
      {"MYDEF", "DEBUG;$(QorWebDefines)", "DEBUG;MYDEF", "DEBUG;MYDEF"},
      {"X;Y", "$(QorWebDefines);y;Z", "X;Y;y;Z", "X;Y;Z"},
      {"X", "\"a b\";$(QorWebDefines);;X", "\"a b\";X;;X", "a b;X"},
      // Only a reference in its exact case stands for the parent's list.
      {"X", "$(QORWEBDEFINES);Z", "$(QORWEBDEFINES);Z", "$(QORWEBDEFINES);Z"},
      {nullptr, "$(QorWebDefines)", "", ""},
  };
  // Worked row: Base "X;Y" and Debug "$(QorWebDefines);y;Z" give the total "X;Y;y;Z", with the
  // reference replaced by Base's list, while Value gives "X;Y;Z", leaving out y as a repeat of Y
  // ignoring case.
  for (const Case& c : cases) {
    const auto stored = [](const char* AValue) {
      return AValue ? QStringLiteral("<QorWebDefines>%1</QorWebDefines>").arg(QString::fromUtf8(AValue)) : QString();
    };
    const IQorProjectPtr project = LoadBaseDebug(stored(c.base), stored(c.debug));
    // In the last row Debug stores only "$(QorWebDefines)" and Base nothing, so Debug is read and
    // the reference expands to nothing.
    const char* where = c.debug ? "Debug" : "Base";
    TQorProjectOptions options(project, Config(project, where));
    EXPECT_EQ(options.Defines().ValueTotal(), c.total) << c.base << " / " << (c.debug ? c.debug : "-");
    if (c.debug) {
      EXPECT_EQ(options.Defines().Value(), c.value) << c.debug;
    }
  }
}

TEST(ProjectOptionsTest, ValueListChanges) {
  const IQorProjectPtr project = LoadBaseDebug(QStringLiteral("<QorWebSourcePaths>src;lib</QorWebSourcePaths>"),
                                               QStringLiteral("<QorWebSourcePaths>$(QorWebSourcePaths);debug</QorWebSourcePaths>"));
  TQorProjectOptions debug(project, Config(project, "Debug"));
  // A reference into the options object, so each call below reads and changes Debug's stored
  // QorWebSourcePaths.
  TQorProjectOptionValues& paths = debug.SearchPaths();
  // UseInherited is true because Debug's own value holds the $(QorWebSourcePaths) reference.
  EXPECT_TRUE(paths.UseInherited());
  // ValueParent is Base's list alone, without Debug's own "debug" item.
  EXPECT_EQ(paths.ValueParent(), "src;lib");
  EXPECT_TRUE(paths.Different());
  const auto own = [&] { return debug.Config()->GetValue(QStringLiteral("QorWebSourcePaths"), false); };
  // The parent's items lead the new list, so they are stored as the reference:
  // "src;lib;extra;more" becomes "$(QorWebSourcePaths);extra;more".
  paths.SetValue(QStringLiteral("src;lib;extra;more"));
  EXPECT_EQ(own(), "$(QorWebSourcePaths);extra;more");
  paths.SetValue(QStringLiteral("lib"));  // nothing beyond the parent's items
  // "lib" adds nothing to Base's items, so the own entry goes away entirely, and with it the
  // reference.
  EXPECT_FALSE(debug.Config()->HasValue(QStringLiteral("QorWebSourcePaths")));
  EXPECT_FALSE(paths.UseInherited());
  // Turning inheritance on with no own value stores the bare reference, so the total equals Base's
  // and nothing is Different.
  paths.SetUseInherited(true);
  EXPECT_EQ(own(), "$(QorWebSourcePaths)");
  EXPECT_EQ(paths.ValueTotal(), "src;lib");
  EXPECT_FALSE(paths.Different());
  // While inheriting, only the items beyond the reference need storing, so "x;y" goes after it.
  paths.SetValue(QStringLiteral("x;y"));
  EXPECT_EQ(own(), "$(QorWebSourcePaths);x;y");
  // Turning inheritance off removes the reference and keeps the own items.
  paths.SetUseInherited(false);
  EXPECT_EQ(own(), "x;y");
  EXPECT_FALSE(paths.UseInherited());
  EXPECT_TRUE(paths.Different());
  paths.SetUseInherited(true);
  // Inheriting, a list equal to Base's leaves nothing of its own to store.
  paths.SetValue(QStringLiteral("src;lib"));
  EXPECT_FALSE(debug.Config()->HasValue(QStringLiteral("QorWebSourcePaths")));
  paths.SetValue(QStringLiteral("only"));  // not inheriting: stored as given
  EXPECT_EQ(own(), "only");
  // "only" is the whole total now, since nothing refers to Base.
  EXPECT_EQ(paths.ValueTotal(), "only");
  // An empty value removes the entry, and the total falls back to Base's list.
  paths.SetValue(QString());
  EXPECT_FALSE(debug.Config()->HasValue(QStringLiteral("QorWebSourcePaths")));
  EXPECT_EQ(paths.ValueTotal(), "src;lib");
}

TEST(ProjectOptionsTest, FixtureProject) {
  const IQorProjectPtr project = LoadProject(kApp + QStringLiteral("App.dproj"));
  const auto active = project->GetConfigurations()->GetActiveConfiguration();
  ASSERT_NE(active, nullptr);
  TQorProjectOptions options(project, active);
  EXPECT_EQ(options.Project(), project);
  // Values from the fixture's .dproj, read with inheritance through the active combination.
  EXPECT_EQ(options.Browser().ValueTotal(), TQorBrowserEnum::tbnChrome);
  EXPECT_EQ(options.SingleJS().ValueTotal(), TQorBoolEnum::tbeTrue);
  EXPECT_EQ(options.OutputPath().ValueTotal(), "");
  // GetHTMLFile gives the stored text as written, with its backslash and upper case.
  const QString html = TQorProjectOptions::GetHTMLFile(project, active);
  EXPECT_EQ(html, "www\\INDEX.html");
  // Written on Windows: "\" and the letter case are fixed on expansion.
  EXPECT_EQ(TQorProjectOptions::ExpandHTMLFile(project->GetFileName(), html), kApp + QStringLiteral("www/index.html"));
  // An absolute name is returned unchanged, and an empty one stays empty.
  EXPECT_EQ(TQorProjectOptions::ExpandHTMLFile(project->GetFileName(), QStringLiteral("/abs/p.html")), "/abs/p.html");
  EXPECT_EQ(TQorProjectOptions::ExpandHTMLFile(project->GetFileName(), QString()), "");
  TQorProjectOptions debug(project, project->GetConfigurations()->FindConfiguration(QStringLiteral("Debug")));
  EXPECT_EQ(debug.Defines().ValueTotal(), "DEBUG;MYDEF");
  // The total keeps "SRC" though it repeats "src" in another case; Value, Debug's own reading,
  // leaves it out.
  EXPECT_EQ(debug.SearchPaths().ValueTotal(), "src;lib;debug;SRC");
  EXPECT_EQ(debug.SearchPaths().Value(), "src;lib;debug");
}

TEST(ProjectOptionsTest, FilesFollowMovesAndRenames) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  // Base holds an absolute HTML page and a relative service worker; Debug holds relative names
  // written with backslashes.
  const IQorProjectPtr project = LoadBaseDebug(
      QStringLiteral("<QorWebHTMLFile>/abs/page.html</QorWebHTMLFile><QorWebPWAServiceWorkerFile>sw.js</QorWebPWAServiceWorkerFile>"),
      QStringLiteral("<QorWebHTMLFile>www\\page.html</QorWebHTMLFile><QorWebPWAServiceWorkerFile>../dir/sw.js</QorWebPWAServiceWorkerFile>"
                     "<QorWebElectronMainJSFile>js\\main.js</QorWebElectronMainJSFile>"));
  const auto base = Config(project, "Base");
  const auto debug = Config(project, "Debug");
  // The project moves from /old/dir to /old/new: each relative name is rewritten to point at the
  // same file from the new folder, so "sw.js" becomes "../dir/sw.js", and backslashes turn into
  // "/".
  TQorProjectOptions::FixFiles(project, QStringLiteral("/old/dir/P.dproj"), QStringLiteral("/old/new/P.dproj"));
  // Absolute names need no change.
  EXPECT_EQ(base->GetValue(QStringLiteral("QorWebHTMLFile"), false), "/abs/page.html");
  EXPECT_EQ(base->GetValue(QStringLiteral("QorWebPWAServiceWorkerFile"), false), "../dir/sw.js");
  EXPECT_EQ(debug->GetValue(QStringLiteral("QorWebHTMLFile"), false), "../dir/www/page.html");
  EXPECT_EQ(debug->GetValue(QStringLiteral("QorWebElectronMainJSFile"), false), "../dir/js/main.js");
  // Equal to the parent's (already fixed) value: left alone, not fixed twice.
  EXPECT_EQ(debug->GetValue(QStringLiteral("QorWebPWAServiceWorkerFile"), false), "../dir/sw.js");

  // A unit renamed: its page moves along; options naming the old file follow.
  const QString oldPas = tmp.filePath(QStringLiteral("Unit1.pas"));
  const QString newPas = tmp.filePath(QStringLiteral("Main.pas"));
  // The page beside the unit, with the unit's base name and .html.
  QFile page(tmp.filePath(QStringLiteral("Unit1.html")));
  ASSERT_TRUE(page.open(QIODevice::WriteOnly));
  page.close();
  // Base names the unit itself, Debug an unrelated file.
  base->SetValue(QStringLiteral("QorWebHTMLFile"), oldPas);
  debug->SetValue(QStringLiteral("QorWebHTMLFile"), QStringLiteral("other.html"));
  // Renames the page on disk to follow the unit and rewrites options equal to the old unit name,
  // while other values are left as they are.
  TQorProjectOptions::ReplaceFiles(project, oldPas, newPas);
  EXPECT_TRUE(QFile::exists(tmp.filePath(QStringLiteral("Main.html"))));
  EXPECT_FALSE(QFile::exists(tmp.filePath(QStringLiteral("Unit1.html"))));
  EXPECT_EQ(base->GetValue(QStringLiteral("QorWebHTMLFile"), false), newPas);
  EXPECT_EQ(debug->GetValue(QStringLiteral("QorWebHTMLFile"), false), "other.html");
}

}  // namespace
}  // namespace qor::web
