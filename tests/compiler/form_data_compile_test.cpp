// Forms shaped like the designer's (pictures of every kind, image lists, data
// sets, dates, string lists with character codes, an include file) convert
// into units that the real compiler library accepts, and the compiler's
// messages about code from the form or the include file point there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "compiler/pas2js_nonide.h"
#include "compiler/work.h"
#include "platform/exception.h"
#include "preprocessor/execute_dpr.h"
#include "tests/common/files.h"
#include "tests/compiler/compile_fixture.h"

namespace qor::web {
namespace {

using ::testing::HasSubstr;
using testutil::ReadAll;

const QString FormsFixture = QStringLiteral(QOR_FIXTURES_DIR "/forms");

class FormDataCompileTest : public test::GeneratedCompileFixture {
 protected:
  void SetUp() override {
    GeneratedCompileFixture::SetUp();
    if (HasFatalFailure()) return;
    testutil::CopyTree(FormsFixture, Project());
    params_.AUnitSearchPaths = test::RtlDir + u';' + Project() + QStringLiteral("/lib");
  }

  QString Unit1() const { return Project() + QStringLiteral("/Unit1.pas"); }
  QString Form1() const { return Project() + QStringLiteral("/Unit1.dfm"); }
  QString Include() const { return Project() + QStringLiteral("/Shared/Helpers.inc"); }

  // Editor contents replace files by name.
  void Generate(const webpp::TQorWebPPExecuteDpr& AGenerator) {
    webpp::TQorExecuteDprParams p;
    p.ADprName = Dpr();
    p.AHtmlDestPath = Out();
    p.AUnit = QStringLiteral("Unit1");
    p.ARowColMetaList = map_.get();
    p.AWebUnits = &webUnits_;
    p.AGetEditorContent = [this](const QString& AFile) -> std::optional<QByteArray> {
      for (auto it = editor_.cbegin(); it != editor_.cend(); ++it)
        if (QFileInfo(it.key()) == QFileInfo(AFile)) return it.value();
      return std::nullopt;
    };
    // Includes are looked up as the work pipeline does: by the name given,
    // then in the include folders.
    p.AGetIncludeContent =
        TQorWebCustomWork::GetIncludeContent(Project() + QStringLiteral("/Shared"), Project(), p.AGetEditorContent);
    webpp::TQorContent serviceWorker;
    AGenerator.Execute(page_, p, serviceWorker);
  }

  QString Generated() const { return QString::fromUtf8(map_->Find(Unit1())->Stream()); }

  // The 1-based row of the first line of AFile that contains AText.
  static int RowOf(const QString& AFile, const QString& AText) {
    const QStringList lines = QString::fromUtf8(ReadAll(AFile)).split(QStringLiteral("\r\n"));
    for (int i = 0; i < lines.size(); ++i)
      if (lines[i].contains(AText)) return i + 1;
    return 0;
  }

  QHash<QString, QByteArray> editor_;
};

TEST_F(FormDataCompileTest, RealFormsCompileInThePreviewAndTheFullBuild) {
  for (const webpp::TQorWebPPExecuteDpr* generator :
       {static_cast<const webpp::TQorWebPPExecuteDpr*>(&webpp::TQorWebPPExecuteDprDelphiPreview::Class),
        static_cast<const webpp::TQorWebPPExecuteDpr*>(&webpp::TQorWebPPExecuteDprDelphi::Class)}) {
    map_ = std::make_unique<webpp::TQorRowColDataMetaList>(Project());
    webUnits_.clear();
    log_.clear();
    Generate(*generator);
    ASSERT_TRUE(Compile()) << Log().toStdString() << "\n" << Generated().toStdString();

    const QString unit = Generated();
    // Pictures of every kind are files beside the page, loaded by name.
    for (const char* picture : {"WebSpeedButton1.Glyph.bmp", "WebImageControl1.Picture.png",
                                "WebImageControl2.Picture.jpg", "WebImageControl3.Picture.gif",
                                "WebImageCollection1.Images.Image.png", "WebImageCollection1.Images.Image_1.png"}) {
      const QString file = QStringLiteral("Unit1.") + QString::fromLatin1(picture);
      EXPECT_TRUE(unit.contains(QStringLiteral("LoadFromFile('") + file + QStringLiteral("');"))) << picture;
      EXPECT_TRUE(QFile::exists(Out() + u'/' + file)) << picture;
    }
    EXPECT_EQ(ReadAll(Out() + QStringLiteral("/Unit1.WebSpeedButton1.Glyph.bmp")),
              ReadAll(QStringLiteral(QOR_FIXTURES_DIR "/dfm/pictures/tiny.bmp")));
    // What Pascal cannot hold is named, not written.
    for (const char* comment :
         {"// WebImageList1.Bitmap: binary data left out", "// WebClientDataSet1.Params.Data: no picture left out",
          "// WebClientDataSet1.Data: binary data left out", "// WebDateTimePicker1.Date: date left out",
          "// WebDateTimePicker1.Time: date left out"}) {
      EXPECT_TRUE(unit.contains(QString::fromLatin1(comment))) << comment;
    }
    // Items continued with "+" stay one item.
    EXPECT_TRUE(unit.contains(QStringLiteral("WebMemo1.Lines.Add('you input ''curtime'' and select');")));
    EXPECT_TRUE(unit.contains(QStringLiteral("WebMemo1.Lines.Add('''quoted''');")));
    EXPECT_TRUE(unit.contains(QStringLiteral("WebMemo1.Lines.Add('tab'#9'separated'#9'columns');")));
    EXPECT_EQ(unit.count(QStringLiteral("WebMemo1.Lines.Add(")), 6);
    EXPECT_THAT(ReadAll(Out() + QStringLiteral("/Unit1.js")).toStdString(), HasSubstr("you input 'curtime' and select"));
  }
}

TEST_F(FormDataCompileTest, BinaryFormCompilesLikeTheTextForm) {
  // The same form saved in binary form (Free Pascal's converter,
  // tests/fixtures/dfm/tools).
  QFile::remove(Form1());
  ASSERT_TRUE(QFile::copy(QStringLiteral(QOR_FIXTURES_DIR "/dfm/FormsUnit1.bin.dfm"), Form1()));
  Generate(webpp::TQorWebPPExecuteDprDelphiPreview::Class);
  ASSERT_TRUE(Compile()) << Log().toStdString() << "\n" << Generated().toStdString();
  const QString unit = Generated();
  EXPECT_TRUE(unit.contains(QStringLiteral("WebSpeedButton1.Glyph.LoadFromFile('Unit1.WebSpeedButton1.Glyph.bmp');")));
  EXPECT_EQ(ReadAll(Out() + QStringLiteral("/Unit1.WebImageControl1.Picture.png")),
            ReadAll(QStringLiteral(QOR_FIXTURES_DIR "/dfm/pictures/tiny.png")));
  EXPECT_TRUE(unit.contains(QStringLiteral("// WebImageList1.Bitmap: binary data left out")));
  EXPECT_TRUE(unit.contains(QStringLiteral("WebMemo1.Lines.Add('you input ''curtime'' and select');")));
  EXPECT_EQ(unit.count(QStringLiteral("WebMemo1.Lines.Add(")), 6);
}

TEST_F(FormDataCompileTest, MessagesPointAtTheFormFileAndTheIncludeFile) {
  const QByteArray form = ReadAll(Form1());
  const QByteArray include = ReadAll(Include());
  struct Case {
    const char* Name;
    QByteArray Form;
    QByteArray Include;
    const char* Identifier;  // in the message
    QString File;
    const char* Line;        // the line of File the message points at
    int Col;
    bool Preview;
  };
  const Case cases[] = {
      // A property that the framework's class lacks.
      {"form property", QByteArray(form).replace("  Caption = 'Pictures and lists'",
                                                 "  Caption = 'Pictures and lists'\r\n  Position = poScreenCenter"),
       include, "Position", Form1(), "  Position = poScreenCenter", 3, true},
      // A component class that the framework lacks: its field in the preview.
      {"component class", QByteArray(form).replace("object WebImageList1: TWebImageList",
                                                   "object WebImageList1: TWebFancyList"),
       include, "TFancyList", Form1(), "object WebImageList1: TWebFancyList", 3, true},
      // A mistake in the include file, which the full build keeps.
      {"include file", form, QByteArray(include).replace("Result := A * 2;", "Result := A * Unknown;"), "Unknown",
       Include(), "Result := A * Unknown;", 17, false},
  };
  for (const Case& c : cases) {
    map_ = std::make_unique<webpp::TQorRowColDataMetaList>(Project());
    webUnits_.clear();
    log_.clear();
    editor_ = {{Form1(), c.Form}, {Include(), c.Include}};
    if (c.Preview) {
      Generate(webpp::TQorWebPPExecuteDprDelphiPreview::Class);
    } else {
      Generate(webpp::TQorWebPPExecuteDprDelphi::Class);
    }
    EXPECT_FALSE(Compile()) << c.Name;
    const QStringList errors = log_.filter(QString::fromLatin1(c.Identifier));
    ASSERT_FALSE(errors.isEmpty()) << c.Name << ": " << Log().toStdString();
    // The row in the file as the editor holds it.
    editor_.clear();
    const QString temp = Project() + QStringLiteral("/edited");
    testutil::WriteAll(temp, c.File == Form1() ? c.Form : c.Include);
    const int row = RowOf(temp, QString::fromLatin1(c.Line));
    ASSERT_GT(row, 0) << c.Name;
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("%1 (%2, %3) ").arg(c.File).arg(row).arg(c.Col)))
        << c.Name << ": " << errors[0].toStdString() << "; expected row " << row;
  }
}

// The designer saves form files with CR LF, LF or CR alone, in UTF-8 with or
// without its mark or in UTF-16 with its mark: each builds the same script,
// and the compiler's message about a line of it names that line. UTF-16
// without its mark is named as what it is, in the form file.
TEST_F(FormDataCompileTest, FormFilesOfEveryLineEndAndEncodingBuildAlike) {
  const QString text = QString::fromUtf8(ReadAll(Form1()))
                           .replace(QStringLiteral("  Caption = 'Pictures and lists'"),
                                    QStringLiteral("  Caption = 'Pictures and lists'\r\n  Position = poScreenCenter"));
  const int row = static_cast<int>(text.left(text.indexOf(QStringLiteral("  Position"))).count(u'\n')) + 1;
  const QString lf = QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  const auto utf16 = [](const QString& AText, bool ABigEndian) {
    QByteArray bytes = ABigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
    for (const QChar c : AText) {
      const char high = static_cast<char>(c.unicode() >> 8);
      const char low = static_cast<char>(c.unicode() & 0xFF);
      bytes.append(ABigEndian ? high : low).append(ABigEndian ? low : high);
    }
    return bytes;
  };
  struct Case {
    const char* Name;
    QByteArray Bytes;
  };
  const Case cases[] = {
      {"CR LF", text.toUtf8()},
      {"LF", lf.toUtf8()},
      {"CR", QString(lf).replace(u'\n', u'\r').toUtf8()},
      {"UTF-8 with mark", "\xEF\xBB\xBF" + text.toUtf8()},
      {"UTF-16LE", utf16(text, false)},
      {"UTF-16BE", utf16(QString(lf).replace(u'\n', u'\r'), true)},
  };
  for (const Case& c : cases) {
    map_ = std::make_unique<webpp::TQorRowColDataMetaList>(Project());
    webUnits_.clear();
    log_.clear();
    testutil::WriteAll(Form1(), c.Bytes);
    Generate(webpp::TQorWebPPExecuteDprDelphiPreview::Class);
    EXPECT_FALSE(Compile()) << c.Name;
    const QStringList errors = log_.filter(QStringLiteral("Position"));
    ASSERT_FALSE(errors.isEmpty()) << c.Name << ": " << Log().toStdString();
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("%1 (%2, 3) ").arg(Form1()).arg(row)))
        << c.Name << ": " << errors[0].toStdString() << "; expected row " << row;
  }
  // Without its mark.
  testutil::WriteAll(Form1(), utf16(text, false).mid(2));
  map_ = std::make_unique<webpp::TQorRowColDataMetaList>(Project());
  try {
    Generate(webpp::TQorWebPPExecuteDprDelphiPreview::Class);
    ADD_FAILURE() << "UTF-16 without its mark was taken";
  } catch (const platform::Exception& e) {
    EXPECT_THAT(e.Message(), HasSubstr(Form1().toStdString() + " (1, 2) Error: Not a text form file: the control character #0,"));
    EXPECT_THAT(e.Message(), HasSubstr(Form1().toStdString()));
  }
}

}  // namespace
}  // namespace qor::web
