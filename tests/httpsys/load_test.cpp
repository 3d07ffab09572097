// Load on loopback: wrk with many keep-alive connections against a small
// module sees no socket errors and no failed answers.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <regex>

#include "tests/httpsys/server_fixture.h"

extern char** environ;

namespace {

using fulgo::THttpServerContext;

// Runs argv with its output captured; kills it when it outlives the limit.
bool RunCaptured(std::vector<std::string> argv, std::chrono::seconds limit, std::string* output, int* status) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (rc != 0) {
    ::close(pipeFds[0]);
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd p{pipeFds[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    output->append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  ::waitpid(pid, status, 0);
  return true;
}

TEST(LoadTest, WrkWithManyKeepAliveConnectionsSeesNoErrors) {
  const std::uint16_t port = loopback::FreePort();
  fulgo::THttpSysServer server;
  server.AddModule(serverfixture::Module(serverfixture::Base(port, "/load"), [](THttpServerContext& c) {
    c.Response().SetStatusCode(200);
    c.Response().SetContentType("text/plain");
    c.Response().Close(c.Request().Uri().Path());
  }));
  server.Start();
  const int seconds = serverfixture::Sanitized() ? 3 : 10;
  std::string output;
  int status = 0;
  ASSERT_TRUE(RunCaptured({"wrk", "-t4", "-c256", "-d" + std::to_string(seconds) + "s", "--timeout", "5s",
                           "http://127.0.0.1:" + std::to_string(port) + "/load/x"},
                          std::chrono::seconds(seconds + 60), &output, &status))
      << "wrk could not be run (scripts/setup installs it)";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  std::smatch match;
  ASSERT_TRUE(std::regex_search(output, match, std::regex(R"((\d+) requests in)"))) << output;
  EXPECT_GT(std::stoll(match[1]), 0) << output;
  EXPECT_EQ(output.find("Socket errors"), std::string::npos) << output;
  EXPECT_EQ(output.find("Non-2xx"), std::string::npos) << output;
  server.Stop();
  EXPECT_FALSE(server.IsRunning());
}

}  // namespace
