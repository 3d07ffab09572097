// Binary form files to their text form: a reader over the resource header
// and the object stream, writing the layout of the IDE's text form files
// (two blanks per level, CR LF, long strings continued with " +", binary
// data in braces, collections in angle brackets).
#include "preprocessor/dfm_binary.h"

#include <QLocale>
#include <QString>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/format.h"
#include "preprocessor/parse_dfm.h"
#include "preprocessor/rtl.h"

namespace qor::webpp {

namespace {

// Value types of the object stream.
enum TValueType : std::uint8_t {
  // Each enumerator is the byte that WriteValue switches on. vaNull (0) also ends lists and
  // collections, so an item can never have type 0.
  vaNull = 0, vaList = 1, vaInt8 = 2, vaInt16 = 3, vaInt32 = 4, vaExtended = 5, vaString = 6, vaIdent = 7,
  vaFalse = 8, vaTrue = 9, vaBinary = 10, vaSet = 11, vaLString = 12, vaNil = 13, vaCollection = 14,
  vaSingle = 15, vaCurrency = 16, vaDate = 17, vaWString = 18, vaInt64 = 19, vaUTF8String = 20, vaDouble = 21
};

// Filer flags in the low bits of a 0xF0 prefix byte of an object.
constexpr std::uint8_t ffInherited = 1;
// When this flag is set, an integer value follows the prefix byte: a type byte, then an int of
// that type, read by ReadInt.
constexpr std::uint8_t ffChildPos = 2;
constexpr std::uint8_t ffInline = 4;

// Deeper nesting than any form has; it keeps hostile input off the stack.
constexpr int MaxDepth = 200;
// The IDE's line length for strings and binary data.
constexpr int LineLength = 64;
// 32 bytes make 64 hex digits, so binary rows have the same width as string lines.
constexpr int BytesPerLine = 32;

const QString CrLf = QStringLiteral("\r\n");

// Fail never returns, so callers such as ReadInt need no return after it. AOffset is a byte
// position in the data.
[[noreturn]] void Fail(const QString& AReason, qsizetype AOffset) {
  throw EQorWebPPParseDFM(platform::Utf8(platform::FormatText(
      QStringLiteral("Invalid binary form file: %s at byte %d"), {AReason, QString::number(AOffset)})));
}

// Names in the stream are identifiers (property paths with dots); anything
// else would put foreign text into the generated code.
bool IsIdentifier(const QString& AText, bool AWithDots) {
  if (AText.isEmpty()) return false;
  // atStart is true before each dot-separated part. A part must start with a letter or underscore,
  // and digits may follow. "Font.Name" passes; "Font..Name" fails at the second dot, and "Font."
  // fails because the loop ends with atStart set.
  bool atStart = true;
  for (QChar c : AText) {
    if (c == u'.' && AWithDots && !atStart) {
      atStart = true;
      continue;
    }
    const bool letter = c == u'_' || c.isLetter();
    if (!(letter || (!atStart && c.isDigit()))) return false;
    atStart = false;
  }
  return !atStart;
}

// An 80-bit extended float to double.
double ExtendedToDouble(const std::uint8_t* ABytes) {
  // Bytes 0–7 are a little-endian 64-bit mantissa with an explicit integer bit; bytes 8–9 hold the
  // sign and a 15-bit exponent. For 1.0, the mantissa is 2^63 and the exponent is 16383, so ldexp
  // gives 2^63·2^-63 = 1.
  std::uint64_t mantissa = 0;
  for (int i = 7; i >= 0; --i) mantissa = (mantissa << 8) | ABytes[i];
  const unsigned exponentAndSign = ABytes[8] | (ABytes[9] << 8);
  const bool negative = (exponentAndSign & 0x8000) != 0;
  const int exponent = static_cast<int>(exponentAndSign & 0x7FFF);
  // The all-ones exponent (infinities included) becomes NaN, which FormatFloat then rejects.
  if (exponent == 0x7FFF) return std::nan("");
  // value = mantissa * 2^(exponent - 16383 - 63)
  const double value = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
  return negative ? -value : value;
}

// The reader makes a single pass: FPos only moves forward and text is appended to FOut. FData is
// held by reference and must outlive the reader.
class TBinaryFormReader {
 public:
  explicit TBinaryFormReader(const QByteArray& ABytes) : FData(ABytes) {}

  QString Convert() {
    // A header may lower FEnd, so every later read stays inside the declared object stream.
    SkipResourceHeader();
    if (FEnd - FPos < 4 || std::memcmp(FData.constData() + FPos, "TPF0", 4) != 0)
      Fail(QStringLiteral("no object stream signature"), FPos);
    FPos += 4;
    // The root object gets no indentation and depth 0. Bytes after its closing zero are not
    // examined.
    ReadObject(QString(), 0);
    return FOut;
  }

 private:
  // --- Bytes ------------------------------------------------------------------
  void Need(qsizetype ACount) {
    // Comparing against FEnd - FPos, rather than FPos + ACount, cannot overflow. Each read below
    // calls Need, so reads never go past FEnd.
    if (ACount < 0 || FEnd - FPos < ACount) Fail(QStringLiteral("unexpected end of data"), FPos);
  }
  std::uint8_t ReadByte() {
    Need(1);
    return static_cast<std::uint8_t>(FData[FPos++]);
  }
  std::uint8_t PeekByte() {
    Need(1);
    return static_cast<std::uint8_t>(FData[FPos]);
  }
  // The last byte is the most significant. Bytes 34 12 with ASize 2 give 0x1234. The result is
  // zero-extended; ReadInt adds the sign.
  std::uint64_t ReadLE(int ASize) {
    Need(ASize);
    std::uint64_t value = 0;
    for (int i = ASize - 1; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(FData[FPos + i]);
    FPos += ASize;
    return value;
  }
  QByteArrayView ReadBytes(qsizetype ACount) {
    Need(ACount);
    const QByteArrayView result(FData.constData() + FPos, ACount);
    FPos += ACount;
    return result;
  }
  // This is an unsigned 32-bit length. A failure reports the offset of the length field itself,
  // not the offset after it.
  qsizetype ReadLength() {
    const qsizetype at = FPos;
    const auto length = static_cast<qsizetype>(ReadLE(4));
    if (length > FEnd - FPos) Fail(QStringLiteral("length beyond the data"), at);
    return length;
  }

  // --- Header -------------------------------------------------------------------
  // 0xFF, the resource type, the name (0xFF and an ordinal, or a string
  // ending in 0), flags and the size of the object stream.
  void SkipResourceHeader() {
    if (PeekByte() != 0xFF) return;  // a bare object stream
    FPos += 1;
    // The resource type; the ordinal after 0xFF is skipped, as are the other header fields.
    ReadLE(2);
    if (PeekByte() == 0xFF) {
      FPos += 1;
      ReadLE(2);
    } else {
      while (ReadByte() != 0) {
      }
    }
    ReadLE(2);
    const auto size = static_cast<qsizetype>(ReadLE(4));
    // The size can only shrink FEnd. A size beyond the data leaves FEnd at the end of the array,
    // so Need still catches the shortfall.
    if (size < FEnd - FPos) FEnd = FPos + size;
  }

  // --- Values --------------------------------------------------------------------
  QString ReadShortText() {
    // The length byte limits the text to 255 bytes. Bytes are decoded as UTF-8 where valid,
    // otherwise as ANSI.
    const std::uint8_t length = ReadByte();
    const QByteArrayView bytes = ReadBytes(length);
    return IsValidUTF8(bytes) ? TextEncoding::UTF8()->Decode(bytes) : TextEncoding::ANSI()->Decode(bytes);
  }
  QString ReadName(bool AWithDots, bool AAllowEmpty = false) {
    const qsizetype at = FPos;
    QString name = ReadShortText();
    // An empty name is accepted only when AAllowEmpty is set, which ReadObject uses for an unnamed
    // object.
    if (!(AAllowEmpty && name.isEmpty()) && !IsIdentifier(name, AWithDots))
      Fail(QStringLiteral("invalid name"), at);
    return name;
  }
  std::int64_t ReadInt(std::uint8_t AType) {
    switch (AType) {
      // The signed cast sign-extends, so vaInt8 byte FF gives -1.
      case vaInt8: return static_cast<std::int8_t>(ReadLE(1));
      case vaInt16: return static_cast<std::int16_t>(ReadLE(2));
      case vaInt32: return static_cast<std::int32_t>(ReadLE(4));
      case vaInt64: return static_cast<std::int64_t>(ReadLE(8));
      default: Fail(QStringLiteral("integer expected"), FPos - 1);
    }
  }
  static bool IsIntType(std::uint8_t AType) {
    return AType == vaInt8 || AType == vaInt16 || AType == vaInt32 || AType == vaInt64;
  }

  // The C locale always uses '.' as the decimal point. FloatingPointShortest gives the shortest
  // text that reads back to the same double, for example 0.1 rather than 0.1000000000000000055.
  QString FormatFloat(double AValue) {
    if (!std::isfinite(AValue)) Fail(QStringLiteral("number out of range"), FPos);
    return QLocale::c().toString(AValue, 'g', QLocale::FloatingPointShortest);
  }

  static QString FormatCurrency(std::int64_t AValue) {
    const bool negative = AValue < 0;
    // The magnitude is negated in unsigned arithmetic, which stays defined for the smallest int64.
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(AValue) : static_cast<std::uint64_t>(AValue);
    // Currency is fixed point with four decimals. -12345 gives "1" and "2345", so "-1.2345". 50000
    // gives "5" with the fraction chopped to empty, so "5".
    QString text = QString::number(magnitude / 10000);
    QString fraction = QStringLiteral("%1").arg(magnitude % 10000, 4, 10, QLatin1Char('0'));
    while (fraction.endsWith(u'0')) fraction.chop(1);
    if (!fraction.isEmpty()) text += u'.' + fraction;
    return negative ? u'-' + text : text;
  }

  // A string in the IDE's notation: printable ASCII in quotes, everything
  // else (the apostrophe included) as #code; longer strings start on a line
  // of their own and continue with " +" between two literals.
  void WriteString(const QString& AText, const QString& AIndent) {
    if (AText.isEmpty()) {
      FOut += QStringLiteral("''");
      return;
    }
    // Continuation lines are indented two blanks deeper than the property.
    const QString nextLine = CrLf + AIndent + QStringLiteral("  ");
    if (AText.size() > LineLength) FOut += nextLine;
    const auto printable = [](QChar c) { return c.unicode() >= 32 && c.unicode() < 127 && c != u'\''; };
    const qsizetype n = AText.size();
    qsizetype i = 0;
    qsizetype lineStart = 0;
    // lineStart marks where the current output line began. With 100 printable characters, the
    // first literal takes 64, then " +" and a line break follow, and the second literal takes the
    // remaining 36.
    while (i < n) {
      if (printable(AText[i])) {
        const qsizetype j = i;
        do {
          ++i;
        } while (i < n && printable(AText[i]) && i - lineStart < LineLength);
        FOut += u'\'' + AText.mid(j, i - j) + u'\'';
        // Only a break between two literals joins again on reading.
        if (i - lineStart >= LineLength && i < n && printable(AText[i])) {
          FOut += QStringLiteral(" +") + nextLine;
          lineStart = i;
        }
      } else {
        // QString indexing yields UTF-16 units, so a character outside the BMP is written as two
        // #codes.
        FOut += u'#' + QString::number(AText[i].unicode());
        ++i;
      }
    }
  }

  // The data is read as a 4-byte length followed by the raw bytes. Each row of up to 32 bytes goes
  // on its own line in uppercase hex, and empty data gives "{}".
  void WriteBinary(const QString& AIndent) {
    const qsizetype length = ReadLength();
    const QByteArrayView bytes = ReadBytes(length);
    FOut += u'{';
    for (qsizetype i = 0; i < length; i += BytesPerLine) {
      FOut += CrLf + AIndent + QStringLiteral("  ");
      FOut += QString::fromLatin1(bytes.sliced(i, std::min<qsizetype>(BytesPerLine, length - i)).toByteArray().toHex().toUpper());
    }
    FOut += u'}';
  }

  // The value of type AType, without the line break that ends it.
  void WriteValue(std::uint8_t AType, const QString& AIndent, int ADepth) {
    // Lists and collections call back here one level deeper, so this guard limits recursion
    // through values.
    if (ADepth > MaxDepth) Fail(QStringLiteral("nesting too deep"), FPos);
    switch (AType) {
      case vaList: {
        FOut += u'(';
        for (std::uint8_t type = ReadByte(); type != vaNull; type = ReadByte()) {
          FOut += CrLf + AIndent + QStringLiteral("  ");
          WriteValue(type, AIndent + QStringLiteral("  "), ADepth + 1);
        }
        FOut += u')';
        break;
      }
      case vaInt8:
      case vaInt16:
      case vaInt32:
      case vaInt64: FOut += QString::number(ReadInt(AType)); break;
      // ReadBytes(10) has already checked the bounds before the pointer is used.
      case vaExtended: FOut += FormatFloat(ExtendedToDouble(reinterpret_cast<const std::uint8_t*>(ReadBytes(10).data()))); break;
      case vaSingle: {
        const auto bits = static_cast<std::uint32_t>(ReadLE(4));
        float value;
        // memcpy reinterprets the four bytes as an IEEE single without breaking aliasing rules.
        std::memcpy(&value, &bits, sizeof value);
        // The text form marks the type of singles and dates with a letter.
        FOut += FormatFloat(value) + u's';
        break;
      }
      case vaDouble:
      case vaDate: {
        const std::uint64_t bits = ReadLE(8);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        FOut += FormatFloat(value);
        if (AType == vaDate) FOut += u'd';
        break;
      }
      case vaCurrency: FOut += FormatCurrency(static_cast<std::int64_t>(ReadLE(8))); break;
      case vaString: {
        const std::uint8_t length = ReadByte();
        // vaString is always decoded as ANSI, unlike names, which try UTF-8 first.
        WriteString(TextEncoding::ANSI()->Decode(ReadBytes(length)), AIndent);
        break;
      }
      case vaLString: WriteString(TextEncoding::ANSI()->Decode(ReadBytes(ReadLength())), AIndent); break;
      case vaUTF8String: WriteString(TextEncoding::UTF8()->Decode(ReadBytes(ReadLength())), AIndent); break;
      case vaWString: {
        const qsizetype at = FPos;
        const auto length = static_cast<qsizetype>(ReadLE(4));
        // The length counts UTF-16 units. Halving the remaining bytes, rather than doubling the
        // length, avoids overflow.
        if (length > (FEnd - FPos) / 2) Fail(QStringLiteral("length beyond the data"), at);
        WriteString(TextEncoding::Utf16LE()->Decode(ReadBytes(length * 2)), AIndent);
        break;
      }
      case vaIdent: FOut += ReadName(true); break;
      case vaFalse: FOut += QStringLiteral("False"); break;
      case vaTrue: FOut += QStringLiteral("True"); break;
      case vaNil: FOut += QStringLiteral("nil"); break;
      case vaBinary: WriteBinary(AIndent); break;
      case vaSet: {
        FOut += u'[';
        bool first = true;
        while (PeekByte() != 0) {
          if (!first) FOut += QStringLiteral(", ");
          first = false;
          FOut += ReadName(false);
        }
        FPos += 1;
        FOut += u']';
        break;
      }
      case vaCollection: {
        FOut += u'<';
        for (std::uint8_t type = ReadByte(); type != vaNull; type = ReadByte()) {
          // An item may carry its index before its property list.
          if (IsIntType(type)) {
            // The index is read only to get past it; the text form does not show it.
            ReadInt(type);
            type = ReadByte();
          }
          if (type != vaList) Fail(QStringLiteral("collection item expected"), FPos - 1);
          FOut += CrLf + AIndent + QStringLiteral("  item") + CrLf;
          // Properties sit two blanks deeper than "item". Each property line ends with CR LF, so
          // "end" can follow directly.
          ReadPropList(AIndent + QStringLiteral("    "), ADepth + 1);
          FOut += AIndent + QStringLiteral("  end");
        }
        FOut += u'>';
        break;
      }
      default: Fail(QStringLiteral("unknown value type ") + QString::number(AType), FPos - 1);
    }
  }

  void ReadPropList(const QString& AIndent, int ADepth) {
    // A zero length byte ends the list, because no property name may be empty. The depth passes
    // through unchanged.
    while (PeekByte() != 0) {
      FOut += AIndent + ReadName(true) + QStringLiteral(" = ");
      WriteValue(ReadByte(), AIndent, ADepth);
      FOut += CrLf;
    }
    FPos += 1;
  }

  void ReadObject(const QString& AIndent, int ADepth) {
    if (ADepth > MaxDepth) Fail(QStringLiteral("nesting too deep"), FPos);
    std::uint8_t flags = 0;
    bool hasChildPos = false;
    std::int64_t childPos = 0;
    // Only a first byte with the high nibble 0xF0 is taken as a flags prefix; otherwise that byte
    // starts the class name.
    if ((PeekByte() & 0xF0) == 0xF0) {
      flags = ReadByte() & 0x0F;
      if (flags & ffChildPos) {
        hasChildPos = true;
        childPos = ReadInt(ReadByte());
      }
    }
    const QString className = ReadName(false);
    const QString objectName = ReadName(false, true);
    FOut += AIndent;
    // When both flags are set, inherited wins over inline.
    FOut += (flags & ffInherited) ? QStringLiteral("inherited ")
            : (flags & ffInline)  ? QStringLiteral("inline ")
                                  : QStringLiteral("object ");
    // Without a name, the object is written as "object TClass".
    if (!objectName.isEmpty()) FOut += objectName + QStringLiteral(": ");
    FOut += className;
    if (hasChildPos) FOut += QStringLiteral(" [") + QString::number(childPos) + u']';
    FOut += CrLf;
    const QString inner = AIndent + QStringLiteral("  ");
    ReadPropList(inner, ADepth);
    while (PeekByte() != 0) ReadObject(inner, ADepth + 1);
    FPos += 1;
    FOut += AIndent + QStringLiteral("end") + CrLf;
  }

  const QByteArray& FData;
  qsizetype FPos = 0;
  // FEnd is initialised from FData, which is declared first and is therefore already bound.
  qsizetype FEnd = FData.size();
  QString FOut;
};

}  // namespace

// Each call builds a fresh reader, so calls share no state. Exceptions raised by Fail reach the
// caller, and no partial text is returned.
QByteArray ConvertBinaryFormToText(const QByteArray& ABytes) {
  return TBinaryFormReader(ABytes).Convert().toUtf8();
}

}  // namespace qor::webpp
