/*
 * Checks the conversion of single database cells into field values. The lower tests call the
 * number readers directly with raw big-endian bytes and scales; the upper ones go through Check,
 * which builds a column from a type with NewColumn, passes a cell to getValue and compares both
 * the value and the notice text. Tables of cases cover good cells, nulls, cells holding the wrong
 * kind of value and values out of range. A failed conversion is expected to give a null together
 * with a message, while a CQL null gives a null and no message. The last test checks the field,
 * config and kind that NewColumn chooses.
 */
#include "meridaldb/plugin/converters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "meridaldb/plugin/big_number.h"
#include "meridaldb/plugin/column.h"
#include "sdk/data/field_config.h"
#include "tests/meridaldb/plugin/stargate_values.h"

namespace vontra::meridaldb::plugin {
namespace {

namespace data = sdk::data;
using namespace testing;  // NOLINT: the value builders
using data::Time;

// Takes ints so that a case can list values such as 0xFF without a cast. It appends byte by byte,
// so zero bytes stay in the string, where a plain C string literal would end at the first one.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// 2^64 and -(2^64) + 1 ... in two's complement.
const std::string kTwoTo64 = B({0x01, 0, 0, 0, 0, 0, 0, 0, 0});
// The leading 0xFF counts as -1 times 2^64 and the eight zero bytes add nothing, so the value is
// -18446744073709551616, one byte too long for either 64-bit type.
const std::string kMinusTwoTo64 = B({0xFF, 0, 0, 0, 0, 0, 0, 0, 0});

// Reads the same bytes three ways: as text, as int64 and as uint64. The first byte carries the
// sign. 0x30 0x39 is 48 * 256 + 57 = 12345, and 0xF1 is 241 - 256 = -15. An empty string reads as
// 0.
TEST(BigIntegerTest, ReadsBigEndianTwosComplement) {
  // A nullopt marks a type that cannot hold the number, though its text still works. The leading
  // zero byte decides the sign: 0x80 alone is -128, 0x00 0x80 is 128. Eight 0xFF bytes after a
  // zero byte give 2^64 - 1, which fits uint64 but not int64; one more, kTwoTo64, fits neither.
  const struct {
    std::string bytes;
    std::string text;
    std::optional<int64_t> i64;
    std::optional<uint64_t> u64;
  } cases[] = {
      {B({0x30, 0x39}), "12345", 12345, 12345},
      {B({0xF1}), "-15", -15, std::nullopt},
      {B({0x00, 0x80}), "128", 128, 128},
      {B({0x80}), "-128", -128, std::nullopt},
      {"", "0", 0, 0},
      {B({0x00, 0x00, 0x00, 0x01}), "1", 1, 1},
      {B({0xFF, 0xFF, 0xFF}), "-1", -1, std::nullopt},
      {B({0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), "9223372036854775807", INT64_MAX, INT64_MAX},
      {B({0x80, 0, 0, 0, 0, 0, 0, 0}), "-9223372036854775808", INT64_MIN, std::nullopt},
      {B({0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), "18446744073709551615", std::nullopt, UINT64_MAX},
      {kTwoTo64, "18446744073709551616", std::nullopt, std::nullopt},
      {kMinusTwoTo64, "-18446744073709551616", std::nullopt, std::nullopt},
      // 10^30 and -(10^30).
      {B({0x0C, 0x9F, 0x2C, 0x9C, 0xD0, 0x46, 0x74, 0xED, 0xEA, 0x40, 0x00, 0x00, 0x00}),
       "1000000000000000000000000000000", std::nullopt, std::nullopt},
      {B({0xF3, 0x60, 0xD3, 0x63, 0x2F, 0xB9, 0x8B, 0x12, 0x15, 0xC0, 0x00, 0x00, 0x00}),
       "-1000000000000000000000000000000", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto text = BigIntegerText(c.bytes);
    // Stops the test here on failure, since the next line dereferences the result.
    ASSERT_TRUE(text.ok()) << c.text;
    EXPECT_EQ(*text, c.text);
    EXPECT_EQ(BigIntegerToInt64(c.bytes), c.i64) << c.text;
    EXPECT_EQ(BigIntegerToUint64(c.bytes), c.u64) << c.text;
  }
}

// The limit applies to the number and not to the byte count. 600 bytes of 0x7F are a 4799-bit
// number of about 1445 digits, over the limit of 1000, whereas 600 zero bytes before a 5 are only
// padding and the text is the single digit.
TEST(BigIntegerTest, RefusesTextsBeyondTheLimit) {
  // 600 bytes hold well over 1000 digits; the number is refused before it is converted.
  EXPECT_EQ(BigIntegerText(std::string(600, '\x7F')).error().Message(),
            "the integer is too large to write (more than 1000 characters)");
  // Sign-extension bytes say nothing about the size.
  EXPECT_EQ(*BigIntegerText(std::string(600, '\0') + "\x05"), "5");
}

// The value is the unscaled integer times 10 to the power of minus the scale. Unscaled 150 with
// scale 2 is "1.50", its last zero kept, and 5 with scale 3 needs zeros put in front: "0.005".
// Zero keeps its decimals at scale 2 ("0.00") but gets no extra zeros at a negative scale ("0").
TEST(DecimalTest, TextPlacesThePointByTheScale) {
  const struct {
    uint32_t scale;
    std::string unscaled;
    std::string text;
  } cases[] = {
      {2, B({0x00, 0x96}), "1.50"},
      {0, B({0x30, 0x39}), "12345"},
      {3, B({0x05}), "0.005"},
      {3, B({0xFB}), "-0.005"},
      {1, B({0xF1}), "-1.5"},
      {2, "", "0.00"},
      {4294967293u, B({0x0C}), "12000"},  // scale -3
      {4294967293u, "", "0"},
      {5, B({0x30, 0x39}), "0.12345"},
      {20, kTwoTo64, "0.18446744073709551616"},
      {2, kMinusTwoTo64, "-184467440737095516.16"},
  };
  for (const auto& c : cases) {
    // The scale arrives as an unsigned 32-bit number that stands for a signed one: 4294967293 is
    // 2^32 - 3, so it reads as -3 and 12 becomes 12 * 1000 = 12000.
    auto text = DecimalText(c.unscaled, DecimalScale(c.scale));
    ASSERT_TRUE(text.ok()) << c.text << ": " << text.error().Message();
    EXPECT_EQ(*text, c.text);
  }
  // A scale of -2^31 would write two billion zeros.
  EXPECT_EQ(DecimalText(B({0x01}), INT32_MIN).error().Message(),
            "the decimal is too large to write (more than 1000 characters)");
  // The opposite end must be refused as well: this scale would put about two billion zeros after
  // the point.
  EXPECT_FALSE(DecimalText(B({0x01}), INT32_MAX).ok());
}

// The comparison is exact, so the result must be the very double that the compiler picks for the
// same decimal literal; a result one rounding step away fails. Numbers too small for a double,
// such as 10^-400, become 0 without an error, unlike those that are too large.
TEST(DecimalTest, FloatReadsAsTheExactText) {
  const struct {
    uint32_t scale;
    std::string unscaled;
    double want;
  } cases[] = {
      {2, B({0x30, 0x39}), 123.45},
      {2, B({0x00, 0x96}), 1.5},
      {1, B({0xF1}), -1.5},
      {4294967293u, B({0x0C}), 12000},
      {20, kTwoTo64, 0.18446744073709551616},
      {0, kTwoTo64, 18446744073709551616.0},
      {400, B({0x01}), 0},  // below the float range: the nearest float
      {static_cast<uint32_t>(INT32_MAX), B({0x01}), 0},
      {0, "", 0},
  };
  for (const auto& c : cases) {
    auto f = DecimalToFloat64(c.unscaled, DecimalScale(c.scale));
    ASSERT_TRUE(f.ok()) << c.want << ": " << f.error().Message();
    EXPECT_EQ(*f, c.want);
  }
  // Cast back to signed, the scales are -400 and -2^31, so the values are 10^400 and far beyond. A
  // double ends near 1.8 * 10^308, and the conversion has to report an error instead of giving
  // infinity.
  for (uint32_t scale : {static_cast<uint32_t>(-400), static_cast<uint32_t>(INT32_MIN)}) {
    EXPECT_EQ(DecimalToFloat64(B({0x01}), DecimalScale(scale)).error().Message(), "unable to convert decimal to float");
  }
}

// Midnight of a day counted from 1970-01-01, in nanoseconds. The product must fit int64, which
// holds up to day 106751: 106751 days are about 9.22329e18 ns, and one day more passes the maximum
// of about 9.22337e18.
Time Day(int64_t days) { return Time::FromUnixNano(days * 86'400'000'000'000); }

// One row per case: the column type, the cell, what the field gets and the notice text.
struct GetValueCase {
  // Points to text that the case does not own, so the text must outlive the use of the case.
  const char* name;
  TypeSpec type;
  Value cell;
  data::Value want;
  // Empty when the conversion should succeed or when the cell is a CQL null.
  std::string error;
};

// Compares value and message together, so a null that should have come with a notice fails, and so
// does a notice beside a good value. The name goes into the failure text because many cases share
// these two lines.
void Check(const GetValueCase& c) {
  column col = NewColumn(Col("c", c.type));
  Converted got = getValue(col, c.cell);
  EXPECT_EQ(got.value, c.want) << c.name << ": got " << got.value;
  EXPECT_EQ(got.error.Message(), c.error) << c.name;
}

// Sixteen bytes, the eight-byte pattern twice, which makes a misplaced dash or byte easy to see in
// the expected text.
const std::string kUuid =
    B({0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef});

// One good cell or more for each type, and for collections the JSON text they are written as. The
// expected values also fix the C++ type: integers and counters are int64, while varint and time
// are uint64.
TEST(GetValueTest, ConvertsEveryBasicKind) {
  const GetValueCase cases[] = {
      {"ascii", Basic(TypeSpec::ASCII), Str("abc"), "abc", ""},
      {"text", Basic(TypeSpec::TEXT), Str("héllo"), "héllo", ""},
      {"varchar", Basic(TypeSpec::VARCHAR), Str(""), "", ""},
      // A text field holds UTF-8: the byte that is not becomes U+FFFD.
      {"blob", Basic(TypeSpec::BLOB), Bytes(B({0x61, 0x00, 0xFF})), std::string(B({0x61, 0x00, 0xEF, 0xBF, 0xBD})), ""},
      {"custom", Basic(TypeSpec::CUSTOM), Bytes("ab"), "bytes: \"ab\"", ""},
      {"boolean", Basic(TypeSpec::BOOLEAN), Bool(true), true, ""},
      {"int", Basic(TypeSpec::INT), Int(-7), int64_t{-7}, ""},
      {"bigint", Basic(TypeSpec::BIGINT), Int(INT64_MIN), int64_t{INT64_MIN}, ""},
      {"counter", Basic(TypeSpec::COUNTER), Int(3), int64_t{3}, ""},
      {"smallint", Basic(TypeSpec::SMALLINT), Int(-32768), int64_t{-32768}, ""},
      {"tinyint", Basic(TypeSpec::TINYINT), Int(127), int64_t{127}, ""},
      {"varint", Basic(TypeSpec::VARINT), Varint(B({0x30, 0x39})), uint64_t{12345}, ""},
      {"varint max", Basic(TypeSpec::VARINT), Varint(B({0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})),
       uint64_t{UINT64_MAX}, ""},
      {"decimal", Basic(TypeSpec::DECIMAL), Decimal(2, B({0x00, 0x96})), 1.5, ""},
      {"double", Basic(TypeSpec::DOUBLE), Dbl(2.5e-300), 2.5e-300, ""},
      {"float", Basic(TypeSpec::FLOAT), Flt(3.14159f), 3.14159, ""},
      {"timestamp", Basic(TypeSpec::TIMESTAMP), Int(1000), Time::FromUnixMilli(1000), ""},
      {"timestamp 0", Basic(TypeSpec::TIMESTAMP), Int(0), Time::FromUnixMilli(0), ""},
      {"timestamp before 1970", Basic(TypeSpec::TIMESTAMP), Int(-1), Time::FromUnixMilli(-1), ""},
      {"date", Basic(TypeSpec::DATE), Date(2147483648u), Day(0), ""},
      {"date before 1970", Basic(TypeSpec::DATE), Date(2147483647u), Day(-1), ""},
      {"date 2024-01-01", Basic(TypeSpec::DATE), Date(2147483648u + 19723), Day(19723), ""},
      {"date last", Basic(TypeSpec::DATE), Date(2147483648u + 106751), Day(106751), ""},
      {"time", Basic(TypeSpec::TIME), TimeOfDay(86'399'999'999'999), uint64_t{86'399'999'999'999}, ""},
      {"uuid", Basic(TypeSpec::UUID), Uuid(kUuid), "01234567-89ab-cdef-0123-456789abcdef", ""},
      {"timeuuid", Basic(TypeSpec::TIMEUUID), Uuid(kUuid), "01234567-89ab-cdef-0123-456789abcdef", ""},
      {"inet v4", Basic(TypeSpec::INET), Inet(B({10, 0, 0, 1})), "10.0.0.1", ""},
      {"inet v6", Basic(TypeSpec::INET), Inet(B({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})),
       "2001:db8::1", ""},
      {"duration", Basic(TypeSpec::DURATION), Duration(1, 2, 3'000'000'004), "1mo2d3s4ns", ""},
      {"point", Basic(TypeSpec::POINT), Bytes(WkbPoint(1, 2)), "POINT (1 2)", ""},
      {"linestring", Basic(TypeSpec::LINESTRING), Bytes(WkbLine({{1, 2}, {3, 4}}, true)), "LINESTRING (1 2, 3 4)", ""},
      {"polygon", Basic(TypeSpec::POLYGON), Bytes(WkbPolygon({{{0, 0}, {1, 0}, {0, 1}, {0, 0}}})),
       "POLYGON ((0 0, 1 0, 0 1, 0 0))", ""},
      {"unknown basic", Basic(static_cast<TypeSpec::Basic>(25)), Int(5), "int: 5", ""},
      {"no type", TypeSpec(), Str("x"), "string: \"x\"", ""},
      {"list", ListOf(Basic(TypeSpec::FLOAT)), Coll({Flt(0.0042f), Null()}), "[0.0042,null]", ""},
      {"map", MapOf(Basic(TypeSpec::TEXT), Basic(TypeSpec::INT)), Coll({Str("b"), Int(2), Str("a"), Int(1)}),
       R"({"a":1,"b":2})", ""},
      {"udt", UdtOf({{"b", Basic(TypeSpec::TEXT)}, {"a", Basic(TypeSpec::INT)}}), Udt({{"b", Str("&")}, {"a", Int(1)}}),
       R"({"a":1,"b":"\u0026"})", ""},
      {"list of durations", ListOf(Basic(TypeSpec::DURATION)), Coll({Duration(0, -1, 0), Null()}), R"(["-1d",null])",
       ""},
      {"map of points", MapOf(Basic(TypeSpec::DURATION), Basic(TypeSpec::POINT)),
       Coll({Duration(0, 0, 0), Bytes(WkbPoint(0.5, 0))}), R"j({"0s":"POINT (0.5 0)"})j", ""},
  };
  for (const auto& c : cases) Check(c);
}

// A null carries no fault, so it must leave a null without a notice whatever the column type is,
// including type number 25 and a spec with no type set.
TEST(GetValueTest, CqlNullsAreNullsInEveryKind) {
  const TypeSpec types[] = {
      Basic(TypeSpec::CUSTOM),
      Basic(TypeSpec::ASCII),
      Basic(TypeSpec::BIGINT),
      Basic(TypeSpec::BLOB),
      Basic(TypeSpec::BOOLEAN),
      Basic(TypeSpec::COUNTER),
      Basic(TypeSpec::DECIMAL),
      Basic(TypeSpec::DOUBLE),
      Basic(TypeSpec::FLOAT),
      Basic(TypeSpec::INT),
      Basic(TypeSpec::TEXT),
      Basic(TypeSpec::TIMESTAMP),
      Basic(TypeSpec::UUID),
      Basic(TypeSpec::VARCHAR),
      Basic(TypeSpec::VARINT),
      Basic(TypeSpec::TIMEUUID),
      Basic(TypeSpec::INET),
      Basic(TypeSpec::DATE),
      Basic(TypeSpec::TIME),
      Basic(TypeSpec::SMALLINT),
      Basic(TypeSpec::TINYINT),
      Basic(TypeSpec::DURATION),
      Basic(TypeSpec::LINESTRING),
      Basic(TypeSpec::POINT),
      Basic(TypeSpec::POLYGON),
      Basic(static_cast<TypeSpec::Basic>(25)),
      TypeSpec(),
      ListOf(Basic(TypeSpec::INT)),
      SetOf(Basic(TypeSpec::INT)),
      TupleOf({Basic(TypeSpec::INT)}),
      MapOf(Basic(TypeSpec::TEXT), Basic(TypeSpec::INT)),
      UdtOf({{"a", Basic(TypeSpec::INT)}}),
  };
  for (const TypeSpec& type : types) {
    // An unset cell has to behave just like a null one.
    for (const Value& cell : {Null(), Unset()}) {
      // The name points into a temporary string, which lives until the end of this full expression
      // and so outlasts the call. Storing the case in a variable first would leave the pointer
      // dangling.
      Check({type.ShortDebugString().c_str(), type, cell, nullptr, ""});
    }
  }
}

// Cells are not coerced, even where it looks harmless: the integer 1 is no boolean, "1" is no int
// and a float is no double. The notice names the kind that was expected. One wrong element inside
// a list, set or user-defined value makes the whole cell null, with that element's notice.
TEST(GetValueTest, AnotherMemberIsANullWithTheColumnsNotice) {
  const GetValueCase cases[] = {
      {"ascii", Basic(TypeSpec::ASCII), Int(1), nullptr, "not a string"},
      {"text", Basic(TypeSpec::TEXT), Bytes("a"), nullptr, "not a string"},
      {"blob", Basic(TypeSpec::BLOB), Str("a"), nullptr, "not a blob"},
      {"boolean", Basic(TypeSpec::BOOLEAN), Int(1), nullptr, "not a boolean"},
      {"int", Basic(TypeSpec::INT), Str("1"), nullptr, "not an int"},
      {"bigint", Basic(TypeSpec::BIGINT), Dbl(1), nullptr, "not a bigint"},
      {"counter", Basic(TypeSpec::COUNTER), Str("1"), nullptr, "not a smallint"},
      {"smallint", Basic(TypeSpec::SMALLINT), Str("1"), nullptr, "not a smallint"},
      {"tinyint", Basic(TypeSpec::TINYINT), Bool(true), nullptr, "not a smallint"},
      {"varint", Basic(TypeSpec::VARINT), Int(1), nullptr, "not a varint"},
      {"decimal", Basic(TypeSpec::DECIMAL), Dbl(1), nullptr, "not a decimal"},
      {"double", Basic(TypeSpec::DOUBLE), Flt(1), nullptr, "not a double"},
      {"float", Basic(TypeSpec::FLOAT), Dbl(1), nullptr, "not a float"},
      {"timestamp", Basic(TypeSpec::TIMESTAMP), Date(1), nullptr, "not a timestamp"},
      {"date", Basic(TypeSpec::DATE), Int(1), nullptr, "not a date"},
      {"time", Basic(TypeSpec::TIME), Int(1), nullptr, "not a time"},
      {"uuid", Basic(TypeSpec::UUID), Str("x"), nullptr, "not a uuid"},
      {"inet", Basic(TypeSpec::INET), Str("10.0.0.1"), nullptr, "not an inet"},
      {"duration", Basic(TypeSpec::DURATION), Int(1), nullptr, "not a duration"},
      {"point", Basic(TypeSpec::POINT), Str("POINT (1 2)"), nullptr, "not a point"},
      {"linestring", Basic(TypeSpec::LINESTRING), Duration(0, 1, 0), nullptr, "not a linestring"},
      {"polygon", Basic(TypeSpec::POLYGON), Int(1), nullptr, "not a polygon"},
      {"point in a set", SetOf(Basic(TypeSpec::POINT)), Coll({Str("POINT (1 2)")}), nullptr, "not a point"},
      {"list", ListOf(Basic(TypeSpec::INT)), Int(1), nullptr, "not a collection"},
      {"map", MapOf(Basic(TypeSpec::INT), Basic(TypeSpec::INT)), Int(1), nullptr, "not a collection"},
      {"udt", UdtOf({{"a", Basic(TypeSpec::INT)}}), Coll({}), nullptr, "not a user-defined value"},
      {"list element", ListOf(Basic(TypeSpec::INT)), Coll({Str("1")}), nullptr, "not an int"},
      {"udt field", UdtOf({{"a", Basic(TypeSpec::INT)}}), Udt({{"a", Str("1")}}), nullptr, "not an int"},
  };
  for (const auto& c : cases) Check(c);
}

// These cells have the right kind but hold a value that the field cannot, or bytes that are
// malformed.
TEST(GetValueTest, ValuesBeyondTheFieldLeaveANullAndANotice) {
  // The limits are tested at the first value outside. 9223372036855 ms times 10^6 is just above
  // the int64 maximum of 9223372036854775807 ns, and day 106752 is the first that overflows. Day
  // number 0 means 0 - 2^31 days. A well-known binary point takes 21 bytes, so the first 12 end
  // inside its x coordinate.
  const GetValueCase cases[] = {
      {"negative varint", Basic(TypeSpec::VARINT), Varint(B({0xF1})), nullptr,
       "varint -15 does not fit an unsigned 64-bit number"},
      {"varint 2^64", Basic(TypeSpec::VARINT), Varint(kTwoTo64), nullptr,
       "varint 18446744073709551616 does not fit an unsigned 64-bit number"},
      {"date after 2262", Basic(TypeSpec::DATE), Date(2147483648u + 106752), nullptr,
       "date of 106752 days from 1970-01-01 is outside the range of a time"},
      {"day number 0", Basic(TypeSpec::DATE), Date(0), nullptr,
       "date of -2147483648 days from 1970-01-01 is outside the range of a time"},
      {"timestamp after 2262", Basic(TypeSpec::TIMESTAMP), Int(9'223'372'036'855), nullptr,
       "timestamp of 9223372036855 ms since 1970-01-01 is outside the range of a time"},
      {"decimal beyond float", Basic(TypeSpec::DECIMAL), Decimal(static_cast<uint32_t>(-400), B({0x01})), nullptr,
       "unable to convert decimal to float"},
      {"uuid of 15 bytes", Basic(TypeSpec::UUID), Uuid(std::string(15, 'x')), nullptr, "invalid UUID (got 15 bytes)"},
      {"inet of 6 bytes", Basic(TypeSpec::INET), Inet(B({1, 2, 3, 4, 5, 6})), nullptr,
       "invalid inet address (got 6 bytes)"},
      {"mixed-sign duration", Basic(TypeSpec::DURATION), Duration(1, -1, 0), nullptr,
       "invalid duration: months 1, days -1 and nanoseconds 0 do not share one sign"},
      {"truncated point", Basic(TypeSpec::POINT), Bytes(WkbPoint(1, 2).substr(0, 12)), nullptr,
       "invalid well-known binary: truncated"},
      {"malformed polygon in a list", ListOf(Basic(TypeSpec::POLYGON)), Coll({Bytes(WkbPolygon({{}}))}), nullptr,
       "invalid well-known binary: a polygon ring without points"},
      {"map of lists", ListOf(MapOf(Basic(TypeSpec::INT), Basic(TypeSpec::INT))), Coll({Coll({})}), nullptr,
       "unsupported type: a map can only be written as the cell of a map column"},
  };
  for (const auto& c : cases) Check(c);
}

// A plain widening of 1.005f to double gives 1.00499999523..., which nobody stored. The expected
// value is the double nearest to the shortest decimal that reads back as the same float, here
// 1.005. The literal 16777217.0f is 2^24 + 1, which a float cannot hold, so it is already 16777216
// before the call.
TEST(FloatTest, AFloatIsTheDecimalItWasStoredAs) {
  const struct {
    float in;
    double want;
  } cases[] = {
      {1.005f, 1.005},  // stored as 1.00499999523...
      {0.0042f, 0.0042},
      {3.14159f, 3.14159},
      {0.125f, 0.125},
      {-2.5f, -2.5},
      {0.1f, 0.1},
      {16777217.0f, 16777216.0},
      {std::numeric_limits<float>::max(), 3.4028235e38},
      {std::numeric_limits<float>::denorm_min(), 1e-45},
      {0.0f, 0.0},
      {std::numeric_limits<float>::infinity(), std::numeric_limits<double>::infinity()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExactFloat(c.in), c.want) << c.in;
    // The same value must come through a float column, which ties the helper to getValue.
    Check({"float column", Basic(TypeSpec::FLOAT), Flt(c.in), c.want, ""});
  }
  // Kept out of the table because a NaN is not equal to itself, so EXPECT_EQ would fail on a
  // correct result.
  EXPECT_TRUE(std::isnan(ExactFloat(std::numeric_limits<float>::quiet_NaN())));
}

// Fixes what NewColumn makes of each type. Lists, sets, tuples and maps have an empty kind name
// and no config. User-defined values, a missing type and an unknown type number have an empty kind
// name too, but do get a config.
TEST(ColumnTest, TheColumnTableChoosesFieldTypeConfigAndKind) {
  const struct {
    TypeSpec type;
    data::FieldType field_type;
    std::string kind;
    // Whether the field should carry a config, whose display name then repeats the column name.
    bool config;
  } cases[] = {
      {Basic(TypeSpec::ASCII), data::FieldTypeNullableString, "ASCII", true},
      {Basic(TypeSpec::TEXT), data::FieldTypeNullableString, "TEXT", true},
      {Basic(TypeSpec::VARCHAR), data::FieldTypeNullableString, "VARCHAR", true},
      {Basic(TypeSpec::BLOB), data::FieldTypeNullableString, "BLOB", true},
      {Basic(TypeSpec::CUSTOM), data::FieldTypeNullableString, "CUSTOM", true},
      {Basic(TypeSpec::BOOLEAN), data::FieldTypeNullableBool, "BOOLEAN", true},
      {Basic(TypeSpec::INT), data::FieldTypeNullableInt64, "INT", true},
      {Basic(TypeSpec::BIGINT), data::FieldTypeNullableInt64, "BIGINT", true},
      {Basic(TypeSpec::COUNTER), data::FieldTypeNullableInt64, "COUNTER", true},
      {Basic(TypeSpec::SMALLINT), data::FieldTypeNullableInt64, "SMALLINT", true},
      {Basic(TypeSpec::TINYINT), data::FieldTypeNullableInt64, "TINYINT", true},
      {Basic(TypeSpec::VARINT), data::FieldTypeNullableUint64, "VARINT", true},
      {Basic(TypeSpec::DECIMAL), data::FieldTypeNullableFloat64, "DECIMAL", true},
      {Basic(TypeSpec::DOUBLE), data::FieldTypeNullableFloat64, "DOUBLE", true},
      {Basic(TypeSpec::FLOAT), data::FieldTypeNullableFloat64, "FLOAT", true},
      {Basic(TypeSpec::TIMESTAMP), data::FieldTypeNullableTime, "TIMESTAMP", true},
      {Basic(TypeSpec::DATE), data::FieldTypeNullableTime, "DATE", true},
      {Basic(TypeSpec::TIME), data::FieldTypeNullableUint64, "TIME", true},
      {Basic(TypeSpec::UUID), data::FieldTypeNullableString, "UUID", true},
      {Basic(TypeSpec::TIMEUUID), data::FieldTypeNullableString, "TIMEUUID", true},
      {Basic(TypeSpec::INET), data::FieldTypeNullableString, "INET", true},
      {Basic(TypeSpec::DURATION), data::FieldTypeNullableString, "DURATION", true},
      {Basic(TypeSpec::LINESTRING), data::FieldTypeNullableString, "LINESTRING", true},
      {Basic(TypeSpec::POINT), data::FieldTypeNullableString, "POINT", true},
      {Basic(TypeSpec::POLYGON), data::FieldTypeNullableString, "POLYGON", true},
      {ListOf(Basic(TypeSpec::INT)), data::FieldTypeNullableString, "", false},
      {SetOf(Basic(TypeSpec::INT)), data::FieldTypeNullableString, "", false},
      {TupleOf({Basic(TypeSpec::INT)}), data::FieldTypeNullableString, "", false},
      {MapOf(Basic(TypeSpec::INT), Basic(TypeSpec::INT)), data::FieldTypeNullableString, "", false},
      {UdtOf({{"a", Basic(TypeSpec::INT)}}), data::FieldTypeNullableString, "", true},
      {TypeSpec(), data::FieldTypeNullableString, "", true},
      {Basic(static_cast<TypeSpec::Basic>(25)), data::FieldTypeNullableString, "", true},
  };
  for (const auto& c : cases) {
    // A name with a blank and a capital letter shows that it reaches the field and its config
    // unchanged.
    column col = NewColumn(Col("Col 1", c.type));
    const std::string what = c.type.ShortDebugString();
    ASSERT_TRUE(col.field) << what;
    EXPECT_EQ(col.field->Name, "Col 1") << what;
    EXPECT_EQ(col.field->Type(), c.field_type) << what;
    EXPECT_EQ(col.kind->type, c.field_type) << what;
    // A new column starts without rows and labels; its values are added later.
    EXPECT_EQ(col.field->Len(), 0u) << what;
    EXPECT_EQ(col.field->Labels, nullptr) << what;
    EXPECT_EQ(col.kind->name, c.kind) << what;
    if (c.config) {
      ASSERT_TRUE(col.field->Config) << what;
      EXPECT_EQ(col.field->Config->DisplayName, "Col 1") << what;
    } else {
      EXPECT_EQ(col.field->Config, nullptr) << what;
    }
  }
}

}  // namespace
}  // namespace vontra::meridaldb::plugin
