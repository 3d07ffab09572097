// The work pipeline: one build of an IDE project from start to finish. Reads
// the project and its options, completes the build parameters the caller
// left empty, runs the project generator in memory, compiles the result and
// copies the project's further files after a successful compile.
#pragma once

#include <QString>
#include <QStringList>

#include <any>
#include <functional>
#include <memory>

#include "compiler/build_enum.h"
#include "compiler/language.h"
#include "compiler/pas2js_nonide.h"
#include "preprocessor/parse_custom.h"
#include "preprocessor/row_col_data.h"

#include "preprocessor/execute_dpr.h"

namespace qor::web {

// The build parameters of Execute, named as the pipeline takes them: the
// compiler's options, which the compile gets whole, the project
// generation's, which the generator gets whole, and the pipeline's own. A
// value left empty, false or 0 is completed from the project and tool
// options.
struct TQorWorkParams : TQorCompileOptions, webpp::TQorGenerateOptions {
  QString AProjectFile;  // a .dpr, .dproj or .groupproj
  QString AIntermediateOutputDir;
  QString AConfig;
  bool AParseDprojFile = false;
  TQorCustomLanguage ALanguage = TQorCustomLanguage::tilEnglish;
  const QStringList* ACopyFiles = nullptr;
  // Handed to the compiler driver's constructor.
  std::any AData;
  TQorLogProc ALog;
};

// Makes the compiler driver of a build from the build's data.
using TQorPas2JSClass = std::function<std::unique_ptr<TQorWebCustomPas2JSNonIDE>(std::any AData)>;

// A three-number version read from a text: parts split at dots, a missing or
// non-numeric part counts 0.
struct TQorWorkVersion {
  int Major = 0;
  int Minor = 0;
  int Release = 0;
  static TQorWorkVersion Parse(const QString& AText);
  auto operator<=>(const TQorWorkVersion&) const = default;
};

// Used only through its one instance per class (Class); subclasses replace
// the three slots. Keeps no state between builds.
class TQorWebCustomWork {
 public:
  static const TQorWebCustomWork Class;

  constexpr TQorWebCustomWork() = default;
  virtual ~TQorWebCustomWork() = default;

  // --- Slots, in order ---------------------------------------------------------
  virtual TQorPas2JSClass GetPas2JSClass() const;
  virtual webpp::TQorWebPPExecuteDprClass GetExecuteDprClass(const QString& AProjectFile) const;
  // COM has nothing to initialize here; the slot is kept for the subclasses.
  virtual bool UseCoInitialize() const { return true; }

  // One build of a .dpr, .dproj or .groupproj (each project of a group in
  // turn). True when a project was compiled.
  bool Execute(TQorWorkParams AParams) const;

  // The include lookup the parsers call, as the compiler searches (the
  // parsers put the including unit's folder first, see IncludesOfUnit): an
  // absolute name is that file; a relative one is looked up in each include
  // folder, in the order the compiler gets them (AIncSearchPaths, ";"
  // between them, relative ones taken from AProjectFolder). A file is found
  // whatever the letter case of its name, with its editor content in place
  // of the disk's when the editor has it. A file that exists only in the
  // editor is not found: the compiler could not read it either.
  static webpp::TQorGetIncludeContent GetIncludeContent(const QString& AIncSearchPaths, const QString& AProjectFolder,
                                                        const webpp::TQorGetEditorContent& AGetEditorContent);
  // The project file a build uses for the given name.
  static QString ResolveProjectFile(const QString& AFileName);
  // The non-strict ";" split of a delimited parameter.
  static QStringList CreateDelimitedList(const QString& AText);
  // The Electron version of a build: the option, else the installed one,
  // never below 8.0.0.
  QString CalcElectronVersion(const QString& AOption) const;
  // "_major_minor_release" of QorVersion (1.0.0 when empty).
  static QString CalcVersion(const QString& AVersion);

 protected:
  bool InternalExecute(const QString& ADprName, TQorWorkParams AParams) const;
  bool CustomExecute(const QString& ADprName, const TQorWorkParams& AParams, QStringList& AJSUnits,
                     webpp::TQorContent& AServiceWorkerContent, const std::function<void()>& AAfterExecute) const;
};

}  // namespace qor::web
