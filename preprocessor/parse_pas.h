// The unit parser: class and routine nesting levels on top of the Pascal
// analysis, and the find-and-insert operations that give a form class its
// LoadDFMValues declaration, implementation and inherited call.
#pragma once

#include <QString>

#include "preprocessor/parse_custom.h"

namespace qor::webpp {

// Joins dotted names in uses clauses into one token (System.SysUtils).
void JoinDottedUses(TQorTokenList& AList);

class TQorWebPPParsePas : public TQorWebPPParseCustomPas {
 public:
  void Process(TQorTokenList& AList, const QStringList& ADefines,
               const TQorGetIncludeContent& AGetIncludeContent) const override;

  // Whether the token names a form file (the extension in {$R *.dfm}).
  virtual bool IsFormFile(const TQorToken& AToken) const = 0;
  // Removes the form-file resource directive with its line break.
  virtual void DeleteDFMLine(TQorTokenList& AList) const;
  // Makes the class declare `procedure LoadDFMValues; override;` in a
  // protected section; returns the index of its procedure keyword.
  virtual int ForceLoadDFMValues(TQorTokenList& AList, const TQorToken& AClassDefToken, int AIndex) const;
  // Makes the unit implement AClassName.LoadDFMValues; returns the index of
  // the implementation's procedure keyword.
  virtual int ForceLoadDFMValuesImpl(TQorTokenList& AList, const QString& AClassName, int AIndex) const;
  // Whether removing a unit from a uses clause takes its line breaks along.
  virtual bool RemoveLineBreaksInUses() const { return true; }

  // The class name token of the first declaration `AClassName = class(...)`
  // at AClassDefLevel, or -1 (AToken nullptr).
  static int FindClassDeclaration(const TQorTokenList& AList, const QString& AClassName, int AClassDefLevel,
                                  TQorToken*& AToken);
  // Makes the body of the routine whose header is at AIndex call the
  // inherited AToken; returns the index of the call (-1 without a body).
  static int ForceInheritedImpl(TQorTokenList& AList, int AIndex, const QString& AToken);

  // The searches the operations above rely on; -1 when nothing is found.
  static int FindLoadDFMValues(const TQorTokenList& AList, const TQorToken& AClassDefToken, int AIndex,
                               TQorToken*& AToken);
  static int FindLoadDFMValuesImpl(const TQorTokenList& AList, const QString& AClassName, int AIndex);
  static int FindProtectedDeclaration(const TQorTokenList& AList, const TQorToken& AClassDefToken, int AIndex,
                                      TQorToken*& AToken);
  static int FindPublicDeclaration(const TQorTokenList& AList, const TQorToken& AClassDefToken, int AIndex,
                                   TQorToken*& AToken);
  // The `end` that closes the class declaration AIndex lies in.
  static int FindClassEnd(const TQorTokenList& AList, const TQorToken& AClassDefToken, int AIndex);
  static int FindInheritedImpl(const TQorTokenList& AList, int AIndex, const QString& AToken);
  static int FindBeginImpl(const TQorTokenList& AList, int AIndex, TQorToken*& AToken);

  // The passes of Process.
  static void ExpandClassShorthands(TQorTokenList& AList);
  static void CalcClassDefLevels(TQorTokenList& AList);
  static void CalcFunctionLevels(TQorTokenList& AList);
  // The class name of the declaration whose `class` keyword is at AIndex,
  // or -1.
  static int FindClassName(const TQorTokenList& AList, int AIndex);
};
using TQorWebPPParsePasClass = const TQorWebPPParsePas*;

// The unit parser the generators use: form files end in "dfm".
class TQorWebPPParsePasDelphi : public TQorWebPPParsePas {
 public:
  static const TQorWebPPParsePasDelphi Class;
  bool IsFormFile(const TQorToken& AToken) const override;
};

}  // namespace qor::webpp
