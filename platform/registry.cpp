/*
 * Keeps an in-memory store of registry keys, indexed by case-folded full path and filled from
 * registry editor export text and from browser commands derived from installed desktop entries.
 * Load reads the file that FileName names, when it exists, through RegistryParser, which writes
 * keys and values with Ensure, RemoveTree and RemoveValue; AddMissingKeys then adds the keys from
 * FromDesktop that the file does not already provide. Lookups under HKEY_CLASSES_ROOT go through
 * FindView, which tries the current user's Software\Classes, then the root itself, then the local
 * machine's Software\Classes. Values keep their raw bytes and type: texts are UTF-16 with a zero
 * terminator, numbers little-endian.
 */
#include "platform/registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <algorithm>
#include <utility>

#include "platform/ansi_codepage.h"
#include "platform/browser_command.h"
#include "platform/format.h"
#include "platform/process.h"

namespace platform {

namespace {

// Pairs each root with its long and short name: Name for printing, both for parsing.
struct RootName {
  RegistryRoot Root;
  const char16_t* Name;
  const char16_t* Short;
};

constexpr RootName kRoots[] = {
    {RegistryRoot::ClassesRoot, u"HKEY_CLASSES_ROOT", u"HKCR"},
    {RegistryRoot::CurrentUser, u"HKEY_CURRENT_USER", u"HKCU"},
    {RegistryRoot::LocalMachine, u"HKEY_LOCAL_MACHINE", u"HKLM"},
    {RegistryRoot::Users, u"HKEY_USERS", u"HKU"},
    {RegistryRoot::CurrentConfig, u"HKEY_CURRENT_CONFIG", u"HKCC"},
};

// Gives the long name; a root missing from kRoots gives an empty text, which FullPath then joins
// as an empty first segment.
QString RootText(RegistryRoot root) {
  for (const RootName& r : kRoots) {
    if (r.Root == root) return QString::fromUtf16(r.Name);
  }
  return {};
}

// Either form matches, ignoring case: "hkcu" and "HKEY_CURRENT_USER" both give CurrentUser.
std::optional<RegistryRoot> ParseRoot(const QString& name) {
  for (const RootName& r : kRoots) {
    if (name.compare(QString::fromUtf16(r.Name), Qt::CaseInsensitive) == 0 ||
        name.compare(QString::fromUtf16(r.Short), Qt::CaseInsensitive) == 0) {
      return r.Root;
    }
  }
  return std::nullopt;
}

// Key names without empty segments ("\a\\b\" is "a\b").
QStringList KeySegments(const QString& key) { return key.split(u'\\', Qt::SkipEmptyParts); }

// The root is always written in its long form and empty segments drop, so every spelling maps to
// one stored key: CurrentUser with "\Software\\X\" gives "HKEY_CURRENT_USER\Software\X".
QString FullPath(RegistryRoot root, const QString& key) {
  QStringList parts = KeySegments(key);
  parts.prepend(RootText(root));
  return parts.join(u'\\');
}

// Every map index and every name comparison goes through this, so lookups ignore case while Path
// keeps the spelling first stored.
QString Fold(const QString& path) { return path.toCaseFolded(); }

// Copies the string's UTF-16 code units and adds a two-byte zero terminator: "ab" gives 6 bytes.
QByteArray Utf16Bytes(const QString& text) {
  QByteArray bytes(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
  bytes.append('\0').append('\0');
  return bytes;
}

// Chooses the decoding by a leading byte order mark, which is dropped; without one it tries UTF-8
// and, on any decoding error, falls back to the ANSI code page, so an older export in a legacy
// code page still reads.
QString DecodeText(const QByteArray& bytes) {
  if (bytes.startsWith("\xFF\xFE")) {
    return QStringDecoder(QStringDecoder::Utf16LE)(QByteArrayView(bytes).sliced(2));
  }
  if (bytes.startsWith("\xFE\xFF")) {
    return QStringDecoder(QStringDecoder::Utf16BE)(QByteArrayView(bytes).sliced(2));
  }
  if (bytes.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(QByteArrayView(bytes).sliced(3));
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString text = utf8(bytes);
  if (!utf8.hasError()) return text;
  return AnsiToString(bytes);
}

// ASCII digits and letters only, so other scripts' digits are refused.
bool IsHexDigit(QChar c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

}  // namespace

// --- values ---------------------------------------------------------------

RegistryValue RegistryValue::FromString(const QString& AName, const QString& AText, std::uint32_t AType) {
  // The text is stored as UTF-16 with a zero terminator, whatever AType names.
  return RegistryValue{AName, AType, Utf16Bytes(AText)};
}

// Stored little-endian: 0x12345678 becomes the bytes 78 56 34 12.
RegistryValue RegistryValue::FromDWord(const QString& AName, std::uint32_t ANumber) {
  QByteArray data(4, '\0');
  for (int i = 0; i < 4; ++i) data[i] = static_cast<char>((ANumber >> (8 * i)) & 0xFF);
  return RegistryValue{AName, REG_DWORD, data};
}

// Reads byte pairs low byte first, ignores an odd last byte, and cuts at the first zero code unit,
// so the terminator and anything after it drop.
QString RegistryValue::AsString() const {
  QString text(Data.size() / 2, Qt::Uninitialized);
  for (qsizetype i = 0; i < text.size(); ++i) {
    text[i] = QChar(static_cast<char16_t>(static_cast<unsigned char>(Data[2 * i]) |
                                          (static_cast<unsigned char>(Data[2 * i + 1]) << 8)));
  }
  const qsizetype zero = text.indexOf(QChar(0));
  if (zero >= 0) text.truncate(zero);
  return text;
}

// An empty entry ends the list even in the middle: the units "a", 0, 0, "b" give just "a".
QStringList RegistryValue::AsStrings() const {
  QString all(Data.size() / 2, Qt::Uninitialized);
  for (qsizetype i = 0; i < all.size(); ++i) {
    all[i] = QChar(static_cast<char16_t>(static_cast<unsigned char>(Data[2 * i]) |
                                         (static_cast<unsigned char>(Data[2 * i + 1]) << 8)));
  }
  // The list ends at the first empty text (two zeros in a row).
  QStringList list;
  for (const QString& s : all.split(QChar(0))) {
    if (s.isEmpty()) break;
    list.append(s);
  }
  return list;
}

// Reads at most the first 8 bytes, little-endian, from the highest index down: the dword bytes 78
// 56 34 12 give 0x12345678; empty Data gives 0.
std::uint64_t RegistryValue::AsNumber() const {
  std::uint64_t n = 0;
  for (qsizetype i = std::min<qsizetype>(Data.size(), 8) - 1; i >= 0; --i) {
    n = (n << 8) | static_cast<unsigned char>(Data[i]);
  }
  return n;
}

// --- the export text ------------------------------------------------------

class RegistryParser {
 public:
  // Writes straight into the given registry, so after a throw it holds everything parsed before
  // the failing line; the file name serves only the error texts.
  RegistryParser(Registry& registry, QString fileName) : FRegistry(registry), FFileName(std::move(fileName)) {}

  // Line endings are made "\n" first, so CRLF, CR and LF files split alike; blank lines before the
  // header are skipped, and the header alone sets FUnicode.
  void Parse(const QByteArray& bytes) {
    QString text = DecodeText(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    FLines = text.split(u'\n');
    qsizetype i = 0;
    while (i < FLines.size() && FLines[i].trimmed().isEmpty()) ++i;
    const QString header = i < FLines.size() ? FLines[i].trimmed() : QString();
    if (header == u"Windows Registry Editor Version 5.00") {
      FUnicode = true;
    } else if (header == u"REGEDIT4") {
      FUnicode = false;
    } else {
      // Fail throws, so nothing after a bad header is parsed.
      Fail(i, QStringLiteral("the file does not begin with a registry editor header"));
    }
    for (++i; i < FLines.size(); ++i) ParseLine(i);
  }

 private:
  // The line index is zero-based and shown one-based.
  [[noreturn]] void Fail(qsizetype line, const QString& why) const {
    throw ERegistryFile(Utf8(FormatText(QStringLiteral("Registry file [%s], line %d: %s"),
                                        {FFileName, QString::number(line + 1), why})));
  }

  // i is taken by reference because PushHex consumes continuation lines; Parse's loop then resumes
  // after them.
  void ParseLine(qsizetype& i) {
    const QString line = FLines[i].trimmed();
    if (line.isEmpty() || line.startsWith(u';')) return;
    if (line.startsWith(u'[')) {
      if (!line.endsWith(u']')) Fail(i, QStringLiteral("a key line must end with \"]\""));
      // "[-HKEY_CURRENT_USER\X]" asks for the removal of X and everything below it.
      QString path = line.mid(1, line.size() - 2);
      const bool remove = path.startsWith(u'-');
      if (remove) path.remove(0, 1);
      const QStringList parts = KeySegments(path);
      // The first segment must name a root: "[]" and "[Foo\Bar]" both fail.
      const std::optional<RegistryRoot> root = parts.isEmpty() ? std::nullopt : ParseRoot(parts[0]);
      if (!root) Fail(i, QStringLiteral("unknown root key"));
      const QString full = FullPath(*root, parts.mid(1).join(u'\\'));
      // After a removal, the value lines up to the next key line are ignored and FKey is left
      // empty.
      if (remove) {
        FRegistry.RemoveTree(full);
        FKey.clear();
        FSkipKey = true;
      } else {
        // Ensure also creates every missing parent, so the key shows in its parent's Children even
        // with no values.
        FRegistry.Ensure(full);
        FKey = full;
        FSkipKey = false;
      }
      return;
    }
    if (FSkipKey) return;  // values under a removed key
    if (FKey.isEmpty()) Fail(i, QStringLiteral("a value before the first key"));

    // Name: @ or a quoted text.
    qsizetype pos = 0;
    QString name;
    // "@" is the default value, whose name stays empty.
    if (line.startsWith(u'@')) {
      pos = 1;
    } else if (line.startsWith(u'"')) {
      if (!ReadQuoted(line, pos, name)) Fail(i, QStringLiteral("a value name is not closed"));
    } else {
      Fail(i, QStringLiteral("a line that is neither a key nor a value"));
    }
    while (pos < line.size() && line[pos].isSpace()) ++pos;
    if (pos >= line.size() || line[pos] != u'=') Fail(i, QStringLiteral("\"=\" expected after the value name"));
    QString data = line.mid(pos + 1).trimmed();

    // "-" drops the value of that name, in any case.
    if (data == u"-") {
      FRegistry.RemoveValue(FKey, name);
    } else if (data.startsWith(u'"')) {
      qsizetype p = 0;
      QString text;
      if (!ReadQuoted(data, p, text)) Fail(i, QStringLiteral("a text value is not closed"));
      // Only white space may follow the closing quote.
      if (!data.mid(p).trimmed().isEmpty()) Fail(i, QStringLiteral("text after a text value"));
      FRegistry.Ensure(FKey).Values.push_back(RegistryValue::FromString(name, text));
    } else if (data.startsWith(QStringLiteral("dword:"), Qt::CaseInsensitive)) {
      const QString digits = data.mid(6).trimmed();
      // At most 8 digits, so the number always fits 32 bits: "dword:1A" gives 26.
      bool ok = digits.size() >= 1 && digits.size() <= 8 && std::all_of(digits.begin(), digits.end(), IsHexDigit);
      if (!ok) Fail(i, QStringLiteral("a dword value needs 1 to 8 hexadecimal digits"));
      FRegistry.Ensure(FKey).Values.push_back(RegistryValue::FromDWord(name, digits.toUInt(nullptr, 16)));
    } else if (data.startsWith(QStringLiteral("hex"), Qt::CaseInsensitive)) {
      PushHex(i, name, data);
    } else {
      Fail(i, QStringLiteral("unknown value data"));
    }
    // Replace an earlier value of the same name: the last one counts.
    auto& values = FRegistry.Ensure(FKey).Values;
    // Names compare case-folded: "a"=dword:1 followed by "A"=dword:2 leaves only "A" with 2, at
    // the end of the list.
    if (!values.empty()) {
      const QString folded = Fold(values.back().Name);
      const auto last = values.end() - 1;
      values.erase(std::remove_if(values.begin(), last,
                                  [&](const RegistryValue& v) { return Fold(v.Name) == folded; }),
                   last);
    }
  }

  // hex:..., hex(N):..., continued on the next lines after a final "\".
  void PushHex(qsizetype& i, const QString& name, QString data) {
    // Kept so that errors in a continued value name the line where the value began.
    const qsizetype first = i;
    std::uint32_t type = REG_BINARY;
    qsizetype colon = data.indexOf(u':');
    if (colon < 0) Fail(i, QStringLiteral("\":\" expected after hex"));
    const QString kind = data.left(colon).trimmed();
    // "hex:" is REG_BINARY; "hex(N):" reads N as a hexadecimal type number, so "hex(2):" gives 2
    // and "hex(b):" gives 11.
    if (kind.compare(u"hex", Qt::CaseInsensitive) != 0) {
      if (!kind.startsWith(QStringLiteral("hex("), Qt::CaseInsensitive) || !kind.endsWith(u')')) {
        Fail(i, QStringLiteral("unknown value data"));
      }
      bool ok = false;
      type = kind.mid(4, kind.size() - 5).toUInt(&ok, 16);
      if (!ok) Fail(i, QStringLiteral("unknown hex value type"));
    }
    QString list = data.mid(colon + 1).trimmed();
    // Each final backslash joins the next trimmed line: "01,02,\" followed by "03" gives
    // "01,02,03".
    while (list.endsWith(u'\\')) {
      list.chop(1);
      if (++i >= FLines.size()) Fail(first, QStringLiteral("a continued value ends with the file"));
      list += FLines[i].trimmed();
    }
    QByteArray bytes;
    // Empty parts from doubled or trailing commas are skipped; each remaining part is one byte.
    for (const QString& part : list.split(u',', Qt::SkipEmptyParts)) {
      const QString b = part.trimmed();
      if (b.isEmpty()) continue;
      if (b.size() > 2 || !std::all_of(b.begin(), b.end(), IsHexDigit)) {
        Fail(first, QStringLiteral("a hex byte must be one or two hexadecimal digits"));
      }
      bytes.append(static_cast<char>(b.toUInt(nullptr, 16)));
    }
    // REGEDIT4 writes texts in the ANSI code page; keep every text as UTF-16LE.
    if (!FUnicode && (type == REG_EXPAND_SZ || type == REG_MULTI_SZ || type == REG_SZ)) {
      // Each decoded unit is written low byte first, the same layout AsString reads, so a text
      // from either header reads alike.
      QString text = AnsiToString(bytes);
      bytes.clear();
      for (QChar c : text) bytes.append(static_cast<char>(c.unicode() & 0xFF)).append(static_cast<char>(c.unicode() >> 8));
    }
    // The same-name replacement in ParseLine runs after this returns.
    FRegistry.Ensure(FKey).Values.push_back(RegistryValue{name, type, bytes});
  }

  // A quoted text with \\ and \" escapes from line[pos] (the opening quote);
  // pos ends after the closing quote.
  static bool ReadQuoted(const QString& line, qsizetype& pos, QString& text) {
    text.clear();
    for (qsizetype p = pos + 1; p < line.size(); ++p) {
      const QChar c = line[p];
      if (c == u'\\' && p + 1 < line.size() && (line[p + 1] == u'\\' || line[p + 1] == u'"')) {
        text += line[++p];
      } else if (c == u'"') {
        pos = p + 1;
        return true;
      } else {
        text += c;
      }
    }
    return false;
  }

  Registry& FRegistry;
  QString FFileName;
  // All lines of the text, shared with PushHex, which reads ahead over continuations.
  QStringList FLines;
  // Set by the header; false makes PushHex decode text data from the ANSI code page.
  bool FUnicode = true;
  // Full path of the current key; empty before the first key line and after a removal.
  QString FKey;
  // True from a removed key's line up to the next key line.
  bool FSkipKey = false;
};

// --- the key store --------------------------------------------------------

const Registry::Key* Registry::Find(const QString& AFullPath) const {
  // Exact lookup by full path, with no merging of the classes views.
  const auto it = FKeys.constFind(Fold(AFullPath));
  return it == FKeys.constEnd() ? nullptr : &it.value();
}

// Creates parents first: on an empty store, "HKEY_CURRENT_USER\A\B" creates the root, then A
// (added to the root's Children), then B. A child name is added only when its key is created, so
// Children holds no duplicates; a root alone (cut 0 or -1) has no parent.
Registry::Key& Registry::Ensure(const QString& AFullPath) {
  const QString folded = Fold(AFullPath);
  auto it = FKeys.find(folded);
  if (it != FKeys.end()) return it.value();
  const qsizetype cut = AFullPath.lastIndexOf(u'\\');
  if (cut > 0) {
    Key& parent = Ensure(AFullPath.left(cut));
    parent.Children.append(AFullPath.mid(cut + 1));
  }
  Key key;
  key.Path = AFullPath;
  return FKeys.insert(folded, std::move(key)).value();
}

void Registry::RemoveTree(const QString& AFullPath) {
  const QString folded = Fold(AFullPath);
  // The backslash keeps a sibling such as "...\Foobar" when "...\Foo" goes.
  const QString below = folded + u'\\';
  for (auto it = FKeys.begin(); it != FKeys.end();) {
    if (it.key() == folded || it.key().startsWith(below)) {
      it = FKeys.erase(it);
    } else {
      ++it;
    }
  }
  // The parent itself stays; only the link in its Children, compared case-folded, goes.
  const qsizetype cut = AFullPath.lastIndexOf(u'\\');
  if (cut > 0) {
    const auto parent = FKeys.find(Fold(AFullPath.left(cut)));
    if (parent != FKeys.end()) {
      const QString name = Fold(AFullPath.mid(cut + 1));
      parent->Children.removeIf([&](const QString& c) { return Fold(c) == name; });
    }
  }
}

// A missing key does nothing; every value whose folded name matches goes.
void Registry::RemoveValue(const QString& AFullPath, const QString& AName) {
  const auto it = FKeys.find(Fold(AFullPath));
  if (it == FKeys.end()) return;
  const QString name = Fold(AName);
  auto& values = it->Values;
  values.erase(std::remove_if(values.begin(), values.end(), [&](const RegistryValue& v) { return Fold(v.Name) == name; }),
               values.end());
}

// The first key found wins, so a current user's class hides the same class under the root and the
// local machine.
const Registry::Key* Registry::FindView(RegistryRoot ARoot, const QString& AKey) const {
  if (ARoot != RegistryRoot::ClassesRoot) return Find(FullPath(ARoot, AKey));
  const QString sub = KeySegments(AKey).join(u'\\');
  const QString classes = sub.isEmpty() ? QStringLiteral("Software\\Classes") : QStringLiteral("Software\\Classes\\") + sub;
  if (const Key* k = Find(FullPath(RegistryRoot::CurrentUser, classes))) return k;
  if (const Key* k = Find(FullPath(RegistryRoot::ClassesRoot, sub))) return k;
  return Find(FullPath(RegistryRoot::LocalMachine, classes));
}

bool Registry::KeyExists(RegistryRoot ARoot, const QString& AKey) const {
  // A root alone always exists, even with nothing stored.
  return KeySegments(AKey).isEmpty() || FindView(ARoot, AKey) != nullptr;
}

// Unlike FindView, merges the children of all three places; a name met again in another case is
// dropped, keeping the first spelling, and the result is sorted ignoring case.
QStringList Registry::SubKeyNames(RegistryRoot ARoot, const QString& AKey) const {
  QStringList names;
  auto add = [&](const Key* k) {
    if (!k) return;
    for (const QString& c : k->Children) {
      if (!names.contains(c, Qt::CaseInsensitive)) names.append(c);
    }
  };
  if (ARoot == RegistryRoot::ClassesRoot) {
    const QString sub = KeySegments(AKey).join(u'\\');
    const QString classes =
        sub.isEmpty() ? QStringLiteral("Software\\Classes") : QStringLiteral("Software\\Classes\\") + sub;
    add(Find(FullPath(RegistryRoot::CurrentUser, classes)));
    add(Find(FullPath(RegistryRoot::ClassesRoot, sub)));
    add(Find(FullPath(RegistryRoot::LocalMachine, classes)));
  } else {
    add(Find(FullPath(ARoot, AKey)));
  }
  std::sort(names.begin(), names.end(),
            [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
  return names;
}

// Names of the one key FindView finds, in their stored order.
QStringList Registry::ValueNames(RegistryRoot ARoot, const QString& AKey) const {
  QStringList names;
  if (const Key* k = FindView(ARoot, AKey)) {
    for (const RegistryValue& v : k->Values) names.append(v.Name);
  }
  return names;
}

// An empty AName finds the default value; the match ignores case.
std::optional<RegistryValue> Registry::Value(RegistryRoot ARoot, const QString& AKey, const QString& AName) const {
  const Key* k = FindView(ARoot, AKey);
  if (!k) return std::nullopt;
  const QString name = Fold(AName);
  for (const RegistryValue& v : k->Values) {
    if (Fold(v.Name) == name) return v;
  }
  return std::nullopt;
}

std::optional<QString> Registry::ReadString(RegistryRoot ARoot, const QString& AKey, const QString& AName) const {
  const std::optional<RegistryValue> v = Value(ARoot, AKey, AName);
  // Only REG_SZ and REG_EXPAND_SZ count; an expand string comes back as stored, its variables
  // untouched.
  if (!v || (v->Type != REG_SZ && v->Type != REG_EXPAND_SZ)) return std::nullopt;
  return v->AsString();
}

std::optional<std::uint32_t> Registry::ReadDWord(RegistryRoot ARoot, const QString& AKey,
                                                 const QString& AName) const {
  const std::optional<RegistryValue> v = Value(ARoot, AKey, AName);
  // Any other type, REG_QWORD included, gives nothing.
  if (!v || v->Type != REG_DWORD) return std::nullopt;
  return static_cast<std::uint32_t>(v->AsNumber());
}

void Registry::AddKey(RegistryRoot ARoot, const QString& AKey) { Ensure(FullPath(ARoot, AKey)); }

// Replaces any value of the same folded name; the new one goes last.
void Registry::SetValue(RegistryRoot ARoot, const QString& AKey, const RegistryValue& AValue) {
  const QString full = FullPath(ARoot, AKey);
  RemoveValue(full, AValue.Name);
  Ensure(full).Values.push_back(AValue);
}

void Registry::AddMissingKeys(const Registry& AOther) {
  // Parents first, so that children lists keep the other's order.
  std::vector<const Key*> keys;
  for (const Key& k : AOther.FKeys) keys.push_back(&k);
  // Sorting by path length puts every key after its parents.
  std::sort(keys.begin(), keys.end(), [](const Key* a, const Key* b) { return a->Path.size() < b->Path.size(); });
  for (const Key* k : keys) {
    const QStringList parts = k->Path.split(u'\\');
    const std::optional<RegistryRoot> root = ParseRoot(parts[0]);
    const QString sub = parts.mid(1).join(u'\\');
    // Skipped when stored under the same path or, below a root, visible through KeyExists, so
    // under HKEY_CLASSES_ROOT a key in either of this store's classes places blocks the other's.
    if (!root || Find(k->Path) || (!sub.isEmpty() && KeyExists(*root, sub))) continue;
    Key& mine = Ensure(k->Path);
    // Only values are copied; the children come in as their own keys.
    mine.Values = k->Values;
  }
}

// The environment variable wins; otherwise an absolute XDG_CONFIG_HOME, else ~/.config, with a
// fixed subfolder and file name.
QString Registry::FileName() {
  const QString file = QFile::decodeName(qgetenv("QOR_REGISTRY_FILE"));
  if (!file.isEmpty()) return file;
  QString config = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
  if (config.isEmpty() || QDir::isRelativePath(config)) config = QDir::homePath() + QStringLiteral("/.config");
  return config + QStringLiteral("/QorVantle/registry.reg");
}

// Throws ERegistryFile on the first bad line.
Registry Registry::FromExport(const QByteArray& ABytes, const QString& AFileName) {
  Registry registry;
  RegistryParser(registry, AFileName).Parse(ABytes);
  return registry;
}

// A missing file is no error: the result holds the desktop keys only. A file that exists but is
// not readable throws. The desktop keys come last, so the file's keys win.
Registry Registry::Load() {
  const QString fileName = FileName();
  Registry registry;
  QFile file(fileName);
  if (file.exists()) {
    // A folder is not opened, so it leaves no error text of its own.
    const QFileInfo info(fileName);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
      const QString why = info.isDir()    ? QStringLiteral("it is a folder")
                          : info.isFile() ? file.errorString()
                                          : QStringLiteral("it is not a regular file");
      throw ERegistryFile(Utf8(FormatText(QStringLiteral("The registry file [%s] cannot be read: %s"), {fileName, why})));
    }
    registry = FromExport(file.readAll(), fileName);
  }
  registry.AddMissingKeys(FromDesktop());
  return registry;
}

// --- keys from the desktop ------------------------------------------------

namespace {

// Colon-separated absolute folders; when none remain, the fallback.
QStringList EnvDirs(const char* name, const QStringList& fallback) {
  QStringList dirs;
  for (const QString& d : QFile::decodeName(qgetenv(name)).split(u':', Qt::SkipEmptyParts)) {
    if (!QDir::isRelativePath(d)) dirs.append(d);  // relative entries are invalid and ignored
  }
  return dirs.isEmpty() ? fallback : dirs;
}

// Unset, empty or relative gives the home folder followed by the fallback.
QString EnvHome(const char* name, const QString& fallback) {
  const QString d = QFile::decodeName(qgetenv(name));
  return d.isEmpty() || QDir::isRelativePath(d) ? QDir::homePath() + fallback : d;
}

// The user's folder comes first, so its entries are found before the system's.
QStringList DataDirs() {
  QStringList dirs{EnvHome("XDG_DATA_HOME", QStringLiteral("/.local/share"))};
  dirs += EnvDirs("XDG_DATA_DIRS", {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")});
  return dirs;
}

QStringList ConfigDirs() {
  QStringList dirs{EnvHome("XDG_CONFIG_HOME", QStringLiteral("/.config"))};
  dirs += EnvDirs("XDG_CONFIG_DIRS", {QStringLiteral("/etc/xdg")});
  return dirs;
}

// The keys of the [Desktop Entry] group, "\s", "\n", "\t", "\r", "\\" undone.
QHash<QString, QString> ReadDesktopEntry(const QString& path) {
  // Reads at most 1 MiB; only the [Desktop Entry] group counts, and the first line of a key wins.
  // Any other escaped character stands for itself, so "\;" gives ";". Keys match exactly, so
  // "Name[fr]" is not "Name".
  QHash<QString, QString> keys;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return keys;
  const QStringList lines = QString::fromUtf8(file.read(1 << 20)).split(u'\n');
  bool inEntry = false;
  for (const QString& raw : lines) {
    const QString line = raw.trimmed();
    if (line.isEmpty() || line.startsWith(u'#')) continue;
    if (line.startsWith(u'[')) {
      inEntry = line == u"[Desktop Entry]";
      continue;
    }
    const qsizetype eq = line.indexOf(u'=');
    if (!inEntry || eq <= 0) continue;
    const QString key = line.left(eq).trimmed();
    if (keys.contains(key)) continue;
    const QString value = line.mid(eq + 1).trimmed();
    QString text;
    for (qsizetype i = 0; i < value.size(); ++i) {
      if (value[i] == u'\\' && i + 1 < value.size()) {
        const QChar n = value[++i];
        text += n == u's' ? QChar(u' ') : n == u'n' ? QChar(u'\n') : n == u't' ? QChar(u'\t') : n == u'r' ? QChar(u'\r') : n;
      } else {
        text += value[i];
      }
    }
    keys.insert(key, text);
  }
  return keys;
}

// stat follows links, so a link to an executable regular file counts.
bool IsExecutableFile(const QString& path) {
  struct stat st {};
  const QByteArray native = QFile::encodeName(path);
  return stat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) && access(native.constData(), X_OK) == 0;
}

// The installed entry's program and arguments as a registered command, the
// address's place where the entry marks it; empty when the entry is
// missing, hidden or its program is not there.
QString DesktopCommand(const QStringList& appDirs, const QString& id, bool& found) {
  // The first entry file found in appDirs order decides alone, so a user's entry shadows a system
  // one; found is set once that file is not hidden, even when no command results.
  found = false;
  for (const QString& dir : appDirs) {
    const QString path = dir + u'/' + id + QStringLiteral(".desktop");
    if (!QFileInfo(path).isFile()) continue;
    const QHash<QString, QString> entry = ReadDesktopEntry(path);
    if (entry.value(QStringLiteral("Hidden")) == u"true") return {};
    found = true;
    std::vector<BrowserCommandWord> words =
        SplitBrowserCommand(entry.value(QStringLiteral("Exec")), BrowserCommandSyntax::DesktopEntry);
    if (words.empty()) return {};
    QString& program = words.front().Text;
    // A bare program name becomes its first PATH hit, so the stored command names a full path.
    if (!program.contains(u'/')) {
      const QStringList hits = FindInPath(program);
      if (hits.isEmpty()) return {};
      program = hits.first();
    }
    if (!IsExecutableFile(program)) return {};
    return RegisteredBrowserCommand(words);
  }
  return {};
}

// One kind of browser: the key that gets its command, the ProgId for the default browser, and the
// desktop ids tried in order.
struct BrowserEntries {
  const char16_t* Key;     // the key under HKEY_CLASSES_ROOT, before "\shell\open\command"
  const char16_t* ProgId;  // the default browser's ProgId
  std::initializer_list<const char16_t*> Ids;
};

// All installed ids of a kind map to its ProgId; only the first installed one sets the key's
// command.
const BrowserEntries kBrowsers[] = {
    {u"ChromeHTML", u"ChromeHTML",
     {u"google-chrome", u"google-chrome-stable", u"google-chrome-beta", u"google-chrome-unstable", u"chromium",
      u"chromium-browser", u"org.chromium.Chromium", u"com.google.Chrome"}},
    {u"MSEdgeHTM", u"MSEdgeHTM",
     {u"microsoft-edge", u"microsoft-edge-stable", u"microsoft-edge-beta", u"microsoft-edge-dev", u"com.microsoft.Edge"}},
    {u"Applications\\opera.exe", u"OperaStable",
     {u"opera", u"opera-beta", u"opera-developer", u"com.opera.Opera"}},
};

// Regular editions first: the first of them also owns "FirefoxHTML".
const char16_t* const kFirefoxIds[] = {u"firefox",   u"firefox-esr",        u"org.mozilla.firefox",
                                       u"firefox-developer-edition", u"firefox-devedition", u"firefox-aurora"};
// The first three of kFirefoxIds are the regular editions.
constexpr int kRegularFirefoxIds = 3;

// Appended to each class key to form its command key.
const QString kCommand = QStringLiteral("\\shell\\open\\command");
// Where the default browser's ProgId is written.
const QString kUserChoice =
    QStringLiteral("Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\http\\UserChoice");

// The http handlers of mimeapps.list, most important first.
QStringList DefaultHttpHandlers() {
  // Files in order: for each config folder, then each data folder's applications folder, one
  // "NAME-mimeapps.list" per desktop in XDG_CURRENT_DESKTOP, lower-cased, then "mimeapps.list";
  // "GNOME:X" gives "gnome-mimeapps.list", "x-mimeapps.list", "mimeapps.list". Handlers keep that
  // order, duplicates included.
  QStringList files;
  QStringList desktops;
  for (const QString& d : QFile::decodeName(qgetenv("XDG_CURRENT_DESKTOP")).split(u':', Qt::SkipEmptyParts)) {
    desktops.append(d.toLower());
  }
  auto addDir = [&](const QString& dir) {
    for (const QString& d : desktops) files.append(dir + u'/' + d + QStringLiteral("-mimeapps.list"));
    files.append(dir + QStringLiteral("/mimeapps.list"));
  };
  for (const QString& dir : ConfigDirs()) addDir(dir);
  for (const QString& dir : DataDirs()) addDir(dir + QStringLiteral("/applications"));

  QStringList handlers;
  for (const QString& path : files) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) continue;
    bool inDefaults = false;
    for (const QString& raw : QString::fromUtf8(file.read(1 << 20)).split(u'\n')) {
      const QString line = raw.trimmed();
      if (line.startsWith(u'[')) {
        inDefaults = line == u"[Default Applications]";
        continue;
      }
      const qsizetype eq = line.indexOf(u'=');
      if (!inDefaults || eq <= 0 || line.left(eq).trimmed() != u"x-scheme-handler/http") continue;
      for (const QString& id : line.mid(eq + 1).split(u';', Qt::SkipEmptyParts)) handlers.append(id.trimmed());
    }
  }
  return handlers;
}

}  // namespace

// Builds a fresh store; every value written here is a default value (empty name) or ProgId.
Registry Registry::FromDesktop() {
  Registry registry;
  QStringList appDirs;
  for (const QString& d : DataDirs()) appDirs.append(d + QStringLiteral("/applications"));

  QHash<QString, QString> progIds;  // desktop id -> ProgId of an installed browser
  for (const BrowserEntries& b : kBrowsers) {
    bool keySet = false;
    for (const char16_t* id16 : b.Ids) {
      const QString id = QString::fromUtf16(id16);
      bool found = false;
      const QString command = DesktopCommand(appDirs, id, found);
      if (command.isEmpty()) continue;
      progIds.insert(id, QString::fromUtf16(b.ProgId));
      if (!keySet) {
        registry.SetValue(RegistryRoot::ClassesRoot, QString::fromUtf16(b.Key) + kCommand,
                          RegistryValue::FromString(QString(), command));
        keySet = true;
      }
    }
  }
  bool plainFirefox = false;
  for (int i = 0; i < static_cast<int>(std::size(kFirefoxIds)); ++i) {
    const QString id = QString::fromUtf16(kFirefoxIds[i]);
    bool found = false;
    const QString command = DesktopCommand(appDirs, id, found);
    if (command.isEmpty()) continue;
    // Each installed edition gets its own key, the prefix followed by its id.
    const QString key = QStringLiteral("FirefoxHTML-") + id;
    const RegistryValue value = RegistryValue::FromString(QString(), command);
    registry.SetValue(RegistryRoot::ClassesRoot, key + kCommand, value);
    progIds.insert(id, key);
    // The key without suffix comes from the first installed regular edition only; later editions
    // never set it.
    if (i < kRegularFirefoxIds && !plainFirefox) {
      registry.SetValue(RegistryRoot::ClassesRoot, QStringLiteral("FirefoxHTML") + kCommand, value);
      plainFirefox = true;
    }
  }

  // The default browser: the first listed handler that is installed.
  for (QString id : DefaultHttpHandlers()) {
    // "x.desktop" and "x" name the same handler.
    if (id.endsWith(QStringLiteral(".desktop"))) id.chop(8);
    QString progId = progIds.value(id);
    // An unknown id needs an existing, non-hidden entry file, even one without a usable command;
    // it becomes the ProgId with no command key written for it.
    if (progId.isEmpty()) {
      bool found = false;
      DesktopCommand(appDirs, id, found);
      if (!found) continue;
      progId = id;  // a browser of no known kind: the shell opens pages in it
    }
    // Only the first usable handler is written; with none, no UserChoice key exists.
    registry.SetValue(RegistryRoot::CurrentUser, kUserChoice, RegistryValue::FromString(QStringLiteral("ProgId"), progId));
    break;
  }
  return registry;
}

}  // namespace platform
