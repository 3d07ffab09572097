// Token lists: round trip and positions, ids under edits, searches,
// sub-lists, renames, uses clauses, breakpoints and form-file lines.
#include "preprocessor/token_list.h"

#include <gtest/gtest.h>

#include <set>

#include "preprocessor/row_col_data.h"
#include "tests/preprocessor/token_fixture.h"

namespace qor::webpp {
namespace {

using testing::FromTokens;
using testing::Tokenize;

// Row and column (UTF-16, 1-based) of an offset in a text; only LF ends a line.
std::pair<int, int> RowColAt(const QString& text, qsizetype offset) {
  // QStringView::first needs offset to be at most the text size. ExpectPositionsMatch keeps to
  // that because the token lengths add up to the text length.
  const QStringView before = QStringView(text).first(offset);
  const qsizetype lastFeed = before.lastIndexOf(QLatin1Char('\n'));
  // With no LF before the offset, lastIndexOf gives -1, so the column is offset + 1. For "a\nbc"
  // at offset 3, the last feed is at 1, which gives row 2 and column 2. A CR never resets the
  // column.
  return {1 + static_cast<int>(before.count(QLatin1Char('\n'))), static_cast<int>(offset - lastFeed)};
}

// Walks the tokens with a running offset, the sum of the earlier token lengths. It compares each
// token's Row and Col with RowColAt at that offset. This only holds when the tokens joined give
// exactly the text passed in, which every caller checks or builds first.
void ExpectPositionsMatch(TQorTokenList& list, const QString& text, const char* name) {
  qsizetype offset = 0;
  for (int i = 0; i < list.Count(); ++i) {
    const auto [row, col] = RowColAt(text, offset);
    EXPECT_EQ(list[i]->Row(), row) << name << " token " << i;
    EXPECT_EQ(list[i]->Col(), col) << name << " token " << i;
    offset += list[i]->Token().size();
  }
}

TEST(TokenListTest, ToDataGivesTheTextBackWithPositions) {
  struct Case {
    const char* name;
    QString text;
  };
  const Case cases[] = {
      {"crlf", QStringLiteral("unit A;\r\n\r\ninterface\r\nend.")},
      {"lf only with blank lines", QStringLiteral("unit A;\n\n\ninterface\n\nend.\n")},
      {"lone cr", QStringLiteral("a\rb\r\nc")},
      {"blank runs", QStringLiteral("a    b\t\tc  \r\n   d")},
      {"non-ascii", QString::fromUtf8("x := 'Größe 😀';\ny")},
      {"mixed breaks", QStringLiteral("a\r\n\n\nb\n\r\nc")},
      {"empty", QString()},
  };
  // Each case is tokenized, written back with ToData, and compared both as text and by position.
  // The empty case yields no tokens, so only the empty ToData result is checked for it.
  for (const Case& c : cases) {
    auto list = Tokenize(c.text);
    const QString data = list->ToData();
    EXPECT_EQ(data, c.text) << c.name;
    ExpectPositionsMatch(*list, data, c.name);
  }
}

TEST(TokenListTest, ToDataFindsLineFeedsAtEveryPlaceOfATokenOfAnyLength) {
  // Tokens as generators make them: a text may hold feeds (and lone CRs)
  // anywhere, and texts of every length up to past two blocks of eight.
  QStringList texts;
  // Each length from 0 to 20 adds one all-x text. Each position then adds a text with one LF there
  // and a second text with an LF at the mirrored position and a CR just before the first LF. Where
  // the mirror falls on that spot, the CR overwrites the LF. That makes 1 + 2 × length texts per
  // length: 441 tokens in all, one of them empty.
  for (int length = 0; length <= 20; ++length) {
    texts << QString(length, QLatin1Char('x'));
    for (int at = 0; at < length; ++at) {
      QString one(length, QLatin1Char('y'));
      one[at] = QLatin1Char('\n');
      texts << one;
      QString two = one;
      two[length - 1 - at] = QLatin1Char('\n');
      if (at > 0) two[at - 1] = QLatin1Char('\r');
      texts << two;
    }
  }
  // FromTokens sets no source positions, so the rows and columns checked here are the ones ToData
  // assigned while writing the text.
  auto list = FromTokens(texts);
  const QString data = list->ToData();
  EXPECT_EQ(data, texts.join(QString()));
  ExpectPositionsMatch(*list, data, "generated");
}

TEST(TokenListTest, LineFeedRunsCountEveryRow) {
  // Two LF breaks form one token; the token after them is two rows down.
  auto list = Tokenize(QStringLiteral("a\n\nb"));
  // Tokenize merges the two LFs into one token, so the list is "a", "\n\n", "b". ReCalcRowCol must
  // add one row per LF in a token, not one per token, to put b on row 3.
  ASSERT_EQ(list->Count(), 3);
  ASSERT_EQ(list->Items(1)->Token(), QStringLiteral("\n\n"));
  list->ReCalcRowCol();
  EXPECT_EQ(list->Items(2)->Row(), 3);
  EXPECT_EQ(list->Items(2)->Col(), 1);
}

TEST(TokenListTest, EditsKeepIdsUniqueAndRising) {
  auto list = Tokenize(QStringLiteral("begin\r\n  x := 1;\r\nend;"));
  // Tokenize gives its 13 tokens the ids 1 to 13 in order, so LastId equals Count here. The first
  // semicolon, after "1", is at index 9.
  const int firstLastId = list->LastId();
  EXPECT_EQ(firstLastId, list->Count());

  // Nested insertion members write in reading order.
  const int at = list->FindNextSemiColon(-1);
  // InsertEndToken returns the index just after the token it put in, and InsertSemiColonToken uses
  // that index. With at = 9, end lands at 9, the semicolon at 10, and 11 comes back. The new
  // tokens take ids 14 and 15, the next ones after LastId.
  EXPECT_EQ(list->InsertSemiColonToken(list->InsertEndToken(at)), at + 2);
  EXPECT_EQ(list->Items(at)->Token(), QStringLiteral("end"));
  EXPECT_EQ(list->Items(at)->Id(), firstLastId + 1);
  EXPECT_EQ(list->Items(at + 1)->Id(), firstLastId + 2);

  // These edits drop begin and its line break, put an indent token at the front, and remove the
  // last semicolon. The set then proves that no id occurs twice among the tokens left.
  list->DeleteRange(0, 2);
  list->InsertIdentToken(0, 2);
  list->Delete(list->Count() - 1);
  std::set<int> ids;
  for (TQorToken* token : *list) EXPECT_TRUE(ids.insert(token->Id()).second) << token->Id();
  EXPECT_EQ(list->Items(0)->Id(), firstLastId + 3);
  // LastId ends above 16, the indent token's id and the highest one still held. A later token
  // therefore cannot take the id of a deleted one.
  EXPECT_EQ(list->LastId(), firstLastId + 6);
  EXPECT_EQ(list->ToData(), QStringLiteral("      x := 1end;;\r\nend"));
  ExpectPositionsMatch(*list, list->ToData(), "edited");

  // Ids start at 1, so no token has id 0. FindToken looks tokens up by id, not by index, so the
  // inserted end is found under id 14 wherever it now sits.
  EXPECT_EQ(list->FindToken(0), nullptr);
  EXPECT_EQ(list->FindToken(1), nullptr);  // "begin" was deleted
  EXPECT_EQ(list->FindToken(firstLastId + 1)->Token(), QStringLiteral("end"));
}

TEST(TokenListTest, AccessOutsideTheListRaises) {
  TQorTokenList empty;
  // An empty list throws EListError for Last and Items(0) instead of returning nothing, yet ToData
  // on it gives an empty string.
  EXPECT_THROW(empty.Last(), EListError);
  EXPECT_THROW(empty.Items(0), EListError);
  EXPECT_EQ(empty.ToData(), QString());
  auto list = FromTokens({QStringLiteral("a")});
  // Items accepts only indices 0 to Count - 1. InsertToken throws for an index past Count and
  // leaves the list as it was. Next and Prior, by contrast, answer nullptr at the ends.
  EXPECT_THROW(list->Items(-1), EListError);
  EXPECT_THROW(list->Items(1), EListError);
  EXPECT_THROW(list->InsertToken(3, QStringLiteral("x")), EListError);
  EXPECT_EQ(list->Count(), 1);
  EXPECT_EQ(list->Next(0), nullptr);
  EXPECT_EQ(list->Prior(0), nullptr);
}

TEST(TokenListTest, TextsTakenAfterMakingAreGivenBackWithTheList) {
  // Literal texts hold no memory; texts of their own, taken when a token is
  // made or later, in small blocks and large ones, must all be given back
  // (a held text's count shows it; the sanitizer build sees the rest).
  const QString held = QString::number(1234567);
  // QString::number gives held a buffer of its own, so isDetached is true only while held is its
  // sole owner. Any token sharing the buffer makes it false, and the last check shows that every
  // share is released when the list is destroyed.
  ASSERT_TRUE(held.isDetached());
  {
    TQorTokenList list;
    // The indices divisible by 7 share held's buffer: 715 of the 5000 tokens. The others use a
    // literal, which owns no memory.
    for (int i = 0; i < 5000; ++i) list.AddToken(i % 7 == 0 ? held : QStringLiteral("x"));
    EXPECT_FALSE(held.isDetached());
    // None made with it: only the setter gives them a share.
    for (const int i : {1, 3, 20, 701, 2500, 4999}) list.Items(i)->SetToken(held);
    // Extend appends the index, giving each of these tokens a text of its own. 4998 is a multiple
    // of 7, so that token shared held before and must give up its share.
    for (const int i : {2, 30, 1500, 4998}) list.Items(i)->Extend(QString::number(i));
    // Too long for a pooled name.
    for (const int i : {4, 40, 3000})
      list.Items(i)->Rename(QStringLiteral("x"), QString(100, u'y') + QString::number(i));
    // Rename replaces the whole "x" with 100 y's followed by the index, so index 3000 ends up 100
    // + 4 = 104 characters long.
    EXPECT_EQ(list.Items(3000)->Token().size(), 104);
    EXPECT_EQ(list.Items(1500)->Token(), QStringLiteral("x1500"));
  }
  EXPECT_TRUE(held.isDetached());
}

TEST(TokenListTest, SearchesFromEveryStart) {
  // Valid tokens at 0, 3, 5.
  auto list = FromTokens({"a", " ", "{", ";", "\r\n", "b"});
  struct Case {
    int start;
    int next;
    int prior;
    int nextLineBreak;
    int priorLineBreak;
  };
  // Starts are exclusive: each search looks strictly after or before its start. From 0 the next
  // valid token is 3, past the blank and the brace, and from 3 the prior one is 0. Starts of -1
  // and past the end (6, 9) act as just before the first token or just after the last. A result of
  // -1 means nothing was found.
  const Case cases[] = {
      {-1, 0, -1, 4, -1}, {0, 3, -1, 4, -1}, {3, 5, 0, 4, -1}, {5, -1, 3, -1, 4}, {6, -1, 5, -1, 4}, {9, -1, 5, -1, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(list->FindNextValidToken(c.start), c.next) << c.start;
    EXPECT_EQ(list->FindPriorValidToken(c.start), c.prior) << c.start;
    EXPECT_EQ(list->FindNextLineBreak(c.start), c.nextLineBreak) << c.start;
    EXPECT_EQ(list->FindPriorLineBreak(c.start), c.priorLineBreak) << c.start;
  }
  TQorToken* token = nullptr;
  // With no valid token after 5, the index is -1 and the out-parameter holds nullptr.
  // FindFirstValidToken fills the same parameter with the token it found.
  EXPECT_EQ(list->FindNextValidToken(5, token), -1);
  EXPECT_EQ(token, nullptr);
  EXPECT_EQ(list->FindFirstValidToken(token), 0);
  EXPECT_EQ(token->Token(), QStringLiteral("a"));
  EXPECT_EQ(list->FindNextSemiColon(-1), 3);
  // No token here is a right brace; the left brace at 2 does not count.
  EXPECT_EQ(list->FindNextRightCurlyBracket(-1), -1);

  // Directives and excluded code are skipped by the "defined" search.
  auto defined = FromTokens({"x", "{$IFDEF A}", "y", "z"});
  // The flags are set by hand because FromTokens sets none. FindNextValidDefinedToken skips both
  // the directive token and the token marked undefined, so it lands on 3.
  defined->Items(1)->SetIsIfDef(true);
  defined->Items(2)->SetIsUndefined(true);
  EXPECT_EQ(defined->FindNextValidDefinedToken(0), 3);
}

TEST(TokenListTest, FindUnitNameJoinsADottedName) {
  // Comments, blanks and line breaks split the name parts around the dots, and FindUnitName joins
  // only the words and dots. The second "Unit" is a name part after a dot, not the keyword.
  auto list = Tokenize(QStringLiteral("{c}unit\r\n  My {x}.\r\n  Unit {y}. Name ;\r\ninterface"));
  EXPECT_EQ(list->FindUnitName(), QStringLiteral("My.Unit.Name"));
  // Without the closing semicolon no name is returned. A program heading gives its name just as a
  // unit heading does.
  EXPECT_EQ(Tokenize(QStringLiteral("unit A"))->FindUnitName(), QString());
  EXPECT_EQ(Tokenize(QStringLiteral("program P;"))->FindUnitName(), QStringLiteral("P"));
}

TEST(TokenListTest, SubListsBorrowTokens) {
  auto list = Tokenize(QStringLiteral("a b c"));
  ASSERT_EQ(list->Count(), 5);
  // Both sub-lists leave out the index they are given: the left one takes the indices below it,
  // the right one those above. Splitting at the first or last index therefore gives an empty list.
  EXPECT_EQ(list->LeftSubList(0)->Count(), 0);
  EXPECT_EQ(list->RightSubList(list->Count() - 1)->Count(), 0);
  {
    auto left = list->LeftSubList(2);
    auto right = list->RightSubList(2);
    ASSERT_EQ(left->Count(), 2);
    ASSERT_EQ(right->Count(), 2);
    // Sub-lists hold the parent's token objects, not copies. They start with LastId 0 and no
    // encoding of their own.
    EXPECT_EQ(left->Items(1), list->Items(1));
    EXPECT_EQ(right->Items(0), list->Items(3));
    EXPECT_EQ(left->LastId(), 0);
    EXPECT_EQ(left->Encoding(), nullptr);
  }
  // Destroying the sub-lists left the parent's tokens alive and in place.
  EXPECT_EQ(list->ToData(), QStringLiteral("a b c"));

  // Spliced tokens are the same objects with their ids, and outlive the
  // list they came from.
  auto include = Tokenize(QStringLiteral("x y"));
  const TQorToken* x = include->Items(0);
  // InsertList splices "x", " " and "y" in at index 1. They keep the id 1 they had in include
  // rather than taking new ones. They stay usable after include is destroyed, so include no longer
  // owns them.
  list->InsertList(*include, 1);
  include.reset();
  EXPECT_EQ(list->Items(1), x);
  EXPECT_EQ(list->Items(1)->Id(), 1);
  EXPECT_EQ(list->ToData(), QStringLiteral("ax y b c"));
}

TEST(TokenListTest, NamespaceRenames) {
  using Rename = void (TQorTokenList::*)();
  struct Case {
    const char* name;
    Rename rename;
    QStringList tokens;
    const char* expected;
  };
  // A namespace is renamed only at the start of a qualified name. System, Data and Datasnap are
  // removed from a name of three or more parts, or from a unit name in a uses clause, but
  // "System.Abs" stays. Vcl and LCL become VantleLib. Every token on a line holding a nopp comment
  // is skipped.
  const Case cases[] = {
      {"uses entry", &TQorTokenList::RenameVclNamespace, {"uses", " ", "Vcl.Forms", ";"}, "uses VantleLib.Forms;"},
      {"qualified", &TQorTokenList::RenameVclNamespace, {"Vcl", ".", "Forms", ".", "TForm"}, "VantleLib.Forms.TForm"},
      {"after a dot", &TQorTokenList::RenameVclNamespace, {"X", ".", "Vcl", ".", "Y"}, "X.Vcl.Y"},
      {"lcl", &TQorTokenList::RenameLclNamespace, {"uses", " ", "LCL.Forms", ";"}, "uses VantleLib.Forms;"},
      {"three parts", &TQorTokenList::RenameSystemNamespace,
       {"System", ".", "Generics", ".", "Collections", ".", "TList"}, "Generics.Collections.TList"},
      {"two parts", &TQorTokenList::RenameSystemNamespace, {"System", ".", "Abs"}, "System.Abs"},
      // A word after a dot ends the qualified name; letter case is ignored.
      {"after a qualified name", &TQorTokenList::RenameSystemNamespace,
       {"X", ".", "Y", " ", "SYSTEM", ".", "A", ".", "B", " ", "Z", ".", "system", ".", "C", ".", "D"},
       "X.Y A.B Z.system.C.D"},
      {"system uses", &TQorTokenList::RenameSystemNamespace, {"uses", " ", "System.Classes", ";"}, "uses Classes;"},
      // A letter outside ASCII that folds to the namespace's first one.
      {"folded letter", &TQorTokenList::RenameSystemNamespace,
       {"uses", " ", "\u017Fystem.Classes", ";", " ", "\u017FYSTEM", ".", "A", ".", "B"}, "uses Classes; A.B"},
      {"blank before dot", &TQorTokenList::RenameDataNamespace, {"Data", " ", ".", "DB", ".", "TField"},
       "DB.TField"},
      {"datasnap", &TQorTokenList::RenameDatasnapNamespace, {"uses", " ", "Datasnap.DBClient", ";"},
       "uses DBClient;"},
      {"string", &TQorTokenList::RenameVclNamespace, {"'", "Vcl.Forms", "'"}, "'Vcl.Forms'"},
      {"nopp line", &TQorTokenList::RenameVclNamespace,
       {"{", "nopp", "}", " ", "Vcl", ".", "Forms", ".", "X", "\r\n", "Vcl.Y"}, "{nopp} Vcl.Forms.X\r\nVantleLib.Y"},
      {"vantlelib case", &TQorTokenList::RenameVantleLibNamespace, {"VANTLELIB.Forms", "'", "vantlelib.x", "'"},
       "VantleLib.Forms'vantlelib.x'"},
      {"program", &TQorTokenList::RenameProgramToUnit, {"Program", " ", "P", ";"}, "unit P;"},
      {"controls", &TQorTokenList::RenameControls,
       {"TWebButton", " ", "TWEBEdit", " ", "MyTWebThing", " ", "'", "TWebButton", "'"},
       "TButton TEdit MyTWebThing 'TWebButton'"},
  };
  for (const Case& c : cases) {
    auto list = FromTokens(c.tokens);
    // FromTokens sets no flags, so this marks the token right after a quote as string content, as
    // for a one-token literal. The string case shows that renames must leave such a token alone.
    for (int i = 0; i < list->Count(); ++i)
      if (i > 0 && list->Items(i - 1)->IsStringBeginOrEnd() && !list->Items(i)->IsStringBeginOrEnd())
        list->Items(i)->SetIsString(true);
    (list.get()->*c.rename)();
    EXPECT_EQ(list->ToData(), QString::fromUtf8(c.expected)) << c.name;
  }
}

// The renames of a conversion done together act as one after the other: a
// name that one rename shortens or deletes is what the next one sees.
TEST(TokenListTest, NamespaceRenamesTogetherActInTurn) {
  struct Case {
    const char* name;
    QString text;
    const char* expected;
    bool dotted = false;  // dotted names in one token, as in uses clauses
  };
  const Case cases[] = {
      {"shortened into the next namespace", QStringLiteral("uses System.Data.DB, System.Vcl.Forms;"),
       "uses DB, VantleLib.Forms;", true},
      {"deleted namespace uncovers the next", QStringLiteral("X := System.Data.DB.TField.Create;"),
       "X := DB.TField.Create;"},
      {"deleted namespace leaves a two-part name", QStringLiteral("X := System.Data.Abs;"), "X := Data.Abs;"},
      {"after a deleted namespace", QStringLiteral("A.System.Vcl.X; System.Vcl.Forms.TForm"),
       "A.System.Vcl.X; VantleLib.Forms.TForm"},
      {"comment inside a deleted namespace", QStringLiteral("System { c } .Datasnap.Provider.X; Vcl.Y.Z"),
       "Provider.X; VantleLib.Y.Z"},
      // A letter outside ASCII that folds to the namespace's first letter.
      {"folded first letter", QString::fromUtf8("uses \u017Fystem.Classes, \u017Fystem.Data.DB;"), "uses Classes, DB;",
       true},
      {"comments between", QStringLiteral("{ Vcl.X }\r\n{ System.Data.Y.Z }\r\nvcl { Data.X.Y } . Forms.T"),
       "{ Vcl.X }\r\n{ System.Data.Y.Z }\r\nVantleLib { Data.X.Y } . Forms.T"},
      // Controls' names that a rename uncovers.
      {"controls uncovered in uses", QStringLiteral("uses System.TWebUnit, Vcl.TWebX, TWebY;"),
       "uses TWebUnit, VantleLib.TWebX, TWebY;", true},
      {"controls uncovered in code", QStringLiteral("X := System.Data.TWebButton.Create; Y: TWebEdit;"),
       "X := TWebButton.Create; Y: TWebEdit;"},
  };
  // Each pair is a prefix and its replacement, in the order the separate renames run. An empty
  // replacement deletes the prefix, so "System.Data.DB" first loses System and then Data.
  const std::vector<std::pair<QString, QString>> prefixes = {{QStringLiteral("System."), QString()},
                                                             {QStringLiteral("Data."), QString()},
                                                             {QStringLiteral("Datasnap."), QString()},
                                                             {QStringLiteral("Vcl."), QStringLiteral("VantleLib.")}};
  for (const Case& c : cases) {
    // Each case runs several ways. First, all prefixes go through one RenameNamespaces call; then
    // the single renames run one after another; then the VantleLib fix and the control renames are
    // added to both. inTurn keeps accumulating, so each later comparison is against every earlier
    // rename plus one more.
    auto together = Tokenize(c.text, c.dotted);
    together->RenameNamespaces(prefixes);
    EXPECT_EQ(together->ToData(), QString::fromUtf8(c.expected)) << c.name;
    auto inTurn = Tokenize(c.text, c.dotted);
    inTurn->RenameSystemNamespace();
    inTurn->RenameDataNamespace();
    inTurn->RenameDatasnapNamespace();
    inTurn->RenameVclNamespace();
    EXPECT_EQ(inTurn->ToData(), QString::fromUtf8(c.expected)) << c.name << " (one rename after the other)";
    // The VantleLib spelling fixed in the same walk, as after it.
    auto fixedTogether = Tokenize(c.text, c.dotted);
    fixedTogether->RenameNamespaces(prefixes, true);
    inTurn->RenameVantleLibNamespace();
    EXPECT_EQ(fixedTogether->ToData(), inTurn->ToData()) << c.name << " (VantleLib spelling fixed)";
    // The controls renamed in the same walk, as after it.
    auto controlsTogether = Tokenize(c.text, c.dotted);
    controlsTogether->RenameNamespaces(prefixes, true, true);
    inTurn->RenameControls();
    EXPECT_EQ(controlsTogether->ToData(), inTurn->ToData()) << c.name << " (controls renamed)";
  }
  // A prefix that a rename writes in front of another spelling of it.
  auto list = Tokenize(QStringLiteral("uses Vcl.VANTLELIB.X, vantlelib.Y, Z.vantlelib.W;"), true);
  list->RenameNamespaces(prefixes, true);
  // Vcl is renamed first, and the VANTLELIB after it is then fixed, giving the prefix twice. The
  // vantlelib after "Z." is not at the start of a name, so it keeps its case.
  EXPECT_EQ(list->ToData(), QStringLiteral("uses VantleLib.VantleLib.X, VantleLib.Y, Z.vantlelib.W;"));
}

TEST(TokenListTest, RenamesLeaveNoppCodeAlone) {
  const QString text = QStringLiteral(
      "uses Vcl.Forms;\r\nvar B: TWebButton; {nopp} C: TWebButton; X := Vcl.Forms.TForm;\r\nY := Vcl.Forms.TForm;");
  // Tokenize flags the {nopp} brace comment. Every token on that line stays as it is, including
  // B's TWebButton before the marker, while the lines before and after are renamed.
  auto list = Tokenize(text);
  list->RenameVclNamespace();
  list->RenameControls();
  EXPECT_EQ(list->ToData(), QStringLiteral("uses VantleLib.Forms;\r\nvar B: TWebButton; {nopp} C: TWebButton; X := "
                                           "Vcl.Forms.TForm;\r\nY := VantleLib.Forms.TForm;"));

  // After a DEFINE of nopp (IsNoPPDefined) nothing is renamed either.
  auto defined = Tokenize(QStringLiteral("X := Vcl.Forms.TForm; B: TWebButton"));
  for (TQorToken* token : *defined) token->SetIsNoPPDefined(true);
  defined->RenameVclNamespace();
  defined->RenameControls();
  EXPECT_EQ(defined->ToData(), QStringLiteral("X := Vcl.Forms.TForm; B: TWebButton"));

  // Tokens inserted after the flags were computed are not on a nopp line.
  auto late = Tokenize(QStringLiteral("{nopp} a"));
  // Index 4 is "a", behind "{", "nopp", "}" and a blank. After the insert, index 4 holds the new
  // "b". A null token counts as being on a nopp line.
  EXPECT_TRUE(late->IsNoPPLine(late->Items(4)));
  late->InsertToken(4, QStringLiteral("b"));
  EXPECT_FALSE(late->IsNoPPLine(late->Items(4)));
  EXPECT_TRUE(late->IsNoPPLine(nullptr));
}

TEST(TokenListTest, RenameValidTokenOnlyInUsesWithoutPath) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // A unit is renamed only as an entry of a uses clause, matched without regard to case and
  // written with the new spelling. An entry with an in path, a use outside a uses clause and an
  // entry on a nopp line all stay.
  const Case cases[] = {
      {"uses Unit1, Unit2;", "uses Unit1Web, Unit2;"},
      {"uses Unit2, UNIT1;", "uses Unit2, Unit1Web;"},
      {"uses Unit1 in 'Unit1.pas';", "uses Unit1 in 'Unit1.pas';"},
      {"x := Unit1; uses Unit1 {c};", "x := Unit1; uses Unit1Web {c};"},
      {"uses Unit1 {nopp};", "uses Unit1 {nopp};"},
  };
  for (const Case& c : cases) {
    auto list = Tokenize(QString::fromUtf8(c.text));
    list->RenameValidToken(QStringLiteral("Unit1"), QStringLiteral("Unit1Web"));
    EXPECT_EQ(list->ToData(), QString::fromUtf8(c.expected)) << c.text;
  }
}

TEST(TokenListTest, RenameValidTokensGivesWhatOneWalkPerPairGives) {
  using Renames = std::vector<std::pair<QString, QString>>;
  // Renaming "Forms" first leaves no "forms" for the last pair to match, both in separate walks
  // and in one call.
  const Renames plain = {{"Forms", "VantleLib.Forms"}, {"Controls", "VantleLib.Controls"}, {"forms", "Other"}};
  // A new name that a later pair renames again, and one that ends the
  // uses clause: these need one walk per pair.
  const Renames chained = {{"A", "B"}, {"B", "C"}};
  const Renames closing = {{"A", ";"}, {"B", "X"}};
  const char* const texts[] = {
      "uses Forms, Controls; x := Forms; uses FORMS {c}, Dialogs in 'd.pas', Controls;",
      "uses Forms {nopp}, Controls;\r\nuses Controls in 'c.pas', Forms\r\n;",
      "uses A, B, A in 'a.pas'; uses B A, B;",
      "uses A B; uses 'A', A;",
  };
  for (const Renames& renames : {plain, chained, closing}) {
    for (const char* text : texts) {
      auto walks = Tokenize(QString::fromUtf8(text));
      auto oneCall = Tokenize(QString::fromUtf8(text));
      for (int i = 0; i < walks->Count(); ++i) {
        // This replaces the string flags Tokenize set. Only a token directly after a quote, and
        // not itself a quote, is marked as string content. The flags are set the same way in both
        // lists, so the two lists start out alike.
        const bool quoted = i > 0 && walks->Items(i - 1)->IsStringBeginOrEnd() && !walks->Items(i)->IsStringBeginOrEnd();
        walks->Items(i)->SetIsString(quoted);
        oneCall->Items(i)->SetIsString(quoted);
      }
      for (const auto& [oldValue, newValue] : renames) walks->RenameValidToken(oldValue, newValue);
      oneCall->RenameValidTokens(renames);
      EXPECT_EQ(oneCall->ToData(), walks->ToData()) << text << " with " << renames.front().second.toStdString();
    }
  }
}

TEST(TokenListTest, UnitAndNamespaceRenamesInOneWalkGiveWhatTheCallsInTurnGive) {
  using Renames = std::vector<std::pair<QString, QString>>;
  const Renames before = {{"Forms", "VantleLib.Forms"}, {"Controls", "VantleLib.Controls"}};
  const Renames prefixes = {{"System.", ""}, {"Data.", ""}, {"Vcl.", "VantleLib."}};
  const Renames after = {{"Imaging.jpeg", "VantleLib.Imaging.jpeg"}};
  // A rename that ends the uses clause takes a walk of its own.
  const Renames closing = {{"Forms", ";"}};
  const char* const texts[] = {
      // "System.uses" becomes a uses keyword only through the namespace rename.
      "x := Forms; System.uses Imaging.jpeg, Forms; uses Data.Imaging.jpeg, Vcl.Forms;",
      "uses System.Classes, Data.Imaging.jpeg {c}, Imaging.jpeg in 'i.pas', Controls;\r\nImaging.jpeg;",
      "uses Forms {nopp}, Imaging.jpeg;\nuses TWebButton, vcl.StdCtrls, Imaging.jpeg\n;",
      "System . Data . x; uses Imaging.jpeg",
      // A marker later in the line of a renamed unit, and one in an earlier line.
      "uses Controls, Forms; {nopp} x := Vcl.Forms.TForm;\r\nuses Forms; TWebButton;",
      "{nopp}\r\nuses Forms, Controls; TWebButton\r\nuses Forms; {nopp}",
  };
  // Both the plain renames and the one that writes a semicolon are tried. Each runs with dotted
  // names kept in one token and with them split into words and dots. The single
  // RenameUnitsAndNamespaces call, with the fix and control flags on, must give what the three
  // separate calls give.
  for (const Renames* first : {&before, &closing}) {
    for (const bool dotted : {true, false}) {
      for (const char* text : texts) {
        auto inTurn = Tokenize(QString::fromUtf8(text), dotted);
        auto together = Tokenize(QString::fromUtf8(text), dotted);
        inTurn->RenameValidTokens(*first);
        inTurn->RenameNamespaces(prefixes, true, true);
        inTurn->RenameValidTokens(after);
        together->RenameUnitsAndNamespaces(*first, prefixes, true, true, after);
        EXPECT_EQ(together->ToData(), inTurn->ToData()) << text << (dotted ? " dotted" : "");
      }
    }
  }
}

TEST(TokenListTest, ImplementationUsesClause) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"implementation\r\nend.", "implementation\r\n\r\nuses\r\n  B,\r\n  A;\r\n\r\nend."},
      {"implementation\r\nuses X;\r\nend.", "implementation\r\nuses\r\n  B,\r\n  A, X;\r\nend."},
      {"uses X;\r\nimplementation\r\nend.", "uses X;\r\nimplementation\r\n\r\nuses\r\n  B,\r\n  A;\r\n\r\nend."},
      {"interface\r\nend.", "interface\r\nend."},
  };
  for (const Case& c : cases) {
    auto list = Tokenize(QString::fromUtf8(c.text));
    // The units go in before any existing entry, with B ahead of A. They go into the
    // implementation's uses clause, or into a new clause set off by blank lines when there is
    // none. A unit without an implementation section is left unchanged.
    list->AddImplUnits({QStringLiteral("A"), QStringLiteral("B")});
    EXPECT_EQ(list->ToData(), QString::fromUtf8(c.expected)) << c.text;
  }
  auto list = Tokenize(QStringLiteral("implementation"));
  // An empty unit list adds no clause at all.
  list->AddImplUnits({});
  EXPECT_EQ(list->ToData(), QStringLiteral("implementation"));
}

TEST(TokenListTest, RemoveNotValidNeighbours) {
  struct Case {
    bool next;
    int index;
    bool withLineBreak;
    const char* expected;
  };
  // a , {c} CRLF blank b ; {z}
  const Case cases[] = {
      {true, 2, false, "a,\r\nb;{z}"},
      {true, 2, true, "a,b;{z}"},
      {true, 8, true, "a, {c}\r\n b;{z}"},  // the last token stays
      {false, 7, false, "a,\r\nb;{z}"},
      {false, 7, true, "a,b;{z}"},
      {false, 0, true, "a, {c}\r\n b;{z}"},
  };
  for (const Case& c : cases) {
    // The tokens are: 0 "a", 1 ",", 2 a blank, 3 to 5 the brace comment, 6 CRLF, 7 a blank, 8 "b",
    // 9 ";", 10 to 12 "{z}". Both walks start at the given index and stop at the first valid
    // token. So starting at 2 or 7 clears the gap, while 8 and 0, being valid, remove nothing. The
    // line break goes only when withLineBreak is set.
    auto list = Tokenize(QStringLiteral("a, {c}\r\n b;{z}"));
    if (c.next)
      list->RemoveNextNotValids(c.index, c.withLineBreak);
    else
      list->RemovePriorNotValids(c.index, c.withLineBreak);
    EXPECT_EQ(list->ToData(), QString::fromUtf8(c.expected)) << c.index << c.withLineBreak;
  }
}

TEST(TokenListTest, BlockKind) {
  struct Case {
    const char* text;
    int kind;
  };
  const Case cases[] = {
      {"x", 0},
      {"begin x", 1},
      {"begin try x; end; x", 0},
      {"begin asm x", 2},
      {"begin asm x end; x", 1},
      {"case x of 1: x", 0},
      {"begin case x of 1: x; end; x", 1},
      {"begin {end} x", 1},
      {"begin 'end' x", 1},
  };
  for (const Case& c : cases) {
    auto list = Tokenize(QString::fromUtf8(c.text));
    // The kind is read at the last token. An asm opened after begin gives 2 until its end, which
    // returns the kind to 1. An end inside a comment or string does not close the begin.
    EXPECT_EQ(list->GetBlockKind(list->Count() - 1), c.kind) << c.text;
  }
}

TEST(TokenListTest, BreakpointMarkersBecomeDebuggerLines) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"begin\r\n{bp}\r\nend", "begin\r\n  asm debugger; end;\r\nend"},
      {"begin x; {BreakPoint} y; end", "begin x; \r\n  asm debugger; end;\r\n y; end"},
      {"asm\r\n  {bp}\r\nend", "asm\r\n  \r\n  debugger;\r\nend"},
      {"{bp} x", "{bp} x"},
      {"begin '{bp}' end", "begin '{bp}' end"},
  };
  // A {bp} or {BreakPoint} comment inside a begin block is replaced by an asm debugger statement
  // on a line of its own, indented two blanks. Inside an asm block, only "debugger;" is written.
  // Outside any block, or inside a string, nothing changes.
  for (const Case& c : cases) {
    auto list = Tokenize(QString::fromUtf8(c.text));
    list->AddBreakpoints();
    EXPECT_EQ(list->ToData(), QString::fromUtf8(c.expected)) << c.text;
  }
}

TEST(TokenListTest, BreakpointsBySourcePosition) {
  const QString text = QStringLiteral("procedure P;\r\nbegin\r\n  x;\r\n  if y then\r\n  begin\r\n    z;\r\n  end;\r\nend;");
  struct Case {
    int row;
    int col;
    const char* expected;
  };
  const Case cases[] = {
      {3, 3, "procedure P;\r\nbegin\r\n  asm debugger; end;\r\n  x;\r\n  if y then\r\n  begin\r\n    z;\r\n  end;\r\nend;"},
      // On the semicolon behind the last end: inside the block it closes.
      {8, 4, "procedure P;\r\nbegin\r\n  x;\r\n  if y then\r\n  begin\r\n    z;\r\n  end;\r\n  asm debugger; end;\r\nend;"},
      {1, 1, "procedure P;\r\nbegin\r\n  x;\r\n  if y then\r\n  begin\r\n    z;\r\n  end;\r\nend;"},
      {99, 1, "procedure P;\r\nbegin\r\n  x;\r\n  if y then\r\n  begin\r\n    z;\r\n  end;\r\nend;"},
  };
  for (const Case& c : cases) {
    auto list = Tokenize(text);
    TQorRowColDataList breakpoints;
    // Each breakpoint is a row and column as Tokenize numbered the source. (3, 3) is the x, and
    // (8, 4) is the semicolon after the last end. A position before the first begin, or one past
    // the text, adds nothing.
    breakpoints.Force(TQorRowColData::Create(c.row, c.col, 0, 1), TQorRowColData::Create(0, 0, 0, 0));
    list->AddBreakpoints(breakpoints);
    EXPECT_EQ(list->ToData(), QString::fromUtf8(c.expected)) << c.row << ":" << c.col;
  }
  // Two breakpoints; the later one is treated first.
  auto list = Tokenize(text);
  TQorRowColDataList breakpoints;
  breakpoints.Force(TQorRowColData::Create(3, 3, 0, 1), {});
  breakpoints.Force(TQorRowColData::Create(6, 5, 0, 1), {});
  // Row 6, column 5 is z. Both breakpoints get a debugger line with the same two-blank indent,
  // however deep the nesting.
  list->AddBreakpoints(breakpoints);
  EXPECT_EQ(list->ToData(), QStringLiteral("procedure P;\r\nbegin\r\n  asm debugger; end;\r\n  x;\r\n  if y then\r\n  "
                                           "begin\r\n  asm debugger; end;\r\n    z;\r\n  end;\r\nend;"));
}

TEST(TokenListTest, FormFilePropertyLines) {
  const QString text = QStringLiteral(
      "object Form1: TForm1\r\n  Left = 10\r\n  Items.Strings = (\r\n    'a'\r\n    'b = c')\r\n  Top = 20\r\nend");
  // Dotted names stay in one token here, so "Items.Strings" is a single token, as the start search
  // below needs. The parent's LastId is set to 99 to show that each line's sub-list takes it over.
  auto list = Tokenize(text, true);
  list->SetLastId(99);
  struct Case {
    const char* startToken;
    const char* tokens;
    const char* nextToken;
  };
  const Case cases[] = {
      {"object", "object Form1 : TForm1", "Left"},
      {"Left", "Left = 10", "Items.Strings"},
      // The blanks inside a literal are its content: they stay.
      {"Items.Strings", "Items.Strings = ( ' a ' ' b   =   c ' )", "Top"},
      {"Top", "Top = 20", "end"},
  };
  for (const Case& c : cases) {
    int start = 0;
    while (list->Items(start)->Token() != QLatin1StringView(c.startToken)) ++start;
    int end = -1;
    // The sub-list holds the non-white tokens of one property, across lines while a parenthesized
    // list is open, plus the blanks inside quoted text. end is set so that the next valid token
    // from end onward starts the next property.
    auto line = list->GetAllNonWhiteSpaceTokenForADFMLine(start, end);
    QStringList texts;
    for (TQorToken* token : *line) texts << token->Token();
    EXPECT_EQ(texts.join(QLatin1Char(' ')), QString::fromUtf8(c.tokens)) << c.startToken;
    EXPECT_EQ(line->LastId(), 99);
    // FindNextValidToken searches after its start, so passing end - 1 makes end the first index it
    // looks at.
    const int next = list->FindNextValidToken(end - 1);
    ASSERT_GE(next, 0) << c.startToken;
    EXPECT_EQ(list->Items(next)->Token(), QString::fromUtf8(c.nextToken)) << c.startToken;
  }
}

TEST(TokenListTest, EnumeratorReadsCountAfresh) {
  auto list = Tokenize(QStringLiteral("a b"));
  // MoveNext compares with Count on every step, so the token appended during the loop is still
  // visited: a, the blank, b, then the "!".
  TQorTokenListEnumerator it = list->GetEnumerator();
  QStringList seen;
  while (it.MoveNext()) {
    seen << it.Current()->Token();
    if (seen.size() == 1) list->AddToken(QStringLiteral("!"));
  }
  EXPECT_EQ(seen.join(QString()), QStringLiteral("a b!"));
}

// Tokens written while the rest stands aside end up where inserting each
// would have put them, also when the writing stops with an error.
TEST(TokenListTest, WritingWithTheTailAside) {
  for (const bool fail : {false, true}) {
    auto list = FromTokens({"a", "b", "c", "d"});
    try {
      // TTailAside takes the tokens from index 2 onward out of the list. Each InsertToken then
      // adds its token and returns the index after it. When aside is destroyed, whether normally
      // or while the exception unwinds, c and d are put back after whatever was written.
      const TQorTokenList::TTailAside aside(*list, 2);
      int index = list->InsertToken(2, QStringLiteral("x"));
      index = list->InsertToken(index, QStringLiteral("y"));
      if (fail) throw std::runtime_error("stop");
      list->InsertToken(index, QStringLiteral("z"));
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(list->ToData(), fail ? QStringLiteral("abxycd") : QStringLiteral("abxyzcd"));
  }
  // At the end there is nothing to set aside.
  auto list = FromTokens({"a"});
  {
    // With the index equal to Count the tail is empty. The insert at 1 still works, and nothing
    // has to be restored.
    const TQorTokenList::TTailAside aside(*list, 1);
    list->InsertToken(1, QStringLiteral("b"));
  }
  EXPECT_EQ(list->ToData(), QStringLiteral("ab"));
}

}  // namespace
}  // namespace qor::webpp
