/*
 * A table of durations checks that FormatInterval names the largest unit that fits, drops the
 * remainder and never goes below one millisecond.
 */
#include "sdk/gtime/format_interval.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vontra::sdk::backend::gtime {
namespace {

using namespace std::chrono_literals;

TEST(FormatIntervalTest, PicksTheLargestWholeUnit) {
  struct Case {
    std::chrono::nanoseconds interval;
    const char* want;
  };
  // 400 days is one 365-day year with 35 days dropped, while a nanosecond less than 365 days falls
  // back to days.
  const Case cases[] = {
      {90s, "1m"},
      {36h, "1d"},
      {400 * 24h, "1y"},
      {2 * 365 * 24h - 1ns, "1y"},  // truncated, never rounded up
      {365 * 24h, "1y"},
      {365 * 24h - 1ns, "364d"},
      {24h, "1d"},
      {1h, "1h"},
      {59min + 59s, "59m"},
      {1s, "1s"},
      {999ms, "999ms"},
      {250ms, "250ms"},
      {1ms, "1ms"},
      {500us, "1ms"},
      {0ns, "1ms"},
      {-5s, "1ms"},
      {std::chrono::nanoseconds::max(), "292y"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatInterval(c.interval), c.want) << c.interval.count() << "ns";
  }
}

}  // namespace
}  // namespace vontra::sdk::backend::gtime
