// The form-data walker and the simple iterators.
#include "preprocessor/iterator.h"

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include "platform/format.h"
#include "preprocessor/rtl.h"
#include "preprocessor/scan_text.h"

namespace qor::webpp {

namespace {

QString PopOrEmpty(std::vector<QString>& AStack) {
  if (AStack.empty()) return {};
  QString result = std::move(AStack.back());
  AStack.pop_back();
  return result;
}

// Where each line of a text begins: offsets after LF, and after CR LF (the
// line ends the form splitting counts).
std::vector<qsizetype> LineStarts(const QString& AText) {
  std::vector<qsizetype> starts{0};
  for (qsizetype i = AText.indexOf(u'\n'); i >= 0; i = AText.indexOf(u'\n', i + 1)) starts.push_back(i + 1);
  return starts;
}

// The offset in the form's text of a token's row and column, within it.
qsizetype OffsetOf(const TQorToken& AToken, const std::vector<qsizetype>& ALineStarts, qsizetype ASize) {
  const auto row = static_cast<std::size_t>(std::max(AToken.RowOrig(), 1) - 1);
  if (row >= ALineStarts.size()) return ASize;
  return std::min(ALineStarts[row] + std::max(AToken.ColOrig(), 1) - 1, ASize);
}

// The elements of a line that ends in a list in parentheses (a string
// list's items, a list value's elements), read from the form's text between
// the parentheses by the rule that reads every form text: a text is a run
// of literals and character codes written against each other, or joined by
// "+" (also across lines); a part with white space before it and no "+"
// starts the next element. An element the rule cannot read goes
// on as the form file writes it, up to white space.
template <class TElement>
void ReadListElements(const TQorDFMLine& ALine, std::vector<qsizetype>& ALineStarts, TElement AElement) {
  const QString& data = ALine.List()->Data();
  int open = 1;
  while (open < ALine.Count() && !ALine.Items(open)->IsLeftRoundBracket()) ++open;
  if (open >= ALine.Count() || data.isEmpty()) return;
  if (ALineStarts.empty()) ALineStarts = LineStarts(data);
  const TQorToken& last = *ALine.Last();
  const qsizetype end =
      std::min(OffsetOf(last, ALineStarts, data.size()) + (last.IsRightRoundBracket() ? 0 : last.LengthOrig()),
               data.size());
  const QStringView source = QStringView(data).first(end);
  qsizetype pos = OffsetOf(*ALine.Items(open), ALineStarts, end) + 1;
  while (pos < end) {
    TQorFormText item = ReadFormText(source, pos);
    if (item.Valid) {
      AElement(item.Text, true);
      continue;
    }
    if (item.Begin >= end) break;
    // Up to where reading stopped, or the stranger up to white space.
    if (pos == item.Begin) {
      while (pos < end && !IsWhiteSpaceChar(source[pos])) ++pos;
    } else if (pos < end && !IsWhiteSpaceChar(source[pos])) {
      ++pos;
    }
    AElement(source.sliced(item.Begin, pos - item.Begin).trimmed().toString(), false);
  }
}

// The line of the end of the component whose object line is AObjectLine
// (the last line when it has none).
int EndOfObject(const TQorDFMLines& ALines, int AObjectLine) {
  int depth = 0;
  int lineNumber = AObjectLine;
  for (; lineNumber < ALines.Count(); ++lineNumber) {
    const TQorDFMLine line = ALines.Line(lineNumber);
    TQorDFMObjectData data;
    TQorObjectType type = toeNothing;
    // Components and collection items open; end and "end>" close.
    if (TQorWebPPParseDFM::IsObjectLine(line, data, type) || TQorWebPPParseDFM::IsCollectionItemLine(line)) {
      ++depth;
    } else if (TQorWebPPParseDFM::IsEndLine(line) || TQorWebPPParseDFM::IsCollectionEndLine(line)) {
      if (--depth == 0) break;
    }
  }
  return std::min(lineNumber, ALines.Count() - 1);
}

// The names of ours for the components that have none, in the order of the
// form: UnnamedComponent1, 2, ..., passing over names the form gives its
// components. Every walk of a form gives the same names.
class TUnnamedComponents {
 public:
  explicit TUnnamedComponents(const TQorDFMLines& ALines) : FLines(ALines) {}

  QString Next() {
    if (!FTaken) {
      // Asked only of forms with such a component.
      FTaken.emplace();
      for (int i = 0; i < FLines.Count(); ++i) {
        TQorDFMObjectData data;
        TQorObjectType type = toeNothing;
        if (TQorWebPPParseDFM::IsObjectLine(FLines.Line(i), data, type) && !data.FInstanceName.isEmpty())
          FTaken->emplace(data.FInstanceName, true);
      }
    }
    QString name;
    do {
      name = QStringLiteral("UnnamedComponent") + QString::number(++FCount);
    } while (FTaken->contains(name));
    return name;
  }

 private:
  const TQorDFMLines& FLines;
  std::optional<TQorStringDictionary<bool>> FTaken;
  int FCount = 0;
};

}  // namespace

// --- TQorInstanceDataStack ----------------------------------------------------

void TQorInstanceDataStack::Push(const TQorInstanceData& AData) {
  TItem item{AData, AData.FName, FItems.empty() ? -1 : FItems.back().Frame};
  if (AData.FObjectType == toeInherited && item.Frame >= 0) {
    item.Reference = FItems[static_cast<std::size_t>(item.Frame)].Reference + u'.' + AData.FName;
    ++FQualified;
  }
  if (AData.FObjectType == toeInline || AData.FFrame) item.Frame = static_cast<int>(FItems.size());
  FItems.push_back(std::move(item));
}

TQorInstanceData TQorInstanceDataStack::Pop() {
  TItem item = std::move(FItems.back());
  FItems.pop_back();
  if (item.Reference != item.Data.FName) --FQualified;
  return std::move(item.Data);
}

QString TQorInstanceDataStack::GetCombinedName(const QString& AInstance) const {
  if (FItems.empty() || AInstance.isEmpty()) return AInstance;
  const TItem& top = FItems.back();
  const QString& name = top.Data.FName;
  // Names in form files are the same whatever their letter case.
  if (AInstance.size() < name.size() || FoldCase(AInstance.left(name.size())) != FoldCase(name) ||
      (AInstance.size() > name.size() && AInstance[name.size()] != u'.'))
    return AInstance;
  return top.Reference + AInstance.mid(name.size());
}

// --- TQorDFMLinesScope --------------------------------------------------------

namespace {

thread_local TQorDFMLinesScope* CurrentLines = nullptr;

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
    const int b = AList.DFMLineEnd(index, [&](int AAt) {
      if (TQorTokenList::IsDFMLineToken(*items[AAt])) ALines.Tokens.push_back(&items[AAt]);
    });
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

TQorDFMLinesScope::TQorDFMLinesScope(const TQorTokenList& AList, QStringList AFrameClasses)
    : FList(AList), FFrameClasses(std::move(AFrameClasses)), FOuter(CurrentLines) {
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
  QString combined;  // a combined name inside frames

  // Lines cut by an earlier walk of this list, or cut now.
  TQorDFMLinesScope* const cache = TQorDFMLinesScope::For(ADFMTokenList);
  TQorDFMLines own;
  if (cache == nullptr) CutLines(ADFMTokenList, own);
  const TQorDFMLines& lines = cache != nullptr ? cache->Lines() : own;

  std::vector<qsizetype> lineStarts;  // of the form's text, once a string list needs them
  TUnnamedComponents unnamed(lines);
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
      // A component without a name is created under a name of ours; an
      // inherited one, which no field of ours can stand for, is left out
      // with everything in it.
      QString ownName;
      if (objectData.FInstanceName.isEmpty()) {
        if (objectType == toeInherited) {
          lineNumber = EndOfObject(lines, lineNumber);
          continue;
        }
        ownName = unnamed.Next();
      }
      if (ACallbacks.ObjectData) ACallbacks.ObjectData(objectData, objectType);
      if (!parent.isEmpty()) nameStack.push_back(parent);
      parent = instance.isEmpty() ? QStringLiteral("Self") : instance;
      instance = ownName.isEmpty() ? objectData.FInstanceName : ownName;
      if (!className.isEmpty()) classStack.push_back(className);
      className = objectData.FClassName;
      // The parent as the generated code names it, before the component
      // itself goes on the stack.
      QString parentStore;
      const QString& parentReference = instanceStack.CombinedName(parent, parentStore);
      const bool frame = objectType == toeInherited && cache != nullptr &&
                         cache->FFrameClasses.contains(className.toLower());
      instanceStack.Push({instance, objectType, frame});
      if (ACallbacks.Object)
        ACallbacks.Object(instanceStack.CombinedName(instance, combined), className, objectData, objectType,
                          parentReference);
    } else if (TQorWebPPParseDFM::IsCollectionBeginEndLine(*line)) {
      // An empty collection: nothing to write.
    } else if (TQorWebPPParseDFM::IsStringsLine(*line, name)) {
      // Most walks want none of the items: long lists are not read for them.
      if (!ACallbacks.StringListBegin && !ACallbacks.StringItem && !ACallbacks.StringListEnd) continue;
      if (!instance.isEmpty()) {
        QString path;
        path.reserve(instance.size() + 1 + name.size());
        path.append(instance).append(u'.').append(name);
        name = std::move(path);
      }
      const QString& list = instanceStack.CombinedName(name, combined);
      if (ACallbacks.StringListBegin) ACallbacks.StringListBegin(list);
      if (ACallbacks.StringItem) {
        ReadListElements(*line, lineStarts,
                         [&](const QString& AItem, bool AIsText) { ACallbacks.StringItem(list, AItem, AIsText); });
      }
      if (ACallbacks.StringListEnd) ACallbacks.StringListEnd(list, line->Last()->Token());
    } else if (TQorWebPPParseDFM::IsCollectionBeginLine(*line, name)) {
      ++collectionDepth;
      if (!collection.isEmpty()) collectionStack.push_back(collection);
      collection = instance.isEmpty() ? name : instance + u'.' + name;
      firstItem = true;
      if (ACallbacks.CollectionBegin) ACallbacks.CollectionBegin(instanceStack.CombinedName(collection, combined));
    } else if (TQorWebPPParseDFM::IsCollectionItemLine(*line)) {
      if (ACallbacks.CollectionItem)
        ACallbacks.CollectionItem(instanceStack.CombinedName(collection, combined), className, firstItem);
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
      if (ACallbacks.ListValue) {
        ReadListElements(*line, lineStarts, [&](const QString& AValue, bool AIsText) {
          arrayData->Elements().push_back({AValue, AIsText});
        });
        ACallbacks.ListValue(instanceStack.CombinedName(instance, combined), *arrayData);
      }
    } else if (TQorWebPPParseDFM::IsStandardAssignLine(*line, standardData)) {
      if (ACallbacks.Property) {
        if (collectionDepth > 0) {
          ACallbacks.Property(QString(), className, standardData, collection);
        } else {
          ACallbacks.Property(instanceStack.CombinedName(instance, combined), className, standardData, parent);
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
  static const QString blank = QStringLiteral(" ");
  static const QString colon = QStringLiteral(":");
  static const QString equal = QStringLiteral("=");
  static const QString dot = QStringLiteral(".");
  static const QString create = QStringLiteral("Create");
  static const QString leftRound = QStringLiteral("(");
  static const QString self = QStringLiteral("Self");
  static const QString rightRound = QStringLiteral(")");
  static const QString semiColon = QStringLiteral(";");
  for (const TQorFormObject& object : AObjects) {
    if (object.ObjectType == toeInherited) continue;
    writer.SetOrigin(object.Origin);
    const auto id = ADict.find(object.CombinedName);
    writer.Line(object.CombinedName, blank, colon, equal, blank, object.ClassName, dot, create, leftRound,
                id != ADict.end() ? id->second : self, rightRound, semiColon);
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
