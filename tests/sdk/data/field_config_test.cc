/*
 * Checks how a FieldConfig is written as JSON and read back, and where the two directions follow
 * different rules. One fully filled config is compared with its exact text and parsed again. The
 * other tests take single rules: which members are left out, how null, NaN and infinity are
 * treated, and what makes reading fail. Parse returns a result holding a value or an error, while
 * ValueMappings::ParseJSON fills an existing object and returns an error that tests false on
 * success.
 */
#include "sdk/data/field_config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vontra::sdk::data {
namespace {

// Its negative is the value of a threshold step without a lower bound, which JSON writes as null.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Sets the members to values that appear in the output, with some zero and empty parts inside the
// mappings to show that those are left out there.
FieldConfig FullConfig() {
  FieldConfig c;
  c.DisplayName = "CPU <%>";
  c.DisplayNameFromDS = "cpu";
  c.Path = "p";
  c.Description = "d";
  // An explicit false is written, unlike a value that was never set.
  c.SetFilterable(false);
  c.Writeable = true;
  c.Unit = "percent";
  c.SetDecimals(2).SetMin(0).SetMax(1000000);
  c.Interval = 1000;
  // "b" is listed before "a", yet the expected text has "a" first: the keys come out sorted. An
  // index of 0 and an empty color are left out.
  c.Mappings.Items = {
      ValueMapper{{{"b", {"B", "red", 1}}, {"a", {"A", "", 0}}}},
      RangeValueMapper{0.0, std::nullopt, {"low", "", 0}},
      SpecialValueMapper{"null", {"none", "", 2}},
  };
  c.Thresholds = ThresholdsConfig{"absolute", {{-kInf, "green", ""}, {80, "red", "bad"}}};
  c.Color = {{"mode", "fixed"}};
  InternalDataLink internal;
  internal.Query = AnyJSON(AnyJSON::Object{{"expr", "up"}});
  internal.DatasourceUID = "uid";
  internal.DatasourceName = "name";
  internal.ExplorePanelsState = AnyJSON(AnyJSON::Object{});
  internal.Transformations = std::vector<LinkTransformationConfig>{{"regex", "f", "e", "m"}};
  // Nanoseconds since 1970. The first is one nanosecond past a full second and prints nine
  // decimals; the second is a whole number of seconds and prints none.
  internal.Range = TimeRange{Time{1'000'000'001}, Time{2'000'000'000}};
  c.Links = {{"t", true, "http://x?a=1&b=2", internal}};
  c.NoValue = "-";
  c.TypeConfig = FieldTypeConfig{EnumFieldConfig{{"a", "b"}, {"red"}, {}, {}}};
  c.Custom = {{"width", 100}};
  return c;
}

TEST(FieldConfigTest, FullJSONAndRoundTrip) {
  const std::string want =
      R"({"displayName":"CPU \u003c%\u003e","displayNameFromDS":"cpu","path":"p","description":"d",)"
      R"("filterable":false,"writeable":true,"unit":"percent","decimals":2,"min":0,"max":1e+06,"interval":1000,)"
      R"("mappings":[{"type":"value","options":{"a":{"text":"A"},"b":{"text":"B","color":"red","index":1}}},)"
      R"({"type":"range","options":{"from":0,"result":{"text":"low"}}},)"
      R"({"type":"special","options":{"match":"null","result":{"text":"none","index":2}}}],)"
      R"("thresholds":{"mode":"absolute","steps":[{"value":null,"color":"green"},{"value":80,"color":"red","state":"bad"}]},)"
      R"("color":{"mode":"fixed"},"links":[{"title":"t","targetBlank":true,"url":"http://x?a=1\u0026b=2",)"
      R"("internal":{"query":{"expr":"up"},"datasourceUid":"uid","datasourceName":"name","panelsState":{},)"
      R"("transformations":[{"type":"regex","field":"f","expression":"e","mapValue":"m"}],)"
      R"("timeRange":{"from":"1970-01-01T00:00:01.000000001Z","to":"1970-01-01T00:00:02Z"}}}],)"
      R"("noValue":"-","type":{"enum":{"text":["a","b"],"color":["red"]}},"custom":{"width":100}})";
  const FieldConfig c = FullConfig();
  EXPECT_EQ(*c.ToJSON(), want);
  auto back = FieldConfig::Parse(want);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  // Needs null in the first threshold step to be read back as negative infinity.
  EXPECT_EQ(*back, c);
}

TEST(FieldConfigTest, OmitRules) {
  FieldConfig c;
  EXPECT_EQ(*c.ToJSON(), "{}");
  c.SetFilterable(false);
  EXPECT_EQ(*c.ToJSON(), R"({"filterable":false})");
  c = FieldConfig();
  // NaN becomes null in `min`, but the same value in `interval` further down makes the whole
  // conversion fail.
  c.Min = std::nan("");
  c.Thresholds = ThresholdsConfig{};
  c.TypeConfig = FieldTypeConfig{EnumFieldConfig{}};
  // Members that are set but empty are still written, with their lists as [] rather than null.
  EXPECT_EQ(*c.ToJSON(), R"({"min":null,"thresholds":{"mode":"","steps":[]},"type":{"enum":{"text":[]}}})");
  c = FieldConfig();
  c.Interval = std::nan("");
  EXPECT_EQ(c.ToJSON().error().Message(), "unsupported value: NaN");
}

TEST(FieldConfigTest, ConfFloat64Reading) {
  // Parsed on its own, null means negative infinity. This differs from an optional member, where
  // it means absent.
  EXPECT_EQ(*ParseConfFloat64("null"), -kInf);
  EXPECT_EQ(*ParseConfFloat64("2.5"), 2.5);
  EXPECT_EQ(ParseConfFloat64("x").error().Message(), "parsing \"x\": invalid syntax");
  // As optional members, null leaves them absent; a string is not a number.
  auto c = FieldConfig::Parse(R"({"min":null,"max":1e+06})");
  ASSERT_TRUE(c.ok());
  EXPECT_FALSE(c->Min.has_value());
  EXPECT_EQ(c->Max, 1e6);
  // The message quotes the raw JSON token, so the string's own quotes appear inside the added
  // ones.
  EXPECT_EQ(FieldConfig::Parse(R"({"min":"5"})").error().Message(), "parsing \"\"5\"\": invalid syntax");
}

TEST(FieldConfigTest, ThresholdReadingRule) {
  auto c = FieldConfig::Parse(
      R"({"thresholds":{"mode":"absolute","steps":[{"value":null,"color":"green"},{"value":"x"},{"color":"b","value":5}]}})");
  ASSERT_TRUE(c.ok()) << c.error().Message();
  const auto& steps = c->Thresholds->Steps;
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].Value, -kInf);
  EXPECT_EQ(steps[0].Color, "green");
  // A step value that isn't a number is passed over and leaves negative infinity, the same as
  // null. A string in `min`, by contrast, is an error.
  EXPECT_EQ(steps[1].Value, -kInf);
  EXPECT_EQ(steps[2].Value, 5);

  // Steps are strict about their keys: an unknown one fails the whole config and is named in the
  // message. Unknown keys of the config itself are skipped.
  auto bad = FieldConfig::Parse(R"({"thresholds":{"steps":[{"value":1,"foo":2}]}})");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().Message().find("\"foo\""), std::string::npos) << bad.error().Message();
}

TEST(ValueMappingsTest, Reading) {
  ValueMappings m;
  // ASSERT_FALSE means success here, because the returned error is true when something went wrong.
  ASSERT_FALSE(m.ParseJSON(R"([{"type":"range","options":{"from":0,"to":10,"result":{"text":"low"}}}])"));
  ASSERT_EQ(m.Items.size(), 1u);
  EXPECT_EQ(std::get<RangeValueMapper>(m.Items[0]), (RangeValueMapper{0.0, 10.0, {"low", "", 0}}));

  // Options may come before the type; keys of a value mapping are exact texts.
  ASSERT_FALSE(
      m.ParseJSON(R"([{"options":{"On":{"text":"1"}},"type":"value"},{"type":"special","options":{"match":"nan"}}])"));
  ASSERT_EQ(m.Items.size(), 2u);
  EXPECT_EQ(std::get<ValueMapper>(m.Items[0]).Values.at("On").Text, "1");
  EXPECT_EQ(std::get<SpecialValueMapper>(m.Items[1]).Match, "nan");

  // A failure drops what was read before it and leaves the list as it was.
  const auto before = m;
  // The first mapping is valid and the second is not. Keeping the first would leave a half-read
  // list, so the old one has to survive whole.
  EXPECT_EQ(m.ParseJSON(R"([{"type":"value","options":{}},{"type":"regex","options":{}}])").Message(),
            "unknown mapping type: regex");
  EXPECT_EQ(m, before);
  // A missing type is reported as an unknown type with an empty name.
  EXPECT_EQ(m.ParseJSON(R"([{"options":{}}])").Message(), "unknown mapping type: ");
  // A known type without options fails as if empty JSON text had been parsed.
  EXPECT_EQ(m.ParseJSON(R"([{"type":"range"}])").Message(), "unexpected end of JSON input");
  // The raw text of the type, quotes stripped and escapes kept.
  EXPECT_EQ(m.ParseJSON(R"([{"type":"ran\u0067e","options":{}}])").Message(), "unknown mapping type: ran\\u0067e");
  // The type need not be a string to appear in the message; the number's text is used as it
  // stands.
  EXPECT_EQ(m.ParseJSON(R"([{"type":7,"options":{}}])").Message(), "unknown mapping type: 7");
  // A single object is refused, since the mappings must be an array.
  EXPECT_TRUE(m.ParseJSON(R"({"type":"range"})"));
  EXPECT_EQ(m, before);
}

TEST(FieldConfigTest, ReadingIsCaseInsensitiveAndSkipsUnknownKeys) {
  auto c =
      FieldConfig::Parse(R"({"DisplayName":"a","UNIT":"ms","extra":[1,{"x":2}],"decimals":3,"color":{"Mode":"x"}})");
  ASSERT_TRUE(c.ok()) << c.error().Message();
  EXPECT_EQ(c->DisplayName, "a");
  EXPECT_EQ(c->Unit, "ms");
  EXPECT_EQ(c->Decimals, 3);
  // Ignoring case applies to member names. The keys inside `color` are data and keep their
  // spelling.
  EXPECT_EQ(c->Color.count("Mode"), 1u);
  // The value is a valid number but too large for this member, and is refused rather than cut
  // down.
  EXPECT_FALSE(FieldConfig::Parse(R"({"decimals":70000})").ok());
  EXPECT_FALSE(FieldConfig::Parse(R"({"displayName":1})").ok());
  // An error in a deeply nested time fails the whole config instead of dropping the link.
  EXPECT_FALSE(FieldConfig::Parse(R"({"links":[{"internal":{"timeRange":{"from":"yesterday"}}}]})").ok());
}

}  // namespace
}  // namespace vontra::sdk::data
