// The project-file parser.
#include "preprocessor/parse_dpr.h"

#include "preprocessor/parse_pas.h"

namespace qor::webpp {

const TQorWebPPParseDpr TQorWebPPParseDpr::Class{};

void TQorWebPPParseDpr::Process(TQorTokenList& AList, const QStringList& ADefines,
                                const TQorGetIncludeContent& AGetIncludeContent) const {
  // Only the shared Pascal passes run here, without the unit parser's class and routine levels.
  TQorWebPPParseCustomPas::Process(AList, ADefines, AGetIncludeContent);
  // Runs last, on the finished token list: between each uses and its semicolon, each full stop and
  // the part after it join the token before.
  JoinDottedUses(AList);
}

}  // namespace qor::webpp
