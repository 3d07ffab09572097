// The build thread: deep recursion has room, work runs in order, and ending
// it kills what the running work waits on, with what that started.
#include <gtest/gtest.h>

#include <signal.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <vector>

#include "compiler/process.h"
#include "livepreview/pk_build_thread.h"
#include "tests/common/files.h"
#include "tests/common/pump_until.h"

namespace qor::pk {
namespace {

// Recurses ADepth times through frames of about a KiB; the sum keeps the
// frames from being folded away.
__attribute__((noinline)) int Recurse(int ADepth) {
  volatile char frame[1000];
  frame[0] = static_cast<char>(ADepth);
  if (ADepth == 0) return frame[0];
  return Recurse(ADepth - 1) + frame[0];
}

TEST(PkBuildThread, DeepRecursionHasRoomAndWorkRunsInOrder) {
  TQorPkBuildThread thread;
  std::vector<int> order;
  std::atomic<bool> done{false};
  // 64 MiB of frames: eight times a main thread's stack.
  thread.Post([&] {
    Recurse(64 * 1024);
    order.push_back(1);
  });
  thread.Post([&] { throw std::runtime_error("dropped"); });
  thread.Post([&] {
    order.push_back(2);
    done = true;
  });
  ASSERT_TRUE(testutil::WaitUntil([&] { return done.load(); }));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  bool lastOnTheThread = false;
  const pthread_t test = pthread_self();
  thread.Stop([&] { lastOnTheThread = pthread_equal(pthread_self(), test) == 0; });
  EXPECT_TRUE(lastOnTheThread) << "the last work runs on the thread";
}

// A program that starts a grandchild, says both process ids, and waits.
const char* const kHang =
    "#!/bin/sh\n"
    "sleep 600 &\n"
    "echo $$ $! > \"$0.pids.part\" && mv \"$0.pids.part\" \"$0.pids\"\n"
    "wait\n";

// Running, not only a process left for its parent to collect.
bool Alive(pid_t APid) {
  return kill(APid, 0) == 0 && testutil::ReadAll(QStringLiteral("/proc/%1/stat").arg(APid)).split(' ').value(2) != "Z";
}

TEST(PkBuildThread, StoppingKillsWhatTheWorkWaitsOnWithWhatItStarted) {
  struct Case {
    const char* name;
    std::function<void(const QString& AProgram)> wait;
  };
  const Case cases[] = {
      {"reading its output", [](const QString& AProgram) {
         QString output, errors;
         web::ExecuteCommand(AProgram, output, errors, web::TShowWindowOptions::swoHide);
       }},
      {"waiting for its end", [](const QString& AProgram) {
         web::TQorProcess process;
         process.SetExecutable(AProgram);
         process.SetOptions({web::TProcessOption::poWaitOnExit, web::TProcessOption::poNewProcessGroup});
         process.Execute();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("hang"));
    testutil::WriteAll(program, kHang);
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    TQorPkBuildThread thread;
    std::atomic<bool> cancelled{false}, returned{false};
    thread.Post([&] {
      try {
        c.wait(program);
      } catch (const web::EQorProcessCancelled&) {
        cancelled = true;
      }
      returned = true;
    });
    ASSERT_TRUE(testutil::WaitUntil([&] { return QFileInfo::exists(program + QStringLiteral(".pids")); }));
    const QList<QByteArray> pids = testutil::ReadAll(program + QStringLiteral(".pids")).trimmed().split(' ');
    ASSERT_EQ(pids.size(), 2);
    const pid_t child = pids[0].toInt(), grandchild = pids[1].toInt();
    ASSERT_TRUE(Alive(child) && Alive(grandchild));
    // Later work is dropped; the waiting work ends at once.
    bool laterRan = false;
    thread.Post([&] { laterRan = true; });
    QElapsedTimer timer;
    timer.start();
    thread.Stop();
    EXPECT_LT(timer.elapsed(), 10000) << "the wait did not end promptly";
    EXPECT_TRUE(returned);
    EXPECT_TRUE(cancelled) << "the wait raises";
    EXPECT_FALSE(laterRan);
    EXPECT_FALSE(Alive(child));
    EXPECT_TRUE(testutil::WaitUntil([&] { return !Alive(grandchild); })) << "the grandchild lives on";
  }
}

}  // namespace
}  // namespace qor::pk
