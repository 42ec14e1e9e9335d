/*
 * Pins down macro expansion from the bottom up. parseArgs reads one bracketed list,
 * getMacroMatches finds the calls of one macro and uses the same list rules, and Interpolate
 * rewrites the statement macro by macro, longer names first. That order decides what a later macro
 * gets to see and which error is reported first. The last tests hold the growth limits from both
 * sides: runaway input must fail, while large ordinary statements must expand.
 */
#include "sdk/backend/sqlutil/interpolate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vontra::sdk::data::sqlutil {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Shared by the match and interpolation tests, because Interpolate hands on the parser's message
// unchanged.
constexpr char kUnclosed[] = "failed to parse macro arguments (missing close bracket?)";

TEST(ParseArgsTest, SplitsTopLevelArguments) {
  struct Case {
    std::string rest;
    std::vector<std::string> args;
    std::ptrdiff_t consumed;
  };
  // The consumed count is in bytes and includes both brackets, so "(a, b) rest" gives 6. Zero with
  // no arguments means there was no list at all, whereas "()" is a list holding one empty argument
  // and gives 2.
  const Case cases[] = {
      {"", {}, 0},
      {" (ts)", {}, 0},  // the list must follow the name directly
      {"x(a)", {}, 0},
      {"()", {""}, 2},
      {"(a, b) rest", {"a", "b"}, 6},
      {"(a,,b)", {"a", "", "b"}, 6},
      {"(coalesce(a, b), c)", {"coalesce(a, b)", "c"}, 19},
      {"(f(g(x)), (y))", {"f(g(x))", "(y)"}, 14},
      {"('a,b')", {"'a", "b'"}, 7},  // quotes mean nothing
      {"(a))", {"a"}, 3},
      {"( \t a b \n)", {"a b"}, 10},
      {"(\u00a0a\u3000,\u2003b\u0085)", {"a", "b"}, 15},                     // Unicode white space is trimmed too
      {"(\u00e9t\u00e9, \U0001F600)", {"\u00e9t\u00e9", "\U0001F600"}, 13},  // byte counts, not code points
      {"(\xff)", {"\xEF\xBF\xBD"}, 3},                                       // a malformed byte reads as U+FFFD
      {"(\xe2\x82)", {"\xEF\xBF\xBD\xEF\xBF\xBD"}, 4},                       // so does each byte of a cut-off sequence
      {"(\xed\xa0\x80)", {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, 5},       // surrogates are malformed
      {"(\xe2\x82\xac)", {"\xe2\x82\xac"}, 5},
  };
  for (const Case& c : cases) {
    const ParsedArgs got = parseArgs(c.rest);
    EXPECT_THAT(got.args, ElementsAreArray(c.args)) << c.rest;
    EXPECT_EQ(got.consumed, c.consumed) << c.rest;
  }
}

TEST(ParseArgsTest, UnclosedListFails) {
  // A negative count marks a list that never closes, which keeps it apart from the 0 of a missing
  // list.
  for (const char* rest : {"(", "(a", "((a)", "(a, (b)", "(a\xe2"}) {
    EXPECT_LT(parseArgs(rest).consumed, 0) << rest;
  }
}

TEST(GetMacroMatchesTest, FindsWholeWordCallsLeftToRight) {
  struct Case {
    std::string text;
    std::string name;
    std::vector<std::pair<std::string, std::vector<std::string>>> want;
  };
  // A name must end at a word boundary, and a call without a directly attached list matches as the
  // bare name. Nested calls are reported separately, the outer one first.
  const Case cases[] = {
      {"select * where $__timeFilter(ts) and x", "timeFilter", {{"$__timeFilter(ts)", {"ts"}}}},
      {"$__timeFilter", "timeFilter", {{"$__timeFilter", {}}}},
      {"$__timeFilter (ts)", "timeFilter", {{"$__timeFilter", {}}}},
      {"$__timeFilter\xff", "timeFilter", {{"$__timeFilter", {}}}},
      {"$__timeFilterX $__timeFilter_ $__timeFilter2", "timeFilter", {}},
      {"$__TimeFilter(ts) $__timefilter(ts)", "timeFilter", {}},
      {"$__interval_ms", "interval", {}},
      {"$_interval __interval", "interval", {}},
      {"$__interval,$__interval(1m)", "interval", {{"$__interval", {}}, {"$__interval(1m)", {"1m"}}}},
      {"$__timeFrom($__timeFrom(x))",
       "timeFrom",
       {{"$__timeFrom($__timeFrom(x))", {"$__timeFrom(x)"}}, {"$__timeFrom(x)", {"x"}}}},
      // The name is literal text, not a pattern.
      {"$__aXb(1) $__a.b(2)", "a.b", {{"$__a.b(2)", {"2"}}}},
      {"$__a+(1) $__aa(2)", "a+", {}},  // "+" is no word character, so no boundary follows it here
  };
  for (const Case& c : cases) {
    auto got = getMacroMatches(c.text, c.name);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().Message();
    std::vector<std::pair<std::string, std::vector<std::string>>> calls;
    for (const MacroMatch& m : *got) calls.emplace_back(m.full, m.args);
    EXPECT_THAT(calls, ElementsAreArray(c.want)) << c.text;
  }
}

TEST(GetMacroMatchesTest, UnclosedCallFails) {
  // The second text has a complete call before the broken one: a single unclosed list fails the
  // whole search, with no partial result.
  for (const char* text : {"$__timeFilter(ts", "$__timeFilter(ts) and $__timeFilter((a)"}) {
    auto got = getMacroMatches(text, "timeFilter");
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.error().Message(), kUnclosed);
  }
}

TEST(InterpolateTest, LongerNamesExpandFirstAndEveryOccurrenceIsReplaced) {
  Query q;
  // 90 seconds give 90000 in milliseconds but only 1m as an interval. Were the shorter name
  // replaced first as plain text, "$__interval_ms" would turn into "1m_ms".
  q.Interval = std::chrono::milliseconds(90'000);
  q.RawSQL = "$__interval_ms/$__interval $__interval_ms";
  EXPECT_EQ(Interpolate(q).value(), "90000/1m 90000");
}

TEST(InterpolateTest, DataSourceMacrosOverrideAndExtendTheDefaults) {
  Query q;
  q.RawSQL = "$__timeFilter(ts) $__time(a, b) $__timeTo(x)";
  std::vector<std::string> seen_sql;
  const Macros custom = {
      {"timeFilter",
       [](const Query&, const std::vector<std::string>& args) -> errors::Result<std::string> {
         return "custom(" + args.at(0) + ")";
       }},
      // Shorter than every time macro, so it runs last and sees their expansions.
      {"time",
       [&](const Query& query, const std::vector<std::string>& args) -> errors::Result<std::string> {
         // The query passed to a macro holds the text as rewritten so far, not the statement the
         // caller supplied.
         seen_sql.push_back(query.RawSQL);
         return args.at(1) + args.at(0);
       }},
  };
  const errors::Result<std::string> got = Interpolate(q, custom);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got.value(), "custom(ts) ba x <= '1970-01-01T00:00:00Z'");
  EXPECT_THAT(seen_sql, ElementsAreArray({"custom(ts) $__time(a, b) x <= '1970-01-01T00:00:00Z'"}));
}

TEST(InterpolateTest, StopsAtTheFirstError) {
  const errors::Error boom = errors::New("boom");
  const Macros custom = {
      {"fail", [&](const Query&, const std::vector<std::string>&) -> errors::Result<std::string> { return boom; }},
  };
  Query q;
  // timeGroup needs more than one argument and fails here. Its name is longer than "fail", so that
  // macro's turn never comes.
  q.RawSQL = "$__timeFilter(a) $__timeGroup(ts) $__fail";
  const errors::Result<std::string> got = Interpolate(q, custom);
  EXPECT_TRUE(errors::Is(got.error(), ErrorBadArgumentCount()));

  q.RawSQL = "$__interval $__fail(x) $__table";
  const errors::Result<std::string> failed = Interpolate(q, custom);
  // The macro's own error is returned as the same error, not replaced by a new one.
  EXPECT_TRUE(failed.error().SameAs(boom));

  q.RawSQL = "$__interval $__timeTo(x";
  EXPECT_EQ(Interpolate(q).error().Message(), kUnclosed);
}

// Nested calls that repeat their argument double the text at every level; forty levels would need
// terabytes. The expansion has to give up with an error instead.
TEST(InterpolateTest, RunawayGrowthFailsInsteadOfExhaustingMemory) {
  std::string nested = "x";
  for (int i = 0; i < 40; ++i) nested = "$__timeFilter(" + nested + ")";
  Query q;
  q.RawSQL = nested;
  const errors::Result<std::string> got = Interpolate(q);
  EXPECT_THAT(got.error().Message(), HasSubstr("macro expansion too large"));

  // Deep nesting makes every call's argument list span nearly the whole text.
  std::string deep;
  // timeTo uses its argument once, so the result would grow only modestly. The cost lies in the
  // lists: the text is about 2.2 MB and the nested arguments add up to roughly 200000 * 1.1 MB, or
  // 220 GB of reading.
  for (int i = 0; i < 200'000; ++i) deep += "$__timeTo(";
  deep += "x";
  deep.append(200'000, ')');
  q.RawSQL = deep;
  EXPECT_THAT(Interpolate(q).error().Message(), HasSubstr("macro expansion too large"));
}

TEST(InterpolateTest, LargeStatementsWithManyCallsStillExpand) {
  Query q;
  std::string want;
  // Each column name differs, so the 200 filter calls are all distinct texts and have to be
  // expanded one by one. The unset time range reads as the epoch and the unset interval as 0.
  for (int i = 0; i < 200; ++i) {
    q.RawSQL += "select v from t where $__timeFilter(c" + std::to_string(i) + ") limit $__interval_ms;\n";
    want += "select v from t where c" + std::to_string(i) + " >= '1970-01-01T00:00:00Z' AND c" + std::to_string(i) +
            " <= '1970-01-01T00:00:00Z' limit 0;\n";
  }
  // Adds 65536 bytes without a macro, so the statement is large as well as full of calls, and the
  // padding must survive.
  q.RawSQL += std::string(64 << 10, ' ');
  want += std::string(64 << 10, ' ');
  const errors::Result<std::string> got = Interpolate(q);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got.value(), want);
}

}  // namespace
}  // namespace vontra::sdk::data::sqlutil
