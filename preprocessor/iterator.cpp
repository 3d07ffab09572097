// The form-data walker and the simple iterators.
#include "preprocessor/iterator.h"

#include <memory>

#include "platform/format.h"

namespace qor::webpp {

namespace {

QString PopOrEmpty(std::vector<QString>& AStack) {
  if (AStack.empty()) return {};
  QString result = std::move(AStack.back());
  AStack.pop_back();
  return result;
}

// Character codes outside a literal (a literal's content may begin with #).
bool IsCodes(const TQorToken& AToken) { return AToken.StartsWithHashTag() && !AToken.IsStringFlag(); }

// One piece of a string item: a literal (its content) or character codes.
struct TStringPiece {
  bool Literal;
  QString Text;
  bool AfterPlus;  // joined to the piece before by "+"
};

bool IsPieceStart(const TQorToken& AToken) {
  return IsCodes(AToken) || (TQorWebPPParseDFM::IsLoneQuote(AToken) && AToken.IsStringBegin());
}

// The piece that starts at AIndex; AIndex is left on its last token.
TStringPiece ReadPiece(const TQorDFMLine& ALine, int& AIndex) {
  const TQorToken& token = *ALine.Items(AIndex);
  if (IsCodes(token)) return {false, token.Token(), false};
  // Begin quote, content (none for an empty literal), end quote (none when
  // the literal is not closed).
  TStringPiece piece{true, QString(), false};
  if (AIndex + 1 < ALine.Count() && !TQorWebPPParseDFM::IsLoneQuote(*ALine.Items(AIndex + 1))) {
    ++AIndex;
    piece.Text = ALine.Items(AIndex)->Token();
  }
  if (AIndex + 1 < ALine.Count() && ALine.Items(AIndex + 1)->IsStringEnd()) ++AIndex;
  return piece;
}

// Hands one item, made of its pieces, to the callback: the codes in front of
// the first literal, the literals with the codes between them kept inside
// the item ('a'#39'b'), and the codes behind the last literal.
void EmitStringItem(const std::vector<TStringPiece>& APieces, const QString& AName,
                    const TQorIteratorCallbacks& ACallbacks) {
  std::size_t first = 0;
  while (first < APieces.size() && !APieces[first].Literal) ++first;
  QString front;
  QString item;
  QString back;
  if (first == APieces.size()) {
    for (const TStringPiece& piece : APieces) item += piece.Text;  // codes alone
  } else {
    for (std::size_t i = 0; i < first; ++i) front += APieces[i].Text;
    item = APieces[first].Text;
    QString codes;
    for (std::size_t i = first + 1; i < APieces.size(); ++i) {
      const TStringPiece& piece = APieces[i];
      if (!piece.Literal) {
        codes += piece.Text;
      } else if (!codes.isEmpty()) {
        item += u'\'' + codes + u'\'' + piece.Text;
        codes.clear();
      } else if (piece.AfterPlus) {
        item += piece.Text;  // 'abc ' + 'def'
      } else {
        item += QStringLiteral("''") + piece.Text;  // a doubled apostrophe
      }
    }
    back = codes;
  }
  if (ACallbacks.StringItem) ACallbacks.StringItem(AName, item, first < APieces.size(), front, back);
}

// The items of one string-list line. An item is a run of literals and
// character codes written against each other on one row, or joined by "+"
// (also across rows); a piece that starts a new row without "+" starts the
// next item.
void WalkStringItems(const TQorDFMLine& ALine, const QString& AName, const TQorIteratorCallbacks& ACallbacks) {
  const int n = ALine.Count();
  int k = 1;
  std::vector<TStringPiece> pieces;
  while (k < n) {
    if (!IsPieceStart(*ALine.Items(k))) {  // =, (, ), +
      ++k;
      continue;
    }
    pieces.clear();
    bool afterPlus = false;
    for (;;) {
      TStringPiece piece = ReadPiece(ALine, k);
      piece.AfterPlus = afterPlus;
      pieces.push_back(std::move(piece));
      const int next = k + 1;
      if (next + 1 < n && ALine.Items(next)->IsPlus() && IsPieceStart(*ALine.Items(next + 1))) {
        k = next + 1;
        afterPlus = true;
      } else if (next < n && IsPieceStart(*ALine.Items(next)) &&
                 ALine.Items(next)->RowOrig() == ALine.Items(k)->RowOrig()) {
        k = next;
        afterPlus = false;
      } else {
        break;
      }
    }
    EmitStringItem(pieces, AName, ACallbacks);
    ++k;
  }
}

}  // namespace

// --- TQorInstanceDataStack ----------------------------------------------------

TQorInstanceData TQorInstanceDataStack::Pop() {
  TQorInstanceData result = std::move(FItems.back());
  FItems.pop_back();
  return result;
}

QString TQorInstanceDataStack::GetCombinedName() const {
  bool inlineBelowTop = false;
  for (const TQorInstanceData& item : FItems) inlineBelowTop = inlineBelowTop || item.FObjectType == toeInline;
  // Outside frames, the usual case, no name is taken.
  if (!inlineBelowTop) return {};
  QStringList names;
  for (std::size_t i = 0; i < FItems.size(); ++i) {
    const bool top = i + 1 == FItems.size();
    if (FItems[i].FObjectType == toeInline || (top && inlineBelowTop)) names.append(FItems[i].FName);
  }
  return names.join(u'.');
}

QString TQorInstanceDataStack::GetCombinedName(const QString& AInstance) const {
  QString result = GetCombinedName();
  if (AInstance.isEmpty()) return result;
  if (result.isEmpty()) return AInstance;
  const QString top = FItems.empty() ? QString() : FItems.back().FName;
  if (FItems.empty() || result.isEmpty() || top.compare(AInstance, Qt::CaseInsensitive) != 0) {
    QString instance = AInstance;
    if (!top.isEmpty() && instance.startsWith(top, Qt::CaseInsensitive) && !result.isEmpty())
      instance = instance.mid(top.size());
    if (!result.isEmpty() && !instance.startsWith(u'.')) result += u'.';
    result += instance;
  }
  return result;
}

// --- TQorDFMLinesScope --------------------------------------------------------

namespace {

thread_local TQorDFMLinesScope* CurrentLines = nullptr;

// Whether a token may be one of the words that open or close an object
// line (object, inline, inherited, end, item): its length and first
// character rule out nearly every token before its text is compared.
bool MayBeSpecialDFMKeyword(const TQorToken& AToken) {
  const qsizetype n = AToken.Token().size();
  if (n != 3 && n != 4 && n != 6 && n != 9) return false;
  const char16_t first = AToken.First() | 0x20;
  return (first == u'o' || first == u'i' || first == u'e' || AToken.First() >= 0x80) && AToken.IsSpecialDFMKeyword();
}

// The logical lines of a form list as GetAllNonWhiteSpaceTokenForADFMLine
// cuts them one after the other (the end of each where DFMLineEnd puts it),
// in one pass over the tokens and without a list per line: the tokens that
// carry something are taken as the end is sought, and those found to lie
// behind it (the next line's name and its indentation) are given back.
void CutLines(const TQorTokenList& AList, TQorDFMLines& ALines) {
  const int n = AList.Count();
  const TQorTokenPtr* items = n > 0 ? &*AList.begin() : nullptr;
  ALines.List = &AList;
  ALines.Tokens.clear();
  ALines.Starts.assign(1, 0);
  // At most every token: the sequence never grows on the way.
  ALines.Tokens.reserve(static_cast<std::size_t>(n));
  int index = 0;
  for (;;) {
    const std::size_t before = ALines.Tokens.size();
    // The line's first valid token: a line that opens or closes an object
    // has no "=" of its own to skip.
    const TQorToken* first = nullptr;
    int equalsToSkip = 1;
    int b = index;
    bool stopped = false;
    for (; b < n; ++b) {
      const TQorToken* token = items[b];
      // The walk waits on memory: the tokens a few places on are asked for
      // before they are read.
      if (b + 8 < n) __builtin_prefetch(items[b + 8]);
      if (!token->IsWhiteSpace()) {
        ALines.Tokens.push_back(&items[b]);
        if (first == nullptr && token->IsValid()) {
          first = token;
          if (MayBeSpecialDFMKeyword(*token)) equalsToSkip = 0;
        }
      }
      if (token->IsString()) continue;
      if (token->IsEqual()) {
        if (equalsToSkip == 0) {
          b -= 2;  // back to the next property's name in front of its "="
          stopped = true;
          break;
        }
        --equalsToSkip;
      } else if (token != first && MayBeSpecialDFMKeyword(*token)) {
        stopped = true;
        break;
      }
    }
    // Back over the indentation in front of it.
    if (stopped && b >= 0 && !items[b]->IsString()) {
      --b;
      while (b >= 0 && items[b]->IsBlanks() && !items[b]->IsLineBreak()) --b;
    }
    // The tokens taken from there on are the next line's.
    const std::ptrdiff_t end = std::min(b, n);
    while (ALines.Tokens.size() > before && ALines.Tokens.back() - items >= end) ALines.Tokens.pop_back();
    // None end the walk.
    if (ALines.Tokens.size() == before) break;
    ALines.Starts.push_back(static_cast<int>(ALines.Tokens.size()));
    index = std::max(index, b);
  }
}

}  // namespace

TQorDFMLinesScope::TQorDFMLinesScope(const TQorTokenList& AList) : FList(AList), FOuter(CurrentLines) {
  CurrentLines = this;
}

TQorDFMLinesScope::~TQorDFMLinesScope() { CurrentLines = FOuter; }

TQorDFMLinesScope* TQorDFMLinesScope::For(const TQorTokenList& AList) {
  return CurrentLines != nullptr && &CurrentLines->FList == &AList ? CurrentLines : nullptr;
}

const TQorDFMLines& TQorDFMLinesScope::Lines() {
  if (!FCut) {
    CutLines(FList, FLines);
    FCut = true;
  }
  return FLines;
}

TQorDFMLinesScope::TSummary::TSummary(const TQorTokenList& AList) : FScope(For(AList)) {
  if (FScope == nullptr) FScope = &FOwn.emplace(AList);
  FScope->Summarise();
}

void TQorDFMLinesScope::Summarise() {
  if (FSummarised) return;
  TQorFormObjects objects;
  TQorStringDictionary<QString> ids;
  std::optional<QString> duplicate;
  const TQorToken* origin = nullptr;
  TQorIteratorCallbacks callbacks;
  callbacks.Line = [&origin](const TQorToken& AFirst) { origin = &AFirst; };
  callbacks.Object = [&](const QString& ACombinedName, const QString& AClassName, const TQorDFMObjectData& AData,
                         TQorObjectType AObjectType, const QString&) {
    objects.push_back({ACombinedName, AData.FInstanceName, AClassName, AObjectType, TQorFormOrigin::Of(*origin)});
  };
  callbacks.OnlyProperty = QLatin1StringView("ElementId");
  callbacks.Property = [&](const QString& AName, const QString&, const TQorDFMStandardData& AData, const QString&) {
    // No reserved word is "ElementId": the name as written decides.
    if (duplicate) return;
    // The ids end at the first one given twice, where asking for them fails.
    if (!ids.emplace(AName, AData.FValue).second) duplicate = AName;
  };
  TQorWebPPIterator::Iterate(FList, callbacks);
  FObjects = std::move(objects);
  FElementIds = std::move(ids);
  FDuplicateId = std::move(duplicate);
  FSummarised = true;
}

// --- TQorWebPPIterator --------------------------------------------------------

void TQorWebPPIterator::Iterate(const TQorTokenList& ADFMTokenList, const TQorIteratorCallbacks& ACallbacks) {
  QString instance;
  QString parent;
  QString className;
  QString collection;
  int collectionDepth = 0;
  bool firstItem = false;
  std::vector<QString> classStack;
  std::vector<QString> nameStack;
  TQorInstanceDataStack instanceStack;
  std::vector<QString> collectionStack;

  // Lines cut by an earlier walk of this list, or cut now.
  TQorDFMLinesScope* const cache = TQorDFMLinesScope::For(ADFMTokenList);
  TQorDFMLines own;
  if (cache == nullptr) CutLines(ADFMTokenList, own);
  const TQorDFMLines& lines = cache != nullptr ? cache->Lines() : own;

  bool firstLine = true;
  for (int lineNumber = 0; lineNumber < lines.Count(); ++lineNumber) {
    const TQorDFMLine current = lines.Line(lineNumber);
    const TQorDFMLine* const line = &current;
    if (ACallbacks.Line) ACallbacks.Line(*line->Items(0));

    // The form's own first line.
    if (firstLine) {
      firstLine = false;
      className = QStringLiteral("TForm");
      if (ACallbacks.FirstLine) {
        // The first line as a list of its own, as the callback takes it.
        TQorTokenList first;
        first.SetLastId(ADFMTokenList.LastId());
        for (int i = 0; i < line->Count(); ++i) first.Add(line->ItemPtr(i));
        ACallbacks.FirstLine(QString(), first);
      }
      continue;
    }

    // The first test that holds decides.
    TQorDFMObjectData objectData;
    TQorObjectType objectType = toeNothing;
    QString name;
    std::unique_ptr<TQorArrayData> arrayData;
    TQorDFMStandardData standardData;
    if (TQorWebPPParseDFM::IsObjectLine(*line, objectData, objectType)) {
      if (ACallbacks.ObjectData) ACallbacks.ObjectData(objectData, objectType);
      if (!parent.isEmpty()) nameStack.push_back(parent);
      parent = instance.isEmpty() ? QStringLiteral("Self") : instance;
      instance = objectData.FInstanceName;
      if (!className.isEmpty()) classStack.push_back(className);
      className = objectData.FClassName;
      if (!instance.isEmpty()) instanceStack.Push({instance, objectType});
      if (ACallbacks.Object)
        ACallbacks.Object(instanceStack.GetCombinedName(instance), className, objectData, objectType, parent);
    } else if (TQorWebPPParseDFM::IsCollectionBeginEndLine(*line)) {
      // An empty collection: nothing to write.
    } else if (TQorWebPPParseDFM::IsStringsLine(*line, name)) {
      // Most walks want none of the items: long lists are not read for them.
      if (!ACallbacks.StringListBegin && !ACallbacks.StringItem && !ACallbacks.StringListEnd) continue;
      if (!instance.isEmpty()) name = platform::FormatText(QStringLiteral("%s.%s"), {instance, name});
      const QString combined = instanceStack.GetCombinedName(name);
      if (ACallbacks.StringListBegin) ACallbacks.StringListBegin(combined);
      if (ACallbacks.StringItem) WalkStringItems(*line, combined, ACallbacks);
      if (ACallbacks.StringListEnd) ACallbacks.StringListEnd(combined, line->Last()->Token());
    } else if (TQorWebPPParseDFM::IsCollectionBeginLine(*line, name)) {
      ++collectionDepth;
      if (!collection.isEmpty()) collectionStack.push_back(collection);
      collection = instance.isEmpty() ? name : instance + u'.' + name;
      firstItem = true;
    } else if (TQorWebPPParseDFM::IsCollectionItemLine(*line)) {
      if (ACallbacks.CollectionItem)
        ACallbacks.CollectionItem(instanceStack.GetCombinedName(collection), className, firstItem);
      firstItem = false;
      nameStack.push_back(instance);
      instance.clear();
    } else if (TQorWebPPParseDFM::IsCollectionEndLine(*line)) {
      if (ACallbacks.CollectionEnd) ACallbacks.CollectionEnd();
      instance = PopOrEmpty(nameStack);
      collection = PopOrEmpty(collectionStack);
      --collectionDepth;
    } else if (TQorWebPPParseDFM::IsEndLine(*line)) {
      if (collectionDepth > 0) {
        // The end of a collection item.
        if (ACallbacks.CollectionEnd) ACallbacks.CollectionEnd();
        instance = PopOrEmpty(nameStack);
      } else {
        // The end of a component.
        instance = parent;
        parent = PopOrEmpty(nameStack);
        if (instanceStack.Count() > 0) instanceStack.Pop();
        className = PopOrEmpty(classStack);
      }
    } else if (!ACallbacks.ListValue && !ACallbacks.Property) {
      // Values are of no use to this walk: their lines are not read.
    } else if (!ACallbacks.OnlyProperty.isEmpty() &&
               (line->Items(0)->Token().size() != ACallbacks.OnlyProperty.size() ||
                line->Items(0)->Token().compare(ACallbacks.OnlyProperty, Qt::CaseInsensitive) != 0)) {
      // Not the property this walk asks for.
    } else if (TQorWebPPParseDFM::IsArrayAssignLine(*line, arrayData)) {
      if (ACallbacks.ListValue) ACallbacks.ListValue(instanceStack.GetCombinedName(instance), *arrayData);
    } else if (TQorWebPPParseDFM::IsStandardAssignLine(*line, standardData)) {
      if (ACallbacks.Property) {
        if (collectionDepth > 0) {
          ACallbacks.Property(QString(), className, standardData, collection);
        } else {
          ACallbacks.Property(instanceStack.GetCombinedName(instance), className, standardData, parent);
        }
      }
    }
  }
}

// --- Iterators ------------------------------------------------------------------

TQorElementIdDictionary TQorWebPPIteratorCalcElementIds::Execute(const TQorTokenList& ADFMTokenList) {
  TQorDFMLinesScope::TSummary summary(ADFMTokenList);
  if (summary->FDuplicateId) {
    throw EQorWebPPExecuteUnit(platform::Utf8(
        platform::FormatText(QStringLiteral("Duplicate ElementId for [%s]!"), {*summary->FDuplicateId})));
  }
  return summary->FElementIds;
}

TQorFormObjects CollectFormObjects(const TQorTokenList& ADFMTokenList) {
  return TQorDFMLinesScope::TSummary(ADFMTokenList)->FObjects;
}

void TQorWebPPIteratorOnlyCreate::Execute(TQorTokenList& APasTokenList, const TQorTokenList& ADFMTokenList,
                                          int& AIndex, int& AIdentCount, const TQorElementIdDictionary& ADict) {
  Execute(APasTokenList, CollectFormObjects(ADFMTokenList), AIndex, AIdentCount, ADict);
}

void TQorWebPPIteratorOnlyCreate::Execute(TQorTokenList& APasTokenList, const TQorFormObjects& AObjects, int& AIndex,
                                          int& AIdentCount, const TQorElementIdDictionary& ADict) {
  int index = AIndex;
  int level = AIdentCount;
  TQorCodeWriter writer(APasTokenList, index, level);
  for (const TQorFormObject& object : AObjects) {
    if (object.ObjectType == toeInherited) continue;
    writer.SetOrigin(object.Origin);
    const auto id = ADict.find(object.CombinedName);
    const QString argument = id != ADict.end() ? id->second : QStringLiteral("Self");
    writer.Line(object.CombinedName, QStringLiteral(" "), QStringLiteral(":"), QStringLiteral("="),
                QStringLiteral(" "), object.ClassName, QStringLiteral("."), QStringLiteral("Create"),
                QStringLiteral("("), argument, QStringLiteral(")"), QStringLiteral(";"));
  }
  AIndex = index;
  AIdentCount = level;
}

namespace {

// Name.<AMember>; for every object, or for inline frames only.
void WriteObjectCalls(TQorTokenList& APasTokenList, const TQorFormObjects& AObjects, int& AIndex, int& AIdentCount,
                      const QString& AMember, bool AOnlyInline) {
  int index = AIndex;
  int level = AIdentCount;
  TQorCodeWriter writer(APasTokenList, index, level);
  for (const TQorFormObject& object : AObjects) {
    if (AOnlyInline && object.ObjectType != toeInline) continue;
    writer.SetOrigin(object.Origin);
    writer.Line(object.CombinedName, QStringLiteral("."), AMember, QStringLiteral(";"));
  }
  AIndex = index;
  AIdentCount = level;
}

}  // namespace

void TQorWebPPIteratorLoadFromForm::Execute(TQorTokenList& APasTokenList, const TQorTokenList& ADFMTokenList,
                                            int& AIndex, int& AIdentCount) {
  Execute(APasTokenList, CollectFormObjects(ADFMTokenList), AIndex, AIdentCount);
}

void TQorWebPPIteratorLoadFromForm::Execute(TQorTokenList& APasTokenList, const TQorFormObjects& AObjects,
                                            int& AIndex, int& AIdentCount) {
  WriteObjectCalls(APasTokenList, AObjects, AIndex, AIdentCount, QStringLiteral("LoadFromForm"), true);
}

void TQorWebPPIteratorBeforeLoadDFMValues::Execute(TQorTokenList& APasTokenList,
                                                   const TQorTokenList& ADFMTokenList, int& AIndex,
                                                   int& AIdentCount) {
  Execute(APasTokenList, CollectFormObjects(ADFMTokenList), AIndex, AIdentCount);
}

void TQorWebPPIteratorBeforeLoadDFMValues::Execute(TQorTokenList& APasTokenList, const TQorFormObjects& AObjects,
                                                   int& AIndex, int& AIdentCount) {
  WriteObjectCalls(APasTokenList, AObjects, AIndex, AIdentCount, QStringLiteral("BeforeLoadDFMValues"), false);
}

void TQorWebPPIteratorAfterLoadDFMValues::Execute(TQorTokenList& APasTokenList,
                                                  const TQorTokenList& ADFMTokenList, int& AIndex,
                                                  int& AIdentCount) {
  Execute(APasTokenList, CollectFormObjects(ADFMTokenList), AIndex, AIdentCount);
}

void TQorWebPPIteratorAfterLoadDFMValues::Execute(TQorTokenList& APasTokenList, const TQorFormObjects& AObjects,
                                                  int& AIndex, int& AIdentCount) {
  WriteObjectCalls(APasTokenList, AObjects, AIndex, AIdentCount, QStringLiteral("AfterLoadDFMValues"), false);
}

void TQorWebPPIteratorIsObjectLine::Execute(const TQorTokenList& ADFMTokenList, const TIsObjectLine& AIsObjectLine) {
  TQorIteratorCallbacks callbacks;
  callbacks.ObjectData = AIsObjectLine;
  Iterate(ADFMTokenList, callbacks);
}

}  // namespace qor::webpp
