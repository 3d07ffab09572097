// The project generator: the preview program, the units it converts in
// memory, the map entries it leaves, the uses clause it cleans, and the
// helpers of the copy step.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <optional>

#include "preprocessor/execute_dpr.h"
#include "tests/common/files.h"
#include "tests/preprocessor/fp_parse_check.h"
#include "tests/preprocessor/token_fixture.h"

namespace qor::webpp {
namespace {

// The project folder that SetUp copies fresh into each test's temporary folder, so tests that
// rewrite Project1.dpr or remove files never change the fixture itself.
const QString Fixture = QStringLiteral(QOR_FIXTURES_DIR "/project-gen");

using testutil::ReadAll;

// Turns each \n into \r\n, so expected texts can be written with \n while the generator's output
// has CR LF breaks; "a\nb" becomes "a\r\nb".
QByteArray Crlf(QByteArray text) { return text.replace("\n", "\r\n"); }

// Each test gets its own copy of the project under proj, an html folder path, a new row/column map
// and parameters that name Project1.dpr and Unit1 as the unit to preview.
class ExecuteDprTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    testutil::CopyTree(Fixture, Project());
    // CopyTree may fail with a fatal assertion; returning here keeps the parameters from pointing
    // at a project that was never copied.
    if (HasFatalFailure()) return;
    // The map is rooted at the project copy; each run adds one entry for the program and one for
    // every unit it converts.
    map_ = std::make_unique<TQorRowColDataMetaList>(Project());
    params_.ADprName = Project() + QStringLiteral("/Project1.dpr");
    params_.AHtmlDestPath = Html();
    params_.AUnit = QStringLiteral("Unit1");
    // params_ holds a raw pointer to map_, so a test that replaces map_ must set ARowColMetaList
    // again, as several below do.
    params_.ARowColMetaList = map_.get();
    // The list starts with one stale name so tests can see that a run replaces it rather than
    // adding to it.
    params_.AWebUnits = &webUnits_;
  }

  // Neither folder is made here: CopyTree makes proj, and html is made by the generator or by a
  // test.
  QString Project() const { return dir_.filePath(QStringLiteral("proj")); }
  QString Html() const { return dir_.filePath(QStringLiteral("html")); }
  // Creates or overwrites a file in the project copy; the ASSERT only leaves this helper, so the
  // calling test goes on.
  void WriteProject(const QString& name, const QByteArray& bytes) {
    QFile f(Project() + u'/' + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }

  // AValidPascal: the program and its units must parse with Free Pascal's
  // own parser.
  QByteArray Run(const TQorWebPPExecuteDpr& AClass, bool AValidPascal = true) {
    // Execute writes the page into page_, the service worker into serviceWorker_, and the program
    // and its units into map_.
    EXPECT_TRUE(AClass.Execute(page_, params_, serviceWorker_));
    // The program's entry is keyed by the full path of the .dpr file.
    const TQorRowColDataList* entry = map_->Find(params_.ADprName);
    EXPECT_NE(entry, nullptr);
    // The program and every unit converted for it are valid Pascal.
    for (const auto& [name, generated] : map_->Items()) {
      // Runs whose output is expected not to compile skip the Free Pascal check for every entry,
      // not just the bad one.
      if (!AValidPascal) break;
      // The entry's source file gives the file name and folder the parser check needs to resolve
      // the unit as it stands in the project.
      const QFileInfo source(generated->UnitNameOrig());
      EXPECT_TRUE(testing::ParsesWithFreePascal(generated->Stream(), source.fileName(), source.absolutePath()));
    }
    // An empty text when there is no entry, so the caller's content checks fail instead of
    // dereferencing null.
    return entry != nullptr ? entry->Stream() : QByteArray();
  }

  // Holds both proj and html; it is removed with the fixture, so nothing a test writes outlives
  // it.
  QTemporaryDir dir_;
  std::unique_ptr<TQorRowColDataMetaList> map_;
  TQorExecuteDprParams params_;
  // Receives the generated HTML page; its Data is searched for links in the web app test.
  TQorFileNameStream page_;
  TQorContent serviceWorker_;
  // Seeded with a value the generator must drop; see the check that only the program's path
  // remains.
  QStringList webUnits_{QStringLiteral("left over")};
};

// Without the project's resource file the main block names none: the
// compiler would fail on it.
TEST_F(ExecuteDprTest, PreviewProgramNamesNoMissingResourceFile) {
  // With the resource file gone, the expected text goes straight from the uses clause to begin,
  // with no {$R *.res} line between.
  ASSERT_TRUE(QFile::remove(Project() + QStringLiteral("/Project1.res")));
  EXPECT_THAT(Run(TQorWebPPExecuteDprDelphiPreview::Class).toStdString(),
              ::testing::HasSubstr(Crlf("  Unit2 in 'Sub/Unit2.pas';\n\nbegin\n").toStdString()));
}

// The preview program: Vcl.Forms becomes VantleLib.Forms, the backslash path gets a slash, and the
// main block is replaced so only TForm1 is created.
TEST_F(ExecuteDprTest, PreviewProgramCreatesOnlyTheChosenForm) {
  const QByteArray program = Run(TQorWebPPExecuteDprDelphiPreview::Class);
  EXPECT_EQ(program.toStdString(),
            Crlf("program Project1;\n\nuses\n  VantleLib.Forms,\n  Unit1 in 'Unit1.pas',\n"
                 "  Unit2 in 'Sub/Unit2.pas';\n\n{$R *.res}\n\nbegin\n  Application.initialize;\n"
                 "  Application.MainFormOnTaskbar := True;\n  Application.CreateForm(TForm1, Form1);\n"
                 "  Application.Run;\nend.")
                .toStdString());
  // Every unit named with an `in` path was converted in memory, with the
  // preview's unit generator; the program's entry is keyed by its file.
  EXPECT_EQ(map_->Count(), 3);
  // Units are keyed by their full source path, Unit2 under Sub as its in path names it.
  const TQorRowColDataList* unit1 = map_->Find(Project() + QStringLiteral("/Unit1.pas"));
  const TQorRowColDataList* unit2 = map_->Find(Project() + QStringLiteral("/Sub/Unit2.pas"));
  ASSERT_NE(unit1, nullptr);
  ASSERT_NE(unit2, nullptr);
  // The preview unit keeps LoadDFMValues but no event handlers; the full generator keeps them (see
  // the check for WebButton1Click below).
  EXPECT_TRUE(unit1->Stream().contains("procedure TForm1.LoadDFMValues;"));
  EXPECT_FALSE(unit1->Stream().contains("TForm1.WebButton1Click")) << "the preview unit has no handlers";
  EXPECT_TRUE(unit2->Stream().contains("uses\r\n  SysUtils;"));
  // For the program entry the original name is the .dpr itself, and the web unit list holds only
  // that path.
  EXPECT_EQ(map_->Find(params_.ADprName)->UnitNameOrig(), params_.ADprName);
  EXPECT_EQ(webUnits_, QStringList{params_.ADprName});
  // Nothing was written into the project folder.
  EXPECT_EQ(QDir(Project()).entryList(QDir::Files).size(), 6);
}

TEST_F(ExecuteDprTest, ProgramMapLeadsBackToTheSource) {
  const QString program = QString::fromUtf8(Run(TQorWebPPExecuteDprDelphiPreview::Class));
  const TQorRowColDataList* map = map_->Find(params_.ADprName);
  ASSERT_NE(map, nullptr);
  // "Unit2" stands on row 6, column 3 of both texts; the path token, which
  // the generator rewrote, still maps to its place in the source.
  TQorRowColData found;
  // Find maps a row and column of the generated text back to the source; both are 1-based here.
  ASSERT_TRUE(map->Find(6, 3, found));
  EXPECT_EQ(found.Row, 6);
  EXPECT_EQ(found.Col, 3);
  // Row 6 is index 5 of the split; in "  Unit2 in 'Sub/Unit2.pas';" "Sub/" starts at index 12, so
  // pathCol is 13, the same column the path has in the source.
  const int pathCol = static_cast<int>(program.split(QStringLiteral("\r\n"))[5].indexOf(u"Sub/")) + 1;
  ASSERT_TRUE(map->Find(6, pathCol, found));
  EXPECT_EQ(found.Row, 6);
  EXPECT_EQ(found.Col, 13);
  // The fixed main block is inserted code.
  ASSERT_TRUE(map->Find(13, 5, found));
  EXPECT_EQ(found.Row, 0);
}

// A preview unit that is not in the program, or one without a form comment, leaves the program's
// own CreateForm lines in place.
TEST_F(ExecuteDprTest, ProgramIsKeptWhenThePreviewUnitIsNotUsed) {
  struct Case {
    const char* unit;
    const char* createLine;
  };
  const Case cases[] = {
      {"NoSuchUnit", "  Application.CreateForm(TForm1, Form1);\r\n  Application.Run;\r\nend.\r\n"},
      // A unit without form comment: the form name is empty, and the
      // compiler says so about the program.
      {"Unit2", "  Application.CreateForm(T, );\r\n  Application.Run;\r\nend."},
  };
  for (const Case& c : cases) {
    // A fresh map for each case, so the entries of the previous run do not stay; the pointer in
    // params_ follows it.
    map_ = std::make_unique<TQorRowColDataMetaList>(Project());
    params_.ARowColMetaList = map_.get();
    params_.AUnit = QString::fromLatin1(c.unit);
    // The Free Pascal check is skipped for Unit2, whose program has the CreateForm(T, ) line that
    // cannot parse.
    const QByteArray program = Run(TQorWebPPExecuteDprDelphiPreview::Class, params_.AUnit != QStringLiteral("Unit2"));
    EXPECT_TRUE(program.endsWith(c.createLine)) << c.unit << ": " << program.toStdString();
  }
  // The non-preview generator never rewrites the main block.
  params_.AUnit = QStringLiteral("Unit1");
  map_ = std::make_unique<TQorRowColDataMetaList>(Project());
  params_.ARowColMetaList = map_.get();
  // The full generator keeps Application.Initialize as written and converts Unit1 with its
  // handlers.
  const QByteArray full = Run(TQorWebPPExecuteDprDelphi::Class);
  EXPECT_TRUE(full.contains("Application.Initialize;\r\n")) << full.toStdString();
  EXPECT_TRUE(map_->Find(Project() + QStringLiteral("/Unit1.pas"))->Stream().contains("WebButton1Click"));
}

TEST_F(ExecuteDprTest, UsesClauseIsCleanedAndOnlyInPathUnitsAreConverted) {
  // From the editor: Windows units, a duplicate in another case, a unit
  // without path, and a form comment naming a class too.
  params_.AGetEditorContent = [&](const QString& AFile) -> std::optional<QByteArray> {
    // Returning nullopt for any other file means that file is read from disk as usual.
    if (AFile != params_.ADprName) return std::nullopt;
    // The editor's text stands in for the .dpr on disk: Windows units, a form comment with a
    // class, a unit without a path, a second Unit1 in capitals, and a backslash path.
    return Crlf("program Project1;\n\nuses\n  Winapi.Windows,\n  Vcl.Forms,\n  Unit1 in 'Unit1.pas' {Form1: TWebForm},\n"
                "  Helpers,\n  UNIT1,\n  Unit2 in 'Sub\\Unit2.pas';\n\nbegin\nend.\n");
  };
  // Empty stale pages for Helpers and Unit2 show which pages a run removes and which it leaves.
  QDir().mkpath(Html());
  for (const char* stale : {"Helpers.html", "Unit2.html"}) {
    QFile f(Html() + u'/' + QString::fromLatin1(stale));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  const QByteArray program = Run(TQorWebPPExecuteDprDelphiPreview::Class);
  // Winapi.Windows and the duplicate UNIT1 are gone, Vcl.Forms becomes VantleLib.Forms, the form
  // comment is dropped, Helpers stays, and {$R *.res} follows.
  EXPECT_TRUE(program.startsWith(Crlf("program Project1;\n\nuses\n  VantleLib.Forms,\n  Unit1 in 'Unit1.pas',\n"
                                      "  Helpers,\n  Unit2 in 'Sub/Unit2.pas';\n\n{$R *.res}\n")))
      << program.toStdString();
  // Three entries: the program, Unit1 and Unit2; Helpers has no in path and is only named.
  EXPECT_EQ(map_->Count(), 3) << "Helpers has no path and is not converted";
  // Unit pages: the form unit's from the template, none for the unit
  // without form (its old page is gone), and the page of an unconverted
  // unit is left alone.
  EXPECT_TRUE(ReadAll(Html() + QStringLiteral("/Unit1.html")).startsWith("\xEF\xBB\xBF<html>"));
  // Unit2 has no form, so its stale page is deleted; Helpers was not converted, so its page stays.
  EXPECT_FALSE(QFile::exists(Html() + QStringLiteral("/Unit2.html")));
  EXPECT_TRUE(QFile::exists(Html() + QStringLiteral("/Helpers.html")));
}

TEST_F(ExecuteDprTest, InPathsGetTheLetterCaseOnDisk) {
  // The in paths differ in case from the files on disk, and Unit3's climbs out of proj and back
  // into it.
  WriteProject(QStringLiteral("Project1.dpr"),
               Crlf("program Project1;\nuses\n  Unit2 in 'SUB\\unit2.PAS',\n  Unit3 in '..\\proj\\Unit1.pas';\n"
                    "begin\nend.\n"));
  const QByteArray program = Run(TQorWebPPExecuteDprDelphi::Class);
  // Both paths come out in the case on disk with slashes; Unit3's collapses to Unit1.pas in the
  // project folder.
  EXPECT_TRUE(program.contains("Unit2 in 'Sub/Unit2.pas',\r\n  Unit3 in 'Unit1.pas';")) << program.toStdString();
  // The map key uses the case on disk as well.
  EXPECT_NE(map_->Find(Project() + QStringLiteral("/Sub/Unit2.pas")), nullptr);
}

TEST_F(ExecuteDprTest, GeneratedSourcesAreWrittenOnlyToAGivenFolder) {
  const QByteArray program = Run(TQorWebPPExecuteDprDelphiPreview::Class);
  // A destination folder alone writes nothing; the files appear only once AWriteFile is also set.
  params_.AUnitDestPath = dir_.filePath(QStringLiteral("gen"));
  params_.AWriteFile = false;
  Run(TQorWebPPExecuteDprDelphiPreview::Class);
  EXPECT_FALSE(QFileInfo::exists(params_.AUnitDestPath)) << "nothing without AWriteFile";
  params_.AWriteFile = true;
  Run(TQorWebPPExecuteDprDelphiPreview::Class);
  // The written program equals the in-memory text of the first run, which had no destination.
  EXPECT_EQ(ReadAll(params_.AUnitDestPath + QStringLiteral("/Project1.dpr")), program);
  EXPECT_EQ(ReadAll(params_.AUnitDestPath + QStringLiteral("/Unit1.pas")),
            map_->Find(Project() + QStringLiteral("/Unit1.pas"))->Stream());
  EXPECT_TRUE(QFile::exists(params_.AUnitDestPath + QStringLiteral("/Unit2.pas")));
}

TEST_F(ExecuteDprTest, DebugBuildsGetTheProgramsBreakpoints) {
  // A program whose main block holds a {bp} marker.
  WriteProject(QStringLiteral("Project1.dpr"), Crlf("program Project1;\nuses\n  Vcl.Forms;\nbegin\n  {bp}\nend.\n"));
  // Without ADebug the marker yields no debugger statement; with it, an asm debugger block takes
  // its place.
  EXPECT_FALSE(Run(TQorWebPPExecuteDprDelphi::Class).contains("debugger"));
  params_.ADebug = true;
  const QByteArray program = Run(TQorWebPPExecuteDprDelphi::Class);
  EXPECT_TRUE(program.contains("  asm debugger; end;")) << program.toStdString();
}

TEST_F(ExecuteDprTest, ProgramInTheAnsiCodePageIsServedAsUTF8) {
  // Two single bytes above 0x7F in a comment, as a file in the ANSI code page holds them.
  const QByteArray ansi = Crlf("program Project1;\n{ Gr\xFC\xDF" "e }\nuses\n  Vcl.Forms;\nbegin\nend.\n");
  WriteProject(QStringLiteral("Project1.dpr"), ansi);
  const QByteArray program = Run(TQorWebPPExecuteDprDelphi::Class);
  // Each of those bytes comes back as a two-byte UTF-8 sequence, and the rest of the program is
  // still converted.
  EXPECT_TRUE(program.contains("{ Gr\xC3\xBC\xC3\x9F" "e }")) << program.toStdString();
  EXPECT_TRUE(program.contains("VantleLib.Forms"));
}

TEST_F(ExecuteDprTest, FailuresReachTheCaller) {
  params_.ADprName = Project() + QStringLiteral("/Missing.dpr");
  // A missing .dpr throws EFOpenError out of Execute instead of being reported as false.
  EXPECT_THROW(TQorWebPPExecuteDprDelphiPreview::Class.Execute(page_, params_, serviceWorker_), EFOpenError);
  // A unit the program names that does not exist.
  params_.ADprName = Project() + QStringLiteral("/Project1.dpr");
  WriteProject(QStringLiteral("Project1.dpr"), "program Project1;\r\nuses Gone in 'Gone.pas';\r\nbegin\r\nend.\r\n");
  // A named unit that does not exist throws the same error.
  EXPECT_THROW(TQorWebPPExecuteDprDelphiPreview::Class.Execute(page_, params_, serviceWorker_), EFOpenError);
  // The failed run leaves no entry for the program in the map.
  EXPECT_EQ(map_->Find(params_.ADprName), nullptr);
}

TEST_F(ExecuteDprTest, UnitsAreCheckedAndConvertedInOrderWithTheLastFormsSize) {
  QStringList checked;
  // Records the file name of each unit in the order the generator checks it.
  params_.ACheckUnit = [&](const QString& AFile) { checked << QFileInfo(AFile).fileName(); };
  // AElectron makes the generator fill in main.js from the project's copy, replacing the $(…)
  // placeholders.
  params_.AElectron = true;
  WriteProject(QStringLiteral("main.js"), "size $(Width)x$(Height) $(mode)");
  // Unit1 and Unit2 are checked in program order; Unit2 has no form, so the size left by Unit1
  // reaches main.js.
  Run(TQorWebPPExecuteDprDelphiPreview::Class);
  EXPECT_EQ(checked, (QStringList{QStringLiteral("Unit1.pas"), QStringLiteral("Unit2.pas")}));
  // The size that the unit conversions left reaches main.js: Unit2, the
  // last, has no form and leaves the form's size.
  EXPECT_EQ(ReadAll(Html() + QStringLiteral("/main.js")), "size 640x480 Release");
}

TEST_F(ExecuteDprTest, ProgressiveWebAppLinksNameTheFilesWritten) {
  // The page from the template; the mid-size icon by default and from the
  // project. The web server compares names with their case.
  QFile::remove(Project() + QStringLiteral("/Project1.html"));
  // An icon with a capitalized extension in a sub folder, to test that names keep their case.
  testutil::WriteAll(Project() + QStringLiteral("/icons/Mid.PNG"), "png");
  params_.APWA = true;
  // First with the default mid-size icon, then with the project's, given with a backslash.
  for (const QString& mid : {QString(), QStringLiteral("icons\\Mid.PNG")}) {
    params_.APWAIconResMid = mid;
    Run(TQorWebPPExecuteDprDelphiPreview::Class);
    QStringList linked;
    // Links with a colon, such as those with a scheme, are left out; only names of files in html
    // are collected.
    static const QRegularExpression href(QStringLiteral("href=\"([^\":]+)\""));
    for (auto it = href.globalMatch(QString::fromUtf8(page_.Data)); it.hasNext();) linked << it.next().captured(1);
    const QByteArray manifest = ReadAll(Html() + QStringLiteral("/Manifest.json"));
    static const QRegularExpression src(QStringLiteral("\"src\": \"([^\"]+)\""));
    for (auto it = src.globalMatch(QString::fromUtf8(manifest)); it.hasNext();) linked << it.next().captured(1);
    // Six names in all from the page and the manifest.
    EXPECT_EQ(linked.size(), 6) << linked.join(u' ').toStdString();
    EXPECT_TRUE(linked.contains(mid.isEmpty() ? QStringLiteral("IconResMid.png") : QStringLiteral("Mid.PNG")));
    // Each linked name must be in the html folder's file list, compared with its case as the web
    // server does.
    for (const QString& name : linked)
      EXPECT_TRUE(QDir(Html()).entryList(QDir::Files).contains(name)) << name.toStdString() << " is not written";
  }
}

TEST_F(ExecuteDprTest, CutProgramsGenerateOrFailWithTheSystemsErrors) {
  const QByteArray program = ReadAll(params_.ADprName);
  int generated = 0;
  // Every third prefix length from the empty text on; each cut program must either generate or
  // throw a platform exception.
  for (qsizetype at = 0; at <= program.size(); at += 3) {
    // A fresh map per cut, so an entry from an earlier prefix cannot hide a failure.
    map_ = std::make_unique<TQorRowColDataMetaList>(Project());
    params_.ARowColMetaList = map_.get();
    try {
      // The overload that takes the program text rather than reading ADprName.
      TQorWebPPExecuteDprDelphiPreview::Class.Execute(program.left(at), page_, params_, serviceWorker_);
      ++generated;
    } catch (const platform::Exception&) {
      // One of the system's errors: fine.
    }
  }
  // At least one prefix generated, so the loop did not only see errors.
  EXPECT_GT(generated, 0);
}

// A form's values that name objects of a form or data module the program
// creates after it are not set while it loads: the full build says so once
// per form, at the first such value, naming the values and the forms to
// create first. Forms that the program does not create at start, code that
// does not count and the program's routines, which may run at any time, give
// no order; a form made before it as well exists while it loads.
TEST_F(ExecuteDprTest, AFormCreatedBeforeTheFormsItNamesIsReportedOnce) {
  // A data module, a plain form and a form whose values name objects in both.
  WriteProject(QStringLiteral("UData.pas"),
               "unit UData;\ninterface\nuses Vcl.Forms;\ntype\n  TDataModule2 = class(TWebDataModule)\n  end;\n"
               "var\n  DataModule2: TDataModule2;\nimplementation\n{$R *.dfm}\nend.\n");
  WriteProject(QStringLiteral("UData.dfm"), "object DataModule2: TDataModule2\nend\n");
  WriteProject(QStringLiteral("UOther.pas"),
               "unit UOther;\ninterface\nuses Vcl.Forms;\ntype\n  TOtherForm = class(TWebForm)\n  end;\n"
               "var\n  OtherForm: TOtherForm;\nimplementation\n{$R *.dfm}\nend.\n");
  WriteProject(QStringLiteral("UOther.dfm"), "object OtherForm: TOtherForm\nend\n");
  WriteProject(QStringLiteral("ULinked.pas"),
               "unit ULinked;\ninterface\nuses Vcl.Forms, Vcl.StdCtrls;\ntype\n  TLinkedForm = class(TWebForm)\n"
               "    A: TWebLabel;\n    B: TWebLabel;\n  end;\nvar\n  LinkedForm: TLinkedForm;\nimplementation\n"
               "uses UData, UOther;\n{$R *.dfm}\nend.\n");
  // A.FocusControl names OtherForm; B.DataSource and B.Link name DataModule2, the first through
  // its unit; B.Own names the form itself and must never produce a warning.
  WriteProject(QStringLiteral("ULinked.dfm"),
               "object LinkedForm: TLinkedForm\n  object A: TWebLabel\n    Caption = 'a'\n"
               "    FocusControl = OtherForm.Edit1\n  end\n  object B: TWebLabel\n    Tag = 1\n"
               "    DataSource = UData.DataModule2.DataSource1\n    Link = DataModule2.DataSource2\n"
               "    Own = ULinked.LinkedForm.A\n  end\nend\n");
  struct Case {
    const char* Name;
    const char* Main;  // the program's main block
    const char* Said;  // the warning; none: ""
    const char* Routines = "";  // the program's routines, before its main block
  };
  // The warning when LinkedForm comes first: (4, 5) is the FocusControl line of ULinked.dfm, the
  // first value that names a later form.
  const char* const allOfThem =
      "ULinked.dfm (4, 5) LinkedForm is created before OtherForm and DataModule2, so its values that name objects of "
      "OtherForm or DataModule2 are not set: A.FocusControl = OtherForm.Edit1, B.DataSource = "
      "UData.DataModule2.DataSource1, B.Link = DataModule2.DataSource2. Create OtherForm and DataModule2 before "
      "LinkedForm to set them.";
  // When only DataModule2 comes later, the first such value is B.DataSource on row 8, and the form
  // is named as the program writes it, LINKEDFORM.
  const Case cases[] = {
      {"created after the forms it names",
       "  Application.CreateForm(TDataModule2, DataModule2);\n  Application.CreateForm(TOtherForm, OtherForm);\n"
       "  Application.CreateForm(TLinkedForm, LinkedForm);\n",
       ""},
      {"created before one of them",
       "  Application.CreateForm(TOtherForm, OtherForm);\n  Application.CreateForm(tlinkedform, LINKEDFORM);\n"
       "  Application.CreateForm(TDataModule2, DataModule2);\n",
       "ULinked.dfm (8, 5) LINKEDFORM is created before DataModule2, so its values that name objects of DataModule2 "
       "are not set: B.DataSource = UData.DataModule2.DataSource1, B.Link = DataModule2.DataSource2. Create "
       "DataModule2 before LINKEDFORM to set them."},
      {"created before all of them",
       "  Application.CreateForm(TLinkedForm, LinkedForm);\n  Application.CreateForm(TDataModule2, DataModule2);\n"
       "  Application.CreateForm(TOtherForm, OtherForm);\n",
       allOfThem},
      {"not created at start",
       "  Application.CreateForm(TOtherForm, OtherForm);\n  Application.CreateForm(TDataModule2, DataModule2);\n", ""},
      {"the forms it names not created at start", "  Application.CreateForm(TLinkedForm, LinkedForm);\n", ""},
      {"created first in code that does not count",
       "  {$IFDEF NEVER}\n  Application.CreateForm(TLinkedForm, LinkedForm);\n  {$ENDIF}\n"
       "  Application.CreateForm(TDataModule2, DataModule2);\n  Application.CreateForm(TOtherForm, OtherForm);\n"
       "  Application.CreateForm(TLinkedForm, LinkedForm);\n",
       ""},
      {"classes behind their units",
       "  Application.CreateForm(ULinked.TLinkedForm, LinkedForm);\n"
       "  Application.CreateForm(UData.TDataModule2, DataModule2);\n  Application.CreateForm(TOtherForm, OtherForm);\n",
       allOfThem},
      {"in comments and strings, in lowercase",
       "  // Application.CreateForm(TLinkedForm, LinkedForm);\n  { Application.CreateForm(TLinkedForm, LinkedForm); }\n"
       "  (* Application.CreateForm(TLinkedForm, LinkedForm); *)\n"
       "  WriteLn('Application.CreateForm(TLinkedForm, LinkedForm)');\n"
       "  application.createform(TDataModule2, DataModule2);\n  APPLICATION.CREATEFORM(TOtherForm, OtherForm);\n"
       "  Application.CreateForm(TLinkedForm, LinkedForm);\n",
       ""},
      {"created first in a routine",
       "  Application.CreateForm(TDataModule2, DataModule2);\n  Application.CreateForm(TOtherForm, OtherForm);\n"
       "  MakeLinked;\n",
       "", "procedure MakeLinked;\nbegin\n  Application.CreateForm(TLinkedForm, LinkedForm);\nend;\n\n"},
      {"the forms it names created again after it",
       "  Application.CreateForm(TDataModule2, DataModule2);\n  Application.CreateForm(TOtherForm, OtherForm);\n"
       "  Application.CreateForm(TLinkedForm, LinkedForm);\n  Application.CreateForm(TDataModule2, DataModule2);\n",
       ""},
  };
  // The cases write their program to Linked.dpr, so Project1.dpr stays as the fixture has it.
  params_.ADprName = Project() + QStringLiteral("/Linked.dpr");
  QStringList said;
  // Collects each warning as file name, row, column and text, the shape of the expected strings
  // above.
  params_.AWarning = [&said](const QString& AText, const QString& AFileName, int ARow, int ACol) {
    said << QStringLiteral("%1 (%2, %3) %4").arg(QFileInfo(AFileName).fileName()).arg(ARow).arg(ACol).arg(AText);
  };
  QByteArray unit;  // the full build's
  for (const Case& c : cases) {
    // The program uses all three units with form comments, puts any routines before its main
    // block, and creates forms as the case says.
    WriteProject(QStringLiteral("Linked.dpr"),
                 QByteArray("program Linked;\nuses\n  Vcl.Forms,\n  UData in 'UData.pas' {DataModule2: TDataModule},\n"
                            "  UOther in 'UOther.pas' {OtherForm},\n  ULinked in 'ULinked.pas' {LinkedForm};\n") +
                     c.Routines + "begin\n  Application.Initialize;\n" +
                     c.Main + "  Application.Run;\nend.\n");
    said.clear();
    Run(TQorWebPPExecuteDprDelphi::Class);
    // An empty Said means the run must warn nothing.
    EXPECT_EQ(said, *c.Said == 0 ? QStringList() : QStringList{QString::fromUtf8(c.Said)}) << c.Name;
    const TQorRowColDataList* converted = map_->Find(Project() + QStringLiteral("/ULinked.pas"));
    ASSERT_NE(converted, nullptr) << c.Name;
    // Keeps the full build's conversion of ULinked; the loop leaves the last case's for the checks
    // after it.
    unit = converted->Stream();
    // The preview creates the previewed form alone.
    said.clear();
    // The preview of ULinked creates only that form, so it warns in no case; the unit is set back
    // afterwards.
    params_.AUnit = QStringLiteral("ULinked");
    Run(TQorWebPPExecuteDprDelphiPreview::Class);
    params_.AUnit = QStringLiteral("Unit1");
    EXPECT_EQ(said, QStringList()) << c.Name;
  }
  // Each value is set only when the objects it goes through exist, the
  // form's own through Self.
  for (const char* statement :
       {"    if Assigned(OtherForm) then A.FocusControl := OtherForm.Edit1;\r\n",
        "    if Assigned(UData.DataModule2) then B.DataSource := UData.DataModule2.DataSource1;\r\n",
        "    if Assigned(DataModule2) then B.Link := DataModule2.DataSource2;\r\n", "    B.Own := Self.A;\r\n"})
    EXPECT_TRUE(unit.contains(statement)) << statement << "\n" << unit.toStdString();
}

// Extensions are compared without case; .pas counts only with the first flag and a private
// extension only when the list is passed.
TEST(ExecuteDprHelpers, IsSpecialFile) {
  const QStringList privExts{QStringLiteral(".xyz")};
  struct Case {
    const char* file;
    bool withPas;
    bool withPriv;
    bool expected;
  };
  const Case cases[] = {
      {"img/logo.PNG", false, false, true}, {"unit1.pas", false, true, false}, {"unit1.pas", true, false, true},
      {"data.xyz", false, false, false},    {"data.xyz", false, true, true},   {"data.XYZ", false, true, true},
      {"font.woff2", false, false, true},   {"theme.style", false, false, true}, {"readme", false, true, false},
      {"archive.tar.gz", false, false, false}, {"C:\\Web\\site.CSS", false, false, true},
  };
  for (const Case& c : cases) {
    // A null private list means no private extensions at all.
    EXPECT_EQ(TQorWebPPExecuteDpr::IsSpecialFile(QString::fromLatin1(c.file), c.withPas, c.withPriv ? &privExts : nullptr),
              c.expected)
        << c.file << " pas=" << c.withPas << " priv=" << c.withPriv;
  }
}

// The base matches without case, the relative part keeps the folder's case and loses trailing
// slashes, and a match must end at a separator.
TEST(ExecuteDprHelpers, IsSubFolder) {
  struct Case {
    const char* base;
    const char* folder;
    bool expected;
    const char* relative;
  };
  const Case cases[] = {
      {"/Web", "/web", false, ""},         {"/Web", "/Web/img", true, "img"},  {"/Web/", "/web/IMG/x/", true, "IMG/x"},
      {"/Web", "/Website", false, ""},     {"/Web/img", "/Web", false, ""},
  };
  for (const Case& c : cases) {
    // Starts with a stale value so the test sees it set to empty when the answer is false.
    QString relative = QStringLiteral("stale");
    EXPECT_EQ(TQorWebPPExecuteDpr::IsSubFolder(QString::fromLatin1(c.base), QString::fromLatin1(c.folder), relative),
              c.expected)
        << c.base << " " << c.folder;
    EXPECT_EQ(relative, QString::fromLatin1(c.relative)) << c.base << " " << c.folder;
  }
}

// An empty file name stays empty, an absolute one is kept, and relative ones join the path with
// backslashes read as separators and dot parts resolved.
TEST(ExecuteDprHelpers, ExpandFileName) {
  struct Case {
    const char* path;
    const char* file;
    const char* expected;
  };
  const Case cases[] = {
      {"/proj", "", ""},
      {"/proj", "/abs/x.png", "/abs/x.png"},
      {"/proj", "img/app.png", "/proj/img/app.png"},
      {"/proj/sub", "..\\img\\app.png", "/proj/img/app.png"},
      {"/proj/", "./a/../b.json", "/proj/b.json"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TQorWebPPExecuteDpr::ExpandFileName(QString::fromLatin1(c.path), QString::fromLatin1(c.file)),
              QString::fromLatin1(c.expected))
        << c.path << " " << c.file;
  }
}

}  // namespace
}  // namespace qor::webpp
