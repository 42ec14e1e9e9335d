/*
 * Checks the text form of a CQL duration, which has separate counts of months, days and
 * nanoseconds. The parts are not carried into each other, so 400 days stay "400d"; only the
 * nanoseconds are split, into hours and smaller units.
 */
#include "meridaldb/plugin/duration_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/meridaldb/plugin/stargate_values.h"

namespace vontra::meridaldb::plugin {
namespace {

constexpr int64_t kHour = 3'600'000'000'000;
constexpr int64_t kMinute = 60'000'000'000;
constexpr int64_t kSecond = 1'000'000'000;

TEST(DurationTextTest, WritesEachPartThatIsNotZero) {
  // One minus sign stands in front for all parts. INT64_MIN ends in 808ns and INT64_MAX in 807ns,
  // because the negative side reaches one further; negating it as int64 would overflow.
  const struct {
    int32_t months;
    int32_t days;
    int64_t nanos;
    std::string want;
  } cases[] = {
      {1, 2, 3 * kHour + 4 * kMinute + 5 * kSecond + 6'007'008, "1mo2d3h4m5s6ms7us8ns"},
      {0, -1, 0, "-1d"},
      {0, 0, 0, "0s"},
      {14, 0, 0, "14mo"},  // months as sent, not split into years
      {0, 400, 0, "400d"},
      {0, 0, 25 * kHour, "25h"},
      {0, 0, 90 * kMinute, "1h30m"},
      {0, 0, 1, "1ns"},
      {0, 0, 1'000, "1us"},
      {0, 0, kSecond + 1, "1s1ns"},
      {-3, -2, -kMinute - 500'000, "-3mo2d1m500us"},
      {INT32_MIN, INT32_MIN, INT64_MIN, "-2147483648mo2147483648d2562047h47m16s854ms775us808ns"},
      {INT32_MAX, INT32_MAX, INT64_MAX, "2147483647mo2147483647d2562047h47m16s854ms775us807ns"},
  };
  for (const auto& c : cases) {
    auto text = DurationText(testing::Duration(c.months, c.days, c.nanos).duration());
    ASSERT_TRUE(text.ok()) << c.want << ": " << text.error().Message();
    EXPECT_EQ(*text, c.want);
  }
}

// Zero goes with either sign, so these cases fail on the two parts that are not zero.
TEST(DurationTextTest, PartsOfDifferentSignsAreNoDuration) {
  EXPECT_EQ(DurationText(testing::Duration(1, -1, 0).duration()).error().Message(),
            "invalid duration: months 1, days -1 and nanoseconds 0 do not share one sign");
  EXPECT_FALSE(DurationText(testing::Duration(0, 1, -1).duration()).ok());
  EXPECT_FALSE(DurationText(testing::Duration(-1, 0, 5).duration()).ok());
}

}  // namespace
}  // namespace vontra::meridaldb::plugin
