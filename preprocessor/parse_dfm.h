// The form-file parser: a text or binary form file becomes a token list in
// which every string literal is one token, and the tests that classify one
// logical line of it (object, property, list, string list, collection).
#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "preprocessor/parse_custom.h"
#include "preprocessor/token_list.h"

namespace qor::webpp {

// A binary form file that cannot be converted to text.
QOR_DECLARE_EXCEPTION(EQorWebPPParseDFM, EQorWebPPParseCustom);

// Text that no text form file holds, at a row and column of the form file:
// whoever knows the form file's name reports it there, as the compiler
// reports a line.
class EQorWebPPFormTextAt : public EQorWebPPParseDFM {
 public:
  // AWhat and ADetail are joined by the place in the message.
  EQorWebPPFormTextAt(const std::string& AWhat, const std::string& ADetail, int ARow, int ACol)
      : EQorWebPPParseDFM(AWhat + " at row " + std::to_string(ARow) + ", column " + std::to_string(ACol) + ADetail),
        What(AWhat + ADetail), Row(ARow), Col(ACol) {}
  const char* ClassName() const noexcept override { return "EQorWebPPParseDFM"; }
  std::string What;
  int Row;
  int Col;
};

enum TQorObjectType : std::uint8_t { toeNothing = 0, toeObject = 1, toeInherited = 2, toeInline = 3 };

// An object line: object Button1: TButton; a component without a name has
// the class alone (object TMemo) and an empty instance name.
struct TQorDFMObjectData {
  QString FClassName;
  QString FInstanceName;
};

// A plain property line: the path as written and the value's tokens joined.
struct TQorDFMStandardData {
  QString FPropName;
  QString FValue;

  // FPropName, with "&" in front when it is a reserved word.
  QString GetCodePropName() const;
  // The bytes of a value written as {hex digits}.
  QByteArray GetValueBytes() const;
};

// A text in the form files' notation, read: literals with a doubled quote
// for a quote ('It''s'), character codes that stand for UTF-16 code units
// (#233, #$E9; an emoji is a pair of them), written against each other
// ('a'#13#10'b') or joined by plus signs, with white space, line breaks
// too, around a plus sign. Parts with only white space between them are
// two texts (two items of a list: ('a' 'b'), or 'a' and #66 on one line).
struct TQorFormText {
  QString Text;         // the code units the parts stand for
  qsizetype Begin = 0;  // where its first part begins
  bool Valid = false;   // one part or more, each complete, no plus sign left open
};

// Reads the text that begins at APos of ASource (after white space) and
// leaves APos behind it: at the first character outside a literal that is
// not of the notation (a closing parenthesis, the end of the source), or
// at a part with white space before it and no plus sign between (the next
// element of a list). A literal ends on its line. An invalid text leaves
// APos where reading stopped.
TQorFormText ReadFormText(QStringView ASource, qsizetype& APos);
// The same on a whole value: valid only when all of it is one text.
TQorFormText ReadFormText(QStringView AValue);

// A text as a Pascal string expression that the compiler reads back as the
// same UTF-16 code units: printable ASCII in literals, the quote doubled;
// other characters below 128 as decimal codes (#13); all others, surrogates
// alone or in pairs among them, as four hexadecimal digits (#$00E9), which
// the compiler reads as UTF-16 whatever codes stand beside them.
QString PascalTextOf(QStringView AText);

// The 64 reserved words that a property name written as code escapes.
extern const std::array<QStringView, 64> ReservedWords;
bool IsReservedWord(const QString& AWord);

// One element of a list in parentheses, read from the form's text: a text
// by the rule that reads every form text, or, where that rule cannot read
// it (a number, a name), what the form file writes there.
struct TQorFormListElement {
  QString Value;
  bool IsText = false;
};

// A list-valued property line: Prop = (a b c). The list borrows the tokens
// of the line list it was taken from; the form walker adds the elements.
class TQorArrayData {
 public:
  TQorArrayData() = default;
  const TQorTokenList& List() const { return FList; }
  TQorTokenList& List() { return FList; }
  const QString& PropName() const { return FPropName; }
  void SetPropName(const QString& AValue) { FPropName = AValue; }
  const std::vector<TQorFormListElement>& Elements() const { return FElements; }
  std::vector<TQorFormListElement>& Elements() { return FElements; }

 private:
  TQorTokenList FList;
  QString FPropName;
  std::vector<TQorFormListElement> FElements;
};

// One logical line of a form: its tokens that carry something, borrowed
// from the form's token list, which must not change while the line is used.
class TQorDFMLine {
 public:
  TQorDFMLine(const TQorTokenList* AList, const TQorTokenPtr* const* AItems, int ACount)
      : FList(AList), FItems(AItems), FCount(ACount) {}
  int Count() const { return FCount; }
  // EListError outside 0..Count-1.
  TQorToken* Items(int AIndex) const { return ItemPtr(AIndex).Token; }
  TQorTokenRef ItemPtr(int AIndex) const {
    if (AIndex < 0 || AIndex >= FCount) ThrowIndexError(AIndex);
    return {*FItems[AIndex], FList};
  }
  TQorToken* Last() const { return Items(FCount - 1); }
  // The form's token list, whose Data() is the form's text.
  const TQorTokenList* List() const { return FList; }
  int FindFirstValidToken(TQorToken*& AToken) const;

 private:
  [[noreturn]] static void ThrowIndexError(int AIndex);
  const TQorTokenList* FList;  // whose tokens these are
  const TQorTokenPtr* const* FItems;
  int FCount;
};

class TQorWebPPParseDFM : public TQorWebPPParseCustom {
 public:
  static const TQorWebPPParseDFM Class;

  // The text of a form file's bytes; a binary form (first byte 255) is
  // converted to the text form first.
  QString GetData(const QByteArray& AStream, const TextEncoding*& AEncoding) const override;
  using TQorWebPPParseCustom::GetData;
  // Inside braces (binary data) line breaks and blanks are dropped and the
  // digits join the last token; a dropped piece gives nullptr.
  TQorToken* AddToken(TQorTokenList& AList, const QString& AToken, int ACol, int ARow,
                      bool AInCurlyBracket) const override;
  std::span<const QChar> GetDelimiters() const override;
  // Splits with the delimiters above and runs the string passes on the
  // pieces before tokens are made: every literal comes out as begin quote,
  // one content token and end quote.
  void SplitText(TQorTokenList& AList, const QString& AData) const override;
  // Parse as the form walks take the tokens: white space outside literals
  // (never part of a logical line, its position never read) is one shared
  // token per distinct text, so that a big form holds far fewer tokens.
  // Lines, texts and positions of everything else are those of Parse.
  // With ASourceFile, every token names it as its source file (the form
  // file that generated code points back at), set as the token is made.
  std::unique_ptr<TQorTokenList> ParseForWalks(const QString& AData, const TextEncoding* AEncoding,
                                               const QStringList& ADefines = {},
                                               const TQorGetIncludeContent& AGetIncludeContent = {},
                                               const QString& ASourceFile = {}) const;

  // The class name at the end of the first line.
  static QString FindFormClassName(const TQorTokenList& AList);

  // Line tests on the non-white-space tokens of one logical line, held in
  // a list of their own or borrowed from the form's list.
  static bool IsObjectLine(const TQorTokenList& AList, TQorDFMObjectData& AData, TQorObjectType& AObjectType);
  static bool IsObjectLine(const TQorDFMLine& ALine, TQorDFMObjectData& AData, TQorObjectType& AObjectType);
  static bool IsStandardAssignLine(const TQorTokenList& AList, TQorDFMStandardData& AData);
  static bool IsStandardAssignLine(const TQorDFMLine& ALine, TQorDFMStandardData& AData);
  // AData is a new object when true, nullptr when false.
  static bool IsArrayAssignLine(const TQorTokenList& AList, std::unique_ptr<TQorArrayData>& AData);
  static bool IsArrayAssignLine(const TQorDFMLine& ALine, std::unique_ptr<TQorArrayData>& AData);
  static bool IsStringsLine(const TQorTokenList& AList, QString& AStringsName);
  static bool IsStringsLine(const TQorDFMLine& ALine, QString& AStringsName);
  static bool IsCollectionBeginLine(const TQorTokenList& AList, QString& ACollectionName);
  static bool IsCollectionBeginLine(const TQorDFMLine& ALine, QString& ACollectionName);
  static bool IsCollectionBeginEndLine(const TQorTokenList& AList);
  static bool IsCollectionBeginEndLine(const TQorDFMLine& ALine);
  static bool IsCollectionItemLine(const TQorTokenList& AList);
  static bool IsCollectionItemLine(const TQorDFMLine& ALine);
  static bool IsCollectionEndLine(const TQorTokenList& AList);
  static bool IsCollectionEndLine(const TQorDFMLine& ALine);
  static bool IsEndLine(const TQorTokenList& AList);
  static bool IsEndLine(const TQorDFMLine& ALine);

  // A token of exactly one apostrophe.
  static bool IsLoneQuote(const TQorToken& AToken) { return AToken.Token() == QLatin1String("'"); }

 private:
  static bool IsBinaryForm(const QByteArray& AStream);
};

}  // namespace qor::webpp
