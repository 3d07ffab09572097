// Name comparers, UTF-8 structure, encoding detection, ANSI code page and
// the read-only switch.
#include "preprocessor/rtl.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <cstdlib>

#include "platform/ansi_codepage.h"

namespace qor::webpp {
namespace {

TEST(ComparerTest, CaseInsensitiveAndFolderEquality) {
  struct Case {
    const char* left;
    const char* right;
    bool folder;
    bool equal;
  };
  // Trailing blanks count for names. A folder comparison ignores a trailing slash, and an empty
  // folder equals "/".
  const Case cases[] = {
      {"Unit1.pas", "UNIT1.PAS", false, true},
      {"Unit1.pas", "Unit1.pas ", false, false},
      {"Ärger.pas", "ärger.PAS", false, true},
      {"/src/Proj", "/SRC/proj/", true, true},
      {"/src/Proj", "/src/Proj2", true, false},
      {"", "/", true, true},
      // The Kelvin sign folds to an ASCII k: plain and other texts meet.
      {"\u212Aey", "KEY", false, true},
      {"Key", "Kez", false, false},
      {"", "", false, true},
  };
  for (const Case& c : cases) {
    const IQorStringComparer comparer =
        c.folder ? TQorComparerFactory::GetFolder() : TQorComparerFactory::GetCaseInsensitive();
    const QString left = QString::fromUtf8(c.left);
    const QString right = QString::fromUtf8(c.right);
    EXPECT_EQ(comparer->Equals(left, right), c.equal) << c.left << " / " << c.right;
    // Keys that compare equal must hash equally, or dictionaries built on the comparer would miss
    // them.
    if (c.equal) {
      EXPECT_EQ(comparer->GetHashCode(left), comparer->GetHashCode(right)) << c.left;
    }
  }
}

TEST(ComparerTest, LongNamesFoldAsShortOnes) {
  // Past the comparer's room for folding in place.
  const IQorStringComparer comparer = TQorComparerFactory::GetCaseInsensitive();
  // The sizes sit on both sides of 128, so the same results are expected either way.
  for (const qsizetype size : {127, 128, 129, 300}) {
    const QString lower = QString(size, u'a') + QStringLiteral("b");
    const QString upper = lower.toUpper();
    EXPECT_TRUE(comparer->Equals(lower, upper)) << size;
    EXPECT_EQ(comparer->GetHashCode(lower), comparer->GetHashCode(upper)) << size;
    // The strings differ only in the last character, so that character must be compared too.
    EXPECT_FALSE(comparer->Equals(lower, upper.left(upper.size() - 1) + QStringLiteral("C"))) << size;
  }
}

TEST(ComparerTest, DictionariesFindKeysInOtherCase) {
  TQorStringDictionary<int> units;
  units[QStringLiteral("Unit1.pas")] = 1;
  // The second assignment hits the same entry under the default case-insensitive comparer, so one
  // key holds the value 2.
  units[QStringLiteral("UNIT1.PAS")] = 2;
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units.at(QStringLiteral("unit1.pas")), 2);

  auto folders = MakeStringDictionary<int>(TQorComparerFactory::GetFolder());
  folders[QStringLiteral("/Src")] = 1;
  // The folder comparer finds "/src/" under "/Src" but keeps "/src2" apart.
  EXPECT_EQ(folders.count(QStringLiteral("/src/")), 1u);
  EXPECT_EQ(folders.count(QStringLiteral("/src2")), 0u);
}

TEST(Utf8Test, StructureOnly) {
  struct Case {
    QByteArray bytes;
    bool valid;
  };
  const Case cases[] = {
      {QByteArray(), true},
      {QByteArray("plain ascii"), true},
      {QByteArray("\xC3\xA9", 2), true},
      {QByteArray("\xC3", 1), false},          // cut off at the end
      {QByteArray("\xA9", 1), false},          // continuation without start
      {QByteArray("\xC0\x80", 2), false},      // C0 is never a start
      {QByteArray("\xC1\xBF", 2), false},
      {QByteArray("\xED\xA0\x80", 3), true},   // encoded surrogate: structure only
      {QByteArray("\xE0\x80\x80", 3), true},   // overlong: structure only
      {QByteArray("\xF4\x8F\xBF\xBF", 4), true},
      {QByteArray("\xF5\x80\x80\x80", 4), false},
      {QByteArray("\xFF", 1), false},
      {QByteArray("\xE2\x82", 2), false},
      {QByteArray("\xE2\x82\xAC", 3), true},
      {QByteArray("a\xE2" "b", 3), false},     // start byte followed by ASCII
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidUTF8(c.bytes), c.valid) << c.bytes.toHex().constData();
    // Inside runs of ASCII of every length around a block of eight.
    for (int before = 0; before <= 17; ++before) {
      for (const int after : {0, 1, 7, 8, 9}) {
        // Prefix lengths 0 to 17 put the sequence under test at every offset within an eight-byte
        // block.
        const QByteArray text = QByteArray(before, 'a') + c.bytes + QByteArray(after, 'z');
        EXPECT_EQ(IsValidUTF8(text), c.valid) << text.toHex().constData();
      }
    }
  }
}

TEST(EncodingTest, DetectionTable) {
  struct Case {
    QByteArray bytes;
    TextEncoding::Kind kind;
    int bomLength;
  };
  const Case cases[] = {
      {QByteArray("\xEF\xBB\xBFunit A;", 10), TextEncoding::Kind::Utf8, 3},
      {QByteArray("unit \xC3\xA4;", 8), TextEncoding::Kind::Utf8, 0},
      {QByteArray("\xFF\xFE" "a\0", 4), TextEncoding::Kind::Utf16LE, 2},
      {QByteArray("\xFF\xFE\0\0", 4), TextEncoding::Kind::Utf16LE, 2},  // UTF-32 LE mark
      {QByteArray("\xFE\xFF\0a", 4), TextEncoding::Kind::Utf16BE, 2},
      {QByteArray("\xEF\xBB", 2), TextEncoding::Kind::Ansi, 0},         // too short for the mark
      {QByteArray(), TextEncoding::Kind::Utf8, 0},
      {QByteArray("caf\xE9", 4), TextEncoding::Kind::Ansi, 0},
      {QByteArray("\x80\x8A\x9F", 3), TextEncoding::Kind::Ansi, 0},
      {QByteArray("ok \xC0\x80", 5), TextEncoding::Kind::Ansi, 0},
  };
  for (const Case& c : cases) {
    const TextEncoding* encoding = nullptr;
    // DetectEncoding returns how many mark bytes to skip and sets the encoding. Empty input counts
    // as UTF-8, and bytes that are not valid UTF-8 fall back to ANSI.
    EXPECT_EQ(DetectEncoding(c.bytes, encoding), c.bomLength) << c.bytes.toHex().constData();
    ASSERT_NE(encoding, nullptr);
    EXPECT_EQ(encoding->GetKind(), c.kind) << c.bytes.toHex().constData();
  }
}

TEST(EncodingTest, DecodesWhatItDetects) {
  struct Case {
    QByteArray bytes;
    QString text;
  };
  const Case cases[] = {
      {QByteArray("\xEF\xBB\xBF\xC3\xA4x", 6), QString::fromUtf8("äx")},
      {QByteArray("\xFF\xFE\xE4\0x\0", 6), QString::fromUtf8("äx")},
      {QByteArray("\xFE\xFF\0\xE4\0x", 6), QString::fromUtf8("äx")},
      {QByteArray("\xE4x", 2), QString::fromUtf8("äx")},
      {QByteArray("\xFF\xFEx\0y", 5), QStringLiteral("x")},  // odd trailing byte dropped
  };
  for (const Case& c : cases) {
    const TextEncoding* encoding = nullptr;
    const int skip = DetectEncoding(c.bytes, encoding);
    // Decoding starts after the skipped mark, and the encoding's Preamble must equal exactly those
    // bytes.
    EXPECT_EQ(encoding->Decode(QByteArrayView(c.bytes).sliced(skip)), c.text) << c.bytes.toHex().constData();
    if (skip > 0) {
      EXPECT_EQ(encoding->Preamble(), c.bytes.first(skip));
    }
  }
  // Encode writes the high byte first and adds no mark.
  EXPECT_EQ(TextEncoding::Utf16BE()->Encode(QStringLiteral("a")), QByteArray("\0a", 2));
}

TEST(AnsiCodePageTest, Windows1252ControlRangeRoundTrips) {
  // With the variable unset, the default code page is in force.
  unsetenv("QOR_ANSI_CODEPAGE");
  EXPECT_EQ(platform::AnsiCodePageName(), QStringLiteral("WINDOWS-1252"));
  QByteArray bytes;
  for (int b = 0x80; b <= 0x9F; ++b) bytes.append(static_cast<char>(b));
  const QString text = platform::AnsiToString(bytes);
  // Each byte from 0x80 to 0x9F gives exactly one character, so the result has 32.
  ASSERT_EQ(text.size(), 32);
  EXPECT_EQ(text.at(0), QChar(0x20AC));   // euro sign
  EXPECT_EQ(text.at(0x0A), QChar(0x0160));  // S with caron
  EXPECT_EQ(text.at(0x1F), QChar(0x0178));  // Y with diaeresis
  EXPECT_EQ(text.at(0x01), QChar(0x0081));  // an undefined byte keeps its value
  // Decoding and then encoding gives back the same bytes, including the undefined ones.
  EXPECT_EQ(platform::StringToAnsi(text), bytes);
  // What the code page cannot hold becomes "?", a surrogate pair once.
  EXPECT_EQ(platform::StringToAnsi(QString::fromUtf8("a\xE2\x88\x9E\xF0\x9F\x98\x80z")), QByteArray("a??z"));
}

TEST(AnsiCodePageTest, SettingSelectsTheCodePage) {
  setenv("QOR_ANSI_CODEPAGE", "ISO-8859-15", 1);
  // The setting is read when the call is made, so changing it takes effect without a restart.
  EXPECT_EQ(platform::AnsiToString(QByteArray("\xA4", 1)), QString(QChar(0x20AC)));
  EXPECT_EQ(TextEncoding::ANSI()->Name(), QStringLiteral("ISO-8859-15"));
  setenv("QOR_ANSI_CODEPAGE", "NO-SUCH-CODEPAGE", 1);
  // An unknown name falls back to the default code page.
  EXPECT_EQ(platform::AnsiCodePageName(), QStringLiteral("WINDOWS-1252"));
  unsetenv("QOR_ANSI_CODEPAGE");
  EXPECT_EQ(platform::AnsiToString(QByteArray("\xA4", 1)), QString(QChar(0x00A4)));
}

mode_t ModeOf(const QString& path) {
  struct stat info {};
  EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
  // st_mode is masked to its permission and special bits, so the file type bits drop out.
  return info.st_mode & 07777;
}

TEST(ReadOnlyTest, SwitchesWriteBitsOnly) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("a.txt"));
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0764), 0);
  SetFileReadOnly(path, true);
  // All write bits are cleared and nothing else changes: 0764 becomes 0544.
  EXPECT_EQ(ModeOf(path), mode_t(0544));
  SetFileReadOnly(path, false);
  // Clearing read-only sets only the owner's write bit; the group write bit it removed is not
  // restored, so 0544 becomes 0744.
  EXPECT_EQ(ModeOf(path), mode_t(0744));

  const QString missing = dir.filePath(QStringLiteral("missing.txt"));
  // A missing file raises no error and is not created.
  EXPECT_NO_THROW(SetFileReadOnly(missing, true));
  EXPECT_FALSE(QFile::exists(missing));
  // A name with an embedded NUL cannot be passed to the system, so it throws EPathError.
  EXPECT_THROW(SetFileReadOnly(QStringLiteral("bad") + QChar(0) + QStringLiteral("name"), true), EPathError);
}

}  // namespace
}  // namespace qor::webpp
