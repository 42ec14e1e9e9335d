/*
 * Checks the JSON text of floats and integers. Fixed tables pin the rules for notation, exponents
 * and refused values, and a random run compares AppendFloat64 with std::to_chars.
 */
#include "sdk/json/number.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace vontra::sdk::json {
namespace {

TEST(NumberTest, FloatRule) {
  // Sizes from 1e-6 up to but not including 1e21 are written in full, others with an exponent of
  // at least two digits. Negative zero loses its sign.
  const std::pair<double, std::string> cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1.5, "1.5"},
      {100, "100"},
      {0.001, "0.001"},
      {1e-6, "0.000001"},
      {1e-7, "1e-07"},
      {-2.5e-7, "-2.5e-07"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e21, "1.5e+21"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
  };
  for (const auto& [x, want] : cases) {
    std::string out;
    EXPECT_TRUE(AppendFloat64(out, x));
    EXPECT_EQ(out, want);
  }
  std::string out;
  // This style drops the padding zero of a negative exponent: 1e-07 becomes 1e-7, while 1e-10 has
  // none to drop.
  AppendFloat64(out, 1e-7, ExponentStyle::kShortNegative);
  out += ' ';
  AppendFloat64(out, 1.5e-10, ExponentStyle::kShortNegative);
  out += ' ';
  AppendFloat64(out, 1e-100, ExponentStyle::kShortNegative);
  out += ' ';
  AppendFloat64(out, 1e22, ExponentStyle::kShortNegative);
  EXPECT_EQ(out, "1e-7 1.5e-10 1e-100 1e+22");
  out.clear();
  // NaN and infinity have no JSON number, so the call returns false and leaves the output
  // untouched.
  EXPECT_FALSE(AppendFloat64(out, std::nan("")));
  EXPECT_FALSE(AppendFloat64(out, -std::numeric_limits<double>::infinity()));
  EXPECT_EQ(out, "");
  // 32-bit values get 32-bit digits.
  AppendFloat32(out, 0.1f);
  out += ' ';
  AppendFloat32(out, 3.4e38f);
  out += ' ';
  AppendFloat32(out, 1e-7f);
  // Widened to double first, 0.1f would print as 0.10000000149011612.
  EXPECT_EQ(out, "0.1 3.4e+38 1e-07");
}

// The fast path for short decimals must give the digits of the general shortest conversion.
TEST(NumberTest, ShortDecimalsMatchTheGeneralConversion) {
  // The fixed seed makes a failure repeatable.
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int64_t> mantissa(-999999999, 999999999);
  std::uniform_int_distribution<int> scale(0, 15);
  std::uniform_int_distribution<uint64_t> bits;
  for (int i = 0; i < 200000; ++i) {
    // At most nine digits and fifteen decimal places keep these values short; every fourth is
    // replaced by random bits to reach the whole range of doubles.
    double x = static_cast<double>(mantissa(rng)) / std::pow(10.0, scale(rng));
    if (i % 4 == 0) x = std::bit_cast<double>(bits(rng));
    // Zero is skipped because to_chars keeps the sign of -0.0 and AppendFloat64 does not.
    if (!std::isfinite(x) || x == 0) continue;
    const double a = std::fabs(x);
    char want[64];
    // The notation switches at the same bounds as in FloatRule; without a precision, to_chars
    // writes the fewest digits that read back to the same value.
    const auto fmt = a >= 1e-6 && a < 1e21 ? std::chars_format::fixed : std::chars_format::scientific;
    const std::string expected(want, std::to_chars(want, want + sizeof want, x, fmt).ptr);
    std::string got;
    ASSERT_TRUE(AppendFloat64(got, x));
    ASSERT_EQ(got, expected) << i;
  }
}

TEST(NumberTest, Integers) {
  std::string out;
  // 99999999 and 100000000 straddle the step from eight to nine digits. The minimum has no
  // positive counterpart in int64_t, so plain negation would overflow.
  for (int64_t v : {int64_t{0}, int64_t{-1}, int64_t{9}, int64_t{10}, int64_t{99999999}, int64_t{100000000},
                    std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}) {
    AppendInteger(out, v);
    out += ' ';
  }
  AppendUnsigned(out, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(out, "0 -1 9 10 99999999 100000000 -9223372036854775808 9223372036854775807 18446744073709551615");
}

}  // namespace
}  // namespace vontra::sdk::json
