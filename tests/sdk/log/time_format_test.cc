/*
 * Checks the text forms of instants and durations, first by calling the formatters and then
 * through a logged line. LocalZone fixes the process's time zone while a test or case runs and
 * puts the old setting back when it goes out of scope. The zone is process-wide state, so two of
 * these tests must not run at once on different threads.
 */
#include "sdk/log/time_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "sdk/log/logger.h"

namespace vontra::sdk::backend::log {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Sets the process's local time zone (a POSIX TZ rule, so no zone database is needed) for one test.
class LocalZone {
 public:
  explicit LocalZone(const char* tz) {
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", tz, 1);
    // Makes the C library read TZ again; the variable alone may not take effect on local time
    // conversions.
    tzset();
  }
  ~LocalZone() {
    if (saved_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", saved_.c_str(), 1);
    }
    tzset();
  }

 private:
  std::string saved_;
};

// 2025-03-04T04:06:07.000123456Z
const TimePoint kInstant = sys_days{2025y / 3 / 4} + 4h + 6min + 7s + 123456ns;

TEST(TimeFormat, TimestampHasSixDigitsAndTheLocalOffset) {
  struct Case {
    const char* tz;
    TimePoint t;
    std::string expected;
  };
  // POSIX rules count the offset westward, so "CET-1" lies east of UTC and is written +01:00. With
  // "EST+5" the local date falls back to the day before.
  const std::vector<Case> cases = {
      {"UTC0", kInstant, "2025-03-04T04:06:07.000123Z"},
      {"CET-1", kInstant, "2025-03-04T05:06:07.000123+01:00"},
      {"EST+5", kInstant, "2025-03-03T23:06:07.000123-05:00"},
      {"IST-5:30", kInstant, "2025-03-04T09:36:07.000123+05:30"},
      // Truncated, never rounded up into the next second.
      {"UTC0", sys_days{2025y / 12 / 31} + 23h + 59min + 59s + 999999999ns, "2025-12-31T23:59:59.999999Z"},
      {"UTC0", sys_days{1969y / 12 / 31} + 23h + 59min + 59s + 500us, "1969-12-31T23:59:59.000500Z"},
  };
  for (const Case& c : cases) {
    LocalZone zone(c.tz);
    // Appended after what the line already holds.
    std::string line = "{";
    AppendTimestamp(line, c.t);
    EXPECT_EQ(line, "{" + c.expected) << c.tz;
  }
}

TEST(TimeFormat, TimeDropsTrailingZeros) {
  LocalZone zone("CET-1");
  // All nine digits are kept here, where AppendTimestamp stops at six.
  EXPECT_EQ(FormatTime(kInstant), "2025-03-04T05:06:07.000123456+01:00");
  EXPECT_EQ(FormatTime(sys_days{2025y / 3 / 4} + 500ms), "2025-03-04T01:00:00.5+01:00");
  EXPECT_EQ(FormatTime(sys_days{2025y / 3 / 4}), "2025-03-04T01:00:00+01:00");
}

TEST(TimeFormat, TimeAndDurationValuesAreWrittenAsText) {
  LocalZone zone("CET-1");
  auto sink = std::make_shared<MemorySink>();
  New({Level::Debug, "", sink})->Info("Hi", "at", kInstant, "took", 62500ms);
  ASSERT_EQ(sink->Lines().size(), 1u);
  EXPECT_TRUE(sink->Lines()[0].ends_with(R"("at":"2025-03-04T05:06:07.000123456+01:00","took":"1m2.5s"})"
                                         "\n"))
      << sink->Lines()[0];
}

TEST(TimeFormat, Durations) {
  struct Case {
    nanoseconds d;
    std::string expected;
  };
  // Below one second the largest fitting unit is used, without rounding up: 999999999ns stays
  // 999.999999ms. From an hour on, zero minutes and seconds are still written. The smallest 64-bit
  // value has no positive counterpart in its type, so its sign cannot simply be flipped before
  // formatting.
  const std::vector<Case> cases = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1us, "1µs"},
      {1500ns, "1.5µs"},
      {2250us, "2.25ms"},
      {999999999ns, "999.999999ms"},
      {1s, "1s"},
      {62500ms, "1m2.5s"},
      {1h, "1h0m0s"},
      {1h + 1ns, "1h0m0.000000001s"},
      {-1500ms, "-1.5s"},
      {nanoseconds(std::numeric_limits<std::int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.d), c.expected) << c.d.count();
}

}  // namespace
}  // namespace vontra::sdk::backend::log
