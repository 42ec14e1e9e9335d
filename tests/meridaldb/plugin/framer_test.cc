/*
 * Checks how whole gateway responses become data frames. Most tests build a response with the
 * value builders, pass it through Frame or the Convert helper, and then read fields, metadata and
 * notices. Others feed a FrameBuilder page by page, where AddPage comes first, Reserve has effect
 * only after a first page, and Finish applies the format and gives the frame. A time series goes
 * further than a table: its rows are sorted by time unless the statement orders them, and long
 * data is turned into wide. Two tests also encode the frame as Arrow and JSON and compare the
 * texts.
 */
#include "meridaldb/plugin/framer.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <string>
#include <vector>

#include "meridaldb/plugin/column.h"
#include "sdk/data/arrow/arrow_encoding.h"
#include "sdk/data/field_config.h"
#include "sdk/data/frame_meta.h"
#include "sdk/data/json/json_frame_writer.h"
#include "tests/meridaldb/plugin/stargate_values.h"
#include "tests/sdk/data/arrow/arrow_file_check.h"

namespace vontra::meridaldb::plugin {
namespace {

namespace data = sdk::data;
using namespace testing;  // NOLINT: the value builders
using models::FormatValue;
using sdk::data::sqlutil::FormatLogs;
using sdk::data::sqlutil::FormatTable;
using sdk::data::sqlutil::FormatTimeSeries;

const FormatValue kTable = FormatValue::FromOption(FormatTable);
const FormatValue kLogs = FormatValue::FromOption(FormatLogs);
const FormatValue kTimeSeries = FormatValue::FromOption(FormatTimeSeries);

// Passes "executed" as the executed query, which later checks look for. A failed conversion is
// recorded as a test failure and returned as a null pointer, so callers must assert the result
// before using it.
std::shared_ptr<data::Frame> Convert(const stargate::Response& r, const FormatValue& format = kTable,
                                     std::string raw = "select * from t") {
  auto f = Frame(r, raw, format, "executed");
  EXPECT_TRUE(f.ok()) << f.error().Message();
  return f.ok() ? *f : nullptr;
}

// A frame without metadata counts as having no notices. The severity is checked on the way, so
// each test that uses this also proves that its notices are warnings.
std::vector<std::string> NoticeTexts(const data::Frame& f) {
  std::vector<std::string> out;
  if (f.Meta) {
    for (const auto& n : f.Meta->Notices) {
      EXPECT_EQ(n.Severity, data::NoticeSeverityWarning);
      out.push_back(n.Text);
    }
  }
  return out;
}

data::Time Ms(int64_t ms) { return data::Time::FromUnixMilli(ms); }

// An empty response and a schema change both lack a result set. The frame still has its name but
// no metadata at all, so code that reads the executed query from it must allow for a null Meta.
TEST(FrameTest, AResponseWithoutResultSetGivesAnEmptyFrame) {
  stargate::Response schema_change;
  schema_change.mutable_schema_change()->set_keyspace("ks");
  for (const stargate::Response& r : {stargate::Response(), schema_change}) {
    auto f = Convert(r);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Name, "response");
    EXPECT_TRUE(f->Fields.empty());
    EXPECT_EQ(f->Meta, nullptr);
    EXPECT_EQ(f->RefID, "");
  }
}

// Every kind of column, with a row of values, a row of CQL nulls, a row of cells of another member
// and a short row: the frame holds what getValue gives cell by cell, and the notices come row by
// row.
TEST(FrameTest, EveryColumnConvertsAsGetValueDoes) {
  std::vector<stargate::ColumnSpec> cols;
  std::vector<Value> values;
  // Adds a type and its sample value together, so that cols[k] and values[k] stay a pair. The
  // names c0, c1 and so on come from the position.
  auto add = [&](TypeSpec t, Value v) {
    cols.push_back(Col("c" + std::to_string(cols.size()), std::move(t)));
    values.push_back(std::move(v));
  };
  add(Basic(TypeSpec::CUSTOM), Bytes("x"));
  add(Basic(TypeSpec::ASCII), Str("a"));
  add(Basic(TypeSpec::BIGINT), Int(1));
  add(Basic(TypeSpec::BLOB), Bytes("b"));
  add(Basic(TypeSpec::BOOLEAN), Bool(true));
  add(Basic(TypeSpec::COUNTER), Int(2));
  add(Basic(TypeSpec::DECIMAL), Decimal(1, "\x0F"));
  add(Basic(TypeSpec::DOUBLE), Dbl(0.5));
  add(Basic(TypeSpec::FLOAT), Flt(0.125f));
  add(Basic(TypeSpec::INT), Int(3));
  add(Basic(TypeSpec::TEXT), Str("t"));
  add(Basic(TypeSpec::TIMESTAMP), Int(1000));
  add(Basic(TypeSpec::UUID), Uuid(std::string(16, '\x11')));
  add(Basic(TypeSpec::VARCHAR), Str("v"));
  add(Basic(TypeSpec::VARINT), Varint("\x05"));
  add(Basic(TypeSpec::TIMEUUID), Uuid(std::string(16, '\x22')));
  add(Basic(TypeSpec::INET), Inet("\x0a\x00\x00\x01"));
  add(Basic(TypeSpec::DATE), Date(2147483649u));
  add(Basic(TypeSpec::TIME), TimeOfDay(7));
  add(Basic(TypeSpec::SMALLINT), Int(4));
  add(Basic(TypeSpec::TINYINT), Int(5));
  add(Basic(TypeSpec::DURATION), Duration(0, 1, 2));
  add(Basic(TypeSpec::LINESTRING), Bytes(WkbLine({{1, 2}, {3, 4}})));
  add(Basic(TypeSpec::POINT), Bytes(WkbPoint(1, 2, true)));
  add(Basic(TypeSpec::POLYGON), Bytes(WkbPolygon({})));
  add(ListOf(Basic(TypeSpec::INT)), Coll({Int(1), Int(2)}));
  add(MapOf(Basic(TypeSpec::TEXT), Basic(TypeSpec::INT)), Coll({Str("k"), Int(1)}));
  add(UdtOf({{"a", Basic(TypeSpec::INT)}}), Udt({{"a", Int(1)}}));
  add(TypeSpec(), Int(9));
  add(Basic(static_cast<TypeSpec::Basic>(30)), Int(9));
  const size_t width = cols.size();

  std::vector<Value> nulls(width, Null());
  // The double is not wrong everywhere: the DOUBLE column accepts it, and columns without a known
  // type write it as text. That is why the expected results below come from getValue and not from
  // a fixed list of nulls.
  std::vector<Value> wrong(width, Dbl(1.5));
  // Has values for the first three columns only; the other columns get nothing for this row.
  std::vector<Value> short_row(values.begin(), values.begin() + 3);
  auto response = Result(cols, {values, nulls, wrong, short_row});
  auto f = Convert(response);
  ASSERT_TRUE(f);
  ASSERT_EQ(f->Fields.size(), width);
  ASSERT_TRUE(f->RowLen().ok());
  ASSERT_EQ(*f->RowLen(), 4u);
  // Row 1 is the row of CQL nulls, checked on its own because the loop below would also accept a
  // mistake that getValue shares.
  for (size_t k = 0; k < width; ++k) EXPECT_TRUE(f->NilAt(k, 1)) << "a CQL null in column " << k;

  std::vector<std::string> want_notices;
  // Rows on the outside and columns inside, because this loop also builds the expected notice list
  // and the frame must report in that order, even if it converts its cells in another.
  const auto& rows = response.result_set().rows();
  for (int r = 0; r < 4; ++r) {
    for (size_t k = 0; k < width; ++k) {
      // Each cell gets a fresh column, so the expected value cannot depend on cells converted
      // before it.
      column c = NewColumn(cols[k]);
      EXPECT_EQ(f->Fields[k]->Type(), c.field->Type()) << k;
      // A missing cell is null and adds no notice of its own; the row as a whole is counted
      // instead.
      if (static_cast<int>(k) >= rows[r].values_size()) {
        EXPECT_TRUE(f->NilAt(k, r)) << "row " << r << " column " << k;
        continue;
      }
      Converted want = getValue(c, rows[r].values(static_cast<int>(k)));
      EXPECT_EQ(f->At(k, r), want.value) << "row " << r << " column " << k << " (" << c.kind->name << ")";
      if (want.error) want_notices.push_back(want.error.Message());
    }
    // The notice on short rows comes once, after those of the cells, and row 3 is the last row.
    if (r == 3) {
      want_notices.push_back("1 result row has fewer values than the result has columns; its missing values are null");
    }
  }
  EXPECT_EQ(NoticeTexts(*f), want_notices);
  EXPECT_EQ(f->Meta->ExecutedQueryString, "executed");
}

// A blob's bytes go into a text field. Bytes that are not UTF-8 become U+FFFD once, when the field
// is filled, so the Arrow file (whose Utf8 columns must be UTF-8) and the JSON text agree.
TEST(FrameTest, BlobBytesThatAreNotUtf8ReadTheSameInBothEncodings) {
  // 0xFF, 0xFE and the lone 0xC3 each become one U+FFFD, the bytes EF BF BD. The literals are
  // split before the letter A because A is a hex digit and would otherwise be read as part of the
  // escape.
  const std::string want =
      "\xEF\xBF\xBD\xEF\xBF\xBD"
      "A\xEF\xBF\xBD";
  auto f = Convert(Result({Col("b", Basic(TypeSpec::BLOB)), Col("t", Basic(TypeSpec::TEXT))}, {{Bytes("\xFF\xFE"
                                                                                                      "A\xC3"),
                                                                                                Str("ok")}}));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->At(0, 0), data::Value(want));

  auto arrow = data::MarshalArrow(*f);
  ASSERT_TRUE(arrow.ok()) << arrow.error().Message();
  const data::testing::ParsedFile file = data::testing::ParseArrowFile(arrow->view());
  ASSERT_EQ(file.batches.size(), 1u);
  const auto buffers = data::testing::ColumnBuffers(file, file.batches[0], 0);
  ASSERT_EQ(buffers.size(), 3u);  // validity, offsets, bytes
  // Only the start is compared, since an Arrow buffer may be padded behind its data.
  EXPECT_EQ(buffers[2].bytes.substr(0, want.size()), want);

  auto json = data::FrameToJSON(*f, data::IncludeDataOnly);
  ASSERT_TRUE(json.ok()) << json.error().Message();
  // The parser owns the text that the string_view points to, so it has to live until the last
  // comparison.
  simdjson::dom::parser parser;
  std::string_view cell;
  ASSERT_EQ(parser.parse(*json)["data"]["values"].at(0).at(0).get(cell), simdjson::SUCCESS) << *json;
  EXPECT_EQ(cell, want);
}

// The text of each row of Utf8 column k of the Arrow file's only batch; null for an invalid row.
std::vector<std::optional<std::string>> ArrowTexts(const data::testing::ParsedFile& file, size_t k) {
  const auto& batch = file.batches.at(0);
  const auto buffers = data::testing::ColumnBuffers(file, batch, k);
  EXPECT_EQ(buffers.size(), 3u);
  // The check above does not stop the function, so this return keeps the code below from indexing
  // buffers that are not there.
  if (buffers.size() != 3) return {};
  const auto valid = data::testing::BitmapBits(buffers[0], batch.rows);
  const auto offsets = data::testing::BufferValues<int32_t>(buffers[1]);
  std::vector<std::optional<std::string>> out;
  for (int64_t r = 0; r < batch.rows; ++r) {
    // Validity must come from the bitmap: a null and an empty text both have a slice of length
    // zero.
    if (!valid[static_cast<size_t>(r)]) {
      out.emplace_back();
      continue;
    }
    const auto at = static_cast<size_t>(offsets[static_cast<size_t>(r)]);
    out.emplace_back(buffers[2].bytes.substr(at, static_cast<size_t>(offsets[static_cast<size_t>(r) + 1]) - at));
  }
  return out;
}

// Durations and geometries are text fields, alone and inside collections: a row of values, a row
// of CQL nulls and a row of malformed cells, each of which is a null with one notice. Both
// encodings carry the same texts and nulls.
TEST(FrameTest, DurationAndGeometryColumnsInBothEncodings) {
  const std::vector<stargate::ColumnSpec> cols = {
      Col("d", Basic(TypeSpec::DURATION)),
      Col("p", Basic(TypeSpec::POINT)),
      Col("g", Basic(TypeSpec::POLYGON)),
      Col("ds", ListOf(Basic(TypeSpec::DURATION))),
      Col("lines", MapOf(Basic(TypeSpec::TEXT), Basic(TypeSpec::LINESTRING))),
  };
  // The last row breaks each column in its own way: mixed signs, a point cut after 9 bytes, a
  // string where bytes belong, an integer among durations, and a point in a map of linestrings.
  // The 3600000000007 ns in the first row are one hour and 7 ns.
  auto r = Result(
      cols, {{Duration(1, 2, 3'600'000'000'007), Bytes(WkbPoint(1.5, -2.25)),
              Bytes(WkbPolygon({{{0, 0}, {1, 0}, {0, 1}, {0, 0}}}, true)),
              Coll({Duration(0, -1, 0), Duration(0, 0, 0)}), Coll({Str("a<b"), Bytes(WkbLine({{0, 0}, {1, 1}}))})},
             {Null(), Unset(), Null(), Null(), Null()},
             {Duration(1, -1, 0), Bytes(WkbPoint(1, 2).substr(0, 9)), Str("POLYGON EMPTY"), Coll({Int(1)}),
              Coll({Str("x"), Bytes(WkbPoint(0, 0))})}});
  auto f = Convert(r);
  ASSERT_TRUE(f);
  for (const auto& field : f->Fields) EXPECT_EQ(field->Type(), data::FieldTypeNullableString) << field->Name;
  // Five notices for the five bad cells in column order, and none for the row of nulls.
  EXPECT_EQ(NoticeTexts(*f), (std::vector<std::string>{
                                 "invalid duration: months 1, days -1 and nanoseconds 0 do not share one sign",
                                 "invalid well-known binary: truncated",
                                 "not a polygon",
                                 "not a duration",
                                 "invalid well-known binary: a POINT in a LINESTRING column",
                             }));

  using Texts = std::vector<std::optional<std::string>>;
  const std::vector<Texts> want = {
      {"1mo2d1h7ns", std::nullopt, std::nullopt},
      {"POINT (1.5 -2.25)", std::nullopt, std::nullopt},
      {"POLYGON ((0 0, 1 0, 0 1, 0 0))", std::nullopt, std::nullopt},
      {R"(["-1d","0s"])", std::nullopt, std::nullopt},
      {R"j({"a\u003cb":"LINESTRING (0 0, 1 1)"})j", std::nullopt, std::nullopt},
  };
  for (size_t k = 0; k < want.size(); ++k) {
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(f->At(k, i), want[k][i] ? data::Value(*want[k][i]) : data::Value(nullptr)) << k << "," << i;
    }
  }

  auto arrow = data::MarshalArrow(*f);
  ASSERT_TRUE(arrow.ok()) << arrow.error().Message();
  const data::testing::ParsedFile file = data::testing::ParseArrowFile(arrow->view());
  ASSERT_EQ(file.batches.size(), 1u);
  for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(ArrowTexts(file, k), want[k]) << "Arrow column " << k;

  auto json = data::FrameToJSON(*f, data::IncludeDataOnly);
  ASSERT_TRUE(json.ok()) << json.error().Message();
  simdjson::dom::parser parser;
  simdjson::dom::element values;
  ASSERT_EQ(parser.parse(*json)["data"]["values"].get(values), simdjson::SUCCESS) << *json;
  for (size_t k = 0; k < want.size(); ++k) {
    Texts got;
    for (simdjson::dom::element cell : values.at(k).get_array()) {
      std::string_view text;
      // A cell that is not a string must be a JSON null; another kind of value fails the check
      // instead of passing as a missing text.
      if (cell.get(text) == simdjson::SUCCESS) {
        got.emplace_back(std::string(text));
      } else {
        EXPECT_TRUE(cell.is_null()) << *json;
        got.emplace_back();
      }
    }
    EXPECT_EQ(got, want[k]) << "JSON column " << k;
  }
}

// The failures are two in row 0, two in row 2 and one in row 3, which makes five notices. Equal
// texts are neither merged nor counted. The last row has a fourth value with no column to go to.
TEST(FrameTest, OneNoticePerFailedCellInRowOrder) {
  auto r =
      Result({Col("b", Basic(TypeSpec::BIGINT)), Col("d", Basic(TypeSpec::DECIMAL)), Col("t", Basic(TypeSpec::TEXT))},
             {{Str("n"), Str("n"), Null()},
              {Int(1), Decimal(0, "\x01"), Str("x")},
              {Str("n"), Str("n"), Str("y")},
              {Str("n"), Decimal(0, "\x02"), Str("z"), Int(99)}});
  auto f = Convert(r);
  ASSERT_TRUE(f);
  EXPECT_EQ(NoticeTexts(*f), (std::vector<std::string>{"not a bigint", "not a decimal", "not a bigint", "not a decimal",
                                                       "not a bigint"}));
  // Nulls stay nulls, values beyond the columns are ignored, every field has one element per row.
  EXPECT_EQ(f->Fields.size(), 3u);
  EXPECT_EQ(*f->RowLen(), 4u);
  EXPECT_TRUE(f->NilAt(0, 0));
  EXPECT_EQ(f->At(0, 1), data::Value(int64_t{1}));
  EXPECT_EQ(f->At(1, 3), data::Value(2.0));
  EXPECT_TRUE(f->NilAt(2, 0));
}

// Since the failing column changes with each row, the two texts must alternate through all 1000
// notices. If the notices of a block were gathered column by column and not put back in row order,
// equal texts would stand together and the comparison would fail.
TEST(FrameTest, NoticesKeepRowOrderAcrossBlocksOfRows) {
  // Enough rows for several blocks; row r fails in column r % 2 only.
  std::vector<std::vector<Value>> rows;
  std::vector<std::string> want;
  for (int r = 0; r < 1000; ++r) {
    if (r % 2 == 0) {
      rows.push_back({Str("n"), Decimal(0, "\x01")});
      want.push_back("not a bigint");
    } else {
      rows.push_back({Int(r), Str("n")});
      want.push_back("not a decimal");
    }
  }
  auto f = Convert(Result({Col("b", Basic(TypeSpec::BIGINT)), Col("d", Basic(TypeSpec::DECIMAL))}, std::move(rows)));
  ASSERT_TRUE(f);
  EXPECT_EQ(NoticeTexts(*f), want);
  EXPECT_EQ(*f->RowLen(), 1000u);
  EXPECT_EQ(f->At(0, 999), data::Value(int64_t{999}));
  EXPECT_TRUE(f->NilAt(1, 999));
}

// The raw statement and the executed one differ by "where x", which shows that the metadata holds
// the executed one. The format name is read without regard to case ("LOGS"), and a default
// FormatValue means a table. With just a time and a number there is nothing to reshape, so the
// type stays empty.
TEST(FrameTest, MetadataNamesTheStatementAndTheVisualisation) {
  auto r = Result({Col("ts", Basic(TypeSpec::TIMESTAMP)), Col("v", Basic(TypeSpec::DOUBLE))}, {{Int(0), Dbl(1)}});
  const struct {
    FormatValue format;
    std::string vis;
  } cases[] = {
      {kTable, "table"},
      {kLogs, "logs"},
      {FormatValue::FromJson({models::JsonKind::String, "LOGS"}), "logs"},
      {FormatValue(), "table"},
      // A time series that is not long comes back as it is.
      {kTimeSeries, "graph"},
      {FormatValue::FromJson({models::JsonKind::String, "time_series"}), "graph"},
  };
  for (const auto& c : cases) {
    auto f = Frame(r, "select ts, v from t", c.format, "select ts, v from t where x");
    ASSERT_TRUE(f.ok());
    ASSERT_TRUE((*f)->Meta);
    EXPECT_EQ((*f)->Meta->PreferredVisualization, c.vis);
    EXPECT_EQ((*f)->Meta->ExecutedQueryString, "select ts, v from t where x");
    EXPECT_TRUE((*f)->Meta->Notices.empty());
    EXPECT_EQ((*f)->Meta->Type, "");
    EXPECT_EQ((*f)->Fields.size(), 2u);
  }
}

// Builds a long result of time in milliseconds, host and value. The rows keep the order given, so
// tests can pass them unsorted.
stargate::Response Metrics(std::vector<std::tuple<int64_t, std::string, double>> rows) {
  std::vector<std::vector<Value>> out;
  for (const auto& [ts, host, v] : rows) out.push_back({Int(ts), Str(host), Dbl(v)});
  return Result(
      {Col("ts", Basic(TypeSpec::TIMESTAMP)), Col("host", Basic(TypeSpec::TEXT)), Col("v", Basic(TypeSpec::DOUBLE))},
      std::move(out));
}

// Three long rows become two wide ones. The times 1000 and 2000 each appear once, host a gets 1
// and 3, and host b gets 2 and a null, as it has no row at 2000. The hosts turn from values into
// labels, and the time field changes from nullable to plain.
TEST(FrameTest, ALongTimeSeriesBecomesWide) {
  auto r = Metrics({{2000, "a", 3}, {1000, "b", 2}, {1000, "a", 1}});
  auto f = Convert(r, kTimeSeries, "select ts, host, v from m");
  ASSERT_TRUE(f);
  ASSERT_EQ(f->Fields.size(), 3u);
  EXPECT_EQ(f->Fields[0]->Name, "ts");
  EXPECT_EQ(f->Fields[0]->Type(), data::FieldTypeTime);
  EXPECT_EQ(f->Fields[0]->Values<data::Time>()[0], Ms(1000));
  EXPECT_EQ(f->Fields[0]->Values<data::Time>()[1], Ms(2000));
  EXPECT_EQ(f->Fields[1]->Name, "v");
  EXPECT_EQ(*f->Fields[1]->Labels, (data::Labels{{"host", "a"}}));
  EXPECT_EQ(f->At(1, 0), data::Value(1.0));
  EXPECT_EQ(f->At(1, 1), data::Value(3.0));
  EXPECT_EQ(*f->Fields[2]->Labels, (data::Labels{{"host", "b"}}));
  EXPECT_EQ(f->At(2, 0), data::Value(2.0));
  EXPECT_TRUE(f->NilAt(2, 1));  // filled with null
  ASSERT_TRUE(f->Meta);
  EXPECT_EQ(f->Meta->Type, "timeseries-wide");
  EXPECT_EQ(f->Meta->PreferredVisualization, "graph");
  EXPECT_EQ(f->Meta->ExecutedQueryString, "executed");
  EXPECT_EQ(f->Name, "response");

  // The other formats must neither reshape nor sort, so the first row is still the one at 2000.
  for (const FormatValue& format : {kTable, kLogs}) {
    auto unchanged = Convert(r, format);
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(unchanged->Fields.size(), 3u);
    EXPECT_EQ(unchanged->At(0, 0), data::Value(Ms(2000)));
  }
}

// Null and unset times are both left out before the reshaping, and one notice counts them
// together. A row whose value is null but whose time is known stays.
TEST(FrameTest, TimeSeriesRowsWithoutATimeAreLeftOutWithOneNotice) {
  const auto cols = std::vector<stargate::ColumnSpec>{
      Col("ts", Basic(TypeSpec::TIMESTAMP)), Col("host", Basic(TypeSpec::TEXT)), Col("v", Basic(TypeSpec::DOUBLE))};
  auto r = Result(cols, {{Int(2000), Str("b"), Dbl(2)},
                         {Null(), Str("a"), Dbl(9)},
                         {Int(1000), Str("a"), Dbl(1)},
                         {Unset(), Str("c"), Dbl(9)},
                         {Int(2000), Str("a"), Null()}});
  auto f = Convert(r, kTimeSeries);
  ASSERT_TRUE(f);
  EXPECT_EQ(NoticeTexts(*f),
            (std::vector<std::string>{"left out 2 rows whose time is null: a time series cannot place them"}));
  // No series of its own for host c, whose only row had no time; v{host=a} keeps its null at 2000.
  ASSERT_EQ(f->Fields.size(), 3u);
  EXPECT_EQ(f->Fields[0]->Values<data::Time>().size(), 2u);
  EXPECT_EQ(*f->Fields[1]->Labels, (data::Labels{{"host", "a"}}));
  EXPECT_EQ(f->At(1, 0), data::Value(1.0));
  EXPECT_TRUE(f->NilAt(1, 1));
  EXPECT_EQ(*f->Fields[2]->Labels, (data::Labels{{"host", "b"}}));
  EXPECT_EQ(f->At(2, 1), data::Value(2.0));

  // The same with a single row left out, for the singular wording.
  auto one = Convert(Result(cols, {{Int(1000), Str("a"), Dbl(1)}, {Null(), Str("a"), Dbl(9)}}), kTimeSeries);
  ASSERT_TRUE(one);
  EXPECT_EQ(NoticeTexts(*one),
            (std::vector<std::string>{"left out 1 row whose time is null: a time series cannot place them"}));
  // A table keeps every row, and says nothing of the nulls.
  auto table = Convert(r, kTable);
  ASSERT_TRUE(table);
  EXPECT_EQ(*table->RowLen(), 5u);
  EXPECT_TRUE(NoticeTexts(*table).empty());
}

// An "order by" in the statement switches the sorting off. These rows run from 2000 down to 1000,
// so the reshaping meets times in falling order and the conversion fails with this message.
TEST(FrameTest, AStatementThatOrdersItsRowsIsNotSorted) {
  auto r = Metrics({{2000, "a", 3}, {1000, "a", 1}});
  auto f = Frame(r, "SELECT ts, host, v FROM m ORDER BY ts DESC", kTimeSeries, "executed");
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().Message(),
            "unable to process the data because it is not sorted in ascending order by time, please updated your "
            "query to sort the data by time if possible");
  // "order  by" with two blanks is no order-by clause.
  EXPECT_TRUE(Frame(r, "select * from m order  by ts desc", kTimeSeries, "").ok());
}

// Unlike a failed cell, which costs a null and a notice, a failure to reshape gives no frame at
// all. The first response has its three columns but no rows.
TEST(FrameTest, ReshapingFailuresFailTheConversion) {
  // No rows at all.
  auto empty = Frame(Metrics({}), "select", kTimeSeries, "");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().Message(), "can not convert to wide series, input fields have no rows");
  // A CQL null in an ASCII factor is a null factor value.
  auto r = Result(
      {Col("ts", Basic(TypeSpec::TIMESTAMP)), Col("host", Basic(TypeSpec::ASCII)), Col("v", Basic(TypeSpec::DOUBLE))},
      {{Int(0), Null(), Dbl(1)}});
  auto null_factor = Frame(r, "select", kTimeSeries, "");
  ASSERT_FALSE(null_factor.ok());
  EXPECT_EQ(null_factor.error().Message(), "unexpected type, want a string or bool but got type <nil> for '<nil>'");
}

// Pages go into one frame: values in order, notices numbered across pages, short rows counted
// once, the time series reshaped over all of them.
TEST(FrameBuilderTest, PagesMakeOneFrame) {
  const std::vector<stargate::ColumnSpec> cols = {
      Col("ts", Basic(TypeSpec::TIMESTAMP)), Col("host", Basic(TypeSpec::TEXT)), Col("v", Basic(TypeSpec::BIGINT))};
  auto first = Result(cols, {{Int(2000), Str("a"), Int(1)}, {Int(1000), Str("b"), Str("x")}});
  // A later page may leave the column specs out.
  auto second = Result({}, {{Int(1000), Str("a")}, {Int(2000), Str("b"), Str("y")}, {Int(3000), Str("a"), Int(3)}});
  FrameBuilder builder;
  // AddPage returns an error that is empty on success, hence ASSERT_FALSE. The second argument
  // caps the rows.
  ASSERT_FALSE(builder.AddPage(first, 100, 0));
  ASSERT_FALSE(builder.AddPage(second, 100, 0));
  EXPECT_EQ(builder.rows(), 5);
  // Added after both pages, yet expected first: Finish puts these notices ahead of those from the
  // cells, and the one on short rows last.
  builder.AddNotice("cut");
  auto f = builder.Finish("select ts, host, v from m", kTimeSeries, "executed");
  ASSERT_TRUE(f.ok()) << f.error().Message();
  EXPECT_EQ(NoticeTexts(**f),
            (std::vector<std::string>{"cut", "not a bigint", "not a bigint",
                                      "1 result row has fewer values than the result has columns; its missing "
                                      "values are null"}));
  // Sorted by time over both pages, then one column per host.
  const data::Frame& wide = **f;
  // Time, host a and host b. Host a has no value at 1000, where its row was the short one, so its
  // numbers begin at the second row.
  ASSERT_EQ(wide.Fields.size(), 3u);
  ASSERT_EQ(wide.Rows(), 3u);
  EXPECT_EQ(wide.At(0, 0), data::Value(Ms(1000)));
  EXPECT_EQ(wide.At(0, 2), data::Value(Ms(3000)));
  EXPECT_EQ(wide.At(1, 1), data::Value(int64_t{1}));  // host a at 2000
  EXPECT_EQ(wide.At(1, 2), data::Value(int64_t{3}));  // host a at 3000
}

// Of the three rows only two fit under the cap; the third is dropped without an error. A later
// page that names its columns must match the first in both name and type.
TEST(FrameBuilderTest, RowCapAndColumnChanges) {
  const std::vector<stargate::ColumnSpec> cols = {Col("v", Basic(TypeSpec::BIGINT))};
  auto first = Result(cols, {{Int(1)}, {Int(2)}, {Int(3)}});
  FrameBuilder builder;
  ASSERT_FALSE(builder.AddPage(first, 2, 0));
  EXPECT_EQ(builder.rows(), 2);
  auto other = Result({Col("w", Basic(TypeSpec::BIGINT))}, {{Int(4)}});
  EXPECT_EQ(builder.AddPage(other, 100, 0).Message(), "the gateway's pages of one result have different columns");
  auto retyped = Result({Col("v", Basic(TypeSpec::TEXT))}, {{Str("4")}});
  // Same column name, other type: this must be refused too, or text would end up in an integer
  // field.
  EXPECT_TRUE(builder.AddPage(retyped, 100, 0));
  // The refused pages leave nothing behind, and the builder can still finish with the two rows it
  // had.
  auto f = builder.Finish("select", kTable, "");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ((*f)->Rows(), 2u);
  EXPECT_EQ((*f)->At(0, 1), data::Value(int64_t{2}));
}

// Room for the rows still to come is taken once, never past the frame budget, and the pages that
// fill it leave it as it was.
TEST(FrameBuilderTest, ReserveTakesRoomOnceWithinTheBudget) {
  struct Case {
    const char* name;
    int64_t cells, bytes, asked, room;
  };
  // Two columns of 8-byte values with a validity byte each: 18 bytes a row.
  const Case cases[] = {
      {"as asked", 1000, 1 << 20, 7, 7},
      {"the cell budget", 1000, 1 << 20, 1'000'000, 500},
      {"the byte budget", 1000, 18 * 40, 1'000'000, 40},
  };
  const std::vector<stargate::ColumnSpec> cols = {Col("v", Basic(TypeSpec::BIGINT)), Col("d", Basic(TypeSpec::DOUBLE))};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    models::QueryLimits limits;
    limits.max_frame_cells = c.cells;
    limits.max_frame_bytes = c.bytes;
    FrameBuilder builder(limits);
    builder.Reserve(c.asked);  // nothing to reserve before the first page
    ASSERT_FALSE(builder.AddPage(Result(cols, {{Int(1), Dbl(1)}, {Int(2), Dbl(2)}}), 100, 0));
    builder.Reserve(c.asked);
    // Adds a row after the reservation. It fits in the reserved room, so the exact capacity check
    // below would show a field that had grown again.
    ASSERT_FALSE(builder.AddPage(Result({}, {{Int(3), Dbl(3)}}), 100, 0));
    auto f = builder.Finish("select", kTable, "");
    ASSERT_TRUE(f.ok());
    for (const auto& field : (*f)->Fields) EXPECT_EQ(field->Capacity(), static_cast<size_t>(c.room));
    EXPECT_EQ((*f)->At(0, 2), data::Value(int64_t{3}));
  }
}

// Frame gets a named response in the first call and a temporary copy in the second, whose strings
// it may take over. Both must give equal frames. The text of 100 characters is too long for the
// usual small-string buffer, so moving it really hands over memory.
TEST(FrameTest, TakingTheResponseOverGivesTheSameFrame) {
  auto r = Result({Col("a", Basic(TypeSpec::ASCII)), Col("t", Basic(TypeSpec::TEXT)), Col("b", Basic(TypeSpec::BLOB))},
                  {{Str(std::string(100, 'a')), Str("t1"), Bytes("b1")}, {Null(), Null(), Null()}});
  auto copied = Convert(r);
  auto taken = Frame(stargate::Response(r), "select", kTable, "executed");
  ASSERT_TRUE(copied && taken.ok());
  for (size_t k = 0; k < 3; ++k) {
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ((*taken)->At(k, i), copied->At(k, i)) << k << "," << i;
  }
  EXPECT_EQ(copied->At(0, 0), data::Value(std::string(100, 'a')));
  EXPECT_EQ(r.result_set().rows(0).values(0).string(), std::string(100, 'a'));  // the copy left it alone
}

// Builds small frames in which each time column runs in a known direction, so that the order after
// sorting reveals the key.
TEST(SortByTimeTest, PicksTheFieldNamedTimeThenTheFirstTimeField) {
  // Time fields at even positions run down, those at odd positions up; text fields hold c, a, b.
  // The order after sorting shows which field was sorted by.
  auto make = [](std::vector<std::pair<std::string, bool>> fields) {
    auto f = data::NewFrame("f");
    for (size_t k = 0; k < fields.size(); ++k) {
      const auto& [name, is_time] = fields[k];
      // Gives each column its own range of times, such as 21 to 23 for column 2, so a mix-up
      // between columns would show.
      const int64_t base = 10 * static_cast<int64_t>(k);
      if (is_time) {
        std::vector<std::optional<data::Time>> v{Ms(base + 3), Ms(base + 2), Ms(base + 1)};
        if (k % 2 == 1) std::swap(v[0], v[2]);
        f->Fields.push_back(data::NewField(name, nullptr, v));
      } else {
        f->Fields.push_back(data::NewField(name, nullptr, std::vector<std::string>{"c", "a", "b"}));
      }
    }
    return f;
  };
  auto column_of = [](const data::Frame& f, size_t k) {
    std::vector<data::Value> out;
    for (size_t i = 0; i < f.Rows(); ++i) out.push_back(f.At(k, i));
    return out;
  };

  // The field named "time" wins although it holds text and a real time field stands before it; its
  // texts come out as a, b, c.
  auto by_name = make({{"ts", true}, {"time", false}});
  sortByTime(*by_name);
  EXPECT_EQ(column_of(*by_name, 1), (std::vector<data::Value>{"a", "b", "c"}));

  // "Time" with a capital does not count as the name, so the first field of time type, ts, is the
  // key. Rows move as a whole: ts2 ran from 31 up to 33 and is now reversed.
  auto by_type = make({{"x", false}, {"Time", false}, {"ts", true}, {"ts2", true}});
  sortByTime(*by_type);
  EXPECT_EQ(column_of(*by_type, 2), (std::vector<data::Value>{Ms(21), Ms(22), Ms(23)}));
  EXPECT_EQ(column_of(*by_type, 3), (std::vector<data::Value>{Ms(33), Ms(32), Ms(31)}));

  // With no field to sort by, the rows stay as they were.
  auto none = make({{"a", false}});
  sortByTime(*none);
  EXPECT_EQ(column_of(*none, 0), (std::vector<data::Value>{"c", "a", "b"}));
}

// The test is a plain search of the text for "order by" in upper or lower case, with exactly one
// blank between the words. It does not parse CQL: a tab or a second blank hides the clause, and
// the words inside a quoted string count as one. A true result lets the time series be sorted by
// time before it is reshaped.
TEST(ShouldSortTest, OnlyStatementsWithoutOrderBy) {
  const struct {
    std::string cql;
    bool want;
  } cases[] = {
      {"select * from t", true},
      {"select * from t order by ts", false},
      {"SELECT * FROM t ORDER BY ts DESC", false},
      {"select * from t Order By ts", false},
      {"select * from t order  by ts", true},
      {"select * from t order\tby ts", true},
      {"select 'order by' from t", false},
      {"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(shouldSort(c.cql), c.want) << c.cql;
}

}  // namespace
}  // namespace vontra::meridaldb::plugin
