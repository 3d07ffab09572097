// The property statements of a form's LoadDFMValues: the form's and each
// component's name, parent, plain values, events, string lists,
// collections, list values and pictures (written as files into the HTML
// output folder and loaded from there).
#pragma once

#include <QString>

#include <vector>

#include "preprocessor/iterator.h"

namespace qor::webpp {

// A value of a form that names an object through another
// (DataModule2.DataSource1, UData.DataModule2.DataSource1): the statement
// that sets it runs only when every object it goes through exists.
struct TQorFormReference {
  QString Property;       // Component.Property, or the form's own property
  QString Value;          // as the form file writes it
  QString Object;         // the first object it goes through, behind a unit name
  TQorFormOrigin Origin;  // of its line in the form file
};
using TQorFormReferences = std::vector<TQorFormReference>;

class TQorWebPPIteratorProps : public TQorWebPPIterator {
 public:
  static const TQorWebPPIteratorProps Class;

  TQorWebPPIteratorProps() = default;
  virtual ~TQorWebPPIteratorProps() = default;
  TQorWebPPIteratorProps(const TQorWebPPIteratorProps&) = delete;
  TQorWebPPIteratorProps& operator=(const TQorWebPPIteratorProps&) = delete;

  // Writes the statements at AIndex with the level AIdentCount; pictures go
  // to AHtmlDestPath as AUnitName.<names>.<ext>. Index, level and the size
  // found (0 when none) are handed back when the walk completes, and the
  // values that name objects of other forms or data modules to AReferences
  // (unless null), each set only when those exist: the preview creates no
  // form but its own, and a program may create a form before the one whose
  // objects it names.
  void Execute(TQorTokenList& APasTokenList, const TQorTokenList& ADFMTokenList, bool ASpecialEvents, int& AIndex,
               int& AIdentCount, const QString& AHtmlDestPath, const QString& AUnitName,
               const TQorElementIdDictionary& ADict, int& AHeight, int& AWidth,
               TQorFormReferences* AReferences = nullptr) const;

  // Called just before an event assignment is written.
  virtual void BeforeSetEvent(TQorTokenList& AList, int& AIndex) const;
};

// The preview's statements: event assignments are commented out, since the
// preview unit has no event handlers.
class TQorWebPPIteratorPropsPreview : public TQorWebPPIteratorProps {
 public:
  static const TQorWebPPIteratorPropsPreview Class;

  void BeforeSetEvent(TQorTokenList& AList, int& AIndex) const override;
};

// Whether a form value names an object through another (DataModule2.
// DataSource1, MainForm.actSave, Frame1.Edit1): a dotted name, which no
// text, number or enumeration value is.
bool IsReferenceThroughObject(const QString& AValue);

// Properties that are never written (design-time values); TextHeight only
// for the form itself (AClassName "TForm").
bool IsSkippedProperty(const QString& AClassName, const QString& APropName);

// The file extension of a picture class (compared in lower case) and
// whether the class's data begins with a 4-byte length to drop; false for a
// class that is not supported.
bool GetImageExtension(const QString& AClassName, QString& AExtension, bool& AStripHeader);

}  // namespace qor::webpp
