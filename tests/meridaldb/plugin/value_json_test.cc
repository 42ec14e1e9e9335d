/*
 * Checks how gateway values are written as JSON and how address bytes are written as text. The
 * JSON tests are tables of a type, a value and the expected outcome, which Check runs through
 * MapJSON or CollectionJSON. Outcomes are compared as exact text, error messages included, so a
 * change of wording, key order or number format shows up here. Types and values are built
 * separately, which lets rows mismatch them on purpose. The InetText test stands apart, with its
 * own table of raw bytes.
 */
#include "meridaldb/plugin/value_json.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "tests/meridaldb/plugin/stargate_values.h"

namespace vontra::meridaldb::plugin {
namespace {

using namespace testing;  // NOLINT: the value builders

// Sixteen raw bytes, two printed digits each: the text is 01234567-89ab-cdef-0123-456789abcdef.
const std::string kUuid("\x01\x23\x45\x67\x89\xab\xcd\xef\x01\x23\x45\x67\x89\xab\xcd\xef", 16);

struct JSONCase {
  const char* name;
  TypeSpec type;
  Value value;
  std::string want;  // the JSON text, or the error's text when `fails`
  // Must be set in a row that expects an error; without it Check stops at ASSERT_TRUE and never
  // compares the message.
  bool fails = false;
};

// Returns void because the ASSERT_ macros leave the function with a plain return. A failed row
// ends just this call, and the loops in the tests go on to the next row.
void Check(const JSONCase& c) {
  // The outermost type alone decides. A map inside a list, tuple or user-defined type goes to
  // CollectionJSON, which is expected to refuse it.
  auto got = c.type.has_map() ? MapJSON(c.value, c.type) : CollectionJSON(c.value, c.type);
  if (c.fails) {
    // The streamed text is evaluated only when the assertion fails, so `*got` is read only if
    // there is a value.
    ASSERT_FALSE(got.ok()) << c.name << ": wrote " << *got;
    EXPECT_EQ(got.error().Message(), c.want) << c.name;
  } else {
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(CollectionJSONTest, WritesEveryBasicElementType) {
  // Decimal bytes 00 96 are 150, and scale 2 makes 1.50; without the leading 00, the top bit of 96
  // would make the number negative. The varint 01 followed by eight zero bytes is 2^64, one more
  // than the largest uint64_t. Strings with zero bytes inside pass their length, as a plain
  // literal would end at the first zero. Floats must be printed from 32 bits: widened to double,
  // 1.1f would show as 1.100000023841858. The geometry row needs the raw string delimiter j
  // because its text itself contains a parenthesis followed by a quote.
  const JSONCase cases[] = {
      {"ints", ListOf(Basic(TypeSpec::INT)), Coll({Int(1), Int(2), Int(3)}), "[1,2,3]"},
      {"empty list", ListOf(Basic(TypeSpec::INT)), Coll({}), "[]"},
      {"null list", ListOf(Basic(TypeSpec::INT)), Null(), "null"},
      {"texts with HTML escapes", SetOf(Basic(TypeSpec::TEXT)), Coll({Str("<a>&\"b\""), Str("ü")}),
       R"(["\u003ca\u003e\u0026\"b\"","ü"])"},
      {"blob as Base64", ListOf(Basic(TypeSpec::BLOB)), Coll({Bytes("hi!"), Bytes("")}), R"(["aGkh",""])"},
      {"inet as its address", ListOf(Basic(TypeSpec::INET)),
       Coll({Inet(std::string("\x7f\0\0\x01", 4)), Inet(std::string(15, '\0') + "\x01")}), R"(["127.0.0.1","::1"])"},
      {"booleans", ListOf(Basic(TypeSpec::BOOLEAN)), Coll({Bool(true), Bool(false)}), "[true,false]"},
      {"doubles", ListOf(Basic(TypeSpec::DOUBLE)), Coll({Dbl(0.1), Dbl(1e21), Dbl(1e-7), Dbl(123456789)}),
       "[0.1,1e+21,1e-07,123456789]"},
      {"floats keep 32-bit digits", ListOf(Basic(TypeSpec::FLOAT)), Coll({Flt(1.1f), Flt(0.3f), Flt(0.0042f)}),
       "[1.1,0.3,0.0042]"},
      {"nulls", ListOf(Basic(TypeSpec::INT)), Coll({Int(1), Null(), Unset()}), "[1,null,null]"},
      {"decimal as text", ListOf(Basic(TypeSpec::DECIMAL)), Coll({Decimal(2, std::string("\x00\x96", 2))}),
       R"(["1.50"])"},
      {"varint exact", ListOf(Basic(TypeSpec::VARINT)),
       Coll({Varint("\xF1"), Varint(std::string("\x01\0\0\0\0\0\0\0\0", 9))}), "[-15,18446744073709551616]"},
      {"uuid", ListOf(Basic(TypeSpec::UUID)), Coll({Uuid(kUuid)}), R"(["01234567-89ab-cdef-0123-456789abcdef"])"},
      {"timestamp as millis", ListOf(Basic(TypeSpec::TIMESTAMP)), Coll({Int(1000)}), "[1000]"},
      {"date as sent", ListOf(Basic(TypeSpec::DATE)), Coll({Date(2147483648u)}), "[2147483648]"},
      {"time as sent", ListOf(Basic(TypeSpec::TIME)), Coll({TimeOfDay(5)}), "[5]"},
      {"bigint", ListOf(Basic(TypeSpec::BIGINT)), Coll({Int(INT64_MIN)}), "[-9223372036854775808]"},
      {"durations as their text", ListOf(Basic(TypeSpec::DURATION)), Coll({Duration(1, 2, 3), Duration(0, 0, 0)}),
       R"(["1mo2d3ns","0s"])"},
      {"geometries as their well-known text",
       TupleOf({Basic(TypeSpec::POINT), Basic(TypeSpec::LINESTRING), Basic(TypeSpec::POLYGON)}),
       Coll({Bytes(WkbPoint(1, 2, true)), Bytes(WkbLine({{0, 0}, {1.5, 1}})), Null()}),
       R"j(["POINT (1 2)","LINESTRING (0 0, 1.5 1)",null])j"},
  };
  for (const auto& c : cases) Check(c);
}

TEST(CollectionJSONTest, TuplesUdtsAndNesting) {
  // Tuple values are matched to types by position. With a value missing, the whole tuple is
  // expected to be null, not [1,null]; with one too many, the surplus is dropped, so 1 and 2
  // against one type give [1]. A null inner list or user-defined value keeps its place as null,
  // while an empty list is []. One row gives field b before a to show that the output sorts by
  // name.
  const JSONCase cases[] = {
      {"tuple", TupleOf({Basic(TypeSpec::INT), Basic(TypeSpec::TEXT)}), Coll({Int(1), Str("a")}), R"([1,"a"])"},
      {"tuple with fewer values than types", TupleOf({Basic(TypeSpec::INT), Basic(TypeSpec::TEXT)}), Coll({Int(1)}),
       "null"},
      {"tuple with more values than types", TupleOf({Basic(TypeSpec::INT)}), Coll({Int(1), Int(2)}), "[1]"},
      {"list of lists", ListOf(ListOf(Basic(TypeSpec::INT))), Coll({Coll({Int(1)}), Coll({}), Null()}),
       "[[1],[],null]"},
      {"udts as objects, fields sorted", ListOf(UdtOf({{"b", Basic(TypeSpec::INT)}, {"a", Basic(TypeSpec::TEXT)}})),
       Coll({Udt({{"b", Int(2)}, {"a", Str("x")}}), Null()}), R"([{"a":"x","b":2},null])"},
      {"null tuple element", TupleOf({Basic(TypeSpec::TINYINT)}), Coll({Null()}), "[null]"},
      // A user-defined cell: an object written as map values are.
      {"udt",
       UdtOf({{"t", Basic(TypeSpec::TEXT)},
              {"f", Basic(TypeSpec::FLOAT)},
              {"n", Basic(TypeSpec::INT)},
              {"l", ListOf(Basic(TypeSpec::INET))}}),
       Udt({{"t", Str("<b>")},
            {"f", Flt(0.0042f)},
            {"n", Null()},
            {"l", Coll({Inet(std::string("\x0a\0\0\x01", 4))})}}),
       R"({"f":0.0042,"l":["10.0.0.1"],"n":null,"t":"\u003cb\u003e"})"},
      {"udt in a udt", UdtOf({{"in", UdtOf({{"a", Basic(TypeSpec::INT)}})}}), Udt({{"in", Udt({{"a", Int(1)}})}}),
       R"({"in":{"a":1}})"},
  };
  for (const auto& c : cases) Check(c);
}

TEST(CollectionJSONTest, FailuresEndTheWholeValue) {
  // In the first row the 1 is valid, yet the error is the whole result and no partial list comes
  // back. The line string row passes a well-formed POINT, so it is the mismatch with the column
  // type that fails. NaN and infinity have no form as JSON numbers. The map inside the
  // user-defined type is empty and still refused, so its type is enough to fail it.
  const JSONCase cases[] = {
      {"element of the wrong member", ListOf(Basic(TypeSpec::INT)), Coll({Int(1), Str("2")}), "not an int", true},
      {"tuple element of the wrong member", TupleOf({Basic(TypeSpec::TINYINT)}), Coll({Str("1")}), "not a tinyint",
       true},
      {"inet of 5 bytes", ListOf(Basic(TypeSpec::INET)), Coll({Inet("abcde")}), "invalid inet address (got 5 bytes)",
       true},
      {"duration of mixed signs", ListOf(Basic(TypeSpec::DURATION)), Coll({Duration(0, 1, -1)}),
       "invalid duration: months 0, days 1 and nanoseconds -1 do not share one sign", true},
      {"point of another member", SetOf(Basic(TypeSpec::POINT)), Coll({Str("POINT (1 2)")}), "not a point", true},
      {"malformed line string", ListOf(Basic(TypeSpec::LINESTRING)), Coll({Bytes(WkbPoint(1, 2))}),
       "invalid well-known binary: a POINT in a LINESTRING column", true},
      {"short uuid", ListOf(Basic(TypeSpec::UUID)), Coll({Uuid("abc")}), "invalid UUID (got 3 bytes)", true},
      {"no element type", ListOf(TypeSpec()), Coll({Int(1)}), "unsupported type", true},
      {"unknown basic type", ListOf(Basic(static_cast<TypeSpec::Basic>(25))), Coll({Int(1)}), "unsupported type", true},
      {"udt field the type does not list", ListOf(UdtOf({{"a", Basic(TypeSpec::INT)}})), Coll({Udt({{"z", Int(1)}})}),
       "unsupported type", true},
      {"NaN", ListOf(Basic(TypeSpec::DOUBLE)), Coll({Dbl(std::numeric_limits<double>::quiet_NaN())}),
       "unsupported value: NaN", true},
      {"infinite float", ListOf(Basic(TypeSpec::FLOAT)), Coll({Flt(std::numeric_limits<float>::infinity())}),
       "unsupported value: +Inf", true},
      {"map in a list", ListOf(MapOf(Basic(TypeSpec::TEXT), Basic(TypeSpec::INT))), Coll({Coll({Str("a"), Int(1)})}),
       "unsupported type: a map can only be written as the cell of a map column", true},
      {"map in a udt", ListOf(UdtOf({{"m", MapOf(Basic(TypeSpec::INT), Basic(TypeSpec::INT))}})),
       Coll({Udt({{"m", Coll({})}})}), "unsupported type: a map can only be written as the cell of a map column", true},
      // Translation runs before writing, so the bad int is found although the map comes first.
      {"translation error before writing error",
       TupleOf({MapOf(Basic(TypeSpec::INT), Basic(TypeSpec::INT)), Basic(TypeSpec::INT)}), Coll({Coll({}), Str("x")}),
       "not an int", true},
  };
  for (const auto& c : cases) Check(c);
}

TEST(MapJSONTest, KeysArePrintedAndSorted) {
  // Elements are read in pairs, key then value, and keys are sorted by their printed text: -1, 10,
  // 2, because '-' comes before '1' and '1' before '2'. Keys that print alike merge: the varints
  // 01 and 00 01 both print as 1, so the later pair's value 2 stays. A blob key becomes its byte
  // numbers in brackets, [1 2], though a blob element of a list is written as Base64.
  const JSONCase cases[] = {
      {"text to int", MapOf(Basic(TypeSpec::TEXT), Basic(TypeSpec::INT)),
       Coll({Str("b"), Int(2), Str("a"), Int(1), Str("<"), Int(0)}), R"({"\u003c":0,"a":1,"b":2})"},
      {"int keys in byte order", MapOf(Basic(TypeSpec::INT), Basic(TypeSpec::TEXT)),
       Coll({Int(10), Str("x"), Int(2), Str("y"), Int(-1), Str("z")}), R"({"-1":"z","10":"x","2":"y"})"},
      {"boolean keys", MapOf(Basic(TypeSpec::BOOLEAN), Basic(TypeSpec::INT)),
       Coll({Bool(true), Int(1), Bool(false), Int(0)}), R"({"false":0,"true":1})"},
      {"uuid keys", MapOf(Basic(TypeSpec::UUID), Basic(TypeSpec::INT)), Coll({Uuid(kUuid), Int(1)}),
       R"({"01234567-89ab-cdef-0123-456789abcdef":1})"},
      {"decimal keys", MapOf(Basic(TypeSpec::DECIMAL), Basic(TypeSpec::INT)), Coll({Decimal(1, "\x0F"), Int(1)}),
       R"({"1.5":1})"},
      {"blob keys bracketed", MapOf(Basic(TypeSpec::BLOB), Basic(TypeSpec::INT)), Coll({Bytes("\x01\x02"), Int(1)}),
       R"({"[1 2]":1})"},
      {"frozen list keys", MapOf(ListOf(Basic(TypeSpec::INT)), Basic(TypeSpec::INT)),
       Coll({Coll({Int(1), Int(2)}), Int(3)}), R"({"[1 2]":3})"},
      {"later pair wins", MapOf(Basic(TypeSpec::TEXT), Basic(TypeSpec::INT)),
       Coll({Str("a"), Int(1), Str("a"), Int(2)}), R"({"a":2})"},
      {"keys that print alike", MapOf(Basic(TypeSpec::VARINT), Basic(TypeSpec::INT)),
       Coll({Varint("\x01"), Int(1), Varint(std::string("\x00\x01", 2)), Int(2)}), R"({"1":2})"},
      {"unpaired last element ignored", MapOf(Basic(TypeSpec::TEXT), Basic(TypeSpec::INT)),
       Coll({Str("a"), Int(1), Str("b")}), R"({"a":1})"},
      {"null values", MapOf(Basic(TypeSpec::TEXT), Basic(TypeSpec::INT)), Coll({Str("a"), Null()}), R"({"a":null})"},
      {"address keys", MapOf(Basic(TypeSpec::INET), Basic(TypeSpec::INT)),
       Coll({Inet(std::string("\x0a\0\0\x01", 4)), Int(1),
             Inet(std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + "\x01"), Int(2)}),
       R"({"10.0.0.1":1,"2001:db8::1":2})"},
      {"float keys exact", MapOf(Basic(TypeSpec::FLOAT), Basic(TypeSpec::INT)), Coll({Flt(0.0042f), Int(1)}),
       R"({"0.0042":1})"},
      {"list values", MapOf(Basic(TypeSpec::TEXT), ListOf(Basic(TypeSpec::INT))), Coll({Str("a"), Coll({Int(1)})}),
       R"({"a":[1]})"},
      {"map values cannot be written", MapOf(Basic(TypeSpec::TEXT), MapOf(Basic(TypeSpec::INT), Basic(TypeSpec::INT))),
       Coll({Str("a"), Coll({})}), "unsupported type: a map can only be written as the cell of a map column", true},
      {"bad value", MapOf(Basic(TypeSpec::TEXT), Basic(TypeSpec::INT)), Coll({Str("a"), Str("1")}), "not an int", true},
  };
  for (const auto& c : cases) Check(c);
}

TEST(InetTextTest, WritesTheStandardForms) {
  // Lays out each group high byte first, so 0x2001 becomes the bytes 20 01. Eight groups make the
  // 16 bytes of an IPv6 address; the count is up to the caller.
  const auto v6 = [](std::initializer_list<uint16_t> groups) {
    std::string b;
    for (uint16_t g : groups) {
      b.push_back(static_cast<char>(g >> 8));
      b.push_back(static_cast<char>(g & 0xFF));
    }
    return b;
  };
  // The longest run of zero groups is the one shortened: 2001:0:0:1:0:0:0:1 has runs of two and
  // three, and the later, longer one goes, giving 2001:0:0:1::1. After five zero groups and ffff,
  // the last two groups are written as an IPv4 address: c000 and 0201 give 192.0.2.1.
  const struct {
    std::string bytes;
    std::string want;
  } cases[] = {
      {std::string("\x0a\0\0\x01", 4), "10.0.0.1"},
      {std::string("\xff\xff\xff\xff", 4), "255.255.255.255"},
      {v6({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
      {v6({0, 0, 0, 0, 0, 0, 0, 0}), "::"},
      {v6({1, 0, 0, 0, 0, 0, 0, 0}), "1::"},
      {v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), "2001:db8::1"},
      // Lower-case hex without leading zeros; one zero group stays; the first of equal runs goes.
      {v6({0x2001, 0xDB8, 0xABCD, 0x12, 0, 1, 1, 1}), "2001:db8:abcd:12:0:1:1:1"},
      {v6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), "2001:db8::1:0:0:1"},
      {v6({0x2001, 0, 0, 1, 0, 0, 0, 1}), "2001:0:0:1::1"},
      {v6({0xfe80, 0, 0, 0, 0x1ff, 0xfe23, 0x4567, 0x890a}), "fe80::1ff:fe23:4567:890a"},
      {v6({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0201}), "::ffff:192.0.2.1"},
  };
  for (const auto& c : cases) {
    auto got = InetText(c.bytes);
    // Unlike a failure inside Check, this one ends the whole test, before `*got` could be read
    // from an error.
    ASSERT_TRUE(got.ok()) << c.want;
    EXPECT_EQ(*got, c.want);
  }
  // Addresses have 4 or 16 bytes. The lengths tried are zero and the neighbours of those two, so a
  // length check that is off by one would show.
  for (size_t n : {0, 3, 5, 15, 17}) {
    EXPECT_EQ(InetText(std::string(n, '\1')).error().Message(),
              "invalid inet address (got " + std::to_string(n) + " bytes)");
  }
}

}  // namespace
}  // namespace vontra::meridaldb::plugin
