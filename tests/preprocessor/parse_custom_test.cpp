// Tokenizer, Pascal analysis, includes, conditional evaluation, uses clauses.
#include "preprocessor/parse_custom.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "preprocessor/parse_dpr.h"
#include "preprocessor/parse_pas.h"
#include "preprocessor/scan_text.h"
#include "tests/preprocessor/parse_test_helpers.h"

namespace qor::webpp {
namespace {

using test::ActiveWords;
using test::IncludeMap;
using test::ReadFixture;
using test::Texts;

// The default include callback is empty, so {$I} directives stay in the text unexpanded, as the
// ExpandsIncludes test shows at its end.
std::unique_ptr<TQorTokenList> ParsePas(const QString& AText, const QStringList& ADefines = {},
                                        const TQorGetIncludeContent& AInclude = {}) {
  return TQorWebPPParseCustomPas::Class.Parse(AText, TextEncoding::UTF8(), ADefines, AInclude);
}

// Joining every token text must give back the input, so tests use this to check that no character
// is lost or added.
QString Concat(const TQorTokenList& AList) { return Texts(AList).join(QString()); }

// The root tokenizer splits only at blanks, line breaks and punctuation such as ':' '=' ';', while
// '+', '-', '<>' and '#' stay inside a word. Runs of LF merge, but a CR LF pair is always a token
// of its own.
TEST(ParseCustomTest, SplitsIntoTokensWithSourcePositions) {
  struct Case {
    const char* Name;
    QString Text;
    QStringList Tokens;
  };
  const Case cases[] = {
      {"assignment", "x:=1;", {"x", ":", "=", "1", ";"}},
      {"blank run merges", "a  b", {"a", "  ", "b"}},
      {"operators join words", "a+b-c<>d#1", {"a+b-c<>d#1"}},
      {"CR LF", "a\r\nb", {"a", "\r\n", "b"}},
      {"lone CR is no line break", "a\rb", {"a", "\r", "b"}},
      {"LF runs merge, CR LF never", "a\n\n\r\n\r\nb", {"a", "\n\n", "\r\n", "\r\n", "b"}},
      {"tab run", "\t\t x", {"\t\t", " ", "x"}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    const auto list = TQorWebPPParseCustom::Class.Parse(c.Text, TextEncoding::UTF8());
    EXPECT_EQ(Texts(*list), c.Tokens) << c.Name;
  }

  // Worked positions: ab(1,1), two blanks(1,3), cd(1,5), CR LF(1,7,len 2), then row 2 for
  // tab(2,1), x(2,2) and the lone CR(2,3). The CR does not start a new row, so y is at (2,4).
  const auto list = TQorWebPPParseCustom::Class.Parse(QStringLiteral("ab  cd\r\n\tx\ry"), TextEncoding::UTF8());
  struct Position {
    int Row, Col, Length;
  };
  const Position expected[] = {{1, 1, 2}, {1, 3, 2}, {1, 5, 2}, {1, 7, 2}, {2, 1, 1}, {2, 2, 1}, {2, 3, 1}, {2, 4, 1}};
  ASSERT_EQ(list->Count(), 8);
  for (int i = 0; i < 8; ++i) {
    const TQorToken& token = *list->Items(i);
    EXPECT_EQ(token.RowOrig(), expected[i].Row) << i;
    EXPECT_EQ(token.ColOrig(), expected[i].Col) << i;
    EXPECT_EQ(token.LengthOrig(), expected[i].Length) << i;
    // Ids start at 1 and rise by one in list order.
    EXPECT_EQ(token.Id(), i + 1);
  }
}

TEST(ParseCustomTest, PascalTokensKnowTheirSourcePositions) {
  // Merged directives, comments and strings that span lines, lone CRs,
  // CR LF and LF runs: each token stands where its text begins, a line
  // ending with its line feed. (A merged token keeps the source length of
  // its first piece.)
  const QString text = QStringLiteral(
      "unit A;\r\n{ a comment\r\n  over lines }\n\n(* and\rthis *) x := 'two\nlines' + #13#10;\r\n"
      "\t{$IFDEF X}y{$ENDIF} // end\r\r\n  {$DEFINE Z}\n'a''b' z");
  const auto list = TQorWebPPParseCustomPas::Class.Parse(text, TextEncoding::UTF8());
  // The Pascal tokenizer merges and marks tokens, but it must still reproduce the text exactly
  // before positions can be checked against offsets.
  ASSERT_EQ(Concat(*list), text);
  qsizetype offset = 0;
  for (int i = 0; i < list->Count(); ++i) {
    const TQorToken& token = *list->Items(i);
    const QStringView before = QStringView(text).first(offset);
    // The expected row is 1 plus the number of LFs before the token's start, so a lone CR never
    // counts as a line break.
    EXPECT_EQ(token.RowOrig(), 1 + before.count(u'\n')) << i << " " << token.Token().toStdString();
    // lastIndexOf returns -1 on the first line, so the column is 1-based. For example, a token at
    // offset 9 right after an LF at offset 8 is in column 1.
    EXPECT_EQ(token.ColOrig(), offset - before.lastIndexOf(u'\n')) << i << " " << token.Token().toStdString();
    offset += token.Token().size();
  }
}

TEST(ParseCustomTest, WordTableTellsWordsApartByEveryCharacter) {
  // Words of every length up to past eight, alike in their ends and
  // differing in one middle character, in both pool choices; each asked
  // twice, from another copy of its text.
  TQorWordTable table;
  std::vector<QString> words;
  for (int length = 1; length <= 14; ++length) {
    for (char16_t c : {u'a', u'b', u'\u00e9'}) {
      QString word(length, u'x');
      word[length / 2] = QChar(c);
      words.push_back(word);
    }
  }
  std::vector<QString> copies;
  // Each copy is built from raw characters, so it is a separate QString with equal text, and the
  // table must match by content rather than by object.
  for (const QString& word : words) copies.emplace_back(word.constData(), word.size());
  std::set<const QString*> texts;
  for (const bool pooled : {true, false}) {
    for (std::size_t i = 0; i < words.size(); ++i) {
      const QString& text = table.Get(words[i], pooled);
      EXPECT_EQ(text, words[i]);
      // Asking again with the copy must return the very same stored text, compared by address.
      EXPECT_EQ(&table.Get(copies[i], pooled), &text) << i;
      texts.insert(&text);
    }
  }
  // Every distinct word and choice got a text of its own.
  std::set<std::pair<QString, bool>> distinct;
  for (const bool pooled : {true, false})
    for (const QString& word : words) distinct.insert({word, pooled});
  // 14 lengths times 3 middle characters times 2 pool choices gives 84 distinct addresses. Fewer
  // addresses would mean two words, or one word in both pools, had shared a text.
  EXPECT_EQ(texts.size(), distinct.size());
}

TEST(ParseCustomTest, LongWhiteSpaceRunsAreOneToken) {
  const QString text = "a" + QString(100000, u' ') + QString(3, u'\t') + QString(50000, u'\n') + "b";
  for (const TQorWebPPParseCustom* parser :
       {&TQorWebPPParseCustom::Class, static_cast<const TQorWebPPParseCustom*>(&TQorWebPPParseCustomPas::Class)}) {
    const auto list = parser->Parse(text, TextEncoding::UTF8());
    // The tokens are a, 100000 blanks, 3 tabs, 50000 LFs and b. Blanks and tabs form separate
    // runs, but each run is one token however long.
    ASSERT_EQ(list->Count(), 5);
    EXPECT_EQ(list->Items(1)->LengthOrig(), 100000);
    EXPECT_EQ(list->Items(2)->Token(), "\t\t\t");
    EXPECT_EQ(list->Items(3)->Token().size(), 50000);
    // b follows 50000 line feeds, so it starts on row 50001.
    EXPECT_EQ(list->Items(4)->RowOrig(), 50001);
  }
}

TEST(ParseCustomTest, RecognisesStringsAndComments) {
  {
    // 'it''s' is two adjacent strings.
    const auto list = ParsePas(QStringLiteral("x := 'it''s';"));
    const QStringList texts = Texts(*list);
    // The first lone quote token is the opening of 'it'. The doubled quote ends that string and
    // opens a second one.
    const int begin = static_cast<int>(texts.indexOf("'"));
    ASSERT_GE(begin, 0);
    EXPECT_TRUE(list->Items(begin)->IsStringBegin());
    EXPECT_TRUE(list->Items(begin + 1)->IsStringFlag());
    EXPECT_EQ(list->Items(begin + 1)->Token(), "it");
    EXPECT_TRUE(list->Items(begin + 2)->IsStringEnd());
    EXPECT_TRUE(list->Items(begin + 3)->IsStringBegin());
    EXPECT_EQ(list->Items(begin + 4)->Token(), "s");
  }
  {
    // Character codes between strings join them into one content token.
    const auto list = ParsePas(QStringLiteral("x := 'a b'#13#10'c';"));
    // #13#10 between two strings is folded into a single content token that keeps the inner
    // quotes.
    EXPECT_TRUE(Texts(*list).contains(QStringLiteral("a b'#13#10'c")));
  }
  {
    // A brace comment followed directly by a string; a line comment then a
    // brace comment at column 1; comment brackets inside a string.
    const auto list = ParsePas(QStringLiteral("{c}'s' // x 'y\n{d} z := '{e}';"));
    const QStringList texts = Texts(*list);
    EXPECT_TRUE(list->Items(static_cast<int>(texts.indexOf("c")))->IsComment());
    EXPECT_TRUE(list->Items(static_cast<int>(texts.indexOf("s")))->IsStringFlag());
    EXPECT_TRUE(list->Items(static_cast<int>(texts.indexOf("y")))->IsComment());
    EXPECT_TRUE(list->Items(static_cast<int>(texts.indexOf("d")))->IsComment());
    EXPECT_TRUE(list->Items(static_cast<int>(texts.indexOf("z")))->IsValid());
    // Braces inside a string do not open a comment; "{e}" stays one token.
    EXPECT_TRUE(texts.contains("{e}"));
  }
  {
    // (* *) with stars inside; (*) opens a comment that ")" does not close.
    const auto list = ParsePas(QStringLiteral("(** a **) b (*) c ) *) d"));
    const QStringList texts = Texts(*list);
    EXPECT_TRUE(list->Items(static_cast<int>(texts.indexOf("a")))->IsComment());
    EXPECT_TRUE(list->Items(static_cast<int>(texts.indexOf("b")))->IsValid());
    EXPECT_TRUE(list->Items(static_cast<int>(texts.indexOf("c")))->IsComment());
    EXPECT_TRUE(list->Items(static_cast<int>(texts.indexOf("d")))->IsValid());
  }
}

TEST(ParseCustomTest, MergesNeighbours) {
  struct Case {
    QString Text;
    QStringList Tokens;
  };
  const Case cases[] = {
      {"(**)", {"(*", "*)"}},
      {"(*)", {"(*", ")"}},
      {"(*(*)", {"(*", "(", "*)"}},
      {"a*)", {"a", "*)"}},
      {"{$R+}", {"{$", "R+", "}"}},
      {"{$r *.dfm}", {"{$r", " ", "*", ".", "dfm", "}"}},
      {"{$REGION}{$ENDREGION}", {"{$REGION", "}", "{$ENDREGION}"}},
      {"#1'a'#2'b'#3", {"#1", "'", "a'#2'b", "'", "#3"}},
  };
  // "(*" and "*)" always merge. "{$" merges with a directive name like REGION or r, but not with a
  // switch like R+. A directive that has no argument, like {$ENDREGION}, becomes one token.
  // Character codes outside the strings (#1, #3) stay separate, and the inner ones join the
  // content.
  for (const Case& c : cases) EXPECT_EQ(Texts(*ParsePas(c.Text)), c.Tokens) << c.Text.toStdString();
}

TEST(ParseCustomTest, UnfinishedStringRaisesWithShortMessage) {
  try {
    ParsePas(QStringLiteral("x := '"));
    FAIL() << "no exception";
  } catch (const EQorWebPPParseCustomPas& e) {
    // The empty "[]" shows that nothing followed the opening quote.
    EXPECT_EQ(e.Message(), "Detected a not finished string in []!");
    EXPECT_STREQ(e.ClassName(), "EQorWebPPParseCustomPas");
  }
  // The remainder is 40000 characters long.
  const QString rest = QStringLiteral("abc ").repeated(10000);
  try {
    ParsePas(QStringLiteral("x := '") + rest);
    FAIL() << "no exception";
  } catch (const EQorWebPPParseCustom& e) {
    // The message begins with the unfinished text but is cut short, staying under 200 characters.
    // The error is caught here through the EQorWebPPParseCustom type.
    EXPECT_EQ(e.Message().rfind("Detected a not finished string in [abc abc ", 0), 0u) << e.Message();
    EXPECT_LT(e.Message().size(), 200u);
  }
}

TEST(ParseCustomTest, MergesDirectivesOnlyAfterTheirOwnOpening) {
  struct Case {
    const char* Name;
    QString Text;
    QStringList Expected;  // texts of the valid, non-blank tokens
  };
  const Case cases[] = {
      {"region", "{$REGION 'x'} a {$ENDREGION}", {"{$REGION", "'", "x", "'", "}", "a", "{$ENDREGION}"}},
      {"resource", "{$R *.res}", {"{$R", "*", ".", "res", "}"}},
      {"switch stays", "{$I+} a", {"{$", "I+", "}", "a"}},
      {"else after endif", "case x of 1: {$IFDEF X}a{$ENDIF} else b; end;",
       {"case", "x", "of", "1", ":", "else", "b", ";", "end", ";"}},
      {"identifier I after define", "{$DEFINE X} I := 1; } y",
       {"{$DEFINE X}", "I", ":", "=", "1", ";", "}", "y"}},
      {"directive in comment", "{ {$DEFINE X} a", {"a"}},
  };
  for (const Case& c : cases) {
    const auto list = ParsePas(c.Text);
    QStringList valid;
    for (int i = 0; i < list->Count(); ++i) {
      // Tokens in comments and in inactive conditional parts are not valid, so only the code that
      // stays active is collected.
      if (list->Items(i)->IsValid()) valid.append(list->Items(i)->Token());
    }
    EXPECT_EQ(valid, c.Expected) << c.Name;
    // Even removed and merged parts keep their text, so the joined list still equals the input.
    EXPECT_EQ(Concat(*list), c.Text) << c.Name;
  }
  const auto list = ParsePas(QStringLiteral("{$ifdef Debug}{$IFNDEF A}{$else}{$EndIf}{$IFEND}{$define B}{$UNDEF B}{$I a.inc}"));
  // Each whole directive is one token, and names are matched in any letter case.
  ASSERT_EQ(list->Count(), 8);
  EXPECT_TRUE(list->Items(0)->IsIfDefFlag());
  EXPECT_EQ(list->Items(0)->Define(), "Debug");
  EXPECT_TRUE(list->Items(1)->IsIfNDefFlag());
  EXPECT_TRUE(list->Items(2)->IsElseDefineFlag());
  EXPECT_TRUE(list->Items(3)->IsEndIfFlag());
  EXPECT_TRUE(list->Items(4)->IsIfEndFlag());
  EXPECT_TRUE(list->Items(5)->IsDefineFlag());
  EXPECT_TRUE(list->Items(6)->IsUndefFlag());
  EXPECT_TRUE(list->Items(7)->IsIncludeFlag());
  // Define() holds the directive argument: the symbol for IFDEF, and the file name for {$I}.
  EXPECT_EQ(list->Items(7)->Define(), "a.inc");
}

TEST(ParseCustomTest, RoundTripsFixtures) {
  const char* files[] = {"crlf.pas",        "lf.pas",     "utf8_bom.pas",         "utf8_plain.pas",
                         "utf16le_bom.pas", "cp1252.pas", "mixed_endings.pas"};
  const TQorWebPPParseCustom* parsers[] = {&TQorWebPPParseCustomPas::Class, &TQorWebPPParseDpr::Class,
                                           &TQorWebPPParsePasDelphi::Class};
  for (const char* file : files) {
    const QByteArray bytes = ReadFixture(QStringLiteral("roundtrip/") + file);
    const TextEncoding* encoding = nullptr;
    // GetData decodes the bytes and reports through the reference which encoding it found.
    const QString text = TQorWebPPParseCustom::Class.GetData(bytes, encoding);
    ASSERT_NE(encoding, nullptr);
    for (const TQorWebPPParseCustom* parser : parsers) {
      const auto list = parser->Parse(text, encoding);
      EXPECT_EQ(list->Encoding(), encoding);
      // Each of the three parsers must write back the decoded text unchanged.
      const QString written = list->ToData();
      EXPECT_EQ(written, text) << file;
      const TextEncoding* detected = nullptr;
      const int preamble = DetectEncoding(bytes, detected);
      // DetectEncoding returns the length of the byte-order mark. That mark followed by the
      // re-encoded text must equal the original file byte for byte.
      EXPECT_EQ(bytes.left(preamble) + encoding->Encode(written), bytes) << file;
    }
  }
  // Encodings detected as expected.
  struct Case {
    const char* File;
    TextEncoding::Kind Kind;
  };
  const Case kinds[] = {{"utf8_bom.pas", TextEncoding::Kind::Utf8},
                        {"utf16le_bom.pas", TextEncoding::Kind::Utf16LE},
                        {"cp1252.pas", TextEncoding::Kind::Ansi}};
  for (const Case& c : kinds) {
    const TextEncoding* encoding = nullptr;
    const QString text = TQorWebPPParseCustom::Class.GetData(ReadFixture(QStringLiteral("roundtrip/") + c.File), encoding);
    EXPECT_EQ(encoding->GetKind(), c.Kind) << c.File;
    // All three fixtures, whatever their encoding, must decode to the same non-ASCII characters.
    EXPECT_TRUE(text.contains(QStringLiteral("Grüße, 1 € – naïve"))) << c.File;
  }
}

TEST(ParseCustomTest, ReadsFilesAndEditorContent) {
  const TextEncoding* encoding = nullptr;
  const QString disk = TQorWebPPParseCustom::Class.GetData(test::FixturePath("roundtrip/lf.pas"), encoding);
  EXPECT_TRUE(disk.startsWith("unit RoundTrip;"));
  const QString editor = TQorWebPPParseCustom::Class.GetData(
      test::FixturePath("roundtrip/lf.pas"), encoding,
      [](const QString&) -> std::optional<QByteArray> { return QByteArray("unit Edited;"); });
  EXPECT_EQ(editor, "unit Edited;");
  // A path that does not exist raises EQorWebPPParseCustom.
  EXPECT_THROW(TQorWebPPParseCustom::Class.GetData(test::FixturePath("no/such.pas"), encoding), EQorWebPPParseCustom);
}

TEST(ParseCustomTest, EvaluatesConditionalDefines) {
  struct Case {
    const char* Name;
    QString Text;
    QStringList Defines;
    QString Active;
  };
  const QString nested = "{$IFDEF A} a {$IFDEF B} ab {$ELSE} a_nb {$ENDIF} {$ELSE} na {$ENDIF} z";
  const QString ifIn = "{$IFDEF A} {$IF B} x {$ELSE} y {$ENDIF} z {$ENDIF} w";
  const Case cases[] = {
      {"nesting, nothing defined", nested, {}, "na z"},
      {"nesting, A", nested, {"A"}, "a a_nb z"},
      {"nesting, a and b in other case", nested, {"a", "b"}, "a ab z"},
      {"ifndef inside", "{$IFNDEF X}{$IFDEF Y} c {$ENDIF}{$ENDIF} d", {"X", "Y"}, "d"},
      {"ifndef inside, Y only", "{$IFNDEF X}{$IFDEF Y} c {$ENDIF}{$ENDIF} d", {"Y"}, "c d"},
      {"define then ifdef", "{$DEFINE Z} {$IFDEF Z} z {$ENDIF}", {}, "z"},
      {"defined twice, undefined once", "{$DEFINE Z}{$DEFINE Z}{$UNDEF Z}{$IFDEF Z} z {$ENDIF}", {}, "z"},
      {"undef", "{$UNDEF Z}{$IFDEF Z} z {$ELSE} nz {$ENDIF}", {"Z"}, "nz"},
      {"undef in inactive part", "{$IFDEF NO}{$UNDEF X}{$ENDIF}{$IFDEF X} x {$ENDIF}", {"X"}, "x"},
      {"define in active block", "{$IFDEF A}{$DEFINE B}{$ENDIF}{$IFDEF B} b {$ENDIF}", {"A"}, "b"},
      {"several else, defined", "{$IFDEF X} a {$ELSE} b {$ELSE} c {$ENDIF}", {"X"}, "a b"},
      {"several else, undefined", "{$IFDEF X} a {$ELSE} b {$ELSE} c {$ENDIF}", {}, "c"},
      {"pascal if-else inside", "{$IFDEF X} if a then b else c; {$ENDIF} d", {"X"}, "if a then b else c ; d"},
      {"pascal if-else inside, undefined", "{$IFDEF X} if a then b else c; {$ENDIF} d", {}, "d"},
      {"endif then else", "case x of 1: {$IFDEF X} a {$ENDIF} else b; end", {}, "case x of 1 : else b ; end"},
      {"if closed by endif inside ifdef", ifIn, {}, "w"},
      {"if closed by endif inside ifdef, A", ifIn, {"A"}, "{$ IF B } x {$ ELSE } y {$ ENDIF } z w"},
      {"ifend closes nothing", "{$IFDEF X} a {$IFEND} b {$ENDIF} c", {}, "c"},
      {"else and endif outside blocks", "a {$ENDIF} b {$ELSE} c", {}, "a b c"},
      {"unclosed block leaves the rest", "a {$IFDEF X} b {$DEFINE Y}", {}, "a b"},
      {"closed block before an unclosed one", "{$IFDEF X} a {$ENDIF} {$IFDEF X} b", {}, "b"},
  };
  for (const Case& c : cases) {
    const auto list = ParsePas(c.Text, c.Defines);
    EXPECT_EQ(ActiveWords(*list), c.Active) << c.Name;
    EXPECT_EQ(Concat(*list), c.Text) << c.Name;
  }
  // The caller's defines stay as they were.
  const QStringList defines{"A"};
  ParsePas("{$UNDEF A}{$DEFINE B}", defines);
  // The defines are taken by const reference, and the UNDEF and DEFINE in the text change only the
  // parser's own set.
  EXPECT_EQ(defines, QStringList{"A"});
}

TEST(ParseCustomTest, MarksTokensAfterNoPPDefine) {
  // The nopp symbol is matched in any letter case, so UNDEF NOPP ends the part it began.
  const auto list = ParsePas(QStringLiteral("a {$DEFINE nopp} b {c} {$UNDEF NOPP} d"));
  const QStringList texts = Texts(*list);
  auto at = [&](const char* text) { return list->Items(static_cast<int>(texts.indexOf(text))); };
  EXPECT_FALSE(at("a")->IsNoPPDefined());
  EXPECT_TRUE(at("b")->IsNoPPDefined());
  // Only tokens outside comments between the DEFINE and the UNDEF are marked.
  EXPECT_FALSE(at("c")->IsNoPPDefined());  // comments never
  EXPECT_FALSE(at("d")->IsNoPPDefined());
}

TEST(ParseCustomTest, ExpandsIncludes) {
  QStringList requested;
  const auto include = IncludeMap(
      {{"file.inc", "{$IFDEF X} x {$ELSE} nx {$ENDIF} {$I nested.inc}"},
       {"sub/file.inc", "from_sub"},
       {"nested.inc", "deep"}},
      &requested);
  const QString text = "a {$I file.inc} b {$INCLUDE 'sub\\file.inc'} c {$I missing.inc} d";
  const auto list = ParsePas(text, {"X"}, include);
  // missing.inc has no entry in the map, so its directive stays as valid text. Included text is
  // evaluated with the same defines as the main text.
  EXPECT_EQ(ActiveWords(*list), "a x deep b from_sub c {$I missing.inc} d");
  // nested.inc is requested before sub/file.inc because it is expanded inside file.inc first. The
  // backslash in 'sub\file.inc' is turned into a slash and the quotes are dropped before the
  // request.
  EXPECT_EQ(requested, (QStringList{"file.inc", "nested.inc", "sub/file.inc", "missing.inc"}));
  // Without defines the include's own blocks evaluate the other way.
  EXPECT_EQ(ActiveWords(*ParsePas(text, {}, include)), "a nx deep b from_sub c {$I missing.inc} d");
  // Included tokens name the file their rows and columns count in.
  QStringList sources;
  for (int i = 0; i < list->Count(); ++i) {
    const TQorToken& token = *list->Items(i);
    if (token.IsValid()) sources << token.Token() + u'@' + token.SourceFile();
  }
  // Tokens of the main text have an empty source file.
  EXPECT_EQ(sources, (QStringList{"a@", "x@file.inc", "{$ELSE}@file.inc", "deep@nested.inc", "b@", "from_sub@sub/file.inc", "c@",
                                  "{$I missing.inc}@", "d@"}));
  // Ids stay unique in the including list.
  std::set<int> ids;
  for (int i = 0; i < list->Count(); ++i) EXPECT_TRUE(ids.insert(list->Items(i)->Id()).second) << i;
  // LastId must equal the largest id, so that later tokens added to the list do not collide.
  EXPECT_EQ(list->LastId(), *ids.rbegin());
  // Without a callback the directive stays.
  EXPECT_EQ(Concat(*ParsePas(text)), text);
}

TEST(ParseCustomTest, ExpansionFollowsAListChangedAfterSplitting) {
  // The tokenizer names its directive tokens; once the list changed, those
  // indices point elsewhere and the expansion must find the directive itself.
  const auto include = IncludeMap({{"a.inc", "from_a"}});
  TQorTokenList list(QStringLiteral("x y {$I a.inc} z"), TextEncoding::UTF8());
  TQorWebPPParseCustomPas::Class.SplitText(list, list.Data());
  // This removes "x" and the blank after it, which shifts every index the tokenizer noted.
  list.DeleteRange(0, 2);
  TQorWebPPParseCustomPas::ExpandIncludes(list, include);
  EXPECT_EQ(Concat(list), "y from_a z");
}

TEST(ParseCustomTest, TokenTextsOutliveTheirList) {
  // Word texts are shared between parses; a text taken from a token stays
  // good after the list (and a parse of other words) is gone.
  QStringList taken;
  {
    const auto list = ParsePas(QStringLiteral("unit Wordy; { comment words } begin Wordy := Other; end."));
    for (int i = 0; i < list->Count(); ++i) taken << list->Items(i)->Token();
  }
  ParsePas(QStringLiteral("unit Else; { more words } begin end."));
  EXPECT_EQ(taken.join(QString()), "unit Wordy; { comment words } begin Wordy := Other; end.");
  // A changed text is the token's own.
  const auto list = ParsePas(QStringLiteral("Wordy Wordy"));
  list->Items(0)->Extend(QStringLiteral("X"));
  // Extend changes only the first token; the second "Wordy" keeps the shared word text.
  EXPECT_EQ(Concat(*list), "WordyX Wordy");
}

TEST(ParseCustomTest, SelfIncludeIsAnError) {
  struct Case {
    const char* Name;
    QMap<QString, QString> Files;
    const char* Message;
  };
  QMap<QString, QString> chain;
  for (int i = 0; i < 100; ++i) chain.insert(QStringLiteral("f%1.inc").arg(i), QStringLiteral("{$I f%1.inc}").arg(i + 1));
  const Case cases[] = {
      {"direct", {{"self.inc", "a {$I self.inc}"}}, "The include file [self.inc] includes itself!"},
      {"through another", {{"self.inc", "{$I other.inc}"}, {"other.inc", "{$I Self.inc}"}, {"Self.inc", "x"}},
       "The include file [Self.inc] includes itself!"},
      {"too deep", chain, "Include files are nested more than 32 deep at [f32.inc]!"},
  };
  for (const Case& c : cases) {
    // Only the "direct" and "through another" cases have self.inc; the chain starts at f0.inc.
    const QString start = c.Files.contains("self.inc") ? "{$I self.inc}" : "{$I f0.inc}";
    try {
      ParsePas(start, {}, IncludeMap(c.Files));
      ADD_FAILURE() << c.Name << ": no exception";
    } catch (const EQorWebPPParseCustomPas& e) {
      EXPECT_EQ(e.Message(), c.Message) << c.Name;
    }
  }
}

TEST(ParseCustomTest, ReadsUsesClauses) {
  const QString text =
      "unit U; interface uses Vcl.Forms, Unit1 in 'Unit1.pas' {Form1},\r\n"
      "  Unit2 in 'sub\\Unit2.pas' {Frame2: TFrame} {*.html} {$IFDEF X}, Hidden{$ENDIF};\r\n"
      "implementation uses {comment} Impl1 {$IFDEF NEVER}, No{$ENDIF}; end.";
  const auto list = TQorWebPPParseDpr::Class.Parse(text, TextEncoding::UTF8());
  const auto files = TQorWebPPParseCustomPas::ParseUsesClause(*list);
  struct Expected {
    QString FileName, FullFileName, DFMName, DFMClass;
    bool HasIn, Impl;
    QStringList Additional;
  };
  // "{*.html}" adds Unit2.html, with the star replaced by the unit name. "Frame2: TFrame" gives a
  // form name and a class token, and 'sub\Unit2.pas' gets slashes. The IFDEF X entry is absent
  // because X is not defined.
  const Expected expected[] = {
      {"Vcl.Forms", "", "", "", false, false, {}},
      {"Unit1", "Unit1.pas", "Form1", "", true, false, {}},
      {"Unit2", "sub/Unit2.pas", "Frame2", "TFrame", true, false, {"Unit2.html"}},
      {"Impl1", "", "", "", false, true, {}},
  };
  ASSERT_EQ(files->Count(), 4);
  for (int i = 0; i < 4; ++i) {
    const TQorUsedFile& file = *files->Items(i);
    const Expected& e = expected[i];
    EXPECT_EQ(file.FileName, e.FileName) << i;
    EXPECT_EQ(file.FullFileName, e.FullFileName) << i;
    EXPECT_EQ(file.DFMName, e.DFMName) << i;
    const TQorToken* dfmClass = list->FindToken(file.DFMClassToken);
    EXPECT_EQ(dfmClass ? dfmClass->Token() : QString(), e.DFMClass) << i;
    EXPECT_EQ(file.HasIn, e.HasIn) << i;
    EXPECT_EQ(file.Impl, e.Impl) << i;
    EXPECT_EQ(file.AdditionalUnits, e.Additional) << i;
    EXPECT_EQ(list->FindToken(file.FileNameToken)->Token(), e.FileName) << i;
  }
  EXPECT_TRUE(files->HasIntf());
  EXPECT_TRUE(files->HasImpl());
  // Unit names are found in any letter case.
  EXPECT_EQ(files->FindUnitByName("unit2"), files->Items(2));
  // With X defined the guarded entry is read too.
  const auto withX = TQorWebPPParseCustomPas::ParseUsesClause(
      *TQorWebPPParseDpr::Class.Parse(text, TextEncoding::UTF8(), {"X"}));
  ASSERT_EQ(withX->Count(), 5);
  EXPECT_EQ(withX->Items(3)->FileName, "Hidden");
  // A {$IF} stays as it is; its words are no unit names.
  const auto withIf = TQorWebPPParseCustomPas::ParseUsesClause(
      *ParsePas("uses A {$IF Defined(X)}, B {$ELSE}, C {$IFEND}; uses in 'x.pas' {F};"));
  // Words inside {$IF} itself are skipped, but both B and C after it are read, and the clause
  // without a name still yields an entry.
  ASSERT_EQ(withIf->Count(), 4);
  EXPECT_EQ(withIf->Items(0)->FileName, "A");
  EXPECT_EQ(withIf->Items(1)->FileName, "B");
  EXPECT_EQ(withIf->Items(2)->FileName, "C");
  EXPECT_EQ(withIf->Items(3)->FileName, "");  // an entry without name
  EXPECT_EQ(withIf->Items(3)->FullFileName, "x.pas");
  EXPECT_EQ(withIf->Items(3)->DFMName, "F");
  // No uses keyword: no entries.
  EXPECT_EQ(TQorWebPPParseCustomPas::ParseUsesClause(*ParsePas("unit U; end."))->Count(), 0);
}

TEST(ParseCustomTest, UsesClausesFromTheRenameWalksKeywordsAsFromEveryToken) {
  using Renames = std::vector<std::pair<QString, QString>>;
  const Renames before = {{"Forms", "VantleLib.Forms"}};
  const Renames prefixes = {{"System.", ""}, {"Data.", ""}, {"Vcl.", "VantleLib."}};
  // The second renames may make a keyword of a unit name.
  const Renames after = {{"Imaging.jpeg", "VantleLib.Imaging.jpeg"}, {"Late", "implementation"}};
  const char* const texts[] = {
      // Keywords made by a rename, and namespaces deleted before them.
      "unit U; System.uses A, Forms; x := System.Data.Y.Z; System.implementation uses Vcl.B;",
      // Keywords in comments and strings, a clause that ends only in a
      // later one, a keyword inside a clause.
      "{ uses X; } 'uses Y;' (* implementation *) uses Imaging.jpeg {F} , C implementation uses D",
      "uses Late; uses E {$IFDEF A} , F {$ENDIF}; z := System.Data.Q.R; uses Forms in 'f.pas' {Form1: TForm};",
      "x := 1; { no clause at all }",
      // A quoted semicolon ends the clause here but not for the renames, so
      // what they rename stands outside it.
      "uses A ';' Late; uses B;",
      "uses A ';' System.implementation; uses B;",
      // Dotted is set below to one token "System.implementation", outside
      // any clause.
      "x Dotted y; uses B;",
  };
  const auto dump = [](const TQorUsedFileList& AFiles) {
    QString out;
    for (int i = 0; i < AFiles.Count(); ++i) {
      const TQorUsedFile& f = *AFiles.Items(i);
      // The dump includes token ids and flags, so the comparison checks positions and not only
      // names.
      out += QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9|%10;")
                 .arg(f.FileName, f.FullFileName, f.DFMName, f.AdditionalUnits.join(u','))
                 .arg(f.FileNameToken)
                 .arg(f.FullFileNameToken)
                 .arg(f.DFMToken)
                 .arg(f.DFMClassToken)
                 .arg(f.HasIn)
                 .arg(f.Impl);
    }
    return out;
  };
  for (const char* text : texts) {
    auto list = ParsePas(QString::fromUtf8(text));
    for (TQorToken* token : *list)
      if (token->Token() == u"Dotted") token->SetToken(QStringLiteral("System.implementation"));
    list->RenameUnitsAndNamespaces(before, prefixes, true, true, after);
    const std::optional<std::vector<int>> keywords = list->TakeUsesKeywords();
    ASSERT_TRUE(keywords.has_value()) << text;
    // The keywords are handed over once and then cleared.
    EXPECT_FALSE(list->TakeUsesKeywords().has_value()) << "handed over once";
    // Parsing from the recorded keyword positions must give the same entries as scanning every
    // token.
    EXPECT_EQ(dump(*TQorWebPPParseCustomPas::ParseUsesClause(*list, *keywords)),
              dump(*TQorWebPPParseCustomPas::ParseUsesClause(*list)))
        << text;
  }
  // A later change of the list drops them.
  auto changed = ParsePas(QStringLiteral("uses A;"));
  changed->RenameUnitsAndNamespaces(before, prefixes, true, true, after);
  // Inserting a token after the rename clears the recorded keywords.
  changed->InsertUsesToken(0);
  EXPECT_FALSE(changed->TakeUsesKeywords().has_value());
}

TEST(ParseCustomTest, FixesPathDelimiters) {
  struct Case {
    QString In, Out;
  };
  const Case cases[] = {
      {"..//units/Unit1.pas", "../units/Unit1.pas"},
      {"sub\\\\deep\\U.pas", "sub/deep/U.pas"},
      {"\\\\server\\share\\U.pas", "//server/share/U.pas"},
      {"C:\\Lib\\U.pas", "C:/Lib/U.pas"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TQorWebPPParseCustomPas::FixPathDelim(c.In), c.Out) << c.In.toStdString();
}

TEST(ParseCustomTest, ParseCallsTheClassItIsCalledOn) {
  // Through a class reference to the root, a subclass's Process still runs.
  const TQorWebPPParseCustom* parser = &TQorWebPPParseDpr::Class;
  const auto list = parser->Parse("uses System.SysUtils;", TextEncoding::UTF8());
  // The dotted unit name stays one token, so the subclass's analysis ran even though the call went
  // through a base pointer.
  EXPECT_TRUE(Texts(*list).contains("System.SysUtils"));
  const auto root = TQorWebPPParseCustom::Class.Parse("'open", TextEncoding::UTF8());
  // The root class does no string analysis, so an unclosed quote is just a token and raises
  // nothing.
  EXPECT_EQ(Texts(*root), (QStringList{"'", "open"}));  // no analysis, no error
}

}  // namespace
}  // namespace qor::webpp
