// The working form of every text the pre-processor reads: an ordered list of
// tokens with ids, edited in place by the parsers and generators and turned
// back into text by ToData.
#pragma once

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/exception.h"
#include "preprocessor/rtl.h"
#include "preprocessor/token.h"

namespace qor::webpp {

// Indexed access outside the list.
QOR_DECLARE_EXCEPTION(EListError, platform::Exception);

class TQorRowColDataList;
class TQorTokenList;

class TQorTokenArena;

// Tokens are shared between the list that made them and the lists that
// borrow them (sub-lists, a list that an include's tokens were spliced
// into). Each list makes its tokens in an arena of its own, and a list that
// takes tokens of another holds that list's arenas too: a token lives while
// any list that may hold it lives, so freeing one list never leaves another
// with a dangling token. The list itself keeps plain pointers: no count per
// token.
//
// A token of a list, with the list it is taken from; adding it to another
// list makes that list hold the first one's arenas.
// A token as a list holds it.
using TQorTokenPtr = TQorToken*;

struct TQorTokenRef {
  TQorToken* Token = nullptr;
  const TQorTokenList* List = nullptr;
};

enum TQorBeginAsmCase : std::uint8_t { tbcBegin = 0, tbcAsm = 1, tbcCase = 2 };

class TQorTokenListEnumerator {
 public:
  explicit TQorTokenListEnumerator(const TQorTokenList& AList) : FList(&AList) {}
  TQorToken* GetCurrent() const;
  TQorToken* Current() const { return GetCurrent(); }
  // Reads Count afresh at each step.
  bool MoveNext();

 private:
  int FIndex = -1;
  const TQorTokenList* FList;
};

class TQorTokenList {
 public:
  // A list made from a text (the tokenizer's Parse makes lists this way).
  TQorTokenList(const QString& AData, const TextEncoding* AEncoding);
  // An empty list without text or encoding (what the sub-list operations
  // return).
  TQorTokenList() = default;
  TQorTokenList(const TQorTokenList&) = delete;
  TQorTokenList& operator=(const TQorTokenList&) = delete;
  TQorTokenList(TQorTokenList&&) = default;
  TQorTokenList& operator=(TQorTokenList&&) = default;

  const QString& Data() const { return FData; }
  const TextEncoding* Encoding() const { return FEncoding; }
  int LastId() const { return FLastId; }
  void SetLastId(int AValue) { FLastId = AValue; }
  bool NoPPCalced() const { return FNoPPCalced; }
  // The uses and implementation keywords in code (valid, no string) as the
  // last namespace walk left them, in ascending order, handed over once;
  // nothing when the list or a rename changed it since, or no walk ran.
  // Valid only while no token's text or flags changed from outside.
  std::optional<std::vector<int>> TakeUsesKeywords() {
    std::optional<std::vector<int>> result = std::move(FUsesKeywords);
    FUsesKeywords.reset();
    return result;
  }

  // --- The list ------------------------------------------------------------
  int Count() const { return static_cast<int>(FItems.size()); }
  // EListError outside 0..Count-1.
  TQorToken* Items(int AIndex) const {
    if (AIndex < 0 || AIndex >= Count()) ThrowIndexError(AIndex);
    return FItems[static_cast<std::size_t>(AIndex)];
  }
  TQorToken* operator[](int AIndex) const { return Items(AIndex); }
  TQorTokenRef ItemPtr(int AIndex) const;
  void SetItems(int AIndex, TQorTokenRef AToken);
  void Add(TQorTokenRef AToken);
  // AIndex may be Count (append); EListError otherwise outside the list.
  void Insert(int AIndex, TQorTokenRef AToken);
  void Delete(int AIndex);
  // Deletes ACount tokens from AIndex in one move.
  void DeleteRange(int AIndex, int ACount);
  // Deletes the tokens at AIndices (ascending, each in the list) in one move.
  void DeleteIndices(const std::vector<int>& AIndices);
  void Clear();
  int IndexOf(const TQorToken* AToken) const;
  // Deletes the token and returns its former index, or -1.
  int Remove(const TQorToken* AToken);
  std::vector<TQorToken*>::const_iterator begin() const { return FItems.begin(); }
  std::vector<TQorToken*>::const_iterator end() const { return FItems.end(); }
  TQorTokenListEnumerator GetEnumerator() const { return TQorTokenListEnumerator(*this); }

  // The indices of the tokens that the tokenizer made with a directive
  // flag, while the list is as the tokenizer left it (nothing added, taken
  // out or replaced since); null otherwise. A walk that looks only at
  // directives can take these instead of every token.
  const std::vector<int>* DirectiveHint() const { return FDirectiveHint ? &*FDirectiveHint : nullptr; }
  void SetDirectiveHint(std::vector<int> AIndices) { FDirectiveHint = std::move(AIndices); }

  // --- Construction and splicing -------------------------------------------
  // Room for ACount tokens in all (a hint: lists grow as needed).
  void Reserve(int ACount);
  // New token with id NextId, appended.
  TQorToken* AddToken(const QString& AToken);
  // New tokens with ids NextId on, one per text, appended together (the
  // list made ready once for all); the new tokens, valid until it changes.
  std::span<TQorToken* const> AddTokens(std::span<const QString* const> ATexts);
  // New token with id NextId at AIndex; returns AIndex + 1.
  int InsertToken(int AIndex, const QString& AToken);
  // Splices AList's tokens (the same objects, ids kept) in at AIndex, in one
  // move.
  void InsertList(const TQorTokenList& AList, int AIndex);
  // The same with AList's tokens moved over: AList is left empty.
  void InsertList(TQorTokenList&& AList, int AIndex);
  // The last token; EListError on an empty list.
  TQorToken* Last() const;
  // Token at AIndex + 1 / AIndex - 1, or nullptr.
  TQorToken* Next(int AIndex) const;
  TQorToken* Prior(int AIndex) const;

  // --- Insertion family: one new token at AIndex, returns AIndex + 1 -------
  int InsertAddToken(int AIndex);
  int InsertAfterLoadDFMValuesToken(int AIndex);
  int InsertApplicationToken(int AIndex);
  int InsertBeforeLoadDFMValuesToken(int AIndex);
  int InsertBeginToken(int AIndex);
  int InsertBeginUpdateToken(int AIndex);
  int InsertBlankToken(int AIndex);
  int InsertClassToken(int AIndex);
  int InsertClearToken(int AIndex);
  int InsertColonToken(int AIndex);
  int InsertCommaToken(int AIndex);
  int InsertCreateFormToken(int AIndex);
  int InsertCreateToken(int AIndex);
  int InsertDebugBreakAsmToken(int AIndex);
  int InsertDebugBreakToken(int AIndex);
  int InsertDoToken(int AIndex);
  int InsertDotToken(int AIndex);
  int InsertEndToken(int AIndex);
  int InsertEndUpdateToken(int AIndex);
  int InsertEqualToken(int AIndex);
  int InsertFinallyToken(int AIndex);
  int InsertImplementationToken(int AIndex);
  int InsertInheritedToken(int AIndex);
  int InsertInitializeToken(int AIndex);
  int InsertLeftRoundBracketToken(int AIndex);
  int InsertLeftSquareBracketToken(int AIndex);
  int InsertLineBreakToken(int AIndex);
  int InsertLinkerResToken(int AIndex);
  int InsertLoadDFMValuesToken(int AIndex);
  int InsertLoadFromFileToken(int AIndex);
  int InsertLoadFromFormToken(int AIndex);
  int InsertMainFormOnTaskbarToken(int AIndex);
  int InsertOverrideToken(int AIndex);
  int InsertProcedureToken(int AIndex);
  int InsertProtectedToken(int AIndex);
  int InsertRightRoundBracketToken(int AIndex);
  int InsertRightSquareBracketToken(int AIndex);
  int InsertRunToken(int AIndex);
  int InsertSemiColonToken(int AIndex);
  int InsertSetEventToken(int AIndex);
  int InsertSetParentComponentToken(int AIndex);
  int InsertSlashCommentToken(int AIndex);
  int InsertStringBeginOrEndToken(int AIndex);
  int InsertTrueToken(int AIndex);
  int InsertTryToken(int AIndex);
  int InsertTypeToken(int AIndex);
  int InsertUsesToken(int AIndex);
  int InsertVarToken(int AIndex);
  int InsertWithToken(int AIndex);
  // One indentation step (two blank tokens); returns AIndex + 2.
  int InsertIdentToken(int AIndex);
  // AIdentCount steps; returns the index behind the last blank.
  int InsertIdentToken(int AIndex, int AIdentCount);

  // --- Search family: index of the first match, or -1 ----------------------
  // Upward scans start at AStartIndex + 1, downward ones at AStartIndex - 1.
  int FindNextLineBreak(int AStartIndex) const;
  int FindFirstLineBreak() const;
  int FindPriorLineBreak(int AStartIndex) const;
  int FindNextValidToken(int AStartIndex) const;
  int FindNextValidToken(int AStartIndex, TQorToken*& AToken) const;
  int FindFirstValidToken() const;
  int FindFirstValidToken(TQorToken*& AToken) const;
  int FindPriorValidToken(int AStartIndex) const;
  int FindPriorValidToken(int AStartIndex, TQorToken*& AToken) const;
  int FindNextValidDefinedToken(int AStartIndex) const;
  int FindNextValidDefinedToken(int AStartIndex, TQorToken*& AToken) const;
  int FindNextSemiColon(int AStartIndex) const;
  int FindNextRightCurlyBracket(int AStartIndex) const;
  int FindInterface() const;
  int FindUses() const;

  // --- Other queries --------------------------------------------------------
  // nullptr for id 0 or an id no token has.
  TQorToken* FindToken(int AId) const;
  QString FindUnitName() const;
  bool IsFunctionOrProcedure(const TQorToken* AToken, int AIndex) const;
  bool IsMethod(const TQorToken* AToken, int AIndex) const;
  // Lists that borrow this list's tokens.
  std::unique_ptr<TQorTokenList> LeftSubList(int AIndex) const;
  std::unique_ptr<TQorTokenList> RightSubList(int AIndex) const;
  // The non-white-space tokens of one property of a form file, which may
  // span lines; AEndIndex is where the next property begins. A literal's
  // content is data, blanks or not: it is always kept.
  std::unique_ptr<TQorTokenList> GetAllNonWhiteSpaceTokenForADFMLine(int AStartIndex, int& AEndIndex) const;
  // Whether a form line keeps the token: anything but white space between
  // tokens.
  static bool IsDFMLineToken(const TQorToken& AToken) { return AToken.IsStringFlag() || !AToken.IsWhiteSpace(); }
  // Where the form-file property or object line from AStartIndex on ends:
  // in front of the indentation of the next one, or Count(). May lie before
  // AStartIndex when the next one follows at once.
  int DFMLineEnd(int AStartIndex) const {
    return DFMLineEnd(AStartIndex, [](int) {});
  }
  // The same, calling AVisit(index) for every token the search reads on
  // its way (some may lie behind the end it returns).
  template <class TVisit>
  int DFMLineEnd(int AStartIndex, TVisit&& AVisit) const;

  // While it lives, the tokens from AIndex on stand aside: tokens written at
  // AIndex one after the other are appended instead of each shifting all
  // of those. They come back behind what was written, also when writing
  // fails. Nothing may look behind AIndex meanwhile.
  class TTailAside {
   public:
    TTailAside(TQorTokenList& AList, int AIndex);
    ~TTailAside();
    TTailAside(const TTailAside&) = delete;
    TTailAside& operator=(const TTailAside&) = delete;

   private:
    TQorTokenList& FList;
    std::vector<TQorToken*> FTail;
  };
  // Row and column of every token in the generated text.
  void ReCalcRowCol();
  // ReCalcRowCol, then the texts of all tokens: the generated source; with
  // AMap, the same walk fills it as TQorRowColDataList::Fill would.
  QString ToData(TQorRowColDataList* AMap = nullptr);
  // ToData for a list about to go: the tokens keep the positions they had
  // (writing each one back to memory costs as much as the walk).
  QString TakeData(TQorRowColDataList* AMap = nullptr);

  // --- Editing ----------------------------------------------------------------
  bool ForceImplUses();
  void AddImplUnit(const QString& AUnitName, bool AFirst);
  void AddImplUnits(const QStringList& AUnits);
  void RemoveNextNotValids(int AIndex, bool AWithLineBreak);
  void RemovePriorNotValids(int AIndex, bool AWithLineBreak);
  void RenameControls();
  void RenameValidToken(const QString& AOldValue, const QString& ANewValue);
  // RenameValidToken for each pair in order, in one walk where that gives
  // the same result (no new name is an old one, and every new name is a
  // plain word), else one walk per pair.
  void RenameValidTokens(const std::vector<std::pair<QString, QString>>& ARenames);
  void RenameDataNamespace();
  void RenameDatasnapNamespace();
  void RenameLclNamespace();
  void RenameSystemNamespace();
  void RenameVclNamespace();
  void RenameVantleLibNamespace();
  // The namespace renames of the pairs (old prefix, new prefix) one after
  // the other, in one walk over the tokens that can begin a namespace; with
  // AFixVantleLib, RenameVantleLibNamespace follows in the same walk.
  // With ARenameControls, RenameControls follows in the same walk.
  void RenameNamespaces(const std::vector<std::pair<QString, QString>>& APrefixes, bool AFixVantleLib = false,
                        bool ARenameControls = false);
  // RenameValidTokens(AUnitsBefore), RenameNamespaces(APrefixes,
  // AFixVantleLib, ARenameControls) and RenameValidTokens(AUnitsAfter) one
  // after the other, with the same result; where the unit renames can take
  // one walk each, the first rides on the namespace walk and the second
  // looks only at the uses clauses.
  void RenameUnitsAndNamespaces(const std::vector<std::pair<QString, QString>>& AUnitsBefore,
                                const std::vector<std::pair<QString, QString>>& APrefixes, bool AFixVantleLib,
                                bool ARenameControls, const std::vector<std::pair<QString, QString>>& AUnitsAfter);
  void RenameProgramToUnit();
  // Breakpoint markers ({bp}, {breakpoint}) in code become debugger lines.
  void AddBreakpoints();
  // Debugger lines above the source positions that ABreakpoints' keys name.
  void AddBreakpoints(const TQorRowColDataList& ABreakpoints);

  // --- Helpers of the operations above (public for the analysers) ----------
  // 0 outside any code block, 1 inside begin/case, 2 inside asm.
  int GetBlockKind(int AIndex) const;
  // True for nullptr; else whether the token's line carries a nopp marker.
  bool IsNoPPLine(TQorToken* AToken);
  bool IsPPLine(TQorToken* AToken) { return !IsNoPPLine(AToken); }
  bool IsNoPPMarker(const TQorToken* AToken, int AIndex) const;
  static QString WithoutLastChar(const QString& AText);

 private:
  // The steps of RenameNamespacesWith (token_list.cpp).
  friend class TNamespaceRenameWalk;
  // Renames each pair's unit in the uses clauses in one walk; a token is
  // renamed by the first pair that names it.
  void RenameInUsesClauses(const std::vector<std::pair<QString, QString>>& ARenames);
  // Whether RenameValidTokens(ARenames) takes one walk.
  static bool RenamesInOneWalk(const std::vector<std::pair<QString, QString>>& ARenames);
  // RenameNamespaces, with the first unit renames done in its walk and the
  // second after it, over the uses clauses only (both may be null).
  void RenameNamespacesWith(const std::vector<std::pair<QString, QString>>& APrefixes, bool AFixVantleLib,
                            bool ARenameControls, const std::vector<std::pair<QString, QString>>* AUnitsBefore,
                            const std::vector<std::pair<QString, QString>>* AUnitsAfter);
  int NextId() { return ++FLastId; }
  // The walk of ToData and TakeData.
  template <bool AKeepPositions>
  QString WriteData(TQorRowColDataList* AMap);
  TQorToken* MakeToken(const QString& AToken);
  // Makes this list hold the arenas of AOther, whose tokens it takes.
  void Borrow(const TQorTokenList& AOther);
  void CalcNoPPInLine();
  // The nopp marks worked out by a walk that passes every token anyway
  // (the namespace renames), one token behind the walk.
  struct TNoPPWalk {
    int At = 0;          // the token the walk stands at
    int LineStart = 0;   // where the line of that token began
    bool Marked = false; // a marker seen in that line so far
    bool Done = false;   // every token marked
    bool Asked = false;  // a line was asked for: the marks count from here on
  };
  // Marks the token at AWalk.At, as CalcNoPPInLine would.
  void MarkNoPP(TNoPPWalk& AWalk, TQorToken& AToken);
  // Whether the rest of the line from AIndex on carries a marker.
  bool NoPPMarkerAhead(int AIndex) const;
  void RenameNamespace(const QString& AOldPrefix, const QString& ANewPrefix);
  void CheckIndex(int AIndex) const;
  [[noreturn]] static void ThrowIndexError(int AIndex);

  // The list changed: what the tokenizer said of it no longer holds.
  void Changed() {
    FDirectiveHint.reset();
    FUsesKeywords.reset();
  }

  std::vector<TQorToken*> FItems;
  std::optional<std::vector<int>> FDirectiveHint;
  std::optional<std::vector<int>> FUsesKeywords;
  // Where this list makes its tokens (made with the first one).
  std::shared_ptr<TQorTokenArena> FArena;
  // The arenas of other lists whose tokens this list may hold.
  std::vector<std::shared_ptr<TQorTokenArena>> FBorrowed;
  QString FData;
  const TextEncoding* FEncoding = nullptr;
  int FLastId = 0;
  bool FNoPPCalced = false;
  // Set while a walk works out the nopp marks (see TNoPPWalk).
  TNoPPWalk* FNoPPWalk = nullptr;
};

template <class TVisit>
int TQorTokenList::DFMLineEnd(int AStartIndex, TVisit&& AVisit) const {
  const int n = Count();
  // A line that opens or closes an object has no "=" of its own to skip;
  // its first valid token, met on the way, tells.
  const TQorToken* first = nullptr;
  int equalsToSkip = 1;
  // Find where the next property or object begins.
  int b = std::max(AStartIndex, 0);
  bool stopped = false;
  for (; b < n; ++b) {
    // The walk waits on memory: the tokens a few places on are asked for
    // before they are read.
    if (b + 8 < n) __builtin_prefetch(FItems[static_cast<std::size_t>(b) + 8]);
    const TQorToken* token = FItems[static_cast<std::size_t>(b)];
    AVisit(b);
    if (first == nullptr && token->IsValid()) {
      first = token;
      if (token->IsSpecialDFMKeyword()) equalsToSkip = 0;
    }
    if (token->IsString()) continue;
    if (token->IsEqual()) {
      if (equalsToSkip == 0) {
        b -= 2;  // back to the next property's name in front of its "="
        stopped = true;
        break;
      }
      --equalsToSkip;
    } else if (token != first && token->IsSpecialDFMKeyword()) {
      stopped = true;
      break;
    }
  }
  // Back over the indentation in front of it.
  if (stopped && b >= 0 && !FItems[static_cast<std::size_t>(b)]->IsString()) {
    --b;
    while (b >= 0 && FItems[static_cast<std::size_t>(b)]->IsBlanks() && !FItems[static_cast<std::size_t>(b)]->IsLineBreak())
      --b;
  }
  return b;
}

}  // namespace qor::webpp
