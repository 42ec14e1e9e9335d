// Counts the heap allocations a benchmark's measured code makes: every operator new of the
// program goes through the replacements in allocation_counter.cc, which count while a
// CountAllocations scope is open. One scope at a time; the counts are process-wide.
#pragma once

#include <cstdint>

namespace vontra::bench {

struct Allocations {
  uint64_t count = 0;
  uint64_t bytes = 0;
};

// Runs `measured` with counting on and returns what it allocated.
template <typename F>
Allocations CountAllocations(F&& measured);

void StartCountingAllocations();
Allocations StopCountingAllocations();

template <typename F>
Allocations CountAllocations(F&& measured) {
  StartCountingAllocations();
  measured();
  return StopCountingAllocations();
}

}  // namespace vontra::bench
