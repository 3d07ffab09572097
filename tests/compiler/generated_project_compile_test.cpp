// A project generated for the live preview (and for a full build) compiles
// with the real compiler library against the test framework units, and the
// compiler's messages about generated code point back at the sources.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>

#include "compiler/pas2js_nonide.h"
#include "preprocessor/execute_dpr.h"
#include "tests/common/files.h"
#include "tests/compiler/compile_fixture.h"

namespace qor::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testutil::ReadAll;
using testutil::WriteAll;
using webpp::TQorContent;
using webpp::TQorExecuteDprParams;

const QString ProjectFixture = QStringLiteral(QOR_FIXTURES_DIR "/project-gen");

class GeneratedProjectCompileTest : public test::GeneratedCompileFixture {
 protected:
  void SetUp() override {
    GeneratedCompileFixture::SetUp();
    if (HasFatalFailure()) return;
    testutil::CopyTree(ProjectFixture, Project());
  }

  void Generate(const webpp::TQorWebPPExecuteDpr& generator, const webpp::TQorGetEditorContent& editor = {}) {
    TQorExecuteDprParams p;
    p.ADprName = Dpr();
    p.AHtmlDestPath = Out();
    p.AUnit = QStringLiteral("Unit1");
    p.ADefines = QStringList{QStringLiteral("HOTRELOAD")};
    p.ARowColMetaList = map_.get();
    p.AWebUnits = &webUnits_;
    p.AGetEditorContent = editor;
    TQorContent serviceWorker;
    generator.Execute(page_, p, serviceWorker);
  }
};

TEST_F(GeneratedProjectCompileTest, PreviewProjectCompiles) {
  Generate(webpp::TQorWebPPExecuteDprDelphiPreview::Class);
  ASSERT_TRUE(Compile()) << Log().toStdString();

  const std::string unit1 = ReadAll(Out() + QStringLiteral("/Unit1.js")).toStdString();
  // The components are made and named by the generated LoadDFMValues.
  EXPECT_THAT(unit1, HasSubstr("LoadDFMValues"));
  EXPECT_THAT(unit1, HasSubstr("\"btn1\""));
  EXPECT_THAT(unit1, HasSubstr("\"Tuesday\""));
  // The preview has none of the unit's own code.
  EXPECT_THAT(unit1, Not(HasSubstr("WebButton1Click")));
  EXPECT_THAT(ReadAll(Out() + QStringLiteral("/Project1.js")).toStdString(), HasSubstr("CreateForm"));
  EXPECT_TRUE(QFile::exists(Out() + QStringLiteral("/Unit2.js"))) << "the plain unit is compiled too";
  EXPECT_TRUE(QFile::exists(Out() + QStringLiteral("/VantleLib.Forms.js")) ||
              QFile::exists(Out() + QStringLiteral("/vantlelib.forms.js")));
  // The page from the project folder got its script elements.
  const std::string page = ReadAll(page_.FileName).toStdString();
  EXPECT_THAT(page, HasSubstr("src=\"Unit1.js\""));
  EXPECT_THAT(page, HasSubstr("src=\"Project1.js\""));
  // The form unit's page, from the template.
  EXPECT_TRUE(QFile::exists(Out() + QStringLiteral("/Unit1.html")));
}

TEST_F(GeneratedProjectCompileTest, FullProjectCompilesWithEventHandlers) {
  Generate(webpp::TQorWebPPExecuteDprDelphi::Class);
  ASSERT_TRUE(Compile()) << Log().toStdString();
  const std::string unit1 = ReadAll(Out() + QStringLiteral("/Unit1.js")).toStdString();
  EXPECT_THAT(unit1, HasSubstr("WebButton1Click"));
  EXPECT_THAT(unit1, HasSubstr("SetEvent"));
}

TEST_F(GeneratedProjectCompileTest, UnitsInOtherEncodingsCompile) {
  // A unit saved as UTF-16 with its mark, another in the ANSI code page.
  const QString unit2 = Project() + QStringLiteral("/Sub/Unit2.pas");
  QString text = QString::fromUtf8(ReadAll(unit2));
  text.replace(QStringLiteral("'Clicked '"), QStringLiteral("'Geklickt \u00fc '"));
  WriteAll(unit2, QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2));
  const QString unit1 = Project() + QStringLiteral("/Unit1.pas");
  QByteArray ansi = ReadAll(unit1);
  ansi.replace("FClicks := 0;", "Caption := 'Gr\xFC\xDF';");
  WriteAll(unit1, ansi);
  Generate(webpp::TQorWebPPExecuteDprDelphi::Class);
  ASSERT_TRUE(Compile()) << Log().toStdString();
  EXPECT_THAT(ReadAll(Out() + QStringLiteral("/Unit2.js")).toStdString(), HasSubstr("Geklickt \xC3\xBC"));
  EXPECT_THAT(ReadAll(Out() + QStringLiteral("/Unit1.js")).toStdString(), HasSubstr("Gr\xC3\xBC\xC3\x9F"));
}

TEST_F(GeneratedProjectCompileTest, ErrorInUnitCodeIsReportedAtItsSourcePosition) {
  // The unit's editor content has a mistake in an event handler, which the
  // full build keeps; the code the generator inserts above it shifts the
  // generated rows, and the message must name the source row.
  const QString unit1 = Project() + QStringLiteral("/Unit1.pas");
  QByteArray source = ReadAll(unit1);
  source.replace("FClicks := 0;", "FClicks := UnknownThing;");
  const QStringList sourceLines = QString::fromUtf8(source).split(QStringLiteral("\r\n"));
  const int row = static_cast<int>(sourceLines.indexOf(QStringLiteral("  FClicks := UnknownThing;"))) + 1;
  ASSERT_GT(row, 0);
  Generate(webpp::TQorWebPPExecuteDprDelphi::Class, [&](const QString& file) -> std::optional<QByteArray> {
    if (QFileInfo(file) == QFileInfo(unit1)) return source;
    return std::nullopt;
  });
  EXPECT_FALSE(Compile());
  const QStringList errors = log_.filter(QStringLiteral("UnknownThing"));
  ASSERT_EQ(errors.size(), 1) << Log().toStdString();
  EXPECT_TRUE(errors[0].startsWith(unit1 + QStringLiteral(" (") + QString::number(row) + QStringLiteral(", 14)")))
      << errors[0].toStdString() << " expected row " << row;
}

}  // namespace
}  // namespace qor::web
