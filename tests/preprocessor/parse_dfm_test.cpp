// Form-file parser: values as the walker sees them, string merging, binary
// data, the line tests, names for code, binary forms converted to text, and
// the items of lists in text and binary forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <QMap>

#include "preprocessor/dfm_binary.h"
#include "preprocessor/iterator.h"
#include "preprocessor/parse_dfm.h"
#include "tests/preprocessor/dfm_test_helpers.h"

namespace qor::webpp::test {
namespace {

// The (name, value) of the property line that follows a form's first line.
TQorDFMStandardData PropertyOf(const QString& ALines) {
  const auto list = ParseDfm(Crlf(QStringLiteral("object Form1: TForm1\n") + ALines + QStringLiteral("\nend\n")));
  const auto lines = DfmLines(*list);
  TQorDFMStandardData data;
  if (lines.size() < 2 || !TQorWebPPParseDFM::IsStandardAssignLine(*lines[1], data)) return {};
  return data;
}

TEST(ParseDfmTest, PropertyValuesJoinTheirTokens) {
  struct Case {
    const char* Lines;
    const char* Name;
    const char* Value;
  };
  const Case cases[] = {
      {"  Left = 10", "Left", "10"},
      {"  Tag = -1", "Tag", "-1"},
      {"  Opacity = 0.5", "Opacity", "0.5"},
      {"  Align = alClient", "Align", "alClient"},
      {"  Font.Style = [fsBold, fsItalic]", "Font.Style", "[fsBold,fsItalic]"},
      {"  Caption = 'It''s'", "Caption", "'It''s'"},
      {"  Caption = 'abc'#13#10'def'", "Caption", "'abc'#13#10'def'"},
      {"  Caption = ''", "Caption", "''"},
      {"  Caption = 'a b  c'", "Caption", "'a b  c'"},
      {"  Caption = 'a + b'", "Caption", "'a + b'"},
      {"  Caption = \n    'abc ' +\n    'def'", "Caption", "'abc def'"},
      {"  Caption = 'a' + 'b' + 'c'", "Caption", "'abc'"},
      // A plus sign that joins a character code stays.
      {"  Caption = 'x' +\n    #13", "Caption", "'x'+#13"},
      {"  Caption = 'a=b'", "Caption", "'a=b'"},
      // A literal whose content begins with a number sign is content, not a
      // code: joined to the next literal, it gains no blank.
      {"  Caption = '#9:' + 'q3'", "Caption", "'#9:q3'"},
      {"  Caption = '#9:' +\n    'q3' +\n    '#'", "Caption", "'#9:q3'+'#'"},
      {"  Caption = 'a' + '#' + 'b'", "Caption", "'a'+'#'+'b'"},
      {"  Caption = #65'#66'", "Caption", "#65'#66'"},
      {"  Caption = 'x'#13#10'#y'", "Caption", "'x'#13#10'#y'"},
      // Texts side by side stay apart, also where one is codes alone
      // between quotes.
      {"  Caption = 'x' '#9'", "Caption", "'x' '#9'"},
      {"  Caption = '#9' '#10'", "Caption", "'#9' '#10'"},
      {"  Caption = #65 '#66'", "Caption", "#65 '#66'"},
      // Also after a code in hexadecimal, or one with a tab before it.
      {"  Caption = #$41 'x'", "Caption", "#$41 'x'"},
      {"  Caption = 'x' #$4a #$4A", "Caption", "'x' #$4a #$4A"},
      {"  Caption = 'x'\t#65 'y'", "Caption", "'x'\t#65 'y'"},
      {"  Picture.Data = {\n    0A0b\n    0C0D}", "Picture.Data", "{0A0b0C0D}"},
      {"  Empty.Data = {}", "Empty.Data", "{}"},
  };
  for (const Case& c : cases) {
    const TQorDFMStandardData data = PropertyOf(QString::fromUtf8(c.Lines));
    EXPECT_EQ(data.FPropName, QString::fromUtf8(c.Name)) << c.Lines;
    EXPECT_EQ(data.FValue, QString::fromUtf8(c.Value)) << c.Lines;
  }
}

// The texts a notation holds, read one after another as the items of a
// list are read from the form's text; "<invalid>" ends them where that fails.
QStringList TextsOf(const QString& ANotation) {
  QStringList texts;
  qsizetype pos = 0;
  while (pos < ANotation.size()) {
    const TQorFormText text = ReadFormText(ANotation, pos);
    if (!text.Valid) return texts << QStringLiteral("<invalid>");
    texts << text.Text;
  }
  return texts;
}

// A property's value, joined from its tokens, holds the texts its notation
// in the form file holds: parts joined by plus signs or written against
// each other one text, parts with white space between them texts side by
// side. Notations drawn from a fixed seed.
TEST(ParseDfmTest, JoinedValuesHoldTheTextsOfTheirNotation) {
  const QStringList parts = {"'x'", "'#9'", "'#9:'", "''", "''''", "'a''b'", "'\u00e9\U0001F600'", "'#'", "'+'",
                             "' '", "'#1 x'", "#9", "#$41", "#$4a", "#39", "'#$41'", "'#9#10'", "'a'#1'b'",
                             "'''#9'", "'#9'''", "'#'#35'#'", "'{x}'", "'(*'", "'x y'"};
  const QStringList joins = {"", "+", " + ", " +\r\n      ", " ", "  ", "\t", "\t+\t"};
  std::mt19937 random(20261215);
  const auto pick = [&random](const QStringList& AList) {
    return AList[static_cast<qsizetype>(random() % static_cast<unsigned>(AList.size()))];
  };
  int wrong = 0;
  for (int run = 0; run < 20000 && wrong < 10; ++run) {
    QString notation = pick(parts);
    for (int i = static_cast<int>(random() % 5); i > 0; --i) notation += pick(joins) + pick(parts);
    const QStringList want = TextsOf(notation);
    const QString value = PropertyOf(QStringLiteral("  Caption = ") + notation).FValue;
    const QStringList got = TextsOf(value);
    if (got != want) {
      ++wrong;
      ADD_FAILURE() << "written as [" << notation.toStdString() << "], the value [" << value.toStdString()
                    << "] holds " << got.join(u'|').toStdString() << ", not " << want.join(u'|').toStdString();
    }
  }
}

TEST(ParseDfmTest, LiteralsBecomeQuoteContentQuote) {
  struct Case {
    const char* Text;
    QStringList Tokens;
  };
  const Case cases[] = {
      {"X = 'abc'#13#10'def'", {"X", "=", "'", "abc'#13#10'def", "'"}},
      {"X = 'It''s'", {"X", "=", "'", "It", "'", "'", "s", "'"}},
      {"X = ''", {"X", "=", "'", "'"}},
      {"X = 'a{b}c'", {"X", "=", "'", "a{b}c", "'"}},
      // An unterminated literal takes the rest of the list.
      {"X = 'open\r\nY = 1", {"X", "=", "'", "open\r\nY = 1"}},
      // Character codes alone between quotes join them; with more after
      // them they are a literal's content.
      {"X = '#1'", {"X", "=", "'#1'"}},
      {"X = '#1 x'", {"X", "=", "'", "#1 x", "'"}},
      {"X = 'a'#1'b c'", {"X", "=", "'", "a'#1'b c", "'"}},
      // A quote that binary data takes in no longer counts: the quotes after
      // it pair the other way round.
      {"X = 'a\r\nY = '\t{b}\r\nZ = 'p q'\r\n", {"X", "=", "'", "a\r\nY = '\t{b}\r\nZ = ", "'", "p", "q", "'", "\r\n"}},
  };
  for (const Case& c : cases) {
    const auto list = ParseDfm(QString::fromUtf8(c.Text));
    QStringList tokens = TokenTexts(*list);
    tokens.removeAll(QStringLiteral(" "));
    EXPECT_EQ(tokens, c.Tokens) << c.Text;
  }
  // Flags: begin quote, content, end quote.
  const auto list = ParseDfm(QStringLiteral("X = 'ab'"));
  const int begin = 4;
  ASSERT_EQ(list->Items(begin)->Token(), QStringLiteral("'"));
  EXPECT_TRUE(list->Items(begin)->IsStringBegin());
  EXPECT_TRUE(list->Items(begin + 1)->IsStringFlag());
  EXPECT_TRUE(list->Items(begin + 2)->IsStringEnd());
  // The content keeps the place and length of its first piece.
  const auto spaced = ParseDfm(QStringLiteral("X = '  a b'"));
  const TQorToken& content = *spaced->Items(begin + 1);
  EXPECT_EQ(content.Token(), QStringLiteral("  a b"));
  EXPECT_EQ(content.ColOrig(), 6);
  EXPECT_EQ(content.LengthOrig(), 2);
}

TEST(ParseDfmTest, BinaryDataBecomesBraceDigitsAndBrace) {
  const auto list = ParseDfm(Crlf(QStringLiteral("D = {\n  0102\n  0304\n  05}\n")));
  QStringList tokens = TokenTexts(*list);
  tokens.removeAll(QStringLiteral(" "));
  EXPECT_EQ(tokens, (QStringList{"D", "=", "{01020304", "05", "}", "\r\n"}));
  const TQorDFMStandardData data{QStringLiteral("D"), QStringLiteral("{0102030405}")};
  EXPECT_EQ(data.GetValueBytes(), QByteArray::fromHex("0102030405"));
}

TEST(ParseDfmTest, ValueBytes) {
  struct Case {
    const char* Value;
    const char* Hex;
  };
  const Case cases[] = {
      {"{0a0B}", "0a0b"},   {"", ""},       {"{}", ""},        {"{0A0}", "0a"},
      {"{0AZZ}", "0a00"},   {"{", ""},      {"{FFff}", "ffff"},
  };
  for (const Case& c : cases) {
    const TQorDFMStandardData data{QStringLiteral("P"), QString::fromUtf8(c.Value)};
    EXPECT_EQ(data.GetValueBytes().toHex(), QByteArray(c.Hex)) << c.Value;
  }
}

TEST(ParseDfmTest, CodePropNameEscapesReservedWords) {
  struct Case {
    const char* Name;
    const char* Code;
  };
  const Case cases[] = {{"Type", "&Type"},        {"type", "&type"}, {"Font.Name", "Font.Name"},
                        {"Caption", "Caption"},   {"END", "&END"},   {"xor", "&xor"},
                        {"Types", "Types"},       {"", ""},
                        // The shortest and the longest reserved words, and one past them.
                        {"As", "&As"},            {"resourceString", "&resourceString"},
                        {"A", "A"},               {"Implementations", "Implementations"}};
  for (const Case& c : cases) {
    const TQorDFMStandardData data{QString::fromUtf8(c.Name), QString()};
    EXPECT_EQ(data.GetCodePropName(), QString::fromUtf8(c.Code)) << c.Name;
  }
}

// Every reserved word in any case, and names one letter, one character or
// one fold away from one, are told as comparing with each reserved word
// ignoring case tells them.
TEST(ParseDfmTest, ReservedWordsAsTheirCaseInsensitiveComparison) {
  const auto reference = [](const QString& AName) {
    return std::any_of(ReservedWords.begin(), ReservedWords.end(), [&AName](QStringView AWord) {
      return AWord.size() == AName.size() && QStringView(AName).compare(AWord, Qt::CaseInsensitive) == 0;
    });
  };
  QStringList names = {QString(), QStringLiteral("_type"), QStringLiteral("1and"), QStringLiteral("Left"),
                       QStringLiteral("Caption"), QStringLiteral("\u017Fet"), QStringLiteral("cla\u017Fs"),
                       QStringLiteral("\u212Aey"), QStringLiteral("\u00E9nd"), QStringLiteral("en\u00E9")};
  for (QStringView word : ReservedWords) {
    const QString text = word.toString();
    names << text << text.toUpper() << text.front().toUpper() + text.mid(1) << text + u'x' << text.chopped(1)
          << u'x' + text.mid(1) << text.chopped(1) + u'#' << u'\u017F' + text.mid(1) << text.chopped(1) + u'\u017F';
  }
  int reserved = 0;
  for (const QString& name : names) {
    const bool expected = reference(name);
    reserved += expected ? 1 : 0;
    EXPECT_EQ(IsReservedWord(name), expected) << name.toStdString();
  }
  EXPECT_GE(reserved, 3 * static_cast<int>(ReservedWords.size()));
}

TEST(ParseDfmTest, LineTests) {
  // Each text is the first line of a form, the line the tests look at.
  struct Case {
    const char* Line;
    const char* Kind;  // which test holds
    const char* Out;   // the names it gives, joined by "|"
  };
  const Case cases[] = {
      {"object Button1: TButton", "object", "1|Button1|TButton"},
      {"inline HeaderFrame: THeaderFrame", "object", "3|HeaderFrame|THeaderFrame"},
      {"inherited Panel1: TPanel", "object", "2|Panel1|TPanel"},
      {"Left = 10", "standard", "Left|10"},
      {"ColWidths = (64 32)", "array", "ColWidths|64,32"},
      {"Items.Strings = ('a' 'b')", "strings", "Items"},
      {"ITEMS.STRINGS = ('a')", "strings", "ITEMS"},
      {"Columns = <", "collectionBegin", "Columns"},
      {"Columns = <>", "collectionBeginEnd", ""},
      {"item", "item", ""},
      {"end>", "collectionEnd", ""},
      {"end", "end", ""},
      {"X = ()", "standard", "X|()"},
      // A component without a name: its class alone, perhaps with its
      // position among its parent's children.
      {"object TMemo", "object", "1||TMemo"},
      {"inherited TPanel [2]", "object", "2||TPanel"},
      {"object TMemo TEdit", "none", ""},
      {"Caption = 'end'", "standard", "Caption|'end'"},
  };
  for (const Case& c : cases) {
    const auto list = ParseDfm(QString::fromUtf8(c.Line) + QStringLiteral("\r\n"));
    const auto lines = DfmLines(*list);
    ASSERT_FALSE(lines.empty()) << c.Line;
    const TQorTokenList& line = *lines.front();
    QString kind = QStringLiteral("none");
    QString out;
    TQorDFMObjectData objectData;
    TQorObjectType objectType;
    TQorDFMStandardData standard;
    std::unique_ptr<TQorArrayData> array;
    QString name;
    if (TQorWebPPParseDFM::IsObjectLine(line, objectData, objectType)) {
      kind = QStringLiteral("object");
      out = QStringList{QString::number(objectType), objectData.FInstanceName, objectData.FClassName}.join(u'|');
    } else if (TQorWebPPParseDFM::IsStringsLine(line, name)) {
      kind = QStringLiteral("strings");
      out = name;
    } else if (TQorWebPPParseDFM::IsArrayAssignLine(line, array)) {
      kind = QStringLiteral("array");
      out = array->PropName() + u'|' + TokenTexts(array->List()).join(u',');
    } else if (TQorWebPPParseDFM::IsCollectionBeginEndLine(line)) {
      kind = QStringLiteral("collectionBeginEnd");
    } else if (TQorWebPPParseDFM::IsCollectionBeginLine(line, name)) {
      kind = QStringLiteral("collectionBegin");
      out = name;
    } else if (TQorWebPPParseDFM::IsCollectionItemLine(line)) {
      kind = QStringLiteral("item");
    } else if (TQorWebPPParseDFM::IsCollectionEndLine(line)) {
      kind = QStringLiteral("collectionEnd");
    } else if (TQorWebPPParseDFM::IsEndLine(line)) {
      kind = QStringLiteral("end");
    } else if (TQorWebPPParseDFM::IsStandardAssignLine(line, standard)) {
      kind = QStringLiteral("standard");
      out = standard.FPropName + u'|' + standard.FValue;
    }
    EXPECT_EQ(kind, QString::fromUtf8(c.Kind)) << c.Line;
    EXPECT_EQ(out, QString::fromUtf8(c.Out)) << c.Line;
  }
  // The object type is set even when the colon is missing.
  const auto list = ParseDfm(QStringLiteral("inline Frame1 TFrame1\r\n"));
  TQorDFMObjectData data;
  TQorObjectType type = toeNothing;
  EXPECT_FALSE(TQorWebPPParseDFM::IsObjectLine(*DfmLines(*list).front(), data, type));
  EXPECT_EQ(type, toeInline);
  EXPECT_TRUE(data.FInstanceName.isEmpty());
}

TEST(ParseDfmTest, FormClassName) {
  struct Case {
    const char* Text;
    const char* ClassName;
  };
  const Case cases[] = {
      {"object Form1: TForm1\r\n  Left = 0\r\nend\r\n", "TForm1"},
      {"inherited Form2: TForm2  \r\nend\r\n", "TForm2"},
      {"object Form1: TForm1", ""},
      {"\r\nobject Form1: TForm1\r\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TQorWebPPParseDFM::FindFormClassName(*ParseDfm(QString::fromUtf8(c.Text))),
              QString::fromUtf8(c.ClassName))
        << c.Text;
  }
}

TEST(ParseDfmTest, TextFormWithByteOrderMark) {
  const TextEncoding* encoding = nullptr;
  const QString text =
      TQorWebPPParseDFM::Class.GetData(QByteArray("\xEF\xBB\xBFobject F: TF\r\nend\r\n"), encoding);
  EXPECT_EQ(text, QStringLiteral("object F: TF\r\nend\r\n"));
  EXPECT_EQ(encoding, TextEncoding::UTF8());
}

// Without quotes the string passes leave the pieces alone: the form's own
// splitting gives the tokens, positions and lengths that the general
// splitting with the form delimiters, token by token, gives. The texts
// hold what the splitting treats apart: runs of blanks and of bare line
// feeds, a lone CR, tabs and other white space, binary data (its line
// breaks and blanks dropped), text outside ASCII, and an unfinished run.
TEST(ParseDfmTest, SplittingMatchesTheTokenByTokenWay) {
  const QString texts[] = {
      QStringLiteral("object F: TF\r\n  Left = 1\r\n    Tag=2\r\nend\r\n"),
      QStringLiteral("a\n\n\nb   c\r\r\nd\re\r"),
      QStringLiteral("\tx\t\ty \t z\u00A0\u00A0w\u2003 \u0085v\x0b\x0c"),
      QStringLiteral("Data = {\r\n  0A0B 0C\r\n  0D}\r\n  Next = {}\r\n{\r\n}x"),
      QStringLiteral("Caption = #13#10 + ab.c[1] (x*y) $FF <a> ;,"),
      QStringLiteral("Gr\u00FC\u00DFe = \U0001F600 \u4E2D\u6587"),
      QStringLiteral("  trailing run"),
      QStringLiteral("   "),
      QStringLiteral("\n"),
  };
  const TQorWebPPParseCustom& general = TQorWebPPParseDFM::Class;
  for (const QString& text : texts) {
    TQorTokenList expected(text, TextEncoding::UTF8());
    general.TQorWebPPParseCustom::SplitText(expected, text);
    TQorTokenList actual(text, TextEncoding::UTF8());
    TQorWebPPParseDFM::Class.SplitText(actual, text);
    ASSERT_EQ(actual.Count(), expected.Count()) << text.toStdString();
    for (int i = 0; i < actual.Count(); ++i) {
      const TQorToken& a = *actual.Items(i);
      const TQorToken& e = *expected.Items(i);
      EXPECT_EQ(a.Token(), e.Token()) << text.toStdString() << " #" << i;
      EXPECT_EQ(a.RowOrig(), e.RowOrig()) << text.toStdString() << " #" << i;
      EXPECT_EQ(a.ColOrig(), e.ColOrig()) << text.toStdString() << " #" << i;
      EXPECT_EQ(a.LengthOrig(), e.LengthOrig()) << text.toStdString() << " #" << i;
    }
  }
}

// An ASCII form is read without the byte-by-byte UTF-8 check: its text and
// encoding are those the general reading gives, and a byte outside ASCII
// anywhere (past the first blocks of eight too) takes the general way.
TEST(ParseDfmTest, AsciiShortcutReadsAsTheGeneralWay) {
  const QByteArray ascii = "object F: TF\r\n  Caption = 'Plain text, long enough for several blocks'\r\nend\r\n";
  const QByteArray cases[] = {
      ascii,
      QByteArray("object F: TF\r\nend"),
      QByteArray(),
      QByteArray(ascii).replace("Plain", "Pl\xC3\xA4in"),                   // UTF-8 in the first block
      QByteArray(ascii).replace("blocks", "bl\xC3\xB6" "cks"),              // in the second
      QByteArray(ascii).append("\xE4"),                                   // in the tail: not UTF-8
      QByteArray(ascii).replace("several", "s\xE9veral"),                  // Latin-1, not UTF-8
      QByteArray("\xEF\xBB\xBF") + ascii,                                  // byte-order mark
  };
  for (const QByteArray& bytes : cases) {
    const TextEncoding* expectedEncoding = nullptr;
    const TQorWebPPParseCustom& general = TQorWebPPParseDFM::Class;
    const QString expected = general.TQorWebPPParseCustom::GetData(bytes, expectedEncoding);
    const TextEncoding* encoding = nullptr;
    EXPECT_EQ(TQorWebPPParseDFM::Class.GetData(bytes, encoding), expected) << bytes.toHex().constData();
    EXPECT_EQ(encoding, expectedEncoding) << bytes.toHex().constData();
  }
}

// Every way the designer saves a text form reads as the same text: line
// ends CR LF, LF or CR alone, UTF-8 with or without its byte-order mark,
// UTF-16 of either byte order with its mark. Rows count as an editor shows
// them.
TEST(ParseDfmTest, TextFormsOfEveryEncodingAndLineEndReadAlike) {
  const QString form = QStringLiteral("object F: TF\n  Caption = 'caf\u00E9 \U0001F600'\n  Tag = 1\nend\n");
  const auto lineEnded = [&form](const char* AEnd) {
    return QString(form).replace(u'\n', QString::fromLatin1(AEnd));
  };
  const QString expected = lineEnded("\r\n");
  struct Case {
    const char* Name;
    QByteArray Bytes;
  };
  std::vector<Case> cases;
  for (const char* end : {"\r\n", "\n", "\r"}) {
    const QString text = lineEnded(end);
    for (const TextEncoding* encoding : {TextEncoding::UTF8(), TextEncoding::Utf16LE(), TextEncoding::Utf16BE()}) {
      cases.push_back({"with mark", encoding->Preamble() + encoding->Encode(text)});
    }
    cases.push_back({"UTF-8 without mark", TextEncoding::UTF8()->Encode(text)});
  }
  for (const Case& c : cases) {
    const TextEncoding* encoding = nullptr;
    const QString text = TQorWebPPParseDFM::Class.GetData(c.Bytes, encoding);
    const QString seen = QString(text).replace(u'\r', QStringLiteral("<CR>")).replace(u'\n', QStringLiteral("<LF>"));
    const std::string name = std::string(c.Name) + " " + c.Bytes.left(8).toHex().toStdString();
    EXPECT_EQ(QString(text).remove(u'\r').remove(u'\n'), QString(expected).remove(u'\r').remove(u'\n')) << name;
    const auto list = TQorWebPPParseDFM::Class.Parse(text, encoding);
    const auto lines = DfmLines(*list);
    ASSERT_EQ(lines.size(), 4u) << name << ": " << seen.toStdString();
    TQorDFMStandardData data;
    ASSERT_TRUE(TQorWebPPParseDFM::IsStandardAssignLine(*lines[2], data)) << name;
    EXPECT_EQ(data.FPropName, QStringLiteral("Tag"));
    EXPECT_EQ(lines[2]->Items(0)->RowOrig(), 3) << name;
    EXPECT_EQ(lines[2]->Items(0)->ColOrig(), 3) << name;
  }
}

// Bytes that no text form holds are named with their row and column: UTF-16
// saved without its mark, and other control characters.
TEST(ParseDfmTest, TextThatNoFormHoldsIsNamedWhereItStands) {
  struct Case {
    QByteArray Bytes;
    const char* Where;
  };
  const QString form = QStringLiteral("object F: TF\r\n  Tag = 1\r\nend\r\n");
  const Case cases[] = {
      {TextEncoding::Utf16LE()->Encode(form), "#0 at row 1, column 2"},
      {TextEncoding::Utf16BE()->Encode(form), "#0 at row 1, column 1"},
      {QByteArray("object F: TF\r\n  Tag = \x01\r\nend\r\n"), "#1 at row 2, column 9"},
      {QByteArray("object F: TF\r  Caption = 'x'\r  Tag = \x02\rend\r"), "#2 at row 3, column 9"},
  };
  for (const Case& c : cases) {
    const TextEncoding* encoding = nullptr;
    try {
      TQorWebPPParseDFM::Class.GetData(c.Bytes, encoding);
      ADD_FAILURE() << c.Where << ": no error";
    } catch (const EQorWebPPParseDFM& e) {
      EXPECT_NE(e.Message().find(std::string("Not a text form file: the control character ") + c.Where),
                std::string::npos)
          << e.Message();
    }
  }
}

// The walks' tokens, the shared white space among them, name the form file
// when asked to, and none do when not.
TEST(ParseDfmTest, WalkTokensNameTheirSourceFile) {
  const QString form = Crlf(QStringLiteral("object F: TF\n  Caption = ' '\n  Tag = 1\nend\n"));
  const QString file = QStringLiteral("/src/Unit1.dfm");
  const auto named = TQorWebPPParseDFM::Class.ParseForWalks(form, TextEncoding::UTF8(), {}, {}, file);
  const auto plain = TQorWebPPParseDFM::Class.ParseForWalks(form, TextEncoding::UTF8());
  ASSERT_EQ(named->Count(), plain->Count());
  ASSERT_GT(named->Count(), 10);
  for (int i = 0; i < named->Count(); ++i) {
    EXPECT_EQ(named->Items(i)->SourceFile(), file) << i;
    EXPECT_TRUE(plain->Items(i)->SourceFile().isEmpty()) << i;
    EXPECT_EQ(named->Items(i)->Token(), plain->Items(i)->Token()) << i;
  }
}

TEST(ParseDfmTest, FixtureFormReadsFromFile) {
  const TextEncoding* encoding = nullptr;
  const QString text = TQorWebPPParseDFM::Class.GetData(DfmFixturePath(QStringLiteral("Form1.dfm")), encoding);
  const auto list = TQorWebPPParseDFM::Class.Parse(text, encoding);
  EXPECT_EQ(TQorWebPPParseDFM::FindFormClassName(*list), QStringLiteral("TForm1"));
  // Editor content wins over the file.
  const TQorGetEditorContent editor = [](const QString&) -> std::optional<QByteArray> {
    return QByteArray("object Form9: TForm9\r\nend\r\n");
  };
  const QString edited =
      TQorWebPPParseDFM::Class.GetData(DfmFixturePath(QStringLiteral("Form1.dfm")), encoding, editor);
  EXPECT_EQ(TQorWebPPParseDFM::FindFormClassName(*ParseDfm(edited)), QStringLiteral("TForm9"));
}

// --- Binary forms ---------------------------------------------------------------

// A form with a value of every kind, a collection, a list and two children.
QByteArray SampleObjectStream() {
  TBinaryBuilder b;
  b.Short("TForm1").Short("Form1");
  b.Prop("Left", 2).U8(0);
  b.Prop("Caption", 6).Short("It's");
  b.Prop("Tag", 4).LE(static_cast<std::uint32_t>(-100000), 4);
  b.Prop("Big", 19).LE(5000000000ULL, 8);
  b.Prop("Small", 3).LE(static_cast<std::uint16_t>(-300), 2);
  b.Prop("Font.Style", 11).Short("fsBold").Short("fsItalic").U8(0);
  b.Prop("Visible", 8);
  b.Prop("Enabled", 9);
  b.Prop("Color", 7).Short("clBtnFace");
  b.Prop("PopupMenu", 13);
  b.Prop("Opacity", 5).LE(0x8000000000000000ULL, 8).LE(0x3FFE, 2);  // 0.5 as 80-bit extended
  b.Prop("Scale", 15).LE(0x3FC00000, 4);                            // 1.5f
  b.Prop("Price", 16).LE(123400, 8);                                // 12.34
  b.Prop("Date", 17).LE(0x40E0F18000000000ULL, 8);                  // 34700.0 as a date
  b.Prop("Hint", 18).LE(5, 4).Raw(QByteArray("G\0r\0\xFC\0\xDF\0e\0", 10));
  b.Prop("Text", 20).LE(5, 4).Raw("\xE2\x82\xAC 5");
  b.Prop("Long", 12).LE(70, 4).Raw(QByteArray(70, 'a'));
  QByteArray picture;
  for (int i = 0; i < 40; ++i) picture.append(static_cast<char>(i));
  b.Prop("Picture.Data", 10).LE(40, 4).Raw(picture);
  b.Prop("Lines.Strings", 1).U8(6).Short("a").U8(6).Short("").U8(2).U8(5).U8(0);
  b.Prop("Columns", 14);
  b.U8(1).Prop("FieldName", 6).Short("ID").U8(0);
  b.U8(2).U8(3).U8(1).Prop("Width", 3).LE(40, 2).U8(0);
  b.U8(0);
  b.Prop("Empty", 14).U8(0);
  b.Prop("NoItems", 1).U8(0);
  b.U8(0);  // end of the form's properties
  b.U8(0xF3).U8(2).U8(2).Short("TButton").Short("Button1").U8(0).U8(0);
  b.U8(0xF4).Short("TFrame1").Short("Frame1").U8(0).U8(0);
  b.U8(0);  // end of the children
  return b.Bytes();
}

QString SampleText() {
  QString digits1;
  QString digits2;
  for (int i = 0; i < 32; ++i) digits1 += QStringLiteral("%1").arg(i, 2, 16, QLatin1Char('0')).toUpper();
  for (int i = 32; i < 40; ++i) digits2 += QStringLiteral("%1").arg(i, 2, 16, QLatin1Char('0')).toUpper();
  const QString a64(64, u'a');
  return Crlf(QStringLiteral("object Form1: TForm1\n"
                             "  Left = 0\n"
                             "  Caption = 'It'#39's'\n"
                             "  Tag = -100000\n"
                             "  Big = 5000000000\n"
                             "  Small = -300\n"
                             "  Font.Style = [fsBold, fsItalic]\n"
                             "  Visible = False\n"
                             "  Enabled = True\n"
                             "  Color = clBtnFace\n"
                             "  PopupMenu = nil\n"
                             "  Opacity = 0.5\n"
                             "  Scale = 1.5s\n"
                             "  Price = 12.34\n"
                             "  Date = 34700d\n"
                             "  Hint = 'Gr'#252#223'e'\n"
                             "  Text = #8364' 5'\n"
                             "  Long = \n"
                             "    '") +
              a64 + QStringLiteral("' +\n    'aaaaaa'\n  Picture.Data = {\n    ") + digits1 +
              QStringLiteral("\n    ") + digits2 +
              QStringLiteral("}\n"
                             "  Lines.Strings = (\n"
                             "    'a'\n"
                             "    ''\n"
                             "    5)\n"
                             "  Columns = <\n"
                             "    item\n"
                             "      FieldName = 'ID'\n"
                             "    end\n"
                             "    item\n"
                             "      Width = 40\n"
                             "    end>\n"
                             "  Empty = <>\n"
                             "  NoItems = ()\n"
                             "  inherited Button1: TButton [2]\n"
                             "  end\n"
                             "  inline Frame1: TFrame1\n"
                             "  end\n"
                             "end\n"));
}

TEST(ParseDfmBinaryTest, ConvertsToTheTextLayout) {
  const TextEncoding* encoding = nullptr;
  const QString text = TQorWebPPParseDFM::Class.GetData(TBinaryBuilder::Resource(SampleObjectStream()), encoding);
  EXPECT_EQ(text, SampleText());
  // A bare object stream converts the same.
  EXPECT_EQ(TQorWebPPParseDFM::Class.GetData(QByteArray("TPF0") + SampleObjectStream(), encoding), SampleText());
}

TEST(ParseDfmBinaryTest, ConvertedValuesReadBack) {
  const TextEncoding* encoding = nullptr;
  const auto list = TQorWebPPParseDFM::Class.Parse(
      TQorWebPPParseDFM::Class.GetData(TBinaryBuilder::Resource(SampleObjectStream()), encoding), encoding);
  EXPECT_EQ(TQorWebPPParseDFM::FindFormClassName(*list), QStringLiteral("TForm1"));
  QMap<QString, QString> values;
  for (const auto& line : DfmLines(*list)) {
    TQorDFMStandardData data;
    if (TQorWebPPParseDFM::IsStandardAssignLine(*line, data)) values.insert(data.FPropName, data.FValue);
  }
  EXPECT_EQ(values.value(QStringLiteral("Long")), u'\'' + QString(70, u'a') + u'\'');
  QByteArray picture;
  for (int i = 0; i < 40; ++i) picture.append(static_cast<char>(i));
  EXPECT_EQ((TQorDFMStandardData{QStringLiteral("Picture.Data"), values.value(QStringLiteral("Picture.Data"))})
                .GetValueBytes(),
            picture);
}

TEST(ParseDfmBinaryTest, MalformedInputRaisesTheParserError) {
  const QByteArray good = TBinaryBuilder::Resource(SampleObjectStream());
  // Every cut of a good form ends in the conversion error, never a crash.
  for (qsizetype n = 1; n < good.size(); ++n) {
    const TextEncoding* encoding = nullptr;
    EXPECT_THROW(TQorWebPPParseDFM::Class.GetData(good.left(n), encoding), EQorWebPPParseDFM) << n;
  }
  struct Case {
    const char* Name;
    QByteArray Stream;
  };
  const auto object = [](const QByteArray& AProps) {
    TBinaryBuilder b;
    b.Short("TForm1").Short("Form1").Raw(AProps).U8(0).U8(0);
    return b.Bytes();
  };
  const Case cases[] = {
      {"unknown value type", object(TBinaryBuilder().Prop("X", 30).Bytes())},
      {"Delphi 22", object(TBinaryBuilder().Prop("X", 22).Bytes())},
      {"name with a line break", object(TBinaryBuilder().Prop("X\r\nY", 8).Bytes())},
      {"name with a quote", object(TBinaryBuilder().Prop("X'", 8).Bytes())},
      {"ident with a blank", object(TBinaryBuilder().Prop("X", 7).Short("a b").Bytes())},
      {"set element with a colon", object(TBinaryBuilder().Prop("X", 11).Short("a:b").U8(0).Bytes())},
      {"string length beyond the data", object(TBinaryBuilder().Prop("X", 12).LE(0xFFFFFFF0, 4).Bytes())},
      {"wide length beyond the data", object(TBinaryBuilder().Prop("X", 18).LE(0x7FFFFFFF, 4).Bytes())},
      {"binary length beyond the data", object(TBinaryBuilder().Prop("X", 10).LE(100, 4).Bytes())},
      {"infinite float", object(TBinaryBuilder().Prop("X", 21).LE(0x7FF0000000000000ULL, 8).Bytes())},
      {"collection item without list", object(TBinaryBuilder().Prop("X", 14).U8(6).Bytes())},
      {"class name empty", TBinaryBuilder().Short("").Short("F").U8(0).U8(0).Bytes()},
      {"deep lists", [] {
         TBinaryBuilder b;
         b.Short("TForm1").Short("F").Prop("X", 1);
         for (int i = 0; i < 1000; ++i) b.U8(1);
         return b.Bytes();
       }()},
      {"deep objects", [] {
         TBinaryBuilder b;
         for (int i = 0; i < 1000; ++i) b.Short("TPanel").Short("P").U8(0);
         return b.Bytes();
       }()},
  };
  for (const Case& c : cases) {
    const TextEncoding* encoding = nullptr;
    try {
      TQorWebPPParseDFM::Class.GetData(TBinaryBuilder::Resource(c.Stream), encoding);
      ADD_FAILURE() << c.Name << ": no error";
    } catch (const EQorWebPPParseDFM& e) {
      EXPECT_TRUE(QString::fromStdString(e.Message()).startsWith(QStringLiteral("Invalid binary form file: ")))
          << c.Name << ": " << e.Message();
    }
  }
  // Not an object stream after the header.
  const TextEncoding* encoding = nullptr;
  EXPECT_THROW(TQorWebPPParseDFM::Class.GetData(QByteArray("\xFF\x0A\x00X\x00\x30\x10\x04\x00\x00\x00TPF1", 15),
                                                encoding),
               EQorWebPPParseDFM);
}

TEST(ParseDfmBinaryTest, ResourceHeaderWithOrdinalName) {
  TBinaryBuilder header;
  header.U8(0xFF).LE(10, 2).U8(0xFF).LE(7, 2).LE(0x1030, 2).LE(1000, 4);  // size larger than the data
  TBinaryBuilder object;
  object.Short("TForm1").Short("Form1").U8(0).U8(0);
  const TextEncoding* encoding = nullptr;
  EXPECT_EQ(TQorWebPPParseDFM::Class.GetData(header.Bytes() + "TPF0" + object.Bytes(), encoding),
            QStringLiteral("object Form1: TForm1\r\nend\r\n"));
}

// --- List items -------------------------------------------------------------------

// The items of the string list and the elements of the list value of a form
// whose component L has both, as the walk reads them: a text as it is, what
// the reading rule of texts does not read (a number) behind "raw:".
QStringList ListItemsOf(const QString& AForm) {
  const TextEncoding* encoding = TextEncoding::UTF8();
  const QString text = TQorWebPPParseDFM::Class.GetData(AForm.toUtf8(), encoding);
  const auto dfm = TQorWebPPParseDFM::Class.Parse(text, encoding);
  const auto shown = [](const QString& AValue, bool AIsText) {
    return AIsText ? AValue : QStringLiteral("raw:") + AValue;
  };
  QStringList strings;
  QStringList elements;
  TQorIteratorCallbacks callbacks;
  callbacks.StringItem = [&](const QString&, const QString& AItem, bool AIsText) { strings << shown(AItem, AIsText); };
  callbacks.ListValue = [&](const QString&, const TQorArrayData& AData) {
    for (const TQorFormListElement& element : AData.Elements()) elements << shown(element.Value, element.IsText);
  };
  TQorWebPPIterator::Iterate(*dfm, callbacks);
  // Both lists hold the same: one of them is enough to compare.
  EXPECT_EQ(strings, elements) << text.toStdString();
  return strings;
}

// A binary form whose component L has the values as string-list items and
// as list elements: texts as wide strings, the others as integers.
QByteArray BinaryListForm(const QStringList& AValues) {
  TBinaryBuilder list;
  for (const QString& value : AValues) {
    if (value.startsWith(QLatin1String("raw:"))) {
      list.U8(4).LE(static_cast<std::uint32_t>(value.mid(4).toInt()), 4);
    } else {
      list.U8(18).LE(static_cast<std::uint64_t>(value.size()), 4);
      list.Raw(QByteArray(reinterpret_cast<const char*>(value.utf16()), value.size() * 2));
    }
  }
  list.U8(0);
  TBinaryBuilder b;
  b.Short("TForm1").Short("Form1").U8(0);
  b.Short("TListBox").Short("L");
  b.Prop("Items.Strings", 1).Raw(list.Bytes());
  b.Prop("Texts", 1).Raw(list.Bytes());
  b.U8(0).U8(0);  // the end of L's properties and children
  b.U8(0);        // the end of the form's children
  return TBinaryBuilder::Resource(b.Bytes());
}

// Several items on one line are as many items: only parts written against
// each other or joined by "+" are one text, as the IDE reads them back. The
// same items in a binary form, one value each, read the same.
TEST(ParseDfmListTest, ItemsOfTextAndBinaryForms) {
  struct Case {
    const char* Body;  // what stands between the parentheses
    QStringList Items;
  };
  const QString longPart(60, u'x');
  const Case cases[] = {
      {"'a' 'b' 'c'", {"a", "b", "c"}},
      {"'a' #66 'c'", {"a", "B", "c"}},
      {"'a'#66'c'", {"aBc"}},
      {"#65 #66", {"A", "B"}},
      {"#65#$42", {"AB"}},
      {"'a'\t'b'  'c'", {"a", "b", "c"}},
      // The usual layout, one line holding two items.
      {"\n    'a' 'b'\n    'c'", {"a", "b", "c"}},
      {"\n    'a'\n    'b'", {"a", "b"}},
      // A plus sign joins, around it blanks or a line break.
      {"'a' + 'b' 'c'", {"ab", "c"}},
      {"'a'+'b'+#67 'd'", {"abC", "d"}},
      {"'a' +\n    'b' 'c' +\n    #68", {"ab", "cD"}},
      {"'x'#13#10 'y'", {"x\r\n", "y"}},
      {"'It''s' '' ''''", {"It's", "", "'"}},
      // Numbers stand apart as they always did.
      {"1 2 3", {"raw:1", "raw:2", "raw:3"}},
      {"1 'a' 2", {"raw:1", "a", "raw:2"}},
  };
  for (const Case& c : cases) {
    const QString form = Crlf(QStringLiteral("object Form1: TForm1\n  object L: TListBox\n    Items.Strings = (") +
                              QString::fromUtf8(c.Body) + QStringLiteral(")\n    Texts = (") +
                              QString::fromUtf8(c.Body) + QStringLiteral(")\n  end\nend\n"));
    EXPECT_EQ(ListItemsOf(form), c.Items) << "text: " << c.Body;
    const TextEncoding* encoding = nullptr;
    const QString converted = TQorWebPPParseDFM::Class.GetData(BinaryListForm(c.Items), encoding);
    EXPECT_EQ(ListItemsOf(converted), c.Items) << "binary: " << c.Body << "\n" << converted.toStdString();
  }
  // The IDE's long items: a line break after " +" behind a literal or a
  // code, the next item on a line of its own.
  const QString longItem = longPart + QStringLiteral("\r\n") + longPart + QStringLiteral("'x");
  const QString written = QStringLiteral("\n      '") + longPart + QStringLiteral("'#13#10 +\n      '") + longPart +
                          QStringLiteral("'#39 +\n      'x'\n    'next'");
  const QString form = Crlf(QStringLiteral("object Form1: TForm1\n  object L: TListBox\n    Items.Strings = (") +
                            written + QStringLiteral(")\n    Texts = (") + written +
                            QStringLiteral(")\n  end\nend\n"));
  EXPECT_EQ(ListItemsOf(form), QStringList({longItem, "next"}));
  const TextEncoding* encoding = nullptr;
  const QString converted = TQorWebPPParseDFM::Class.GetData(BinaryListForm({longItem, "next"}), encoding);
  EXPECT_TRUE(converted.contains(QStringLiteral(" +\r\n"))) << converted.toStdString();
  EXPECT_EQ(ListItemsOf(converted), QStringList({longItem, "next"})) << converted.toStdString();
}

}  // namespace
}  // namespace qor::webpp::test
