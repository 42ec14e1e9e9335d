#include "sdk/profiling/delta_heap.h"

#include <gtest/gtest.h>

#include <vector>

namespace vontra::sdk::profiling {
namespace {

HeapRecord Rec(std::vector<uint64_t> stack, int64_t size, int64_t allocs, int64_t frees) {
  return {allocs * size, frees * size, allocs, frees, std::move(stack)};
}

struct Values {
  int64_t alloc_objects, alloc_space, inuse_objects, inuse_space;
  bool operator==(const Values&) const = default;
};

std::vector<Values> ValuesOf(const std::vector<HeapDeltaSample>& samples) {
  std::vector<Values> out;
  for (const auto& s : samples) out.push_back({s.alloc_objects, s.alloc_space, s.inuse_objects, s.inuse_space});
  return out;
}

// Rate 1: values are not scaled, so the arithmetic shows plainly.
TEST(DeltaHeap, AllocationsAreGrowthSinceThePreviousRequestAndInUseIsTheTotal) {
  DeltaHeap delta;
  EXPECT_EQ(ValuesOf(delta.Diff({Rec({1, 2}, 16, 10, 4)}, 1)), (std::vector<Values>{{10, 160, 6, 96}}));
  // Nothing allocated since: no growth, and the live blocks are still reported.
  EXPECT_EQ(ValuesOf(delta.Diff({Rec({1, 2}, 16, 10, 4)}, 1)), (std::vector<Values>{{0, 0, 6, 96}}));
  EXPECT_EQ(ValuesOf(delta.Diff({Rec({1, 2}, 16, 13, 13)}, 1)), (std::vector<Values>{{3, 48, 0, 0}}));
  // All freed and nothing new: nothing to report.
  EXPECT_TRUE(delta.Diff({Rec({1, 2}, 16, 13, 13)}, 1).empty());
}

TEST(DeltaHeap, RecordsOfOneStackAndBlockSizeAreOneSample) {
  DeltaHeap delta;
  auto samples = delta.Diff({Rec({7}, 32, 2, 1), Rec({7}, 32, 3, 0), Rec({7}, 64, 1, 0), Rec({8}, 32, 0, 0)}, 1);
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].block_size, 32);
  EXPECT_EQ(ValuesOf({samples[0]}), (std::vector<Values>{{5, 160, 4, 128}}));
  EXPECT_EQ(samples[1].block_size, 64);
  EXPECT_EQ(delta.map().size(), 2u);  // the all-zero record made no entry
}

TEST(DeltaHeap, ShrunkenRecordIsSkippedAndDoesNotCountTwiceLater) {
  DeltaHeap delta;
  ASSERT_EQ(delta.Diff({Rec({1}, 8, 10, 0)}, 1).size(), 1u);
  // The allocation count went down: not reported.
  EXPECT_TRUE(delta.Diff({Rec({1}, 8, 6, 0)}, 1).empty());
  // Back above the last reported value: only the growth over it.
  EXPECT_EQ(ValuesOf(delta.Diff({Rec({1}, 8, 12, 0)}, 1)), (std::vector<Values>{{2, 16, 12, 96}}));
}

TEST(DeltaHeap, SampledValuesAreScaledByTheRate) {
  DeltaHeap delta;
  const int64_t rate = 512 * 1024;
  auto samples = delta.Diff({Rec({1}, rate, 1, 0)}, rate);
  EXPECT_EQ(ValuesOf(samples), (std::vector<Values>{{1, 829411, 1, 829411}}));
}

}  // namespace
}  // namespace vontra::sdk::profiling
