// Condition trees: building from the condition tokenizer's list, evaluating.
#include "compiler/compiler_operation.h"

#include "platform/format.h"
#include "preprocessor/parse_condition.h"
#include "preprocessor/token_list.h"

namespace qor::web {

using webpp::TQorToken;
using webpp::TQorTokenList;

namespace {

// Quoted texts are values: a quoted "(" or "and" groups and joins nothing.
bool IsOpen(const TQorToken& AToken) { return !AToken.IsConditionString() && AToken.IsLeftRoundBracket(); }
bool IsClose(const TQorToken& AToken) { return !AToken.IsConditionString() && AToken.IsRightRoundBracket(); }

// Removes one pair of parentheses around the whole list, ignoring whitespace at either end. For
// "(a) and (b)" the first "(" closes before the end, so nothing is removed.
void StripOuterParentheses(TQorTokenList& AList) {
  int first = 0;
  while (first < AList.Count() && AList[first]->IsWhiteSpace()) ++first;
  int last = AList.Count() - 1;
  while (last > first && AList[last]->IsWhiteSpace()) --last;
  // With fewer than two non-blank tokens, or no bracket at either end, the list stays as it is.
  if (first >= last || !IsOpen(*AList[first]) || !IsClose(*AList[last])) return;
  // The closing parenthesis must be the one matching the first.
  int depth = 0;
  for (int i = first; i <= last; ++i) {
    if (IsOpen(*AList[i])) ++depth;
    if (IsClose(*AList[i]) && --depth == 0) {
      if (i != last) return;
      break;
    }
  }
  // An unbalanced list such as "((a)" never returns to depth 0 and is left as it is.
  if (depth != 0) return;
  // Deleting the last token before the first keeps the index of the first valid.
  AList.Delete(last);
  AList.Delete(first);
}

// and/or at depth 0 first; else a comparison at depth 0; -1 without either.
int FindOperator(const TQorTokenList& AList) {
  int comparison = -1;
  int depth = 0;
  for (int i = 0; i < AList.Count(); ++i) {
    const TQorToken& token = *AList[i];
    if (IsOpen(token)) {
      ++depth;
    } else if (IsClose(token)) {
      --depth;
    } else if (depth == 0 && !token.IsConditionString()) {
      // The first and/or at depth 0 wins. So "a and b or c" splits into a and "b or c", which
      // evaluates as a and (b or c).
      if (token.IsAnd() || token.IsOr()) return i;
      // Only the first comparison is kept, and it is used only when there is no and/or at depth 0.
      if (comparison < 0 && (token.IsConditionEqual() || token.IsConditionNotEqual())) comparison = i;
    }
  }
  return comparison;
}

std::unique_ptr<TCustomQorWebCompilerOperation> Build(TQorTokenList& AList, const TQorGetVariable& AGetVariable,
                                                      int ADepth) {
  // Each split passes ADepth + 1 to both sides, so a flat chain of operators grows one level
  // deeper per operator.
  if (ADepth > QorMaxConditionDepth) {
    throw EQorWebCompilerCondition(platform::Utf8(platform::FormatText(
        QStringLiteral("The condition is nested more than %s levels deep!"), {QString::number(QorMaxConditionDepth)})));
  }
  // Stripping comes first so that "(a and b)" can split at its inner "and", which would otherwise
  // sit at depth 1.
  StripOuterParentheses(AList);
  const int k = FindOperator(AList);
  std::unique_ptr<TCustomQorWebCompilerOperation> node;
  if (k < 0) {
    // A leaf; nothing valid at all leaves the operand absent.
    TQorToken* token = nullptr;
    // An empty side, such as the right side of "a and", gives nullptr; the parent's AsBoolean
    // handles absent operands.
    if (AList.FindFirstValidToken(token) < 0 || token == nullptr) return nullptr;
    std::unique_ptr<TQorWebCompilerOperationString> leaf;
    // Only tokens the tokenizer marked as variables resolve through the callback; every other leaf
    // keeps its literal text.
    if (token->IsConditionVariable()) {
      leaf = std::make_unique<TQorWebCompilerOperationVariable>();
    } else {
      leaf = std::make_unique<TQorWebCompilerOperationString>();
    }
    leaf->FValue = token->Token();
    node = std::move(leaf);
  } else {
    const TQorToken& op = *AList[k];
    if (op.IsAnd()) {
      node = std::make_unique<TQorWebCompilerOperationAnd>();
    } else if (op.IsOr()) {
      node = std::make_unique<TQorWebCompilerOperationOr>();
    } else if (op.IsConditionEqual()) {
      node = std::make_unique<TQorWebCompilerOperationEquals>();
    } else {
      node = std::make_unique<TQorWebCompilerOperationNotEquals>();
    }
    std::unique_ptr<TQorTokenList> left = AList.LeftSubList(k);
    std::unique_ptr<TQorTokenList> right = AList.RightSubList(k);
    node->FLeft = Build(*left, AGetVariable, ADepth + 1);
    node->FRight = Build(*right, AGetVariable, ADepth + 1);
  }
  // Every node gets the callback, but only variable leaves read it.
  node->FGetVariable = AGetVariable;
  return node;
}

}  // namespace

// Resolves only the first "$(...)" in the trimmed text: " $(Config) " asks the callback for
// "Config", and any text around the reference is dropped. Without a closing ")" or a callback, the
// untrimmed FValue is returned.
QString TQorWebCompilerOperationVariable::AsString() const {
  const QString text = FValue.trimmed();
  const qsizetype start = text.indexOf(QStringLiteral("$("));
  if (start >= 0 && FGetVariable) {
    const QString rest = text.mid(start + 2);
    const qsizetype end = rest.indexOf(u')');
    if (end >= 0) return FGetVariable(rest.left(end));
  }
  return FValue;
}

bool TQorWebCompilerOperationEquals::AsBoolean() const {
  // Two absent sides compare equal, while one absent side never does. So NotEquals with both sides
  // empty is false.
  if (!FLeft && !FRight) return true;
  if (!FLeft || !FRight) return false;
  const QString right = FRight->AsString();
  const QString left = FLeft->AsString();
  return left == right;
}

// An absent side drops out: "a and" evaluates as a alone, and with both sides absent the result is
// true.
bool TQorWebCompilerOperationAnd::AsBoolean() const {
  if (!FLeft && !FRight) return true;
  if (!FLeft) return FRight->AsBoolean();
  if (!FRight) return FLeft->AsBoolean();
  return FLeft->AsBoolean() && FRight->AsBoolean();
}

bool TQorWebCompilerOperationOr::AsBoolean() const {
  if (!FLeft && !FRight) return true;
  if (!FLeft) return FRight->AsBoolean();
  if (!FRight) return FLeft->AsBoolean();
  return FLeft->AsBoolean() || FRight->AsBoolean();
}

std::unique_ptr<TCustomQorWebCompilerOperation> BuildOperation(TQorTokenList& AList,
                                                               const TQorGetVariable& AGetVariable) {
  return Build(AList, AGetVariable, 0);
}

bool EvaluateCondition(const QString& ACondition, const TQorGetVariable& AGetVariable) {
  std::unique_ptr<TQorTokenList> list = webpp::TQorWebPPParseCondition::Class.Parse(ACondition, nullptr);
  const std::unique_ptr<TCustomQorWebCompilerOperation> root = BuildOperation(*list, AGetVariable);
  // A condition with no valid token builds no tree and so holds.
  return root ? root->AsBoolean() : true;
}

}  // namespace qor::web
