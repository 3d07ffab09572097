// The compiler library writing its files itself (no write callback set):
// each goes through a new file beside it that names this process, as the
// program's own writes do, so that a build after a killed one removes it.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <vector>

#include "compiler/libpas2jsintf.h"

namespace qor::web {
namespace {

// The names created in a folder while it is watched.
class CreatedNames {
 public:
  // Opens the inotify queue non-blocking, so that Take can stop once the queue is empty; if it
  // cannot be opened, FFd stays negative and Watching reports false.
  explicit CreatedNames(const QString& AFolder) : FFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (FFd >= 0) ::inotify_add_watch(FFd, QFile::encodeName(AFolder).constData(), IN_CREATE);
  }
  ~CreatedNames() {
    if (FFd >= 0) ::close(FFd);
  }
  bool Watching() const { return FFd >= 0; }
  // Reads until read returns nothing more, then walks each record: a fixed header followed by len
  // bytes of name. Only events with a name are kept.
  QStringList Take() {
    QStringList names;
    // Aligned for inotify_event so that the cast to the event header below is valid.
    alignas(inotify_event) char buffer[65536];
    for (;;) {
      const ssize_t got = ::read(FFd, buffer, sizeof buffer);
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0) names << QFile::decodeName(event->name);
        // Skips the header and its padded name, e.g. a 16-byte header with len 16 moves the offset
        // on by 32.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return names;
  }

 private:
  int FFd;
};

TEST(pas2jslib, ItsOwnWritesStageUnderTheProcessId) {
  QTemporaryDir dir;
  const QString out = dir.filePath(QStringLiteral("out"));
  ASSERT_TRUE(QDir().mkpath(out));
  QFile source(dir.filePath(QStringLiteral("p.pas")));
  ASSERT_TRUE(source.open(QIODevice::WriteOnly));
  source.write("program p;\nbegin\nend.\n");
  source.close();
  // The library reads ~/.pas2js.cfg and $PAS2JS_OPTS.
  qputenv("HOME", QFile::encodeName(dir.path()));
  // Cleared so that options from the environment cannot change the compile.
  qunsetenv("PAS2JS_OPTS");

  ASSERT_EQ(LoadPas2JSLibrary(QString()), 1);
  // Watching starts after the library is loaded, so only files that the compile creates are seen.
  CreatedNames created(out);
  ASSERT_TRUE(created.Watching());
  const Pas2JSHandle compiler = GetPas2JSCompiler();
  const std::vector<QByteArray> args = {"-Fu" QOR_FIXTURES_DIR "/rtl", "-FU" + QFile::encodeName(out),
                                        "-FE" + QFile::encodeName(out), "-Jm", "p.pas"};
  std::vector<const char*> argv;
  for (const QByteArray& arg : args) argv.push_back(arg.constData());
  argv.push_back(nullptr);
  const QByteArray working = QFile::encodeName(dir.path()) + '/';
  const bool compiled = RunPas2JSCompiler(compiler, "pas2js", working.constData(), argv.data(), true);
  char error[1024];
  char errorClass[256];
  // Each length goes in as the buffer's size; the error length is also used below to print only
  // the text written.
  int32_t errorLength = sizeof error, classLength = sizeof errorClass;
  if (!compiled) GetPas2JSCompilerLastError(compiler, error, &errorLength, errorClass, &classLength);
  // Freed before the assertion, which would otherwise return early and skip the cleanup.
  FreePas2JSCompiler(compiler);
  FreePas2JSLibrary();
  ASSERT_TRUE(compiled) << std::string(error, static_cast<std::size_t>(errorLength));

  const QStringList names = created.Take();
  // With process id 4242 this matches, for instance, ".qor-4242-1k9.tmp".
  const QRegularExpression staged(QStringLiteral("^\\.qor-%1-[0-9a-z]+\\.tmp$").arg(::getpid()));
  int stagedCount = 0;
  for (const QString& name : names) {
    // Only names that start with a dot count as staged; p.js and p.js.map themselves are skipped.
    if (!name.startsWith(u'.')) continue;
    EXPECT_TRUE(staged.match(name).hasMatch()) << name.toStdString();
    ++stagedCount;
  }
  EXPECT_GE(stagedCount, 2) << "the script and its map: " << names.join(u' ').toStdString();
  EXPECT_TRUE(QFile::exists(out + QStringLiteral("/p.js")));
  EXPECT_TRUE(QFile::exists(out + QStringLiteral("/p.js.map")));
  // No hidden file left means every staged file was renamed into its target.
  EXPECT_EQ(QDir(out).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden), QStringList())
      << "every staged file is in place";
}

}  // namespace
}  // namespace qor::web
