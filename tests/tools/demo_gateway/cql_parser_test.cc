// The demo gateway's parser: statements to typed values, and the gateway's own texts for bad ones.
#include "tools/demo_gateway/cql_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sdk/errors/kinds.h"

namespace vontra::tools::demo_gateway {
namespace {

using Kind = Term::Kind;
using Op = Relation::Operator;

// Builds a term without children. The sign is kept apart from the text, so -1.5 is expected as the
// text 1.5 with negative set.
Term T(Kind kind, std::string text = "", bool negative = false) {
  return Term{kind, std::move(text), negative, {}, {}};
}
Term Items(Kind kind, std::vector<Term> items) { return Term{kind, "", false, std::move(items), {}}; }
// A braces term made of key and value pairs. Map and UDT literals both take this form, as the
// parser has no schema to tell them apart; only the kind of the key differs, a string in {'k':
// 0xCAFE} and a name in {zip: 1}.
Term Entries(std::vector<std::pair<Term, Term>> entries) {
  return Term{Kind::Braces, "", false, {}, std::move(entries)};
}

// Builds a type with parameters, which nest: map<text, list<int>> is a Map whose second parameter
// is itself a List.
CqlType Of(CqlType::Kind kind, std::vector<CqlType> params) {
  CqlType type;
  type.kind = kind;
  type.params = std::move(params);
  return type;
}
// A type name that is not built in is kept as a name only. Whether such a UDT exists is not known
// at parse time.
CqlType Named(std::string udt) {
  CqlType type;
  type.kind = CqlType::Kind::Udt;
  type.udt_name = std::move(udt);
  return type;
}
const CqlType kInt = CqlType::Basic(stargate::TypeSpec::INT);
const CqlType kText = CqlType::Basic(stargate::TypeSpec::TEXT);

// Each case pairs a statement with the whole value expected from it, which also shows what the
// parser accepts but does not keep: ALLOW FILTERING, USING TTL, frozen, static and the clustering
// order leave no trace. An unaliased column gets its own name as alias, an unqualified table an
// empty keyspace, and count(1) is a count with no column name. An inline primary key on id gives
// the same form as a key clause would, while ((a, b), c) splits into partition columns a, b and
// clustering column c.
TEST(ParseStatementTest, ReadsEachKindOfStatement) {
  const struct {
    std::string cql;
    Statement want;
  } cases[] = {
      {"SELECT ts AS time, \"Host\" FROM demo.metrics WHERE host IN ('a', 'b') AND value >= -1.5 AND ts < 10 "
       "ORDER BY ts DESC, host ASC LIMIT 7 ALLOW FILTERING;",
       Select{false,
              {{false, "ts", "time"}, {false, "Host", "Host"}},
              {"demo", "metrics"},
              {{"host", Op::In, {T(Kind::String, "a"), T(Kind::String, "b")}},
               {"value", Op::GreaterOrEqual, {T(Kind::Number, "1.5", true)}},
               {"ts", Op::Less, {T(Kind::Number, "10")}}},
              {{"ts", true}, {"host", false}},
              7}},
      // Unknown names and COUNT(*) beside a column are the schema's and the engine's business.
      {"select count(1) as n, bogus from metrics where x != null",
       Select{false,
              {{true, "", "n"}, {false, "bogus", "bogus"}},
              {"", "metrics"},
              {{"x", Op::NotEqual, {T(Kind::Null, "null")}}},
              {},
              {}}},
      {"select * from system_schema.tables", Select{true, {}, {"system_schema", "tables"}, {}, {}, {}}},
      {"insert into ks.t (id, tags, m, home, u) values (-3, [1, 2], {'k': 0xCAFE}, {zip: 1}, "
       "123e4567-e89b-12d3-a456-426614174000) IF NOT EXISTS USING TTL 60",
       Insert{{"ks", "t"},
              {"id", "tags", "m", "home", "u"},
              {T(Kind::Number, "3", true), Items(Kind::List, {T(Kind::Number, "1"), T(Kind::Number, "2")}),
               Entries({{T(Kind::String, "k"), T(Kind::Blob, "CAFE")}}),
               Entries({{T(Kind::Name, "zip"), T(Kind::Number, "1")}}),
               T(Kind::Uuid, "123e4567-e89b-12d3-a456-426614174000")},
              true}},
      {"TRUNCATE TABLE ks.t", Truncate{{"ks", "t"}}},
      {"create keyspace if not exists k with replication = {'class': 'SimpleStrategy', 'replication_factor': 1} "
       "and durable_writes = false",
       CreateKeyspace{"k", true, {{"class", "SimpleStrategy"}, {"replication_factor", "1"}}, false}},
      {"CREATE TYPE ks.address (street text, zip frozen<int>)",
       CreateType{{"ks", "address"}, false, {{"street", kText}, {"zip", kInt}}}},
      {"create table if not exists ks.t (day date, at int, tags set<text>, m map<text, list<int>>, home address, "
       "primary key ((day), at)) with clustering order by (at asc)",
       CreateTable{{"ks", "t"},
                   true,
                   {{"day", CqlType::Basic(stargate::TypeSpec::DATE)},
                    {"at", kInt},
                    {"tags", Of(CqlType::Kind::Set, {kText})},
                    {"m", Of(CqlType::Kind::Map, {kText, Of(CqlType::Kind::List, {kInt})})},
                    {"home", Named("address")}},
                   {"day"},
                   {"at"}}},
      {"create columnfamily t (a int, b int, c int static, primary key ((a, b), c))",
       CreateTable{{"", "t"}, false, {{"a", kInt}, {"b", kInt}, {"c", kInt}}, {"a", "b"}, {"c"}}},
      {"create table t (id int primary key)", CreateTable{{"", "t"}, false, {{"id", kInt}}, {"id"}, {}}},
      {"drop keyspace if exists k", DropKeyspace{"k", true}},
      {"DROP TYPE ks.address", DropType{{"ks", "address"}, false}},
      {"drop table if exists t;", DropTable{{"", "t"}, true}},
  };
  for (const auto& c : cases) {
    auto got = ParseStatement(c.cql);
    ASSERT_TRUE(got.ok()) << c.cql << ": " << got.error().Message();
    // A failure prints the statement but not the part that differs, so compare the fields by hand
    // or split the case to find it.
    EXPECT_TRUE(*got == c.want) << c.cql;
  }
}

// Unlike the engine test, this one compares complete messages, so any change of wording, column or
// quoted input shows here. Positions give the line from 1 and the column from 0: the 32 characters
// of the statement ending in where put the end of input at 1:32, and after a line feed the column
// starts again, hence 2:19. The quoted input runs from the offending token for at most 20
// characters, which cuts demo.metrics to demo.me. An unterminated string is reported at 1:0, with
// the offset of its opening quote in the text.
TEST(ParseStatementTest, RejectsBadStatementsWithTheGatewayTexts) {
  const struct {
    std::string cql;
    std::string message;
  } cases[] = {
      {"", "line 1:0 empty statement at input '<EOF>'"},
      {";", "line 1:0 empty statement at input ';'"},
      {"selec * from demo.metrics", "line 1:0 no viable statement at input 'selec * from demo.me'"},
      {"select * from demo.metrics where", "line 1:32 expected a name at input '<EOF>'"},
      {"select a\n  from t where a = ", "line 2:19 expected a value at input '<EOF>'"},
      {"select * from t 'x'", "line 1:16 unexpected input at input ''x''"},
      {"select * t", "line 1:9 expected from at input 't'"},
      {"select from t", "line 1:7 expected a selector at input 'from t'"},
      {"select * from t where a like 'x'", "line 1:24 expected a comparison at input 'like 'x''"},
      {"select 'open from t", "line 1:0 unterminated string starting at position 7"},
      {"select * from t where a = ?", "bind markers are not supported: values must be literals"},
      {"select now() from t", "Unknown function 'now'"},
      {"select * from t where token(a) > 1", "Unknown function 'token'"},
      {"select * from t group by a", "GROUP BY is not supported by this gateway"},
      {"select * from t limit -1", "LIMIT must be a strictly positive integer"},
      {"select * from t limit 1.5", "LIMIT must be a strictly positive integer"},
      {"update t set a = 1", "update statements are not supported by this gateway"},
      {"use ks", "use statements are not supported by this gateway"},
      {"insert into t (a, b) values (1)", "Unmatched column names/values"},
      {"insert into t (a) values (1 2)", "line 1:28 expected ',' at input '2)'"},
      {"insert into t (a) values ({1: 2, 3})", "line 1:34 expected ':' at input '})'"},
      {"create keyspace k with replication = 1", "replication must be a map"},
      {"create index i on t (a)", "line 1:7 expected KEYSPACE, TYPE or TABLE at input 'index i on t (a)'"},
      {"create table t (a int, b int)", "No PRIMARY KEY specifed (exactly one required)"},
      {"create type t (a map<int>)", "line 1:25 wrong number of type parameters at input ')'"},
      {"drop keyspace if not exists k", "line 1:17 expected exists at input 'not exists k'"},
  };
  // Statements that are well formed but not supported, or that break a rule such as a positive
  // LIMIT, get a message without a position. They still share code 3, INVALID_ARGUMENT, with the
  // syntax errors, so only the text tells a caller which of the two happened.
  for (const auto& c : cases) {
    auto got = ParseStatement(c.cql);
    ASSERT_FALSE(got.ok()) << c.cql;
    const auto* rpc = sdk::errors::As<sdk::errors::RpcStatusError>(got.error());
    // The cast gives null when the error is of another kind, so this has to be fatal: the lines
    // below read through the pointer.
    ASSERT_NE(rpc, nullptr) << c.cql;
    EXPECT_EQ(rpc->code(), 3) << c.cql;
    EXPECT_EQ(rpc->description(), c.message) << c.cql;
  }
}

}  // namespace
}  // namespace vontra::tools::demo_gateway
