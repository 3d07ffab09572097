// Keeps freed memory in the process between runs, as Free Pascal's heap
// manager does for the peers, so both sides are measured with a warm heap.
#pragma once

#include <malloc.h>

#include <cstddef>

namespace bench {

// Every block comes from the heap, which gives back nothing below
// ATrimBytes. Without the first setting, blocks above the mapping threshold
// (at most 32 MB; glibc refuses larger values) are fresh mappings on every
// run and pay their page faults again.
inline void KeepHeapWarm(std::size_t ATrimBytes) {
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(ATrimBytes));
}

}  // namespace bench
