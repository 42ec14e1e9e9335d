/*
 * Fills an engine with the demo keyspace in two ways. Schema and hand-written rows run as CQL
 * statements, which takes them through the engine's own statement handling. The malformed trip and
 * the large generated tables are built as rows of wire values and handed to BulkInsert, where
 * cells go by position: key columns first, then the others by name. Generated values are pure
 * functions of host, minute or row number, so the same start time gives the same data. The first
 * error ends the load and is returned, leaving what was already inserted in place.
 */
#include "tools/demo_gateway/sample_keyspace.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "tools/demo_gateway/cql_value.h"

namespace vontra::tools::demo_gateway {

namespace errors = sdk::errors;

namespace {

// Run from top to bottom, so order matters: the keyspace comes before its tables, and the type
// demo.address before demo.all_types, which has a column of that type.
constexpr const char* kSchema[] = {
    "CREATE KEYSPACE demo WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1}",
    "CREATE TABLE demo.metrics (host text, ts timestamp, value double, PRIMARY KEY ((host), ts))",
    "CREATE TABLE demo.load (host text, ts timestamp, cpu double, PRIMARY KEY ((host), ts))",
    "CREATE TYPE demo.address (street text, zip int)",
    R"(CREATE TABLE demo.all_types (
         id int PRIMARY KEY,
         col_ascii ascii, col_bigint bigint, col_blob blob, col_boolean boolean, col_counter counter,
         col_custom 'org.apache.cassandra.db.marshal.BytesType', col_date date, col_decimal decimal,
         col_double double, col_float float, col_inet inet, col_int int, col_smallint smallint,
         col_text text, col_time time, col_timestamp timestamp, col_timeuuid timeuuid,
         col_tinyint tinyint, col_uuid uuid, col_varchar varchar, col_varint varint,
         col_list list<int>, col_set set<text>, col_map map<text, int>, col_tuple tuple<int, text>,
         col_udt frozen<address>, col_varint_list list<varint>,
         col_map_list list<frozen<map<text, int>>>))",
    "CREATE TABLE demo.large (id int PRIMARY KEY, payload text)",
    R"(CREATE TABLE demo.trips (id int PRIMARY KEY, took duration, start point, route linestring, area polygon,
         legs list<duration>, stops list<frozen<point>>))",
};

// Row 1 holds ordinary values, row 2 nothing but its key (every other cell null), row 3 negative
// and boundary values, row 4 values that do not fit the frame's types.
constexpr const char* kAllTypesRows[] = {
    R"(INSERT INTO demo.all_types (id, col_ascii, col_bigint, col_blob, col_boolean, col_counter,
         col_custom, col_date, col_decimal, col_double, col_float, col_inet, col_int, col_smallint,
         col_text, col_time, col_timestamp, col_timeuuid, col_tinyint, col_uuid, col_varchar,
         col_varint, col_list, col_set, col_map, col_tuple, col_udt, col_varint_list, col_map_list)
       VALUES (1, 'ascii text', 9007199254740993, 0xcafe, true, 42, 0x0102, '2024-03-01', 123.45,
         3.14159265358979, 1.005, '127.0.0.1', 2147483647, 32767, 'héllo <b> & ''quoted''',
         '12:34:56.789', '2024-03-01T12:00:00Z', 5f2c5ac0-d7d0-11ee-8c90-0242ac120002, 127,
         123e4567-e89b-12d3-a456-426614174000, 'varchar text', 12345, [1, 2, 3], {'a', 'b'},
         {'b': 2, 'a': 1}, (1, 'one'), {street: 'Main St', zip: 12345},
         [18446744073709551616, -15], [{'k': 1}]))",
    "INSERT INTO demo.all_types (id) VALUES (2)",
    R"(INSERT INTO demo.all_types (id, col_bigint, col_date, col_decimal, col_double, col_float,
         col_inet, col_int, col_smallint, col_text, col_time, col_timestamp, col_tinyint, col_varint)
       VALUES (3, -1, '1969-12-31', -15e3, -0.5, 0.125, '::1', -2147483648, -32768, '',
         '00:00:00', 0, -128, 128))",
    R"(INSERT INTO demo.all_types (id, col_date, col_decimal, col_float, col_varint)
       VALUES (4, '0001-01-01', 123456789012345678901234567890.0123456789, 3.14159,
         18446744073709551616))",
};

// Row 1 holds ordinary values, row 2 the longest units and empty geometries, row 3 a negative
// duration, row 4 nothing but its key.
constexpr const char* kTripsRows[] = {
    R"(INSERT INTO demo.trips (id, took, start, route, area, legs, stops)
       VALUES (1, 1h30m, 'POINT (13.4 52.52)', 'LINESTRING (13.4 52.52, 13.38 52.51, 11.58 48.14)',
         'POLYGON ((0 0, 4 0, 4 4, 0 4, 0 0), (1 1, 2 1, 2 2, 1 1))', [45m, 1h2m3s500ms],
         ['POINT (13.38 52.51)', 'POINT (11.58 48.14)']))",
    R"(INSERT INTO demo.trips (id, took, start, route, area, legs)
       VALUES (2, 1y2mo3w4d5h6m7s8ms9us10ns, 'point (1.5 -2.25)', 'LINESTRING EMPTY', 'POLYGON EMPTY', []))",
    "INSERT INTO demo.trips (id, took) VALUES (3, -1d)",
    "INSERT INTO demo.trips (id) VALUES (4)",
};

// Row 5 of demo.trips holds what no CQL statement can write: a duration whose parts differ in
// sign, a truncated point, a line string in the wrong member and a list holding one of each.
Table::Row MalformedTrip() {
  // The table holds its key first, then the other columns by name.
  enum { kId, kArea, kLegs, kRoute, kStart, kStops, kTook, kWidth };
  // Every cell starts as null, so a column not set below, such as area, reads as null.
  Table::Row row(kWidth, NullValue());
  row[kId].set_int_(5);
  auto* took = row[kTook].mutable_duration();
  // A CQL duration has a single sign for all its parts, so one month and minus one day cannot be
  // written as a literal.
  took->set_months(1);
  took->set_days(-1);
  // Holds the byte-order mark, the 4-byte type code and 2 bytes of x, where a whole point takes
  // 21. The explicit length is needed because the text contains zero bytes, at the first of which
  // a plain conversion would stop.
  row[kStart].set_bytes(std::string("\1\1\0\0\0\0\0", 7));
  // Geometry columns carry their value in the bytes member; this is readable text in the string
  // member instead.
  row[kRoute].set_string("LINESTRING (0 0, 1 1)");
  row[kLegs].mutable_collection()->add_elements()->mutable_duration()->set_days(1);
  row[kStops].mutable_collection()->add_elements()->set_string("POINT (0 0)");
  return row;
}

}  // namespace

errors::Error LoadSampleKeyspace(CqlEngine& engine, std::int64_t metrics_start_millis) {
  // Each table must exist before the inserts below, so the whole schema runs first.
  for (const char* statement : kSchema) {
    if (auto r = engine.Execute(statement); !r.ok()) return r.error();
  }
  for (const char* statement : kAllTypesRows) {
    if (auto r = engine.Execute(statement); !r.ok()) return r.error();
  }
  for (const char* statement : kTripsRows) {
    if (auto r = engine.Execute(statement); !r.ok()) return r.error();
  }
  std::vector<Table::Row> malformed;
  malformed.push_back(MalformedTrip());
  // Bulk insertion takes ready-made values, which is what lets this row in without a statement.
  if (auto err = engine.BulkInsert("demo", "trips", std::move(malformed))) return err;

  std::vector<Table::Row> metrics;
  for (int h = 0; h < 3; ++h) {
    for (int m = 0; m < kMetricsMinutes; ++m) {
      Table::Row row(3);
      row[0].set_string(kMetricsHosts[h]);
      row[1].set_int_(metrics_start_millis + m * 60'000LL);
      // Each host gets its own band, repeating every ten minutes: the first runs from 10 to 14.5,
      // the second from 20 to 24.5. The third host at minute 13 gives 30 + 3 / 2.0 = 31.5.
      // Dividing by 2.0 keeps the half steps.
      row[2].set_double_(10.0 * (h + 1) + (m % 10) / 2.0);
      metrics.push_back(std::move(row));
    }
  }
  if (auto err = engine.BulkInsert("demo", "metrics", std::move(metrics))) return err;

  std::vector<Table::Row> load;
  load.reserve(kLoadRows);
  const int minutes = kLoadDays * 24 * 60;
  // Moves the start back so that load and metrics end on the same minute. If the load covered 2880
  // minutes and the metrics 60, it would begin 2820 minutes before the metrics do.
  const std::int64_t load_start = metrics_start_millis + (kMetricsMinutes - minutes) * 60'000LL;
  for (int h = 1; h <= kLoadHosts; ++h) {
    for (int m = 0; m < minutes; ++m) {
      Table::Row row(3);
      row[0].set_string(fmt::format("load-{}", h));
      row[1].set_int_(load_start + m * 60'000LL);
      // A sawtooth of whole numbers from 0 to 99 that climbs by one a minute, each host 7 ahead of
      // the one before. Host 1 starts at 7, reaches 99 at minute 92 and drops to 0 at minute 93.
      row[2].set_double_(static_cast<double>((h * 7 + m) % 100));
      load.push_back(std::move(row));
    }
  }
  if (auto err = engine.BulkInsert("demo", "load", std::move(load))) return err;

  std::vector<Table::Row> large;
  large.reserve(kLargeRows);
  for (int i = 0; i < kLargeRows; ++i) {
    Table::Row row(2);
    row[0].set_int_(i);
    std::string payload = fmt::format("row {:05} ", i);
    // Pads to the fixed size with letters chosen by position. The prefix "row 00000 " is 10
    // characters long, so the padding starts at 'k' and returns to 'a' at position 26.
    while (static_cast<int>(payload.size()) < kLargePayloadBytes)
      payload.push_back(static_cast<char>('a' + payload.size() % 26));
    row[1].set_string(std::move(payload));
    large.push_back(std::move(row));
  }
  // The outcome of this last insert is the outcome of the whole load.
  return engine.BulkInsert("demo", "large", std::move(large));
}

}  // namespace vontra::tools::demo_gateway
