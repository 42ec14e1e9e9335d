/*
 * Checks how an argument list becomes a CommandLine: settings for the whole run, plus an ordered
 * list of steps that each carry the options in force at their place in the list. The tests go
 * through Parse, which adds a plugin path and passes a fixed time and a fake environment, so
 * expected values can be written as constants. Time and duration texts are tested on their own as
 * well as through the options that take them. Most tests are tables, where SCOPED_TRACE names the
 * row that failed.
 */
#include "tools/host_simulator/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vontra::tools::host_simulator {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

constexpr std::int64_t kNow = 1709298000000;  // 2024-03-01T13:00:00Z

// Stands in for the process environment. Only DEMO_TOKEN has a value; nullopt means unset, which
// the NOT_SET row of the error table relies on.
std::optional<std::string> FakeEnv(const std::string& name) {
  if (name == "DEMO_TOKEN") return std::string("s3cret");
  return std::nullopt;
}

// Supplies the required --plugin, so a test lists only the arguments it is about. The check for a
// missing --plugin therefore has to call ParseCommandLine directly.
sdk::errors::Result<CommandLine> Parse(std::vector<std::string> args) {
  args.insert(args.begin(), {"--plugin", "/bin/plugin"});
  return ParseCommandLine(args, kNow, FakeEnv);
}

TEST(ParseTimeArg, AcceptsTheFormsOfTheUsageText) {
  // Offsets are taken off to reach UTC: 13:00 at +01:00 and 11:30 at -00:30 are both 12:00Z, or
  // 1709294400000. now-1h is that same instant, since kNow is 13:00Z, and the fraction .75 adds
  // 750 ms.
  const std::pair<std::string, std::int64_t> cases[] = {
      {"1709294400000", 1709294400000},
      {"2024-03-01T12:00:00Z", 1709294400000},
      {"2024-03-01T12:00:00.75Z", 1709294400750},
      {"2024-03-01T13:00:00+01:00", 1709294400000},
      {"2024-03-01T11:30:00-00:30", 1709294400000},
      {"now", kNow},
      {"now-1h", kNow - 3'600'000},
      {"now-90s", kNow - 90'000},
      {"now-2d", kNow - 2 * 86'400'000},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    auto got = ParseTimeArg(text, kNow);
    // ASSERT and not EXPECT, because the next line dereferences the result, which has a value only
    // on success.
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, want);
  }
  // Near misses of the accepted forms: a unit that is not known, a unit without a count, a date
  // without a time, month 13, a time without a zone, an offset without its colon, and digits with
  // letters behind them, which must not pass as the number 12.
  for (const char* bad : {"", "yesterday", "now-1w", "now-h", "2024-03-01", "2024-13-01T00:00:00Z",
                          "2024-03-01T12:00:00", "2024-03-01T12:00:00+0100", "12abc"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseTimeArg(bad, kNow).ok());
  }
}

// An option holds from its place onwards and never reaches back. The arguments give six steps:
// health, a query with A and B, a query with C, metrics, title and ping. The data source and
// --format are set again between the two queries, so comparing those steps shows where each value
// starts to apply.
TEST(ParseCommandLine, OptionsApplyToTheStepsAfterThem) {
  auto cl = Parse({"--mtls",
                   "--env",
                   "A=1",
                   "--log-level",
                   "debug",
                   "--datasource",
                   R"({"uri":"a:1"})",
                   "--secret-env",
                   "token=DEMO_TOKEN",
                   "health",
                   "--from",
                   "2024-03-01T12:00:00Z",
                   "--to",
                   "now",
                   "--interval-ms",
                   "60000",
                   "query",
                   "A={\"rawSql\":\"select 1\"}",
                   "B={\"x\":\"a=b\"}",
                   "--datasource",
                   R"({"uri":"b:2"})",
                   "--format",
                   "arrow",
                   "--rows",
                   "3",
                   "query",
                   "C={}",
                   "--metric",
                   "vontra_",
                   "metrics",
                   "title",
                   "Done",
                   "ping"});
  ASSERT_TRUE(cl.ok()) << cl.error().Message();
  EXPECT_EQ(cl->plugin, "/bin/plugin");
  EXPECT_TRUE(cl->mtls);
  EXPECT_THAT(cl->env, ElementsAre(Pair("A", "1")));
  EXPECT_EQ(cl->log_level, LogLevel::kDebug);
  ASSERT_EQ(cl->steps.size(), 6u);

  const Step& health = cl->steps[0];
  EXPECT_EQ(health.kind, StepKind::kHealth);
  EXPECT_EQ(health.datasource.json_data, R"({"uri":"a:1"})");
  // The step holds the value looked up under DEMO_TOKEN, not the variable's name.
  EXPECT_THAT(health.datasource.secrets, ElementsAre(Pair("token", "s3cret")));

  const Step& first = cl->steps[1];
  EXPECT_EQ(first.kind, StepKind::kQuery);
  // No --format precedes this query, so it has the default; the arrow given later must not change
  // it.
  EXPECT_EQ(first.format, pluginv2::JSON);
  ASSERT_EQ(first.queries.size(), 2u);
  EXPECT_EQ(first.queries[0].ref_id, "A");
  EXPECT_EQ(first.queries[0].json, R"({"rawSql":"select 1"})");
  // Only the first = splits the reference id from the JSON, so the one inside "a=b" stays in the
  // value.
  EXPECT_EQ(first.queries[1].json, R"({"x":"a=b"})");
  EXPECT_EQ(first.queries[0].from_ms, 1709294400000);
  EXPECT_EQ(first.queries[0].to_ms, kNow);
  EXPECT_EQ(first.queries[0].interval_ms, 60000);

  const Step& second = cl->steps[2];
  EXPECT_EQ(second.datasource.json_data, R"({"uri":"b:2"})");
  EXPECT_EQ(second.format, pluginv2::ARROW);
  EXPECT_EQ(second.rows, 3);
  // 12 is the default, kept here because --rows 3 comes after this step.
  EXPECT_EQ(first.rows, 12);

  EXPECT_EQ(cl->steps[3].kind, StepKind::kMetrics);
  EXPECT_THAT(cl->steps[3].metric_prefixes, ElementsAre("vontra_"));
  EXPECT_EQ(cl->steps[4].kind, StepKind::kTitle);
  EXPECT_EQ(cl->steps[4].title, "Done");
  EXPECT_EQ(cl->steps[5].kind, StepKind::kPing);
}

TEST(ParseDuration, AcceptsACountAndAUnit) {
  using std::chrono::milliseconds;
  // Zero is a valid duration, and 24h is accepted while 25h is refused below.
  const std::pair<std::string, milliseconds> cases[] = {
      {"500ms", milliseconds(500)},    {"15s", milliseconds(15'000)},     {"2m", milliseconds(120'000)},
      {"1h", milliseconds(3'600'000)}, {"24h", milliseconds(86'400'000)}, {"0s", milliseconds(0)}};
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    auto got = ParseDuration(text);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, want);
  }
  // A sign, a fraction or a space is refused, as is a count without a unit or a unit without a
  // count. The count of nineteen nines is above the int64 maximum of about 9.22e18, so it must be
  // reported and not wrap around.
  for (const char* bad : {"", "15", "s", "1.5s", "-1s", "10d", "25h", "9999999999999999999ms", "1 s"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseDuration(bad).ok());
  }
}

// Unlike the other options, --repeat and --for are used up by one step. Here health gets the count
// 3, query gets 15 s, ping gets both 2 and 1 minute, and metrics, which has neither in front of
// it, gets nothing.
TEST(ParseCommandLine, RepetitionAppliesToTheNextStepOnly) {
  auto cl = Parse({"--multiplex", "--repeat", "3", "health", "--for", "15s", "query", "A={}", "--repeat", "2", "--for",
                   "1m", "ping", "metrics"});
  ASSERT_TRUE(cl.ok()) << cl.error().Message();
  EXPECT_TRUE(cl->multiplex);
  ASSERT_EQ(cl->steps.size(), 4u);
  EXPECT_EQ(cl->steps[0].repeat, 3);
  EXPECT_FALSE(cl->steps[0].run_for.has_value());
  // 0 stands for no count given. It cannot be confused with a request, since --repeat 0 is an
  // error.
  EXPECT_EQ(cl->steps[1].repeat, 0);
  EXPECT_EQ(cl->steps[1].run_for, std::chrono::seconds(15));
  EXPECT_EQ(cl->steps[2].repeat, 2);
  EXPECT_EQ(cl->steps[2].run_for, std::chrono::minutes(1));
  EXPECT_EQ(cl->steps[3].repeat, 0);
  EXPECT_FALSE(cl->steps[3].run_for.has_value());
}

// A step whose data source settings or secrets differ from those of the last step that used the
// same data source gets an update time one higher. Without that, a change of settings would carry
// the same time as the old ones.
TEST(ParseCommandLine, ChangedSettingsOfTheSameDataSourceAreNewer) {
  // Each step's last-update time after the steps and options before it.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::int64_t> updated;
  };
  // Times start at 0. Repeating equal settings keeps the time, a changed secret counts like
  // changed settings, and --ds-updated replaces the computed value, so that a later change goes
  // from 50 to 51. A new uid starts at 0 again. A title step takes no part: it stays at 0, and the
  // health step after it is the one that gets 1.
  const Case cases[] = {
      {"unchanged", {"--datasource", "{}", "health", "health", "--datasource", "{}", "query", "A={}"}, {0, 0, 0}},
      {"changed settings", {"--datasource", R"({"a":1})", "health", "--datasource", R"({"a":2})", "health"}, {0, 1}},
      {"changed secret",
       {"--secret", "token=a", "health", "--secret", "token=b", "query", "A={}", "health"},
       {0, 1, 1}},
      {"explicit time wins", {"health", "--datasource", R"({"a":2})", "--ds-updated", "50", "health"}, {0, 50}},
      {"from the explicit time", {"--ds-updated", "50", "health", "--datasource", R"({"a":2})", "health"}, {50, 51}},
      {"another data source", {"health", "--ds-uid", "other", "--datasource", R"({"a":2})", "health"}, {0, 0}},
      {"titles do not count", {"health", "--datasource", R"({"a":2})", "title", "x", "health"}, {0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cl = Parse(c.args);
    ASSERT_TRUE(cl.ok()) << cl.error().Message();
    std::vector<std::int64_t> got;
    for (const auto& step : cl->steps) got.push_back(step.datasource.updated_ms);
    EXPECT_EQ(got, c.updated);
  }
}

// Without --from and --to a query covers the hour that ends at the time passed in.
TEST(ParseCommandLine, DefaultRangeIsTheLastHour) {
  auto cl = Parse({"query", "A={}"});
  ASSERT_TRUE(cl.ok());
  EXPECT_EQ(cl->steps[0].queries[0].from_ms, kNow - 3'600'000);
  EXPECT_EQ(cl->steps[0].queries[0].to_ms, kNow);
}

TEST(ParseCommandLine, ReportsWhatIsWrong) {
  // Each row pairs arguments with a part of the message, so the wording around it may change. The
  // --env rows are names that have an option of their own or that the host sets. The last row is a
  // repetition with no step left to use it.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"health", "--bogus"}, "unknown argument \"--bogus\""},
      {{"health", "--from"}, "--from needs a value"},
      {{"--from", "later", "health"}, "--from: \"later\" is not a time"},
      {{"--secret", "token", "health"}, "expected NAME=VALUE"},
      {{"--secret-env", "token=NOT_SET", "health"}, "NOT_SET is not set"},
      {{"--format", "csv", "health"}, "expected json or arrow"},
      {{"--log-level", "verbose", "health"}, "unknown level"},
      {{"--rows", "many", "health"}, "is not an integer"},
      {{"query", "health"}, "at least one REFID=JSON"},
      {{"query", "{}"}, "expected NAME=VALUE"},
      {{}, "no steps given"},
      {{"--env", "PLUGIN_MULTIPLEX_GRPC=true", "health"}, "use --multiplex"},
      {{"--env", "PLUGIN_CLIENT_CERT=x", "health"}, "use --mtls"},
      {{"--env", "vontra_plugin_type=x", "health"}, "set by the host itself"},
      {{"--repeat", "0", "health"}, "not a positive count"},
      {{"--for", "soon", "health"}, "--for: \"soon\" is not a duration"},
      {{"health", "--repeat", "2"}, "need a step after them"},
  };
  for (const auto& [args, why] : cases) {
    SCOPED_TRACE(why);
    auto cl = Parse(args);
    ASSERT_FALSE(cl.ok());
    EXPECT_THAT(cl.error().Message(), HasSubstr(why));
  }
  auto no_plugin = ParseCommandLine({"health"}, kNow, FakeEnv);
  ASSERT_FALSE(no_plugin.ok());
  EXPECT_THAT(no_plugin.error().Message(), HasSubstr("--plugin is required"));
}

}  // namespace
}  // namespace vontra::tools::host_simulator
