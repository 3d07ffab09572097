// A service in a process with few descriptors, for the descriptor tests:
//   httpsys_limited_server <soft limit> <hard limit>
// Sets the limits before the service starts, serves "ok" under / on a free
// loopback port, prints "<port> <soft limit once the service runs>", and
// serves until its standard input ends.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/httpsys/loopback.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  rlimit limit{static_cast<rlim_t>(std::atol(argv[1])), static_cast<rlim_t>(std::atol(argv[2]))};
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 3;
  const std::uint16_t port = loopback::FreePort();
  loopback::Receiver receiver;
  if (receiver.Add("http://127.0.0.1:" + std::to_string(port) + "/") != platform::httpsys::NO_ERROR) return 4;
  receiver.Serve([](loopback::Exchange& e) { e.Reply(200, "ok"); });
  ::getrlimit(RLIMIT_NOFILE, &limit);
  std::printf("%u %lu\n", port, static_cast<unsigned long>(limit.rlim_cur));
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}
