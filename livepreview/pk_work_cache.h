// What the tray program keeps from one preview build to the next: the
// converted result of each unit with a fingerprint of everything the
// conversion read, and the fingerprints of the units whose scripts the
// compiler wrote, so that a rebuild converts and compiles only what changed;
// and one reference of the compiler library, so that it is loaded once.
#pragma once

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

#include "compiler/libpas2jsintf.h"
#include "compiler/pas2js.h"
#include "preprocessor/execute_dpr.h"
#include "preprocessor/row_col_data.h"
#include "preprocessor/rtl.h"

namespace qor::pk {

// The converted units of earlier builds.
class TQorPkUnitCache {
 public:
  // Converts the unit with the class, or, when nothing the last conversion
  // of it read has changed since (its source, its form file, its includes,
  // their editor contents) and the build's settings are the same, hands
  // back that conversion's text, position map and form size.
  void Convert(webpp::TQorWebPPExecuteUnitClass AClass, const QString& AUnitName,
               const webpp::TQorExecuteUnitOptions& AOptions, int& AHeight, int& AWidth);
  // The function the project generator takes in place of the unit generator,
  // once per build: the conversions that the previous build did not use (a
  // unit taken out of the project) are dropped.
  webpp::TQorConvertUnit ConvertFunction();
  // How many units' conversions are kept.
  std::size_t Kept() const { return FEntries.size(); }
  // How many units were really converted so far.
  int Conversions() const { return FConversions; }
  // The time spent in Convert so far (checks included), in seconds.
  double Seconds() const { return FSeconds; }
  void Clear() { FEntries.clear(); }

 private:
  // One thing a conversion read, and a fingerprint of what it was.
  struct Input {
    enum class Kind { Source, Form, Editor, Include } Source;
    QString FileName;
    QByteArray Fingerprint;  // empty: there was nothing
  };
  struct Entry {
    QByteArray Settings;
    std::vector<Input> Inputs;
    // What the conversion filed in the build's list, under the names it
    // chose: a unit's text goes under the `.pas` name, whatever the project
    // calls the unit's file (the driver finds it there for a `.pp` file).
    std::vector<std::pair<QString, webpp::TQorRowColDataList>> Results;
    // The files it wrote (pictures), by name and bytes.
    std::vector<std::pair<QString, QByteArray>> Written;
    bool HasSize = false;
    int Height = 0;
    int Width = 0;
    // The last build that used it.
    int Build = 0;
  };
  static QByteArray Fingerprint(const std::optional<QByteArray>& ABytes);
  static QByteArray ReadInput(webpp::TQorWebPPExecuteUnitClass AClass, const Input& AInput,
                              const webpp::TQorExecuteUnitOptions& AOptions);
  static QByteArray Settings(webpp::TQorWebPPExecuteUnitClass AClass, const webpp::TQorExecuteUnitOptions& AOptions);
  static bool Unchanged(webpp::TQorWebPPExecuteUnitClass AClass, const Entry& AEntry,
                        const webpp::TQorExecuteUnitOptions& AOptions);

  webpp::TQorStringDictionary<Entry> FEntries;
  int FConversions = 0;
  double FSeconds = 0;
  int FBuild = 0;
};

class TQorPkBuildCache {
 public:
  // The fingerprints of the generated units whose scripts were written.
  web::TQorCompiledUnits& CompiledUnits() { return FCompiledUnits; }
  TQorPkUnitCache& Units() { return FUnits; }
  // Keeps the compiler library that the builds load for the compiler
  // option loaded from now on, so that it is loaded once. When the option
  // names another library than the one kept, that one is let go and the
  // new one loaded (between builds, so no compiler instance is left). A
  // library that does not load is left to the build, which reports it, and
  // is tried again at the next one.
  void KeepLibraryLoaded(const QString& ACompilerBin);

 private:
  web::TQorCompiledUnits FCompiledUnits;
  TQorPkUnitCache FUnits;
  web::TPas2JSLibraryReference FLibrary;
};

}  // namespace qor::pk
