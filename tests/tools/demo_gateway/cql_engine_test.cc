/*
 * Checks CqlEngine by running CQL text through Execute and comparing the protobuf answers, down to
 * single bytes, with fixed expectations. The fixture loads the sample keyspace before a test body
 * runs, and its Select and One helpers reduce an answer to a result set or one value. Row counts,
 * hosts and ids of the sample data are written into the expectations, so the two must change
 * together. Two plain tests call the number and timestamp converters without an engine, and the
 * paging test builds a second engine with the default page size to follow a paging state to its
 * end.
 */
#include "tools/demo_gateway/cql_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "sdk/errors/kinds.h"
#include "tools/demo_gateway/cql_value.h"
#include "tools/demo_gateway/sample_keyspace.h"

namespace vontra::tools::demo_gateway {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// GoogleTest builds a new fixture object for each test, so the table that ChangesTheSchema creates
// and drops lives in an engine of its own and the tests can run in any order.
class SampleKeyspaceTest : public ::testing::Test {
 protected:
  // The loader's result converts to false on success. A fatal failure here keeps GoogleTest from
  // running the test body, which would otherwise index into missing rows.
  void SetUp() override { ASSERT_FALSE(LoadSampleKeyspace(engine_)); }

  // Records a failed statement with EXPECT, since the ASSERT macros cannot be used in a function
  // that returns a value. The test then goes on with an empty result set, so check the row count
  // before indexing into the rows.
  stargate::ResultSet Select(const std::string& cql, const stargate::QueryParameters& params = {}) {
    auto r = engine_.Execute(cql, params);
    EXPECT_TRUE(r.ok()) << cql << ": " << r.error().Message();
    // A successful answer without a result set, such as a schema change, also comes back empty,
    // and no failure is recorded for it.
    if (!r.ok() || !r->has_result_set()) return {};
    return r->result_set();
  }

  static std::vector<std::string> Names(const stargate::ResultSet& rs) {
    std::vector<std::string> names;
    for (const auto& c : rs.columns()) names.push_back(c.name());
    return names;
  }

  // The one value of a single-row, single-column result.
  stargate::Value One(const std::string& cql) {
    auto rs = Select(cql);
    EXPECT_EQ(rs.rows_size(), 1) << cql;
    // Returns a default value instead of indexing out of range. A wrong column count takes this
    // way too, but only the row count is reported by the check above.
    if (rs.rows_size() != 1 || rs.rows(0).values_size() != 1) return {};
    return rs.rows(0).values(0);
  }

  // Pages large enough that the sample tables come in one.
  CqlEngine engine_{100'000};
};

TEST_F(SampleKeyspaceTest, AnswersTheHealthProbe) {
  auto rs = Select("select keyspace_name from system_schema.keyspaces;");
  ASSERT_EQ(rs.columns_size(), 1);
  EXPECT_EQ(rs.columns(0).name(), "keyspace_name");
  EXPECT_EQ(rs.columns(0).type().basic(), stargate::TypeSpec::TEXT);
  // Contains leaves room for further keyspaces in the answer; only these two have to be there.
  std::vector<std::string> keyspaces;
  for (const auto& row : rs.rows()) keyspaces.push_back(row.values(0).string());
  EXPECT_THAT(keyspaces, ::testing::Contains("demo"));
  EXPECT_THAT(keyspaces, ::testing::Contains("system_schema"));
}

// Without ORDER BY the rows come host by host, each host's rows in time order, so ts is not
// ascending over the whole result: it starts again where the next host begins.
TEST_F(SampleKeyspaceTest, MetricsComeGroupedByHost) {
  auto rs = Select("SELECT ts, host, value FROM demo.metrics");
  EXPECT_THAT(Names(rs), ElementsAre("ts", "host", "value"));
  EXPECT_EQ(rs.columns(0).type().basic(), stargate::TypeSpec::TIMESTAMP);
  EXPECT_EQ(rs.columns(1).type().basic(), stargate::TypeSpec::TEXT);
  EXPECT_EQ(rs.columns(2).type().basic(), stargate::TypeSpec::DOUBLE);
  ASSERT_EQ(rs.rows_size(), 3 * kMetricsMinutes);
  EXPECT_EQ(rs.rows(0).values(0).int_(), kMetricsStartMillis);
  EXPECT_EQ(rs.rows(0).values(1).string(), "host-a");
  EXPECT_EQ(rs.rows(0).values(2).double_(), 10.0);
  EXPECT_EQ(rs.rows(kMetricsMinutes).values(0).int_(), kMetricsStartMillis) << "time goes back at host-b";
  EXPECT_EQ(rs.rows(kMetricsMinutes).values(1).string(), "host-b");
  // The first host-b row is at index kMetricsMinutes, so adding 3 gives the fourth minute of that
  // host.
  EXPECT_EQ(rs.rows(kMetricsMinutes + 3).values(2).double_(), 21.5);
}

TEST_F(SampleKeyspaceTest, FiltersOrdersAndLimits) {
  // The counts follow from 60 one-minute rows for each of three hosts. Minutes 12:00 to 12:09 give
  // 10 * 3 = 30. In the second case 1709294400000 is 12:00 UTC, and the strict bounds leave 12:01
  // to 12:09, so 9 * 3 = 27. 13:00+01:00 is 12:00 UTC again, which leaves one row of host-b. Two
  // hosts give 120, and six of the 180 rows hold the value 10.
  const struct {
    std::string cql;
    int rows;
  } cases[] = {
      {"select * from demo.metrics where ts >= '2024-03-01T12:00:00Z' AND ts <= '2024-03-01T12:09:59Z'", 30},
      {"select * from demo.metrics where ts > 1709294400000 and ts < '2024-03-01 12:10:00+0000'", 27},
      {"select * from demo.metrics where host = 'host-b' and ts <= '2024-03-01T13:00:00+01:00'", 1},
      {"select * from demo.metrics where host IN ('host-a', 'host-c') allow filtering", 120},
      {"select * from demo.metrics where value != 10", 180 - 6},
      {"select * from demo.metrics limit 7", 7},
      {"select id from demo.all_types where col_boolean = true", 1},
      {"select id from demo.all_types where col_uuid = 123e4567-e89b-12d3-a456-426614174000", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Select(c.cql).rows_size(), c.rows) << c.cql;
  }

  // The quoted alias keeps its capital letter in the column name. The sort cuts across the host
  // grouping, and LIMIT has to apply after it: the first three rows are the hosts at the last
  // minute, the fourth is host-a one minute earlier.
  auto rs = Select("select ts as time, host AS \"Host\", value from demo.metrics ORDER BY ts DESC, host LIMIT 4");
  EXPECT_THAT(Names(rs), ElementsAre("time", "Host", "value"));
  ASSERT_EQ(rs.rows_size(), 4);
  // Minutes count from zero, so the last of 60 rows lies 59 minutes after the start.
  const std::int64_t last = kMetricsStartMillis + (kMetricsMinutes - 1) * 60'000LL;
  EXPECT_EQ(rs.rows(0).values(0).int_(), last);
  EXPECT_EQ(rs.rows(0).values(1).string(), "host-a");
  EXPECT_EQ(rs.rows(2).values(1).string(), "host-c");
  EXPECT_EQ(rs.rows(3).values(0).int_(), last - 60'000);

  auto count = One("select count(*) from demo.metrics where host = 'host-c'");
  EXPECT_EQ(count.int_(), kMetricsMinutes);
}

TEST_F(SampleKeyspaceTest, SendsTheGatewayEncodings) {
  // Decimals and varints are big-endian two's complement; the scale is a signed number.
  auto d1 = One("select col_decimal from demo.all_types where id = 1").decimal();
  // 0x3039 is 12345, which scale 2 turns into 123.45.
  EXPECT_EQ(d1.value(), std::string("\x30\x39", 2));
  EXPECT_EQ(d1.scale(), 2u);
  auto d3 = One("select col_decimal from demo.all_types where id = 3").decimal();
  EXPECT_EQ(d3.value(), "\xF1");
  // The scale travels in an unsigned 32-bit field, so -3 arrives as 2^32 - 3 = 4294967293. With
  // 0xF1 as -15 the value is -15 * 10^3 = -15000.
  EXPECT_EQ(d3.scale(), 4294967293u);
  EXPECT_EQ(One("select col_varint from demo.all_types where id = 1").varint().value(), std::string("\x30\x39", 2));
  // 128 needs the leading zero byte, because 0x80 alone reads as -128. The explicit length is
  // needed as well: built from the bare literal, the string would end at its first zero byte. The
  // nine bytes of the next case are 2^64, one more than an unsigned 64-bit integer holds.
  EXPECT_EQ(One("select col_varint from demo.all_types where id = 3").varint().value(), std::string("\x00\x80", 2));
  EXPECT_EQ(One("select col_varint from demo.all_types where id = 4").varint().value(),
            std::string("\x01\x00\x00\x00\x00\x00\x00\x00\x00", 9));
  // Dates count days with 1970-01-01 at 2^31.
  EXPECT_EQ(One("select col_date from demo.all_types where id = 1").date(), 2147483648u + 19783u);
  // One below 2^31 is the day before the epoch, 1969-12-31; the row above it, 19783 days after the
  // epoch, is 2024-03-01.
  EXPECT_EQ(One("select col_date from demo.all_types where id = 3").date(), 2147483647u);
  // Times are nanoseconds since midnight: 45296.789 seconds are 12:34:56.789.
  EXPECT_EQ(One("select col_time from demo.all_types where id = 1").time(), 45296789000000u);
  EXPECT_EQ(One("select col_timestamp from demo.all_types where id = 1").int_(), kMetricsStartMillis);
  // Addresses are raw bytes in network order, so the length alone tells IPv4 (4) from IPv6 (16).
  EXPECT_EQ(One("select col_inet from demo.all_types where id = 1").inet().value(), std::string("\x7f\x00\x00\x01", 4));
  EXPECT_EQ(One("select col_inet from demo.all_types where id = 3").inet().value().size(), 16u);
  EXPECT_EQ(FormatUuid(One("select col_uuid from demo.all_types where id = 1").uuid().value()),
            "123e4567-e89b-12d3-a456-426614174000");
  EXPECT_FLOAT_EQ(One("select col_float from demo.all_types where id = 1").float_(), 1.005f);
  EXPECT_EQ(One("select col_text from demo.all_types where id = 1").string(), "héllo <b> & 'quoted'");
  EXPECT_EQ(One("select col_blob from demo.all_types where id = 1").bytes(), "\xca\xfe");
}

// The expected bytes are the shortest that still carry the sign in the top bit. 127 fits in 7F,
// while 128 needs 00 80; -128 fits in 80, while -129 needs FF 7F (-256 + 127). Zero is one zero
// byte, not an empty string.
TEST(TwosComplementTest, MatchesTheBigIntegerByteForm) {
  const struct {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"0", std::string(1, '\0')},
      {"127", "\x7f"},
      {"128", std::string("\x00\x80", 2)},
      {"-128", "\x80"},
      {"-129", "\xff\x7f"},
      {"-15", "\xf1"},
      {"256", std::string("\x01\x00", 2)},
      {"-256", std::string("\xff\x00", 2)},
      {"12345", "\x30\x39"},
      {"-32768", std::string("\x80\x00", 2)},
  };
  for (const auto& c : cases) {
    auto got = TwosComplementFromText(c.text);
    ASSERT_TRUE(got.ok()) << c.text;
    EXPECT_EQ(*got, c.bytes) << c.text;
  }
  // The number is far beyond 64 bits, so it shows that no machine integer limits the conversion.
  // Ten digits follow the point, hence scale 10, and the value is all the digits with the point
  // removed.
  auto big = DecimalFromText("123456789012345678901234567890.0123456789");
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big->scale(), 10u);
  EXPECT_EQ(big->value(), *TwosComplementFromText("1234567890123456789012345678900123456789"));
}

// Covers both separators, offsets with and without a colon, fractions, a missing seconds part and
// a bare date, which means midnight UTC. 13:00+01:00 has to equal 12:00Z, and a time before the
// epoch gives negative milliseconds.
TEST(ParseTimestampTest, ReadsTheCommonForms) {
  const struct {
    const char* text;
    std::int64_t millis;
  } cases[] = {
      {"2024-03-01T12:00:00Z", kMetricsStartMillis},
      {"2024-03-01 12:00:00+0000", kMetricsStartMillis},
      {"2024-03-01T13:00:00+01:00", kMetricsStartMillis},
      {"2024-03-01T12:00:00.250Z", kMetricsStartMillis + 250},
      {"2024-03-01T12:00", kMetricsStartMillis},
      {"1970-01-01", 0},
      {"1969-12-31T23:59:59Z", -1000},
  };
  for (const auto& c : cases) {
    auto got = ParseTimestamp(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().Message();
    EXPECT_EQ(*got, c.millis) << c.text;
  }
  // A day that is not in the calendar, an hour past the range, plain words and text left over
  // after a complete timestamp are refused instead of being rolled over or cut off.
  for (const char* bad : {"2024-02-30", "2024-03-01T25:00:00Z", "yesterday", "2024-03-01T12:00:00Zjunk"}) {
    EXPECT_FALSE(ParseTimestamp(bad).ok()) << bad;
  }
}

// Row 2 holds nothing but its key, so this shows that column types are described even where the
// values are null.
TEST_F(SampleKeyspaceTest, DescribesEveryColumnType) {
  auto rs = Select("select * from demo.all_types where id = 2");
  ASSERT_EQ(rs.rows_size(), 1);
  ASSERT_EQ(rs.columns(0).name(), "id");
  std::map<std::string, stargate::TypeSpec> types;
  for (int i = 0; i < rs.columns_size(); ++i) {
    types[rs.columns(i).name()] = rs.columns(i).type();
    // Column 0 is the key, asserted above, and the one column that is not null in this row.
    if (i > 0) {
      EXPECT_TRUE(IsNull(rs.rows(0).values(i))) << rs.columns(i).name();
    }
  }
  EXPECT_EQ(types.size(), 29u);
  std::set<int> basics;
  for (const auto& [name, t] : types) {
    // Collections, tuples and UDTs carry a nested spec instead of a basic type and are left out of
    // this count.
    if (t.has_basic()) basics.insert(t.basic());
  }
  EXPECT_EQ(basics.size(), 21u) << "one column of each basic type";
  EXPECT_EQ(types["col_list"].list().element().basic(), stargate::TypeSpec::INT);
  EXPECT_EQ(types["col_set"].set().element().basic(), stargate::TypeSpec::TEXT);
  EXPECT_EQ(types["col_map"].map().key().basic(), stargate::TypeSpec::TEXT);
  EXPECT_EQ(types["col_map"].map().value().basic(), stargate::TypeSpec::INT);
  EXPECT_EQ(types["col_tuple"].tuple().elements_size(), 2);
  EXPECT_EQ(types["col_udt"].udt().fields().at("zip").basic(), stargate::TypeSpec::INT);
  EXPECT_TRUE(types["col_map_list"].list().element().has_map());

  // Copies the row out of the temporary result, so the reference taken from it below stays valid.
  // A map arrives as a flat list of alternating keys and values: four elements are two entries,
  // the first being b = 2.
  auto row1 = Select("select col_map, col_udt, col_tuple from demo.all_types where id = 1").rows(0);
  const auto& map = row1.values(0).collection().elements();
  ASSERT_EQ(map.size(), 4);
  EXPECT_EQ(map[0].string(), "b");
  EXPECT_EQ(map[1].int_(), 2);
  EXPECT_EQ(row1.values(1).udt().fields().at("street").string(), "Main St");
  EXPECT_EQ(row1.values(2).collection().elements(1).string(), "one");
}

// Durations and geometries as the gateway sends them: the three parts of a duration, and
// little-endian well-known binary.
TEST_F(SampleKeyspaceTest, TripsHoldDurationsAndGeometries) {
  // Months, days and nanoseconds stay apart, because neither a month nor a day has a fixed length
  // in nanoseconds.
  const auto duration = [](const stargate::Value& v) {
    return std::vector<int64_t>{v.duration().months(), v.duration().days(), v.duration().nanos()};
  };
  constexpr int64_t kMinute = 60'000'000'000;
  EXPECT_THAT(duration(One("select took from demo.trips where id = 1")), ElementsAre(0, 0, 90 * kMinute));
  // 14 months, 25 days and 5h 6m, with 7.008009010 seconds as the remaining nanoseconds.
  EXPECT_THAT(duration(One("select took from demo.trips where id = 2")),
              ElementsAre(14, 25, (5 * 60 + 6) * kMinute + 7'008'009'010));
  EXPECT_THAT(duration(One("select took from demo.trips where id = 3")), ElementsAre(0, -1, 0));
  // One byte for the byte order, four for the geometry type, then two doubles of eight: 21 bytes.
  // An empty line, checked next, keeps its point count of zero and so takes 9.
  EXPECT_EQ(One("select start from demo.trips where id = 2").bytes(),
            std::string("\x01\x01\0\0\0\0\0\0\0\0\0\xF8\x3F\0\0\0\0\0\0\x02\xC0", 21));  // (1.5 -2.25)
  EXPECT_EQ(One("select route from demo.trips where id = 2").bytes(), std::string("\x01\x02\0\0\0\0\0\0\0", 9));
  const std::string area = One("select area from demo.trips where id = 1").bytes();
  // Byte order, type and ring count, then for each ring a point count and 16 bytes a point. With
  // rings of five and four points that is 9 + 84 + 68 = 161 bytes.
  ASSERT_EQ(area.size(), 1 + 4 + 4 + (4 + 5 * 16) + (4 + 4 * 16));
  EXPECT_EQ(area.substr(0, 9), std::string("\x01\x03\0\0\0\x02\0\0\0", 9));
  auto types = Select("select took, start, route, area, legs, stops from demo.trips where id = 1");
  EXPECT_EQ(types.columns(0).type().basic(), stargate::TypeSpec::DURATION);
  EXPECT_EQ(types.columns(1).type().basic(), stargate::TypeSpec::POINT);
  EXPECT_EQ(types.columns(2).type().basic(), stargate::TypeSpec::LINESTRING);
  EXPECT_EQ(types.columns(3).type().basic(), stargate::TypeSpec::POLYGON);
  EXPECT_EQ(types.columns(4).type().list().element().basic(), stargate::TypeSpec::DURATION);
  EXPECT_EQ(types.columns(5).type().list().element().basic(), stargate::TypeSpec::POINT);
  EXPECT_EQ(types.rows(0).values(5).collection().elements_size(), 2);
  // Duration literals stand without quotes. 1h30m matches the 90 minutes of row 1, and -1d the
  // negative day of row 3.
  EXPECT_EQ(Select("select id from demo.trips where took = 1h30m").rows_size(), 1);
  EXPECT_EQ(Select("select id from demo.trips where took = -1d").rows_size(), 1);
}

TEST_F(SampleKeyspaceTest, PagesLargeResults) {
  // As the real gateway does: 100 rows when the query asks for no page size.
  CqlEngine paged;
  ASSERT_FALSE(LoadSampleKeyspace(paged));
  auto first = paged.Execute("select id from demo.large");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->result_set().rows_size(), CqlEngine::kDefaultPageSize);
  ASSERT_TRUE(first->result_set().has_paging_state());

  // A follow-up call repeats the same statement and hands back the paging state of the page
  // before; the page size may change between calls, here from the default to 5000.
  stargate::QueryParameters next;
  next.mutable_page_size()->set_value(5000);
  *next.mutable_paging_state() = first->result_set().paging_state();
  auto second = paged.Execute("select id from demo.large", next);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->result_set().rows_size(), 5000);
  // Ids count up from zero, so the first id of the second page equals the number of rows already
  // sent. This catches a row that is skipped or sent twice at the seam.
  EXPECT_EQ(second->result_set().rows(0).values(0).int_(), CqlEngine::kDefaultPageSize);
  *next.mutable_paging_state() = second->result_set().paging_state();
  auto last = paged.Execute("select id from demo.large", next);
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(last->result_set().rows_size(), kLargeRows - 5000 - CqlEngine::kDefaultPageSize);
  // A missing paging state is how a client learns that it has read the last page.
  EXPECT_FALSE(last->result_set().has_paging_state());

  EXPECT_FALSE(Select("select * from demo.metrics").has_paging_state());
  // 4 MiB is gRPC's default limit for a received message, so a client has to raise it to take this
  // table in one page.
  EXPECT_GT(Select("select * from demo.large").ByteSizeLong(), 4u * 1024 * 1024) << "the rows pass 4 MiB";
  EXPECT_EQ(Select("select count(*) from demo.load").rows(0).values(0).int_(), kLoadRows);
}

TEST_F(SampleKeyspaceTest, RejectsWhatItCannotRun) {
  const struct {
    std::string cql;
    std::string message;
  } cases[] = {
      {"select * from nope.metrics", "Keyspace 'nope' does not exist"},
      {"select * from demo.nope", "unconfigured table nope"},
      {"select * from metrics", "No keyspace has been specified"},
      {"select bogus from demo.metrics", "Undefined column name bogus"},
      {"select * from demo.metrics where bogus = 1", "Undefined column name bogus"},
      {"select * from demo.metrics where ts > 'soon'", "Invalid value for column ts"},
      {"select datepart(minute, ts) from demo.metrics", "Unknown function 'datepart'"},
      {"select * from demo.metrics group by host", "GROUP BY is not supported"},
      {"selec * from demo.metrics", "no viable statement"},
      {"select * from demo.metrics where", "expected a name"},
      {"select * from demo.metrics limit 0", "LIMIT must be a strictly positive integer"},
      {"select * from demo.metrics 'x'", "unexpected input"},
      {"select 'unterminated from demo.metrics", "unterminated string"},
      {"", "empty statement"},
      {";", "empty statement"},
      {"update demo.metrics set value = 1", "update statements are not supported"},
      {"insert into demo.metrics (host, value) values ('h', 1)", "Missing mandatory PRIMARY KEY part ts"},
      {"insert into demo.all_types (id, col_int) values (9, 2147483648)", "out of range for type int"},
      {"insert into demo.all_types (id, col_map) values (9, [1])", "invalid map literal"},
      {"select * from demo.metrics where host = ?", "bind markers are not supported"},
      {"insert into demo.trips (id, took) values (9, '1h')", "invalid duration literal"},
      {"insert into demo.trips (id, took) values (9, 1h2x)", "invalid duration literal '1h2x'"},
      {"insert into demo.trips (id, took) values (9, 9223372036854775807h)",
       "invalid duration literal '9223372036854775807h'"},
      {"insert into demo.trips (id, start) values (9, 'LINESTRING (1 2)')", "invalid POINT literal"},
      {"insert into demo.trips (id, start) values (9, 'POINT (1 2, 3 4)')", "invalid POINT literal"},
      {"insert into demo.trips (id, area) values (9, 'POLYGON ((0 0, 1 1)')", "invalid POLYGON literal"},
      {"insert into demo.trips (id, route) values (9, 0x01)", "expected its well-known text"},
  };
  // The texts are matched as substrings, so position prefixes and quoted input may surround them.
  // Code 3 is gRPC's INVALID_ARGUMENT, expected alike for syntax errors, unknown names and values
  // that do not fit their column, such as 2147483648, one above the largest int.
  for (const auto& c : cases) {
    auto r = engine_.Execute(c.cql);
    ASSERT_FALSE(r.ok()) << c.cql;
    const auto* rpc = sdk::errors::As<sdk::errors::RpcStatusError>(r.error());
    ASSERT_NE(rpc, nullptr);
    EXPECT_EQ(rpc->code(), 3) << c.cql;
    EXPECT_THAT(rpc->description(), HasSubstr(c.message)) << c.cql;
  }
}

TEST_F(SampleKeyspaceTest, ChangesTheSchema) {
  auto created = engine_.Execute(
      "CREATE TABLE IF NOT EXISTS demo.events (day date, at timestamp, msg text, tags set<text>, "
      "PRIMARY KEY ((day), at)) WITH CLUSTERING ORDER BY (at ASC)");
  ASSERT_TRUE(created.ok()) << created.error().Message();
  ASSERT_TRUE(created->has_schema_change());
  EXPECT_EQ(created->schema_change().change_type(), stargate::SchemaChange::CREATED);
  EXPECT_EQ(created->schema_change().target(), stargate::SchemaChange::TABLE);
  EXPECT_EQ(created->schema_change().name().value(), "events");
  // The name alone decides: the table exists, so the different column list is ignored and no
  // schema change is reported. Without IF NOT EXISTS the same statement fails with code 6,
  // ALREADY_EXISTS.
  EXPECT_FALSE(engine_.Execute("create table if not exists demo.events (x int primary key)")->has_schema_change());
  auto again = engine_.Execute("create table demo.events (x int primary key)");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(sdk::errors::As<sdk::errors::RpcStatusError>(again.error())->code(), 6);

  // The first and third inserts share the key (day, at), and the second has an earlier time, so
  // one loop sets up both the overwrite and the ordering checked below.
  for (const char* insert : {
           "insert into demo.events (day, at, msg, tags) values ('2024-03-01', '2024-03-01T12:00:02Z', 'b', {'x'})",
           "insert into demo.events (day, at, msg) values ('2024-03-01', '2024-03-01T12:00:01Z', 'a')",
           "insert into demo.events (day, at, msg) values ('2024-03-01', '2024-03-01T12:00:02Z', 'c') USING TTL 60",
       }) {
    auto r = engine_.Execute(insert);
    ASSERT_TRUE(r.ok()) << insert << ": " << r.error().Message();
    EXPECT_FALSE(r->has_result_set());
    EXPECT_FALSE(r->has_schema_change());
  }
  auto rs = Select("select msg, tags from demo.events");
  ASSERT_EQ(rs.rows_size(), 2) << "the second write to a key replaces the row";
  EXPECT_EQ(rs.rows(0).values(0).string(), "a") << "rows come in clustering order";
  EXPECT_EQ(rs.rows(1).values(0).string(), "c");
  // The third insert names no tags, so the set written by the first one is gone with the replaced
  // row.
  EXPECT_TRUE(IsNull(rs.rows(1).values(1)));
  EXPECT_EQ(Select("select column_name from system_schema.columns where table_name = 'events'").rows_size(), 4);

  // The key is already taken, so the conditional insert writes nothing and, unlike a plain insert,
  // answers with a row whose first value is false.
  auto applied =
      Select("insert into demo.events (day, at) values ('2024-03-01', '2024-03-01T12:00:01Z') if not exists");
  ASSERT_EQ(applied.rows_size(), 1);
  EXPECT_FALSE(applied.rows(0).values(0).boolean());

  auto dropped = engine_.Execute("DROP TABLE demo.events;");
  ASSERT_TRUE(dropped.ok());
  EXPECT_EQ(dropped->schema_change().change_type(), stargate::SchemaChange::DROPPED);
  EXPECT_FALSE(engine_.Execute("select * from demo.events").ok());
}

}  // namespace
}  // namespace vontra::tools::demo_gateway
