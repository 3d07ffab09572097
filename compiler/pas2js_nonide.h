// The compiler driver as the work pipeline calls it: takes all build
// parameters, wraps the caller's log into the message procedure and maps the
// compiler's JSON messages back to the units the developer wrote.
#pragma once

#include <QString>

#include "compiler/pas2js.h"

namespace qor::web {

class TQorWebCustomPas2JSNonIDE : public TQorWebCustomPas2JS {
 public:
  using TQorWebCustomPas2JS::TQorWebCustomPas2JS;

  void Execute(const QStringList& AWebUnits, QStringList& AJSUnits, webpp::TQorWebPPParsePasClass AParser,
               const webpp::TQorFileNameStream& ADestStream, webpp::TQorRowColDataMetaList* ARowColMetaList,
               const TQorPas2JSParams& AParams, const TQorLogProc& ALog, const TQorAfterCompile& AAfterCompile);

  // The message procedure over the caller's log: drops information other
  // than "Compiling", labels tool steps, prefixes the position.
  static TQorCompilerMessageProc MakeMessageProc(const TQorLogProc& ALog);

  void ParseMessage(QString& AText, const webpp::TQorRowColDataMetaList* AList, QString& AFileName, int& AKind,
                    int& ACol, int& ALine) const override;
};

}  // namespace qor::web
