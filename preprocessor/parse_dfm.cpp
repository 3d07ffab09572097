// The form-file parser: reading (binary forms converted), splitting with the
// form files' delimiters, string merging, and the line tests.
#include "preprocessor/parse_dfm.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/format.h"
#include "preprocessor/dfm_binary.h"
#include "preprocessor/scan_text.h"

namespace qor::webpp {

const TQorWebPPParseDFM TQorWebPPParseDFM::Class{};

const std::array<QStringView, 64> ReservedWords = {
    u"and", u"array", u"as", u"asm", u"begin", u"case", u"class", u"const", u"constructor", u"destructor",
    u"dispinterface", u"div", u"do", u"downto", u"else", u"end", u"except", u"exports", u"file",
    u"finalization", u"finally", u"for", u"function", u"goto", u"if", u"implementation", u"in", u"inherited",
    u"initialization", u"inline", u"interface", u"is", u"label", u"library", u"mod", u"nil", u"not",
    u"object", u"of", u"or", u"packed", u"procedure", u"program", u"property", u"raise", u"record",
    u"repeat", u"resourcestring", u"set", u"shl", u"shr", u"string", u"then", u"threadvar", u"to", u"try",
    u"type", u"unit", u"until", u"uses", u"var", u"while", u"with", u"xor"};

namespace {

constexpr std::array<QChar, 18> DFMDelimiters = {u'+', u';', u',', u'(', u'{', u'}', u')', u'[', u']',
                                                 u' ', u'\'', u'*', u'$', u':', u'<', u'>', u'\r', u'\n'};

int HexDigit(QChar AChar) {
  const char16_t c = AChar.unicode();
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Whether a token may end a text's part (a quote, the digits of a character
// code, also of one in hexadecimal, whose "#$" are tokens of their own, or
// one that a tab before it joined) or begin one (a quote, a number sign), and
// stands in the source as long as its text. A literal's content is neither,
// whatever it begins with: joined over a plus sign, it is longer than the
// place it was read from.
bool EndsTextPart(const TQorToken& AToken) {
  if (AToken.IsStringFlag() || AToken.Token().isEmpty()) return false;
  const char16_t last = AToken.Token().back().unicode();
  return last == u'\'' || HexDigit(QChar(last)) >= 0;
}
bool BeginsTextPart(const TQorToken& AToken) {
  if (AToken.IsStringFlag() || AToken.Token().isEmpty()) return false;
  const QChar first = AToken.Token().front();
  return first == u'\'' || first == u'#';
}

// Whether white space stands between two parts of a text in the source:
// 'x' 'y' are two texts side by side, 'x''y' is one with a quote in it.
bool PartsStandApart(const TQorToken& AFirst, const TQorToken& ASecond) {
  if (!EndsTextPart(AFirst) || !BeginsTextPart(ASecond) || AFirst.RowOrig() <= 0 || ASecond.RowOrig() <= 0)
    return false;
  return ASecond.RowOrig() != AFirst.RowOrig() || ASecond.ColOrig() > AFirst.ColOrig() + AFirst.Token().size();
}

// The value's tokens joined; texts side by side keep a blank between them.
template <class TLine>
QString JoinTexts(const TLine& AList, int AFrom, int ATo) {
  if (AFrom == ATo) return AList.Items(AFrom)->Token();
  qsizetype size = 0;
  for (int i = AFrom; i <= ATo; ++i) size += AList.Items(i)->Token().size();
  QString result;
  result.reserve(size + 1);
  for (int i = AFrom; i <= ATo; ++i) {
    if (i > AFrom && PartsStandApart(*AList.Items(i - 1), *AList.Items(i))) result += u' ';
    result += AList.Items(i)->Token();
  }
  return result;
}

}  // namespace

// --- Data records -----------------------------------------------------------

bool IsReservedWord(const QString& AWord) {
  // Every property name is asked: its length and first letter rule out
  // nearly all words before any comparison.
  const qsizetype n = AWord.size();
  if (n < 2 || n > 14) return false;
  // The reserved words (one bit each) by length and first letter.
  static_assert(ReservedWords.size() <= 64);
  static const std::array<std::array<std::uint64_t, 26>, 15> byStart = [] {
    std::array<std::array<std::uint64_t, 26>, 15> table{};
    for (std::size_t i = 0; i < ReservedWords.size(); ++i) {
      const QStringView word = ReservedWords[i];
      table[static_cast<std::size_t>(word.size())][word[0].unicode() - u'a'] |= std::uint64_t{1} << i;
    }
    return table;
  }();
  // A first character outside ASCII may fold to a letter: such a name is
  // compared as text below.
  const char16_t head = AWord[0].unicode();
  std::uint64_t candidates = 0;
  if (head < 0x80) {
    const char16_t lower = platform::AsciiLower(head);
    if (lower < u'a' || lower > u'z') return false;
    candidates = byStart[static_cast<std::size_t>(n)][lower - u'a'];
    if (candidates == 0) return false;
  }
  // ASCII words compared as bytes; others as text, where letters outside
  // ASCII may fold to ASCII ones.
  std::array<char16_t, 14> lower{};
  bool ascii = head < 0x80;
  for (qsizetype i = 0; i < n && ascii; ++i) {
    const char16_t c = AWord[i].unicode();
    ascii = c < 0x80;
    lower[static_cast<std::size_t>(i)] = platform::AsciiLower(c);
  }
  if (ascii) {
    for (; candidates != 0; candidates &= candidates - 1) {
      const QStringView reserved = ReservedWords[static_cast<std::size_t>(std::countr_zero(candidates))];
      if (std::equal(reserved.begin(), reserved.end(), lower.begin())) return true;
    }
    return false;
  }
  for (QStringView word : ReservedWords)
    if (word.size() == AWord.size() && QStringView(AWord).compare(word, Qt::CaseInsensitive) == 0) return true;
  return false;
}

QString TQorDFMStandardData::GetCodePropName() const {
  return IsReservedWord(FPropName) ? u'&' + FPropName : FPropName;
}

QByteArray TQorDFMStandardData::GetValueBytes() const {
  const qsizetype size = (FValue.size() - 2) / 2;
  if (size <= 0) return {};
  QByteArray result(size, '\0');
  for (qsizetype i = 0; i < size; ++i) {
    const qsizetype at = 1 + 2 * i;
    if (at + 1 >= FValue.size()) break;
    const int high = HexDigit(FValue[at]);
    const int low = HexDigit(FValue[at + 1]);
    if (high < 0 || low < 0) break;
    result[i] = static_cast<char>(high * 16 + low);
  }
  return result;
}

// --- Texts in the form files' notation -----------------------------------------

namespace {

bool IsLineEnd(char16_t AChar) { return AChar == u'\n' || AChar == u'\r'; }

// Reads one literal from its opening quote at APos; false when its line
// ends first.
bool ReadLiteral(QStringView ASource, qsizetype& APos, QString& AText) {
  const qsizetype n = ASource.size();
  ++APos;
  for (;;) {
    qsizetype run = APos;
    while (run < n && ASource[run] != u'\'' && !IsLineEnd(ASource[run].unicode())) ++run;
    AText.append(ASource.sliced(APos, run - APos));
    APos = run;
    if (APos >= n || ASource[APos] != u'\'') return false;
    if (APos + 1 < n && ASource[APos + 1] == u'\'') {
      AText.append(u'\'');
      APos += 2;
      continue;
    }
    ++APos;
    return true;
  }
}

// Reads one character code from its number sign at APos; false without
// digits or beyond the last code point.
bool ReadCode(QStringView ASource, qsizetype& APos, QString& AText) {
  const qsizetype n = ASource.size();
  ++APos;
  const bool hex = APos < n && ASource[APos] == u'$';
  if (hex) ++APos;
  const qsizetype first = APos;
  char32_t code = 0;
  for (; APos < n; ++APos) {
    const char16_t c = ASource[APos].unicode();
    int digit = -1;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else if (hex) {
      digit = HexDigit(QChar(c));
    }
    if (digit < 0) break;
    code = code * (hex ? 16 : 10) + static_cast<char32_t>(digit);
    if (code > 0x10FFFF) return false;
  }
  if (APos == first) return false;
  if (code > 0xFFFF) {
    const char32_t units[] = {code};
    AText.append(QString::fromUcs4(units, 1));
  } else {
    AText.append(QChar(static_cast<char16_t>(code)));
  }
  return true;
}

}  // namespace

TQorFormText ReadFormText(QStringView ASource, qsizetype& APos) {
  TQorFormText result;
  const qsizetype n = ASource.size();
  // White space, telling whether there was any.
  const auto skipWhiteSpace = [&] {
    const qsizetype from = APos;
    while (APos < n && IsWhiteSpaceChar(ASource[APos])) ++APos;
    return APos > from;
  };
  skipWhiteSpace();
  result.Begin = APos;
  bool parts = false;
  bool plus = false;  // a plus sign waits for its part
  bool apart = false;  // white space since the last part or plus sign
  while (APos < n) {
    const char16_t c = ASource[APos].unicode();
    if (c == u'\'' || c == u'#') {
      // Written against the part before, or after a plus sign: the same
      // text; apart from it: the next one.
      if (parts && !plus && apart) break;
      const bool read = c == u'\'' ? ReadLiteral(ASource, APos, result.Text) : ReadCode(ASource, APos, result.Text);
      if (!read) return result;
      parts = true;
      plus = false;
    } else if (c == u'+' && parts && !plus) {
      plus = true;
      ++APos;
    } else {
      break;
    }
    apart = skipWhiteSpace();
  }
  result.Valid = parts && !plus;
  return result;
}

TQorFormText ReadFormText(QStringView AValue) {
  qsizetype pos = 0;
  TQorFormText result = ReadFormText(AValue, pos);
  result.Valid = result.Valid && pos == AValue.size();
  return result;
}

QString PascalTextOf(QStringView AText) {
  if (AText.isEmpty()) return QStringLiteral("''");
  QString result;
  result.reserve(AText.size() + 2);
  bool inLiteral = false;
  for (const QChar ch : AText) {
    const char16_t c = ch.unicode();
    if (c >= 0x20 && c < 0x7F) {
      if (!inLiteral) result.append(u'\'');
      inLiteral = true;
      result.append(ch);
      if (c == u'\'') result.append(ch);
      continue;
    }
    if (inLiteral) result.append(u'\'');
    inLiteral = false;
    if (c < 0x80) {
      result.append(u'#').append(QString::number(c));
    } else {
      result.append(QStringLiteral("#$")).append(QString::number(c, 16).toUpper().rightJustified(4, u'0'));
    }
  }
  if (inLiteral) result.append(u'\'');
  return result;
}

// --- Reading and splitting ----------------------------------------------------

bool TQorWebPPParseDFM::IsBinaryForm(const QByteArray& AStream) {
  // A byte-order mark of UTF-16 begins with 255 too: that is a text form.
  if (AStream.startsWith("\xFF\xFE")) return false;
  // The resource header's first byte; a bare object stream is taken too.
  return (!AStream.isEmpty() && static_cast<unsigned char>(AStream[0]) == 0xFF) || AStream.startsWith("TPF0");
}

namespace {

// The row and column (from 1, in UTF-16 code units) of AOffset in AText.
std::pair<int, int> RowColOf(const QString& AText, qsizetype AOffset) {
  const QStringView before = QStringView(AText).first(AOffset);
  const qsizetype lineStart = before.lastIndexOf(u'\n') + 1;
  return {static_cast<int>(before.count(u'\n')) + 1, static_cast<int>(AOffset - lineStart) + 1};
}

// A text form file as the splitting takes it: lines ended by a carriage
// return alone (as older editors save them) end with CR LF instead. A
// control character that no text form holds (a NUL, as in UTF-16 saved
// without its byte-order mark) is named with where it stands.
QString CheckedFormText(QString AText) {
  qsizetype lone = -1;
  for (qsizetype i = 0; i < AText.size(); ++i) {
    const char16_t c = AText[i].unicode();
    if (c >= 0x20) continue;
    if (c == u'\r' && (i + 1 >= AText.size() || AText[i + 1] != u'\n') && lone < 0) lone = i;
    if (!(c >= 0x09 && c <= 0x0D) && c != 0x1A) {
      // Rows as an editor counts them, whatever ends the lines.
      QString lines = AText.left(i);
      lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
      const auto [row, col] = RowColOf(lines, lines.size());
      throw EQorWebPPFormTextAt(
          "Not a text form file: the control character #" + std::to_string(c),
          ", which no text form file holds (a UTF-16 form file needs its byte-order mark)", row, col);
    }
  }
  if (lone < 0) return AText;
  QString result;
  result.reserve(AText.size() + AText.size() / 32);
  for (qsizetype i = 0; i < AText.size(); ++i) {
    result.append(AText[i]);
    if (AText[i] == u'\r' && (i + 1 >= AText.size() || AText[i + 1] != u'\n')) result.append(u'\n');
  }
  return result;
}

}  // namespace

QString TQorWebPPParseDFM::GetData(const QByteArray& AStream, const TextEncoding*& AEncoding) const {
  const QByteArray bytes = IsBinaryForm(AStream) ? ConvertBinaryFormToText(AStream) : AStream;
  // Most form files are ASCII: valid UTF-8 without a byte-order mark, told
  // in a fraction of the byte-by-byte check's time.
  if (AsciiPrefix(bytes) == bytes.size()) {
    AEncoding = TextEncoding::UTF8();
    return CheckedFormText(QString::fromLatin1(bytes));
  }
  return CheckedFormText(TQorWebPPParseCustom::GetData(bytes, AEncoding));
}

std::span<const QChar> TQorWebPPParseDFM::GetDelimiters() const { return DFMDelimiters; }

TQorToken* TQorWebPPParseDFM::AddToken(TQorTokenList& AList, const QString& AToken, int ACol, int ARow,
                                       bool AInCurlyBracket) const {
  if (AInCurlyBracket) {
    // Binary data: its lines become one run of digits behind the brace.
    // (The splitter hands a run of blanks on as one piece.)
    const bool blanks = !AToken.isEmpty() && std::all_of(AToken.cbegin(), AToken.cend(), [](QChar c) { return c == u' '; });
    if (TQorToken::IsLineBreakToken(AToken) || blanks) return nullptr;
    if (AToken != QLatin1String("{") && AToken != QLatin1String("}")) {
      if (AList.Count() == 0) return nullptr;
      TQorToken* last = AList.Last();
      last->Extend(AToken);
      return last;
    }
  }
  return TQorWebPPParseCustom::AddToken(AList, AToken, ACol, ARow, AInCurlyBracket);
}

namespace {

// Short texts that a form repeats (property names, numbers, values, list
// items) share one string: a form of many components would otherwise hold
// one allocation per token for the same few words.
constexpr std::uint32_t MaxSharedWord = 48;

struct TViewHash {
  std::size_t operator()(QStringView AText) const { return qHash(AText); }
};

// White space as a token's IsWhiteSpace tells it.
bool IsWhiteSpaceText(QStringView AText) {
  return !AText.isEmpty() && std::all_of(AText.begin(), AText.end(), [](QChar c) { return c.isSpace(); });
}

bool IsSingle(QStringView AText, char16_t AChar) { return AText.size() == 1 && AText.front().unicode() == AChar; }

bool ConsistsOf(QStringView AText, QChar AChar) {
  if (AText.isEmpty()) return false;
  return std::all_of(AText.begin(), AText.end(), [AChar](QChar c) { return c == AChar; });
}

// The pieces ScanTextJoiningBlanks gives with the form delimiters, found
// faster: all of them are ASCII, so a run of other characters is passed over
// with one table test per character, and a run of blanks is one piece at
// once. A piece of one white-space character still joins the same one before
// it (line breaks of a bare LF, a lone CR).
template <class TEmit>
void ScanForm(const QString& AData, TEmit AEmit) {
  static const std::array<bool, 128> delimiter = [] {
    std::array<bool, 128> table{};
    for (QChar c : DFMDelimiters) table[c.unicode()] = true;
    return table;
  }();
  const auto isDelimiter = [](char16_t AChar) { return AChar < 128 && delimiter[AChar]; };
  const auto* data = reinterpret_cast<const char16_t*>(AData.constData());
  const qsizetype n = AData.size();
  // A piece as the joining walk hands it on.
  TQorBlankJoiner<TEmit> hand(AData, AEmit);
  int row = 1;
  int col = 1;
  bool inQuote = false;
  bool inCurly = false;
  for (qsizetype i = 0; i < n;) {
    qsizetype runStart = i;
    int runCol = col;
    if (!isDelimiter(data[i])) {
      do {
        ++i;
      } while (i < n && !isDelimiter(data[i]));
      col += static_cast<int>(i - runStart);
      if (i == n) {
        hand(runStart, i - runStart, runCol, row, inCurly);
        break;
      }
    }
    // A delimiter: its quote and brace states hold for the run before it.
    const char16_t c = data[i];
    TrackQuotesAndBraces(c, inQuote, inCurly);
    if (i > runStart) hand(runStart, i - runStart, runCol, row, inCurly);
    if (c == u'\n' || (c == u'\r' && i + 1 < n && data[i + 1] == u'\n')) {
      const qsizetype length = c == u'\n' ? 1 : 2;
      hand(i, length, col, row, inCurly);
      i += length;
      ++row;
      col = 1;
    } else if (c == u' ') {
      qsizetype end = i + 1;
      while (end < n && data[end] == u' ') ++end;
      hand.Flush();
      AEmit(i, end - i, col, row, inCurly);
      col += static_cast<int>(end - i);
      i = end;
    } else {
      hand(i, 1, col, row, inCurly);
      ++i;
      ++col;
    }
  }
  hand.Flush();
}

// What would become one token: a stretch of the text, or a text of its own
// once pieces that do not follow each other in the text were joined to it.
struct TPiece {
  std::uint32_t Start = 0;
  std::uint32_t Length = 0;
  int Own = -1;  // index of its own text, -1 while it is its stretch
  int Col = 0;
  int Row = 0;
  int LengthOrig = 0;
  bool StringBegin = false;
  bool StringEnd = false;
  bool String = false;
};

// The splitting, the joining of white-space runs and binary data, and the
// string passes, on pieces: tokens are made once, of what is left, instead
// of one per word of every literal.
class TFormPieces {
 public:
  explicit TFormPieces(const QString& AData) : FData(AData) {
    if (AData.size() >= static_cast<qsizetype>(INT32_MAX)) {
      throw EQorWebPPParseDFM(platform::Utf8(platform::FormatText(
          QStringLiteral("The text is too long to parse (%s characters)!"), {QString::number(AData.size())})));
    }
  }

  QStringView Text(const TPiece& APiece) const {
    return APiece.Own < 0 ? QStringView(FData).sliced(APiece.Start, APiece.Length)
                          : QStringView(FOwn[static_cast<std::size_t>(APiece.Own)]);
  }

  void Split();
  void MergeStrings();
  // With AShareWhiteSpace, as ParseForWalks makes them; with a source
  // file, each token gets it as it is made.
  void MakeTokens(TQorTokenList& AList, bool AShareWhiteSpace = false, const QString& ASourceFile = {}) const;

 private:
  // Inlined into the scanner's walk: it runs once per piece.
  [[gnu::always_inline]] inline void Add(qsizetype AStart, qsizetype ALength, int ACol, int ARow, bool AInCurly);

  // Appends a stretch of the text, or another piece's text.
  void Extend(TPiece& APiece, qsizetype AStart, qsizetype ALength) {
    if (APiece.Own < 0 && static_cast<qsizetype>(APiece.Start) + APiece.Length == AStart) {
      APiece.Length += static_cast<std::uint32_t>(ALength);
      return;
    }
    Extend(APiece, QStringView(FData).sliced(AStart, ALength));
  }
  void Extend(TPiece& APiece, QStringView AText) {
    if (APiece.Own < 0) {
      FOwn.push_back(Text(APiece).toString());
      APiece.Own = static_cast<int>(FOwn.size()) - 1;
    }
    FOwn[static_cast<std::size_t>(APiece.Own)] += AText;
  }
  void Extend(TPiece& APiece, const TPiece& AOther) {
    if (AOther.Own < 0) {
      Extend(APiece, AOther.Start, AOther.Length);
    } else {
      // Copied first: the own texts may move while one is appended.
      const QString other = FOwn[static_cast<std::size_t>(AOther.Own)];
      Extend(APiece, QStringView(other));
    }
  }

  // A piece's text is never empty.
  QChar FirstChar(const TPiece& APiece) const {
    return APiece.Own < 0 ? FData[APiece.Start] : FOwn[static_cast<std::size_t>(APiece.Own)].front();
  }

  // The token tests the string passes make, on a piece's text.
  bool IsLoneQuote(const TPiece& APiece) const { return IsSingle(Text(APiece), u'\''); }
  bool StartsWithHashTag(const TPiece& APiece) const {
    const QStringView text = Text(APiece);
    return !text.isEmpty() && text.front() == u'#';
  }
  bool IsPlus(const TPiece& APiece) const { return IsSingle(Text(APiece), u'+'); }
  bool IsComment(const TPiece& APiece) const {
    const QStringView text = Text(APiece);
    const qsizetype n = text.size();
    if (n == 0) return false;
    const char16_t first = text.front().unicode();
    if (first == u'{') return n == 1;
    if (n < 2) return false;
    const char16_t second = text[1].unicode();
    return (first == u'(' && second == u'*') || (first == u'/' && second == u'/');
  }
  bool IsValid(const TPiece& APiece) const {
    if (IsComment(APiece)) return false;
    const QStringView text = Text(APiece);
    if (!text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); })) return false;
    // Words that read as conditional directives are never valid.
    if (text.size() == 2) return text.compare(QLatin1StringView("if"), Qt::CaseInsensitive) != 0;
    if (text.size() == 5) return text.compare(QLatin1StringView("ifdef"), Qt::CaseInsensitive) != 0;
    return true;
  }

  const QString& FData;
  std::vector<TPiece> FPieces;
  std::vector<QString> FOwn;
  // Inside a literal the pieces after the first all end up in the content
  // piece: they are joined to it as they come. Not once binary data took a
  // quote in or was joined to one (quotes then no longer pair as they
  // stand), nor when the content begins with a number sign (the first
  // string pass may take such a piece between its quotes).
  bool FOpen = false;           // an odd number of quote pieces so far
  bool FFirstPending = false;   // the next piece is a literal's first
  int FContent = -1;            // the content piece taking the pieces now
  bool FContentJoined = false;
  bool FQuoteInCurly = false;
  // Whether any piece begins with a quote, a number sign or a plus: a
  // string pass that needs none of them leaves the pieces as they are.
  // (Joining only appends: a piece keeps its first character.)
  bool FAnyQuote = false;
  bool FAnyCodes = false;
  bool FAnyPlus = false;
  // The literal flags are set as tokens are made, not by the string passes.
  bool FMarkLiterals = false;
};

// One piece, as the form parser's AddToken takes it.
inline void TFormPieces::Add(qsizetype AStart, qsizetype ALength, int ACol, int ARow, bool AInCurly) {
  const QStringView text = QStringView(FData).sliced(AStart, ALength);
  const bool quote = IsSingle(text, u'\'');
  if (AInCurly) {
    // Binary data: line breaks and blanks go, the digits join the last piece.
    if (text.front() == u'\n' || (text.size() >= 2 && text[0] == u'\r' && text[1] == u'\n') || ConsistsOf(text, u' '))
      return;
    if (!IsSingle(text, u'{') && !IsSingle(text, u'}')) {
      // A quote that is taken in, or that takes something in, no longer
      // counts as one.
      if (quote || (!FPieces.empty() && IsLoneQuote(FPieces.back()))) {
        FQuoteInCurly = true;
        FFirstPending = false;
        FContent = -1;
      }
      if (!FPieces.empty()) Extend(FPieces.back(), AStart, ALength);
      return;
    }
  }
  // A run of one white-space character joins a last piece made of it
  // (which then begins with that character: most do not).
  if (IsWhiteSpaceChar(text.front()) && !FPieces.empty() && FirstChar(FPieces.back()) == text.front() &&
      ConsistsOf(text, text.front()) && ConsistsOf(Text(FPieces.back()), text.front())) {
    TPiece& last = FPieces.back();
    Extend(last, AStart, ALength);
    // Into a content piece that took others, it joins the last of those.
    if (FContent < 0 || !FContentJoined) last.LengthOrig += static_cast<int>(ALength);
    return;
  }
  if (FContent >= 0 && !quote) {
    Extend(FPieces[static_cast<std::size_t>(FContent)], AStart, ALength);
    FContentJoined = true;
    return;
  }
  // Fields are set on the new piece itself rather than on a copy made aside:
  // this runs for every piece of every form line, and the copy showed in the
  // form benchmark.
  TPiece& piece = FPieces.emplace_back();
  piece.Start = static_cast<std::uint32_t>(AStart);
  piece.Length = static_cast<std::uint32_t>(ALength);
  piece.Col = ACol;
  piece.Row = ARow;
  piece.LengthOrig = static_cast<int>(ALength);
  FAnyQuote = FAnyQuote || quote;
  FAnyCodes = FAnyCodes || text.front() == u'#';
  FAnyPlus = FAnyPlus || text.front() == u'+';
  if (quote) {
    FOpen = !FOpen;
    FFirstPending = FOpen && !FQuoteInCurly;
    FContent = -1;
    FContentJoined = false;
  } else if (FFirstPending) {
    FFirstPending = false;
    if (!text.startsWith(u'#')) FContent = static_cast<int>(FPieces.size()) - 1;
  }
}

void TFormPieces::Split() {
  // Forms come to about one piece in four characters: room for a third
  // at once spares the sequence growing (and being copied) on the way.
  FPieces.reserve(static_cast<std::size_t>(FData.size() / 3 + 16));
  ScanForm(FData, [this](qsizetype AStart, qsizetype ALength, int ACol, int ARow, bool AInCurly) {
    Add(AStart, ALength, ACol, ARow, AInCurly);
  });
}

void TFormPieces::MakeTokens(TQorTokenList& AList, bool AShareWhiteSpace, const QString& ASourceFile) const {
  AList.Reserve(AList.Count() + static_cast<int>(FPieces.size()));
  TQorWordTable words;
  // The index of the one token of each white-space text, when shared: line
  // breaks and blank runs, nearly all of it, by direct index.
  std::array<int, MaxSharedBlanks + 2> commonWhiteSpace;
  commonWhiteSpace.fill(-1);
  std::unordered_map<QStringView, int, TViewHash> otherWhiteSpace;
  const TQorToken::TShared* record = nullptr;
  // Where the string passes left the literal flags to this walk: whether a
  // literal is open, and whether its content piece came already.
  bool open = false;
  bool content = false;
  for (TPiece piece : FPieces) {
    if (FMarkLiterals) {
      if (IsLoneQuote(piece)) {
        piece.StringBegin = !open;
        piece.StringEnd = open;
        open = !open;
        content = false;
      } else if (open && !content) {
        piece.String = true;
        content = true;
      }
    }
    // Printable ASCII begins no white space: most pieces end here.
    const char16_t first = FirstChar(piece).unicode();
    if (AShareWhiteSpace && (first <= 0x20 || first >= 0x80) && piece.Own < 0 && !piece.String &&
        !piece.StringBegin && !piece.StringEnd) {
      const QStringView text = Text(piece);
      int* slot = nullptr;
      if (text.size() == 2 && first == u'\r' && text[1] == u'\n') {
        slot = &commonWhiteSpace[0];
      } else if (first == u' ' && text.size() <= MaxSharedBlanks && ConsistsOf(text, u' ')) {
        slot = &commonWhiteSpace[static_cast<std::size_t>(text.size())];
      } else if (IsWhiteSpaceText(text)) {
        slot = &otherWhiteSpace.try_emplace(text, -1).first->second;
      }
      if (slot != nullptr) {
        if (*slot >= 0) {
          AList.Add(AList.ItemPtr(*slot));
          continue;
        }
        *slot = AList.Count();
      }
    }
    QString own;
    const QString* text = &own;
    if (piece.Own >= 0) {
      text = &FOwn[static_cast<std::size_t>(piece.Own)];
    } else if (piece.Length == 1 && FData[piece.Start].unicode() < 128) {
      text = &CharText(FData[piece.Start].unicode());
    } else if (piece.Length == 2 && FData[piece.Start] == u'\r' && FData[piece.Start + 1] == u'\n') {
      text = &CrLfText();
    } else if (piece.Length <= MaxSharedBlanks && ConsistsOf(Text(piece), u' ')) {
      text = &BlanksText(piece.Length);
    } else if (piece.Length <= MaxSharedWord) {
      text = &words.Get(Text(piece), !piece.String);
    } else {
      own = FData.mid(piece.Start, piece.Length);
    }
    TQorToken* token = AList.AddToken(*text);
    token->SetColOrig(piece.Col);
    token->SetRowOrig(piece.Row);
    token->SetLengthOrig(piece.LengthOrig);
    token->SetIsStringBegin(piece.StringBegin);
    token->SetIsStringEnd(piece.StringEnd);
    token->SetIsString(piece.String);
    // The record is looked up once, by the first token, and handed on.
    if (record != nullptr) {
      token->SetShared(record);
    } else if (!ASourceFile.isEmpty()) {
      token->SetSourceFile(ASourceFile);
      record = token->Shared();
    }
  }
}

// Each pass writes the kept pieces over the sequence it reads, behind the
// piece it reads next (a pass keeps at most as many as it reads), so that
// merging costs neither shifting the rest nor a second sequence. A pass
// looks only ahead of its reading point and back in what it wrote.
void TFormPieces::MergeStrings() {
  // Without number signs and plus signs next to literals, and with no
  // quote taken into binary data, the pieces already stand as the passes
  // leave them (a literal's content was joined into one piece as it was
  // split): only the literal flags are missing, which the token walk sets.
  if (!(FAnyQuote && (FAnyCodes || FAnyPlus)) && !FQuoteInCurly) {
    FMarkLiterals = FAnyQuote;
    return;
  }
  std::vector<TPiece>& pieces = FPieces;
  std::size_t n = pieces.size();
  std::size_t kept = 0;
  const auto lone = [&](std::size_t AIndex) { return AIndex < n && IsLoneQuote(pieces[AIndex]); };
  // A piece kept where it stands is not copied onto itself: until a pass
  // drops its first piece, that is every piece.
  const auto keep = [&](std::size_t AIndex) {
    if (kept != AIndex) pieces[kept] = pieces[AIndex];
    ++kept;
  };
  const auto nextPass = [&] {
    pieces.resize(kept);
    n = kept;
    kept = 0;
  };
  // Where a pass begins: at the end, with every piece kept, when it has
  // nothing to do.
  const auto firstOf = [&](bool ANeeded) -> std::size_t {
    if (ANeeded) return 0;
    kept = n;
    return n;
  };

  // Quote, codes, quote: the codes between two literals stay inside.
  for (std::size_t j = firstOf(FAnyQuote && FAnyCodes); j < n;) {
    if (lone(j) && j + 2 < n && StartsWithHashTag(pieces[j + 1]) && lone(j + 2)) {
      TPiece merged = pieces[j];
      Extend(merged, pieces[j + 1]);
      Extend(merged, pieces[j + 2]);
      pieces[kept++] = merged;
      j += 3;
    } else {
      keep(j++);
    }
  }
  nextPass();

  // Literals: begin quote, one content piece, end quote.
  for (std::size_t j = firstOf(FAnyQuote); j < n;) {
    if (!lone(j)) {
      keep(j++);
      continue;
    }
    pieces[j].StringBegin = true;
    keep(j);
    if (j + 1 >= n) break;
    if (lone(j + 1)) {  // an empty literal
      pieces[j + 1].StringEnd = true;
      keep(j + 1);
      j += 2;
      continue;
    }
    TPiece content = pieces[j + 1];
    content.String = true;
    std::size_t k = j + 2;
    for (; k < n && !lone(k); ++k) Extend(content, pieces[k]);
    pieces[kept++] = content;
    if (k < n) {
      pieces[k].StringEnd = true;
      keep(k);
    }
    j = k + 1;
  }
  nextPass();

  // A literal continued with "+" (on the next line) joins the one before:
  // quote, content, quote, "+", quote, content, quote. Only a whole literal
  // with content joins another: a plus sign inside a literal ('+') joins
  // nothing, and an empty literal ('' next to a doubled quote) stays as it
  // is written, so that the joined tokens still read as the form writes them.
  const auto literal = [&](std::size_t AOpen) {
    return pieces[AOpen].StringBegin && pieces[AOpen + 1].String && pieces[AOpen + 2].StringEnd;
  };
  for (std::size_t j = firstOf(FAnyQuote && FAnyPlus); j < n;) {
    const TPiece& plus = pieces[j];
    if (IsPlus(plus) && !plus.String && !IsComment(plus)) {
      std::size_t a = j + 1;
      while (a < n && !IsValid(pieces[a])) ++a;
      std::ptrdiff_t b = static_cast<std::ptrdiff_t>(kept) - 1;
      while (b >= 0 && !IsValid(pieces[static_cast<std::size_t>(b)])) --b;
      // Only a literal joins a literal: a code on either side of the plus
      // sign stays where it is.
      if (a + 2 < n && b >= 2 && literal(a) && literal(static_cast<std::size_t>(b - 2))) {
        Extend(pieces[static_cast<std::size_t>(b - 1)], pieces[a + 1]);
        // The later closing quote stays: the literal ends on the row where
        // it ends in the file, so codes written behind it stay with it.
        kept = static_cast<std::size_t>(b);
        keep(a + 2);
        j = a + 3;  // the piece now after the joined literal is tested next
        continue;
      }
    }
    keep(j++);
  }
  pieces.resize(kept);
}

}  // namespace

void TQorWebPPParseDFM::SplitText(TQorTokenList& AList, const QString& AData) const {
  const int lastId = AList.LastId();  // ids go on from where the list stands
  AList.Clear();
  AList.SetLastId(lastId);
  TFormPieces pieces(AData);
  pieces.Split();
  pieces.MergeStrings();
  pieces.MakeTokens(AList);
}

std::unique_ptr<TQorTokenList> TQorWebPPParseDFM::ParseForWalks(const QString& AData, const TextEncoding* AEncoding,
                                                               const QStringList& ADefines,
                                                               const TQorGetIncludeContent& AGetIncludeContent,
                                                               const QString& ASourceFile) const {
  auto list = std::make_unique<TQorTokenList>(AData, AEncoding);
  TFormPieces pieces(AData);
  pieces.Split();
  pieces.MergeStrings();
  pieces.MakeTokens(*list, true, ASourceFile);
  Process(*list, ADefines, AGetIncludeContent);
  return list;
}

// --- Queries ------------------------------------------------------------------

QString TQorWebPPParseDFM::FindFormClassName(const TQorTokenList& AList) {
  int i = AList.FindFirstLineBreak() - 1;
  // Trailing blanks of the first line are no class name.
  while (i >= 0 && AList.Items(i)->IsWhiteSpace()) --i;
  return i >= 0 ? AList.Items(i)->Token() : QString();
}

namespace {

template <class TLine>
bool IsObjectLineOf(const TLine& AList, TQorDFMObjectData& AData, TQorObjectType& AObjectType) {
  AData = {};
  AObjectType = toeNothing;
  if (AList.Count() == 0) return false;
  const TQorToken& first = *AList.Items(0);
  if (first.IsObject()) {
    AObjectType = toeObject;
  } else if (first.IsInline()) {
    AObjectType = toeInline;
  } else if (first.IsInherited()) {
    AObjectType = toeInherited;
  } else {
    return false;
  }
  if (AList.Count() >= 4 && AList.Items(2)->IsColon()) {
    AData.FInstanceName = AList.Items(1)->Token();
    AData.FClassName = AList.Items(3)->Token();
    return true;
  }
  // A component without a name: the class alone, perhaps with its
  // position among its parent's children in brackets.
  if (AList.Count() >= 2 && !AList.Items(1)->IsColon() && !AList.Items(1)->IsEqual() &&
      (AList.Count() == 2 || IsSingle(AList.Items(2)->Token(), u'['))) {
    AData.FClassName = AList.Items(1)->Token();
    return true;
  }
  return false;
}

template <class TLine>
bool IsStandardAssignLineOf(const TLine& AList, TQorDFMStandardData& AData) {
  AData = {};
  if (AList.Count() < 3 || AList.Items(0)->IsObjectOrInline() || !AList.Items(1)->IsEqual()) return false;
  AData.FPropName = AList.Items(0)->Token();
  AData.FValue = JoinTexts(AList, 2, AList.Count() - 1);
  return true;
}

template <class TLine>
bool IsArrayAssignLineOf(const TLine& AList, std::unique_ptr<TQorArrayData>& AData) {
  AData.reset();
  const int n = AList.Count();
  if (n < 5 || AList.Items(0)->IsObjectOrInline() || !AList.Items(1)->IsEqual() ||
      !AList.Items(2)->IsLeftRoundBracket() || !AList.Items(n - 1)->IsRightRoundBracket()) {
    return false;
  }
  auto data = std::make_unique<TQorArrayData>();
  data->SetPropName(AList.Items(0)->Token());
  for (int i = 3; i < n - 1; ++i) data->List().Add(AList.ItemPtr(i));
  AData = std::move(data);
  return true;
}

template <class TLine>
bool IsStringsLineOf(const TLine& AList, QString& AStringsName) {
  AStringsName.clear();
  TQorToken* first = nullptr;
  if (AList.FindFirstValidToken(first) < 0) return false;
  static const QString suffix = QStringLiteral(".Strings");
  const QString& text = first->Token();
  if (text.size() <= suffix.size()) return false;
  // Most lines end in another ASCII letter: no need to compare.
  const char16_t last = text.back().unicode();
  if (last < 0x80 && last != u's' && last != u'S') return false;
  if (!text.endsWith(suffix, Qt::CaseInsensitive)) return false;
  // The list's own property path: the trailing ".Strings" goes, in any case.
  AStringsName = text.left(text.size() - suffix.size());
  return true;
}

template <class TLine>
bool IsCollectionBeginLineOf(const TLine& AList, QString& ACollectionName) {
  ACollectionName.clear();
  if (AList.Count() != 3 || !IsSingle(AList.Items(2)->Token(), u'<')) return false;
  ACollectionName = AList.Items(0)->Token();
  return true;
}

template <class TLine>
bool IsCollectionBeginEndLineOf(const TLine& AList) {
  return AList.Count() == 4 && IsSingle(AList.Items(2)->Token(), u'<') && IsSingle(AList.Items(3)->Token(), u'>');
}

template <class TLine>
bool IsCollectionItemLineOf(const TLine& AList) {
  return AList.Count() == 1 && AList.Items(0)->IsItem();
}

template <class TLine>
bool IsCollectionEndLineOf(const TLine& AList) {
  return AList.Count() == 2 && AList.Items(0)->IsEnd() && IsSingle(AList.Items(1)->Token(), u'>');
}

template <class TLine>
bool IsEndLineOf(const TLine& AList) {
  return AList.Count() == 1 && AList.Items(0)->IsEnd();
}

}  // namespace

bool TQorWebPPParseDFM::IsObjectLine(const TQorTokenList& AList, TQorDFMObjectData& AData, TQorObjectType& AObjectType) { return IsObjectLineOf(AList, AData, AObjectType); }
bool TQorWebPPParseDFM::IsObjectLine(const TQorDFMLine& ALine, TQorDFMObjectData& AData, TQorObjectType& AObjectType) { return IsObjectLineOf(ALine, AData, AObjectType); }
bool TQorWebPPParseDFM::IsStandardAssignLine(const TQorTokenList& AList, TQorDFMStandardData& AData) { return IsStandardAssignLineOf(AList, AData); }
bool TQorWebPPParseDFM::IsStandardAssignLine(const TQorDFMLine& ALine, TQorDFMStandardData& AData) { return IsStandardAssignLineOf(ALine, AData); }
bool TQorWebPPParseDFM::IsArrayAssignLine(const TQorTokenList& AList, std::unique_ptr<TQorArrayData>& AData) { return IsArrayAssignLineOf(AList, AData); }
bool TQorWebPPParseDFM::IsArrayAssignLine(const TQorDFMLine& ALine, std::unique_ptr<TQorArrayData>& AData) { return IsArrayAssignLineOf(ALine, AData); }
bool TQorWebPPParseDFM::IsStringsLine(const TQorTokenList& AList, QString& AStringsName) { return IsStringsLineOf(AList, AStringsName); }
bool TQorWebPPParseDFM::IsStringsLine(const TQorDFMLine& ALine, QString& AStringsName) { return IsStringsLineOf(ALine, AStringsName); }
bool TQorWebPPParseDFM::IsCollectionBeginLine(const TQorTokenList& AList, QString& ACollectionName) { return IsCollectionBeginLineOf(AList, ACollectionName); }
bool TQorWebPPParseDFM::IsCollectionBeginLine(const TQorDFMLine& ALine, QString& ACollectionName) { return IsCollectionBeginLineOf(ALine, ACollectionName); }
bool TQorWebPPParseDFM::IsCollectionBeginEndLine(const TQorTokenList& AList) { return IsCollectionBeginEndLineOf(AList); }
bool TQorWebPPParseDFM::IsCollectionBeginEndLine(const TQorDFMLine& ALine) { return IsCollectionBeginEndLineOf(ALine); }
bool TQorWebPPParseDFM::IsCollectionItemLine(const TQorTokenList& AList) { return IsCollectionItemLineOf(AList); }
bool TQorWebPPParseDFM::IsCollectionItemLine(const TQorDFMLine& ALine) { return IsCollectionItemLineOf(ALine); }
bool TQorWebPPParseDFM::IsCollectionEndLine(const TQorTokenList& AList) { return IsCollectionEndLineOf(AList); }
bool TQorWebPPParseDFM::IsCollectionEndLine(const TQorDFMLine& ALine) { return IsCollectionEndLineOf(ALine); }
bool TQorWebPPParseDFM::IsEndLine(const TQorTokenList& AList) { return IsEndLineOf(AList); }
bool TQorWebPPParseDFM::IsEndLine(const TQorDFMLine& ALine) { return IsEndLineOf(ALine); }

void TQorDFMLine::ThrowIndexError(int AIndex) {
  throw EListError(platform::Utf8(
      platform::FormatText(QStringLiteral("List index out of bounds (%d)"), {QString::number(AIndex)})));
}

int TQorDFMLine::FindFirstValidToken(TQorToken*& AToken) const {
  for (int i = 0; i < FCount; ++i) {
    if (Items(i)->IsValid()) {
      AToken = Items(i);
      return i;
    }
  }
  AToken = nullptr;
  return -1;
}

}  // namespace qor::webpp
