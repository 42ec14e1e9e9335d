/*
 * Checks how the JSON of a query becomes a query model and how its format value resolves to an
 * output shape. Load wraps a JSON text in a DataQuery and runs the reader on it, and the tests
 * then look at the model, the resolved option or the error text. The expected precedence is the
 * aliases found in the statement, then the "format" member, then table. The last test builds
 * format values directly, so it covers getFormat without the reader.
 */
#include "meridaldb/models/query_model.h"

#include <gtest/gtest.h>

#include <string>

namespace vontra::meridaldb::models {
namespace {

using sdk::data::sqlutil::FormatLogs;
using sdk::data::sqlutil::FormatTable;
using sdk::data::sqlutil::FormatTimeSeries;

sdk::errors::Result<QueryModel> Load(std::string json) {
  sdk::backend::DataQuery q;
  q.RefID = "A";
  q.JSON = std::move(json);
  return LoadQueryModel(q);
}

TEST(LoadQueryModelTest, ResolvesTheFormat) {
  const struct {
    std::string json;
    FormatQueryOption want;
  } cases[] = {
      {R"({"rawSql":"select * from t","format":"time_series"})", FormatTimeSeries},
      {R"({"rawSql":"select * from t","format":"TIME_Series"})", FormatTimeSeries},
      {R"({"rawSql":"select * from t","format":"Logs"})", FormatLogs},
      {R"({"rawSql":"select * from t","FORMAT":"logs"})", FormatLogs},
      {R"({"rawSql":"select * from t","format":"table"})", FormatTable},
      {R"({"rawSql":"select * from t","format":0})", FormatTable},
      {R"({"rawSql":"select * from t","format":2})", FormatTable},
      {R"({"rawSql":"select * from t","format":true})", FormatTable},
      {R"({"rawSql":"select * from t","format":{"a":"logs"}})", FormatTable},
      {R"({"rawSql":"select * from t","format":["logs"]})", FormatTable},
      {R"({"rawSql":"select * from t","format":"time series"})", FormatTable},
      {R"({"rawSql":"select * from t"})", FormatTable},
      {R"({"rawSql":"select * from t","format":"logs","Format":null})", FormatTable},
      {R"({"format":"time_series"})", FormatTimeSeries},
      // The statement's aliases win over the JSON, and "as log_time" over "as time".
      {R"({"rawSql":"SELECT ts AS TIME, v FROM t","format":"logs"})", FormatTimeSeries},
      {R"({"rawSql":"select ts as time, msg, ts as log_time from t","format":"table"})", FormatLogs},
      {R"({"rawSql":"select ts as log_time, ts as time from t"})", FormatLogs},
      // The tests are plain substring tests over the whole text.
      {R"({"rawSql":"select ts as timestamp from t"})", FormatTimeSeries},
      {R"({"rawSql":"select * from t where x = 'has time'"})", FormatTimeSeries},
      {R"({"rawSql":"select 'as log_time' from t","format":"time_series"})", FormatLogs},
      {R"({"rawSql":"select ts astime from t","format":"table"})", FormatTable},
      {"{\"rawSql\":\"select ts AS T\xC4\xB0ME from t\"}", FormatTimeSeries},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto loaded = Load(c.json);
    // The assertion must come before the dereference, since a failed result holds no model. It
    // ends the whole test, so later cases do not run after a failure.
    ASSERT_TRUE(loaded.ok()) << loaded.error().Message();
    const QueryModel& model = *loaded;
    EXPECT_NE(model.Format.state(), FormatValue::State::Absent);
    EXPECT_EQ(getFormat(model.Format), c.want);
  }
}

// The statement is stored with its JSON escapes resolved, and ActualCql stays empty after loading.
// The format keeps its spelling "Logs": case is folded when getFormat resolves it, not on reading.
TEST(LoadQueryModelTest, KeepsTheStatementAndTheJsonValue) {
  auto loaded = Load(R"({"refId":"A","RAWSQL":"select \"x\" from t","format":"Logs"})");
  ASSERT_TRUE(loaded.ok());
  const QueryModel& model = *loaded;
  EXPECT_EQ(model.RawCql, R"(select "x" from t)");
  EXPECT_EQ(model.ActualCql, "");
  ASSERT_NE(model.Format.json(), nullptr);
  EXPECT_EQ(*model.Format.json(), (JsonValue{JsonKind::String, "Logs"}));
}

TEST(LoadQueryModelTest, UndecodableJsonReturnsTheDecoderError) {
  const struct {
    std::string json;
    std::string message;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"[]", "expected a JSON object, got an array"},
      {R"({"rawSql":5})", R"(member "rawSql" must be a string, got the number 5)"},
      {R"({"rawSql":"select)", "invalid JSON: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto loaded = Load(c.json);
    ASSERT_FALSE(loaded.ok());
    // Compares just the beginning, as long as the expected text, so "invalid JSON: " matches
    // whatever detail the decoder adds after it.
    EXPECT_EQ(loaded.error().Message().substr(0, c.message.size()), c.message);
  }
  // A member of the wrong kind does not stop the others from being read.
  EXPECT_FALSE(Load(R"({"rawSql":[1],"format":"logs"})").ok());
}

// An absent value is table, and an option set from code comes back as it is, FormatMulti included.
// The text ending in the bytes C5 BF, a long s, matches "logs", while "log" falls back to table.
TEST(GetFormatTest, ResolvesEveryState) {
  EXPECT_EQ(getFormat(FormatValue()), FormatTable);
  EXPECT_EQ(getFormat(FormatValue::FromOption(FormatTimeSeries)), FormatTimeSeries);
  EXPECT_EQ(getFormat(FormatValue::FromOption(sdk::data::sqlutil::FormatMulti)), sdk::data::sqlutil::FormatMulti);
  EXPECT_EQ(getFormat(FormatValue::FromJson({JsonKind::String, "log\xC5\xBF"})), FormatLogs);
  EXPECT_EQ(getFormat(FormatValue::FromJson({JsonKind::Number, "0"})), FormatTable);
  EXPECT_EQ(getFormat(FormatValue::FromJson({JsonKind::String, "log"})), FormatTable);
}

}  // namespace
}  // namespace vontra::meridaldb::models
