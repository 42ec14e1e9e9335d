/*
 * Checks how a plugin's stderr lines are turned into log lines and how those are printed. A JSON
 * line with a known level and a timestamp in the right layout is structured; other lines keep
 * their raw text and take a level from a prefix such as [WARN], or debug. The parser also
 * remembers a crash marker, which changes the level of the plain lines after it.
 */
#include "tools/host_simulator/log_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vontra::tools::host_simulator {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;

// A bare member without braces, for Json to append. Its six fraction digits are part of the layout
// the parser accepts.
constexpr char kTs[] = R"("@timestamp":"2024-03-01T12:00:00.123456Z")";

// The members must not be empty, or the object would begin with a comma.
std::string Json(const std::string& members) { return "{" + members + "," + kTs + "}"; }

TEST(StderrLogParser, ReadsLinesAsTheHostDoes) {
  struct Case {
    std::string line;
    bool structured;
    LogLevel level;
    std::string message;
    std::string problem;  // a part of it; empty: none
  };
  // The level is matched without regard to case or outer blanks, so " WARN " passes while
  // "warning" does not. A problem need not make a line plain: a numeric @message is noted, yet the
  // line stays structured. "[1, 2]" is valid JSON but no object, so it counts as text.
  const Case cases[] = {
      {Json(R"("@level":"info","@message":"Plugin Request Completed")"), true, LogLevel::kInfo,
       "Plugin Request Completed", ""},
      {Json(R"("@level":" WARN ","@message":"m")"), true, LogLevel::kWarn, "m", ""},
      {R"({"@level":"debug","@message":"m","@timestamp":"2024-03-01T12:00:00.123456+01:00"})", true, LogLevel::kDebug,
       "m", ""},
      // Not one of the five names, or missing: the raw line at debug level.
      {Json(R"("@level":"warning","@message":"m")"), false, LogLevel::kDebug, "", ""},
      {Json(R"("@message":"m")"), false, LogLevel::kDebug, "", ""},
      // Five fraction digits is another layout: the line counts as plain text.
      {R"({"@level":"info","@message":"m","@timestamp":"2024-03-01T12:00:00.12345Z"})", false, LogLevel::kDebug, "",
       "not in the host's layout"},
      {Json(R"("@level":"info","@message":42)"), true, LogLevel::kInfo, "42", "@message is not a JSON text"},
      {Json(R"("@level":1,"@message":"m")"), false, LogLevel::kDebug, "", "@level is not a JSON text"},
      {"[WARN] disk almost full", false, LogLevel::kWarn, "[WARN] disk almost full", ""},
      {"[ERROR] x", false, LogLevel::kError, "[ERROR] x", ""},
      {"plain text", false, LogLevel::kDebug, "plain text", ""},
      {"[1, 2]", false, LogLevel::kDebug, "[1, 2]", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // A new parser for each case, so that no state carries over from the line before.
    StderrLogParser parser;
    const LogLine got = parser.Parse(c.line);
    EXPECT_EQ(got.structured, c.structured);
    EXPECT_EQ(got.level, c.level);
    // An empty message in the table means that the raw line is expected back.
    EXPECT_EQ(got.message, c.message.empty() ? c.line : c.message);
    if (c.problem.empty()) {
      EXPECT_THAT(got.problem, IsEmpty());
    } else {
      EXPECT_THAT(got.problem, HasSubstr(c.problem));
    }
  }
}

TEST(StderrLogParser, AttributesKeepTheirOrderAndNonTextValuesStayJson) {
  StderrLogParser parser;
  const LogLine got =
      parser.Parse(Json(R"("@level":"error","@message":"m","count":3,"error":"boom","labels":{"a":"b"})"));
  EXPECT_EQ(got.timestamp, "2024-03-01T12:00:00.123456Z");
  // The members with an @ are taken out; the rest keep the order of the line.
  EXPECT_THAT(got.attributes, ElementsAre(Pair("count", "3"), Pair("error", "boom"), Pair("labels", R"({"a":"b"})")));
  // The labels contain quotes, so they are quoted and escaped, while 3 and boom stay bare.
  EXPECT_EQ(FormatLogLine(got), R"([error] m count=3 error=boom labels="{\"a\":\"b\"}")");
}

TEST(StderrLogParser, AfterACrashMarkerPlainLinesAreErrors) {
  // One parser sees the whole sequence, as the marker has to be remembered between calls.
  StderrLogParser parser;
  EXPECT_EQ(parser.Parse("starting").level, LogLevel::kDebug);
  EXPECT_EQ(parser.Parse("panic: runtime error").level, LogLevel::kError);
  // Without the marker before it this line would be at debug level, like "starting".
  EXPECT_EQ(parser.Parse("  at frame 1").level, LogLevel::kError);
  // Structured lines still carry their own level.
  EXPECT_EQ(parser.Parse(Json(R"("@level":"info","@message":"m")")).level, LogLevel::kInfo);
  // A fresh parser, so the error level comes from this marker and not from the panic above.
  EXPECT_EQ(StderrLogParser().Parse("fatal error: out of memory").level, LogLevel::kError);
}

TEST(FormatLogLine, QuotesValuesWithBlanksOrQuotes) {
  LogLine line;
  line.level = LogLevel::kInfo;
  line.message = "Plugin Request Completed";
  // The blank, the inner quotes and the empty value call for quoting; the message is printed bare
  // in spite of its blanks.
  line.attributes = {{"duration", "1.2ms"}, {"error", "no such \"table\""}, {"empty", ""}};
  EXPECT_EQ(FormatLogLine(line),
            R"([info] Plugin Request Completed duration=1.2ms error="no such \"table\"" empty="")");
}

}  // namespace
}  // namespace vontra::tools::host_simulator
