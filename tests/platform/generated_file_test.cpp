// Writing generated output: in place by rename, left alone when unchanged.
#include "platform/generated_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/exception.h"

namespace platform {
namespace {

QOR_DECLARE_EXCEPTION(ETestWrite, Exception);

QByteArray Read(const QString& AFileName) {
  QFile file(AFileName);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The file's inode: a file written anew (renamed into place) gets another.
ino_t Inode(const QString& AFileName) {
  struct stat st {};
  return ::lstat(QFile::encodeName(AFileName).constData(), &st) == 0 ? st.st_ino : 0;
}

TEST(GeneratedFile, WrittenByRenameOrLeftAloneWhenUnchanged) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("a.png"));
  struct Step {
    const char* What;
    QByteArray Bytes;
    TGeneratedWrite Mode;
    bool Replaced;  // a new file is in place
  };
  const Step steps[] = {
      {"new file", "one", TGeneratedWrite::WhenChanged, true},
      {"same bytes", "one", TGeneratedWrite::WhenChanged, false},
      {"same bytes, always written", "one", TGeneratedWrite::Always, true},
      {"same length, other bytes", "two", TGeneratedWrite::WhenChanged, true},
      {"longer", "two and more", TGeneratedWrite::WhenChanged, true},
      {"empty", "", TGeneratedWrite::WhenChanged, true},
      {"empty again", "", TGeneratedWrite::WhenChanged, false},
  };
  for (const Step& s : steps) {
    const ino_t before = Inode(file);
    WriteGeneratedFile<ETestWrite>(file, s.Bytes, s.Mode);
    EXPECT_EQ(Read(file), s.Bytes) << s.What;
    EXPECT_EQ(Inode(file) != before, s.Replaced) << s.What;
  }
  // No temporary file is left behind.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("a.png")});
}

TEST(GeneratedFile, ALinkIsReplacedAndPermissionsKept) {
  QTemporaryDir dir;
  const QString target = dir.filePath(QStringLiteral("target"));
  const QString link = dir.filePath(QStringLiteral("link.js"));
  WriteGeneratedFile<ETestWrite>(target, "kept");
  ASSERT_TRUE(QFile::link(target, link));
  // The same bytes behind a link: the link still goes.
  WriteGeneratedFile<ETestWrite>(link, "kept", TGeneratedWrite::WhenChanged);
  EXPECT_FALSE(QFileInfo(link).isSymLink());
  WriteGeneratedFile<ETestWrite>(link, "new");
  EXPECT_EQ(Read(target), "kept");
  EXPECT_EQ(Read(link), "new");
  // A replaced file keeps its permissions.
  ASSERT_TRUE(QFile::setPermissions(link, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  WriteGeneratedFile<ETestWrite>(link, "newer");
  EXPECT_EQ(QFile::permissions(link) & (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(GeneratedFile, FailuresRaiseTheCallersClassNamingTheFile) {
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("folder"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const struct {
    const char* What;
    QString File;
    const char* Reason;
  } cases[] = {
      {"missing folder", dir.filePath(QStringLiteral("missing/a.js")), "No such file or directory"},
      {"a folder in the way", folder, "Is a directory"},
      {"name too long", dir.filePath(QString(300, u'n')), "File name too long"},
  };
  for (const auto& c : cases) {
    try {
      WriteGeneratedFile<ETestWrite>(c.File, "x");
      ADD_FAILURE() << c.What << ": no error";
    } catch (const ETestWrite& e) {
      EXPECT_EQ(e.Message(), "Cannot create file \"" + c.File.toStdString() + "\". " + c.Reason) << c.What;
    }
  }
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList()) << "a temporary file was left";
}

}  // namespace
}  // namespace platform
