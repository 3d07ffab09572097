// Helpers of the form-file tests: parsing a form text, cutting it into
// logical lines as the walker does, and building binary form files.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "preprocessor/parse_dfm.h"
#include "tests/preprocessor/token_fixture.h"  // PrintTo for QString

namespace qor::webpp::test {

inline QString DfmFixturePath(const QString& AName) { return QStringLiteral(QOR_FIXTURES_DIR "/dfm/") + AName; }

inline QByteArray ReadDfmFixture(const QString& AName) {
  QFile file(DfmFixturePath(AName));
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("missing fixture " + AName.toStdString());
  return file.readAll();
}

// A form text with CR LF line breaks from one written with \n.
inline QString Crlf(QString AText) { return AText.replace(QLatin1String("\n"), QLatin1String("\r\n")); }

inline std::unique_ptr<TQorTokenList> ParseDfm(const QString& AText) {
  return TQorWebPPParseDFM::Class.Parse(AText, TextEncoding::UTF8());
}

// The logical lines of a form list, as the walker takes them.
inline std::vector<std::unique_ptr<TQorTokenList>> DfmLines(const TQorTokenList& AList) {
  std::vector<std::unique_ptr<TQorTokenList>> lines;
  int index = 0;
  for (;;) {
    int end = index;
    auto line = AList.GetAllNonWhiteSpaceTokenForADFMLine(index, end);
    if (line->Count() == 0) break;
    index = end;
    lines.push_back(std::move(line));
  }
  return lines;
}

inline QStringList TokenTexts(const TQorTokenList& AList) {
  QStringList result;
  for (int i = 0; i < AList.Count(); ++i) result.append(AList.Items(i)->Token());
  return result;
}

// Builds the bytes of a binary form file.
class TBinaryBuilder {
 public:
  TBinaryBuilder& U8(int AValue) {
    FBytes.append(static_cast<char>(AValue & 0xFF));
    return *this;
  }
  TBinaryBuilder& LE(std::uint64_t AValue, int ASize) {
    for (int i = 0; i < ASize; ++i) U8(static_cast<int>((AValue >> (8 * i)) & 0xFF));
    return *this;
  }
  TBinaryBuilder& Raw(const QByteArray& ABytes) {
    FBytes.append(ABytes);
    return *this;
  }
  // A length byte and the bytes.
  TBinaryBuilder& Short(const QByteArray& AText) { return U8(static_cast<int>(AText.size())).Raw(AText); }
  // A property name and its value type.
  TBinaryBuilder& Prop(const QByteArray& AName, int AType) { return Short(AName).U8(AType); }
  const QByteArray& Bytes() const { return FBytes; }

  // The resource header and signature in front of an object stream.
  static QByteArray Resource(const QByteArray& AObjectStream, const QByteArray& AName = "TFORM1") {
    TBinaryBuilder header;
    header.U8(0xFF).LE(10, 2).Raw(AName).U8(0).LE(0x1030, 2).LE(static_cast<std::uint64_t>(AObjectStream.size() + 4), 4);
    return header.Bytes() + "TPF0" + AObjectStream;
  }

 private:
  QByteArray FBytes;
};

}  // namespace qor::webpp::test
