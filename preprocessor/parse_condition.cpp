// The Condition tokenizer's passes.
#include "preprocessor/parse_condition.h"

namespace qor::webpp {

const TQorWebPPParseCondition TQorWebPPParseCondition::Class{};

namespace {

// True only when AIndex is inside the list and that token's text equals AText, so the passes can
// look ahead past the end without a separate bounds check.
bool IsText(const TQorTokenList& AList, int AIndex, QStringView AText) {
  return AIndex < AList.Count() && AList.Items(AIndex)->Token() == AText;
}

// Appends the texts of the ACount tokens after AIndex to the token at AIndex
// and deletes them.
void MergeFollowing(TQorTokenList& AList, int AIndex, int ACount) {
  TQorToken& token = *AList.Items(AIndex);
  for (int k = 1; k <= ACount; ++k) token.Extend(AList.Items(AIndex + k)->Token());
  AList.DeleteRange(AIndex + 1, ACount);
}

}  // namespace

void TQorWebPPParseCondition::Analyze(TQorTokenList& AList, const QStringList& ADefines,
                                      const TQorGetIncludeContent& AGetIncludeContent) const {
  TQorWebPPParseCustom::Analyze(AList, ADefines, AGetIncludeContent);
  // $(Name)
  for (int i = 0; i < AList.Count(); ++i) {
    // Needs four tokens "$", "(", a name, ")": for example $(Config) becomes one token "$(Config)"
    // flagged as a variable named "Config".
    if (IsText(AList, i, u"$") && IsText(AList, i + 1, u"(") && i + 2 < AList.Count() &&
        IsText(AList, i + 3, u")")) {
      // The name is read before the merge, which deletes the token at i + 2.
      const QString name = AList.Items(i + 2)->Token();
      MergeFollowing(AList, i, 3);
      AList.Items(i)->SetIsConditionVariable(true);
      AList.Items(i)->SetConditionVariableName(name);
    }
  }
  // ==
  for (int i = 0; i < AList.Count(); ++i) {
    if (IsText(AList, i, u"=") && IsText(AList, i + 1, u"=")) {
      // Two "=" tokens become one "=="; a lone "=" stays as it is.
      MergeFollowing(AList, i, 1);
      AList.Items(i)->SetIsConditionEqual(true);
    }
  }
  // !=
  for (int i = 0; i < AList.Count(); ++i) {
    if (IsText(AList, i, u"!") && IsText(AList, i + 1, u"=")) {
      MergeFollowing(AList, i, 1);
      AList.Items(i)->SetIsConditionNotEqual(true);
    }
  }
  // Quoted strings: the apostrophes go, the content is flagged.
  for (int i = 0; i < AList.Count(); ++i) {
    if (!IsText(AList, i, u"'")) continue;
    // Two adjacent apostrophes give one empty string token.
    if (IsText(AList, i + 1, u"'")) {
      TQorToken& empty = *AList.Items(i);
      empty.SetToken(QString());
      empty.SetIsConditionString(true);
      AList.Delete(i + 1);
    } else if (i + 1 < AList.Count() && IsText(AList, i + 2, u"'")) {
      AList.Delete(i + 2);
      AList.Delete(i);
      AList.Items(i)->SetIsConditionString(true);
    }
  }
}

}  // namespace qor::webpp
