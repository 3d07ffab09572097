// The preview's compiler driver: shows the compiler the unsaved editor
// contents as files of their folders. Also holds the two dictionaries of
// the tray program's form that the preview build reads and writes.
#pragma once

#include <QDateTime>
#include <QString>

#include <memory>

#include "compiler/pas2js_nonide.h"
#include "preprocessor/rtl.h"

namespace qor::pk {

// One unsaved editor buffer: its text and the date-time the editor gave it.
struct TQorPkEditorContent {
  QString Text;
  QDateTime Date;
};

// File name -> unsaved editor buffer (names compared without regard to case).
using TQorPkContentDict = webpp::TQorStringDictionary<TQorPkEditorContent>;
// File name -> date-time recorded for it at the last build.
using TQorPkFileDict = webpp::TQorStringDictionary<QDateTime>;

// The date-time that stands for "no file" (the platform's zero date-time).
QDateTime ZeroDateTime();

// What a preview build hands its compiler driver: the editor contents and
// the record of compiled units that the tray program keeps between builds.
struct TQorPkBuildData {
  const TQorPkContentDict* Content = nullptr;
  web::TQorCompiledUnits* CompiledUnits = nullptr;
};

class TQorPkPas2JS : public web::TQorWebCustomPas2JSNonIDE {
 public:
  // AData holds a TQorPkBuildData, a `const TQorPkContentDict*` or nothing.
  explicit TQorPkPas2JS(std::any AData = {});

 protected:
  std::unique_ptr<web::TQorFolderDict> CreateFolderDict() override;
};

}  // namespace qor::pk
