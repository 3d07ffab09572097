// The unit generator: turns one unit of an IDE project (with its form file,
// when one lies beside it) into a unit of the web framework, in memory, and
// leaves the generated text with its position map in the build's map list.
//
// Generator classes hold no state: each concrete class has one static const
// instance (`Class`), and a class reference is a pointer to it.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

#include "platform/exception.h"
#include "preprocessor/iterator.h"
#include "preprocessor/iterator_props.h"
#include "preprocessor/parse_custom.h"
#include "preprocessor/parse_pas.h"
#include "preprocessor/row_col_data.h"
#include "preprocessor/used_file.h"

namespace qor::webpp {

// A source file of the project that cannot be opened.
QOR_DECLARE_EXCEPTION(EFOpenError, platform::Exception);

// A form the program creates at start: Application.CreateForm(TForm1, Form1).
struct TQorCreatedForm {
  QString ClassName;  // TForm1
  QString Name;       // Form1, the variable that holds it
};
using TQorCreatedForms = std::vector<TQorCreatedForm>;

// A warning about a place in a source file (row and column from 1, 0 when
// none): the conversion goes on.
using TQorGeneratorWarning = std::function<void(const QString& AText, const QString& AFileName, int ARow, int ACol)>;

// The values every conversion of one build shares.
struct TQorExecuteUnitOptions {
  // Folder for generated units. Empty (what the live preview passes): no
  // generated file is read or written, and AWriteFile/AForceBuild do nothing.
  QString AUnitDestPath;
  // The HTML output folder: pictures of the form are written there.
  QString AHtmlDestPath;
  // With AUnitDestPath set: also write the generated unit there.
  bool AWriteFile = false;
  // Apply breakpoint statements after the conversion.
  bool ADebug = false;
  // Accepted for the callers; the conversion always runs.
  bool AForceBuild = false;
  // Receives the unit's generated text and position map; may be null.
  TQorRowColDataMetaList* ARowColMetaList = nullptr;
  QStringList ADefines;
  // Breakpoint positions per unit, used with ADebug; may be null.
  const TQorRowColDataMetaList* ABreakpoints = nullptr;
  TQorGetEditorContent AGetEditorContent;
  TQorGetIncludeContent AGetIncludeContent;
  // Folder listings read while looking for form files; a copy of the
  // options shares them, new options start without.
  std::shared_ptr<TQorFolderListings> AFolderListings = std::make_shared<TQorFolderListings>();
  // The classes that the project's forms put inline, folded and sorted: an
  // inherited component of one of them is a frame, whose own components are
  // reached through it.
  QStringList AFrameClasses;
  // The forms the program creates at start, in that order: a form's value
  // that names an object of a form created after it is not set, and
  // AWarning (when set) says so once per form.
  TQorCreatedForms ACreatedForms;
  TQorGeneratorWarning AWarning;
};

class TQorWebPPExecuteUnit {
 public:
  TQorWebPPExecuteUnit() = default;
  virtual ~TQorWebPPExecuteUnit() = default;
  TQorWebPPExecuteUnit(const TQorWebPPExecuteUnit&) = delete;
  TQorWebPPExecuteUnit& operator=(const TQorWebPPExecuteUnit&) = delete;

  // Converts the unit whose source is AUnitName (full path), read from its
  // unsaved editor content when there is one. AHeight and AWidth receive the
  // form's size; they are set only when the unit has a form file.
  bool Execute(const QString& AUnitName, const TQorExecuteUnitOptions& AOptions, int& AHeight,
               int& AWidth) const;
  // The same with the source's bytes; ASourcePath is the unit's folder.
  bool Execute(const QByteArray& AStream, const QString& ASourcePath, const QString& AUnitName,
               const TQorExecuteUnitOptions& AOptions, int& AHeight, int& AWidth) const;

  // The form file that belongs to the unit, or empty when there is none.
  QString FindFormFile(const QString& AUnitName, const QString& ASourcePath,
                       TQorFolderListings* AListings = nullptr) const;

  // The classes that the unit's form file puts inline (folded), none without
  // a form file or with one that cannot be read.
  QStringList InlineClasses(const QString& AUnitName, const TQorExecuteUnitOptions& AOptions) const;

  // --- Overridable steps, in slot order ----------------------------------------
  // Last change of the unit before the form's declarations are added.
  virtual void BeforeAddDeclarations(const QString& AClassName, TQorTokenList& APasTokenList,
                                     const TQorTokenList& ADFMTokenList) const;
  // The property statements of LoadDFMValues; the values that name objects
  // of other forms go to AReferences.
  virtual void AddProps(TQorTokenList& APasTokenList, const TQorTokenList& ADFMTokenList, bool ASpecialEvents,
                        int& AIndex, int& AIdentCount, const QString& AHtmlDestPath, const QString& AUnitName,
                        const TQorElementIdDictionary& ADict, int& AHeight, int& AWidth,
                        TQorFormReferences& AReferences) const;
  virtual QString GetDFMExtension() const;
  virtual TQorWebPPParsePasClass GetParsePasClass() const = 0;
  // Whether event properties become SetEvent calls.
  virtual bool GetSpecialEvents() const;
  // Unit names of uses clauses switched to the web framework's; with
  // ARenameControls, the list's RenameControls as well.
  virtual void RenameUnits(TQorTokenList& AList, bool ARenameControls = false) const;

 private:
  void ConvertUnit(TQorTokenList& APasTokenList, const QString& AFormFile, const QString& AUnitName,
                   const TQorExecuteUnitOptions& AOptions, int& AHeight, int& AWidth) const;
  void ConvertTokens(TQorTokenList& APasTokenList, const TQorTokenList* ADFMTokenList, const QString& AUnitName,
                     const TQorExecuteUnitOptions& AOptions, int& AHeight, int& AWidth) const;
};
using TQorWebPPExecuteUnitClass = const TQorWebPPExecuteUnit*;

class TQorWebPPExecuteUnitDelphi : public TQorWebPPExecuteUnit {
 public:
  static const TQorWebPPExecuteUnitDelphi Class;

  TQorWebPPParsePasClass GetParsePasClass() const override;
  bool GetSpecialEvents() const override;
  void RenameUnits(TQorTokenList& AList, bool ARenameControls = false) const override;
};

// The live preview's generator: the form unit is cut down to the form
// class's component fields and the form variable, so that the preview
// compiles without the unit's own code.
class TQorWebPPExecuteUnitDelphiPreview : public TQorWebPPExecuteUnitDelphi {
 public:
  static const TQorWebPPExecuteUnitDelphiPreview Class;

  void BeforeAddDeclarations(const QString& AClassName, TQorTokenList& APasTokenList,
                             const TQorTokenList& ADFMTokenList) const override;
  void AddProps(TQorTokenList& APasTokenList, const TQorTokenList& ADFMTokenList, bool ASpecialEvents,
                int& AIndex, int& AIdentCount, const QString& AHtmlDestPath, const QString& AUnitName,
                const TQorElementIdDictionary& ADict, int& AHeight, int& AWidth,
                TQorFormReferences& AReferences) const override;
};

// The bytes of a generated text as the compiler is served them: UTF-8
// without byte-order mark, whatever the source's encoding. The compiler
// library here reads text that is no UTF-8 as UTF-8 all the same (it knows
// no ANSI code page) and reads no UTF-16 at all.
QByteArray EncodeGenerated(const QString& AText);
// Reads a whole file; EFOpenError when it cannot be opened or read.
QByteArray ReadFileBytes(const QString& AFileName);
// Writes a whole file (created or replaced); EFCreateError on failure.
void WriteFileBytes(const QString& AFileName, const QByteArray& AData);

}  // namespace qor::webpp
