// The expression tree of a .dproj Condition attribute: comparisons of quoted
// texts and variable references joined by and/or, evaluated with variables
// looked up through the project reader's callback.
#pragma once

#include <QString>

#include <functional>
#include <memory>

#include "platform/exception.h"

namespace qor::webpp {
class TQorTokenList;
}

namespace qor::web {

// A condition nested deeper than the evaluator takes.
QOR_DECLARE_EXCEPTION(EQorWebCompilerCondition, platform::Exception);

// Variable name to its value (a missing variable gives the empty text).
using TQorGetVariable = std::function<QString(const QString& AName)>;

// How deep operations may nest: a longer chain is refused with
// EQorWebCompilerCondition instead of exhausting the stack.
inline constexpr int QorMaxConditionDepth = 256;

class TCustomQorWebCompilerOperation {
 public:
  TCustomQorWebCompilerOperation() = default;
  virtual ~TCustomQorWebCompilerOperation() = default;
  TCustomQorWebCompilerOperation(const TCustomQorWebCompilerOperation&) = delete;
  TCustomQorWebCompilerOperation& operator=(const TCustomQorWebCompilerOperation&) = delete;

  virtual bool AsBoolean() const { return true; }
  virtual QString AsString() const { return {}; }

  // Plain tree data: the builder fills it; the node owns its operands.
  TQorGetVariable FGetVariable;
  std::unique_ptr<TCustomQorWebCompilerOperation> FLeft;
  std::unique_ptr<TCustomQorWebCompilerOperation> FRight;
};

class TQorWebCompilerOperationString : public TCustomQorWebCompilerOperation {
 public:
  QString AsString() const override { return FValue; }
  QString FValue;
};

// A reference such as $(Config): its value through FGetVariable, or its own
// text when there is no callback or no name.
class TQorWebCompilerOperationVariable : public TQorWebCompilerOperationString {
 public:
  QString AsString() const override;
};

class TQorWebCompilerOperationEquals : public TCustomQorWebCompilerOperation {
 public:
  bool AsBoolean() const override;
};

class TQorWebCompilerOperationNotEquals : public TQorWebCompilerOperationEquals {
 public:
  bool AsBoolean() const override { return !TQorWebCompilerOperationEquals::AsBoolean(); }
};

class TQorWebCompilerOperationAnd : public TCustomQorWebCompilerOperation {
 public:
  bool AsBoolean() const override;
};

class TQorWebCompilerOperationOr : public TCustomQorWebCompilerOperation {
 public:
  bool AsBoolean() const override;
};

// The tree of the tokens of AList; nullptr for a list without any valid
// token (an empty condition, or one side of an operator left empty). AList
// loses its enclosing parentheses. Throws EQorWebCompilerCondition when the
// tree would nest deeper than QorMaxConditionDepth.
std::unique_ptr<TCustomQorWebCompilerOperation> BuildOperation(webpp::TQorTokenList& AList,
                                                               const TQorGetVariable& AGetVariable);

// Whether the condition holds. An empty condition holds (as in MSBuild).
bool EvaluateCondition(const QString& ACondition, const TQorGetVariable& AGetVariable);

}  // namespace qor::web
