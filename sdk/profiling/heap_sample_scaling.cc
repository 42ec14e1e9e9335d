/*
 * Divides a sampled count and size by the probability that a block of their average size gets
 * sampled.
 */
#include "sdk/profiling/heap_sample_scaling.h"

#include <cmath>

namespace vontra::sdk::profiling {

std::pair<int64_t, int64_t> ScaleHeapSample(int64_t count, int64_t size, int64_t rate) {
  if (count == 0 || size == 0) return {0, 0};
  if (rate <= 1) return {count, size};
  const double average = static_cast<double>(size) / static_cast<double>(count);
  // An average equal to rate gives about 1.58, so 10 sampled blocks become 15.
  const double scale = 1 / (1 - std::exp(-average / static_cast<double>(rate)));
  return {static_cast<int64_t>(static_cast<double>(count) * scale),
          static_cast<int64_t>(static_cast<double>(size) * scale)};
}

}  // namespace vontra::sdk::profiling
