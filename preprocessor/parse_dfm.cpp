// The form-file parser: reading (binary forms converted), splitting with the
// form files' delimiters, string merging, and the line tests.
#include "preprocessor/parse_dfm.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "preprocessor/dfm_binary.h"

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

QString JoinTexts(const TQorTokenList& AList, int AFrom, int ATo) {
  QString result;
  for (int i = AFrom; i <= ATo; ++i) result += AList.Items(i)->Token();
  return result;
}

}  // namespace

// --- Data records -----------------------------------------------------------

bool IsReservedWord(const QString& AWord) {
  // Every property name is asked: the length rules out most words before
  // any comparison.
  if (AWord.size() < 2 || AWord.size() > 14) return false;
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

// --- Reading and splitting ----------------------------------------------------

bool TQorWebPPParseDFM::IsBinaryForm(const QByteArray& AStream) {
  // The resource header's first byte; a bare object stream is taken too.
  return (!AStream.isEmpty() && static_cast<unsigned char>(AStream[0]) == 0xFF) || AStream.startsWith("TPF0");
}

QString TQorWebPPParseDFM::GetData(const QByteArray& AStream, const TextEncoding*& AEncoding) const {
  if (IsBinaryForm(AStream)) return TQorWebPPParseCustom::GetData(ConvertBinaryFormToText(AStream), AEncoding);
  return TQorWebPPParseCustom::GetData(AStream, AEncoding);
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

void TQorWebPPParseDFM::Process(TQorTokenList& AList, const QStringList& ADefines,
                                const TQorGetIncludeContent& AGetIncludeContent) const {
  TQorWebPPParseCustom::Process(AList, ADefines, AGetIncludeContent);
  MergeStrings(AList);
}

// Each pass moves the kept tokens into a new sequence, so that merging
// costs no shifting of the rest of the list. A pass looks only ahead in
// the old sequence and back in the new one.
void TQorWebPPParseDFM::MergeStrings(TQorTokenList& AList) {
  std::vector<TQorTokenPtr> in(AList.begin(), AList.end());
  std::vector<TQorTokenPtr> out;
  out.reserve(in.size());
  const auto lone = [&in](std::size_t AIndex) { return AIndex < in.size() && IsLoneQuote(*in[AIndex]); };
  const auto nextPass = [&in, &out] {
    in.swap(out);
    out.clear();  // what is left of the pass before: moved from
  };

  // Quote, codes, quote: the codes between two literals stay inside.
  for (std::size_t j = 0; j < in.size();) {
    if (lone(j) && j + 2 < in.size() && in[j + 1]->StartsWithHashTag() && lone(j + 2)) {
      in[j]->Extend(in[j + 1]->Token());
      in[j]->Extend(in[j + 2]->Token());
      out.push_back(std::move(in[j]));
      j += 3;
    } else {
      out.push_back(std::move(in[j++]));
    }
  }
  nextPass();

  // Literals: begin quote, one content token, end quote.
  for (std::size_t j = 0; j < in.size();) {
    if (!lone(j)) {
      out.push_back(std::move(in[j++]));
      continue;
    }
    in[j]->SetIsStringBegin(true);
    out.push_back(std::move(in[j]));
    if (j + 1 >= in.size()) break;
    if (lone(j + 1)) {  // an empty literal
      in[j + 1]->SetIsStringEnd(true);
      out.push_back(std::move(in[j + 1]));
      j += 2;
      continue;
    }
    TQorToken& content = *in[j + 1];
    content.SetIsString(true);
    out.push_back(std::move(in[j + 1]));
    std::size_t k = j + 2;
    for (; k < in.size() && !lone(k); ++k) content.Extend(in[k]->Token());
    if (k < in.size()) {
      in[k]->SetIsStringEnd(true);
      out.push_back(std::move(in[k]));
    }
    j = k + 1;
  }
  nextPass();

  // A literal continued with "+" (on the next line) joins the one before:
  // quote, content, quote, "+", quote, content, quote.
  for (std::size_t j = 0; j < in.size();) {
    const TQorToken& plus = *in[j];
    if (plus.IsPlus() && !plus.IsComment()) {
      std::size_t a = j + 1;
      while (a < in.size() && !in[a]->IsValid()) ++a;
      std::ptrdiff_t b = static_cast<std::ptrdiff_t>(out.size()) - 1;
      while (b >= 0 && !out[static_cast<std::size_t>(b)]->IsValid()) --b;
      if (a + 2 < in.size() && in[a + 1]->IsString() && lone(a + 2) && b >= 2 &&
          out[static_cast<std::size_t>(b - 1)]->IsString() && IsLoneQuote(*out[static_cast<std::size_t>(b - 2)])) {
        out[static_cast<std::size_t>(b - 1)]->Extend(in[a + 1]->Token());
        // The later closing quote stays: the literal ends on the row where
        // it ends in the file, so codes written behind it stay with it.
        out.resize(static_cast<std::size_t>(b));
        out.push_back(std::move(in[a + 2]));
        j = a + 3;  // the token now after the joined literal is tested next
        continue;
      }
    }
    out.push_back(std::move(in[j++]));
  }

  AList.Clear();
  for (TQorTokenPtr& token : out) AList.Add(std::move(token));
}

// --- Queries ------------------------------------------------------------------

QString TQorWebPPParseDFM::FindFormClassName(const TQorTokenList& AList) {
  int i = AList.FindFirstLineBreak() - 1;
  // Trailing blanks of the first line are no class name.
  while (i >= 0 && AList.Items(i)->IsWhiteSpace()) --i;
  return i >= 0 ? AList.Items(i)->Token() : QString();
}

bool TQorWebPPParseDFM::IsObjectLine(const TQorTokenList& AList, TQorDFMObjectData& AData,
                                     TQorObjectType& AObjectType) {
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
  if (AList.Count() < 4 || !AList.Items(2)->IsColon()) return false;
  AData.FInstanceName = AList.Items(1)->Token();
  AData.FClassName = AList.Items(3)->Token();
  return true;
}

bool TQorWebPPParseDFM::IsStandardAssignLine(const TQorTokenList& AList, TQorDFMStandardData& AData) {
  AData = {};
  if (AList.Count() < 3 || AList.Items(0)->IsObjectOrInline() || !AList.Items(1)->IsEqual()) return false;
  AData.FPropName = AList.Items(0)->Token();
  AData.FValue = JoinTexts(AList, 2, AList.Count() - 1);
  return true;
}

bool TQorWebPPParseDFM::IsArrayAssignLine(const TQorTokenList& AList, std::unique_ptr<TQorArrayData>& AData) {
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

bool TQorWebPPParseDFM::IsStringsLine(const TQorTokenList& AList, QString& AStringsName) {
  AStringsName.clear();
  TQorToken* first = nullptr;
  if (AList.FindFirstValidToken(first) < 0) return false;
  static const QString suffix = QStringLiteral(".Strings");
  const QString& text = first->Token();
  if (text.size() <= suffix.size() || !text.endsWith(suffix, Qt::CaseInsensitive)) return false;
  // The list's own property path: the trailing ".Strings" goes, in any case.
  AStringsName = text.left(text.size() - suffix.size());
  return true;
}

bool TQorWebPPParseDFM::IsCollectionBeginLine(const TQorTokenList& AList, QString& ACollectionName) {
  ACollectionName.clear();
  if (AList.Count() != 3 || !AList.Items(2)->IsLeftAngleBracket()) return false;
  ACollectionName = AList.Items(0)->Token();
  return true;
}

bool TQorWebPPParseDFM::IsCollectionBeginEndLine(const TQorTokenList& AList) {
  return AList.Count() == 4 && AList.Items(2)->IsLeftAngleBracket() && AList.Items(3)->IsRightAngleBracket();
}

bool TQorWebPPParseDFM::IsCollectionItemLine(const TQorTokenList& AList) {
  return AList.Count() == 1 && AList.Items(0)->IsItem();
}

bool TQorWebPPParseDFM::IsCollectionEndLine(const TQorTokenList& AList) {
  return AList.Count() == 2 && AList.Items(0)->IsEnd() && AList.Items(1)->IsRightAngleBracket();
}

bool TQorWebPPParseDFM::IsEndLine(const TQorTokenList& AList) {
  return AList.Count() == 1 && AList.Items(0)->IsEnd();
}

}  // namespace qor::webpp
