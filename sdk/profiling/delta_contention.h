// DeltaContention: turns cumulative blocking or lock-contention records into what changed since the
// previous request (contentions and nanoseconds waited per stack). Keeps its state in a
// ProfileMap; one request at a time (its DeltaProfiler's lock).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sdk/profiling/contention_sampler.h"
#include "sdk/profiling/profile_map.h"

namespace vontra::sdk::profiling {

struct ContentionDeltaSample {
  std::span<const uint64_t> stack;  // the entry's copy, innermost first
  int64_t contentions = 0;
  int64_t delay_nanos = 0;
};

class DeltaContention {
 public:
  // The samples of one request; `cycles_per_second` converts the records' cycles to nanoseconds.
  std::vector<ContentionDeltaSample> Diff(std::vector<ContentionRecord> records, int64_t cycles_per_second);
  const ProfileMap& map() const { return map_; }

 private:
  ProfileMap map_;
};

}  // namespace vontra::sdk::profiling
