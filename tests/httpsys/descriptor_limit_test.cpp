// Descriptors: the service raises the soft limit to the hard one when it
// starts; when they run out, open connections go on being served, new ones
// are refused at once, and nothing spins. The service runs in a process of
// its own with a low limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/httpsys/loopback.h"

extern char** environ;

namespace {

using loopback::Client;
using namespace std::chrono_literals;

const std::string kGet = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// The limited server as a child: its input pipe keeps it alive.
class LimitedServer {
 public:
  LimitedServer(int soft, int hard) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string program = std::string(QOR_BIN_DIR) + "/httpsys_limited_server";
    std::string softText = std::to_string(soft), hardText = std::to_string(hard);
    char* argv[] = {program.data(), softText.data(), hardText.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    // "<port> <soft limit>"
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    std::istringstream(line) >> port_ >> soft_;
  }
  ~LimitedServer() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) {
      for (int i = 0; i < 100 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  std::uint16_t Port() const { return port_; }
  long Soft() const { return soft_; }

  // User plus system time of the child, in clock ticks.
  long CpuTicks() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;
    long user = 0, system = 0;
    fields >> user >> system;
    return user + system;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  std::uint16_t port_ = 0;
  long soft_ = 0;
};

int Connect(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(DescriptorLimitTest, RaisedAtStartThenOpenConnectionsGoOnAndNewOnesAreRefused) {
  // The sanitizers' own checks open files (the process's memory map) and
  // report false faults once the table is full.
  if (std::getenv("QOR_SANITIZED")) GTEST_SKIP() << "not under sanitizers: they need descriptors of their own";
  LimitedServer server(48, 96);
  ASSERT_NE(server.Port(), 0) << "the limited server did not start";
  EXPECT_EQ(server.Soft(), 96) << "the soft limit was not raised to the hard one";

  Client early(server.Port());
  ASSERT_TRUE(early.Send(kGet));
  ASSERT_EQ(early.Read().Status, 200);

  // Far more connections than the server has descriptors for.
  std::vector<int> crowd;
  for (int i = 0; i < 160; ++i) {
    int fd = Connect(server.Port());
    if (fd >= 0) crowd.push_back(fd);
  }
  // Those the server cannot hold are closed soon, not left in its backlog.
  std::size_t refused = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<pollfd> polls;
    for (int fd : crowd) polls.push_back({fd, POLLRDHUP, 0});
    ::poll(polls.data(), polls.size(), 200);
    refused = 0;
    for (auto& p : polls)
      if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) ++refused;
    if (refused >= crowd.size() - 96) break;
  }
  EXPECT_GE(refused, crowd.size() - 96) << "connections beyond the limit still wait";

  // The connection opened before goes on being served.
  ASSERT_TRUE(early.Send(kGet));
  EXPECT_EQ(early.Read().Status, 200);

  // Out of descriptors with a client knocking: no busy loop.
  int knocking = Connect(server.Port());
  const long before = server.CpuTicks();
  std::this_thread::sleep_for(1s);
  EXPECT_LT(server.CpuTicks() - before, sysconf(_SC_CLK_TCK) / 4) << "the server spins while out of descriptors";
  if (knocking >= 0) ::close(knocking);

  // Descriptors free again: new connections are served.
  for (int fd : crowd) ::close(fd);
  int status = 0;
  for (int attempt = 0; attempt < 50 && status != 200; ++attempt) {
    Client later(server.Port(), 10000);
    later.Send(kGet);
    status = later.Read().Status;
    if (status != 200) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(status, 200);
}

}  // namespace
