// DeltaHeap: turns the memory profiler's cumulative records into what changed since the previous
// request: allocation values are the growth since then, in-use values the current totals. Keeps
// its state in a ProfileMap; one request at a time (its DeltaProfiler's lock).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sdk/profiling/heap_sampler.h"
#include "sdk/profiling/profile_map.h"

namespace vontra::sdk::profiling {

struct HeapDeltaSample {
  std::span<const uint64_t> stack;  // the entry's copy, innermost first
  int64_t block_size = 0;
  int64_t alloc_objects = 0, alloc_space = 0, inuse_objects = 0, inuse_space = 0;
};

class DeltaHeap {
 public:
  // The samples of one request, `rate` being the memory profiler's sampling interval in bytes.
  std::vector<HeapDeltaSample> Diff(const std::vector<HeapRecord>& records, int64_t rate);
  const ProfileMap& map() const { return map_; }

 private:
  ProfileMap map_;
};

}  // namespace vontra::sdk::profiling
