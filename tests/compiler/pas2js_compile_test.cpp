// The compiler driver against the real compiler library: generated sources
// served from memory, an editor-only unit listed through the directory
// callback, library scripts copied beside the page, failures and messages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <map>
#include <string>
#include <vector>

#include "compiler/pas2js_nonide.h"
#include "compiler/resources.h"
#include "platform/generated_file.h"
#include "tests/common/files.h"
#include "tests/compiler/compile_fixture.h"

namespace qor::web {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using webpp::TQorFileNameStream;
using webpp::TQorRowColData;
using webpp::TQorRowColDataMetaList;

using test::RtlDir;
using testutil::ReadAll;
using testutil::WriteAll;

// A driver whose virtual directory holds the files the test names, as the
// live preview's holds the editor contents.
class EditorDriver : public TQorWebCustomPas2JSNonIDE {
 public:
  explicit EditorDriver(QStringList editorFiles) : files_(std::move(editorFiles)) {}

 protected:
  std::unique_ptr<TQorFolderDict> CreateFolderDict() override {
    auto dict = std::make_unique<TQorFolderDict>();
    for (const QString& f : files_) {
      dict->Force(QFileInfo(f).path()).Force(f, QDateTime::fromSecsSinceEpoch(1600000000), 123);
    }
    return dict;
  }

 private:
  QStringList files_;
};

// The driver on a page in the output folder that loads the program.
class DriverCompileTest : public test::CompileFixture {
 protected:
  void SetUp() override {
    CompileFixture::SetUp();
    if (HasFatalFailure()) return;
    QDir().mkpath(Project());
    page_.FileName = Out() + QStringLiteral("/index.html");
    page_.Data =
        "<!DOCTYPE html>\n<html>\n<head>\n  <title>t</title>\n"
        "  <script type=\"text/javascript\" src=\"Project1.js\"></script>\n</head>\n<body></body>\n</html>\n";
  }

  // A generated text served from memory under the source file's name.
  webpp::TQorRowColDataList* Generate(const QString& file, const QByteArray& text) {
    webpp::TQorRowColDataList* list = map_->Force(file);
    list->Stream() = text;
    return list;
  }

  void Execute(TQorWebCustomPas2JSNonIDE& driver, const QStringList& units, QStringList& jsUnits,
               const TQorAfterCompile& after = {}) {
    driver.Execute(units, jsUnits, &webpp::TQorWebPPParsePasDelphi::Class, page_, map_.get(), params_,
                   [this](const QString& line) { log_ << line; }, after);
  }
};

TEST_F(DriverCompileTest, CompilesGeneratedSourcesAndEditorOnlyUnit) {
  // On disk the project is not even Pascal: only the generated text compiles.
  WriteAll(Dpr(), "this is the developer's project, not what the compiler sees\n");
  Generate(Dpr(), "program Project1;\r\nuses EditorUnit;\r\nbegin\r\n  Greet;\r\nend.\r\n");
  // The unit exists only as editor content: listed by the directory callback.
  const QString unit = Project() + QStringLiteral("/EditorUnit.pas");
  Generate(unit,
           "unit EditorUnit;\r\ninterface\r\nprocedure Greet;\r\nimplementation\r\n"
           "procedure Greet;\r\nvar GreetingFromMemory: Integer;\r\nbegin\r\n  GreetingFromMemory := 42;\r\n"
           "end;\r\nend.\r\n");
  EditorDriver driver({unit});
  QStringList jsUnits;
  int afterCompile = 0;
  Execute(driver, {Dpr()}, jsUnits, [&] {
    ++afterCompile;
    EXPECT_TRUE(platform::TGeneratedFileSet::WillExist(page_.FileName))
        << "the page is written before the after-compile step";
  });

  const QString log = log_.join(u'\n');
  EXPECT_EQ(afterCompile, 1);
  EXPECT_THAT(ReadAll(Out() + QStringLiteral("/EditorUnit.js")).toStdString(), HasSubstr("GreetingFromMemory"))
      << log.toStdString();
  EXPECT_THAT(ReadAll(Out() + QStringLiteral("/Project1.js")).toStdString(), HasSubstr("Greet"));
  // The framework's scripts are copied beside the page when the compiler reads them.
  EXPECT_EQ(ReadAll(Out() + QStringLiteral("/rtl.js")), ReadAll(RtlDir + QStringLiteral("/rtl.js")));
  EXPECT_EQ(ReadAll(Out() + QStringLiteral("/qor.js")), ReadAll(RtlDir + QStringLiteral("/qor.js")));
  // The JavaScript list, sorted into the page's order.
  EXPECT_THAT(jsUnits, ElementsAre("rtl.js", "qor.js", "Project1.js", "system.js", "EditorUnit.js"));
  const QByteArray page = ReadAll(page_.FileName);
  EXPECT_THAT(page.toStdString(),
              HasSubstr("  <script type=\"text/javascript\" charset=\"utf-8\" src=\"rtl.js\"></script>\r\n    "
                        "<script type=\"text/javascript\" charset=\"utf-8\" src=\"qor.js\"></script>\r\n    "
                        "<script type=\"text/javascript\" charset=\"utf-8\" src=\"Project1.js\"></script>\r\n    "
                        "<script type=\"text/javascript\" charset=\"utf-8\" src=\"system.js\"></script>\r\n    "
                        "<script type=\"text/javascript\" charset=\"utf-8\" src=\"EditorUnit.js\"></script>\r\n    \n</head>"));
  // The command line is logged first, then "Compiling" lines; other
  // information is dropped.
  ASSERT_FALSE(log_.isEmpty());
  EXPECT_TRUE(log_[0].startsWith(TextCommandLine() + QStringLiteral("pas2js.exe  -MDelphi -l- -JeJSON")))
      << log_[0].toStdString();
  EXPECT_TRUE(log_.filter(QStringLiteral("Compiling")).size() >= 2) << log.toStdString();
  EXPECT_TRUE(log_.filter(QStringLiteral("Writing file")).isEmpty()) << log.toStdString();
  EXPECT_THAT(driver.Defines(), ElementsAre("VANTLELIB", "PAS2JS"));
}

// Every script and map is put in place by a new file renamed over the old
// one, so that a reader of the folder never sees half a script and a reader
// of the old one keeps it whole; with and without source maps the scripts
// are the same but for the map's line. So with our library, which hands the
// driver every file it writes, and with one whose write callback gets the
// scripts alone (as the distribution's), which then writes its files itself.
TEST_F(DriverCompileTest, ScriptsAreWrittenWholeAndSourceMapsStay) {
  struct Case {
    const char* name;
    bool debug;
    bool singleJS;
  };
  const Case cases[] = {
      {"multi-file", false, false},
      {"single file", false, true},
      {"multi-file with source maps", true, false},
      {"single file with source maps", true, true},
  };
  WriteAll(Dpr(), "");
  Generate(Dpr(), "program Project1;\r\nvar Text: string;\r\nbegin\r\n  Text := 'whole';\r\nend.\r\n");
  std::map<bool, std::map<bool, QByteArray>> written;  // by source maps, then by single file
  for (const QString& library : {QString(), QStringLiteral(QOR_TEST_LIBS_DIR "/libpas2js-distributed.so")}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (library.isEmpty() ? "" : ", the scripts alone to the callback"));
      params_.ACompilerBin = library;
      QDir(Out()).removeRecursively();
      // A reader that holds the old script keeps it as it was; the new
      // script keeps the old one's permissions.
      QDir().mkpath(Out());
      const QString script = Out() + QStringLiteral("/Project1.js");
      WriteAll(script, "old script");
      ASSERT_TRUE(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
      const QFile::Permissions mode = QFile::permissions(script);
      QFile reader(script);
      ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
      params_.ADebug = c.debug;
      params_.ASingleJS = c.singleJS;
      TQorWebCustomPas2JSNonIDE driver;
      QStringList jsUnits;
      ASSERT_NO_THROW(Execute(driver, {Dpr()}, jsUnits)) << log_.join(u'\n').toStdString();
      const QByteArray bytes = ReadAll(script);
      written[c.debug][c.singleJS] = bytes;
      EXPECT_THAT(bytes.toStdString(), HasSubstr("whole"));
      EXPECT_EQ(bytes.contains("//# sourceMappingURL=Project1.js.map"), c.debug);
      EXPECT_EQ(QFile::exists(script + QStringLiteral(".map")), c.debug);
      EXPECT_EQ(reader.readAll(), QByteArray("old script"));
      EXPECT_EQ(QFile::permissions(script), mode);
      EXPECT_TRUE(QDir(Out()).entryList({QStringLiteral(".qor-*")}, QDir::Hidden | QDir::Files).isEmpty());
    }
  }
  // The scripts of both ways are the same, but for the map's line.
  for (const bool single : {false, true}) {
    QByteArray own = written[true][single];
    own.replace("//# sourceMappingURL=Project1.js.map\n", "");
    EXPECT_EQ(written[false][single], own) << (single ? "single file" : "multi-file");
  }
}

TEST_F(DriverCompileTest, BrokenSourceRaisesAndLogsTheMappedError) {
  // Row 4 of the generated text came from row 40, column 7 of the source.
  const QString source = Project() + QStringLiteral("/Project1.dpr");
  webpp::TQorRowColDataList* list =
      Generate(source, "program Project1;\r\nvar X: Integer;\r\nbegin\r\n  Undeclared := 1;\r\nend.\r\n");
  list->Force(TQorRowColData::Create(4, 3, 0, 10), TQorRowColData::Create(40, 7, 0, 10));
  WriteAll(source, "");
  TQorWebCustomPas2JSNonIDE driver;
  QStringList jsUnits;
  try {
    Execute(driver, {source}, jsUnits);
    FAIL() << "the compile succeeded";
  } catch (const EQorWebIDEPas2JSCompiler& e) {
    EXPECT_STREQ(e.ClassName(), "EQorWebIDEPas2JSCompiler");
    EXPECT_THAT(e.Message(), ::testing::StartsWith("Error of class \"ECompilerTerminate\" raised when compiling \""));
    EXPECT_THAT(e.Message(), ::testing::EndsWith("\"")) << "no zero bytes after the texts";
    EXPECT_EQ(e.Message().find('\0'), std::string::npos);
  }
  const QStringList errors = log_.filter(QStringLiteral("Undeclared"));
  ASSERT_EQ(errors.size(), 1) << log_.join(u'\n').toStdString();
  EXPECT_TRUE(errors[0].startsWith(source + QStringLiteral(" (40, 7) Error: ")) &&
              errors[0].contains(QStringLiteral("identifier not found"), Qt::CaseInsensitive))
      << errors[0].toStdString();
  EXPECT_FALSE(QFile::exists(page_.FileName)) << "no page after a failed compile";
}

TEST_F(DriverCompileTest, EachUnitIsCompiledInItsOwnRun) {
  const QString a = Project() + QStringLiteral("/A.pas"), b = Project() + QStringLiteral("/B.pas");
  Generate(a, "program A;\r\nbegin\r\nend.\r\n");
  Generate(b, "program B;\r\nbegin\r\nend.\r\n");
  WriteAll(a, "");
  WriteAll(b, "");
  TQorWebCustomPas2JSNonIDE driver;
  QStringList jsUnits;
  params_.ADprName = a;
  Execute(driver, {a, b}, jsUnits);
  // Both runs compiled their generated text (the second one too: every run
  // reads the generated texts from their beginning).
  EXPECT_TRUE(QFile::exists(Out() + QStringLiteral("/A.js")));
  EXPECT_TRUE(QFile::exists(Out() + QStringLiteral("/B.js")));
  EXPECT_TRUE(jsUnits.contains(QStringLiteral("A.js")) && jsUnits.contains(QStringLiteral("B.js")))
      << jsUnits.join(u' ').toStdString();
  EXPECT_EQ(log_.filter(TextCommandLine()).size(), 2);
  // The library is unloaded after each run.
  EXPECT_EQ(FreePas2JSLibrary(), 0);
}

TEST_F(DriverCompileTest, SingleFileOutputIsMinifiedAfterTheAfterCompileStep) {
  Generate(Dpr(), "program Project1;\r\nbegin\r\nend.\r\n");
  WriteAll(Dpr(), "");
  // A minifier that records the order of events and writes the script as it is.
  const QString events = work_.filePath(QStringLiteral("events.txt"));
  const QString terser = work_.filePath(QStringLiteral("terser"));
  WriteAll(terser,
           "#!/bin/sh\nprintf 'minify %s\\n' \"$1\" >> '" + QFile::encodeName(events) + "'\ncp \"$1\" \"$5\"\n");
  QFile::setPermissions(terser, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  params_.ASingleJS = true;
  params_.AObfuscation = true;
  params_.AUglifyBin = terser;
  TQorWebCustomPas2JSNonIDE driver;
  QStringList jsUnits;
  Execute(driver, {Dpr()}, jsUnits, [&] {
    QFile f(events);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("after compile\n");
  });
  const QString js = Out() + QStringLiteral("/Project1.js");
  EXPECT_THAT(ReadAll(js).toStdString(), HasSubstr("rtl.module(\"program\""));
  // One file for everything: no framework scripts beside it, the page as generated, its script read as UTF-8.
  EXPECT_FALSE(QFile::exists(Out() + QStringLiteral("/rtl.js")));
  EXPECT_EQ(ReadAll(page_.FileName),
            QByteArray(page_.Data).replace("<script type=", "<script charset=\"utf-8\" type="));
  EXPECT_EQ(ReadAll(events), "after compile\nminify " + QFile::encodeName(js) + "\n");
  EXPECT_TRUE(log_.contains(QStringLiteral("Obfuscate: ") + js)) << log_.join(u'\n').toStdString();
}

TEST_F(DriverCompileTest, VersionedProjectScriptReplacesAnOlderOne) {
  Generate(Dpr(), "program Project1;\r\nbegin\r\nend.\r\n");
  WriteAll(Dpr(), "");
  QDir().mkpath(Out());
  const QString versioned = Out() + QStringLiteral("/Project1_1_0_0.js");
  WriteAll(versioned, "an older build");
  params_.ASingleJS = true;
  params_.AVersion = QStringLiteral("_1_0_0");
  TQorWebCustomPas2JSNonIDE driver;
  QStringList jsUnits;
  Execute(driver, {Dpr()}, jsUnits);
  EXPECT_FALSE(QFile::exists(Out() + QStringLiteral("/Project1.js")));
  EXPECT_THAT(ReadAll(versioned).toStdString(), HasSubstr("rtl.module(\"program\""));
}

// A versioned build minifies the project's script under its new name and,
// with one file per unit, loads it by that name beside the other scripts.
TEST_F(DriverCompileTest, VersionedScriptIsMinifiedAndLoadedByItsNewName) {
  Generate(Dpr(), "program Project1;\r\nbegin\r\nend.\r\n");
  WriteAll(Dpr(), "");
  const QString minified = work_.filePath(QStringLiteral("minified.txt"));
  const QString terser = work_.filePath(QStringLiteral("terser"));
  WriteAll(terser, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + QFile::encodeName(minified) + "'\ncp \"$1\" \"$5\"\n");
  QFile::setPermissions(terser, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  page_.Data.replace("Project1.js", "Project1_1_0_0.js");
  const QString versioned = Out() + QStringLiteral("/Project1_1_0_0.js");
  for (const bool singleJS : {true, false}) {
    SCOPED_TRACE(singleJS ? "single file" : "one file per unit");
    QFile::remove(minified);
    params_.ASingleJS = singleJS;
    params_.AObfuscation = true;
    params_.AUglifyBin = terser;
    params_.AVersion = QStringLiteral("_1_0_0");
    TQorWebCustomPas2JSNonIDE driver;
    QStringList jsUnits;
    Execute(driver, {Dpr()}, jsUnits);
    const QStringList files = QString::fromUtf8(ReadAll(minified)).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_TRUE(files.contains(versioned)) << files.join(u' ').toStdString();
    EXPECT_FALSE(files.contains(Out() + QStringLiteral("/Project1.js"))) << files.join(u' ').toStdString();
    if (!singleJS) {
      const std::string page = ReadAll(page_.FileName).toStdString();
      EXPECT_THAT(page, HasSubstr("src=\"rtl.js\""));
      EXPECT_THAT(page, HasSubstr("src=\"Project1_1_0_0.js\""));
    }
  }
}

TEST_F(DriverCompileTest, MissingLibraryFailsBeforeAnythingIsWritten) {
  // An existing file that is no library: the load fails with its message.
  const QString fake = work_.filePath(QStringLiteral("libfake.so"));
  WriteAll(fake, "not a library");
  params_.ACompilerBin = fake;
  Generate(Dpr(), "program Project1;\r\nbegin\r\nend.\r\n");
  TQorWebCustomPas2JSNonIDE driver;
  QStringList jsUnits;
  try {
    Execute(driver, {Dpr()}, jsUnits);
    FAIL() << "compiled without a library";
  } catch (const ELibPas2Js& e) {
    EXPECT_THAT(e.Message(), HasSubstr(fake.toStdString()));
  }
  ASSERT_FALSE(log_.isEmpty());
  // The logged command line names the compiler's folder.
  EXPECT_TRUE(log_[0].startsWith(TextCommandLine() + work_.path() + QStringLiteral("/pas2js.exe "))) << log_[0].toStdString();
  EXPECT_EQ(FreePas2JSLibrary(), 0);
}

// The callbacks on their own: the directory listing goes to a recorder in
// place of the library's entry point.
struct ListedEntry {
  std::string name;
  std::int32_t age, attr;
  std::int64_t size;
};
std::vector<ListedEntry>* Listed = nullptr;
void RecordEntry(Pas2JSDirectoryHandle, const char* name, std::int32_t age, std::int32_t attr, std::int64_t size) {
  Listed->push_back({name, age, attr, size});
}

class CallbackDriver : public EditorDriver {
 public:
  using EditorDriver::EditorDriver;
  void Serve(TQorRowColDataMetaList* map, const QString& outDir, const QStringList& included) {
    FRowColMetaList = map;
    FHTMLOutputDir = outDir;
    for (const QString& name : included) FIncludedFiles.insert(name);
  }
};

TEST(DriverCallbacks, DirectoryListingHidesSourcesOfPrecompiledUnitsAndAddsEditorFiles) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const char* name : {"Unit1.pas", "UNIT1.pju", "Unit2.pas", "Edited.pas"}) {
    WriteAll(dir.filePath(QString::fromUtf8(name)), "on disk");
  }
  QDir(dir.path()).mkdir(QStringLiteral("sub"));
  const QString edited = dir.filePath(QStringLiteral("Edited.pas")), onlyEditor = dir.filePath(QStringLiteral("New.pas"));
  CallbackDriver driver({edited, onlyEditor});
  std::vector<ListedEntry> listed;
  Listed = &listed;
  const auto saved = AddPas2JSDirectoryEntry;
  AddPas2JSDirectoryEntry = &RecordEntry;
  const QByteArray folder = (dir.path() + u'/').toUtf8();
  EXPECT_TRUE(TQorWebCustomPas2JS::Pas2JSReadDirCallBack(&driver, nullptr, folder.constData()));
  // A folder that does not exist lists nothing (it has no editor files).
  EXPECT_TRUE(TQorWebCustomPas2JS::Pas2JSReadDirCallBack(&driver, nullptr, "/nonexistent/folder/"));
  AddPas2JSDirectoryEntry = saved;
  Listed = nullptr;

  std::map<std::string, ListedEntry> byName;
  for (const ListedEntry& e : listed) {
    EXPECT_TRUE(byName.emplace(e.name, e).second) << "listed twice: " << e.name;
  }
  std::vector<std::string> names;
  for (const auto& [name, e] : byName) names.push_back(name);
  EXPECT_THAT(names, ElementsAre("Edited.pas", "New.pas", "UNIT1.pju", "Unit2.pas", "sub"));
  // Editor files carry the editor content's time and size, attributes normal.
  for (const char* name : {"Edited.pas", "New.pas"}) {
    EXPECT_EQ(byName[name].age, 1600000000) << name;
    EXPECT_EQ(byName[name].size, 123) << name;
    EXPECT_EQ(byName[name].attr, 0x80) << name;
  }
  EXPECT_EQ(byName["sub"].attr & 0x10, 0x10);
  EXPECT_EQ(byName["Unit2.pas"].attr, 0x80);
  EXPECT_EQ(byName["Unit2.pas"].size, 7);
  EXPECT_NEAR(byName["Unit2.pas"].age, QDateTime::currentSecsSinceEpoch(), 60);
}

TEST(DriverCallbacks, GeneratedTextIsDeliveredInChunksAndLibraryScriptsAreCopied) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  TQorRowColDataMetaList map(dir.path());
  const QString unit = dir.filePath(QStringLiteral("Unit1.pas"));
  QByteArray text;
  for (int i = 0; i < 25; ++i) text += "0123456789";
  map.Force(unit)->Stream() = text;
  const QString lib = dir.filePath(QStringLiteral("lib/rtl.js"));
  QDir().mkpath(dir.filePath(QStringLiteral("lib")));
  QDir().mkpath(dir.filePath(QStringLiteral("out")));
  WriteAll(lib, "var rtl = {};");
  WriteAll(dir.filePath(QStringLiteral("lib/other.js")), "x");
  CallbackDriver driver(QStringList{});
  driver.Serve(&map, dir.filePath(QStringLiteral("out")), {QStringLiteral("rtl.js")});

  const QByteArray unitName = unit.toUtf8();
  QByteArray received;
  std::vector<std::int32_t> chunks;
  for (int call = 0; call < 5; ++call) {
    char buffer[100];
    std::int32_t length = sizeof buffer;
    TQorWebCustomPas2JS::Pas2JSReadPasCallBack(&driver, unitName.constData(), 0, buffer, &length);
    chunks.push_back(length);
    received.append(buffer, length);
  }
  EXPECT_THAT(chunks, ElementsAre(100, 100, 50, 0, 0));
  EXPECT_EQ(received, text);

  // Files that are not generated get nothing; the library reads them itself.
  for (const QString& file : {lib, dir.filePath(QStringLiteral("lib/other.js"))}) {
    char buffer[100];
    std::int32_t length = sizeof buffer;
    const QByteArray name = file.toUtf8();
    TQorWebCustomPas2JS::Pas2JSReadPasCallBack(&driver, name.constData(), 0, buffer, &length);
    EXPECT_EQ(length, 0) << file.toStdString();
  }
  EXPECT_EQ(ReadAll(dir.filePath(QStringLiteral("out/rtl.js"))), "var rtl = {};");
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("out/other.js"))));
  EXPECT_EQ(driver.CompiledFiles(), QStringList({unit, lib, dir.filePath(QStringLiteral("lib/other.js"))}));
}

}  // namespace
}  // namespace qor::web
