// One token of a Pascal unit, project file, include file, text form file or
// project condition: its text, where it came from in the source, where it
// stands in the generated text, the analysers' flags, and the predicates
// through which every parser and generator looks at it.
#pragma once

#include <QLatin1StringView>
#include <QString>
#include <QStringView>

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/core/ascii.h"

namespace qor::webpp {

enum TQorVisibility : std::uint8_t { tvProtected = 0, tvPublic = 1 };

class alignas(64) TQorToken {
 public:
  // What many tokens share: kept once per distinct value (token.cpp).
  struct TShared {
    QString SourceFile;
    QString ConditionVariableName;
    // Its number in the table of records, which is what a token holds.
    std::uint32_t Index = 0;
  };

  // Only token lists create tokens; they give the id.
  TQorToken(const QString& AToken, int AId);
  // Copies are made, never assigned: a token in a list takes a new text
  // only through the setters below, which its arena needs to hear of.
  TQorToken(const TQorToken&) = default;
  TQorToken& operator=(const TQorToken&) = delete;
  TQorToken(TQorToken&&) noexcept = default;
  TQorToken& operator=(TQorToken&&) = delete;
  ~TQorToken() = default;

  // --- Fields -------------------------------------------------------------
  int ClassDefLevel() const { return FClassDefLevel; }
  void SetClassDefLevel(int AValue) { FClassDefLevel = AValue; }
  int Col() const { return FCol; }
  void SetCol(int AValue) { FCol = AValue; }
  int ColOrig() const { return FColOrig; }
  void SetColOrig(int AValue) { FColOrig = AValue; }
  const QString& ConditionVariableName() const {
    return FShared != 0 ? SharedAt(FShared)->ConditionVariableName : EmptyText();
  }
  void SetConditionVariableName(const QString& AValue);
  int FunctionLevel() const { return FFunctionLevel; }
  void SetFunctionLevel(int AValue) { FFunctionLevel = AValue; }
  int Id() const { return FId; }
  int LengthOrig() const { return FLengthOrig; }
  void SetLengthOrig(int AValue) { FLengthOrig = AValue; }
  bool NoPPInLine() const { return FNoPPInLine; }
  void SetNoPPInLine(bool AValue) { FNoPPInLine = AValue; }
  int Row() const { return FRow; }
  void SetRow(int AValue) { FRow = AValue; }
  int RowOrig() const { return FRowOrig; }
  void SetRowOrig(int AValue) { FRowOrig = AValue; }
  const QString& Token() const { return FToken; }
  void SetToken(const QString& AValue) {
    FToken = AValue;
    FFirst = FirstOf(FToken);
    TextChanged();
  }
  // The first UTF-16 code unit of the text (0 for the empty text), kept in
  // the token: the tests it decides need not read the text.
  char16_t First() const { return FFirst; }
  // The file that RowOrig and ColOrig count in, when it is not the file of
  // the list (an include file, or the form file that generated code came
  // from); empty otherwise.
  const QString& SourceFile() const { return FShared != 0 ? SharedAt(FShared)->SourceFile : EmptyText(); }
  void SetSourceFile(const QString& AValue);
  // The record behind SourceFile and ConditionVariableName, handed on as
  // is: many tokens made alike need not look it up each.
  const TShared* Shared() const { return FShared != 0 ? SharedAt(FShared) : nullptr; }
  void SetShared(const TShared* AValue) { FShared = AValue != nullptr ? AValue->Index : 0; }

  // Flags read and written as stored.
  bool IsConditionEqual() const { return FIsConditionEqual; }
  void SetIsConditionEqual(bool AValue) { FIsConditionEqual = AValue; }
  bool IsConditionNotEqual() const { return FIsConditionNotEqual; }
  void SetIsConditionNotEqual(bool AValue) { FIsConditionNotEqual = AValue; }
  bool IsConditionString() const { return FIsConditionString; }
  void SetIsConditionString(bool AValue) { FIsConditionString = AValue; }
  bool IsConditionVariable() const { return FIsConditionVariable; }
  void SetIsConditionVariable(bool AValue) { FIsConditionVariable = AValue; }
  bool IsNoPPDefined() const { return FIsNoPPDefined; }
  void SetIsNoPPDefined(bool AValue) { FIsNoPPDefined = AValue; }
  bool IsStringBegin() const { return FIsStringBegin; }
  void SetIsStringBegin(bool AValue) { FIsStringBegin = AValue; }
  bool IsStringEnd() const { return FIsStringEnd; }
  void SetIsStringEnd(bool AValue) { FIsStringEnd = AValue; }

  // Stored flags that share their name with a predicate: the predicate
  // (IsComment(), IsDefine(), ... below) reads the flag OR the text test;
  // the flag alone is read with ...Flag() and written with Set...().
  bool IsCommentFlag() const { return FIsComment; }
  void SetIsComment(bool AValue) { FIsComment = AValue; }
  bool IsDefineFlag() const { return FIsDefine; }
  void SetIsDefine(bool AValue) { FIsDefine = AValue; }
  bool IsElseDefineFlag() const { return FIsElseDefine; }
  void SetIsElseDefine(bool AValue) { FIsElseDefine = AValue; }
  bool IsEndIfFlag() const { return FIsEndIf; }
  void SetIsEndIf(bool AValue) { FIsEndIf = AValue; }
  bool IsIfDefFlag() const { return FIsIfDef; }
  void SetIsIfDef(bool AValue) { FIsIfDef = AValue; }
  bool IsIfDefineFlag() const { return FIsIfDefine; }
  void SetIsIfDefine(bool AValue) { FIsIfDefine = AValue; }
  bool IsIfEndFlag() const { return FIsIfEnd; }
  void SetIsIfEnd(bool AValue) { FIsIfEnd = AValue; }
  bool IsIfNDefFlag() const { return FIsIfNDef; }
  void SetIsIfNDef(bool AValue) { FIsIfNDef = AValue; }
  bool IsIncludeFlag() const { return FIsInclude; }
  void SetIsInclude(bool AValue) { FIsInclude = AValue; }
  bool IsStringFlag() const { return FIsString; }
  void SetIsString(bool AValue) { FIsString = AValue; }
  bool IsUndefFlag() const { return FIsUndef; }
  void SetIsUndef(bool AValue) { FIsUndef = AValue; }
  bool IsUndefinedFlag() const { return FIsUndefined; }
  void SetIsUndefined(bool AValue) { FIsUndefined = AValue; }

  // The argument of an IFDEF, IFNDEF, DEFINE, UNDEF or include directive
  // token: {$IFDEF DEBUG} gives DEBUG; empty for every other token.
  QString Define() const;

  // --- Operations ---------------------------------------------------------
  // Appends to the text; LengthOrig stays as it is.
  void Extend(const QString& AToken);
  // Replaces every occurrence of AOldValue (found ignoring case, left to
  // right, no overlap) by ANewValue.
  void Rename(const QString& AOldValue, const QString& ANewValue);
  bool IsToken(const QString& AToken) const;
  bool SameToken(const QString& AToken) const;
  bool IsVisibility(TQorVisibility AVisibility) const;
  bool StartsWithHashTag() const;
  void FixVantleLibNamespace();
  void ReplaceDataNamespace();
  void ReplaceDatasnapNamespace();
  void ReplaceSystemNamespace();
  void ReplaceLclNamespace();
  void ReplaceVclNamespace();

  // --- Class operations ---------------------------------------------------
  // 2: CR LF; anything else: LF.
  static QString GetLineBreak(int ALineBreakLength);
  // Whether AText at APos starts with CR LF (ALength 2) or LF (ALength 1).
  static bool IsLineBreakToken(const QString& AText, qsizetype APos, int& ALength);
  static bool IsLineBreakToken(const QString& AText, qsizetype APos);
  static bool IsLineBreakToken(const QString& AToken);
  static bool StartsWithHashTag(const QString& AValue);
  static QString WithT(const QString& AValue);
  static QString WithoutT(const QString& AClassName);

  // --- Predicates (computed from the current text and flags) --------------
  // Symbols, whole text compared exactly.
  bool IsBlank() const;
  bool IsColon() const;
  bool IsComma() const;
  bool IsDollar() const;
  bool IsDot() const;
  bool IsEqual() const;
  bool IsExclamation() const;
  bool IsLeftAngleBracket() const;
  bool IsRightAngleBracket() const;
  bool IsLeftCurlyBracket() const;
  bool IsLeftCurlyBracketComment() const;
  bool IsRightCurlyBracket() const;
  bool IsRightCurlyBracketComment() const;
  bool IsLeftRoundBracket() const;
  bool IsRightRoundBracket() const;
  bool IsSemiColon() const;
  bool IsStringBeginOrEnd() const;
  bool IsLeftCurlyBracketDollarR() const;
  // Prefixes, compared exactly.
  bool IsLeftCurlyBracketDollar() const;
  bool IsLeftRoundBracketComment() const;
  bool IsRightRoundBracketComment() const;
  bool IsLeftSquareBracket() const;
  bool IsRightSquareBracket() const;
  bool IsSlashComment() const;
  bool IsStar() const;
  // Words, whole text compared ignoring case.
  bool IsAnd() const;
  bool IsApplication() const;
  bool IsAsm() const;
  bool IsBegin() const;
  bool IsCase() const;
  bool IsClass() const;
  bool IsConstructor() const;
  bool IsCreate() const;
  bool IsCreateForm() const;
  bool IsEnd() const;
  bool IsFunction() const;
  bool IsHashTag() const;
  bool IsImplementation() const;
  bool IsIn() const;
  bool IsInherited() const;
  bool IsInitialization() const;
  bool IsInline() const;
  bool IsInterface() const;
  bool IsItem() const;
  bool IsLoadDFMValues() const;
  bool IsNoPP() const;
  bool IsObject() const;
  bool IsOr() const;
  bool IsPlus() const;
  bool IsProcedure() const;
  bool IsProgram() const;
  bool IsProtected() const;
  bool IsPublic() const;
  bool IsPublished() const;
  bool IsR() const;
  bool IsRegion() const;
  bool IsRegionBegin() const;
  bool IsRegionEnd() const;
  bool IsRegionEndWithoutCurlyBracketDollar() const;
  bool IsSystem() const;
  bool IsTComponent() const;
  bool IsThemed() const;
  bool IsTrue() const;
  bool IsUnit() const;
  bool IsUses() const;
  bool IsBreakpoint() const;
  bool IsVariants() const;
  // Directives: stored flag, or the whole text compared ignoring case.
  bool IsDefine() const;
  bool IsElseDefine() const;
  bool IsEndIf() const;
  bool IsIfDef() const;
  bool IsIfDefine() const;
  bool IsIfEnd() const;
  bool IsIfNDef() const;
  bool IsInclude() const;
  bool IsUndef() const;
  // Namespaces: the text's beginning compared with the prefix ignoring case.
  bool IsDataNamespace() const;
  bool IsDatasnapNamespace() const;
  bool IsLclNamespace() const;
  bool IsSystemNamespace() const;
  bool IsVclNamespace() const;
  bool IsVantleLibNamespace() const;
  bool IsWinapiUnit() const;
  // Composites.
  bool IsBlanks() const;
  bool IsWhiteSpace() const;
  bool IsLineBreak() const;
  bool IsComment() const;
  bool IsString() const;
  bool IsUndefined() const;
  bool IsValid() const;
  bool IsPPDefined() const;
  bool IsBlockBegin() const;
  bool IsBlockEnd() const;
  bool IsNested() const;
  bool IsObjectOrInline() const;
  bool IsSpecialDFMKeyword() const;
  bool IsDFM() const;
  bool IsLFM() const;
  bool IsStringsEnd() const;
  bool NotIsBreakpoint() const { return !IsBreakpoint(); }
  bool NotIsComment() const { return !IsComment(); }
  bool NotIsLeftCurlyBracket() const { return !IsLeftCurlyBracket(); }
  bool NotIsLineBreak() const { return !IsLineBreak(); }
  bool NotIsRightCurlyBracket() const { return !IsRightCurlyBracket(); }
  bool NotIsString() const { return !IsString(); }
  bool NotIsValid() const { return !IsValid(); }
  bool NotStartsWithHashTag() const { return !StartsWithHashTag(); }

 private:
  static const QString& EmptyText() {
    static const QString empty;
    return empty;
  }
  static char16_t FirstOf(const QString& AText) { return AText.isEmpty() ? 0 : AText.front().unicode(); }
  // Whether the text holds memory that only the destructor gives back
  // (pooled and literal texts hold none).
  bool HoldsText() const { return FToken.data_ptr().isMutable(); }
  // After a new text: the arena learns of one that holds memory.
  void TextChanged() {
    if (HoldsText()) TookText(this);
  }
  // Defined with the arenas.
  static void TookText(const TQorToken* AToken);
  friend class TQorTokenArena;
  // The text is the one character AChar.
  bool IsSingle(char16_t AChar) const { return FFirst == AChar && FToken.size() == 1; }
  // Whether the text may begin with the letter ALower ignoring case (a
  // character outside ASCII may fold to it).
  bool MayBegin(char16_t ALower) const { return FFirst >= 0x80 || (FFirst | 0x20) == ALower; }

  // The shared records, numbered from 1 and kept for the life of the
  // process, in chunks that never move: a number handed out stays valid.
  static constexpr int SharedChunkBits = 10;
  static constexpr std::uint32_t SharedChunkSize = 1u << SharedChunkBits;
  static constexpr int SharedIndexBits = 28;
  static constexpr std::uint32_t SharedChunkCount = (1u << SharedIndexBits) / SharedChunkSize;
  static std::atomic<TShared*> SharedChunks[SharedChunkCount];
  static const TShared* SharedAt(std::uint32_t AIndex) {
    return SharedChunks[AIndex >> SharedChunkBits].load(std::memory_order_acquire) + (AIndex & (SharedChunkSize - 1));
  }
  friend const TShared* SharedRecord(const QString& ASourceFile, const QString& AConditionVariableName);

  // One cache line: a unit has hundreds of thousands of tokens, and every
  // pass over them is bound by how much of their memory it reads.
  int FClassDefLevel = 0;
  int FCol = 0;
  int FColOrig = 0;
  int FFunctionLevel = 0;
  int FId = 0;
  int FLengthOrig = 0;
  int FRow = 0;
  int FRowOrig = 0;
  QString FToken;
  // The source file (empty for the unit's own text) and the condition
  // variable name: few distinct values among many tokens, so one shared
  // record holds both; its number, 0 when both are empty. Each record
  // holds two texts, so memory runs out long before the numbers do.
  std::uint32_t FShared : SharedIndexBits = 0;
  bool FIsComment : 1 = false;
  bool FIsConditionEqual : 1 = false;
  bool FIsConditionNotEqual : 1 = false;
  bool FIsConditionString : 1 = false;
  bool FIsConditionVariable : 1 = false;
  bool FIsDefine : 1 = false;
  bool FIsElseDefine : 1 = false;
  bool FIsEndIf : 1 = false;
  bool FIsIfDef : 1 = false;
  bool FIsIfDefine : 1 = false;
  bool FIsIfEnd : 1 = false;
  bool FIsIfNDef : 1 = false;
  bool FIsInclude : 1 = false;
  bool FIsNoPPDefined : 1 = false;
  bool FIsString : 1 = false;
  bool FIsStringBegin : 1 = false;
  bool FIsStringEnd : 1 = false;
  bool FIsUndef : 1 = false;
  bool FIsUndefined : 1 = false;
  bool FNoPPInLine : 1 = false;
  char16_t FFirst = 0;
};

static_assert(sizeof(TQorToken) == 64);

// The whole text equals AWord (ASCII) ignoring case.
bool SameWord(const QString& AText, QLatin1StringView AWord);

// QStringView::startsWith ignoring case, with ASCII folded here: the first
// characters decide nearly every call, and only a text that reaches a
// character outside ASCII pays for the full folding.
inline bool StartsIgnoringCase(QStringView AText, QStringView APrefix) {
  if (AText.size() < APrefix.size()) return false;
  for (qsizetype i = 0; i < APrefix.size(); ++i) {
    const char16_t c = AText[i].unicode();
    const char16_t p = APrefix[i].unicode();
    if (c >= 0x80 || p >= 0x80) return AText.startsWith(APrefix, Qt::CaseInsensitive);
    if (platform::AsciiLower(c) != platform::AsciiLower(p)) return false;
  }
  return true;
}

// The tests every pass makes on every token, here so that they inline: the
// flags, then the first characters, decide nearly all of them.
inline bool TQorToken::IsBlank() const { return IsSingle(u' '); }
inline bool TQorToken::IsColon() const { return IsSingle(u':'); }
inline bool TQorToken::IsComma() const { return IsSingle(u','); }
inline bool TQorToken::IsDot() const { return IsSingle(u'.'); }
inline bool TQorToken::IsEqual() const { return IsSingle(u'='); }
inline bool TQorToken::IsLeftCurlyBracket() const { return IsSingle(u'{'); }
inline bool TQorToken::IsLeftCurlyBracketComment() const { return IsSingle(u'{'); }
inline bool TQorToken::IsRightCurlyBracket() const { return IsSingle(u'}'); }
inline bool TQorToken::IsRightCurlyBracketComment() const { return IsSingle(u'}'); }
inline bool TQorToken::IsLeftRoundBracket() const { return IsSingle(u'('); }
inline bool TQorToken::IsRightRoundBracket() const { return IsSingle(u')'); }
inline bool TQorToken::IsSemiColon() const { return IsSingle(u';'); }
inline bool TQorToken::IsStringBeginOrEnd() const { return IsSingle(u'\''); }

inline bool TQorToken::IsWhiteSpace() const {
  if (FToken.isEmpty()) return false;
  // Printable ASCII is no white space: most tokens end here.
  if (FFirst > 0x20 && FFirst < 0x80) return false;
  for (const QChar c : FToken)
    if (!c.isSpace()) return false;
  return true;
}

inline bool TQorToken::IsComment() const {
  if (FIsComment) return true;
  const qsizetype n = FToken.size();
  if (n == 0) return false;
  const char16_t first = FFirst;
  if (first == u'{') return n == 1;
  if (first != u'(' && first != u'/') return false;
  if (n < 2) return false;
  const char16_t second = FToken.at(1).unicode();
  return (first == u'(' && second == u'*') || (first == u'/' && second == u'/');
}

inline bool TQorToken::IsLineBreak() const {
  return FFirst == u'\n' || (FFirst == u'\r' && FToken.size() > 1 && FToken.at(1) == u'\n');
}

inline bool TQorToken::IsString() const { return FIsString || IsStringBeginOrEnd(); }

inline bool TQorToken::IsUndefined() const {
  if (FIsUndefined || FIsIfDef || FIsIfDefine) return true;
  // "if" and "ifdef" are the only texts that count.
  const qsizetype n = FToken.size();
  if (n == 2) return MayBegin(u'i') && IsIfDefine();
  if (n == 5) return MayBegin(u'i') && IsIfDef();
  return false;
}

inline bool TQorToken::IsValid() const { return !IsComment() && !IsWhiteSpace() && !IsUndefined(); }

// Keywords that passes test on every token: the length decides most.
inline bool TQorToken::IsAsm() const { return FToken.size() == 3 && MayBegin(u'a') && SameWord(FToken, QLatin1StringView("asm")); }
inline bool TQorToken::IsBegin() const { return FToken.size() == 5 && MayBegin(u'b') && SameWord(FToken, QLatin1StringView("begin")); }
inline bool TQorToken::IsCase() const { return FToken.size() == 4 && MayBegin(u'c') && SameWord(FToken, QLatin1StringView("case")); }
inline bool TQorToken::IsClass() const { return FToken.size() == 5 && MayBegin(u'c') && SameWord(FToken, QLatin1StringView("class")); }
inline bool TQorToken::IsConstructor() const { return FToken.size() == 11 && MayBegin(u'c') && SameWord(FToken, QLatin1StringView("constructor")); }
inline bool TQorToken::IsEnd() const { return FToken.size() == 3 && MayBegin(u'e') && SameWord(FToken, QLatin1StringView("end")); }
inline bool TQorToken::IsFunction() const { return FToken.size() == 8 && MayBegin(u'f') && SameWord(FToken, QLatin1StringView("function")); }
inline bool TQorToken::IsImplementation() const { return FToken.size() == 14 && MayBegin(u'i') && SameWord(FToken, QLatin1StringView("implementation")); }
inline bool TQorToken::IsIn() const { return FToken.size() == 2 && MayBegin(u'i') && SameWord(FToken, QLatin1StringView("in")); }
inline bool TQorToken::IsInherited() const { return FToken.size() == 9 && MayBegin(u'i') && SameWord(FToken, QLatin1StringView("inherited")); }
inline bool TQorToken::IsInitialization() const { return FToken.size() == 14 && MayBegin(u'i') && SameWord(FToken, QLatin1StringView("initialization")); }
inline bool TQorToken::IsInterface() const { return FToken.size() == 9 && MayBegin(u'i') && SameWord(FToken, QLatin1StringView("interface")); }
inline bool TQorToken::IsProcedure() const { return FToken.size() == 9 && MayBegin(u'p') && SameWord(FToken, QLatin1StringView("procedure")); }
inline bool TQorToken::IsProgram() const { return FToken.size() == 7 && MayBegin(u'p') && SameWord(FToken, QLatin1StringView("program")); }
inline bool TQorToken::IsUnit() const { return FToken.size() == 4 && MayBegin(u'u') && SameWord(FToken, QLatin1StringView("unit")); }
inline bool TQorToken::IsUses() const { return FToken.size() == 4 && MayBegin(u'u') && SameWord(FToken, QLatin1StringView("uses")); }
inline bool TQorToken::IsObject() const { return FToken.size() == 6 && MayBegin(u'o') && SameWord(FToken, QLatin1StringView("object")); }
inline bool TQorToken::IsInline() const { return FToken.size() == 6 && MayBegin(u'i') && SameWord(FToken, QLatin1StringView("inline")); }
inline bool TQorToken::IsItem() const { return FToken.size() == 4 && MayBegin(u'i') && SameWord(FToken, QLatin1StringView("item")); }

// The words that open or close an object line of a form, tested on every
// token of a form: the length rules out nearly all.
inline bool TQorToken::IsSpecialDFMKeyword() const {
  const qsizetype n = FToken.size();
  if (n != 3 && n != 4 && n != 6 && n != 9) return false;
  return IsObject() || IsInline() || IsInherited() || IsEnd() || IsItem();
}
}  // namespace qor::webpp
