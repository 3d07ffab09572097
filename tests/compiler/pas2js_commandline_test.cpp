// The compiler's command line built from the build parameters: switches and
// their order, defines, hidden messages, search paths and their expansion.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "compiler/pas2js.h"

namespace qor::web {
namespace {

// Every expected command line starts with these four entries, the first of them empty.
const QStringList kBase = {"", "-MDelphi", "-l-", "-JeJSON"};
// This is the default hidden-message switch. A user's hidden messages go in front of its list, and
// a trailing comma in them is dropped.
const QString kVm = QStringLiteral("-vm026,5024,3021,5023,4501");

// Joins the lists in order, to build an expected line from kBase plus a case's own switches.
QStringList Concat(std::initializer_list<QStringList> parts) {
  QStringList all;
  for (const QStringList& p : parts) all += p;
  return all;
}

TEST(CommandLine, SwitchesInTheirOrder) {
  // Each case applies its lambda to default parameters. Because whole lists are compared, the
  // expected list fixes both the switches and their order.
  struct Case {
    const char* name;
    std::function<void(TQorPas2JSParams&)> set;
    QStringList expected;
  } cases[] = {
      {"nothing set", [](TQorPas2JSParams&) {},
       Concat({kBase, {"-O-", "-viw", "-vnh", kVm, "-Jiqor.js", "-Jirtl.js", "-vb", "-dVANTLELIB", "-dPAS2JS"}})},
      {"hidden messages", [](TQorPas2JSParams& p) { p.AHiddenMessages = "5025"; },
       Concat({kBase, {"-O-", "-viw", "-vnh", "-vm5025,026,5024,3021,5023,4501", "-Jiqor.js", "-Jirtl.js", "-vb",
                       "-dVANTLELIB", "-dPAS2JS"}})},
      {"hidden messages ending in a comma", [](TQorPas2JSParams& p) { p.AHiddenMessages = "5025,"; },
       Concat({kBase, {"-O-", "-viw", "-vnh", "-vm5025,026,5024,3021,5023,4501", "-Jiqor.js", "-Jirtl.js", "-vb",
                       "-dVANTLELIB", "-dPAS2JS"}})},
      {"every flag",
       [](TQorPas2JSParams& p) {
         // Setting every boolean at once pins the relative order of all their switches in one
         // expected list.
         p.ADebug = p.ANoXSSIProtection = p.AMapFileAbsolutePath = p.AOptimization = p.ACreatePJU = true;
         p.ASingleJS = p.ASingleInstance = p.APWA = p.AVerbose = true;
         p.AShowConditionals = p.AShowDebugNotes = p.AShowErrors = p.AShowEverything = p.AShowHints = true;
         p.AShowInfo = p.AShowLineNumbers = p.AShowUsedTools = p.AShowMessageNumbers = p.AShowNotes = true;
         p.AShowNothing = p.AShowTriedFiles = p.AShowWarnings = true;
         // The value 2 gives -Pecmascript6 and 1 gives -Pecmascript5. The case with 7 shows that
         // an unknown value adds no switch.
         p.AEcmaScript = 2;
       },
       Concat({kBase,
               {"-Jminclude", "-Jmxssiheader-", "-Jmabsolute", "-O1", "-JUpju", "-Jc", "-Pecmascript6", "-viw", "-vnh",
                kVm, "-Jiqor.js", "-Jirtl.js", "-vc", "-vd", "-ve", "-va", "-vb", "-vh", "-vi", "-vl", "-vx", "-vq",
                "-vn", "-v0", "-vt", "-vw", "-dVANTLELIB", "-dPAS2JS", "-dSINGLEINSTANCE", "-dPWA"}})},
      {"ECMAScript 5", [](TQorPas2JSParams& p) { p.AEcmaScript = 1; },
       Concat({kBase, {"-O-", "-Pecmascript5", "-viw", "-vnh", kVm, "-Jiqor.js", "-Jirtl.js", "-vb", "-dVANTLELIB",
                       "-dPAS2JS"}})},
      {"unknown ECMAScript value", [](TQorPas2JSParams& p) { p.AEcmaScript = 7; },
       Concat({kBase, {"-O-", "-viw", "-vnh", kVm, "-Jiqor.js", "-Jirtl.js", "-vb", "-dVANTLELIB", "-dPAS2JS"}})},
      {"defines, split at blanks too", [](TQorPas2JSParams& p) { p.ADefines = "DEBUG;HOTRELOAD; A B;;"; },
       Concat({kBase, {"-O-", "-viw", "-vnh", kVm, "-Jiqor.js", "-Jirtl.js", "-vb", "-dDEBUG", "-dHOTRELOAD", "-dA",
                       "-dB", "-dVANTLELIB", "-dPAS2JS"}})},
      {"Electron 2.0",
       [](TQorPas2JSParams& p) {
         p.AElectron = true;
         // Version 2.0 adds only -dELECTRON, plus -Jc as in any Electron build.
         p.AElectronVersion = "2.0";
       },
       Concat({kBase,
               {"-O-", "-Jc", "-viw", "-vnh", kVm, "-Jiqor.js", "-Jirtl.js", "-vb", "-dVANTLELIB", "-dPAS2JS",
                "-dELECTRON"}})},
      {"Electron 8.0.0",
       [](TQorPas2JSParams& p) {
         p.AElectron = true;
         // For 8.0.0, each major version from 3 to 8 adds its define and an UP form.
         p.AElectronVersion = "8.0.0";
       },
       Concat({kBase, {"-O-", "-Jc", "-viw", "-vnh", kVm, "-Jiqor.js", "-Jirtl.js", "-vb", "-dVANTLELIB", "-dPAS2JS",
                       "-dELECTRON", "-dELECTRON3", "-dELECTRON3UP", "-dELECTRON4", "-dELECTRON4UP", "-dELECTRON5",
                       "-dELECTRON5UP", "-dELECTRON6", "-dELECTRON6UP", "-dELECTRON7", "-dELECTRON7UP",
                       "-dELECTRON8", "-dELECTRON8UP"}})},
      {"unit paths sorted without duplicates", [](TQorPas2JSParams& p) { p.AUnitSearchPaths = "C:\\b;C:\\a;c:\\A"; },
       Concat({kBase, {"-O-", "-viw", "-vnh", kVm, "-Jiqor.js", "-Jirtl.js", "-vb", "-dVANTLELIB", "-dPAS2JS",
                       "-FuC:\\a;C:\\b"}})},
      {"include paths with blanks and semicolons",
       [](TQorPas2JSParams& p) { p.AIncSearchPaths = "/my inc;\"/semi;colon\";/my inc"; },
       Concat({kBase, {"-O-", "-viw", "-vnh", kVm, "-Jiqor.js", "-Jirtl.js", "-vb", "-dVANTLELIB", "-dPAS2JS",
                       "-Fi/my inc;\"/semi;colon\""}})},
  };
  for (const Case& c : cases) {
    // A fresh driver and fresh parameters for each case keep results from carrying over between
    // cases.
    TQorWebCustomPas2JS driver;
    TQorPas2JSParams params;
    c.set(params);
    QStringList arguments, display;
    driver.BuildCommandLine(params, arguments, display);
    EXPECT_EQ(arguments, c.expected) << c.name << ":\n" << arguments.join(u' ').toStdString();
    // In every case here, the displayed line equals the arguments.
    EXPECT_EQ(display, arguments) << c.name;
    // The framework's scripts are copied only when every unit has its own file.
    const bool separate = !params.ASingleJS && !params.AElectron;
    // When units get separate files, IncludedFiles holds exactly the two scripts named by the -Ji
    // switches; otherwise it is empty.
    const QSet<QString> included = separate ? QSet<QString>{"qor.js", "rtl.js"} : QSet<QString>{};
    EXPECT_EQ(driver.IncludedFiles(), included) << c.name;
  }
}

TEST(CommandLine, OutputFolderIsCreatedAndNamed) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Neither a nor b exists yet, so BuildCommandLine must create all three levels.
  const QString out = dir.filePath(QStringLiteral("a/b/out"));
  TQorWebCustomPas2JS driver;
  TQorPas2JSParams params;
  params.AHTMLOutputDir = out;
  params.AShowHints = true;
  QStringList arguments, display;
  driver.BuildCommandLine(params, arguments, display);
  EXPECT_TRUE(QFileInfo(out).isDir());
  // The output folder's -FU switch sits between -Jirtl.js and -vb.
  const qsizetype fu = arguments.indexOf("-FU" + out);
  ASSERT_GE(fu, 0) << arguments.join(u' ').toStdString();
  EXPECT_EQ(arguments[fu - 1], QStringLiteral("-Jirtl.js"));
  EXPECT_EQ(arguments[fu + 1], QStringLiteral("-vb"));
}

TEST(CommandLine, WildcardPathsExpandToMatchingFolders) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString src = dir.filePath(QStringLiteral("src"));
  // "other" lies beside src, and no case should match it.
  for (const char* sub : {"src/a", "src/a/deep", "src/b", "other"}) QDir().mkpath(dir.filePath(QString::fromUtf8(sub)));
  struct Case {
    QString item;
    QStringList expected;
  } cases[] = {
      {src + "/*", {src, src + "/a", src + "/a/deep", src + "/b"}},
      // The item is an expression: "/a.*" matches the folders below a only.
      {src + "/a.*", {src + "/a", src + "/a/deep"}},
      // Backslashes count as folder separators; "src/b?" needs the slash.
      {src + "\\b?", {src + "/a", src + "/a/deep", src + "/b"}},
      {dir.filePath("missing/*"), {dir.filePath("missing/*")}},
      {"*", {"*"}},
      {src + "/[*", {src + "/[*"}},
      {src + "/a", {src + "/a"}},
  };
  for (const Case& c : cases) {
    QStringList paths{c.item};
    TQorWebCustomPas2JS::ExpandSearchPaths(paths);
    EXPECT_EQ(paths, c.expected) << c.item.toStdString() << " -> " << paths.join(u' ').toStdString();
  }
}

TEST(CommandLine, DelimitedLists) {
  QStringList list{"C:\\x"};
  // "c:\X" and "a B" equal earlier items apart from case and are skipped. Of the empty items, only
  // one is kept.
  AddDelimited(list, QStringLiteral("c:\\X;a b;;a B;"));
  EXPECT_EQ(list, QStringList({"C:\\x", "a b", ""}));
  // An empty string adds nothing.
  AddDelimited(list, QString());
  EXPECT_EQ(list.size(), 3);
  // Items are split at semicolons and at blanks, and leading blanks are dropped. Quotes keep "B C"
  // as one item.
  EXPECT_EQ(CreateDefineList(QStringLiteral("  A;\"B C\";D E")), QStringList({"A", "B C", "D", "E"}));
  // Items are joined with blanks. An item holding a blank, a tab or a quote is quoted, with inner
  // quotes doubled, and the empty first item leaves only the separator.
  EXPECT_EQ(JoinDisplayDelimited({"", "a", "b c", "q\"t", "x\ty"}), QStringLiteral(" a \"b c\" \"q\"\"t\" \"x\ty\""));
}

}  // namespace
}  // namespace qor::web
