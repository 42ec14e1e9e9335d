// Undoing the memory profiler's Poisson sampling: a sampled (count, size) pair scaled to an
// estimate of all allocations of that stack. Pure function; any thread.
#pragma once

#include <cstdint>
#include <utility>

namespace vontra::sdk::profiling {

// (count, size) scaled by 1 / (1 - e^(-(size/count)/rate)); unchanged when rate <= 1, (0, 0) when
// either is 0.
std::pair<int64_t, int64_t> ScaleHeapSample(int64_t count, int64_t size, int64_t rate);

}  // namespace vontra::sdk::profiling
