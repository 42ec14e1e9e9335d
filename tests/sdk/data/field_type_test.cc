/*
 * Pins the conversions between numeric field type codes and their texts, the pairing of plain and
 * nullable types, the JSON schema names, and reading and writing times as RFC 3339 text. Loops
 * over the codes 1 to 30 check rules that hold for the whole range, while small tables cover the
 * exceptions and the values just outside it. Lookups from text report failure through a flag or an
 * error, whereas asking for the nullability of an unsupported code throws.
 */
#include "sdk/data/field_type.h"

#include <gtest/gtest.h>

namespace vontra::sdk::data {
namespace {

TEST(FieldTypeTest, TextForms) {
  struct Case {
    FieldType type;
    std::string_view item;
    std::string text;
  };
  // Zero and -3 give the short text without brackets, but 31 gets "[]" in front of the item text.
  // So the two ends of the range differ in String, although ItemTypeString treats them alike.
  const Case cases[] = {
      {FieldTypeInvalid, "invalid/unsupported type", "invalid/unsupported"},
      {static_cast<FieldType>(-3), "invalid/unsupported type", "invalid/unsupported"},
      {static_cast<FieldType>(31), "invalid/unsupported type", "[]invalid/unsupported type"},
      {FieldTypeInt8, "int8", "[]int8"},
      {FieldTypeNullableUint64, "*uint64", "[]*uint64"},
      {FieldTypeFloat64, "float64", "[]float64"},
      {FieldTypeNullableTime, "*time.Time", "[]*time.Time"},
      {FieldTypeJSON, "json.RawMessage", "[]json.RawMessage"},
      {FieldTypeNullableEnum, "*enum", "[]*enum"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ItemTypeString(c.type), c.item) << c.type;
    EXPECT_EQ(String(c.type), c.text) << c.type;
  }
}

TEST(FieldTypeTest, FromItemTypeStringRoundTripsAndAliases) {
  for (int t = 1; t <= 30; ++t) {
    auto [got, ok] = FieldTypeFromItemTypeString(ItemTypeString(static_cast<FieldType>(t)));
    EXPECT_TRUE(ok);
    EXPECT_EQ(got, t);
  }
  // Aliases work only when reading: "double" is accepted for FieldTypeFloat64, which is written as
  // "float64".
  const std::pair<std::string_view, FieldType> aliases[] = {
      {"int", FieldTypeInt64}, {"boolean", FieldTypeBool}, {"float", FieldTypeFloat64}, {"double", FieldTypeFloat64}};
  for (auto [text, want] : aliases) EXPECT_EQ(FieldTypeFromItemTypeString(text), std::make_pair(want, true)) << text;
  // Aliases have no starred form and matching is case-sensitive. A failed lookup still returns
  // FieldTypeNullableString, which is also a real type, so only the flag tells failure from
  // success.
  EXPECT_EQ(FieldTypeFromItemTypeString("*double"), std::make_pair(FieldTypeNullableString, false));
  EXPECT_EQ(FieldTypeFromItemTypeString("Int8"), std::make_pair(FieldTypeNullableString, false));
  EXPECT_EQ(ParseFieldType("bogus").error().Message(), "unknown field type: bogus");
  EXPECT_EQ(*ParseFieldType("*bool"), FieldTypeNullableBool);
}

TEST(FieldTypeTest, TwinsAndClasses) {
  // A nullable code is its plain code plus one, and both conversions accept either member of a
  // pair. Codes 1 to 20 are the numeric ones, so inserting or reordering codes breaks these rules.
  for (int t = 1; t <= 30; ++t) {
    auto ft = static_cast<FieldType>(t);
    EXPECT_EQ(IsNullable(ft), t % 2 == 0);
    EXPECT_EQ(NonNullableType(ft) % 2, 1);
    EXPECT_EQ(NullableType(ft), NonNullableType(ft) + 1);
    EXPECT_EQ(IsNumeric(ft), t <= 20);
  }
  EXPECT_TRUE(IsTime(FieldTypeNullableTime));
  EXPECT_FALSE(IsTime(FieldTypeInt64));
  EXPECT_TRUE(IsJSON(FieldTypeJSON));
  for (FieldType bad : {FieldTypeInvalid, static_cast<FieldType>(31)}) {
    try {
      NullableType(bad);
      // Reached only if nothing was thrown; without it a silent return would let the test pass.
      ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "unsupported vector ptype: " + String(bad));
    }
    EXPECT_THROW(NonNullableType(bad), std::invalid_argument);
    EXPECT_THROW(IsNullable(bad), std::invalid_argument);
  }
}

TEST(FieldTypeTest, JSONSchemaTypes) {
  // Nullability does not affect the schema name, and all number widths share "number".
  EXPECT_EQ(JSONSchemaType(FieldTypeNullableUint16), "number");
  EXPECT_EQ(JSONSchemaType(FieldTypeFloat32), "number");
  EXPECT_EQ(JSONSchemaType(FieldTypeNullableString), "string");
  EXPECT_EQ(JSONSchemaType(FieldTypeBool), "boolean");
  EXPECT_EQ(JSONSchemaType(FieldTypeTime), "time");
  EXPECT_EQ(JSONSchemaType(FieldTypeNullableJSON), "other");
  EXPECT_EQ(JSONSchemaType(FieldTypeEnum), "enum");
}

TEST(FieldTypeTest, RFC3339) {
  // Trailing zeros of the fraction are dropped, so 1,500,000,000 ns ends in "01.5Z". Times before
  // 1970 borrow from the previous second: -1 ns is 23:59:59.999999999 on the last day of 1969.
  const std::pair<int64_t, std::string> cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1'500'000'000, "1970-01-01T00:00:01.5Z"},
      {-1, "1969-12-31T23:59:59.999999999Z"},
      {1'709'528'767'000'123'000, "2024-03-04T05:06:07.000123Z"},
  };
  for (const auto& [ns, text] : cases) {
    EXPECT_EQ(FormatRFC3339Nano(Time{ns}), text);
    EXPECT_EQ(ParseRFC3339(text)->unix_nanos, ns) << text;
  }
  // 06:06:07 at an offset of +01:00 is 05:06:07 UTC, the same instant as the last table row.
  EXPECT_EQ(ParseRFC3339("2024-03-04T06:06:07.000123+01:00")->unix_nanos, 1'709'528'767'000'123'000);
  // Besides empty text, these lack a time, lack a zone, have month 13, or carry a character after
  // the zone.
  for (const char* bad : {"", "2024-03-04", "2024-03-04T05:06:07", "2024-13-04T05:06:07Z", "2024-03-04T05:06:07Zx"}) {
    EXPECT_FALSE(ParseRFC3339(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace vontra::sdk::data
