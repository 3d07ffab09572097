// Forms shaped like the designer's (pictures of every kind, image lists, data
// sets, dates, string lists with character codes, an include file) convert
// into units that the real compiler library accepts, and the compiler's
// messages about code from the form or the include file point there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <pthread.h>

#include <exception>
#include <functional>

#include "compiler/pas2js_nonide.h"
#include "compiler/work.h"
#include "platform/exception.h"
#include "preprocessor/execute_dpr.h"
#include "tests/common/files.h"
#include "tests/compiler/compile_fixture.h"
#include "tests/preprocessor/dfm_test_helpers.h"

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
    // A line of the form file that the message's text names (file, row
    // and column), when it names one.
    const char* Named = nullptr;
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
      // A collection that the framework's class lacks: the line of its name,
      // not its first item.
      {"collection", QByteArray(form).replace("    Images = <", "    Pictures = <"), include, "Pictures", Form1(),
       "    Pictures = <", 5, true},
      // Two components of one name: the second where it stands, and the
      // first named in the text where it stands in the form file (with a
      // line added above it, so that no row of the generated unit agrees).
      {"component declared twice",
       QByteArray(form)
           .replace("object WebClientDataSet1: TWebClientDataSet", "object WebImageList1: TWebClientDataSet")
           .replace("  Caption = 'Pictures and lists'", "  Caption = 'Pictures and lists'\r\n  Tag = 7"),
       include, "Duplicate identifier", Form1(), "object WebImageList1: TWebClientDataSet", 3, true,
       "object WebImageList1: TWebImageList"},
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
    if (c.Named != nullptr) {
      const QString named = QStringLiteral("%1(%2,3)").arg(Form1()).arg(RowOf(temp, QString::fromLatin1(c.Named)));
      EXPECT_TRUE(errors[0].contains(named))
          << c.Name << ": " << errors[0].toStdString() << "; expected " << named.toStdString();
    }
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


// Runs AWork on a thread with a stack of ASize bytes, as a program's own
// threads have; an exception thrown there is thrown here.
void RunWithStack(std::size_t ASize, const std::function<void()>& AWork) {
  struct TJob {
    const std::function<void()>* Work;
    std::exception_ptr Error;
  } job{&AWork, nullptr};
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, ASize), 0);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attributes,
      [](void* AJob) -> void* {
        auto* job = static_cast<TJob*>(AJob);
        try {
          (*job->Work)();
        } catch (...) {
          job->Error = std::current_exception();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(started, 0);
  pthread_join(thread, nullptr);
  if (job.Error) std::rethrow_exception(job.Error);
}

// A form with one list of 150,000 items (10.5 MB of form text, as text and
// as a binary form file) converts into code that the compiler takes on a
// thread of a normal 8 MiB stack, and every item comes out.
TEST_F(FormDataCompileTest, ListOfHundredsOfThousandsOfItemsCompilesOnANormalStack) {
  constexpr int Items = 150000;
  const auto item = [](int AIndex) {
    return QStringLiteral("item %1 of the long list, as a report of the year would fill it")
        .arg(AIndex, 6, 10, QLatin1Char('0'));
  };
  QByteArray text = "object Form1: TForm1\r\n  Caption = 'Long list'\r\n  object WebMemo1: TWebMemo\r\n"
                    "    Lines.Strings = (";
  webpp::test::TBinaryBuilder binary;
  binary.Short("TForm1").Short("Form1").Prop("Caption", 6).Short("Long list").U8(0);
  binary.Short("TWebMemo").Short("WebMemo1").Prop("Lines.Strings", 1);
  for (int i = 0; i < Items; ++i) {
    const QByteArray line = item(i).toLatin1();
    text += "\r\n      '" + line + "'";
    binary.U8(6).Short(line);
  }
  text += ")\r\n  end\r\nend\r\n";
  binary.U8(0).U8(0).U8(0).U8(0);
  EXPECT_GT(text.size(), 10'000'000);
  testutil::WriteAll(Unit1(), "unit Unit1;\r\n\r\ninterface\r\n\r\nuses\r\n  System.Classes, Vcl.Controls, Vcl.Forms, "
                             "Vcl.StdCtrls;\r\n\r\ntype\r\n  TForm1 = class(TWebForm)\r\n    WebMemo1: TWebMemo;\r\n"
                             "  end;\r\n\r\nvar\r\n  Form1: TForm1;\r\n\r\nimplementation\r\n\r\n{$R *.dfm}\r\n\r\n"
                             "end.\r\n");
  // As the preview compiles: one script.
  params_.ASingleJS = true;
  // The binary form converts to the same unit as the text form.
  QByteArray unitOfText;
  const QByteArray binaryForm = webpp::test::TBinaryBuilder::Resource(binary.Bytes());
  for (const auto& [name, form] : {std::pair{"text", text}, std::pair{"binary", binaryForm}}) {
    testutil::WriteAll(Form1(), form);
    map_ = std::make_unique<webpp::TQorRowColDataMetaList>(Project());
    webUnits_.clear();
    Generate(webpp::TQorWebPPExecuteDprDelphiPreview::Class);
    if (unitOfText.isEmpty()) {
      unitOfText = map_->Find(Unit1())->Stream();
    } else {
      EXPECT_TRUE(map_->Find(Unit1())->Stream() == unitOfText) << name;
    }
  }
  bool compiled = false;
  RunWithStack(8 << 20, [&] { compiled = Compile(); });
  ASSERT_TRUE(compiled) << Log().toStdString();
  // Every item, in order, once.
  const QByteArray script = ReadAll(Out() + QStringLiteral("/Project1.js"));
  qsizetype at = 0;
  for (int i = 0; i < Items && at >= 0; ++i) {
    at = script.indexOf(item(i).toLatin1(), at);
    EXPECT_GE(at, 0) << "item " << i;
  }
  EXPECT_EQ(script.count("of the long list"), Items);
}

}  // namespace
}  // namespace qor::web
