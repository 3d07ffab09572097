// Writing generated output: in place by rename, left alone when unchanged.
#include "platform/generated_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>
#include <utime.h>

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QCoreApplication>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <signal.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/process.h"
#include "platform/termination_signals.h"
#include "tests/common/pump_until.h"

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


// Files written while a set is open wait beside their targets: the targets
// stay as they were until Commit puts every new file in place, and a set
// that closes without Commit removes them. A set opened within another
// joins it. The actions given for after the commit run only once the files
// are in place.
TEST(GeneratedFileSet, PutsItsFilesInPlaceTogetherOrNotAtAll) {
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "committed" : "closed without commit");
    QTemporaryDir dir;
    const auto file = [&](const char* AName) { return dir.filePath(QString::fromLatin1(AName)); };
    WriteGeneratedFile<ETestWrite>(file("a.js"), "old a");
    WriteGeneratedFile<ETestWrite>(file("same.js"), "same");
    WriteGeneratedFile<ETestWrite>(file("moved.js"), "old moved");
    const ino_t same = Inode(file("same.js"));
    int after = 0;
    {
      TGeneratedFileSet set;
      WriteGeneratedFile<ETestWrite>(file("a.js"), "first a");
      WriteGeneratedFile<ETestWrite>(file("a.js"), "new a");
      WriteGeneratedFile<ETestWrite>(file("same.js"), "same", TGeneratedWrite::WhenChanged);
      // Compared with what the set will leave, not with the disk.
      WriteGeneratedFile<ETestWrite>(file("a.js"), "new a", TGeneratedWrite::WhenChanged);
      WriteGeneratedFile<ETestWrite>(file("script.js"), "project");
      EXPECT_TRUE(TGeneratedFileSet::Retarget(file("script.js"), file("moved.js")));
      EXPECT_FALSE(TGeneratedFileSet::Retarget(file("missing.js"), file("other.js")));
      {
        TGeneratedFileSet inner;
        WriteGeneratedFile<ETestWrite>(file("b.js"), "new b");
        inner.Commit<ETestWrite>();
      }
      const QString minified = TemporaryNameBeside(file("c.js"));
      WriteGeneratedFile<ETestWrite>(minified, "new c");
      QString error;
      EXPECT_TRUE(TryPutInPlace(minified, file("c.js"), error)) << error.toStdString();
      TGeneratedFileSet::AfterCommit([&] { ++after; });

      // Nothing is in place yet; what waits is found through the set.
      EXPECT_EQ(Read(file("a.js")), "old a");
      EXPECT_EQ(Read(file("moved.js")), "old moved");
      for (const char* name : {"b.js", "c.js", "script.js"}) EXPECT_FALSE(QFile::exists(file(name))) << name;
      EXPECT_EQ(Read(TGeneratedFileSet::Pending(file("a.js"))), "new a");
      EXPECT_EQ(TGeneratedFileSet::Pending(file("same.js")), file("same.js"));
      EXPECT_TRUE(TGeneratedFileSet::WillExist(file("b.js")));
      EXPECT_FALSE(TGeneratedFileSet::WillExist(file("script.js")));
      EXPECT_EQ(after, 0);
      if (commit) set.Commit<ETestWrite>();
    }
    const std::map<QString, QByteArray> expected =
        commit ? std::map<QString, QByteArray>{{"a.js", "new a"}, {"b.js", "new b"}, {"c.js", "new c"},
                                               {"moved.js", "project"}, {"same.js", "same"}}
               : std::map<QString, QByteArray>{{"a.js", "old a"}, {"moved.js", "old moved"}, {"same.js", "same"}};
    std::map<QString, QByteArray> found;
    for (const QString& name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden)) found[name] = Read(file(qPrintable(name)));
    EXPECT_EQ(found, expected);
    EXPECT_EQ(Inode(file("same.js")), same) << "a file that holds the bytes is left as it is";
    EXPECT_EQ(after, commit ? 1 : 0);
    // With no set open, a write goes in place at once again.
    WriteGeneratedFile<ETestWrite>(file("later.js"), "later");
    EXPECT_EQ(Read(file("later.js")), "later");
  }
}

// A rename that fails when the set puts its files in place names the file
// and the reason, and the set is put in place not at all: the files renamed
// before it give way to those they replaced (a link stays a link), a new
// file that had none before goes, the files after it are removed, nothing
// of ours is left in the folder, and the actions for after the commit do
// not run.
TEST(GeneratedFileSet, AFailedCommitLeavesEveryTargetAsItWas) {
  struct Case {
    const char* What;
    const char* Trap;  // the target whose rename fails
    // Makes the rename over the trap fail, after its new file was written.
    std::function<void(const QString& ADir)> Spring;
    const char* Reason;
  };
  const Case cases[] = {
      {"its folder went away", "gone/trap.js",
       [](const QString& ADir) { ASSERT_TRUE(QDir(ADir + QStringLiteral("/gone")).removeRecursively()); },
       "No such file or directory"},
      {"a folder with files is in the way", "trap.js",
       [](const QString& ADir) {
         ASSERT_TRUE(QDir(ADir).mkpath(QStringLiteral("trap.js")));
         QFile inside(ADir + QStringLiteral("/trap.js/inside"));
         ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
       },
       "Is a directory"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.What);
    QTemporaryDir dir;
    const auto file = [&](const char* AName) { return dir.filePath(QString::fromLatin1(AName)); };
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("gone")));
    WriteGeneratedFile<ETestWrite>(file("a.js"), "old a");
    WriteGeneratedFile<ETestWrite>(file("b.js"), "old b");
    WriteGeneratedFile<ETestWrite>(file("c.js"), "old c");
    QTemporaryDir outside;
    const QString linked = outside.filePath(QStringLiteral("linked.js"));
    WriteGeneratedFile<ETestWrite>(linked, "linked");
    ASSERT_TRUE(QFile::link(linked, file("link.js")));
    const ino_t a = Inode(file("a.js"));
    bool after = false;
    {
      TGeneratedFileSet set;
      WriteGeneratedFile<ETestWrite>(file("a.js"), "new a");
      WriteGeneratedFile<ETestWrite>(file("new.js"), "new");
      WriteGeneratedFile<ETestWrite>(file("link.js"), "new link");
      WriteGeneratedFile<ETestWrite>(file("b.js"), "new b");
      WriteGeneratedFile<ETestWrite>(file(k.Trap), "trap");
      WriteGeneratedFile<ETestWrite>(file("c.js"), "new c");
      TGeneratedFileSet::AfterCommit([&] { after = true; });
      k.Spring(dir.path());
      try {
        set.Commit<ETestWrite>();
        ADD_FAILURE() << "the commit succeeded";
      } catch (const ETestWrite& e) {
        EXPECT_EQ(e.Message(), "Cannot create file \"" + file(k.Trap).toStdString() + "\". " + k.Reason);
      }
    }
    EXPECT_FALSE(after);
    std::map<QString, QByteArray> found;
    for (const QString& name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
      found[name] = Read(dir.filePath(name));
    }
    const std::map<QString, QByteArray> expected{
        {"a.js", "old a"}, {"b.js", "old b"}, {"c.js", "old c"}, {"link.js", "linked"}};
    EXPECT_EQ(found, expected);
    EXPECT_EQ(Inode(file("a.js")), a) << "the very file that was there";
    EXPECT_TRUE(QFileInfo(file("link.js")).isSymLink());
    EXPECT_EQ(Read(linked), "linked");
  }
}

// Retargeting a new file to the name it already waits for leaves it, and
// every other, as it is.
TEST(GeneratedFileSet, RetargetToItsOwnNameKeepsTheFile) {
  QTemporaryDir dir;
  const auto file = [&](const char* AName) { return dir.filePath(QString::fromLatin1(AName)); };
  {
    TGeneratedFileSet set;
    WriteGeneratedFile<ETestWrite>(file("first.js"), "first");
    WriteGeneratedFile<ETestWrite>(file("x.js"), "x");
    EXPECT_TRUE(TGeneratedFileSet::Retarget(file("x.js"), file("x.js")));
    EXPECT_TRUE(TGeneratedFileSet::Retarget(file("x.js"), dir.path() + QStringLiteral("/./x.js")));
    EXPECT_EQ(Read(TGeneratedFileSet::Pending(file("x.js"))), "x");
    EXPECT_EQ(Read(TGeneratedFileSet::Pending(file("first.js"))), "first");
    set.Commit<ETestWrite>();
  }
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
            (QStringList{QStringLiteral("first.js"), QStringLiteral("x.js")}));
  EXPECT_EQ(Read(file("first.js")), "first");
  EXPECT_EQ(Read(file("x.js")), "x");
}

// A process id that ran and no longer runs: a child that has ended and
// been reaped.
pid_t EndedPid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// The first write of a set into a folder removes there the new files that
// an ended process left behind, and none that a running process (this one
// or another) may still be staging; later writes into the same folder do
// not look again.
TEST(GeneratedFileSet, RemovesWhatEndedProcessesLeftInTheFoldersItWrites) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("sub")));
  const QByteArray ended = QByteArray::number(EndedPid());
  const QByteArray running = QByteArray::number(::getppid());
  const QByteArray ours = QByteArray::number(::getpid());
  struct Case {
    QByteArray Name;
    bool OlderThanADay;
    bool Stays;
  };
  const Case cases[] = {
      {".qor-" + ended + "-1x2y.tmp", false, false},
      {"sub/.qor-" + ended + "-3z.tmp", false, false},
      {".qor-" + running + "-1x2y.tmp", true, true},
      {".qor-" + ours + "-1x2y.tmp", true, true},
      // Of an older version, which did not name the process: by its age.
      {".qor-stale1234.tmp", true, false},
      {".qor-fresh5678.tmp", false, true},
      // Not a new file of ours.
      {".qor-" + ended + "-1x2y.txt", false, true},
      {"qor-" + ended + "-1x2y.tmp", false, true},
      {".qor-" + ended + ".tmp", false, true},
      {"sub/.qor-x" + ended + "-1.tmp", false, true},
  };
  const auto path = [&](const QByteArray& AName) { return dir.filePath(QString::fromLatin1(AName)); };
  for (const Case& c : cases) {
    QFile file(path(c.Name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << c.Name.constData();
    file.close();
    if (c.OlderThanADay) {
      const utimbuf old{::time(nullptr) - 2 * 24 * 60 * 60, ::time(nullptr) - 2 * 24 * 60 * 60};
      ASSERT_EQ(::utime(QFile::encodeName(path(c.Name)).constData(), &old), 0);
    }
  }
  const QByteArray later = ".qor-" + ended + "-later.tmp";
  {
    TGeneratedFileSet set;
    WriteGeneratedFile<ETestWrite>(path("a.js"), "a");
    WriteGeneratedFile<ETestWrite>(path("sub/b.js"), "b");
    QFile(path(later)).open(QIODevice::WriteOnly);
    WriteGeneratedFile<ETestWrite>(path("c.js"), "c");
    set.Commit<ETestWrite>();
  }
  for (const Case& c : cases) EXPECT_EQ(QFile::exists(path(c.Name)), c.Stays) << c.Name.constData();
  EXPECT_EQ(Read(path("sub/b.js")), "b");
  EXPECT_TRUE(QFile::exists(path(later))) << "the folder was looked at again within the set";
  {
    TGeneratedFileSet set;
    WriteGeneratedFile<ETestWrite>(path("a.js"), "a2");
    set.Commit<ETestWrite>();
  }
  EXPECT_FALSE(QFile::exists(path(later))) << "the next set did not look";
}

// Whether ASignal waits to be taken by the process APid.
bool SignalPending(pid_t APid, int ASignal) {
  QFile status(QStringLiteral("/proc/%1/status").arg(APid));
  if (!status.open(QIODevice::ReadOnly)) return false;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (!line.startsWith("ShdPnd:") && !line.startsWith("SigPnd:")) continue;
    if (line.mid(7).trimmed().toULongLong(nullptr, 16) & (1ull << (ASignal - 1))) return true;
  }
  return false;
}

// The files of the commit test, and what the child writes before each
// commit.
constexpr int kCommittedFiles = 1000;
constexpr char kCommitMark[] = "<commit>";

// The child of the test below (run only as that child): with the program's
// handling of the ending signals, it commits a large set again and again,
// each generation's number in every file, and says when each commit begins.
TEST(GeneratedFileSetSignals, CommitsUntilEnded) {
  const QByteArray folder = qgetenv("QOR_COMMIT_CHILD_FOLDER");
  if (folder.isEmpty()) GTEST_SKIP() << "the child of GeneratedFileSetSignals.ASecondSignalWaitsForTheCommit";
  static int argc = 1;
  static char name[] = "platform_tests";
  static char* argv[] = {name, nullptr};
  QCoreApplication application(argc, argv);
  ASSERT_TRUE(OnTerminationSignals(&application, [] {}));
  const QString dir = QFile::decodeName(folder);
  for (int generation = 1; generation < 1000; ++generation) {
    TGeneratedFileSet set;
    const QByteArray bytes = QByteArray::number(generation);
    for (int i = 0; i < kCommittedFiles; ++i) {
      WriteGeneratedFile<ETestWrite>(dir + QStringLiteral("/f%1").arg(i), bytes);
    }
    [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, kCommitMark, sizeof kCommitMark - 1);
    set.Commit<ETestWrite>();
  }
}

// Two ending signals during the commit of a build's files (the user presses
// Ctrl+C twice): the process ends by the signal once the commit is done,
// never half-way, so the files are all of one generation.
TEST(GeneratedFileSetSignals, ASecondSignalWaitsForTheCommit) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    SpawnRequest request;
    request.Arguments = {QFile::symLinkTarget(QStringLiteral("/proc/self/exe")),
                         QStringLiteral("--gtest_filter=GeneratedFileSetSignals.CommitsUntilEnded")};
    request.Environment = QProcessEnvironment::systemEnvironment().toStringList();
    request.Environment.append(QStringLiteral("QOR_COMMIT_CHILD_FOLDER=") + dir.path());
    request.StdOut = out[1];
    request.StdErr = NullHandle;
    pid_t pid = 0;
    ASSERT_EQ(SpawnProcess(request, pid), 0);
    ::close(out[1]);
    // The second commit begins: the first one's files are the old ones.
    QByteArray said;
    char buffer[4096];
    while (said.count(kCommitMark) < 2) {
      const ssize_t got = ::read(out[0], buffer, sizeof buffer);
      if (got <= 0) break;
      said.append(buffer, got);
    }
    ASSERT_EQ(said.count(kCommitMark), 2) << said.toStdString();
    // Two signals, the second once the first has been taken (two sent at
    // once would be one).
    ::kill(pid, SIGTERM);
    ASSERT_TRUE(testutil::WaitUntil([&] { return !SignalPending(pid, SIGTERM); }, 10000));
    ::kill(pid, SIGTERM);
    int code = 0;
    EXPECT_EQ(PollChild(pid, true, code), ChildState::Ended);
    ::close(out[0]);
    EXPECT_EQ(code, 128 + SIGTERM);
    std::map<QByteArray, int> generations;
    for (int i = 0; i < kCommittedFiles; ++i) ++generations[Read(dir.filePath(QStringLiteral("f%1").arg(i)))];
    EXPECT_EQ(generations.size(), 1u) << "the files are of " << generations.size() << " generations, "
                                      << generations.begin()->first.toStdString() << " in "
                                      << generations.begin()->second << " of them";
  }
}

void Say(const char* AText) { [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, AText, std::strlen(AText)); }

// The child of the test below (run only as that child). Its threads block
// SIGTERM, except one that takes the first two while this one holds and
// then ends; so no thread but the one that lets go can take the end.
TEST(TerminationHoldTest, HoldsWhileTheSignalsCome) {
  if (qgetenv("QOR_HOLD_CHILD").isEmpty()) {
    GTEST_SKIP() << "the child of TerminationHoldTest.TheEndComesOnTheThreadThatLetsGo";
  }
  static int argc = 1;
  static char name[] = "platform_tests";
  static char* argv[] = {name, nullptr};
  QCoreApplication application(argc, argv);
  ASSERT_TRUE(OnTerminationSignals(&application, [] {}));
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, nullptr), 0);
  auto hold = std::make_unique<TerminationHold>();
  // Takes the signals until told on standard input that both were taken.
  std::thread taker([&term] {
    pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
    Say("held\n");
    char go = 0;
    [[maybe_unused]] const ssize_t n = ::read(STDIN_FILENO, &go, 1);
  });
  taker.join();
  // Another commit that would begin now.
  std::thread([] {
    const TerminationHold late;
    Say("another hold began\n");
  }).detach();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  hold.reset();
  Say("the thread that let go went on\n");
}

// A second signal while a hold lives: the thread that lets the last hold go
// ends the process by the signal there, whatever the other threads do with
// it, and no hold that comes meanwhile begins its work.
TEST(TerminationHoldTest, TheEndComesOnTheThreadThatLetsGo) {
  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  SpawnRequest request;
  request.Arguments = {QFile::symLinkTarget(QStringLiteral("/proc/self/exe")),
                       QStringLiteral("--gtest_filter=TerminationHoldTest.HoldsWhileTheSignalsCome")};
  request.Environment = QProcessEnvironment::systemEnvironment().toStringList();
  request.Environment.append(QStringLiteral("QOR_HOLD_CHILD=1"));
  request.StdIn = in[0];
  request.StdOut = out[1];
  request.StdErr = NullHandle;
  pid_t pid = 0;
  ASSERT_EQ(SpawnProcess(request, pid), 0);
  ::close(in[0]);
  ::close(out[1]);
  QByteArray said;
  char buffer[256];
  while (!said.contains("held\n")) {
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    said.append(buffer, got);
  }
  EXPECT_TRUE(said.contains("held\n")) << said.toStdString();
  for (int i = 0; i < 2; ++i) {
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(testutil::WaitUntil([&] { return !SignalPending(pid, SIGTERM); }, 10000)) << "signal " << i;
  }
  [[maybe_unused]] const ssize_t n = ::write(in[1], "g", 1);
  ::close(in[1]);
  ssize_t got = 0;
  while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) said.append(buffer, got);
  ::close(out[0]);
  int code = 0;
  EXPECT_EQ(PollChild(pid, true, code), ChildState::Ended);
  EXPECT_EQ(code, 128 + SIGTERM) << said.toStdString();
  EXPECT_FALSE(said.contains("another hold began")) << said.toStdString();
  EXPECT_FALSE(said.contains("went on")) << said.toStdString();
}

}  // namespace
}  // namespace platform
