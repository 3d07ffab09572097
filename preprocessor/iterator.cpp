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

bool SameRowAdjacent(const TQorToken& ALeft, const TQorToken& ARight) {
  return ALeft.RowOrig() == ARight.RowOrig() && ARight.ColOrig() == ALeft.ColOrig() + ALeft.LengthOrig();
}

// The items of one string-list line: literals with the character codes
// written in front of and behind them.
void WalkStringItems(TQorTokenList& ALine, const QString& AName, const TQorIteratorCallbacks& ACallbacks) {
  QString front;
  int k = 1;
  while (k < ALine.Count()) {
    const TQorToken& token = *ALine.Items(k);
    if (!token.IsString() && !IsCodes(token)) {  // =, (, ), +
      ++k;
      continue;
    }
    const TQorToken* next = ALine.Next(k);
    QString item;
    int last = k;  // the item's last token
    if (TQorWebPPParseDFM::IsLoneQuote(token)) {
      // Only an empty literal is an item of its own; other quotes frame one.
      if (!token.IsStringBegin() || next == nullptr || !next->IsStringEnd()) {
        ++k;
        continue;
      }
    } else if (IsCodes(token)) {
      if (next != nullptr &&
          (next->IsPlus() || (TQorWebPPParseDFM::IsLoneQuote(*next) && next->RowOrig() == token.RowOrig()))) {
        front += token.Token();
        ++k;
        continue;
      }
      item = token.Token();  // codes alone
    } else {
      item = token.Token();
    }
    const bool literal = !IsCodes(token);
    QString back;
    if (literal) {
      // A doubled apostrophe splits a literal in two: join it again.
      while (last + 3 < ALine.Count() && ALine.Items(last + 1)->IsStringEnd() &&
             ALine.Items(last + 2)->IsStringBegin() &&
             SameRowAdjacent(*ALine.Items(last + 1), *ALine.Items(last + 2))) {
        const TQorToken& after = *ALine.Items(last + 3);
        if (!TQorWebPPParseDFM::IsLoneQuote(after)) {
          item += QStringLiteral("''") + after.Token();
          last += 3;
        } else {
          item += QStringLiteral("''");  // an empty literal follows
          last += 2;
        }
      }
      // Codes directly behind the closing quote belong to this item.
      int closing = last + 1;
      const auto takeBackCodes = [&] {
        while (closing + 1 < ALine.Count() && IsCodes(*ALine.Items(closing + 1)) &&
               ALine.Items(closing + 1)->RowOrig() == ALine.Items(closing)->RowOrig()) {
          back += ALine.Items(closing + 1)->Token();
          ALine.Delete(closing + 1);
        }
      };
      takeBackCodes();
      // A "+" continues the item on the next line with codes or a literal.
      while (closing + 2 < ALine.Count() && ALine.Items(closing + 1)->IsPlus()) {
        const TQorToken& more = *ALine.Items(closing + 2);
        if (IsCodes(more)) {
          back += more.Token();
          closing += 2;
        } else if (more.IsStringBegin() && closing + 4 < ALine.Count() &&
                   !TQorWebPPParseDFM::IsLoneQuote(*ALine.Items(closing + 3))) {
          item += QStringLiteral("'") + back + QStringLiteral("'") + ALine.Items(closing + 3)->Token();
          back.clear();
          closing += 4;
        } else {
          break;
        }
        takeBackCodes();
      }
      last = closing;  // the item ends here
    }
    if (ACallbacks.StringItem) ACallbacks.StringItem(AName, item, literal, front, back);
    front.clear();
    k = last + 1;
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

  int index = 0;
  bool firstLine = true;
  for (;;) {
    // 1. The next logical line.
    int endIndex = index;
    std::unique_ptr<TQorTokenList> line = ADFMTokenList.GetAllNonWhiteSpaceTokenForADFMLine(index, endIndex);
    if (line->Count() == 0) break;
    index = endIndex;

    // 2. The form's own first line.
    if (firstLine) {
      firstLine = false;
      className = QStringLiteral("TForm");
      if (ACallbacks.FirstLine) ACallbacks.FirstLine(QString(), *line);
      continue;
    }

    // 3. The first test that holds decides.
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
      if (!instance.isEmpty()) name = platform::FormatText(QStringLiteral("%s.%s"), {instance, name});
      const QString combined = instanceStack.GetCombinedName(name);
      if (ACallbacks.StringListBegin) ACallbacks.StringListBegin(combined);
      WalkStringItems(*line, combined, ACallbacks);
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
  TQorElementIdDictionary result;
  TQorIteratorCallbacks callbacks;
  callbacks.Property = [&result](const QString& AName, const QString&, const TQorDFMStandardData& AData,
                                 const QString&) {
    if (AData.GetCodePropName().compare(QLatin1String("ElementId"), Qt::CaseInsensitive) != 0) return;
    if (!result.emplace(AName, AData.FValue).second) {
      throw EQorWebPPExecuteUnit(platform::Utf8(
          platform::FormatText(QStringLiteral("Duplicate ElementId for [%s]!"), {AName})));
    }
  };
  Iterate(ADFMTokenList, callbacks);
  return result;
}

void TQorWebPPIteratorOnlyCreate::Execute(TQorTokenList& APasTokenList, const TQorTokenList& ADFMTokenList,
                                          int& AIndex, int& AIdentCount, const TQorElementIdDictionary& ADict) {
  int index = AIndex;
  int level = AIdentCount;
  TQorCodeWriter writer(APasTokenList, index, level);
  TQorIteratorCallbacks callbacks;
  callbacks.Object = [&](const QString& ACombinedName, const QString& AClassName, const TQorDFMObjectData&,
                         TQorObjectType AObjectType, const QString&) {
    if (AObjectType == toeInherited) return;
    const auto id = ADict.find(ACombinedName);
    const QString argument = id != ADict.end() ? id->second : QStringLiteral("Self");
    writer.Line({ACombinedName, QStringLiteral(" "), QStringLiteral(":"), QStringLiteral("="), QStringLiteral(" "),
                 AClassName, QStringLiteral("."), QStringLiteral("Create"), QStringLiteral("("), argument,
                 QStringLiteral(")"), QStringLiteral(";")});
  };
  Iterate(ADFMTokenList, callbacks);
  AIndex = index;
  AIdentCount = level;
}

namespace {

// Name.<AMember>; for the objects that AFilter accepts.
void WriteObjectCalls(TQorTokenList& APasTokenList, const TQorTokenList& ADFMTokenList, int& AIndex,
                      int& AIdentCount, const QString& AMember, bool AOnlyInline) {
  int index = AIndex;
  int level = AIdentCount;
  TQorCodeWriter writer(APasTokenList, index, level);
  TQorIteratorCallbacks callbacks;
  callbacks.Object = [&](const QString& ACombinedName, const QString&, const TQorDFMObjectData&,
                         TQorObjectType AObjectType, const QString&) {
    if (AOnlyInline && AObjectType != toeInline) return;
    writer.Line({ACombinedName, QStringLiteral("."), AMember, QStringLiteral(";")});
  };
  TQorWebPPIterator::Iterate(ADFMTokenList, callbacks);
  AIndex = index;
  AIdentCount = level;
}

}  // namespace

void TQorWebPPIteratorLoadFromForm::Execute(TQorTokenList& APasTokenList, const TQorTokenList& ADFMTokenList,
                                            int& AIndex, int& AIdentCount) {
  WriteObjectCalls(APasTokenList, ADFMTokenList, AIndex, AIdentCount, QStringLiteral("LoadFromForm"), true);
}

void TQorWebPPIteratorBeforeLoadDFMValues::Execute(TQorTokenList& APasTokenList,
                                                   const TQorTokenList& ADFMTokenList, int& AIndex,
                                                   int& AIdentCount) {
  WriteObjectCalls(APasTokenList, ADFMTokenList, AIndex, AIdentCount, QStringLiteral("BeforeLoadDFMValues"), false);
}

void TQorWebPPIteratorAfterLoadDFMValues::Execute(TQorTokenList& APasTokenList,
                                                  const TQorTokenList& ADFMTokenList, int& AIndex,
                                                  int& AIdentCount) {
  WriteObjectCalls(APasTokenList, ADFMTokenList, AIndex, AIdentCount, QStringLiteral("AfterLoadDFMValues"), false);
}

void TQorWebPPIteratorIsObjectLine::Execute(const TQorTokenList& ADFMTokenList, const TIsObjectLine& AIsObjectLine) {
  TQorIteratorCallbacks callbacks;
  callbacks.ObjectData = AIsObjectLine;
  Iterate(ADFMTokenList, callbacks);
}

}  // namespace qor::webpp
