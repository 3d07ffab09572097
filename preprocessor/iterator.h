// The form-data walker: goes through a form file's token list logical line
// by logical line, tracks the enclosing components, collections and string
// lists, and hands each recognised line to callbacks. The iterators below
// supply the callbacks for the unit generator's tasks (element ids,
// component creation, frame loads, the calls around loading, the preview's
// class declaration); the property statements are in iterator_props.h.
#pragma once

#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/exception.h"
#include "preprocessor/parse_dfm.h"
#include "preprocessor/rtl.h"
#include "preprocessor/token_list.h"

namespace qor::webpp {

// The unit generator's own failure (a picture of an unsupported class).
QOR_DECLARE_EXCEPTION(EQorWebPPExecuteUnit, platform::Exception);
// A file that the generator writes cannot be created or written.
QOR_DECLARE_EXCEPTION(EFCreateError, platform::Exception);

struct TQorInstanceData {
  QString FName;
  TQorObjectType FObjectType = toeNothing;
  // An inherited component that is a frame (an ancestor or an enclosing
  // frame put it inline): what it holds is reached through it.
  bool FFrame = false;
};

// The components enclosing the current line, innermost on top, each with
// the name the generated code reaches it by. Every component the form file
// adds (object, inline) is a field of the form: its own name, wherever it
// stands, also inside a frame. An inherited component is a field of the
// class it comes from: of the form's ancestor outside frames (its own name),
// of the innermost enclosing frame inside one (the frame's name, a full
// stop and its own). An inline frame, and an inherited one, encloses what
// follows.
class TQorInstanceDataStack {
 public:
  void Push(const TQorInstanceData& AData);
  TQorInstanceData Pop();
  const TQorInstanceData& Peek() const { return FItems.back().Data; }
  int Count() const { return static_cast<int>(FItems.size()); }
  void Clear() {
    FItems.clear();
    FQualified = 0;
  }

  // AInstance as the generated code names it: when it is the top element's
  // name, or begins with it and a full stop (a property path), that name is
  // replaced by the top element's reference; anything else stays.
  QString GetCombinedName(const QString& AInstance) const;
  // The same without a copy where nothing changes (outside frames, the usual
  // case): AInstance itself, or a null text for an empty one; otherwise made
  // in AStore.
  const QString& CombinedName(const QString& AInstance, QString& AStore) const {
    static const QString none;
    if (FQualified == 0) return AInstance.isEmpty() ? none : AInstance;
    AStore = GetCombinedName(AInstance);
    return AStore;
  }

 private:
  struct TItem {
    TQorInstanceData Data;
    QString Reference;
    int Frame = -1;  // the index of the innermost inline element at or below it, -1 for none
  };
  std::vector<TItem> FItems;
  int FQualified = 0;  // of the items, those whose reference is not their name
};

// Element id by combined component name (keys folded).
using TQorElementIdDictionary = TQorStringDictionary<QString>;

// The walker's callbacks; an empty one is not called.
struct TQorIteratorCallbacks {
  // Every logical line, before any other callback for it: its first token.
  std::function<void(const TQorToken& AFirst)> Line;
  std::function<void(const QString& AName, const TQorTokenList& ALine)> FirstLine;
  std::function<void(const QString& ACombinedName, const QString& AClassName, const TQorDFMObjectData& AData,
                     TQorObjectType AObjectType, const QString& AParent)>
      Object;  // AParent as the generated code names it (Self for the form)
  // Outside a collection: the combined name and the Parent; inside one: an
  // empty name and the collection.
  std::function<void(const QString& AName, const QString& AClassName, const TQorDFMStandardData& AData,
                     const QString& AParentOrCollection)>
      Property;
  // The line that opens a collection with items (Name = <).
  std::function<void(const QString& ACollection)> CollectionBegin;
  std::function<void(const QString& ACollection, const QString& AClassName, bool AFirstItem)> CollectionItem;
  std::function<void()> CollectionEnd;
  std::function<void(const QString& AName)> StringListBegin;
  // AIsText: AItem is the item's text; else the reading rule of form texts
  // could not read it, and AItem is what the form file writes there.
  std::function<void(const QString& AName, const QString& AItem, bool AIsText)> StringItem;
  std::function<void(const QString& AName, const QString& ALastToken)> StringListEnd;
  std::function<void(const QString& AName, const TQorArrayData& AData)> ListValue;
  std::function<void(const TQorDFMObjectData& AData, TQorObjectType AObjectType)> ObjectData;
  // When not empty, the only property (first token, ignoring case) whose
  // value lines the walk reads: the others are passed over unread.
  QLatin1StringView OnlyProperty;
};

class TQorWebPPIterator {
 public:
  static void Iterate(const TQorTokenList& ADFMTokenList, const TQorIteratorCallbacks& ACallbacks);
};

// Where a form-file token stands (file, row, column, length): what the
// statements written from its line carry. Kept apart from the token, so that
// a writer long after the walk need not reach back into the form's tokens.
struct TQorFormOrigin {
  int Row = 0;
  int Col = 0;
  int Length = 0;
  const TQorToken::TShared* Shared = nullptr;  // as the token holds it

  static TQorFormOrigin Of(const TQorToken& AToken) {
    return {AToken.RowOrig(), AToken.ColOrig(), AToken.LengthOrig(), AToken.Shared()};
  }
  bool HasSourceFile() const { return Shared != nullptr && !Shared->SourceFile.isEmpty(); }
  bool HasCondition() const { return Shared != nullptr && !Shared->ConditionVariableName.isEmpty(); }
};

// An object line of a form (not its first) as the walker reports it: what
// the statements about a component are written from.
struct TQorFormObject {
  QString CombinedName;  // a name of ours for a component without one
  QString InstanceName;  // as written on the line, empty without a name
  QString ClassName;
  TQorObjectType ObjectType = toeNothing;
  TQorFormOrigin Origin;  // that of the first token of its line
};
using TQorFormObjects = std::vector<TQorFormObject>;

// The logical lines of a form list: the tokens of each that carry
// something, one run after the other, borrowed from the list.
struct TQorDFMLines {
  const TQorTokenList* List = nullptr;  // the list the lines were cut from
  std::vector<const TQorTokenPtr*> Tokens;
  std::vector<int> Starts;  // where each line begins in Tokens, then its end
  int Count() const { return static_cast<int>(Starts.size()) - 1; }
  TQorDFMLine Line(int AIndex) const {
    const int start = Starts[static_cast<std::size_t>(AIndex)];
    return TQorDFMLine(List, Tokens.data() + start, Starts[static_cast<std::size_t>(AIndex) + 1] - start);
  }
};

// While one lives on this thread, the walks over its list split that list
// into lines once and take them from here afterwards (a form is walked
// several times per conversion); the components and the element ids are
// found in one walk for all that ask. The list must not change meanwhile.
class TQorDFMLinesScope {
 public:
  // AFrameClasses: the classes that the project's forms put inline (folded);
  // an inherited component of one of them is a frame.
  explicit TQorDFMLinesScope(const TQorTokenList& AList, QStringList AFrameClasses = {});
  ~TQorDFMLinesScope();
  TQorDFMLinesScope(const TQorDFMLinesScope&) = delete;
  TQorDFMLinesScope& operator=(const TQorDFMLinesScope&) = delete;

 private:
  friend class TQorWebPPIterator;
  friend class TQorWebPPIteratorCalcElementIds;
  friend TQorFormObjects CollectFormObjects(const TQorTokenList& ADFMTokenList);
  // The summary of AList's walk: that of the scope of this thread for
  // AList, or else of a scope of its own while it lives.
  class TSummary;
  // The scope of this thread for AList, or nullptr.
  static TQorDFMLinesScope* For(const TQorTokenList& AList);
  const TQorDFMLines& Lines();
  void Summarise();

  const TQorTokenList& FList;
  QStringList FFrameClasses;
  TQorDFMLines FLines;
  bool FCut = false;
  bool FSummarised = false;
  TQorFormObjects FObjects;
  TQorStringDictionary<QString> FElementIds;
  // The combined name of the first element id given twice, when one is.
  std::optional<QString> FDuplicateId;
  TQorDFMLinesScope* FOuter = nullptr;
};

class TQorDFMLinesScope::TSummary {
 public:
  explicit TSummary(const TQorTokenList& AList);
  const TQorDFMLinesScope* operator->() const { return FScope; }

 private:
  std::optional<TQorDFMLinesScope> FOwn;
  TQorDFMLinesScope* FScope;
};

// The object lines of a form in order, in one walk: the iterators that
// write a statement per component can share it.
TQorFormObjects CollectFormObjects(const TQorTokenList& ADFMTokenList);

// The element ids of the form's components.
class TQorWebPPIteratorCalcElementIds : public TQorWebPPIterator {
 public:
  // EQorWebPPExecuteUnit when two element ids share one combined name.
  static TQorElementIdDictionary Execute(const TQorTokenList& ADFMTokenList);
};

// Name := TClass.Create(ElementId or Self); per component not inherited.
class TQorWebPPIteratorOnlyCreate : public TQorWebPPIterator {
 public:
  static void Execute(TQorTokenList& APasTokenList, const TQorTokenList& ADFMTokenList, int& AIndex,
                      int& AIdentCount, const TQorElementIdDictionary& ADict);
  // The same from the form's objects collected beforehand.
  static void Execute(TQorTokenList& APasTokenList, const TQorFormObjects& AObjects, int& AIndex,
                      int& AIdentCount, const TQorElementIdDictionary& ADict);
};

// Frame.LoadFromForm; per inline frame.
class TQorWebPPIteratorLoadFromForm : public TQorWebPPIterator {
 public:
  static void Execute(TQorTokenList& APasTokenList, const TQorTokenList& ADFMTokenList, int& AIndex,
                      int& AIdentCount);
  // The same from the form's objects collected beforehand.
  static void Execute(TQorTokenList& APasTokenList, const TQorFormObjects& AObjects, int& AIndex,
                      int& AIdentCount);
};

// Name.BeforeLoadDFMValues; per component.
class TQorWebPPIteratorBeforeLoadDFMValues : public TQorWebPPIterator {
 public:
  static void Execute(TQorTokenList& APasTokenList, const TQorTokenList& ADFMTokenList, int& AIndex,
                      int& AIdentCount);
  // The same from the form's objects collected beforehand.
  static void Execute(TQorTokenList& APasTokenList, const TQorFormObjects& AObjects, int& AIndex,
                      int& AIdentCount);
};

// Name.AfterLoadDFMValues; per component.
class TQorWebPPIteratorAfterLoadDFMValues : public TQorWebPPIterator {
 public:
  static void Execute(TQorTokenList& APasTokenList, const TQorTokenList& ADFMTokenList, int& AIndex,
                      int& AIdentCount);
  // The same from the form's objects collected beforehand.
  static void Execute(TQorTokenList& APasTokenList, const TQorFormObjects& AObjects, int& AIndex,
                      int& AIdentCount);
};

// Every object line but the form's own.
class TQorWebPPIteratorIsObjectLine : public TQorWebPPIterator {
 public:
  using TIsObjectLine = std::function<void(const TQorDFMObjectData& AData, TQorObjectType AObjectType)>;
  static void Execute(const TQorTokenList& ADFMTokenList, const TIsObjectLine& AIsObjectLine);
};

// Writes generated statements at a running index and indentation level:
// each statement starts with the level's indentation (two blanks a level)
// and ends with CR LF.
class TQorCodeWriter {
 public:
  TQorCodeWriter(TQorTokenList& AList, int& AIndex, int& ALevel) : FList(AList), FIndex(AIndex), FLevel(ALevel) {}

  TQorTokenList& List() { return FList; }
  int& Index() { return FIndex; }
  int& Level() { return FLevel; }
  // The form-file token that the statements written from now on come from:
  // they carry its file, row and column, so that compiler messages about
  // them point at the form file.
  void SetOrigin(const TQorToken& AToken) { SetOrigin(TQorFormOrigin::Of(AToken)); }
  void SetOrigin(const TQorFormOrigin& AOrigin) {
    FOriginRow = AOrigin.Row;
    FOriginCol = AOrigin.Col;
    FOriginLength = AOrigin.Length;
    FStamp = AOrigin.HasSourceFile();
    if (!FStamp) return;
    // A new token carries no condition variable: an origin without one has
    // the very record its statements get, and nothing is looked up.
    if (!AOrigin.HasCondition()) {
      FOriginShared = AOrigin.Shared;
    } else {
      FOriginFile = AOrigin.Shared->SourceFile;
      FOriginShared = nullptr;
    }
  }
  void Indent() { Batch(true, false, {}); }
  void Add(const QString& AText) {
    // Statements go in where the rest of the unit stands aside: at the end.
    TQorToken* token = nullptr;
    if (FIndex == FList.Count()) {
      token = FList.AddToken(AText);
      ++FIndex;
    } else {
      FIndex = FList.InsertToken(FIndex, AText);
      token = FList.Items(FIndex - 1);
    }
    Stamp(*token);
  }
  // Several texts, each a token: taken by reference, never copied on the
  // way to their tokens.
  template <class... TTexts>
  void Add(const QString& AFirst, const QString& ASecond, const TTexts&... AMore) {
    Add(AFirst);
    Add(ASecond);
    (Add(static_cast<const QString&>(AMore)), ...);
  }
  // A string literal: its content is data, which the renames of the unit's
  // code pass over.
  void AddString(const QString& AContent) {
    static const QString quote = QStringLiteral("'");
    Add(quote);
    Last().SetIsStringBegin(true);
    Add(AContent);
    Last().SetIsString(true);
    Add(quote);
    Last().SetIsStringEnd(true);
  }
  void LineBreak() { Add(LineBreakText()); }
  // One statement: indentation, the texts, a line break; returns the index
  // of its first token. At the end of the list its tokens are made in one
  // go.
  template <class... TTexts>
  int Line(const TTexts&... ATexts) {
    const std::array<const QString*, sizeof...(TTexts)> texts{&static_cast<const QString&>(ATexts)...};
    return Batch(true, true, texts);
  }
  // The same for texts chosen at run time.
  int LineOf(std::span<const QString* const> ATexts) { return Batch(true, true, ATexts); }
  // The rest of a statement begun by Indent (and whatever went in after
  // it): the texts and a line break, in one go at the end of the list.
  template <class... TTexts>
  void Rest(const TTexts&... ATexts) {
    const std::array<const QString*, sizeof...(TTexts)> texts{&static_cast<const QString&>(ATexts)...};
    Batch(false, true, texts);
  }
  // "Name." in front of a member, or nothing for an empty name.
  void Prefix(const QString& AName) {
    static const QString dot = QStringLiteral(".");
    if (!AName.isEmpty()) Add(AName, dot);
  }

 private:
  // Deeper statements take the token-by-token way.
  static constexpr std::size_t MaxBatchIndent = 32;
  static constexpr std::size_t MaxBatchTexts = 16;
  static const QString& BlankText() {
    static const QString blank = QStringLiteral(" ");
    return blank;
  }
  static const QString& LineBreakText() {
    static const QString lineBreak = QStringLiteral("\r\n");
    return lineBreak;
  }
  // Indentation (when AIndent), the texts and a line break (when ABreak),
  // each a token; returns the index of the first. At the end of the list
  // the tokens are made in one go, elsewhere (or deeper or longer than the
  // batch holds) one by one: the same tokens either way.
  int Batch(bool AIndent, bool ABreak, std::span<const QString* const> ATexts) {
    const int first = FIndex;
    const int blanks = AIndent ? 2 * FLevel : 0;
    if (FIndex == FList.Count() && blanks >= 0 && blanks <= static_cast<int>(MaxBatchIndent) &&
        ATexts.size() <= MaxBatchTexts) {
      std::array<const QString*, MaxBatchIndent + MaxBatchTexts + 1> texts;
      std::size_t n = 0;
      for (int i = 0; i < blanks; ++i) texts[n++] = &BlankText();
      for (const QString* text : ATexts) texts[n++] = text;
      if (ABreak) texts[n++] = &LineBreakText();
      if (n == 0) return first;
      StampAll(FList.AddTokens(std::span<const QString* const>(texts.data(), n)));
      FIndex += static_cast<int>(n);
      return first;
    }
    for (int i = 0; i < blanks; ++i) Add(BlankText());
    for (const QString* text : ATexts) Add(*text);
    if (ABreak) LineBreak();
    return first;
  }
  void StampAll(std::span<TQorToken* const> ATokens) {
    if (!FStamp || ATokens.empty()) return;
    std::size_t i = 0;
    if (FOriginShared == nullptr) Stamp(*ATokens[i++]);
    // Every token of the batch gets the same origin.
    const int row = FOriginRow;
    const int col = FOriginCol;
    const int length = FOriginLength;
    const TQorToken::TShared* const shared = FOriginShared;
    for (; i < ATokens.size(); ++i) {
      TQorToken& token = *ATokens[i];
      token.SetRowOrig(row);
      token.SetColOrig(col);
      token.SetLengthOrig(length);
      token.SetShared(shared);
    }
  }
  TQorToken& Last() { return *FList.Items(FIndex - 1); }
  void Stamp(TQorToken& AToken) {
    if (!FStamp) return;
    AToken.SetRowOrig(FOriginRow);
    AToken.SetColOrig(FOriginCol);
    AToken.SetLengthOrig(FOriginLength);
    // A new token carries no condition variable: every token of one origin
    // gets the same record, looked up once.
    if (FOriginShared == nullptr) {
      AToken.SetSourceFile(FOriginFile);
      FOriginShared = AToken.Shared();
    } else {
      AToken.SetShared(FOriginShared);
    }
  }

  TQorTokenList& FList;
  int& FIndex;
  int& FLevel;
  int FOriginRow = 0;
  int FOriginCol = 0;
  int FOriginLength = 0;
  bool FStamp = false;
  QString FOriginFile;
  const TQorToken::TShared* FOriginShared = nullptr;
};

}  // namespace qor::webpp
