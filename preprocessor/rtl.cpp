// Name comparers, UTF-8 structure check, encoding detection, read-only switch.
#include "preprocessor/rtl.h"

#include <QHashFunctions>
#include <QStringDecoder>
#include <QStringEncoder>

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/ansi_codepage.h"
#include "platform/core/ascii.h"
#include "platform/format.h"

namespace qor::webpp {

// Lowercasing is the single fold used by both Equals and GetHashCode below, so any two names that
// compare equal also hash alike.
QString FoldCase(const QString& AText) { return AText.toLower(); }

namespace {

// Both the stack-buffer path and the FoldCase path end here, so for an ASCII name they must
// produce the same folded characters, or the hash would disagree with Equals.
std::size_t HashOfFolded(QStringView AFolded) { return qHash(AFolded); }

// An empty view holds no code unit at or above 0x80, so it counts as ASCII.
bool IsAscii(QStringView AText) {
  for (const QChar c : AText)
    if (c.unicode() >= 0x80) return false;
  return true;
}

// Dictionaries of names ask on every lookup: plain ASCII names, nearly all
// of them, are folded in place instead of into a new string.
class CaseInsensitiveComparer final : public TQorStringComparer {
 public:
  // Takes the fast path only when both sides are pure ASCII. Then the lengths must match and the
  // characters are folded one at a time, with no new strings. Any non-ASCII side falls back to
  // comparing full FoldCase copies.
  bool Equals(const QString& ALeft, const QString& ARight) const override {
    if (IsAscii(ALeft) && IsAscii(ARight)) {
      if (ALeft.size() != ARight.size()) return false;
      for (qsizetype i = 0; i < ALeft.size(); ++i)
        if (platform::AsciiLower(ALeft.at(i).unicode()) != platform::AsciiLower(ARight.at(i).unicode())) return false;
      return true;
    }
    return FoldCase(ALeft) == FoldCase(ARight);
  }
  std::size_t GetHashCode(const QString& AValue) const override {
    // Only ASCII names of at most 128 code units are folded into the stack buffer. Longer or
    // non-ASCII names pay for a FoldCase copy.
    constexpr qsizetype Room = 128;
    if (AValue.size() <= Room && IsAscii(AValue)) {
      char16_t folded[Room];
      for (qsizetype i = 0; i < AValue.size(); ++i) folded[i] = platform::AsciiLower(AValue.at(i).unicode());
      return HashOfFolded(QStringView(folded, AValue.size()));
    }
    return HashOfFolded(FoldCase(AValue));
  }
};

// Makes "src" and "src/" the same key. Only a forward slash counts as the delimiter.
QString WithTrailingDelimiter(const QString& AName) {
  return AName.endsWith(QLatin1Char('/')) ? AName : AName + QLatin1Char('/');
}

class FolderComparer final : public TQorStringComparer {
 public:
  bool Equals(const QString& ALeft, const QString& ARight) const override {
    return FoldCase(WithTrailingDelimiter(ALeft)) == FoldCase(WithTrailingDelimiter(ARight));
  }
  std::size_t GetHashCode(const QString& AValue) const override {
    return HashOfFolded(FoldCase(WithTrailingDelimiter(AValue)));
  }
};

QString DecodeUtf8(QByteArrayView ABytes) { return QString::fromUtf8(ABytes); }

QString DecodeUtf16(QByteArrayView ABytes, QStringConverter::Encoding AEncoding) {
  // An odd trailing byte cannot form a code unit and is dropped.
  const QByteArrayView even = ABytes.first(ABytes.size() & ~qsizetype(1));
  // Stateless means no partial code unit or surrogate is carried over from one call to the next.
  QStringDecoder decoder(AEncoding, QStringConverter::Flag::Stateless);
  return decoder.decode(even);
}

QByteArray EncodeUtf16(const QString& AText, QStringConverter::Encoding AEncoding) {
  QStringEncoder encoder(AEncoding, QStringConverter::Flag::Stateless);
  return encoder.encode(AText);
}

}  // namespace

// A function-local static is built once, on first call, and lives until exit. Callers can
// therefore compare encodings by pointer.
const TextEncoding* TextEncoding::UTF8() {
  static const TextEncoding instance(Kind::Utf8);
  return &instance;
}
const TextEncoding* TextEncoding::Utf16LE() {
  static const TextEncoding instance(Kind::Utf16LE);
  return &instance;
}
const TextEncoding* TextEncoding::Utf16BE() {
  static const TextEncoding instance(Kind::Utf16BE);
  return &instance;
}
const TextEncoding* TextEncoding::ANSI() {
  static const TextEncoding instance(Kind::Ansi);
  return &instance;
}

QString TextEncoding::Name() const {
  switch (FKind) {
    case Kind::Utf8: return QStringLiteral("UTF-8");
    case Kind::Utf16LE: return QStringLiteral("UTF-16LE");
    case Kind::Utf16BE: return QStringLiteral("UTF-16BE");
    case Kind::Ansi: break;
  }
  // The Ansi case breaks out of the switch and takes the platform code page's name.
  return platform::AnsiCodePageName();
}

QByteArray TextEncoding::Preamble() const {
  switch (FKind) {
    case Kind::Utf8: return QByteArray("\xEF\xBB\xBF", 3);
    case Kind::Utf16LE: return QByteArray("\xFF\xFE", 2);
    case Kind::Utf16BE: return QByteArray("\xFE\xFF", 2);
    case Kind::Ansi: break;
  }
  return {};
}

QString TextEncoding::Decode(QByteArrayView ABytes) const {
  switch (FKind) {
    case Kind::Utf8: return DecodeUtf8(ABytes);
    case Kind::Utf16LE: return DecodeUtf16(ABytes, QStringConverter::Utf16LE);
    case Kind::Utf16BE: return DecodeUtf16(ABytes, QStringConverter::Utf16BE);
    case Kind::Ansi: break;
  }
  return platform::AnsiToString(ABytes);
}

QByteArray TextEncoding::Encode(const QString& AText) const {
  switch (FKind) {
    case Kind::Utf8: return AText.toUtf8();
    case Kind::Utf16LE: return EncodeUtf16(AText, QStringConverter::Utf16LE);
    case Kind::Utf16BE: return EncodeUtf16(AText, QStringConverter::Utf16BE);
    case Kind::Ansi: break;
  }
  return platform::StringToAnsi(AText);
}

IQorStringComparer TQorComparerFactory::GetCaseInsensitive() {
  static const IQorStringComparer instance = std::make_shared<CaseInsensitiveComparer>();
  return instance;
}

IQorStringComparer TQorComparerFactory::GetFolder() {
  static const IQorStringComparer instance = std::make_shared<FolderComparer>();
  return instance;
}

// Reads 8-byte words through memcpy, so unaligned data is read without undefined behaviour. High
// masks the top bit of each byte. For 70 bytes with the first high byte at 66: the first block
// passes (i=64), and no second block or word fits. The byte loop then stops at 66 and returns 66.
qsizetype AsciiPrefix(QByteArrayView ABytes) {
  const char* const data = ABytes.data();
  const qsizetype size = ABytes.size();
  const auto word = [data](qsizetype AAt) {
    std::uint64_t value;
    std::memcpy(&value, data + AAt, sizeof value);
    return value;
  };
  constexpr std::uint64_t High = 0x8080808080808080ull;
  // Blocks of 64 bytes while they are all ASCII, then words, then bytes.
  qsizetype i = 0;
  for (; i + 64 <= size; i += 64) {
    std::uint64_t any = 0;
    for (qsizetype k = 0; k < 64; k += 8) any |= word(i + k);
    // A block with a high byte ends the block scan. The word and byte loops then narrow down to
    // the exact byte.
    if ((any & High) != 0) break;
  }
  while (i + 8 <= size && (word(i) & High) == 0) i += 8;
  while (i < size && static_cast<unsigned char>(data[i]) < 0x80) ++i;
  return i;
}

bool IsValidUTF8(QByteArrayView ABytes) {
  // expected is the number of continuation bytes the current lead byte still owes.
  int expected = 0;
  const char* const data = ABytes.data();
  const qsizetype size = ABytes.size();
  for (qsizetype i = 0; i < size; ++i) {
    // Source text is mostly ASCII: runs of it are passed over at once.
    if (expected == 0) {
      // At this point i is either the end or a byte of at least 0x80. The loop's ++i steps past
      // that byte after it is examined.
      i += AsciiPrefix(ABytes.sliced(i));
      if (i == size) break;
    }
    const auto b = static_cast<unsigned char>(data[i]);
    if (expected > 0) {
      if (b < 0x80 || b > 0xBF) return false;
      --expected;
    } else if (b <= 0x7F) {
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      expected = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      expected = 2;
    } else if (b >= 0xF0 && b <= 0xF4) {
      expected = 3;
    } else {
      return false;  // stray continuation byte, C0, C1, F5..FF
    }
  }
  // A sequence cut off at the end makes the result false. Empty input is valid.
  return expected == 0;
}

// The return value is the number of BOM bytes a caller skips before decoding. Without a BOM, even
// empty input counts as UTF-8 with 0 bytes to skip.
int DetectEncoding(QByteArrayView ABytes, const TextEncoding*& AEncoding) {
  if (ABytes.startsWith(QByteArrayView("\xEF\xBB\xBF", 3))) {
    AEncoding = TextEncoding::UTF8();
    return 3;
  }
  if (ABytes.startsWith(QByteArrayView("\xFF\xFE", 2))) {
    AEncoding = TextEncoding::Utf16LE();
    return 2;
  }
  if (ABytes.startsWith(QByteArrayView("\xFE\xFF", 2))) {
    AEncoding = TextEncoding::Utf16BE();
    return 2;
  }
  AEncoding = IsValidUTF8(ABytes) ? TextEncoding::UTF8() : TextEncoding::ANSI();
  return 0;
}

void SetFileReadOnly(const QString& AFileName, bool AReadOnly) {
  const QByteArray path = AFileName.toUtf8();
  // An embedded NUL would silently cut the C string that stat and chmod receive.
  if (path.contains('\0'))
    throw EPathError("Illegal characters in path: " + platform::Utf8(AFileName));
  // PATH_MAX includes the terminating NUL, so the byte length must stay below it.
  if (path.size() >= PATH_MAX) throw EPathError("The specified path is too long: " + platform::Utf8(AFileName));
  struct stat info;
  // Any stat failure, not only a missing file, leaves the file untouched.
  if (::stat(path.constData(), &info) != 0) return;  // missing: nothing to do
  const mode_t writeBits = S_IWUSR | S_IWGRP | S_IWOTH;
  // Making a file read-only clears all three write bits, while clearing it sets only the owner's.
  // So 0666 becomes 0444, and then 0644.
  const mode_t mode = AReadOnly ? (info.st_mode & ~writeBits) : (info.st_mode | S_IWUSR);
  // st_mode also carries the file-type bits, and 07777 keeps only the permission and special bits
  // for chmod. chmod is not called when the mode is already right.
  if (mode != info.st_mode) ::chmod(path.constData(), mode & 07777);  // a refusal is ignored
}

}  // namespace qor::webpp
