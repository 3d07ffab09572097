// Keeps the benchmark, and the peers it starts, on the core it runs on: in a
// virtual machine some cores can be much slower than others (a busy
// neighbour on the same physical core), and a ratio is only fair when both
// sides ran on the same one.
#pragma once

#include <sched.h>

namespace bench {

inline void StayOnThisCore() {
  const int cpu = sched_getcpu();
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  // A refusal leaves the scheduler free to move us, as before.
  sched_setaffinity(0, sizeof set, &set);
}

}  // namespace bench
