// The project-file parser: the Pascal analysis with dotted unit names joined
// in uses clauses, so that the project's uses clause reads whole names.
#pragma once

#include "preprocessor/parse_custom.h"

namespace qor::webpp {

class TQorWebPPParseDpr : public TQorWebPPParseCustomPas {
 public:
  static const TQorWebPPParseDpr Class;

  void Process(TQorTokenList& AList, const QStringList& ADefines,
               const TQorGetIncludeContent& AGetIncludeContent) const override;
};

}  // namespace qor::webpp
