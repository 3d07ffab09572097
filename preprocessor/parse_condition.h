// The tokenizer of IDE project Condition attributes: variable references,
// the operators == and !=, and quoted strings become single flagged tokens
// for the condition evaluator.
#pragma once

#include "preprocessor/parse_custom.h"

namespace qor::webpp {

class TQorWebPPParseCondition : public TQorWebPPParseCustom {
 public:
  static const TQorWebPPParseCondition Class;

  void Analyze(TQorTokenList& AList, const QStringList& ADefines,
               const TQorGetIncludeContent& AGetIncludeContent) const override;
};

}  // namespace qor::webpp
