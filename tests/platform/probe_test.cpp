// The probes that try a program once on empty input (the drain's tee, the
// env that gives a child SIGCHLD ignored) signal only a probe that still
// runs: one that ended is collected, and its number may be another
// process's by then.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QFile>
#include <QProcessEnvironment>
#include <QStringList>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/process.h"

namespace {

std::atomic<bool> gRecording{false};
std::atomic<int> gStrayKills{0};
std::atomic<pid_t> gLastStray{0};

// Whether APid names a process (a zombie too) whose parent is this one.
bool OurChild(pid_t APid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(APid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char line[512];
  const ssize_t n = ::read(fd, line, sizeof line - 1);
  ::close(fd);
  if (n <= 0) return false;
  line[n] = '\0';
  // "pid (name) state ppid ...": the name may hold anything but ends at the last ')'.
  const char* close = nullptr;
  for (const char* p = line; *p != '\0'; ++p) {
    if (*p == ')') close = p;
  }
  if (close == nullptr) return false;
  char state = 0;
  int parent = 0;
  return std::sscanf(close + 1, " %c %d", &state, &parent) == 2 && parent == ::getpid();
}

}  // namespace

// Every kill of this test program comes here. While the probes are watched,
// a signal sent to a number that names no child of ours (collected already,
// or never ours) is counted; every signal is then sent as asked.
extern "C" int kill(pid_t APid, int ASignal) {
  const pid_t target = APid < 0 ? -APid : APid;
  if (gRecording.load() && ASignal != 0 && target > 0 && !OurChild(target)) {
    gStrayKills.fetch_add(1);
    gLastStray.store(APid);
  }
  return static_cast<int>(::syscall(SYS_kill, APid, ASignal));
}

namespace {

// The child of the test below (run only as that child): its first drain
// runs the probes, from this program's start on.
TEST(ProbeTest, ProbesOfAFreshProgram) {
  if (qgetenv("QOR_PROBE_CHILD").isEmpty()) GTEST_SKIP() << "the child of ProbeTest.AProbeThatEndedIsNotSignalled";
  gRecording = true;
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  // A drain found and started means the tee probe ran and passed; under a
  // caller that ignores SIGCHLD the env probe ran before the drain's start.
  EXPECT_TRUE(platform::StartDrain(pipe[0], platform::NullHandle));
  ::close(pipe[0]);
  ::close(pipe[1]);
  gRecording = false;
  EXPECT_EQ(gStrayKills.load(), 0) << "a signal went to " << gLastStray.load()
                                   << ", which is no child of ours (a probe collected already)";
}

TEST(ProbeTest, AProbeThatEndedIsNotSignalled) {
  const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
  const QString filter = QStringLiteral("--gtest_filter=ProbeTest.ProbesOfAFreshProgram");
  struct Case {
    const char* name;
    QStringList arguments;
  };
  const Case cases[] = {
      {"a plain caller", {self, filter}},
      {"a caller that ignores SIGCHLD",
       {QStringLiteral("/usr/bin/env"), QStringLiteral("--ignore-signal=CHLD"), self, filter}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::SpawnRequest request;
    request.Arguments = c.arguments;
    request.Environment = QProcessEnvironment::systemEnvironment().toStringList();
    request.Environment.append(QStringLiteral("QOR_PROBE_CHILD=1"));
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    request.StdOut = out[1];
    request.StdErr = out[1];
    pid_t pid = 0;
    ASSERT_EQ(platform::SpawnProcess(request, pid), 0);
    ::close(out[1]);
    QByteArray said;
    platform::ChildWatch watch;
    watch.Output = out[0];
    watch.OutputBytes = &said;
    int code = -1;
    EXPECT_EQ(platform::WaitChildWatching(pid, 120000, code, watch), platform::WaitOutcome::Ended);
    ::close(out[0]);
    if (code == 125 && said.contains("ignore-signal")) {
      // An env that cannot ignore a signal for its program: no such caller here.
      continue;
    }
    EXPECT_EQ(code, 0) << said.toStdString();
    EXPECT_TRUE(said.contains("[  PASSED  ] 1 test")) << said.toStdString();
  }
}

}  // namespace
