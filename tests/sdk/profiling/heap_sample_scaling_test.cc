#include "sdk/profiling/heap_sample_scaling.h"

#include <gtest/gtest.h>

namespace vontra::sdk::profiling {
namespace {

TEST(ScaleHeapSample, Table) {
  struct Case {
    int64_t count, size, rate, want_count, want_size;
  };
  const Case cases[] = {
      {0, 100, 512 * 1024, 0, 0},          // no objects
      {5, 0, 512 * 1024, 0, 0},            // no bytes
      {3, 300, 1, 3, 300},                 // every allocation sampled
      {3, 300, 0, 3, 300},                 // sampling off
      {1, 524288, 524288, 1, 829411},      // mean size equal to the rate: scale 1/(1-1/e)
      {10, 1000, 524288, 52433, 5243380},  // small blocks are rarely sampled: a large scale
  };
  for (const Case& c : cases) {
    auto [count, size] = ScaleHeapSample(c.count, c.size, c.rate);
    EXPECT_EQ(count, c.want_count) << c.count << " " << c.size << " " << c.rate;
    EXPECT_EQ(size, c.want_size) << c.count << " " << c.size << " " << c.rate;
  }
}

}  // namespace
}  // namespace vontra::sdk::profiling
