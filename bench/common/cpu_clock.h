// Processor time of the process, as the Free Pascal peers measure their own:
// other work on the machine does not change it.
#pragma once

#include <time.h>

#include <chrono>
#include <cstdint>

namespace bench {

struct CpuClock {
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<CpuClock, duration>;
  static time_point now() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return time_point(duration(static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec));
  }
};

}  // namespace bench
