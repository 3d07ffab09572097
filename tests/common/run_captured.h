// Runs a program of the test's own (a tool, a load generator) with its
// output captured.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

// Passed unchanged to the child, so it inherits this process's environment.
extern char** environ;

namespace testutil {

// Runs argv with its output captured; kills it when it outlives the limit.
inline bool RunCaptured(std::vector<std::string> argv, std::chrono::seconds limit, std::string* output, int* status) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout and stderr both go to the pipe, so output holds them interleaved.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp searches PATH for argv[0]; on failure, false is returned with output and status
  // untouched.
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (rc != 0) {
    ::close(pipeFds[0]);
    return false;
  }
  // The limit counts from the spawn; once it passes, the child gets SIGKILL and reading stops.
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd p{pipeFds[0], POLLIN, 0};
    // A poll that times out or is interrupted loops back to recompute the time left.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    // A read of 0 means every write end is closed, since this process closed its own copy above.
    if (n <= 0) break;
    output->append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  ::waitpid(pid, status, 0);
  // True whenever a child was spawned, even one that was killed; status tells how it ended.
  return true;
}

}  // namespace testutil
