// Unit and project parsers: shorthands, nesting levels, dotted uses names,
// and the LoadDFMValues passes.
#include "preprocessor/parse_pas.h"

#include <gtest/gtest.h>

#include "preprocessor/parse_dpr.h"
#include "tests/preprocessor/parse_test_helpers.h"

namespace qor::webpp {
namespace {

using test::Texts;

// Parses with the Delphi unit parser as UTF-8, with no defines and no include callback, so each
// test's result depends only on the text it passes in.
std::unique_ptr<TQorTokenList> ParseUnit(const QString& AText) {
  return TQorWebPPParsePasDelphi::Class.Parse(AText, TextEncoding::UTF8());
}

// The first token with text AText at or after AFrom.
const TQorToken* Find(const TQorTokenList& AList, const QString& AText, int AFrom = 0) {
  // The match is exact, case-sensitive QString equality. The level tests dereference the result
  // without a check, so every word they list must occur in their text.
  for (int i = AFrom; i < AList.Count(); ++i) {
    if (AList.Items(i)->Token() == AText) return AList.Items(i);
  }
  return nullptr;
}

// The generator's order of the LoadDFMValues passes.
void RunLoadDFMValuesPasses(TQorTokenList& AList, const QString& AClassName) {
  // The passes run in a fixed order. The declaration is added first. The implementation is then
  // found or created, and its index b is where the inherited call is ensured. The resource line is
  // deleted last.
  const TQorWebPPParsePasClass parser = &TQorWebPPParsePasDelphi::Class;
  TQorToken* classToken = nullptr;
  // The lookup is done only at class level 1, which means top-level classes. A negative index
  // fails ASSERT_GE, which returns from this void helper before any pass touches the list.
  const int a = TQorWebPPParsePas::FindClassDeclaration(AList, AClassName, 1, classToken);
  ASSERT_GE(a, 0);
  parser->ForceLoadDFMValues(AList, *classToken, a);
  const int b = parser->ForceLoadDFMValuesImpl(AList, AClassName, a);
  TQorWebPPParsePas::ForceInheritedImpl(AList, b, "LoadDFMValues");
  // In the first case of LoadDFMValuesPassesFindTheirPlaces, this removes the {$R *.dfm} line
  // after the new implementation has been placed behind implementation.
  parser->DeleteDFMLine(AList);
}

// Each case must survive Parse and then ToData. The class(TBar); shorthand gains an end on its own
// line. A bare class end gains (TObject). Forward declarations, class-of references and class
// methods come back unchanged.
TEST(ParsePasTest, ExpandsClassShorthands) {
  struct Case {
    QString Text, Expected;
  };
  const Case cases[] = {
      {"type TFoo = class(TBar);", "type TFoo = class(TBar)\r\n  end;"},
      {"type TFoo = class end;", "type TFoo = class(TObject) end;"},
      {"type TFoo = class;", "type TFoo = class;"},
      {"type TRef = class of TFoo;", "type TRef = class of TFoo;"},
      {"class function F: Integer;", "class function F: Integer;"},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseUnit(c.Text)->ToData(), c.Expected) << c.Text.toStdString();

  // FindClassDeclaration matches names regardless of case: "tfoo" finds TFoo, and the out
  // parameter receives the name token in its source case.
  const auto list = ParseUnit("type TFoo = class(TBar);");
  TQorToken* name = nullptr;
  EXPECT_GE(TQorWebPPParsePas::FindClassDeclaration(*list, "tfoo", 1, name), 0);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->Token(), "TFoo");
}

// A record inside a class neither raises the level nor closes the class with its end, so x and b
// stay at 1. The nested TB raises the level to 2. The level drops back to 1 after TB's end and to
// 0 after TA's end.
TEST(ParsePasTest, ClassDefLevels) {
  const auto list = ParseUnit(
      "end; type TA = class(TObject) a: Integer; r: record x: Integer; end; b: Integer;\r\n"
      "  type TB = class(TObject) c: Integer; end;\r\n  d: Integer; end; e: Integer;");
  struct Case {
    const char* Word;
    int Level;
  };
  const Case cases[] = {{"TA", 1}, {"a", 1}, {"x", 1}, {"b", 1}, {"TB", 2}, {"c", 2}, {"d", 1}, {"e", 0}};
  for (const Case& c : cases) EXPECT_EQ(Find(*list, c.Word)->ClassDefLevel(), c.Level) << c.Word;
  // The level stays at zero here instead of going negative.
  EXPECT_EQ(list->Items(0)->ClassDefLevel(), 0);  // a stray end first

  // Shorthand declarations inside a class: the end each one gets closes it.
  const auto shorthands = ParseUnit(
      "type TA = class(TObject) type TB = class(TBar); TC = class end; x: Integer; end; y: Integer;");
  // The ancestor TBar counts as inside TB, so it is at level 2. The ends synthesized for TB and TC
  // close only those classes, so x is back at 1.
  const Case shorthandCases[] = {{"TA", 1}, {"TB", 2}, {"TBar", 2}, {"TC", 2}, {"x", 1}, {"y", 0}};
  for (const Case& c : shorthandCases) EXPECT_EQ(Find(*shorthands, c.Word)->ClassDefLevel(), c.Level) << c.Word;
}

TEST(ParsePasTest, FunctionLevels) {
  struct Case {
    const char* Name;
    QString Text;
    QList<QPair<QString, int>> Levels;
  };
  // The ends of records, try, finally and case do not close the routine. A nested routine raises
  // the level to 2. Bodiless interface headers, forward declarations and procedural types open no
  // level, and an asm block counts as a body.
  const Case cases[] = {
      {"try and local record",
       "procedure A; var r: record x: Integer; end; begin try a; finally b; end; z; end; procedure B; begin c; end; y",
       {{"A", 1}, {"a", 1}, {"z", 1}, {"B", 1}, {"c", 1}, {"y", 0}}},
      {"nested routine", "procedure A; procedure Inner; begin i; end; begin a; end; z",
       {{"Inner", 2}, {"i", 2}, {"a", 1}, {"z", 0}}},
      {"stray ends", "end; end. procedure A; begin a; end; z", {{"a", 1}, {"z", 0}}},
      {"interface section", "unit U; interface procedure P; implementation procedure P; begin p; end; z",
       {{"p", 1}, {"z", 0}}},
      {"forward and types", "type TP = procedure(A: Integer); procedure F; forward; procedure Q; begin q; end; z",
       {{"q", 1}, {"z", 0}}},
      {"variant record and case",
       "procedure Q; var r: record case b: Boolean of True: (x: Integer); end; begin case x of 1: q; end; w; end; z",
       {{"q", 1}, {"w", 1}, {"z", 0}}},
      {"method and asm", "procedure T.M; asm nop end; constructor T.Create; begin c; end; z",
       {{"nop", 1}, {"c", 1}, {"z", 0}}},
  };
  for (const Case& c : cases) {
    const auto list = ParseUnit(c.Text);
    for (const auto& [word, level] : c.Levels) {
      const TQorToken* token = Find(*list, word);
      ASSERT_NE(token, nullptr) << c.Name << ": " << word.toStdString();
      EXPECT_EQ(token->FunctionLevel(), level) << c.Name << ": " << word.toStdString();
    }
    // No token, stray ends included, may have a negative function level.
    for (int i = 0; i < list->Count(); ++i) EXPECT_GE(list->Items(i)->FunctionLevel(), 0) << c.Name;
  }
}

// Both the unit parser and the project parser join dotted names into single tokens, but only
// inside the uses clause.
TEST(ParsePasTest, JoinsDottedNamesInUsesOnly) {
  const QString text = "uses System.Classes, Vcl.Forms;\r\nbegin x := System.Classes.Foo; end.";
  for (const TQorWebPPParseCustom* parser :
       {static_cast<const TQorWebPPParseCustom*>(&TQorWebPPParsePasDelphi::Class),
        static_cast<const TQorWebPPParseCustom*>(&TQorWebPPParseDpr::Class)}) {
    const auto list = parser->Parse(text, TextEncoding::UTF8());
    const QStringList texts = Texts(*list);
    EXPECT_TRUE(texts.contains("System.Classes"));
    EXPECT_TRUE(texts.contains("Vcl.Forms"));
    // Only the qualified name in the code contributes a separate "System" token, because the one
    // in uses became "System.Classes".
    EXPECT_EQ(texts.count("System"), 1);  // the qualified name in code stays split
    // Joining tokens must not alter the text that ToData gives back.
    EXPECT_EQ(list->ToData(), text);
  }
}

TEST(ParsePasTest, LoadDFMValuesPassesOnAFormUnit) {
  const TextEncoding* encoding = nullptr;
  // GetData detects the encoding through the out parameter. The same encoding is then reused for
  // the expected text and for parsing.
  const QString text = TQorWebPPParsePasDelphi::Class.GetData(test::ReadFixture("form/Unit1.pas"), encoding);
  const QString expected =
      TQorWebPPParsePasDelphi::Class.GetData(test::ReadFixture("form/Unit1.expected.pas"), encoding);
  const auto list = TQorWebPPParsePasDelphi::Class.Parse(text, encoding);
  RunLoadDFMValuesPasses(*list, "TForm1");
  const QString once = list->ToData();
  EXPECT_EQ(once, expected);
  // On the same list and on the text parsed again, a second run changes
  // nothing.
  RunLoadDFMValuesPasses(*list, "TForm1");
  EXPECT_EQ(list->ToData(), expected);
  // Reparsing the output rebuilds the class and function levels from scratch. The passes must
  // still recognise their earlier edits.
  const auto again = TQorWebPPParsePasDelphi::Class.Parse(once, encoding);
  RunLoadDFMValuesPasses(*again, "TForm1");
  EXPECT_EQ(again->ToData(), expected);
}

TEST(ParsePasTest, LoadDFMValuesPassesFindTheirPlaces) {
  struct Case {
    const char* Name;
    QString Text, Expected;
  };
  const Case cases[] = {
      {"no sections, no initialization",
       "type\r\n  TF = class(TForm)\r\n    B: TButton;\r\n  end;\r\nimplementation\r\n{$R *.dfm}\r\nend.",
       "type\r\n  TF = class(TForm)\r\n    B: TButton;\r\n  protected\r\n    procedure LoadDFMValues; override;\r\n"
       "  end;\r\nimplementation\r\nprocedure TF.LoadDFMValues;\r\nbegin\r\n  inherited LoadDFMValues;\r\nend;\r\n"
       "\r\nend."},
      {"protected section exists",
       "type\r\n  TF = class(TForm)\r\n  protected\r\n    procedure X;\r\n  end;\r\nimplementation\r\nend.",
       "type\r\n  TF = class(TForm)\r\n  protected\r\n    procedure LoadDFMValues; override;\r\n    procedure X;\r\n"
       "  end;\r\nimplementation\r\nprocedure TF.LoadDFMValues;\r\nbegin\r\n  inherited LoadDFMValues;\r\nend;\r\n"
       "\r\nend."},
      {"implementation without inherited call",
       "type TF = class(TForm) procedure LoadDFMValues; override; end;\r\nimplementation\r\n"
       "procedure TF.LoadDFMValues;\r\nbegin\r\n  X;\r\nend;\r\nend.",
       "type TF = class(TForm) procedure LoadDFMValues; override; end;\r\nimplementation\r\n"
       "procedure TF.LoadDFMValues;\r\nbegin\r\n    inherited LoadDFMValues;\r\nX;\r\nend;\r\nend."},
      {"inherited call with arguments",
       "type TF = class(TForm) procedure LoadDFMValues; override; end;\r\nimplementation\r\n"
       "procedure TF.LoadDFMValues;\r\nbegin\r\n  inherited LoadDFMValues(A, (B));\r\nend;\r\nend.",
       "type TF = class(TForm) procedure LoadDFMValues; override; end;\r\nimplementation\r\n"
       "procedure TF.LoadDFMValues;\r\nbegin\r\n  inherited LoadDFMValues(A, (B));\r\nend;\r\nend."},
  };
  // The cases check each pass in isolation. A missing protected section is created before end, and
  // an existing one receives the declaration first. A body without an inherited call gets one as
  // its first statement. An inherited call with arguments is left as it is.
  for (const Case& c : cases) {
    const auto list = ParseUnit(c.Text);
    RunLoadDFMValuesPasses(*list, "TF");
    EXPECT_EQ(list->ToData(), c.Expected) << c.Name;
  }
}

// The project parser joins Vcl.Forms as a unit name. The in clause gives U its quoted path as
// FullFileName.
TEST(ParsePasTest, ProjectParserReadsTheDottedProjectUses) {
  const auto list = TQorWebPPParseDpr::Class.Parse("program P; uses Vcl.Forms, U in 'U.pas'; begin end.",
                                                  TextEncoding::UTF8());
  const auto files = TQorWebPPParseCustomPas::ParseUsesClause(*list);
  ASSERT_EQ(files->Count(), 2);
  EXPECT_EQ(files->Items(0)->FileName, "Vcl.Forms");
  EXPECT_EQ(files->Items(1)->FullFileName, "U.pas");
  // The Delphi unit parser reports true here, so uses-clause edits may drop line breaks for it.
  EXPECT_TRUE(TQorWebPPParsePasDelphi::Class.RemoveLineBreaksInUses());
  const auto resources = ParseUnit("{$R *.DFM}{$R *.res}");
  // The DFM token of {$R *.DFM} counts as a form file, but the res token does not.
  EXPECT_TRUE(TQorWebPPParsePasDelphi::Class.IsFormFile(*Find(*resources, "DFM")));
  EXPECT_FALSE(TQorWebPPParsePasDelphi::Class.IsFormFile(*Find(*resources, "res")));
}

}  // namespace
}  // namespace qor::webpp

namespace qor::webpp {
namespace {

// The namespace renames on a parsed unit, where qualified names meet
// comments, blanks, strings, inactive blocks and included inactive blocks
// between and around their parts.
TEST(ParsePasTest, NamespaceRenamesThroughCommentsAndInactiveCode) {
  const QString unit = QStringLiteral(
      "unit U;\r\ninterface\r\nuses System.Classes, {$IFDEF NEVER} Vcl.Dialogs, {$ENDIF} Vcl.Forms {c} ;\r\n"
      "const\r\n"
      "  A = System.Generics.Collections.Count; { System.A.B.C }\r\n"
      "  B = System . { gap } Generics . Defaults.X;  // System.X.Y\r\n"
      "  C = Vcl.StdCtrls.TButton; S = 'System.Q.R.T';\r\n"
      "  D = Other.System.X.Y; E = System.Abs;\r\n"
      "{$I inc.inc}\r\n"
      "  F = System(* c *).Math.Vectors.Y; H = System.{$IFDEF NEVER}Old.{$ENDIF}Rtl.Z;\r\n"
      "implementation\r\nend.\r\n");
  // The active ELSE branch must be renamed while the NEVER branch is not, showing that renames
  // follow the included token activity.
  const QString include = QStringLiteral(
      "{$IFDEF NEVER}\r\n  G = System.Never.Here.X;\r\n{$ELSE}\r\n  G = System.Yes.Here.X;\r\n{$ENDIF}\r\n");
  const auto list = TQorWebPPParsePasDelphi::Class.Parse(unit, TextEncoding::UTF8(), {},
                                                         test::IncludeMap({{QStringLiteral("inc.inc"), include}}));
  // The System rename runs before the Vcl rename, and both rewrite the token list in place.
  list->RenameSystemNamespace();
  list->RenameVclNamespace();
  // In this expected text, the System prefix and its dot disappear before multi-part names, even
  // across a gap comment, an inline comment or an inactive block. They stay in System.Abs, after
  // Other., in strings, in comments and in inactive code. The include's text replaces its
  // directive, and Vcl becomes the replacement prefix only in active code.
  EXPECT_EQ(list->ToData(),
            QStringLiteral(
                "unit U;\r\ninterface\r\nuses Classes, {$IFDEF NEVER} Vcl.Dialogs, {$ENDIF} VantleLib.Forms {c} ;\r\n"
                "const\r\n"
                "  A = Generics.Collections.Count; { System.A.B.C }\r\n"
                "  B =  { gap } Generics . Defaults.X;  // System.X.Y\r\n"
                "  C = VantleLib.StdCtrls.TButton; S = 'System.Q.R.T';\r\n"
                "  D = Other.System.X.Y; E = System.Abs;\r\n"
                "{$IFDEF NEVER}\r\n  G = System.Never.Here.X;\r\n{$ELSE}\r\n  G = Yes.Here.X;\r\n{$ENDIF}\r\n"
                "\r\n"
                "  F = Math.Vectors.Y; H = {$IFDEF NEVER}Old.{$ENDIF}Rtl.Z;\r\n"
                "implementation\r\nend.\r\n"));
}

}  // namespace
}  // namespace qor::webpp
