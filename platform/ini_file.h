// An ini file read as a whole at once: sections and "key=value" lines, names
// compared without regard to case, values read unchanged (quotes included).
#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

#include "platform/exception.h"

namespace platform {

QOR_DECLARE_EXCEPTION(EIniFile, Exception);

class IniFile {
 public:
  IniFile() = default;
  // Reads the file; a missing file reads as empty. Throws EIniFile when the
  // file exists but cannot be read. A byte-order mark selects the encoding;
  // without one, text that is valid UTF-8 is read as UTF-8, other text in the
  // ANSI code page.
  explicit IniFile(const QString& AFileName);
  static IniFile FromBytes(const QByteArray& ABytes);

  const QString& FileName() const { return FFileName; }
  bool SectionExists(const QString& ASection) const;
  bool ValueExists(const QString& ASection, const QString& AKey) const;
  // The first value of the key; ADefault when the key is missing.
  QString ReadString(const QString& ASection, const QString& AKey, const QString& ADefault) const;
  // Decimal, or hexadecimal after "0x" or "$", with an optional sign, in the
  // range of a 32-bit integer (hexadecimal up to FFFFFFFF, wrapping); any
  // other text gives ADefault.
  int ReadInteger(const QString& ASection, const QString& AKey, int ADefault) const;
  // An integer: 0 false, any other true; no integer gives ADefault.
  bool ReadBool(const QString& ASection, const QString& AKey, bool ADefault) const;

  // The integer syntax of ReadInteger on its own.
  static bool ParseInteger(const QString& AText, int& AValue);

 private:
  struct Entry {
    QString Key;
    QString Value;
  };
  struct Section {
    QString Name;
    std::vector<Entry> Entries;
  };
  const Section* FindSection(const QString& ASection) const;
  void Parse(const QString& AText);

  QString FFileName;
  std::vector<Section> FSections;
};

}  // namespace platform
