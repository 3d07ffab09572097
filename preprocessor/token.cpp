// Token text tests and the small renaming operations of a token.
#include "preprocessor/token.h"

#include <QLatin1StringView>

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "preprocessor/scan_text.h"

namespace qor::webpp {

// Whole text, letter case ignored. ASCII letters are folded here; a text
// with other characters goes to the full comparison (some of them fold to
// ASCII letters).
bool SameWord(const QString& AText, QLatin1StringView AWord) {
  // The lengths must match first: only a whole-text match counts, so "Begin" against "begin" goes
  // on, while "Beginner" fails here without reading a character.
  const qsizetype n = AText.size();
  if (n != AWord.size()) return false;
  const QChar* text = AText.constData();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = text[i].unicode();
    // The Latin-1 byte of the word, read unsigned, so a byte of 0x80 or above stays above 0x7F and
    // takes the full comparison in the next step.
    const char16_t w = static_cast<unsigned char>(AWord[i].toLatin1());
    // The first non-ASCII character on either side hands the whole comparison to the
    // case-insensitive QString compare, which restarts from the first character.
    if (c >= 0x80 || w >= 0x80) return AText.compare(AWord, Qt::CaseInsensitive) == 0;
    if (c == w) continue;
    // ASCII characters that differ only in case pass; any other difference ends the test with
    // false.
    if (platform::AsciiLower(c) != platform::AsciiLower(w)) return false;
  }
  return true;
}

namespace {

// Whole text ignoring case, under the short name used by the word predicates below.
bool Same(const QString& AText, QLatin1StringView AWord) { return SameWord(AText, AWord); }

// Whole text, exactly.
bool Exact(const QString& AText, QLatin1StringView ASymbol) { return AText == ASymbol; }

// Exact, character by character, against the Latin-1 prefix: "{$IFDEF" starts with "{$", but "{$"
// does not start with "{$IFDEF", because it is shorter.
bool StartsExact(const QString& AText, QLatin1StringView APrefix) {
  if (AText.size() < APrefix.size()) return false;
  for (qsizetype i = 0; i < APrefix.size(); ++i)
    if (AText.at(i).unicode() != static_cast<unsigned char>(APrefix[i].toLatin1())) return false;
  return true;
}

}  // namespace

// FFirst is computed from FToken, which the class declares before it, so FToken already holds the
// text when FirstOf reads it.
TQorToken::TQorToken(const QString& AToken, int AId) : FId(AId), FToken(AToken), FFirst(FirstOf(FToken)) {}

// The records are kept for the life of the process: their number is that
// of the distinct file and variable names ever met, and tokens never need
// to count references to them.
std::atomic<TQorToken::TShared*> TQorToken::SharedChunks[TQorToken::SharedChunkCount];

// Returns the one record for this pair of texts, numbered from 1, creating it on first sight;
// tokens store only that number.
const TQorToken::TShared* SharedRecord(const QString& ASourceFile, const QString& AConditionVariableName) {
  // Both empty gives no record, which SetShared turns into the number 0.
  if (ASourceFile.isEmpty() && AConditionVariableName.isEmpty()) return nullptr;
  // Tokens of one file come in a row: the last record answers most calls.
  thread_local const TQorToken::TShared* last = nullptr;
  // Each thread keeps its own last answer, so a run of tokens from one file needs neither the lock
  // nor the map.
  if (last != nullptr && last->SourceFile == ASourceFile && last->ConditionVariableName == AConditionVariableName)
    return last;
  static std::mutex mutex;
  // Allocated and never deleted, like the records it numbers.
  static auto* numbers = new std::map<std::pair<QString, QString>, std::uint32_t>();
  static std::uint32_t count = 0;
  const std::lock_guard<std::mutex> lock(mutex);
  // A new pair gets the number 0 first; it is given its real number below, or removed again if
  // none is left.
  auto [at, added] = numbers->try_emplace(std::pair<QString, QString>(ASourceFile, AConditionVariableName), 0);
  if (added) {
    const std::uint32_t index = count + 1;
    // Numbers must fit in the 28-bit FShared field. The entry is erased before throwing, so the
    // map never keeps a pair without a record.
    if (index >= (1u << TQorToken::SharedIndexBits)) {
      numbers->erase(at);
      throw std::length_error("Too many distinct source files and condition variables");
    }
    // The high bits choose the chunk and the low ten bits the slot: index 1025 lands in chunk 1,
    // slot 1.
    std::atomic<TQorToken::TShared*>& chunk = TQorToken::SharedChunks[index >> TQorToken::SharedChunkBits];
    TQorToken::TShared* records = chunk.load(std::memory_order_relaxed);
    if (records == nullptr) {
      records = new TQorToken::TShared[TQorToken::SharedChunkSize];
      // Chunks are only created under the mutex, so a relaxed load finds any earlier one; the
      // release store pairs with the acquire load in SharedAt.
      chunk.store(records, std::memory_order_release);
    }
    TQorToken::TShared& record = records[index & (TQorToken::SharedChunkSize - 1)];
    record.SourceFile = ASourceFile;
    record.ConditionVariableName = AConditionVariableName;
    record.Index = index;
    count = index;
    at->second = index;
  }
  last = TQorToken::SharedAt(at->second);
  return last;
}

void TQorToken::SetConditionVariableName(const QString& AValue) {
  // The source file is kept and only the variable name changes: the token moves to the record of
  // the new pair.
  SetShared(SharedRecord(SourceFile(), AValue));
}

void TQorToken::SetSourceFile(const QString& AValue) { SetShared(SharedRecord(AValue, ConditionVariableName())); }

QString TQorToken::Define() const {
  // Only directive tokens carry an argument; every other token gets a null text.
  if (!(IsIfDef() || IsIfNDef() || IsDefine() || IsUndef() || IsInclude())) return {};
  const qsizetype blank = FToken.indexOf(QLatin1Char(' '));
  if (blank < 0) return {};
  // The last character, the closing brace, is left out: in "{$IFDEF DEBUG}" (14 characters, blank
  // at 7) the length is 14 - 1 - 8 = 5, which gives "DEBUG".
  const qsizetype length = FToken.size() - 1 - (blank + 1);
  if (length <= 0) return {};
  return FToken.mid(blank + 1, length).trimmed();
}

void TQorToken::Extend(const QString& AToken) {
  FToken += AToken;
  // FFirst is taken again, because appending to an empty text changes the first character.
  FFirst = FirstOf(FToken);
  TextChanged();
}

void TQorToken::Rename(const QString& AOldValue, const QString& ANewValue) {
  // An empty old value occurs nowhere.
  if (AOldValue.isEmpty()) return;
  // The first search decides whether there is anything to do: without a match, the text and the
  // arena are left as they are.
  qsizetype at = FToken.indexOf(AOldValue, 0, Qt::CaseInsensitive);
  if (at < 0) return;
  // The renamed names are few and repeat (a type on every field and every
  // constructor call): a short one comes from the word pool instead of an
  // allocation of its own per token. Every match is replaced, left to right.
  constexpr qsizetype Room = 64;
  char16_t renamed[Room];
  qsizetype used = 0;
  qsizetype from = 0;
  const auto put = [&renamed, &used](QStringView APiece) {
    if (used + APiece.size() > Room) return false;
    std::copy(APiece.utf16(), APiece.utf16() + APiece.size(), renamed + used);
    used += APiece.size();
    return true;
  };
  bool fits = true;
  while (at >= 0 && fits) {
    // Copies the text before the match, then the new value. Once either no longer fits in the
    // 64-character buffer, the loop stops and the plain replace below does the work.
    fits = put(QStringView(FToken).sliced(from, at - from)) && put(ANewValue);
    from = at + AOldValue.size();
    at = FToken.indexOf(AOldValue, from, Qt::CaseInsensitive);
  }
  // Renaming "System." to nothing in "System.SysUtils" puts "" and "", then "SysUtils": used is 8
  // and the pooled "SysUtils" is taken. An empty result goes to the replace below.
  if (fits && put(QStringView(FToken).sliced(from)) && used > 0) {
    const QStringView text(renamed, used);
    QString pooled = TQorWordPool::Instance().Get(text, TQorWordPool::Hash(text));
    if (!pooled.isNull()) {
      // A pooled text holds no memory of its own, so the arena need not hear of it and TextChanged
      // is skipped.
      FToken = std::move(pooled);
      FFirst = FirstOf(FToken);
      return;
    }
  }
  // Used when the result is too long for the buffer, is empty, or the pool is full; this replaces
  // the same matches, ignoring case.
  FToken.replace(AOldValue, ANewValue, Qt::CaseInsensitive);
  FFirst = FirstOf(FToken);
  TextChanged();
}

bool TQorToken::IsToken(const QString& AToken) const {
  // Comparing the sizes first lets most texts fail without a case-folding compare.
  return FToken.size() == AToken.size() && FToken.compare(AToken, Qt::CaseInsensitive) == 0;
}

bool TQorToken::SameToken(const QString& AToken) const { return IsToken(AToken); }

bool TQorToken::IsVisibility(TQorVisibility AVisibility) const {
  // Any value other than tvProtected tests for public.
  return AVisibility == tvProtected ? IsProtected() : IsPublic();
}

bool TQorToken::StartsWithHashTag() const { return StartsWithHashTag(FToken); }

void TQorToken::FixVantleLibNamespace() { Rename(QStringLiteral("VantleLib."), QStringLiteral("VantleLib.")); }
void TQorToken::ReplaceDataNamespace() { Rename(QStringLiteral("Data."), QString()); }
void TQorToken::ReplaceDatasnapNamespace() { Rename(QStringLiteral("Datasnap."), QString()); }
void TQorToken::ReplaceSystemNamespace() { Rename(QStringLiteral("System."), QString()); }
void TQorToken::ReplaceLclNamespace() { Rename(QStringLiteral("Lcl."), QStringLiteral("VantleLib.")); }
void TQorToken::ReplaceVclNamespace() { Rename(QStringLiteral("Vcl."), QStringLiteral("VantleLib.")); }

QString TQorToken::GetLineBreak(int ALineBreakLength) {
  // 2 gives "\r\n"; 1, 0 or any other length gives "\n".
  return ALineBreakLength == 2 ? QStringLiteral("\r\n") : QStringLiteral("\n");
}

bool TQorToken::IsLineBreakToken(const QString& AText, qsizetype APos, int& ALength) {
  ALength = 0;
  // A position outside the text is no line break and leaves ALength at 0.
  if (APos < 0 || APos >= AText.size()) return false;
  const QChar c = AText.at(APos);
  if (c == QLatin1Char('\n')) {
    ALength = 1;
    return true;
  }
  // A lone CR is no line break, just as ScanText only splits at CR LF or LF.
  if (c == QLatin1Char('\r') && APos + 1 < AText.size() && AText.at(APos + 1) == QLatin1Char('\n')) {
    ALength = 2;
    return true;
  }
  return false;
}

bool TQorToken::IsLineBreakToken(const QString& AText, qsizetype APos) {
  int length = 0;
  return IsLineBreakToken(AText, APos, length);
}

// Only the start is looked at, so "\nabc" counts as a line break too.
bool TQorToken::IsLineBreakToken(const QString& AToken) { return IsLineBreakToken(AToken, 0); }

bool TQorToken::StartsWithHashTag(const QString& AValue) {
  return !AValue.isEmpty() && AValue.at(0) == QLatin1Char('#');
}

// "Form1" gives "TForm1", with no check whether a T is already there.
QString TQorToken::WithT(const QString& AValue) { return QLatin1Char('T') + AValue; }

QString TQorToken::WithoutT(const QString& AClassName) {
  if (AClassName.isEmpty()) return {};
  // A leading T or t is dropped: "TForm1" gives "Form1". An empty name gives a null text.
  return AClassName.at(0).toUpper() == QLatin1Char('T') ? AClassName.mid(1) : AClassName;
}

// Symbols.
bool TQorToken::IsDollar() const { return Exact(FToken, QLatin1StringView("$")); }
bool TQorToken::IsExclamation() const { return Exact(FToken, QLatin1StringView("!")); }
bool TQorToken::IsLeftAngleBracket() const { return Exact(FToken, QLatin1StringView("<")); }
bool TQorToken::IsRightAngleBracket() const { return Exact(FToken, QLatin1StringView(">")); }
bool TQorToken::IsLeftCurlyBracketDollarR() const {
  // Only these two whole texts match; "{$R+}" or "{$RESOURCE" do not.
  return Exact(FToken, QLatin1StringView("{$R")) || Exact(FToken, QLatin1StringView("{$r"));
}

// Prefixes.
bool TQorToken::IsLeftCurlyBracketDollar() const { return StartsExact(FToken, QLatin1StringView("{$")); }
// Prefix tests match longer texts too: a comment token "(* note *)" starts with "(*".
bool TQorToken::IsLeftRoundBracketComment() const { return StartsExact(FToken, QLatin1StringView("(*")); }
bool TQorToken::IsRightRoundBracketComment() const { return StartsExact(FToken, QLatin1StringView("*)")); }
bool TQorToken::IsLeftSquareBracket() const { return StartsExact(FToken, QLatin1StringView("[")); }
bool TQorToken::IsRightSquareBracket() const { return StartsExact(FToken, QLatin1StringView("]")); }
bool TQorToken::IsSlashComment() const { return StartsExact(FToken, QLatin1StringView("//")); }
// True for any text starting with "*", including "*)".
bool TQorToken::IsStar() const { return StartsExact(FToken, QLatin1StringView("*")); }

// Words.
bool TQorToken::IsAnd() const { return Same(FToken, QLatin1StringView("and")); }
bool TQorToken::IsApplication() const { return Same(FToken, QLatin1StringView("Application")); }
bool TQorToken::IsCreate() const { return Same(FToken, QLatin1StringView("Create")); }
bool TQorToken::IsCreateForm() const { return Same(FToken, QLatin1StringView("CreateForm")); }
bool TQorToken::IsHashTag() const { return Same(FToken, QLatin1StringView("#")); }
bool TQorToken::IsLoadDFMValues() const { return Same(FToken, QLatin1StringView("LoadDFMValues")); }
bool TQorToken::IsNoPP() const { return Same(FToken, QLatin1StringView("nopp")); }
bool TQorToken::IsOr() const { return Same(FToken, QLatin1StringView("or")); }
// Used for symbols as well; with no letters in them, ignoring case changes nothing.
bool TQorToken::IsPlus() const { return Same(FToken, QLatin1StringView("+")); }
bool TQorToken::IsProtected() const { return Same(FToken, QLatin1StringView("protected")); }
bool TQorToken::IsPublic() const { return Same(FToken, QLatin1StringView("public")); }
bool TQorToken::IsPublished() const { return Same(FToken, QLatin1StringView("published")); }
bool TQorToken::IsR() const { return Same(FToken, QLatin1StringView("R")); }
bool TQorToken::IsRegion() const { return Same(FToken, QLatin1StringView("REGION")); }
// Whole text, so "{$REGION" matches only when the region's name is a token of its own.
bool TQorToken::IsRegionBegin() const { return Same(FToken, QLatin1StringView("{$REGION")); }
bool TQorToken::IsRegionEnd() const { return Same(FToken, QLatin1StringView("{$ENDREGION}")); }
bool TQorToken::IsRegionEndWithoutCurlyBracketDollar() const {
  return Same(FToken, QLatin1StringView("ENDREGION"));
}
bool TQorToken::IsSystem() const { return Same(FToken, QLatin1StringView("System")); }
bool TQorToken::IsTComponent() const { return Same(FToken, QLatin1StringView("TComponent")); }
bool TQorToken::IsThemed() const { return Same(FToken, QLatin1StringView("Themed")); }
bool TQorToken::IsTrue() const { return Same(FToken, QLatin1StringView("True")); }
bool TQorToken::IsBreakpoint() const {
  return Same(FToken, QLatin1StringView("bp")) || Same(FToken, QLatin1StringView("breakpoint"));
}
bool TQorToken::IsVariants() const {
  return Same(FToken, QLatin1StringView("Variants")) || Same(FToken, QLatin1StringView("System.Variants"));
}

// Directives: the analysers' flag, or the bare word.
bool TQorToken::IsDefine() const { return FIsDefine || Same(FToken, QLatin1StringView("DEFINE")); }
bool TQorToken::IsElseDefine() const { return FIsElseDefine || Same(FToken, QLatin1StringView("else")); }
bool TQorToken::IsEndIf() const { return FIsEndIf || Same(FToken, QLatin1StringView("endif")); }
bool TQorToken::IsIfDef() const { return FIsIfDef || Same(FToken, QLatin1StringView("ifdef")); }
bool TQorToken::IsIfDefine() const { return FIsIfDefine || Same(FToken, QLatin1StringView("if")); }
bool TQorToken::IsIfEnd() const { return FIsIfEnd || Same(FToken, QLatin1StringView("ifend")); }
bool TQorToken::IsIfNDef() const { return FIsIfNDef || Same(FToken, QLatin1StringView("ifndef")); }
bool TQorToken::IsInclude() const {
  // The short form "I" counts too, in either case.
  return FIsInclude || Same(FToken, QLatin1StringView("INCLUDE")) || Same(FToken, QLatin1StringView("I"));
}
bool TQorToken::IsUndef() const { return FIsUndef || Same(FToken, QLatin1StringView("UNDEF")); }

// Namespaces.
bool TQorToken::IsDataNamespace() const { return StartsIgnoringCase(FToken, u"Data."); }
bool TQorToken::IsDatasnapNamespace() const {
  return StartsIgnoringCase(FToken, u"Datasnap.");
}
bool TQorToken::IsLclNamespace() const { return StartsIgnoringCase(FToken, u"Lcl."); }
bool TQorToken::IsSystemNamespace() const { return StartsIgnoringCase(FToken, u"System."); }
bool TQorToken::IsVclNamespace() const { return StartsIgnoringCase(FToken, u"Vcl."); }
bool TQorToken::IsVantleLibNamespace() const {
  return StartsIgnoringCase(FToken, u"VantleLib.");
}
bool TQorToken::IsWinapiUnit() const {
  // Winapi units are matched by prefix; the older unit names only as whole words.
  return StartsIgnoringCase(FToken, u"Winapi.") || Same(FToken, QLatin1StringView("Windows")) ||
         Same(FToken, QLatin1StringView("Messages"));
}

// Composites.
bool TQorToken::IsBlanks() const {
  // Every character must be a plain blank; tabs and line breaks fail, and an empty text passes
  // because the loop never runs.
  for (const QChar c : FToken)
    if (c != QLatin1Char(' ')) return false;
  return true;
}

// True unless the analysers set the flag for tokens outside preprocessing.
bool TQorToken::IsPPDefined() const { return !FIsNoPPDefined; }
bool TQorToken::IsBlockBegin() const { return IsBegin() || IsCase(); }
bool TQorToken::IsBlockEnd() const { return IsEnd(); }
// Level 1 is a class at the top; a higher level is a class declared inside another.
bool TQorToken::IsNested() const { return FClassDefLevel > 1; }
bool TQorToken::IsObjectOrInline() const { return IsObject() || IsInline(); }
// Any text ending in these three letters, with or without a dot before them, in either case.
bool TQorToken::IsDFM() const { return FToken.endsWith(QLatin1StringView("dfm"), Qt::CaseInsensitive); }
bool TQorToken::IsLFM() const { return FToken.endsWith(QLatin1StringView("lfm"), Qt::CaseInsensitive); }
bool TQorToken::IsStringsEnd() const {
  const QLatin1StringView suffix(".Strings");
  // "Memo1.Lines.Strings" ends in the suffix with text before it and passes; ".Strings" alone is
  // found at 0 and fails.
  const qsizetype at = FToken.indexOf(suffix, 0, Qt::CaseInsensitive);
  return at >= 1 && at + suffix.size() == FToken.size();
}

}  // namespace qor::webpp
