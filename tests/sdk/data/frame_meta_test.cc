/*
 * Checks the descriptive data attached to a frame: type names and versions, notices, statistics,
 * and their JSON form in both directions. Most tests build a FrameMeta in memory, write it with
 * ToJSON and compare the exact bytes, because key order, omitted fields and escaping are all part
 * of the expected output. Parsing is tested both as the inverse of writing and for its own looser
 * and stricter rules. The last test goes through a Frame, where the metadata is created only when
 * it is first needed.
 */
#include "sdk/data/frame_meta.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sdk/data/frame.h"

namespace vontra::sdk::data {
namespace {

TEST(FrameTypeTest, KnownTypesAndKinds) {
  // The columns are the type name, its kind, and whether it is a time series, numeric or logs
  // type. Matching is case-sensitive, so "Timeseries-wide" is unknown.
  const std::tuple<std::string_view, std::string_view, bool, bool, bool> cases[] = {
      {"timeseries-wide", "timeseries", true, false, false}, {"timeseries-multi", "timeseries", true, false, false},
      {"numeric-long", "numeric", false, true, false},       {"log-lines", "", false, false, true},
      {"Timeseries-wide", "", false, false, false},          {"", "", false, false, false},
  };
  for (const auto& [t, kind, ts, num, logs] : cases) {
    // "log-lines" is a known type with an empty kind, so an empty kind alone does not mean the
    // type is unknown.
    EXPECT_EQ(IsKnownType(t), !kind.empty() || logs) << t;
    EXPECT_EQ(Kind(t), kind) << t;
    EXPECT_EQ(IsTimeSeries(t), ts) << t;
    EXPECT_EQ(IsNumeric(t), num) << t;
    EXPECT_EQ(IsLogs(t), logs) << t;
  }
}

TEST(FrameTypeTest, Versions) {
  // The first number decides before the second is looked at, so 1.0 is greater than 0.9. Equal
  // versions are not less than each other.
  EXPECT_TRUE((FrameTypeVersion{1, 0}).Greater({0, 9}));
  EXPECT_FALSE((FrameTypeVersion{1, 0}).Less({0, 9}));
  EXPECT_TRUE((FrameTypeVersion{0, 1}).Less({0, 2}));
  EXPECT_FALSE((FrameTypeVersion{0, 2}).Less({0, 2}));
  EXPECT_TRUE(FrameTypeVersion{}.IsZero());
  EXPECT_FALSE((FrameTypeVersion{0, 1}).IsZero());
  EXPECT_EQ((FrameTypeVersion{1, 2}).String(), "1.2");
}

TEST(NoticeTest, WordsAndJSON) {
  EXPECT_EQ(String(NoticeSeverityWarning), "warning");
  // A value outside the enum gives empty text instead of throwing, which is why the JSON below can
  // contain an empty severity.
  EXPECT_EQ(String(static_cast<NoticeSeverity>(7)), "");
  EXPECT_EQ(String(InspectTypeStats), "stats");
  EXPECT_EQ(String(static_cast<InspectType>(9)), "");
  EXPECT_EQ(ParseNoticeSeverity("loud").error().Message(), "unrecognized notice severity loud");

  FrameMeta m;
  m.Notices = {{NoticeSeverityWarning, "x", "", InspectTypeNone},
               {static_cast<NoticeSeverity>(7), "y", "http://l", InspectTypeData}};
  // Severity and text are written for both notices, but an empty link and InspectTypeNone are left
  // out. The inspect value is written as a number (3), unlike the severity, which is written as a
  // word.
  EXPECT_EQ(*m.ToJSON(), R"({"typeVersion":[0,0],"notices":[{"severity":"warning","text":"x"},)"
                         R"({"severity":"","text":"y","link":"http://l","inspect":3}]})");
  // Reading is stricter than writing: an unrecognized severity word fails the whole parse.
  EXPECT_EQ(FrameMeta::Parse(R"({"notices":[{"severity":"fatal"}]})").error().Message(),
            "unrecognized notice severity fatal");
}

TEST(FrameMetaTest, EmptyMetaIsJustTheVersion) { EXPECT_EQ(*FrameMeta().ToJSON(), R"({"typeVersion":[0,0]})"); }

// Builds a value with every part that the round-trip test expects in the JSON. A new member of the
// metadata should be set here too, or the round trip will not notice if it is lost.
FrameMeta FullMeta() {
  FrameMeta m;
  m.Type = "timeseries-wide";
  m.TypeVersion = {0, 1};
  m.Path = "a/b";
  m.PathSeparator = "/";
  // The keys are given as "z" then "<a>" but come out with "<a>" first, and the characters < and &
  // test the escaping in both keys and values.
  m.Custom = AnyJSON(AnyJSON::Object{{"z", 1.5}, {"<a>", AnyJSON::Array{true, nullptr, "x&y"}}});
  QueryStat s;
  s.DisplayName = "rows";
  s.Value = 3;
  m.Stats = {s};
  m.Notices = {{NoticeSeverityError, "bad", "", InspectTypeNone}};
  m.Channel = "ds/1/x";
  m.PreferredVisualization = "graph";
  m.PreferredVisualizationPluginID = "plug";
  m.ExecutedQueryString = "SELECT * FROM t WHERE a < 1";
  m.DataTopic = "annotations";
  m.UniqueRowIDFields = {0, 2};
  return m;
}

TEST(FrameMetaTest, FullMetaJSONAndRoundTrip) {
  const FrameMeta m = FullMeta();
  const std::string want =
      R"({"type":"timeseries-wide","typeVersion":[0,1],"path":"a/b","pathSeparator":"/",)"
      R"("custom":{"\u003ca\u003e":[true,null,"x\u0026y"],"z":1.5},"stats":[{"displayName":"rows","value":3}],)"
      R"("notices":[{"severity":"error","text":"bad"}],"channel":"ds/1/x","preferredVisualisationType":"graph",)"
      R"("preferredVisualisationPluginId":"plug","executedQueryString":"SELECT * FROM t WHERE a \u003c 1",)"
      R"("dataTopic":"annotations","uniqueRowIdFields":[0,2]})";
  EXPECT_EQ(*m.ToJSON(), want);
  // Parsing the expected text rather than the writer's output keeps the two directions
  // independent; the escapes must decode back to the original characters for the equality to hold.
  auto back = FrameMeta::Parse(want);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(*back, m);
}

TEST(FrameMetaTest, ReadingRules) {
  // Keys match without regard to case, unknown keys are skipped, null leaves the zero value.
  auto m = FrameMeta::Parse(
      R"({"TYPE":"numeric-long","executedquerystring":"q","unknown":{"deep":[1]},"path":null,"typeVersion":[2],"custom":null})");
  ASSERT_TRUE(m.ok()) << m.error().Message();
  EXPECT_EQ(m->Type, "numeric-long");
  EXPECT_EQ(m->ExecutedQueryString, "q");
  // A version array with one number fills the first part and leaves the second at 0.
  EXPECT_EQ(m->TypeVersion, (FrameTypeVersion{2, 0}));
  EXPECT_FALSE(m->Custom.has_value());
  // In turn: a number where text is needed, an object where an array is needed, extra text after
  // the object, input that ends early, and an array at the top level.
  for (const char* bad : {R"({"type":5})", R"({"stats":{}})", R"({"type":"x"} extra)", R"({"type":)", "[]"}) {
    EXPECT_FALSE(FrameMeta::Parse(bad).ok()) << bad;
  }
}

TEST(FrameMetaTest, NonFiniteStatValueFails) {
  FrameMeta m;
  QueryStat s;
  // JSON has no way to write infinity, so ToJSON returns an error instead of producing invalid
  // text.
  s.Value = std::numeric_limits<double>::infinity();
  m.Stats = {s};
  EXPECT_EQ(m.ToJSON().error().Message(), "unsupported value: +Inf");
}

TEST(FrameMetaTest, ArrowMetadataStyle) {
  FrameMeta m;
  // The text holds a backspace followed by b and a form feed followed by c; these are the two
  // control characters on which the styles differ.
  m.ExecutedQueryString = "a\bb\fc<";
  QueryStat s;
  s.Value = 1e-7;
  s.Interval = 2.5e-8;
  m.Stats = {s};
  EXPECT_EQ(
      *m.ToJSON(kArrowMetadataStyle),
      R"({"typeVersion":[0,0],"stats":[{"interval":2.5e-8,"value":1e-7}],"executedQueryString":"a\bb\fc\u003c"})");
  EXPECT_EQ(
      *m.ToJSON(),
      R"({"typeVersion":[0,0],"stats":[{"interval":2.5e-08,"value":1e-07}],"executedQueryString":"a\u0008b\u000cc\u003c"})");
}

TEST(FrameMetaTest, FrameOperations) {
  Frame f("x");
  // A frame without metadata answers with an empty type and a zero version instead of failing.
  EXPECT_EQ(f.TypeInfo(), std::make_pair(FrameType(), FrameTypeVersion()));
  // The first call must create the metadata; the second adds to the same list, so 2 + 1 notices
  // remain, in the order they were added.
  f.AppendNotices({{NoticeSeverityInfo, "a", "", InspectTypeNone}, {NoticeSeverityWarning, "b", "", InspectTypeNone}});
  ASSERT_NE(f.Meta, nullptr);
  f.AppendNotices({{NoticeSeverityError, "c", "", InspectTypeNone}});
  ASSERT_EQ(f.Meta->Notices.size(), 3u);
  EXPECT_EQ(f.Meta->Notices[2].Text, "c");
  f.Meta->Type = "log-lines";
  f.Meta->TypeVersion = {0, 3};
  EXPECT_EQ(f.TypeInfo(), std::make_pair(FrameType("log-lines"), FrameTypeVersion{0, 3}));
}

}  // namespace
}  // namespace vontra::sdk::data
