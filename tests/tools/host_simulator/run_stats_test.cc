/*
 * Checks the summary of repeated runs, first with exact figures for a short series and then for a
 * series longer than the sample that is kept.
 */
#include "tools/host_simulator/run_stats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vontra::tools::host_simulator {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

TEST(RunStats, SummaryCountsRunsFailuresAndPercentiles) {
  RunStats stats;
  // Latencies of 1 to 100 ms, with every tenth run failed. The maximum of 100 ms belongs to a
  // failed run, so failures count in the latencies too.
  for (int i = 1; i <= 100; ++i) stats.Add(std::chrono::milliseconds(i), i % 10 != 0);
  EXPECT_EQ(stats.runs(), 100);
  EXPECT_EQ(stats.failed(), 10);
  EXPECT_EQ(
      stats.Summary(10s),
      "Ran 100 times in 10.0 s (10.0 per second), 10 failed; latency p50 50 ms, p90 90 ms, p99 99 ms, max 100 ms\n");
}

TEST(RunStats, KeepsABoundedSampleOfLongRuns) {
  RunStats stats;
  const int runs = static_cast<int>(RunStats::kMaxSamples) * 2;
  // The first half fast, the second half slow: a fair sample puts the median at the border.
  for (int i = 0; i < runs; ++i) stats.Add(i < runs / 2 ? 1ms : 3ms, true);
  EXPECT_EQ(stats.runs(), runs);
  const std::string summary = stats.Summary(1s);
  // Keeping only the first kMaxSamples runs would leave nothing but 1 ms here.
  EXPECT_THAT(summary, HasSubstr("p90 3 ms"));
  EXPECT_THAT(summary, HasSubstr("max 3 ms"));
  EXPECT_THAT(summary, ::testing::AnyOf(HasSubstr("p50 1 ms"), HasSubstr("p50 3 ms")));
}

}  // namespace
}  // namespace vontra::tools::host_simulator
