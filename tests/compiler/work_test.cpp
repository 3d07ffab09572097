// The work pipeline: project file resolution, include lookup, versions, and
// builds of a project, a .dproj and a group through the real compiler library.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "compiler/tools_options.h"
#include "compiler/work.h"
#include "tests/common/files.h"

namespace qor::web {
namespace {

using ::testing::HasSubstr;
using testutil::ReadAll;
using testutil::WriteAll;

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

  EXPECT_EQ(TQorWebCustomWork::CalcVersion(QStringLiteral("3")), QStringLiteral("_3_0_0"));
  EXPECT_EQ(TQorWebCustomWork::CalcVersion(QString()), QStringLiteral("_1_0_0"));
  EXPECT_EQ(TQorWebCustomWork::CalcVersion(QStringLiteral("2.1.x.9")), QStringLiteral("_2_1_0"));
  EXPECT_EQ(TQorWebCustomWork::Class.CalcElectronVersion(QStringLiteral("7.1.2")), QStringLiteral("8.0.0"));
  EXPECT_EQ(TQorWebCustomWork::Class.CalcElectronVersion(QStringLiteral("12.0")), QStringLiteral("12.0"));
}

TEST(CustomWork, IncludeLookup) {
  QTemporaryDir dir;
  const QString inc = dir.filePath(QStringLiteral("inc"));
  WriteAll(dir.filePath(QStringLiteral("src/a.inc")), "disk a");
  WriteAll(inc + QStringLiteral("/b.inc"), "disk b");
  const auto editor = [&](const QString& name) -> std::optional<QByteArray> {
    if (name.endsWith(QStringLiteral("a.inc")) || name.endsWith(QStringLiteral("only.inc"))) return "editor";
    return std::nullopt;
  };
  const webpp::TQorGetIncludeContent lookup = TQorWebCustomWork::GetIncludeContent({inc}, editor);
  // The content and the file it was found in (for the messages about it).
  const auto found = [&](const QString& name) {
    const std::optional<webpp::TQorIncludeFile> file = lookup(name);
    return file ? QStringList{QString::fromUtf8(file->Data), file->FileName} : QStringList();
  };
  EXPECT_EQ(found(dir.filePath(QStringLiteral("src/a.inc"))),
            QStringList({QStringLiteral("editor"), dir.filePath(QStringLiteral("src/a.inc"))}));
  EXPECT_EQ(found(dir.filePath(QStringLiteral("src/only.inc"))), QStringList()) << "editor-only files are not found";
  EXPECT_EQ(found(dir.filePath(QStringLiteral("src/../missing/b.inc"))),
            QStringList({QStringLiteral("disk b"), inc + QStringLiteral("/b.inc")}));
  EXPECT_EQ(found(QStringLiteral("nothing.inc")), QStringList());
}

class WorkBuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    for (const char* name : {"HOME", "QOR_REGISTRY_FILE", "TMPDIR", "PAS2JS_OPTS"}) {
      saved_.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    }
    qputenv("HOME", QFile::encodeName(dir_.path()));
    qunsetenv("PAS2JS_OPTS");
    qputenv("TMPDIR", QFile::encodeName(dir_.path()));
    qputenv("QOR_REGISTRY_FILE", QFile::encodeName(dir_.filePath(QStringLiteral("registry.reg"))));
    WriteAll(dir_.filePath(QStringLiteral("registry.reg")),
             "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\QorSoftware\\Qor Vantle]\r\n"
             "\"LibraryPaths\"=\"" QOR_FIXTURES_DIR "/rtl\"\r\n");
    for (const char* p : {"A", "B"}) Copy(QString::fromLatin1(p));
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
  EXPECT_THAT(log_[0].toStdString(), HasSubstr("-dALPHA -dHOTRELOAD -dPAS2JS -dVANTLELIB -dZED"));
  EXPECT_EQ(log_[0].count(QStringLiteral("HOTRELOAD"), Qt::CaseInsensitive), 1);
}

TEST_F(WorkBuildTest, GroupBuildsEachWebProjectInOrder) {
  // B is no web project: logged and skipped.
  QString dproj = QString::fromUtf8(ReadAll(dir_.filePath(QStringLiteral("B/Project1.dproj"))));
  dproj.replace(QStringLiteral("<QorWebProject>2</QorWebProject>"), QStringLiteral("<QorWebProject>1</QorWebProject>"));
  WriteAll(dir_.filePath(QStringLiteral("B/Project1.dproj")), dproj.toUtf8());
  WriteAll(dir_.filePath(QStringLiteral("G.groupproj")),
           "<Project xmlns=\"http://schemas.microsoft.com/developer/msbuild/2003\"><ItemGroup>"
           "<Projects Include=\"B\\Project1.dproj\"/><Projects Include=\"A\\Project1.dproj\"/>"
           "</ItemGroup></Project>");
  EXPECT_TRUE(TQorWebCustomWork::Class.Execute(Params(dir_.filePath(QStringLiteral("G.groupproj")))))
      << Log().toStdString();
  ASSERT_FALSE(log_.isEmpty());
  EXPECT_EQ(log_[0], QStringLiteral("No Web Project [%1]!").arg(dir_.filePath(QStringLiteral("B/Project1.dproj"))));
  EXPECT_FALSE(QFile::exists(dir_.filePath(QStringLiteral("B/out/Project1.js"))));
  EXPECT_TRUE(QFile::exists(dir_.filePath(QStringLiteral("A/out/Project1.js"))));
}

}  // namespace
}  // namespace qor::web
