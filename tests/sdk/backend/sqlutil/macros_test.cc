#include "sdk/backend/sqlutil/macros.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "sdk/backend/sqlutil/interpolate.h"

namespace vontra::sdk::data::sqlutil {
namespace {

using namespace std::chrono_literals;
using std::chrono::sys_days;
using std::chrono::year;

// The range most cases use: 2024-03-01T12:00:00Z to 2024-03-01T13:00:00.750Z.
Query rangeQuery(std::string sql) {
  Query q;
  q.RawSQL = std::move(sql);
  q.TimeRange.From = sys_days{year(2024) / 3 / 1} + 12h;
  q.TimeRange.To = sys_days{year(2024) / 3 / 1} + 13h + 750ms;
  return q;
}

constexpr char kFrom[] = "'2024-03-01T12:00:00Z'";
constexpr char kTo[] = "'2024-03-01T13:00:00Z'";

TEST(DefaultMacrosTest, ExpandWithTheQuerysRangeAndInterval) {
  struct Case {
    std::string sql;
    std::string want;
  };
  const std::string from = kFrom, to = kTo;
  const Case cases[] = {
      {"$__timeFilter(ts)", "ts >= " + from + " AND ts <= " + to},
      {"WHERE $__timeFrom(ts) AND $__timeTo(ts)", "WHERE ts >= " + from + " AND ts <= " + to},
      {"$__timeFilter()", " >= " + from + " AND  <= " + to},
      {"$__timeFrom(  \"Zeit\u00b0\"\n)", "\"Zeit\u00b0\" >= " + from},
      {"$__timeFrom(coalesce(a, b))", "coalesce(a, b) >= " + from},
      {"$__timeFrom(ts) OR $__timeFrom(ts)", "ts >= " + from + " OR ts >= " + from},
      {"$__TimeFilter(ts) $__timeFilterX", "$__TimeFilter(ts) $__timeFilterX"},
      {"$__timeGroup(c, minute)",
       "datepart(minute, c),datepart(hour, c),datepart(day, c),datepart(month, c),datepart(year, c)"},
      {"$__timeGroup(c, hour)", "datepart(hour, c),datepart(day, c),datepart(month, c),datepart(year, c)"},
      {"$__timeGroup(c, day)", "datepart(day, c),datepart(month, c),datepart(year, c)"},
      {"$__timeGroup(c, month)", "datepart(month, c),datepart(year, c)"},
      {"$__timeGroup(f(x, y),year)", "datepart(year, f(x, y))"},
      {"[$__timeGroup(ts, week)][$__timeGroup(ts, Hour)]", "[][]"},
      // This program's query record: no interval, table or column.
      {"$__interval $__interval_ms [$__table] [$__column]", "1ms 0 [] []"},
      {"$__interval(5m) $__table(x, y)", "1ms "},  // their arguments are ignored
  };
  for (const Case& c : cases) {
    const errors::Result<std::string> got = Interpolate(rangeQuery(c.sql));
    EXPECT_TRUE(got.ok()) << c.sql << ": " << got.error().Message();
    EXPECT_EQ(got.value(), c.want) << c.sql;
  }
}

TEST(DefaultMacrosTest, TimesAreWholeSecondsInUtc) {
  struct Case {
    backend::Time from;
    std::string want;
  };
  const Case cases[] = {
      {backend::Time{}, "t >= '1970-01-01T00:00:00Z'"},
      // Sub-second digits are dropped, which before 1970 means going back to the earlier second.
      {backend::Time{} - 500ms, "t >= '1969-12-31T23:59:59Z'"},
      {sys_days{year(2024) / 2 / 29} + 23h + 59min + 59s + 999'999'999ns, "t >= '2024-02-29T23:59:59Z'"},
      {sys_days{year(1677) / 9 / 22}, "t >= '1677-09-22T00:00:00Z'"},
      // The ends of the clock: rounding down to whole seconds must not step past them.
      {backend::Time::min(), "t >= '1677-09-21T00:12:43Z'"},
      {backend::Time::max(), "t >= '2262-04-11T23:47:16Z'"},
  };
  for (const Case& c : cases) {
    Query q;
    q.RawSQL = "$__timeFrom(t)";
    q.TimeRange.From = c.from;
    EXPECT_EQ(Interpolate(q).value(), c.want);
  }
}

TEST(DefaultMacrosTest, IntervalTableAndColumnComeFromTheQuery) {
  struct Case {
    std::chrono::nanoseconds interval;
    std::string want;
  };
  const Case cases[] = {
      {90s, "1m 90000"}, {250ms + 999us, "250ms 250"}, {-1500us, "1ms -1"},  // milliseconds truncate toward zero
  };
  for (const Case& c : cases) {
    Query q;
    q.RawSQL = "$__interval $__interval_ms";
    q.Interval = c.interval;
    EXPECT_EQ(Interpolate(q).value(), c.want);
  }

  Query q;
  q.RawSQL = "SELECT $__column FROM $__table";
  q.Table = "ks.metrics";
  q.Column = "value";
  EXPECT_EQ(Interpolate(q).value(), "SELECT value FROM ks.metrics");
}

TEST(DefaultMacrosTest, WrongArgumentCountsWrapTheSentinel) {
  struct Case {
    std::string sql;
    std::string message;  // empty: only the cause and the count are fixed
    std::string count;
  };
  const Case cases[] = {
      {"$__timeFilter", "unexpected number of arguments: expected 1 argument, received 0", ""},
      {"$__timeFilter(a, b)", "unexpected number of arguments: expected 1 argument, received 2", ""},
      {"$__timeFrom", "unexpected number of arguments: expected 1 argument, received 0", ""},
      {"$__timeTo(a,b,c)", "unexpected number of arguments: expected 1 argument, received 3", ""},
      {"$__timeGroup(ts)", "", "received 1"},
      {"$__timeGroup", "", "received 0"},
      {"$__timeGroup(ts, hour, x)", "", "received 3"},
  };
  for (const Case& c : cases) {
    const errors::Result<std::string> got = Interpolate(rangeQuery(c.sql));
    ASSERT_FALSE(got.ok()) << c.sql;
    EXPECT_TRUE(errors::Is(got.error(), ErrorBadArgumentCount())) << c.sql;
    EXPECT_EQ(got.error().Unwrap() ? got.error().Unwrap()->Message() : "", "unexpected number of arguments");
    if (!c.message.empty()) {
      EXPECT_EQ(got.error().Message(), c.message);
    } else {
      EXPECT_THAT(got.error().Message(), ::testing::HasSubstr(c.count));
    }
  }
}

TEST(DefaultMacrosTest, TableHoldsExactlyTheDefaultNames) {
  std::vector<std::string> names;
  for (const auto& [name, fn] : DefaultMacros()) names.push_back(name);
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("interval", "interval_ms", "timeFilter", "timeFrom", "timeTo",
                                                     "timeGroup", "table", "column"));
}

}  // namespace
}  // namespace vontra::sdk::data::sqlutil
