// The reaper that collects the children nobody waits for: one thread for
// all of them, one descriptor for each it watches, none left a zombie.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/reaper.h"
#include "tests/common/proc_state.h"
#include "tests/common/pump_until.h"

namespace {

qsizetype Count(const char* AFolder) {
  return QDir(QString::fromLatin1(AFolder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size();
}

pid_t Start(const QStringList& AArguments) {
  pid_t pid = 0;
  EXPECT_EQ(platform::SpawnProcess(platform::UserProgramRequest(AArguments, QStringLiteral("/")), pid), 0);
  return pid;
}

bool AllGone(const std::vector<pid_t>& APids) {
  for (const pid_t pid : APids) {
    if (testutil::ProcState(pid) != 0) return false;
  }
  return true;
}

// A row of the reaper's table each: a child that ends while watched; a
// child that runs on and is collected when it ends; one that is no longer
// ours; more children than it watches by descriptor, looked at instead. All
// of them with one thread, and no descriptor kept once they are gone.
TEST(ReaperTest, EveryReleasedChildIsCollectedByOneThread) {
  // The reaper is started, so that its own thread is not counted below.
  platform::ReleaseChild(Start({QStringLiteral("/bin/true")}));
  const qsizetype threads = Count("/proc/self/task");
  const qsizetype descriptors = Count("/proc/self/fd");

  struct Case {
    const char* name;
    int children;
    QStringList arguments;
    bool collectFirst;  // collected by the test before the release: no longer ours
  };
  const Case cases[] = {
      {"ends at once", 4, {QStringLiteral("/bin/true")}, false},
      {"runs on, then ends", 4, {QStringLiteral("/bin/sleep"), QStringLiteral("1")}, false},
      {"no longer ours", 2, {QStringLiteral("/bin/true")}, true},
      {"more than are watched by descriptor", 300, {QStringLiteral("/bin/sleep"), QStringLiteral("1")}, false},
  };
  std::vector<pid_t> all;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<pid_t> pids;
    for (int i = 0; i < c.children; ++i) {
      const pid_t pid = Start(c.arguments);
      ASSERT_GT(pid, 0);
      if (c.collectFirst) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
      }
      platform::ReleaseChild(pid);
      pids.push_back(pid);
    }
    // Still running children are not collected early (not ended, not
    // zombies): the sleeping ones are seen asleep.
    if (c.arguments.size() > 1) {
      EXPECT_NE(testutil::ProcState(pids.back()), 'Z');
    }
    EXPECT_LE(Count("/proc/self/task"), threads) << "a thread per released child";
    all.insert(all.end(), pids.begin(), pids.end());
  }
  EXPECT_TRUE(testutil::WaitUntil([&] { return AllGone(all); })) << "a released child was left a zombie";
  EXPECT_EQ(Count("/proc/self/task"), threads);
  // The descriptors of the watched children are closed once they are gone.
  EXPECT_TRUE(testutil::WaitUntil([&] { return Count("/proc/self/fd") <= descriptors; }))
      << Count("/proc/self/fd") << " descriptors, " << descriptors << " before";
  // The reaper still works after all that.
  const pid_t last = Start({QStringLiteral("/bin/true")});
  platform::ReleaseChild(last);
  EXPECT_TRUE(testutil::WaitUntil([&] { return testutil::ProcState(last) == 0; }));
}

// A released child is collected as soon as it ends, through its
// descriptor, not at the reaper's look once a second: its number is free
// again, and a program that starts many leaves no pile of zombies.
TEST(ReaperTest, AReleasedChildIsCollectedWhenItEnds) {
  std::vector<qint64> delays;
  for (int round = 0; round < 5; ++round) {
    int input[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    platform::SpawnRequest request = platform::UserProgramRequest({QStringLiteral("/bin/cat")}, QStringLiteral("/"));
    request.StdIn = input[0];
    pid_t pid = 0;
    ASSERT_EQ(platform::SpawnProcess(request, pid), 0);
    close(input[0]);
    platform::ReleaseChild(pid);
    // The reaper has taken it over and sleeps by now; it ends well after.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_NE(testutil::ProcState(pid), 0);
    QElapsedTimer timer;
    timer.start();
    close(input[1]);
    ASSERT_TRUE(testutil::WaitUntil([&] { return testutil::ProcState(pid) == 0; }));
    delays.push_back(timer.elapsed());
  }
  std::vector<qint64> sorted = delays;
  std::sort(sorted.begin(), sorted.end());
  std::string all;
  for (const qint64 d : delays) all += std::to_string(d) + " ms ";
  EXPECT_LT(sorted[sorted.size() / 2], 300) << "collected after " << all;
}

}  // namespace
