/*
 * Loads an ini text into memory all at once, from a file or from bytes, and answers lookups on it.
 * The constructor and FromBytes both decode the bytes to text and pass it to Parse, which fills a
 * list of sections, each holding its key/value entries in file order. Every lookup goes through
 * FindSection and then scans the entries with a case-insensitive compare, so the first match wins.
 * ReadInteger and ReadBool build on ReadString and ParseInteger.
 */
#include "platform/ini_file.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <limits>

#include "platform/ansi_codepage.h"
#include "platform/format.h"

namespace platform {

namespace {

// A byte-order mark is checked first and stripped. Without one, a strict UTF-8 decode is tried,
// and any error makes the whole text be read again in the ANSI code page.
QString Decode(const QByteArray& bytes) {
  const QByteArrayView view(bytes);
  if (bytes.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(view.sliced(3));
  if (bytes.startsWith("\xFF\xFE")) return QStringDecoder(QStringDecoder::Utf16LE)(view.sliced(2));
  if (bytes.startsWith("\xFE\xFF")) return QStringDecoder(QStringDecoder::Utf16BE)(view.sliced(2));
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString text = utf8(view);
  return utf8.hasError() ? AnsiToString(view) : text;
}

bool SameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

}  // namespace

IniFile::IniFile(const QString& AFileName) : FFileName(AFileName) {
  // An empty name or a missing path leaves the object empty. Only a path that exists but is not a
  // regular file, or cannot be opened, throws.
  if (AFileName.isEmpty() || !QFileInfo::exists(AFileName)) return;
  QFile file(AFileName);
  if (!QFileInfo(AFileName).isFile() || !file.open(QIODevice::ReadOnly)) {
    throw EIniFile(Utf8(FormatText(QStringLiteral("Cannot open file \"%s\". %s"), {AFileName, file.errorString()})));
  }
  Parse(Decode(file.readAll()));
}

IniFile IniFile::FromBytes(const QByteArray& ABytes) {
  IniFile ini;
  ini.Parse(Decode(ABytes));
  return ini;
}

void IniFile::Parse(const QString& AText) {
  QString text = AText;
  // CRLF is replaced before lone CR, so "a\r\nb" yields two lines, not three.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
  Section* current = nullptr;
  for (const QString& raw : text.split(u'\n')) {
    const QString line = raw.trimmed();
    if (line.isEmpty() || line.startsWith(u';')) continue;
    if (line.startsWith(u'[') && line.endsWith(u']')) {
      const QString name = line.mid(1, line.size() - 2).trimmed();
      // A section name seen again, such as "[A]" and later "[a]", reuses the earlier section, so
      // its entries are merged there. A new section is added only when none matches.
      current = nullptr;
      for (Section& s : FSections) {
        if (SameName(s.Name, name)) current = &s;
      }
      if (!current) {
        FSections.push_back(Section{name, {}});
        current = &FSections.back();
      }
      continue;
    }
    if (!current) continue;  // lines before the first section belong to none
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0) {
      // A line without '=' becomes a key with an empty value, so ValueExists still finds it.
      current->Entries.push_back(Entry{line, QString()});
    } else {
      current->Entries.push_back(Entry{line.left(eq).trimmed(), line.mid(eq + 1).trimmed()});
    }
  }
}

const IniFile::Section* IniFile::FindSection(const QString& ASection) const {
  for (const Section& s : FSections) {
    if (SameName(s.Name, ASection)) return &s;
  }
  return nullptr;
}

bool IniFile::SectionExists(const QString& ASection) const { return FindSection(ASection) != nullptr; }

bool IniFile::ValueExists(const QString& ASection, const QString& AKey) const {
  const Section* s = FindSection(ASection);
  if (!s) return false;
  for (const Entry& e : s->Entries) {
    if (SameName(e.Key, AKey)) return true;
  }
  return false;
}

QString IniFile::ReadString(const QString& ASection, const QString& AKey, const QString& ADefault) const {
  if (const Section* s = FindSection(ASection)) {
    for (const Entry& e : s->Entries) {
      if (SameName(e.Key, AKey)) return e.Value;
    }
  }
  return ADefault;
}

bool IniFile::ParseInteger(const QString& AText, int& AValue) {
  QStringView t(AText);
  t = t.trimmed();
  bool negative = false;
  // The sign comes before any prefix, as in "-$10". A bare "0x" is not taken as a prefix and then
  // fails on the 'x'.
  if (!t.isEmpty() && (t[0] == u'-' || t[0] == u'+')) {
    negative = t[0] == u'-';
    t = t.sliced(1);
  }
  int base = 10;
  if (t.startsWith(u'$')) {
    base = 16;
    t = t.sliced(1);
  } else if (t.size() > 2 && t[0] == u'0' && (t[1] == u'x' || t[1] == u'X')) {
    base = 16;
    t = t.sliced(2);
  }
  if (t.isEmpty()) return false;
  qint64 n = 0;
  for (QChar c : t) {
    // Only ASCII digits are accepted, because isDigit also accepts digits from other scripts.
    const int d = c.isDigit() && c.unicode() < 128 ? c.unicode() - u'0'
                  : base == 16 && c.toLower() >= u'a' && c.toLower() <= u'f' ? c.toLower().unicode() - u'a' + 10
                                                                               : -1;
    if (d < 0 || d >= base) return false;
    n = n * base + d;
    // Checking after every digit keeps n at or below 0xFFFFFFFF, so n * 16 + 15 cannot overflow
    // qint64.
    if (n > 0xFFFFFFFFLL) return false;
  }
  if (base == 10) {
    if (negative) n = -n;
    // "-2147483648" passes this check, while "2147483648" fails it.
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) return false;
    AValue = static_cast<int>(n);
  } else {
    // Hexadecimal fills the 32 bits: $FFFFFFFF is -1.
    const auto bits = static_cast<std::uint32_t>(n);
    // For example, "-$1" gives 0u - 1, which is 0xFFFFFFFF, which is -1.
    AValue = static_cast<int>(negative ? 0u - bits : bits);
  }
  return true;
}

int IniFile::ReadInteger(const QString& ASection, const QString& AKey, int ADefault) const {
  int value = 0;
  // A missing key reads as an empty string, which fails to parse and yields ADefault.
  return ParseInteger(ReadString(ASection, AKey, QString()), value) ? value : ADefault;
}

bool IniFile::ReadBool(const QString& ASection, const QString& AKey, bool ADefault) const {
  return ReadInteger(ASection, AKey, ADefault ? 1 : 0) != 0;
}

}  // namespace platform
