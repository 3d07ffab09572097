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

#include "preprocessor/parse_custom.h"
#include "preprocessor/token_list.h"

namespace qor::webpp {

// A binary form file that cannot be converted to text.
QOR_DECLARE_EXCEPTION(EQorWebPPParseDFM, EQorWebPPParseCustom);

enum TQorObjectType : std::uint8_t { toeNothing = 0, toeObject = 1, toeInherited = 2, toeInline = 3 };

// An object line: object Button1: TButton.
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

// The 64 reserved words that a property name written as code escapes.
extern const std::array<QStringView, 64> ReservedWords;
bool IsReservedWord(const QString& AWord);

// A list-valued property line: Prop = (a b c). The list borrows the tokens
// of the line list it was taken from.
class TQorArrayData {
 public:
  TQorArrayData() = default;
  const TQorTokenList& List() const { return FList; }
  TQorTokenList& List() { return FList; }
  const QString& PropName() const { return FPropName; }
  void SetPropName(const QString& AValue) { FPropName = AValue; }

 private:
  TQorTokenList FList;
  QString FPropName;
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

  // The class name at the end of the first line.
  static QString FindFormClassName(const TQorTokenList& AList);

  // Line tests on the non-white-space tokens of one logical line.
  static bool IsObjectLine(const TQorTokenList& AList, TQorDFMObjectData& AData, TQorObjectType& AObjectType);
  static bool IsStandardAssignLine(const TQorTokenList& AList, TQorDFMStandardData& AData);
  // AData is a new object when true, nullptr when false.
  static bool IsArrayAssignLine(const TQorTokenList& AList, std::unique_ptr<TQorArrayData>& AData);
  static bool IsStringsLine(const TQorTokenList& AList, QString& AStringsName);
  static bool IsCollectionBeginLine(const TQorTokenList& AList, QString& ACollectionName);
  static bool IsCollectionBeginEndLine(const TQorTokenList& AList);
  static bool IsCollectionItemLine(const TQorTokenList& AList);
  static bool IsCollectionEndLine(const TQorTokenList& AList);
  static bool IsEndLine(const TQorTokenList& AList);

  // A token of exactly one apostrophe.
  static bool IsLoneQuote(const TQorToken& AToken) { return AToken.Token() == QLatin1String("'"); }

 private:
  static bool IsBinaryForm(const QByteArray& AStream);
};

}  // namespace qor::webpp
