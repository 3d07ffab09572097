// The work pipeline: project file resolution, include lookup, versions, and
// builds of a project, a .dproj and a group through the real compiler library.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <map>

#include "compiler/tools_options.h"
#include "compiler/work.h"
#include "tests/common/files.h"

namespace qor::web {
namespace {

using ::testing::HasSubstr;
using testutil::ReadAll;
using testutil::WriteAll;

// A project file name resolves from the current folder, then from the folders in PATH. A name
// found nowhere is returned as given, and an empty name stays empty.
TEST(CustomWork, ResolveProjectFileAndVersions) {
  QTemporaryDir dir;
  WriteAll(dir.filePath(QStringLiteral("a/P.dpr")), "");
  WriteAll(dir.filePath(QStringLiteral("onpath/Q.dpr")), "");
  const QString oldCwd = QDir::currentPath();
  const QByteArray oldPath = qgetenv("PATH");
  QDir::setCurrent(dir.path());
  qputenv("PATH", QFile::encodeName(dir.filePath(QStringLiteral("onpath"))));
  EXPECT_EQ(TQorWebCustomWork::ResolveProjectFile(QStringLiteral("a/P.dpr")), dir.filePath(QStringLiteral("a/P.dpr")));
  EXPECT_EQ(TQorWebCustomWork::ResolveProjectFile(QStringLiteral("Q.dpr")), dir.filePath(QStringLiteral("onpath/Q.dpr")));
  EXPECT_EQ(TQorWebCustomWork::ResolveProjectFile(QStringLiteral("R.dpr")), QStringLiteral("R.dpr"));
  EXPECT_EQ(TQorWebCustomWork::ResolveProjectFile(QString()), QString());
  QDir::setCurrent(oldCwd);
  qputenv("PATH", oldPath);

  // Missing parts are filled with 0: "3" gives "_3_0_0", and an empty version gives "_1_0_0".
  EXPECT_EQ(TQorWebCustomWork::CalcVersion(QStringLiteral("3")), QStringLiteral("_3_0_0"));
  EXPECT_EQ(TQorWebCustomWork::CalcVersion(QString()), QStringLiteral("_1_0_0"));
  // A part that is not a number becomes 0, and parts past the third are dropped: "2.1.x.9" gives
  // "_2_1_0".
  EXPECT_EQ(TQorWebCustomWork::CalcVersion(QStringLiteral("2.1.x.9")), QStringLiteral("_2_1_0"));
  // "7.1.2" comes back as "8.0.0", while "12.0" comes back unchanged.
  EXPECT_EQ(TQorWebCustomWork::Class.CalcElectronVersion(QStringLiteral("7.1.2")), QStringLiteral("8.0.0"));
  EXPECT_EQ(TQorWebCustomWork::Class.CalcElectronVersion(QStringLiteral("12.0")), QStringLiteral("12.0"));
}

// The lookup the parsers call for a name (the including unit's folder is
// theirs to try first): an absolute name is that file; a relative one is
// looked up in the include folders in the compiler's order (sorted),
// relative folders taken from the project folder, whatever the process's
// current folder; a file is found whatever the letter case of its name, with
// its editor content when the editor has it; a file only the editor has is
// not found.
TEST(CustomWork, IncludeLookup) {
  QTemporaryDir dir;
  const QString project = dir.filePath(QStringLiteral("project"));
  const auto file = [&](const char* ARel) { return dir.filePath(QString::fromLatin1(ARel)); };
  WriteAll(file("src/a.inc"), "disk a");
  WriteAll(file("inc/b.inc"), "disk b");
  WriteAll(file("inc/Mixed.INC"), "disk mixed");
  WriteAll(file("project/rel/c.inc"), "disk c");
  // A c.inc in what becomes the current folder. The lookup must still take the relative include
  // folder "rel" from the project folder.
  WriteAll(file("c.inc"), "the current folder's c");
  WriteAll(file("z/d.inc"), "z's d");
  // Both z and a hold a d.inc, and z is listed first. The expected a/d.inc shows that folders are
  // tried in sorted order.
  WriteAll(file("a/d.inc"), "a's d");
  // The editor holds a.inc, which also exists on disk, and only.inc, which exists only in the
  // editor.
  const std::map<QString, QByteArray> editor{{file("src/a.inc"), "editor a"}, {file("inc/only.inc"), "editor only"}};
  // The include folders are inc, rel, z and a, with rel relative. The editor callback returns
  // content or nullopt.
  const webpp::TQorGetIncludeContent lookup = TQorWebCustomWork::GetIncludeContent(
      file("inc") + QStringLiteral(";rel;") + file("z") + u';' + file("a"), project,
      [&](const QString& AName) -> std::optional<QByteArray> {
        const auto it = editor.find(AName);
        return it == editor.end() ? std::nullopt : std::optional(it->second);
      });
  const QString cwd = QDir::currentPath();
  // The current folder is changed after the lookup was built, to show that relative folders do not
  // follow it.
  QDir::setCurrent(dir.path());
  struct Case {
    QString name;
    QString content, found;  // empty: nothing found
  } cases[] = {
      {file("src/a.inc"), "editor a", file("src/a.inc")},
      {file("src/A.Inc"), "editor a", file("src/a.inc")},
      {QStringLiteral("b.inc"), "disk b", file("inc/b.inc")},
      {QStringLiteral("B.INC"), "disk b", file("inc/b.inc")},
      {QStringLiteral("mixed.inc"), "disk mixed", file("inc/Mixed.INC")},
      {QStringLiteral("c.inc"), "disk c", file("project/rel/c.inc")},
      {QStringLiteral("d.inc"), "a's d", file("a/d.inc")},
      {QStringLiteral("only.inc"), {}, {}},
      {file("inc/only.inc"), {}, {}},
      {QStringLiteral("a.inc"), {}, {}},
      {QStringLiteral("nothing.inc"), {}, {}},
  };
  // Each case checks both the content and the file name on disk that the lookup reports. An empty
  // string stands for nothing found.
  for (const Case& c : cases) {
    const std::optional<webpp::TQorIncludeFile> found = lookup(c.name);
    EXPECT_EQ(found ? QString::fromUtf8(found->Data) : QString(), c.content) << c.name.toStdString();
    EXPECT_EQ(found ? found->FileName : QString(), c.found) << c.name.toStdString();
  }
  QDir::setCurrent(cwd);
}

// Each test runs real builds on two copies (A and B) of the fixture project. HOME, TMPDIR and the
// registry file are inside the temporary folder, and the RTL comes from the fixture's library
// path.
class WorkBuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    for (const char* name : {"HOME", "QOR_REGISTRY_FILE", "TMPDIR", "PAS2JS_OPTS"}) {
      saved_.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    }
    qputenv("HOME", QFile::encodeName(dir_.path()));
    // PAS2JS_OPTS is cleared so that options from the environment do not reach the compiler.
    qunsetenv("PAS2JS_OPTS");
    qputenv("TMPDIR", QFile::encodeName(dir_.path()));
    qputenv("QOR_REGISTRY_FILE", QFile::encodeName(dir_.filePath(QStringLiteral("registry.reg"))));
    WriteAll(dir_.filePath(QStringLiteral("registry.reg")),
             "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\QorSoftware\\Qor Vantle]\r\n"
             "\"LibraryPaths\"=\"" QOR_FIXTURES_DIR "/rtl\"\r\n");
    // Two copies, so that a group can hold two projects with the same file names.
    for (const char* p : {"A", "B"}) Copy(QString::fromLatin1(p));
    // Options are freed so that the build reads the registry file written above.
    FreeOptionsData();
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        qputenv(name, *value);
      } else {
        qunsetenv(name);
      }
    }
    FreeOptionsData();
  }
  void Copy(const QString& AName) {
    testutil::CopyTree(QStringLiteral(QOR_FIXTURES_DIR "/livepreview/Project1"), dir_.filePath(AName));
  }
  // The defines repeat HOTRELOAD in another case and are unsorted, to show the sorting and
  // deduplication done by the build. Log lines are collected in log_.
  TQorWorkParams Params(const QString& AProjectFile) {
    TQorWorkParams p;
    p.AProjectFile = AProjectFile;
    p.ADefines = QStringLiteral("HOTRELOAD;hotreload;ZED;ALPHA");
    p.AParseDprojFile = true;
    p.AUnit = QStringLiteral("Unit1");
    p.ALog = [this](const QString& line) { log_ << line; };
    return p;
  }
  QString Log() const { return log_.join(u'\n'); }

  QTemporaryDir dir_;
  std::vector<std::pair<const char*, std::optional<QByteArray>>> saved_;
  QStringList log_;
};

TEST_F(WorkBuildTest, DprojIsBuiltAsItsDprWithSortedDefines) {
  ASSERT_TRUE(TQorWebCustomWork::Class.Execute(Params(dir_.filePath(QStringLiteral("A/Project1.dproj")))))
      << Log().toStdString();
  const QString out = dir_.filePath(QStringLiteral("A/out"));
  EXPECT_THAT(ReadAll(out + QStringLiteral("/Project1.js")).toStdString(), HasSubstr("CreateForm"));
  // The full generator keeps the unit's event handlers.
  EXPECT_THAT(ReadAll(out + QStringLiteral("/Unit1.js")).toStdString(), HasSubstr("WebButton1Click"));
  EXPECT_TRUE(QFile::exists(out + QStringLiteral("/img/logo.png")));
  ASSERT_FALSE(log_.isEmpty());
  // The first log line holds the compiler call. Project and fixed defines are merged and sorted:
  // ALPHA, HOTRELOAD, PAS2JS, VANTLELIB, ZED.
  EXPECT_THAT(log_[0].toStdString(), HasSubstr("-dALPHA -dHOTRELOAD -dPAS2JS -dVANTLELIB -dZED"));
  // "hotreload" and "HOTRELOAD" yield one define, so the name occurs once in any case.
  EXPECT_EQ(log_[0].count(QStringLiteral("HOTRELOAD"), Qt::CaseInsensitive), 1);
}

TEST_F(WorkBuildTest, GroupBuildsEachWebProjectInOrder) {
  // B is no web project: logged and skipped.
  QString dproj = QString::fromUtf8(ReadAll(dir_.filePath(QStringLiteral("B/Project1.dproj"))));
  // B is set to a project value other than 2 and is then treated as no web project.
  dproj.replace(QStringLiteral("<QorWebProject>2</QorWebProject>"), QStringLiteral("<QorWebProject>1</QorWebProject>"));
  WriteAll(dir_.filePath(QStringLiteral("B/Project1.dproj")), dproj.toUtf8());
  // The group lists B before A, with Windows delimiters resolved relative to the group file's
  // folder.
  WriteAll(dir_.filePath(QStringLiteral("G.groupproj")),
           "<Project xmlns=\"http://schemas.microsoft.com/developer/msbuild/2003\"><ItemGroup>"
           "<Projects Include=\"B\\Project1.dproj\"/><Projects Include=\"A\\Project1.dproj\"/>"
           "</ItemGroup></Project>");
  EXPECT_TRUE(TQorWebCustomWork::Class.Execute(Params(dir_.filePath(QStringLiteral("G.groupproj")))))
      << Log().toStdString();
  ASSERT_FALSE(log_.isEmpty());
  // B's skip is logged first, which shows that projects are handled in the group's order.
  EXPECT_EQ(log_[0], QStringLiteral("No Web Project [%1]!").arg(dir_.filePath(QStringLiteral("B/Project1.dproj"))));
  EXPECT_FALSE(QFile::exists(dir_.filePath(QStringLiteral("B/out/Project1.js"))));
  EXPECT_TRUE(QFile::exists(dir_.filePath(QStringLiteral("A/out/Project1.js"))));
}

// The compiler's options that a caller sets on the build reach the compiler:
// each switch is on its command line, and none of them without the option.
TEST_F(WorkBuildTest, CompilerOptionsOfTheBuildReachTheCompiler) {
  struct Case {
    std::function<void(TQorWorkParams&)> Set;
    const char* Switch;
  };
  const Case cases[] = {
      {[](TQorWorkParams& p) { p.AShowHints = true; }, "-vh"},
      {[](TQorWorkParams& p) { p.AShowInfo = true; }, "-vi"},
      {[](TQorWorkParams& p) { p.AShowNotes = true; }, "-vn"},
      {[](TQorWorkParams& p) { p.AShowMessageNumbers = true; }, "-vq"},
      {[](TQorWorkParams& p) { p.AShowWarnings = true; }, "-vw"},
      {[](TQorWorkParams& p) { p.AHiddenMessages = QStringLiteral("5023"); }, "-vm5023,"},
      {[](TQorWorkParams& p) { p.AEcmaScript = 1; }, "-Pecmascript5"},
      {[](TQorWorkParams& p) { p.AOptimization = true; }, "-O1"},
      {[](TQorWorkParams& p) { p.ADebug = true; }, "-Jminclude"},
      {[](TQorWorkParams& p) { p.ASingleInstance = true; }, "-dSINGLEINSTANCE"},
  };
  // The command line's switches as the build logs them.
  const auto switches = [this](TQorWorkParams AParams) {
    log_.clear();
    try {
      EXPECT_TRUE(TQorWebCustomWork::Class.Execute(std::move(AParams))) << Log().toStdString();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what() << "\n" << Log().toStdString();
    }
    const QStringList line = log_.filter(QStringLiteral(" -MDelphi "));
    EXPECT_EQ(line.size(), 1) << Log().toStdString();
    return line.value(0).split(u' ');
  };
  const QString project = dir_.filePath(QStringLiteral("A/Project1.dproj"));
  // The plain build shows that none of the switches appear without their option.
  const QStringList plain = switches(Params(project));
  TQorWorkParams params = Params(project);
  // All options are set on one Params and built once, so each switch is looked for on the same
  // command line.
  for (const Case& c : cases) c.Set(params);
  const QStringList set = switches(params);
  for (const Case& c : cases) {
    const QString wanted = QString::fromLatin1(c.Switch);
    const auto has = [&](const QStringList& ALine) {
      return std::any_of(ALine.begin(), ALine.end(), [&](const QString& AItem) {
        // A switch ending in ',' matches by prefix, since more can follow it on the command line;
        // the others must match a whole word.
        return wanted.endsWith(u',') ? AItem.startsWith(wanted) : AItem == wanted;
      });
    };
    EXPECT_TRUE(has(set)) << c.Switch << " in " << set.join(u' ').toStdString();
    EXPECT_FALSE(has(plain)) << c.Switch << " in " << plain.join(u' ').toStdString();
  }
}

}  // namespace
}  // namespace qor::web
