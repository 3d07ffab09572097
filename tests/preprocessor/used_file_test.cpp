// Used files: entries, paths, and removing units from uses clauses.
#include "preprocessor/used_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "preprocessor/parse_dpr.h"
#include "preprocessor/parse_pas.h"
#include "tests/preprocessor/parse_test_helpers.h"

namespace qor::webpp {
namespace {

// Parsed keeps the token list and the used-file list read from it side by side, because the
// removers take the list as an argument and edit its tokens through the entries' ids.
struct Parsed {
  std::unique_ptr<TQorTokenList> List;
  std::unique_ptr<TQorUsedFileList> Files;
};

// ParseUnit parses the text as Delphi Pascal in UTF-8 and then reads every uses clause out of the
// resulting token list; both results are owned by the returned Parsed.
Parsed ParseUnit(const QString& AText) {
  Parsed result;
  result.List = TQorWebPPParsePasDelphi::Class.Parse(AText, TextEncoding::UTF8());
  result.Files = TQorWebPPParseCustomPas::ParseUsesClause(*result.List);
  return result;
}

// Names gives the FileName of each entry in list order, so one comparison checks which entries
// there are and their order, duplicates included.
QStringList Names(const TQorUsedFileList& AFiles) {
  QStringList names;
  for (const TQorUsedFile& file : AFiles) names.append(file.FileName);
  return names;
}

// With WithLineBreak true, removing the only unit drops the whole clause and one of the line
// breaks around it ("x;\r\n\r\nuses X;\r\ny" becomes "x;\r\ny"); with false, only the clause's
// text goes and every break stays.
TEST(UsedFileTest, RemovesOneUnitWithItsSeparator) {
  struct Case {
    const char* Name;
    QString Text;
    QString Unit;
    bool WithLineBreak;
    QString Expected;
  };
  const Case cases[] = {
      {"middle", "uses A, X, B;", "X", true, "uses A, B;"},
      {"last", "uses A, X;", "X", true, "uses A;"},
      {"only", "x;\r\n\r\nuses X;\r\ny", "X", true, "x;\r\ny"},
      {"only, line breaks kept", "x;\r\n\r\nuses X;\r\ny", "X", false, "x;\r\n\r\n\r\ny"},
      {"comment after", "uses A {x}, B;", "A", true, "uses B;"},
      {"first over lines", "uses\r\n  A,\r\n  B;", "A", true, "uses\r\n  B;"},
      {"first over lines, breaks kept", "uses\r\n  A,\r\n  B;", "A", false, "uses\r\n  \r\nB;"},
      {"entry with path and form", "uses A, U in 'u.pas' {Form1}, B;", "U", true, "uses A, B;"},
      {"last entry with path", "uses A, U in 'u.pas' {Form1};", "U", true, "uses A;"},
  };
  for (const Case& c : cases) {
    Parsed parsed = ParseUnit(c.Text);
    // ASSERT rather than EXPECT, so a unit that was not found ends this test before the null
    // pointer is dereferenced below.
    const TQorUsedFile* file = parsed.Files->FindUnitByName(c.Unit);
    ASSERT_NE(file, nullptr) << c.Name;
    parsed.Files->RemoveUnit(*parsed.List, *file, c.WithLineBreak);
    EXPECT_EQ(parsed.List->ToData(), c.Expected) << c.Name;
    // RemoveUnit edits only the tokens: the entry stays in the list, so a second lookup still
    // finds it.
    EXPECT_NE(parsed.Files->FindUnitByName(c.Unit), nullptr) << c.Name << ": the entry stays";
  }
}

// RemoveWindowsUnits drops tokens and entries alike, the dotted Winapi.Windows as well as
// Messages, while RemoveDuplicates only edits the text.
TEST(UsedFileTest, RemovesWindowsUnitsAndDuplicates) {
  {
    Parsed parsed = ParseUnit("uses Winapi.Windows, Classes, Messages;");
    parsed.Files->RemoveWindowsUnits(*parsed.List, true);
    EXPECT_EQ(parsed.List->ToData(), "uses Classes;");
    EXPECT_EQ(Names(*parsed.Files), QStringList{"Classes"});
  }
  {
    Parsed parsed = ParseUnit("unit U;\r\n\r\ninterface\r\n\r\nuses Windows;\r\n\r\ntype");
    parsed.Files->RemoveWindowsUnits(*parsed.List, true);
    EXPECT_EQ(parsed.List->ToData(), "unit U;\r\n\r\ninterface\r\n\r\ntype");
    // A clause whose only unit is a Windows unit goes whole, with one of the blank lines around
    // it, and no entry is left.
    EXPECT_EQ(parsed.Files->Count(), 0);
  }
  {
    Parsed parsed = ParseUnit("uses A, B, a;");
    parsed.Files->RemoveDuplicates(*parsed.List, true);
    // "a" counts as a duplicate of "A", so names are compared without case, and the later one is
    // removed from the text while all three entries stay.
    EXPECT_EQ(parsed.List->ToData(), "uses A, B;");
    EXPECT_EQ(parsed.Files->Count(), 3);
  }
}

// The names come in clause order, and both "classes" and "Classes" are listed, so parsing itself
// drops no duplicate.
TEST(UsedFileTest, ProjectUsesClauseResolvesOnThisPlatform) {
  const QString dpr = test::FixturePath("project/Project1.dpr");
  const auto files = TQorWebPPParseDpr::Class.ParseUsesClause(dpr, {}, {}, {});
  EXPECT_EQ(Names(*files), (QStringList{"Vcl.Forms", "Winapi.Windows", "Unit1", "Unit2", "Messages", "classes",
                                        "Classes"}));
  const QString folder = test::FixturePath("project");
  // 'Unit1.pas' is unit1.pas on disk, 'sub\Unit2.pas' is Sub/Unit2.pas.
  const TQorUsedFile& unit1 = *files->FindUnitByName("unit1");
  // The form name is read from the {Form1} comment after the path.
  EXPECT_EQ(unit1.DFMName, "Form1");
  // CalcAbsoluteFileName returns the case found on disk, unit1.pas, not the case written in the
  // project.
  EXPECT_EQ(unit1.CalcAbsoluteFileName(folder), QDir::cleanPath(folder + "/unit1.pas"));
  const TQorUsedFile& unit2 = *files->FindUnitByName("Unit2");
  // The backslash of 'sub\Unit2.pas' is stored as a forward slash, while the folder's case is
  // fixed only by CalcAbsoluteFileName.
  EXPECT_EQ(unit2.FullFileName, "sub/Unit2.pas");
  EXPECT_EQ(unit2.DFMName, "Frame2");
  // {Frame2: TFrame} gives Frame2 as the form name, and {*.html} gives one additional file named
  // after the unit.
  EXPECT_EQ(unit2.AdditionalUnits, QStringList{"Unit2.html"});
  EXPECT_EQ(unit2.CalcAbsoluteFileName(folder), QDir::cleanPath(folder + "/Sub/Unit2.pas"));
  EXPECT_TRUE(QFileInfo::exists(unit2.CalcAbsoluteFileName(folder)));

  // Windows units and duplicates go; what is left parses again to the rest.
  const TextEncoding* encoding = nullptr;
  // The encoding that GetData is given is handed on to Parse, so the rewritten text is parsed
  // again in that same encoding.
  const QString text = TQorWebPPParseDpr::Class.GetData(dpr, encoding);
  const auto list = TQorWebPPParseDpr::Class.Parse(text, encoding);
  auto parsed = TQorWebPPParseCustomPas::ParseUsesClause(*list);
  parsed->RemoveWindowsUnits(*list, true);
  parsed->RemoveDuplicates(*list, true);
  // The entry list still holds "Classes": RemoveDuplicates leaves entries in place, and only the
  // Windows units lose theirs.
  EXPECT_EQ(Names(*parsed), (QStringList{"Vcl.Forms", "Unit1", "Unit2", "classes", "Classes"}));
  const QString written = list->ToData();
  const auto again = TQorWebPPParseCustomPas::ParseUsesClause(*TQorWebPPParseDpr::Class.Parse(written, encoding));
  // Parsed again, the text has lost the later "Classes", so the first spelling of a duplicate is
  // the one kept.
  EXPECT_EQ(Names(*again), (QStringList{"Vcl.Forms", "Unit1", "Unit2", "classes"}));
  // The kept entries stay one per line with their paths and braces as written, and the last one
  // takes the semicolon.
  EXPECT_TRUE(written.contains("uses\r\n  Vcl.Forms,\r\n  Unit1 in 'Unit1.pas' {Form1},\r\n"
                               "  Unit2 in 'sub\\Unit2.pas' {Frame2: TFrame} {*.html},\r\n  classes;\r\n"))
      << written.toStdString();
}

TEST(UsedFileTest, RemovesAUnitThatAnIncludeFileNamed) {
  // The include's tokens are numbered on in the including list, so the ids
  // of its entries point at its own tokens.
  const auto include = test::IncludeMap({{"uses.inc", "uses Windows, B;"}});
  const auto list = TQorWebPPParsePasDelphi::Class.Parse("unit U; {$I uses.inc} uses C, D; end.",
                                                         TextEncoding::UTF8(), {}, include);
  auto files = TQorWebPPParseCustomPas::ParseUsesClause(*list);
  ASSERT_EQ(Names(*files), (QStringList{"Windows", "B", "C", "D"}));
  files->RemoveWindowsUnits(*list, true);
  // ToData writes the include's tokens in place of the {$I} directive, so the removal shows up as
  // "uses B;" inside the unit's own text.
  EXPECT_EQ(list->ToData(), "unit U; uses B; uses C, D; end.");
}

TEST(UsedFileTest, AbsoluteFileNames) {
  struct Case {
    QString DprPath, FullFileName, Expected;
  };
  // Relative names are joined to DprPath and cleaned of ".." and "." ("units/../Unit1.pas" under
  // "/proj" gives "/proj/Unit1.pas"); a trailing slash on DprPath adds no second slash; rooted and
  // drive-letter names come back unchanged.
  const Case cases[] = {
      {"/proj", "units/../Unit1.pas", "/proj/Unit1.pas"},
      {"/proj/", "./a/b.pas", "/proj/a/b.pas"},
      {"/proj", "/lib/U.pas", "/lib/U.pas"},
      {"/proj", "D:/Lib/U.pas", "D:/Lib/U.pas"},
  };
  for (const Case& c : cases) {
    TQorUsedFile file;
    file.FullFileName = c.FullFileName;
    EXPECT_EQ(file.CalcAbsoluteFileName(c.DprPath), c.Expected) << c.FullFileName.toStdString();
  }
  // ResolvePathCase swaps each part of the path for its spelling on disk, and a path that does not
  // exist comes back as given.
  EXPECT_EQ(ResolvePathCase(test::FixturePath("PROJECT/sub/UNIT2.pas")), test::FixturePath("project/Sub/Unit2.pas"));
  EXPECT_EQ(ResolvePathCase("/no/such/File.pas"), "/no/such/File.pas");
}

// The listings a build keeps give what reading the folder each time gives,
// for every lookup in a folder already listed.
TEST(UsedFileTest, ResolvePathCaseWithListings) {
  TQorFolderListings listings;
  const QString paths[] = {test::FixturePath("PROJECT/sub/UNIT2.pas"), test::FixturePath("project/SUB/unit2.PAS"),
                           test::FixturePath("Project/sub/Missing.pas"), test::FixturePath("project/Sub/Unit2.pas"),
                           "/no/such/File.pas"};
  // The first two paths list the same folders in different cases, so the later lookups are served
  // from the listings and must still agree with a fresh read.
  for (const QString& path : paths)
    EXPECT_EQ(ResolvePathCase(path, &listings), ResolvePathCase(path)) << path.toStdString();
}

TEST(UsedFileTest, ListQueries) {
  TQorUsedFileList files;
  // Add gives a pointer to the new entry held in the list, so the fields set through it are the
  // ones the queries below read.
  TQorUsedFile* forms = files.Add();
  forms->FileName = "VantleLib.Forms";
  forms->Impl = true;
  // The lookup ignores case, and a name that is not there gives nullptr rather than an exception.
  EXPECT_EQ(files.FindUnitByName("vantlelib.forms"), forms);
  EXPECT_EQ(files.FindUnitByName("Other"), nullptr);
  // HasImpl and HasIntf report the Impl flag set here, and an out-of-range index throws
  // EListError.
  EXPECT_TRUE(files.HasQorVantleLibUnit());
  EXPECT_TRUE(files.HasImpl());
  EXPECT_FALSE(files.HasIntf());
  EXPECT_THROW(files.Items(1), EListError);
  files.Delete(0);
  EXPECT_EQ(files.Count(), 0);
  // After Delete the list is empty, so the VantleLib query turns false again.
  EXPECT_FALSE(files.HasQorVantleLibUnit());
}

}  // namespace
}  // namespace qor::webpp
