/*
 * Checks how raw gateway values turn into UUIDs, decimals and big integers. Integers, and the
 * unscaled part of a decimal, arrive as big-endian two's-complement bytes, so the tables pair
 * bytes with the decimal text they must print as. The last test gives the converters values that
 * hold some other member, then well-formed and wrongly sized ones, and pins the error texts.
 */
#include "meridaldb/plugin/gateway_values.h"

#include <gtest/gtest.h>

#include <limits>

namespace vontra::meridaldb::plugin {
namespace {

TEST(BigIntegerTest, ReadsTwosComplementBytes) {
  const struct {
    // Entries that contain a zero byte pass an explicit length, because a plain literal would end
    // at its first zero.
    std::string bytes;
    std::string text;
    // nullopt means the number does not fit the type: -15 has no unsigned form, and 2^64 - 1 has
    // no signed one.
    std::optional<std::uint64_t> u64;
    std::optional<std::int64_t> i64;
  } cases[] = {
      {"", "0", 0, 0},
      {std::string(1, '\0'), "0", 0, 0},
      {"\x30\x39", "12345", 12345, 12345},
      {"\xF1", "-15", std::nullopt, -15},
      {std::string("\x00\x80", 2), "128", 128, 128},
      {"\x80", "-128", std::nullopt, -128},
      {"\xFF\x7F", "-129", std::nullopt, -129},
      {std::string("\xFF\x00", 2), "-256", std::nullopt, -256},
      {std::string("\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 9), "18446744073709551615",
       std::numeric_limits<std::uint64_t>::max(), std::nullopt},
      {std::string("\x01\x00\x00\x00\x00\x00\x00\x00\x00", 9), "18446744073709551616", std::nullopt, std::nullopt},
      {std::string("\x80\x00\x00\x00\x00\x00\x00\x00", 8), "-9223372036854775808", std::nullopt,
       std::numeric_limits<std::int64_t>::min()},
      {std::string("\xFF\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 9), "-9223372036854775809", std::nullopt, std::nullopt},
      // 10^30 + 1 and its negation: more than one chunk of nine digits, zeros inside.
      {std::string("\x0C\x9F\x2C\x9C\xD0\x46\x74\xED\xEA\x40\x00\x00\x01", 13), "1000000000000000000000000000001",
       std::nullopt, std::nullopt},
      {std::string("\xF3\x60\xD3\x63\x2F\xB9\x8B\x12\x15\xBF\xFF\xFF\xFF", 13), "-1000000000000000000000000000001",
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The top bit of the first byte is the sign. F1 is 241 - 256 = -15, while 00 80 stays 128
    // because the leading zero byte carries the sign.
    BigInteger n(c.bytes);
    EXPECT_EQ(n.String(), c.text);
    EXPECT_EQ(n.ToUint64(), c.u64);
    EXPECT_EQ(n.ToInt64(), c.i64);
  }
}

TEST(DecimalTest, PlacesThePointByTheSignedScale) {
  const struct {
    std::string unscaled;
    // Unsigned on the wire but read as a signed 32-bit number: 4294967294 is 2^32 - 2, so the
    // scale is -2. A negative scale appends zeros, except to zero itself, which stays "0".
    std::uint32_t wire_scale;
    std::string text;
  } cases[] = {
      {"\x30\x39", 2, "123.45"},
      {std::string("\x00\x96", 2), 2, "1.50"},
      {"\x05", 3, "0.005"},
      {"\xF1", 1, "-1.5"},
      {"\xF1", 4294967293u, "-15000"},  // scale -3
      {"\xFB", 3, "-0.005"},
      {std::string(1, '\0'), 4294967294u, "0"},
      {"", 0, "0"},
      {std::string("\x0C\x9F\x2C\x9C\xD0\x46\x74\xED\xEA\x40\x00\x00\x01", 13), 30, "1.000000000000000000000000000001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    stargate::Value v;
    v.mutable_decimal()->set_value(c.unscaled);
    v.mutable_decimal()->set_scale(c.wire_scale);
    auto d = DecimalFromValue(v);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->String(), c.text);
  }
}

TEST(GatewayValuesTest, RejectsOtherMembers) {
  stargate::Value text;
  text.set_string("x");
  stargate::Value null;
  // Called for its effect alone: it makes null the member that is set.
  null.mutable_null();
  for (const stargate::Value& v : {text, null}) {
    EXPECT_EQ(UuidFromValue(v).error().Message(), "not a uuid");
    EXPECT_EQ(DecimalFromValue(v).error().Message(), "not a decimal");
    EXPECT_EQ(VarintFromValue(v).error().Message(), "not a varint");
  }

  stargate::Value uuid;
  uuid.mutable_uuid()->set_value(std::string("\x12\x3e\x45\x67\xe8\x9b\x12\xd3\xa4\x56\x42\x66\x14\x17\x40\x00", 16));
  ASSERT_TRUE(UuidFromValue(uuid).ok());
  EXPECT_EQ(UuidFromValue(uuid)->String(), "123e4567-e89b-12d3-a456-426614174000");
  // One byte short must be refused by length, not padded.
  uuid.mutable_uuid()->set_value(std::string(15, '\x01'));
  EXPECT_EQ(UuidFromValue(uuid).error().Message(), "invalid UUID (got 15 bytes)");

  stargate::Value varint;
  varint.mutable_varint()->set_value("\xF1");
  EXPECT_EQ(VarintFromValue(varint)->String(), "-15");
}

}  // namespace
}  // namespace vontra::meridaldb::plugin
