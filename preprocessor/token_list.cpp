// The token list: numbering, splicing, searching, renaming, breakpoint
// insertion and the generated text with its positions.
#include "preprocessor/token_list.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "platform/format.h"
#include "preprocessor/row_col_data.h"

namespace qor::webpp {

// --- Token arenas --------------------------------------------------------------

// Tokens of one list made together: a tokenizer makes hundreds of thousands,
// and one allocation each costs more than the tokenizing. A token taken out
// of its list stays constructed until the whole arena goes.
//
// Most tokens hold pooled or literal texts that need no destructor, and
// reading every token back only to find that out costs as much as a walk
// over the list. A large block keeps the places of the tokens made with a
// text of their own; a token that takes such a text later marks its block
// through a registry of block addresses, and a marked block is destroyed
// token by token.
class TQorTokenArena {
 public:
  TQorTokenArena() = default;
  ~TQorTokenArena() {
    for (TBlock& block : FBlocks) {
      if (block.Head != nullptr) {
        Unregister(block);
        if (!block.Head->Marked.load(std::memory_order_relaxed)) {
          for (const std::uint16_t i : block.Holding) block.Storage[i].~TQorToken();
          std::free(block.Memory);
          continue;
        }
      }
      for (int i = 0; i < block.Used; ++i) block.Storage[i].~TQorToken();
      std::free(block.Memory);
    }
  }
  TQorTokenArena(const TQorTokenArena&) = delete;
  TQorTokenArena& operator=(const TQorTokenArena&) = delete;

  TQorToken* Make(const QString& AText, int AId) {
    if (FBlocks.empty() || Full()) AddBlock(FBlocks.empty() ? FirstBlockCapacity
                                                            : std::min(FBlocks.back().Capacity * 2, LargestBlockCapacity));
    TBlock& block = FBlocks.back();
    TQorToken* token = new (block.Storage + block.Used) TQorToken(AText, AId);
    if (block.Head != nullptr && token->HoldsText()) block.Holding.push_back(static_cast<std::uint16_t>(block.Used));
    ++block.Used;
    return token;
  }
  // Room for about ACount more tokens in the next block.
  void Reserve(int ACount) {
    const int room = std::min(ACount, LargestBlockCapacity);
    if (room > FirstBlockCapacity && (FBlocks.empty() || Full())) AddBlock(room);
  }
  // AToken took a text of its own after it was made.
  static void Mark(const TQorToken* AToken) {
    const auto address = reinterpret_cast<std::uintptr_t>(AToken);
    TRegistry& registry = Registry();
    const std::shared_lock lock(registry.Mutex);
    auto at = registry.Blocks.upper_bound(address);
    if (at == registry.Blocks.begin()) return;
    --at;
    if (address < at->first + at->second.Bytes) at->second.Head->Marked.store(true, std::memory_order_relaxed);
  }

 private:
  // Small lists (conditions, inserted code) stay small; big ones get big
  // blocks.
  static constexpr int FirstBlockCapacity = 16;
  static constexpr int LargestBlockCapacity = 1024;
  // Blocks from this size on keep the places of tokens holding texts.
  static constexpr int TrackedCapacity = 256;
  struct THead {
    std::atomic<bool> Marked{false};
  };
  struct TBlock {
    void* Memory;
    TQorToken* Storage;
    int Capacity;
    int Used;
    // Null for a small block, whose tokens are all destroyed.
    THead* Head;
    std::vector<std::uint16_t> Holding;
  };
  struct TRegistered {
    std::uintptr_t Bytes;
    THead* Head;
  };
  struct TRegistry {
    std::shared_mutex Mutex;
    std::map<std::uintptr_t, TRegistered> Blocks;
  };
  static TRegistry& Registry() {
    // Never destroyed: arenas may go after static destruction begins.
    static TRegistry* const registry = new TRegistry();
    return *registry;
  }
  static void Unregister(const TBlock& ABlock) {
    TRegistry& registry = Registry();
    const std::unique_lock lock(registry.Mutex);
    registry.Blocks.erase(reinterpret_cast<std::uintptr_t>(ABlock.Storage));
  }
  bool Full() const { return FBlocks.back().Used == FBlocks.back().Capacity; }
  void AddBlock(int ACapacity) {
    // The entry first: a failing allocation leaves no storage unowned.
    TBlock& block = FBlocks.emplace_back(TBlock{nullptr, nullptr, 0, 0, nullptr, {}});
    const bool tracked = ACapacity >= TrackedCapacity;
    // Aligned here rather than by the allocator: its aligned path costs
    // more than the few bytes spare. A tracked block's head comes first.
    const std::size_t tokenBytes = sizeof(TQorToken) * static_cast<std::size_t>(ACapacity);
    const std::size_t headBytes = tracked ? alignof(TQorToken) : 0;
    std::size_t bytes = headBytes + tokenBytes + alignof(TQorToken);
    block.Memory = std::malloc(bytes);
    if (block.Memory == nullptr) throw std::bad_alloc();
    void* start = block.Memory;
    auto* aligned = static_cast<char*>(std::align(alignof(TQorToken), bytes - alignof(TQorToken), start, bytes));
    block.Storage = reinterpret_cast<TQorToken*>(aligned + headBytes);
    if (tracked) {
      block.Head = new (aligned) THead();
      block.Holding.reserve(static_cast<std::size_t>(ACapacity) / 8);
      TRegistry& registry = Registry();
      const std::unique_lock lock(registry.Mutex);
      registry.Blocks.emplace(reinterpret_cast<std::uintptr_t>(block.Storage), TRegistered{tokenBytes, block.Head});
    }
    block.Capacity = ACapacity;
  }
  std::vector<TBlock> FBlocks;
};

void TQorToken::TookText(const TQorToken* AToken) { TQorTokenArena::Mark(AToken); }

TQorToken* TQorTokenList::MakeToken(const QString& AToken) {
  if (FArena == nullptr) FArena = std::make_shared<TQorTokenArena>();
  return FArena->Make(AToken, NextId());
}

void TQorTokenList::Reserve(int ACount) {
  if (ACount <= 0) return;
  FItems.reserve(static_cast<std::size_t>(ACount));
  if (FArena == nullptr) FArena = std::make_shared<TQorTokenArena>();
  FArena->Reserve(ACount - Count());
}

void TQorTokenList::Borrow(const TQorTokenList& AOther) {
  if (&AOther == this) return;
  const auto hold = [this](const std::shared_ptr<TQorTokenArena>& AArena) {
    if (AArena == nullptr || AArena == FArena) return;
    if (std::find(FBorrowed.begin(), FBorrowed.end(), AArena) == FBorrowed.end()) FBorrowed.push_back(AArena);
  };
  hold(AOther.FArena);
  for (const std::shared_ptr<TQorTokenArena>& arena : AOther.FBorrowed) hold(arena);
}

// --- Enumerator ---------------------------------------------------------------

TQorToken* TQorTokenListEnumerator::GetCurrent() const { return FList->Items(FIndex); }

bool TQorTokenListEnumerator::MoveNext() {
  if (FIndex >= FList->Count() - 1) return false;
  ++FIndex;
  return true;
}

// --- The list -----------------------------------------------------------------

TQorTokenList::TQorTokenList(const QString& AData, const TextEncoding* AEncoding)
    : FData(AData), FEncoding(AEncoding) {}

void TQorTokenList::ThrowIndexError(int AIndex) {
  throw EListError(platform::Utf8(
      platform::FormatText(QStringLiteral("List index out of bounds (%d)"), {QString::number(AIndex)})));
}

void TQorTokenList::CheckIndex(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) ThrowIndexError(AIndex);
}

TQorTokenRef TQorTokenList::ItemPtr(int AIndex) const {
  CheckIndex(AIndex);
  return {FItems[static_cast<std::size_t>(AIndex)], this};
}

void TQorTokenList::SetItems(int AIndex, TQorTokenRef AToken) {
  CheckIndex(AIndex);
  if (AToken.List != nullptr) Borrow(*AToken.List);
  Changed();
  FItems[static_cast<std::size_t>(AIndex)] = AToken.Token;
}

void TQorTokenList::Add(TQorTokenRef AToken) {
  if (AToken.List != nullptr) Borrow(*AToken.List);
  Changed();
  FItems.push_back(AToken.Token);
}

void TQorTokenList::Insert(int AIndex, TQorTokenRef AToken) {
  if (AIndex != Count()) CheckIndex(AIndex);
  if (AToken.List != nullptr) Borrow(*AToken.List);
  Changed();
  FItems.insert(FItems.begin() + AIndex, AToken.Token);
}

void TQorTokenList::Delete(int AIndex) {
  CheckIndex(AIndex);
  Changed();
  FItems.erase(FItems.begin() + AIndex);
}

void TQorTokenList::DeleteRange(int AIndex, int ACount) {
  if (ACount <= 0) return;
  CheckIndex(AIndex);
  CheckIndex(AIndex + ACount - 1);
  Changed();
  FItems.erase(FItems.begin() + AIndex, FItems.begin() + AIndex + ACount);
}

void TQorTokenList::DeleteIndices(const std::vector<int>& AIndices) {
  if (AIndices.empty()) return;
  for (std::size_t k = 0; k < AIndices.size(); ++k) {
    CheckIndex(AIndices[k]);
    if (k > 0 && AIndices[k] <= AIndices[k - 1]) ThrowIndexError(AIndices[k]);
  }
  auto next = AIndices.begin();
  std::size_t kept = static_cast<std::size_t>(AIndices.front());
  for (std::size_t k = kept; k < FItems.size(); ++k) {
    if (next != AIndices.end() && static_cast<std::size_t>(*next) == k) {
      ++next;
      continue;
    }
    FItems[kept++] = std::move(FItems[k]);
  }
  Changed();
  FItems.resize(kept);
}

void TQorTokenList::Clear() {
  Changed();
  FItems.clear();
}

int TQorTokenList::IndexOf(const TQorToken* AToken) const {
  for (int i = 0; i < Count(); ++i)
    if (FItems[static_cast<std::size_t>(i)] == AToken) return i;
  return -1;
}

int TQorTokenList::Remove(const TQorToken* AToken) {
  const int index = IndexOf(AToken);
  if (index >= 0) Delete(index);
  return index;
}

// --- Construction and splicing ------------------------------------------------

TQorToken* TQorTokenList::AddToken(const QString& AToken) {
  Changed();
  FItems.push_back(MakeToken(AToken));
  return FItems.back();
}

std::span<TQorToken* const> TQorTokenList::AddTokens(std::span<const QString* const> ATexts) {
  Changed();
  if (FArena == nullptr) FArena = std::make_shared<TQorTokenArena>();
  const std::size_t at = FItems.size();
  // Grown as push_back grows it, so that many small batches stay linear.
  if (FItems.capacity() < at + ATexts.size()) FItems.reserve(std::max(at + ATexts.size(), 2 * FItems.capacity()));
  for (const QString* text : ATexts) FItems.push_back(FArena->Make(*text, NextId()));
  return {FItems.data() + at, ATexts.size()};
}

TQorTokenList::TTailAside::TTailAside(TQorTokenList& AList, int AIndex) : FList(AList) {
  if (AIndex != AList.Count()) AList.CheckIndex(AIndex);
  const auto from = AList.FItems.begin() + AIndex;
  FTail.assign(from, AList.FItems.end());
  AList.Changed();
  AList.FItems.erase(from, AList.FItems.end());
}

TQorTokenList::TTailAside::~TTailAside() {
  FList.FItems.insert(FList.FItems.end(), FTail.begin(), FTail.end());
}

int TQorTokenList::InsertToken(int AIndex, const QString& AToken) {
  Insert(AIndex, TQorTokenRef{MakeToken(AToken), this});
  return AIndex + 1;
}

void TQorTokenList::InsertList(const TQorTokenList& AList, int AIndex) {
  if (AIndex != Count()) CheckIndex(AIndex);
  // Copy first: AList may be this list.
  const std::vector<TQorToken*> tokens = AList.FItems;
  Borrow(AList);
  Changed();
  FItems.insert(FItems.begin() + AIndex, tokens.begin(), tokens.end());
}

void TQorTokenList::InsertList(TQorTokenList&& AList, int AIndex) {
  if (&AList == this) return InsertList(static_cast<const TQorTokenList&>(AList), AIndex);
  if (AIndex != Count()) CheckIndex(AIndex);
  Borrow(AList);
  Changed();
  FItems.insert(FItems.begin() + AIndex, AList.FItems.begin(), AList.FItems.end());
  AList.Changed();
  AList.FItems.clear();
}

TQorToken* TQorTokenList::Last() const { return Items(Count() - 1); }

TQorToken* TQorTokenList::Next(int AIndex) const {
  if (AIndex < -1 || AIndex >= Count() - 1) return nullptr;
  return Items(AIndex + 1);
}

TQorToken* TQorTokenList::Prior(int AIndex) const {
  if (AIndex <= 0 || AIndex > Count()) return nullptr;
  return Items(AIndex - 1);
}

// --- Insertion family -----------------------------------------------------------

int TQorTokenList::InsertAddToken(int AIndex) { return InsertToken(AIndex, QStringLiteral("Add")); }
int TQorTokenList::InsertAfterLoadDFMValuesToken(int AIndex) {
  return InsertToken(AIndex, QStringLiteral("AfterLoadDFMValues"));
}
int TQorTokenList::InsertApplicationToken(int AIndex) { return InsertToken(AIndex, QStringLiteral("Application")); }
int TQorTokenList::InsertBeforeLoadDFMValuesToken(int AIndex) {
  return InsertToken(AIndex, QStringLiteral("BeforeLoadDFMValues"));
}
int TQorTokenList::InsertBeginToken(int AIndex) { return InsertToken(AIndex, QStringLiteral("begin")); }
int TQorTokenList::InsertBeginUpdateToken(int AIndex) { return InsertToken(AIndex, QStringLiteral("BeginUpdate")); }
int TQorTokenList::InsertBlankToken(int AIndex) { return InsertToken(AIndex, QStringLiteral(" ")); }
int TQorTokenList::InsertClassToken(int AIndex) { return InsertToken(AIndex, QStringLiteral("class")); }
int TQorTokenList::InsertClearToken(int AIndex) { return InsertToken(AIndex, QStringLiteral("Clear")); }
int TQorTokenList::InsertColonToken(int AIndex) { return InsertToken(AIndex, QStringLiteral(":")); }
int TQorTokenList::InsertCommaToken(int AIndex) { return InsertToken(AIndex, QStringLiteral(",")); }
int TQorTokenList::InsertCreateFormToken(int AIndex) { return InsertToken(AIndex, QStringLiteral("CreateForm")); }
int TQorTokenList::InsertCreateToken(int AIndex) { return InsertToken(AIndex, QStringLiteral("Create")); }
int TQorTokenList::InsertDebugBreakAsmToken(int AIndex) {
  return InsertToken(AIndex, QStringLiteral("asm debugger; end"));
}
int TQorTokenList::InsertDebugBreakToken(int AIndex) { return InsertToken(AIndex, QStringLiteral("debugger")); }
int TQorTokenList::InsertDoToken(int AIndex) { return InsertToken(AIndex, QStringLiteral("do")); }
int TQorTokenList::InsertDotToken(int AIndex) { return InsertToken(AIndex, QStringLiteral(".")); }
int TQorTokenList::InsertEndToken(int AIndex) { return InsertToken(AIndex, QStringLiteral("end")); }
int TQorTokenList::InsertEndUpdateToken(int AIndex) { return InsertToken(AIndex, QStringLiteral("EndUpdate")); }
int TQorTokenList::InsertEqualToken(int AIndex) { return InsertToken(AIndex, QStringLiteral("=")); }
int TQorTokenList::InsertFinallyToken(int AIndex) { return InsertToken(AIndex, QStringLiteral("finally")); }
int TQorTokenList::InsertImplementationToken(int AIndex) {
  return InsertToken(AIndex, QStringLiteral("implementation"));
}
int TQorTokenList::InsertInheritedToken(int AIndex) { return InsertToken(AIndex, QStringLiteral("inherited")); }
int TQorTokenList::InsertInitializeToken(int AIndex) { return InsertToken(AIndex, QStringLiteral("initialize")); }
int TQorTokenList::InsertLeftRoundBracketToken(int AIndex) { return InsertToken(AIndex, QStringLiteral("(")); }
int TQorTokenList::InsertLeftSquareBracketToken(int AIndex) { return InsertToken(AIndex, QStringLiteral("[")); }
int TQorTokenList::InsertLineBreakToken(int AIndex) { return InsertToken(AIndex, TQorToken::GetLineBreak(2)); }
int TQorTokenList::InsertLinkerResToken(int AIndex) { return InsertToken(AIndex, QStringLiteral("{$R *.res}")); }
int TQorTokenList::InsertLoadDFMValuesToken(int AIndex) {
  return InsertToken(AIndex, QStringLiteral("LoadDFMValues"));
}
int TQorTokenList::InsertLoadFromFileToken(int AIndex) { return InsertToken(AIndex, QStringLiteral("LoadFromFile")); }
int TQorTokenList::InsertLoadFromFormToken(int AIndex) { return InsertToken(AIndex, QStringLiteral("LoadFromForm")); }
int TQorTokenList::InsertMainFormOnTaskbarToken(int AIndex) {
  return InsertToken(AIndex, QStringLiteral("MainFormOnTaskbar"));
}
int TQorTokenList::InsertOverrideToken(int AIndex) { return InsertToken(AIndex, QStringLiteral("override")); }
int TQorTokenList::InsertProcedureToken(int AIndex) { return InsertToken(AIndex, QStringLiteral("procedure")); }
int TQorTokenList::InsertProtectedToken(int AIndex) { return InsertToken(AIndex, QStringLiteral("protected")); }
int TQorTokenList::InsertRightRoundBracketToken(int AIndex) { return InsertToken(AIndex, QStringLiteral(")")); }
int TQorTokenList::InsertRightSquareBracketToken(int AIndex) { return InsertToken(AIndex, QStringLiteral("]")); }
int TQorTokenList::InsertRunToken(int AIndex) { return InsertToken(AIndex, QStringLiteral("Run")); }
int TQorTokenList::InsertSemiColonToken(int AIndex) { return InsertToken(AIndex, QStringLiteral(";")); }
int TQorTokenList::InsertSetEventToken(int AIndex) { return InsertToken(AIndex, QStringLiteral("SetEvent")); }
int TQorTokenList::InsertSetParentComponentToken(int AIndex) {
  return InsertToken(AIndex, QStringLiteral("SetParentComponent"));
}
int TQorTokenList::InsertSlashCommentToken(int AIndex) { return InsertToken(AIndex, QStringLiteral("//")); }
int TQorTokenList::InsertStringBeginOrEndToken(int AIndex) { return InsertToken(AIndex, QStringLiteral("'")); }
int TQorTokenList::InsertTrueToken(int AIndex) { return InsertToken(AIndex, QStringLiteral("True")); }
int TQorTokenList::InsertTryToken(int AIndex) { return InsertToken(AIndex, QStringLiteral("try")); }
int TQorTokenList::InsertTypeToken(int AIndex) { return InsertToken(AIndex, QStringLiteral("type")); }
int TQorTokenList::InsertUsesToken(int AIndex) { return InsertToken(AIndex, QStringLiteral("uses")); }
int TQorTokenList::InsertVarToken(int AIndex) { return InsertToken(AIndex, QStringLiteral("var")); }
int TQorTokenList::InsertWithToken(int AIndex) { return InsertToken(AIndex, QStringLiteral("with")); }

int TQorTokenList::InsertIdentToken(int AIndex) { return InsertBlankToken(InsertBlankToken(AIndex)); }

int TQorTokenList::InsertIdentToken(int AIndex, int AIdentCount) {
  for (int i = 0; i < AIdentCount; ++i) AIndex = InsertIdentToken(AIndex);
  return AIndex;
}

// --- Search family ----------------------------------------------------------------

namespace {

template <class TTest>
int ScanUp(const TQorTokenList& AList, int AStartIndex, TTest ATest) {
  for (int i = std::max(AStartIndex + 1, 0); i < AList.Count(); ++i)
    if (ATest(*AList.Items(i))) return i;
  return -1;
}

template <class TTest>
int ScanDown(const TQorTokenList& AList, int AStartIndex, TTest ATest) {
  for (int i = std::min(AStartIndex - 1, AList.Count() - 1); i >= 0; --i)
    if (ATest(*AList.Items(i))) return i;
  return -1;
}

TQorToken* TokenAt(const TQorTokenList& AList, int AIndex) { return AIndex >= 0 ? AList.Items(AIndex) : nullptr; }

bool IsValidToken(const TQorToken& AToken) { return AToken.IsValid(); }

bool IsValidDefinedToken(const TQorToken& AToken) {
  return AToken.IsValid() && !AToken.IsIfDef() && !AToken.IsIfNDef() && !AToken.IsDefine() && !AToken.IsUndef() &&
         !AToken.IsInclude() && !AToken.IsUndefined();
}

bool IsLineBreakTok(const TQorToken& AToken) { return AToken.IsLineBreak(); }

}  // namespace

int TQorTokenList::FindNextLineBreak(int AStartIndex) const { return ScanUp(*this, AStartIndex, IsLineBreakTok); }
int TQorTokenList::FindFirstLineBreak() const { return FindNextLineBreak(-1); }
int TQorTokenList::FindPriorLineBreak(int AStartIndex) const { return ScanDown(*this, AStartIndex, IsLineBreakTok); }

int TQorTokenList::FindNextValidToken(int AStartIndex) const { return ScanUp(*this, AStartIndex, IsValidToken); }
int TQorTokenList::FindNextValidToken(int AStartIndex, TQorToken*& AToken) const {
  const int index = FindNextValidToken(AStartIndex);
  AToken = TokenAt(*this, index);
  return index;
}
int TQorTokenList::FindFirstValidToken() const { return FindNextValidToken(-1); }
int TQorTokenList::FindFirstValidToken(TQorToken*& AToken) const { return FindNextValidToken(-1, AToken); }
int TQorTokenList::FindPriorValidToken(int AStartIndex) const { return ScanDown(*this, AStartIndex, IsValidToken); }
int TQorTokenList::FindPriorValidToken(int AStartIndex, TQorToken*& AToken) const {
  const int index = FindPriorValidToken(AStartIndex);
  AToken = TokenAt(*this, index);
  return index;
}
int TQorTokenList::FindNextValidDefinedToken(int AStartIndex) const {
  return ScanUp(*this, AStartIndex, IsValidDefinedToken);
}
int TQorTokenList::FindNextValidDefinedToken(int AStartIndex, TQorToken*& AToken) const {
  const int index = FindNextValidDefinedToken(AStartIndex);
  AToken = TokenAt(*this, index);
  return index;
}
int TQorTokenList::FindNextSemiColon(int AStartIndex) const {
  return ScanUp(*this, AStartIndex, [](const TQorToken& t) { return t.IsValid() && t.IsSemiColon(); });
}
int TQorTokenList::FindNextRightCurlyBracket(int AStartIndex) const {
  return ScanUp(*this, AStartIndex, [](const TQorToken& t) { return t.IsRightCurlyBracket(); });
}
int TQorTokenList::FindInterface() const {
  return ScanUp(*this, -1, [](const TQorToken& t) { return t.IsValid() && t.IsInterface(); });
}
int TQorTokenList::FindUses() const {
  return ScanUp(*this, -1, [](const TQorToken& t) { return t.IsValid() && t.IsUses(); });
}

// --- Other queries ------------------------------------------------------------------

TQorToken* TQorTokenList::FindToken(int AId) const {
  if (AId == 0) return nullptr;
  for (TQorToken* token : FItems)
    if (token->Id() == AId) return token;
  return nullptr;
}

QString TQorTokenList::FindUnitName() const {
  const int keyword =
      ScanUp(*this, -1, [](const TQorToken& t) { return t.IsValid() && (t.IsUnit() || t.IsProgram()); });
  if (keyword < 0) return {};
  const int semicolon = FindNextSemiColon(keyword);
  if (semicolon < 0) return {};
  QString name;
  for (int i = keyword + 1; i < semicolon; ++i)
    if (Items(i)->IsValid()) name += Items(i)->Token();
  return name;
}

bool TQorTokenList::IsFunctionOrProcedure(const TQorToken* AToken, int AIndex) const {
  if (!(AToken->IsFunction() || AToken->IsProcedure())) return false;
  const TQorToken* prior = Prior(AIndex);
  return prior == nullptr || !prior->IsDot();
}

bool TQorTokenList::IsMethod(const TQorToken* AToken, int AIndex) const {
  if (!(AToken->IsValid() && (AToken->IsFunction() || AToken->IsProcedure()))) return false;
  const TQorToken* prior = Prior(AIndex);
  return prior != nullptr && prior->IsDot();
}

std::unique_ptr<TQorTokenList> TQorTokenList::LeftSubList(int AIndex) const {
  auto result = std::make_unique<TQorTokenList>();
  result->Borrow(*this);
  const int end = std::min(AIndex, Count());
  if (end > 0) result->FItems.assign(FItems.begin(), FItems.begin() + end);
  return result;
}

std::unique_ptr<TQorTokenList> TQorTokenList::RightSubList(int AIndex) const {
  auto result = std::make_unique<TQorTokenList>();
  result->Borrow(*this);
  const int begin = std::max(AIndex + 1, 0);
  if (begin < Count()) result->FItems.assign(FItems.begin() + begin, FItems.end());
  return result;
}

std::unique_ptr<TQorTokenList> TQorTokenList::GetAllNonWhiteSpaceTokenForADFMLine(int AStartIndex,
                                                                                  int& AEndIndex) const {
  const int b = DFMLineEnd(AStartIndex);

  // The tokens up to there that carry something.
  auto result = std::make_unique<TQorTokenList>();
  result->FLastId = FLastId;
  result->Borrow(*this);
  const int from = std::max(AStartIndex, 0);
  const int to = std::min(b, Count());
  // Sized to what it keeps: the lines of a form stay while it is walked.
  int kept = 0;
  for (int i = from; i < to; ++i) kept += IsDFMLineToken(*FItems[static_cast<std::size_t>(i)]) ? 1 : 0;
  result->FItems.reserve(static_cast<std::size_t>(kept));
  for (int i = from; i < to; ++i) {
    TQorToken* token = FItems[static_cast<std::size_t>(i)];
    if (IsDFMLineToken(*token)) result->FItems.push_back(token);
  }
  AEndIndex = std::max(AStartIndex, b);
  return result;
}

namespace {

// Row and column behind a token's text, from those at its start: every line
// feed counts, so that a token holding several line breaks (LF runs merge
// into one token) moves as many rows; a CR that no LF follows is no line
// break.
void Advance(const QChar* AData, qsizetype ASize, int& ARow, int& ACol) {
  qsizetype lastFeed = -1;
  int feeds = 0;
  for (qsizetype k = 0; k < ASize; ++k) {
    if (AData[k].unicode() == u'\n') {
      lastFeed = k;
      ++feeds;
    }
  }
  if (lastFeed < 0) {
    ACol += static_cast<int>(ASize);
  } else {
    ARow += feeds;
    ACol = 1 + static_cast<int>(ASize - lastFeed - 1);
  }
}

void Advance(const QString& AText, int& ARow, int& ACol) { Advance(AText.constData(), AText.size(), ARow, ACol); }

}  // namespace

void TQorTokenList::ReCalcRowCol() {
  int row = 1;
  int col = 1;
  for (TQorToken* token : FItems) {
    token->SetRow(row);
    token->SetCol(col);
    Advance(token->Token(), row, col);
  }
}

namespace {

// Copies ASize characters, at least as many as a TWord holds and at most
// twice that, as two overlapping words: both are read before either is
// written.
template <class TWord>
inline void CopyTwoWords(char16_t* AOut, const char16_t* AIn, qsizetype ASize) {
  constexpr qsizetype chars = sizeof(TWord) / sizeof(char16_t);
  TWord head;
  TWord tail;
  std::memcpy(&head, AIn, sizeof head);
  std::memcpy(&tail, AIn + ASize - chars, sizeof tail);
  std::memcpy(AOut, &head, sizeof head);
  std::memcpy(AOut + ASize - chars, &tail, sizeof tail);
}

// Copies ASize characters; the short texts that most tokens hold are moved
// in two overlapping fixed-size pieces instead of a call.
inline void CopyText(QChar* AOutChars, const QChar* AInChars, qsizetype ASize) {
  auto* out = reinterpret_cast<char16_t*>(AOutChars);
  const auto* in = reinterpret_cast<const char16_t*>(AInChars);
  if (ASize > 8) {
    std::memcpy(out, in, static_cast<std::size_t>(ASize) * sizeof(char16_t));
  } else if (ASize >= 4) {
    CopyTwoWords<std::uint64_t>(out, in, ASize);
  } else if (ASize >= 2) {
    CopyTwoWords<std::uint32_t>(out, in, ASize);
  } else if (ASize == 1) {
    *out = *in;
  }
}

// Line feeds in a mask of two bits per character: std::popcount is a call
// on the baseline instruction set.
inline int FeedsIn(std::uint32_t AMask) {
  std::uint32_t v = AMask & 0x55555555u;
  v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
  v = (v + (v >> 4)) & 0x0F0F0F0Fu;
  return static_cast<int>((v * 0x01010101u) >> 24);
}

// Advance, reading the text in blocks instead of character by character
// (a short text in two overlapping pieces), and never past its end. Part of
// the generated text's walk, which calls it once per token.
[[gnu::always_inline]] inline void AdvanceFast(const QChar* AChars, qsizetype ASize, int& ARow, int& ACol) {
#if defined(__SSE2__)
  const auto* in = reinterpret_cast<const char16_t*>(AChars);
  const __m128i feed = _mm_set1_epi16(u'\n');
  // Two mask bits per character, set for a line feed.
  const auto bits = [&feed](__m128i ABlock) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(ABlock, feed)));
  };
  std::uint32_t mask = 0;  // of the last block with a feed, from maskAt on
  qsizetype maskAt = 0;
  int feeds = 0;
  if (ASize >= 8) {
    qsizetype at = 0;
    for (; at + 8 <= ASize; at += 8) {
      const std::uint32_t m = bits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at)));
      if (m != 0) {
        feeds += FeedsIn(m);
        mask = m;
        maskAt = at;
      }
    }
    if (at < ASize) {
      // The last eight characters, without those counted above.
      const qsizetype from = ASize - 8;
      std::uint32_t m = bits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + from)));
      m &= ~((1u << (2 * (at - from))) - 1);
      if (m != 0) {
        feeds += FeedsIn(m);
        mask = m;
        maskAt = from;
      }
    }
  } else if (ASize >= 4) {
    std::uint64_t head;
    std::uint64_t tail;
    std::memcpy(&head, in, 8);
    std::memcpy(&tail, in + ASize - 4, 8);
    mask = bits(_mm_cvtsi64_si128(static_cast<long long>(head))) |
           (bits(_mm_cvtsi64_si128(static_cast<long long>(tail))) << (2 * (ASize - 4)));
    feeds = FeedsIn(mask);
  } else if (ASize >= 2) {
    std::uint32_t head;
    std::uint32_t tail;
    std::memcpy(&head, in, 4);
    std::memcpy(&tail, in + ASize - 2, 4);
    mask = bits(_mm_cvtsi32_si128(static_cast<int>(head))) |
           (bits(_mm_cvtsi32_si128(static_cast<int>(tail))) << (2 * (ASize - 2)));
    feeds = FeedsIn(mask);
  } else if (ASize == 1 && in[0] == u'\n') {
    mask = 3;
    feeds = 1;
  }
  if (feeds == 0) {
    ACol += static_cast<int>(ASize);
  } else {
    const qsizetype lastFeed = maskAt + (31 - std::countl_zero(mask)) / 2;
    ARow += feeds;
    ACol = 1 + static_cast<int>(ASize - lastFeed - 1);
  }
#else
  Advance(AChars, ASize, ARow, ACol);
#endif
}

}  // namespace

QString TQorTokenList::ToData(TQorRowColDataList* AMap) { return WriteData<true>(AMap); }

QString TQorTokenList::TakeData(TQorRowColDataList* AMap) { return WriteData<false>(AMap); }

template <bool AKeepPositions>
QString TQorTokenList::WriteData(TQorRowColDataList* AMap) {
  // The generated text is about as long as the source, or, where code was
  // generated (from a form), a few characters a token: room for a bit more
  // at once, doubled when that is not enough, instead of a walk that adds
  // up the lengths first.
  const int n = Count();
  qsizetype capacity = std::max(FData.size() + FData.size() / 4 + 256, 4 * static_cast<qsizetype>(n));
  QString result(capacity, Qt::Uninitialized);
  QChar* base = result.data();
  qsizetype used = 0;
  std::optional<TQorRowColDataList::TFiller> filler;
  if (AMap != nullptr) filler.emplace(*AMap);
  // Row and column are counted in the same walk that copies the texts.
  int row = 1;
  int col = 1;
  for (int i = 0; i < n; ++i) {
    TQorToken* token = FItems[static_cast<std::size_t>(i)];
    if constexpr (AKeepPositions) {
      token->SetRow(row);
      token->SetCol(col);
    }
    if (filler) filler->Add(*token, i, row, col);
    const QString& text = token->Token();
    const qsizetype size = text.size();
    if (used + size > capacity) {
      capacity = std::max(capacity * 2, used + size);
      result.resize(capacity);
      base = result.data();
    }
    CopyText(base + used, text.constData(), size);
    used += size;
    AdvanceFast(text.constData(), size, row, col);
  }
  if (filler) filler->Finish();
  if (used == 0) return QString(0, Qt::Uninitialized);
  result.resize(used);
  return result;
}

// --- Lines protected by a nopp marker ---------------------------------------------

bool TQorTokenList::IsNoPPMarker(const TQorToken* AToken, int AIndex) const {
  // The length and first letter of "nopp" rule out nearly every token.
  if (AToken == nullptr || AToken->Token().size() != 4) return false;
  const char16_t first = AToken->First();
  if ((first < 0x80 && (first | 0x20) != u'n') || !AToken->IsNoPP()) return false;
  const TQorToken* before = Prior(AIndex);
  const TQorToken* after = Next(AIndex);
  return before != nullptr && before->IsLeftCurlyBracket() && after != nullptr && after->IsRightCurlyBracket();
}

void TQorTokenList::CalcNoPPInLine() {
  if (FNoPPCalced) return;
  // Each token is marked as it is passed; only a line found to carry the
  // marker goes back over its start (a long line is not walked twice).
  int lineStart = 0;
  bool marked = false;
  const int n = Count();
  for (int i = 0; i < n; ++i) {
    TQorToken* token = Items(i);
    // Only a four-letter word can be the marker.
    if (!marked && token->Token().size() == 4 && IsNoPPMarker(token, i)) {
      marked = true;
      for (int k = lineStart; k < i; ++k) Items(k)->SetNoPPInLine(true);
    }
    // Written only where it changes: most tokens already hold false, and
    // the walk then only reads them.
    if (token->NoPPInLine() != marked) token->SetNoPPInLine(marked);
    if (token->IsLineBreak()) {
      lineStart = i + 1;
      marked = false;
    }
  }
  FNoPPCalced = true;
}

bool TQorTokenList::IsNoPPLine(TQorToken* AToken) {
  if (AToken == nullptr) return true;
  if (!FNoPPCalced && FNoPPWalk != nullptr) {
    // A walk works the marks out: from the first question on they count
    // as worked out here, as CalcNoPPInLine would have made them now.
    FNoPPWalk->Asked = true;
    if (FNoPPWalk->Done) {
      FNoPPCalced = true;
      return AToken->NoPPInLine();
    }
    if (AToken == FItems[static_cast<std::size_t>(FNoPPWalk->At)])
      return FNoPPWalk->Marked || NoPPMarkerAhead(FNoPPWalk->At);
  }
  CalcNoPPInLine();
  return AToken->NoPPInLine();
}

void TQorTokenList::MarkNoPP(TNoPPWalk& AWalk, TQorToken& AToken) {
  const int i = AWalk.At;
  if (!AWalk.Marked && AToken.Token().size() == 4 && IsNoPPMarker(&AToken, i)) {
    AWalk.Marked = true;
    for (int k = AWalk.LineStart; k < i; ++k) FItems[static_cast<std::size_t>(k)]->SetNoPPInLine(true);
  }
  if (AToken.NoPPInLine() != AWalk.Marked) AToken.SetNoPPInLine(AWalk.Marked);
  if (AToken.IsLineBreak()) {
    AWalk.LineStart = i + 1;
    AWalk.Marked = false;
  }
}

bool TQorTokenList::NoPPMarkerAhead(int AIndex) const {
  const int n = Count();
  for (int k = AIndex; k < n; ++k) {
    const TQorToken* token = FItems[static_cast<std::size_t>(k)];
    if (token->Token().size() == 4 && IsNoPPMarker(token, k)) return true;
    if (token->IsLineBreak()) return false;
  }
  return false;
}

// --- Renaming ---------------------------------------------------------------------

QString TQorTokenList::WithoutLastChar(const QString& AText) {
  return AText.isEmpty() ? AText : AText.left(AText.size() - 1);
}

namespace {

// The walk of RenameInUsesClauses, one token at a time: a token is renamed
// by the first pair that names it, where it is a unit of a uses clause
// named without an "in" path.
class TUsesRenamer {
 public:
  TUsesRenamer(TQorTokenList& AList, const std::vector<std::pair<QString, QString>>& ARenames)
      : FList(AList), FRenames(ARenames) {}
  bool InUses() const { return FInUses; }
  void Step(int AIndex, TQorToken& AToken) {
    // Outside a uses clause only a uses keyword matters: its text is tested
    // before the dearer validity.
    if (!FInUses && (AToken.Token().size() != 4 || !AToken.IsUses())) return;
    if (!AToken.IsValid() || AToken.IsString()) return;
    if (AToken.IsUses()) {
      FInUses = true;
      return;
    }
    if (AToken.IsSemiColon()) {
      FInUses = false;
      return;
    }
    for (const auto& [oldValue, newValue] : FRenames) {
      if (!AToken.IsToken(oldValue)) continue;
      if (!FList.IsNoPPLine(&AToken) && AToken.IsPPDefined()) {
        TQorToken* next = nullptr;
        FList.FindNextValidDefinedToken(AIndex, next);
        if (next == nullptr || next->IsComma() || next->IsSemiColon()) {
          AToken.Rename(oldValue, newValue);
          if (FRenamed != nullptr) FRenamed->push_back(AIndex);
        }
      }
      break;
    }
  }
  // Where the indices of renamed tokens go (none by default).
  void SetRenamed(std::vector<int>* ARenamed) { FRenamed = ARenamed; }

 private:
  TQorTokenList& FList;
  const std::vector<std::pair<QString, QString>>& FRenames;
  bool FInUses = false;
  std::vector<int>* FRenamed = nullptr;
};

// The keywords ParseUsesClause stops at outside a uses clause.
bool IsUsesClauseKeyword(const TQorToken& AToken) {
  const qsizetype size = AToken.Token().size();
  return (size == 4 || size == 14) && (AToken.IsUses() || AToken.IsImplementation()) && AToken.IsValid() &&
         !AToken.IsString();
}

}  // namespace

void TQorTokenList::RenameNamespace(const QString& AOldPrefix, const QString& ANewPrefix) {
  RenameNamespaces({{AOldPrefix, ANewPrefix}});
}

void TQorTokenList::RenameNamespaces(const std::vector<std::pair<QString, QString>>& APrefixes, bool AFixVantleLib,
                                     bool ARenameControls) {
  RenameNamespacesWith(APrefixes, AFixVantleLib, ARenameControls, nullptr, nullptr);
}

void TQorTokenList::RenameUnitsAndNamespaces(const std::vector<std::pair<QString, QString>>& AUnitsBefore,
                                             const std::vector<std::pair<QString, QString>>& APrefixes,
                                             bool AFixVantleLib, bool ARenameControls,
                                             const std::vector<std::pair<QString, QString>>& AUnitsAfter) {
  // The namespace walk needs prefixes; unit renames of several walks each
  // go their own way.
  if ((APrefixes.empty() && !AFixVantleLib) || !RenamesInOneWalk(AUnitsBefore) || !RenamesInOneWalk(AUnitsAfter)) {
    RenameValidTokens(AUnitsBefore);
    RenameNamespaces(APrefixes, AFixVantleLib, ARenameControls);
    RenameValidTokens(AUnitsAfter);
    return;
  }
  RenameNamespacesWith(APrefixes, AFixVantleLib, ARenameControls, &AUnitsBefore, &AUnitsAfter);
}

namespace {

// Whether renaming by the pairs can neither make nor take a nopp marker,
// its brackets or a line break: plain unit names only.
bool KeepsNoPPMarkers(const std::vector<std::pair<QString, QString>>& ARenames) {
  const auto plain = [](const QString& AText) {
    for (const QChar c : AText) {
      const char16_t u = c.unicode();
      if (!((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'.' ||
            u == u'_'))
        return false;
    }
    return !SameWord(AText, QLatin1StringView("nopp"));
  };
  for (const auto& [oldValue, newValue] : ARenames)
    if (!plain(oldValue) || !plain(newValue)) return false;
  return true;
}

// The sorted indices of ASorted and AUnsorted together, each once, in
// AResult; AUnsorted is sorted on the way (renamed tokens are collected
// rename after rename, each rename's in order).
void MergeUnique(const std::vector<int>& ASorted, std::vector<int>& AUnsorted, std::vector<int>& AResult) {
  std::sort(AUnsorted.begin(), AUnsorted.end());
  AResult.clear();
  std::set_union(ASorted.begin(), ASorted.end(), AUnsorted.begin(), AUnsorted.end(), std::back_inserter(AResult));
  AResult.erase(std::unique(AResult.begin(), AResult.end()), AResult.end());
}

// A token a rename passes over whatever its text.
bool PassedOver(const TQorToken& AToken) { return !AToken.IsValid() || AToken.IsString() || !AToken.IsPPDefined(); }

// One namespace rename: OldPrefix ("Vcl.") to NewPrefix, OldNamespace
// ("Vcl") the same without its dot.
struct TNamespaceRename {
  QString OldPrefix;
  QString NewPrefix;
  QString OldNamespace;
  QString NewNamespace;
  // The prefix's first character folded; 0x80 when it tells nothing.
  char16_t First;
  // The namespace is plain ASCII: a token that acts begins with it.
  bool Ascii;
  // The tokens that may begin with the namespace, in list order.
  std::vector<int> Candidates;

  TNamespaceRename(const QString& AOldPrefix, const QString& ANewPrefix)
      : OldPrefix(AOldPrefix),
        NewPrefix(ANewPrefix),
        OldNamespace(TQorTokenList::WithoutLastChar(AOldPrefix)),
        NewNamespace(TQorTokenList::WithoutLastChar(ANewPrefix)) {
    const char16_t first = AOldPrefix.isEmpty() ? 0x80 : platform::AsciiLower(AOldPrefix.front().unicode());
    First = first < 0x80 ? first : char16_t(0x80);
    Ascii = std::all_of(OldNamespace.cbegin(), OldNamespace.cend(), [](QChar AChar) { return AChar.unicode() < 0x80; });
  }
  // Whether the token's first character allows the namespace (one outside
  // ASCII may fold to an ASCII letter).
  bool MayStart(const TQorToken& AToken) const {
    const char16_t c = AToken.First();
    return !(First < 0x80 && c < 0x80 && platform::AsciiLower(c) != First);
  }
};

// The part of RenameControls a token takes on its own.
void RenameControlToken(TQorTokenList& AList, TQorToken& AToken) {
  static const QString prefix = QStringLiteral("TWeb");
  if (StartsIgnoringCase(AToken.Token(), prefix) && !PassedOver(AToken) && AList.IsPPLine(&AToken))
    AToken.Rename(prefix, QStringLiteral("T"));
}

// The part of RenameVantleLibNamespace a token takes on its own.
void FixVantleLibToken(TQorToken& AToken) {
  if (AToken.IsVantleLibNamespace() && !PassedOver(AToken)) AToken.FixVantleLibNamespace();
}

}  // namespace

// RenameNamespacesWith in steps: one walk over the list collects the few
// tokens each later step needs to look at, and the steps look at those
// only. Deletions wait until every rename is done, so that indices stay
// put; the steps pass over what an earlier one deleted as if it were gone.
class TNamespaceRenameWalk {
 public:
  TNamespaceRenameWalk(TQorTokenList& AList, const std::vector<std::pair<QString, QString>>& APrefixes)
      : FList(AList), FCount(AList.Count()) {
    FRenames.reserve(APrefixes.size());
    for (const auto& [oldPrefix, newPrefix] : APrefixes) FRenames.emplace_back(oldPrefix, newPrefix);
  }
  TNamespaceRenameWalk(const TNamespaceRenameWalk&) = delete;
  TNamespaceRenameWalk& operator=(const TNamespaceRenameWalk&) = delete;
  ~TNamespaceRenameWalk() { FList.FNoPPWalk = nullptr; }
  bool HasRenames() const { return !FRenames.empty(); }

  // The walk over every token: the first unit renames (AUnitsBefore, may
  // be null) on the way, the nopp marks where it can work them out, and
  // the candidates of the steps below.
  void Collect(const std::vector<std::pair<QString, QString>>* AUnitsBefore, bool AFixVantleLib,
               bool ARenameControls, bool AUnitsAfter);
  void RenameNamespaces() {
    for (const TNamespaceRename& rename : FRenames) RenameNamespace(rename);
  }
  // As RenameVantleLibNamespace after the renames: each token on its own.
  void FixVantleLib() {
    MergeUnique(FVantleLib, FRenamed, FIndices);
    for (const int i : FIndices)
      if (!IsDeleted(i)) FixVantleLibToken(*Item(i));
  }
  // As RenameControls after the renames; a token renamed above may now
  // begin with the prefix.
  void RenameControls() {
    MergeUnique(FControls, FRenamed, FIndices);
    for (const int i : FIndices)
      if (!IsDeleted(i)) RenameControlToken(FList, *Item(i));
  }
  // Takes the deleted tokens out of the list; the collected indices follow.
  void DropDeleted();
  // The second unit renames, over the uses clauses only.
  void RenameUnitsAfter(const std::vector<std::pair<QString, QString>>& AUnitsAfter);
  // The uses and implementation keywords as the walk leaves them.
  std::vector<int> UsesClauseKeywords();

 private:
  TQorToken* Item(int AIndex) const { return FList.FItems[static_cast<std::size_t>(AIndex)]; }
  bool IsDeleted(int AIndex) const { return !FDeleted.empty() && FDeleted[static_cast<std::size_t>(AIndex)] != 0; }
  // The next valid token after AIndex that is not deleted, and its index;
  // -1 and null when there is none.
  int NextValid(int AIndex, TQorToken*& AToken) const;
  // Whether the valid token before AIndex (deleted ones passed over) is a dot.
  bool PriorIsDot(int AIndex) const;
  void RenameNamespace(const TNamespaceRename& ARename);
  // The namespace token at AIndex, followed by the dot at ADotIndex,
  // deleted with the dot where at least two parts remain behind it.
  bool DropNamespace(int AIndex, int ADotIndex);
  void Rename(int AIndex, const QString& AOld, const QString& ANew) {
    TQorToken* token = Item(AIndex);
    if (!FList.IsPPLine(token)) return;
    token->Rename(AOld, ANew);
    FRenamed.push_back(AIndex);
  }

  TQorTokenList& FList;
  const int FCount;
  std::vector<TNamespaceRename> FRenames;
  std::vector<int> FVantleLib;  // tokens that may begin with the VantleLib prefix
  std::vector<int> FControls;   // ... with the controls' prefix
  std::vector<int> FUsesKeywords;  // where the second unit renames look
  // Uses and implementation keywords, for ParseUsesClause: with the tokens
  // renamed later, every token that can be one when the steps end.
  std::vector<int> FKeywords;
  // Tokens renamed: a renamed token may begin a later rename's namespace,
  // or be a keyword now.
  std::vector<int> FRenamed;
  std::vector<int> FRenamedAfter;  // by the second unit renames
  std::vector<std::uint8_t> FDeleted;  // by index; empty while none is
  std::vector<int> FIndices;  // the tokens a step looks at
  // The nopp marks worked out by the walk: the first line the steps ask
  // about finds them all done.
  TQorTokenList::TNoPPWalk FNoPPWalk;
};

void TNamespaceRenameWalk::Collect(const std::vector<std::pair<QString, QString>>* AUnitsBefore,
                                   bool AFixVantleLib, bool ARenameControls, bool AUnitsAfter) {
  // The ASCII first characters that some rename may act on, either case.
  std::array<bool, 0x80> mayBegin{};
  for (const TNamespaceRename& rename : FRenames) {
    for (char16_t c = 0; c < 0x80; ++c)
      mayBegin[c] = mayBegin[c] || rename.First >= 0x80 || platform::AsciiLower(c) == rename.First;
  }
  // The first unit renames change only the token they stand at, before
  // anything here looks at it.
  std::optional<TUsesRenamer> unitsBefore;
  if (AUnitsBefore != nullptr && !AUnitsBefore->empty()) unitsBefore.emplace(FList, *AUnitsBefore);
  // The nopp marks come from this walk too, unless a unit rename could make
  // or take a marker or a line break while the walk has yet to pass it.
  TQorTokenList::TNoPPWalk& noppWalk = FNoPPWalk;
  const bool markNoPP = !FList.FNoPPCalced && (!unitsBefore || KeepsNoPPMarkers(*AUnitsBefore));
  if (markNoPP) FList.FNoPPWalk = &noppWalk;
  for (int i = 0; i < FCount; ++i) {
    TQorToken& token = *Item(i);
    noppWalk.At = i;
    // Outside a clause only a four-letter token can begin one.
    if (unitsBefore && (unitsBefore->InUses() || token.Token().size() == 4)) unitsBefore->Step(i, token);
    const qsizetype length = token.Token().size();
    // A question that found no walk to answer it worked every mark out.
    // Nothing to do for a token that is no candidate marker nor line break
    // in an unmarked line, and holds no mark.
    if (markNoPP && !FList.FNoPPCalced &&
        (length == 4 || noppWalk.Marked || token.NoPPInLine() || token.First() == u'\n' || token.First() == u'\r'))
      FList.MarkNoPP(noppWalk, token);
    if ((length == 4 || length == 14) && IsUsesClauseKeyword(token)) FKeywords.push_back(i);
    if (AUnitsAfter && length == 4 && token.IsUses() && token.IsValid() && !token.IsString())
      FUsesKeywords.push_back(i);
    const char16_t c = token.First();
    // Only a token that begins with a namespace can act, and the renames
    // look at nothing else but the valid tokens around such a token. Most
    // tokens begin with a letter no namespace begins with.
    if (c >= 0x80 || mayBegin[c]) {
      bool checked = false;
      bool passed = false;
      for (TNamespaceRename& rename : FRenames) {
        // Shorter than the namespace, a token can take neither form the
        // rename acts on.
        if (length < rename.OldNamespace.size() || !rename.MayStart(token)) continue;
        // What makes a token pass over unchanged is its own text and flags,
        // which only a rename of the token itself changes (renamed tokens
        // are looked at again): such tokens need not be candidates.
        if (!checked) {
          passed = PassedOver(token);
          checked = true;
        }
        // Both forms begin with the namespace, which rules out most tokens
        // that get here.
        if (!passed && (!rename.Ascii || StartsIgnoringCase(token.Token(), rename.OldNamespace)))
          rename.Candidates.push_back(i);
      }
    }
    // Too short a text cannot hold the prefix (words of comments mostly).
    if (AFixVantleLib && length >= 10 && (c >= 0x80 || c == u'V' || c == u'v')) FVantleLib.push_back(i);
    if (ARenameControls && length >= 4 && (c >= 0x80 || c == u'T' || c == u't')) FControls.push_back(i);
  }
  noppWalk.Done = true;
  if (markNoPP && noppWalk.Asked) FList.FNoPPCalced = true;
}

int TNamespaceRenameWalk::NextValid(int AIndex, TQorToken*& AToken) const {
  for (int k = AIndex + 1; k < FCount; ++k) {
    if (IsDeleted(k)) continue;
    TQorToken* token = Item(k);
    if (token->IsValid()) {
      AToken = token;
      return k;
    }
  }
  AToken = nullptr;
  return -1;
}

bool TNamespaceRenameWalk::PriorIsDot(int AIndex) const {
  for (int k = AIndex - 1; k >= 0; --k) {
    if (IsDeleted(k)) continue;
    const TQorToken* token = Item(k);
    if (token->IsValid()) return token->IsDot();
  }
  return false;
}

void TNamespaceRenameWalk::RenameNamespace(const TNamespaceRename& ARename) {
  MergeUnique(ARename.Candidates, FRenamed, FIndices);
  int skipUntil = 0;  // behind a namespace deleted with its dot
  for (const int i : FIndices) {
    if (i < skipUntil || IsDeleted(i)) continue;
    const TQorToken* token = Item(i);
    // The later part of a qualified name does not begin one.
    if (!ARename.MayStart(*token) || PassedOver(*token) || PriorIsDot(i)) continue;
    const qsizetype size = token->Token().size();
    // A whole dotted name in one token (uses clauses).
    if (size >= ARename.OldPrefix.size() && StartsIgnoringCase(token->Token(), ARename.OldPrefix)) {
      Rename(i, ARename.OldPrefix, ARename.NewPrefix);
      continue;
    }
    // A namespace followed by a dot.
    if (size != ARename.OldNamespace.size() || !token->IsToken(ARename.OldNamespace)) continue;
    TQorToken* dot = nullptr;
    const int dotIndex = NextValid(i, dot);
    if (dotIndex < 0 || !dot->IsDot()) continue;
    if (!ARename.NewPrefix.isEmpty())
      Rename(i, ARename.OldNamespace, ARename.NewNamespace);
    else if (DropNamespace(i, dotIndex))
      skipUntil = dotIndex + 1;
  }
}

bool TNamespaceRenameWalk::DropNamespace(int AIndex, int ADotIndex) {
  TQorToken* second = nullptr;
  TQorToken* afterSecond = nullptr;
  const int secondIndex = NextValid(ADotIndex, second);
  if (secondIndex < 0 || NextValid(secondIndex, afterSecond) < 0 || !afterSecond->IsDot() ||
      !FList.IsPPLine(Item(AIndex)))
    return false;
  // The namespace through its dot (anything between goes with it).
  if (FDeleted.empty()) FDeleted.assign(static_cast<std::size_t>(FCount), 0);
  for (int k = AIndex; k <= ADotIndex; ++k) FDeleted[static_cast<std::size_t>(k)] = 1;
  return true;
}

void TNamespaceRenameWalk::DropDeleted() {
  if (FDeleted.empty()) return;
  // Indices behind a deleted token move down: the uses keywords and the
  // renamed tokens follow them.
  std::vector<int> shift(static_cast<std::size_t>(FCount) + 1, 0);
  for (std::size_t k = 0; k < static_cast<std::size_t>(FCount); ++k) shift[k + 1] = shift[k] + FDeleted[k];
  const auto follow = [&](std::vector<int>& AIndices) {
    std::size_t out = 0;
    for (const int i : AIndices)
      if (!FDeleted[static_cast<std::size_t>(i)]) AIndices[out++] = i - shift[static_cast<std::size_t>(i)];
    AIndices.resize(out);
  };
  follow(FUsesKeywords);
  follow(FRenamed);
  follow(FKeywords);
  std::vector<TQorToken*>& items = FList.FItems;
  std::size_t kept = 0;
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (FDeleted[k]) continue;
    if (kept != k) items[kept] = std::move(items[k]);
    ++kept;
  }
  FList.Changed();
  items.resize(kept);
  FDeleted.clear();
}

void TNamespaceRenameWalk::RenameUnitsAfter(const std::vector<std::pair<QString, QString>>& AUnitsAfter) {
  // A clause begins at a uses keyword, which is one found by the walk or a
  // token a rename made "uses" (System.uses); the walk over everything
  // else would only look for one.
  MergeUnique(FUsesKeywords, FRenamed, FIndices);
  TUsesRenamer unitsAfter(FList, AUnitsAfter);
  unitsAfter.SetRenamed(&FRenamedAfter);
  int done = 0;  // walked up to here
  const int count = FList.Count();
  for (const int start : FIndices) {
    if (start < done) continue;
    for (int k = start; k < count; ++k) {
      unitsAfter.Step(k, *Item(k));
      done = k + 1;
      if (!unitsAfter.InUses()) break;
    }
  }
}

std::vector<int> TNamespaceRenameWalk::UsesClauseKeywords() {
  // The candidates, looked at again.
  std::vector<int> candidates;
  MergeUnique(FKeywords, FRenamed, candidates);
  MergeUnique(candidates, FRenamedAfter, FIndices);
  std::vector<int> result;
  for (const int i : FIndices)
    if (IsUsesClauseKeyword(*Item(i))) result.push_back(i);
  return result;
}

void TQorTokenList::RenameNamespacesWith(const std::vector<std::pair<QString, QString>>& APrefixes,
                                         bool AFixVantleLib, bool ARenameControls,
                                         const std::vector<std::pair<QString, QString>>* AUnitsBefore,
                                         const std::vector<std::pair<QString, QString>>* AUnitsAfter) {
  FUsesKeywords.reset();
  TNamespaceRenameWalk walk(*this, APrefixes);
  if (!walk.HasRenames() && !AFixVantleLib) {
    if (ARenameControls) RenameControls();
    return;
  }
  const bool unitsAfter = AUnitsAfter != nullptr && !AUnitsAfter->empty();
  walk.Collect(AUnitsBefore, AFixVantleLib, ARenameControls, unitsAfter);
  walk.RenameNamespaces();
  if (AFixVantleLib) walk.FixVantleLib();
  if (ARenameControls) walk.RenameControls();
  walk.DropDeleted();
  if (unitsAfter) walk.RenameUnitsAfter(*AUnitsAfter);
  FUsesKeywords = walk.UsesClauseKeywords();
}

void TQorTokenList::RenameDataNamespace() { RenameNamespace(QStringLiteral("Data."), QString()); }
void TQorTokenList::RenameDatasnapNamespace() { RenameNamespace(QStringLiteral("Datasnap."), QString()); }
void TQorTokenList::RenameSystemNamespace() { RenameNamespace(QStringLiteral("System."), QString()); }
void TQorTokenList::RenameLclNamespace() { RenameNamespace(QStringLiteral("Lcl."), QStringLiteral("VantleLib.")); }
void TQorTokenList::RenameVclNamespace() { RenameNamespace(QStringLiteral("Vcl."), QStringLiteral("VantleLib.")); }

void TQorTokenList::RenameVantleLibNamespace() {
  FUsesKeywords.reset();
  for (TQorToken* token : FItems) {
    // Only a token that begins with a V (or a character that may fold to
    // one) can hold the prefix; the case-insensitive test costs more.
    const char16_t c = token->First();
    if (c < 0x80 && c != u'V' && c != u'v') continue;
    FixVantleLibToken(*token);
  }
}

void TQorTokenList::RenameProgramToUnit() {
  FUsesKeywords.reset();
  for (TQorToken* token : FItems)
    if (token->IsValid() && !token->IsString() && token->IsProgram())
      token->Rename(QStringLiteral("program"), QStringLiteral("unit"));
}

void TQorTokenList::RenameControls() {
  FUsesKeywords.reset();
  for (int i = 0; i < Count(); ++i) {
    TQorToken* token = Items(i);
    // Only a token that begins with a T (or a character that may fold to
    // one) can begin with the prefix.
    const char16_t c = token->First();
    if (c < 0x80 && c != u'T' && c != u't') continue;
    RenameControlToken(*this, *token);
  }
}

void TQorTokenList::RenameValidToken(const QString& AOldValue, const QString& ANewValue) {
  RenameInUsesClauses({{AOldValue, ANewValue}});
}

bool TQorTokenList::RenamesInOneWalk(const std::vector<std::pair<QString, QString>>& ARenames) {
  // One walk gives what the walks one after the other give when a renamed
  // token can neither match a later pair nor change what the walks look at
  // (the uses state and the neighbour tests see only valid words then).
  bool oneWalk = true;
  for (const auto& [oldValue, newValue] : ARenames) {
    const TQorToken renamed(newValue, 0);
    if (!renamed.IsValid() || renamed.IsString() || renamed.IsUses() || renamed.IsSemiColon() ||
        renamed.IsComma() || renamed.IsIn() || renamed.IsLineBreak()) {
      oneWalk = false;
    }
    for (const auto& other : ARenames)
      if (renamed.IsToken(other.first)) oneWalk = false;
  }
  return oneWalk;
}

void TQorTokenList::RenameValidTokens(const std::vector<std::pair<QString, QString>>& ARenames) {
  if (!RenamesInOneWalk(ARenames)) {
    for (const auto& [oldValue, newValue] : ARenames) RenameValidToken(oldValue, newValue);
    return;
  }
  RenameInUsesClauses(ARenames);
}

void TQorTokenList::RenameInUsesClauses(const std::vector<std::pair<QString, QString>>& ARenames) {
  FUsesKeywords.reset();
  TUsesRenamer renamer(*this, ARenames);
  for (int i = 0; i < Count(); ++i) renamer.Step(i, *Items(i));
}

// --- Implementation uses clause ---------------------------------------------------

namespace {

int FindFirstValidImplementation(const TQorTokenList& AList) {
  return ScanUp(AList, -1, [](const TQorToken& t) { return t.IsValid() && t.IsImplementation(); });
}

int FindImplUses(const TQorTokenList& AList) {
  const int implementation = FindFirstValidImplementation(AList);
  if (implementation < 0) return -1;
  return ScanUp(AList, implementation, [](const TQorToken& t) { return t.IsValid() && t.IsUses(); });
}

}  // namespace

bool TQorTokenList::ForceImplUses() {
  const int implementation = FindFirstValidImplementation(*this);
  if (implementation < 0 || FindImplUses(*this) >= 0) return false;
  int j = InsertLineBreakToken(implementation + 1);
  j = InsertLineBreakToken(j);
  j = InsertUsesToken(j);
  InsertLineBreakToken(j);
  return true;
}

void TQorTokenList::AddImplUnit(const QString& AUnitName, bool AFirst) {
  const int uses = FindImplUses(*this);
  if (uses < 0) return;
  int j = InsertLineBreakToken(uses + 1);
  j = InsertIdentToken(j);
  j = InsertToken(j, AUnitName);
  if (AFirst)
    InsertSemiColonToken(j);
  else
    InsertCommaToken(j);
}

void TQorTokenList::AddImplUnits(const QStringList& AUnits) {
  if (AUnits.isEmpty()) return;
  const bool created = ForceImplUses();
  for (qsizetype i = 0; i < AUnits.size(); ++i) AddImplUnit(AUnits.at(i), i == 0 ? created : false);
}

// --- Removing unimportant neighbours ------------------------------------------------

void TQorTokenList::RemoveNextNotValids(int AIndex, bool AWithLineBreak) {
  // The list's last token is never looked at.
  while (AIndex >= 0 && AIndex < Count() - 1) {
    const TQorToken* token = Items(AIndex);
    if (token->IsValid()) return;
    if (!AWithLineBreak && token->IsLineBreak())
      ++AIndex;
    else
      Delete(AIndex);
  }
}

void TQorTokenList::RemovePriorNotValids(int AIndex, bool AWithLineBreak) {
  while (AIndex >= 0 && AIndex < Count()) {
    const TQorToken* token = Items(AIndex);
    if (token->IsValid()) return;
    if (AWithLineBreak || !token->IsLineBreak()) Delete(AIndex);
    --AIndex;
  }
}

// --- Breakpoints --------------------------------------------------------------------

int TQorTokenList::GetBlockKind(int AIndex) const {
  int counters[3] = {0, 0, 0};
  std::vector<TQorBeginAsmCase> stack;
  const int last = std::min(AIndex, Count() - 1);
  for (int i = 0; i <= last; ++i) {
    const TQorToken* token = Items(i);
    if (!token->IsValid() || token->IsString()) continue;
    TQorBeginAsmCase kind;
    if (token->IsBegin()) {
      kind = tbcBegin;
    } else if (token->IsAsm()) {
      kind = tbcAsm;
    } else if (token->IsCase()) {
      kind = tbcCase;
    } else {
      if (token->IsEnd() && !stack.empty()) {
        --counters[stack.back()];
        stack.pop_back();
      }
      continue;
    }
    ++counters[kind];
    stack.push_back(kind);
  }
  if (counters[tbcAsm] > 0) return 2;
  if (counters[tbcBegin] > 0) return 1;
  return 0;
}

namespace {

bool IsBreakpointMarker(const TQorTokenList& AList, const TQorToken* AToken, int AIndex) {
  if (!(AToken->IsComment() && !AToken->IsString() && AToken->IsBreakpoint())) return false;
  const TQorToken* before = AList.Prior(AIndex);
  const TQorToken* after = AList.Next(AIndex);
  return before != nullptr && before->IsLeftCurlyBracket() && before->IsComment() && after != nullptr &&
         after->IsRightCurlyBracket() && after->IsComment();
}

}  // namespace

void TQorTokenList::AddBreakpoints() {
  FUsesKeywords.reset();
  int i = 0;
  while (i < Count()) {
    if (!IsBreakpointMarker(*this, Items(i), i)) {
      ++i;
      continue;
    }
    // Outside any code block the marker stays a comment.
    const int kind = GetBlockKind(i);
    if (kind == 0) {
      ++i;
      continue;
    }
    // Drop "{", the word and "}".
    const TQorToken* before = i >= 2 ? FItems[static_cast<std::size_t>(i - 2)] : nullptr;
    const TQorToken* after = i + 2 < Count() ? FItems[static_cast<std::size_t>(i + 2)] : nullptr;
    int j = i - 1;
    DeleteRange(j, 3);
    // The debugger statement on a line of its own.
    if (before == nullptr || !before->IsLineBreak()) j = InsertLineBreakToken(j);
    j = InsertIdentToken(j);
    j = kind == 2 ? InsertDebugBreakToken(j) : InsertDebugBreakAsmToken(j);
    j = InsertSemiColonToken(j);
    if (after == nullptr || !after->IsLineBreak()) j = InsertLineBreakToken(j);
    i = j;
  }
}

void TQorTokenList::AddBreakpoints(const TQorRowColDataList& ABreakpoints) {
  FUsesKeywords.reset();
  // Source positions to token indices.
  ReCalcRowCol();
  TQorRowColDataList reverse;
  reverse.FillRevert(*this);

  // Treated from the last index to the first, so insertions do not move
  // the indices still to come; a position named twice gets one statement.
  std::vector<int> indices;
  for (const auto& [row, pairs] : ABreakpoints.Rows()) {
    for (const TQorRowColDataPair& pair : pairs) {
      // Row 0 would find the generated-only tokens.
      if (pair.Key.Row <= 0) continue;
      TQorRowColData found;
      if (reverse.Find(pair.Key.Row, pair.Key.Col, found)) indices.push_back(found.Index);
    }
  }
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());

  for (auto it = indices.rbegin(); it != indices.rend(); ++it) {
    int x = *it;
    if (x < 0 || x >= Count()) continue;
    // The semicolon behind a closing end belongs inside that block.
    int kind = GetBlockKind(x);
    if (Items(x)->IsSemiColon() && kind == 0) {
      TQorToken* prior = nullptr;
      const int priorIndex = FindPriorValidToken(x, prior);
      if (priorIndex >= 0 && prior->IsEnd()) {
        x = priorIndex - 1;
        kind = GetBlockKind(x);
      }
    }
    if (kind == 0 || x < 0) continue;
    const int lineBreak = Items(x)->IsLineBreak() ? x : FindPriorLineBreak(x);
    int j = x;
    if (lineBreak >= 0) {
      j = InsertLineBreakToken(lineBreak);
      j = InsertIdentToken(j);
    }
    j = kind == 2 ? InsertDebugBreakToken(j) : InsertDebugBreakAsmToken(j);
    j = InsertSemiColonToken(j);
    if (lineBreak < 0) InsertLineBreakToken(j);
  }
}

}  // namespace qor::webpp
