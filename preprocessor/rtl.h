// Small file and text services shared by the pre-processor and the
// live-preview server: name comparers for dictionaries, UTF-8 structure
// check, encoding detection of source files, the read-only switch.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <memory>
#include <unordered_map>

#include "platform/exception.h"

namespace qor::webpp {

// A path the file functions refuse (embedded NUL, too long).
QOR_DECLARE_EXCEPTION(EPathError, platform::Exception);

// The one case fold of file, folder and unit names: used for equality and
// for hashing alike, so that equal names always hash alike.
QString FoldCase(const QString& AText);

// A text encoding: one of four shared singletons, never freed. A null
// pointer stands for "no encoding" (lists that hold borrowed tokens).
class TextEncoding {
 public:
  enum class Kind { Utf8, Utf16LE, Utf16BE, Ansi };

  static const TextEncoding* UTF8();
  static const TextEncoding* Utf16LE();
  static const TextEncoding* Utf16BE();
  static const TextEncoding* ANSI();

  Kind GetKind() const { return FKind; }
  // "UTF-8", "UTF-16LE", "UTF-16BE" or the ANSI code page's name.
  QString Name() const;
  // The byte-order mark of this encoding (empty for the ANSI code page).
  QByteArray Preamble() const;
  // Bytes (without byte-order mark) to text; malformed input never throws:
  // invalid UTF-8 sequences become U+FFFD, an odd trailing UTF-16 byte is
  // dropped.
  QString Decode(QByteArrayView ABytes) const;
  // Text to bytes, without byte-order mark.
  QByteArray Encode(const QString& AText) const;

  TextEncoding(const TextEncoding&) = delete;
  TextEncoding& operator=(const TextEncoding&) = delete;

 private:
  explicit TextEncoding(Kind AKind) : FKind(AKind) {}
  Kind FKind;
};

// Equality comparer of strings for hash dictionaries; held by reference
// count like the dictionaries that use it.
class TQorStringComparer {
 public:
  virtual ~TQorStringComparer() = default;
  virtual bool Equals(const QString& ALeft, const QString& ARight) const = 0;
  virtual std::size_t GetHashCode(const QString& AValue) const = 0;
};
using IQorStringComparer = std::shared_ptr<const TQorStringComparer>;

class TQorComparerFactory {
 public:
  // File and unit names: equal when their folded forms are equal.
  static IQorStringComparer GetCaseInsensitive();
  // Folder names: a trailing "/" is added where missing, then compared
  // ignoring case.
  static IQorStringComparer GetFolder();
};

// Adapters that let std::unordered_map use a comparer. Default-constructed,
// they use the case-insensitive comparer.
struct TQorComparerHash {
  IQorStringComparer Comparer = TQorComparerFactory::GetCaseInsensitive();
  std::size_t operator()(const QString& AValue) const { return Comparer->GetHashCode(AValue); }
};
struct TQorComparerEqual {
  IQorStringComparer Comparer = TQorComparerFactory::GetCaseInsensitive();
  bool operator()(const QString& ALeft, const QString& ARight) const {
    return Comparer->Equals(ALeft, ARight);
  }
};

// A dictionary keyed by names; case-insensitive unless made with another
// comparer through MakeStringDictionary.
template <class TValue>
using TQorStringDictionary = std::unordered_map<QString, TValue, TQorComparerHash, TQorComparerEqual>;

template <class TValue>
TQorStringDictionary<TValue> MakeStringDictionary(const IQorStringComparer& AComparer) {
  return TQorStringDictionary<TValue>(0, TQorComparerHash{AComparer}, TQorComparerEqual{AComparer});
}

// Whether the bytes have the structure of UTF-8 (lead and continuation
// bytes only; overlong forms and encoded surrogates pass).
bool IsValidUTF8(QByteArrayView ABytes);
// The length of the run of ASCII bytes ABytes begins with.
qsizetype AsciiPrefix(QByteArrayView ABytes);

// The encoding of a whole file's bytes and the length of its byte-order
// mark: BOM first, else UTF-8 when the bytes are valid UTF-8, else the ANSI
// code page.
int DetectEncoding(QByteArrayView ABytes, const TextEncoding*& AEncoding);

// Sets or clears the read-only state of an existing file: all write bits
// cleared, or the owner's write bit set; other mode bits stay. A missing
// file, or a refused change, changes nothing. Raises EPathError for a path
// that no file function accepts.
void SetFileReadOnly(const QString& AFileName, bool AReadOnly);

}  // namespace qor::webpp
