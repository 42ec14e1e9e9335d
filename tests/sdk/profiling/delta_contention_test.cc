/*
 * Checks that cumulative contention records, given as count, cycles and stack, turn into growth
 * since the previous call. Diff keeps the last values per stack, so the order of calls within a
 * test matters.
 */
#include "sdk/profiling/delta_contention.h"

#include <gtest/gtest.h>

namespace vontra::sdk::profiling {
namespace {

struct Values {
  std::vector<uint64_t> stack;
  int64_t contentions, delay;
  bool operator==(const Values&) const = default;
};

// Copies stacks into vectors so that whole results compare by value.
std::vector<Values> ValuesOf(const std::vector<ContentionDeltaSample>& samples) {
  std::vector<Values> out;
  for (const auto& s : samples) out.push_back({{s.stack.begin(), s.stack.end()}, s.contentions, s.delay_nanos});
  return out;
}

constexpr int64_t kTwoGHz = 2'000'000'000;  // two cycles per nanosecond

TEST(DeltaContention, ReportsGrowthInNanosecondsLargestWaitFirst) {
  DeltaContention delta;
  // Stack 1 appears twice and is merged: 100 + 50 = 150 cycles, or 75 ns.
  EXPECT_EQ(ValuesOf(delta.Diff({{1, 100, {1}}, {2, 4000, {2}}, {1, 50, {1}}}, kTwoGHz)),
            (std::vector<Values>{{{2}, 2, 2000}, {{1}, 2, 75}}));
  EXPECT_TRUE(delta.Diff({{1, 100, {1}}, {2, 4000, {2}}, {1, 50, {1}}}, kTwoGHz).empty());
  // Stack 2 grew by 3 contentions and 200 cycles, or 100 ns; stack 1 still totals 150 cycles and
  // is left out.
  EXPECT_EQ(ValuesOf(delta.Diff({{5, 4200, {2}}, {2, 150, {1}}}, kTwoGHz)), (std::vector<Values>{{{2}, 3, 100}}));
}

TEST(DeltaContention, ARecordThatWentDownIsNotReported) {
  DeltaContention delta;
  ASSERT_EQ(delta.Diff({{10, 1000, {1}}}, kTwoGHz).size(), 1u);
  EXPECT_TRUE(delta.Diff({{4, 1200, {1}}}, kTwoGHz).empty());  // count down, time up
  // The lower values became the reference: growth from there.
  EXPECT_EQ(ValuesOf(delta.Diff({{6, 1400, {1}}}, kTwoGHz)), (std::vector<Values>{{{1}, 2, 100}}));
}

}  // namespace
}  // namespace vontra::sdk::profiling
