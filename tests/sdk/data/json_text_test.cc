/*
 * Pins down the exact text written for numbers and JSON, and which number texts parse. The append
 * functions and the builder add to a string the caller owns, so one string can collect the output
 * of several calls. Non-finite values are the main divide: the Conf writers turn them into null,
 * while the G and F forms spell them out.
 */
#include "sdk/data/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vontra::sdk::data {
namespace {

TEST(JSONTextTest, ConfFloatRule) {
  // Large and small values switch to exponent form: 123456 stays plain but 1000000 becomes 1e+06,
  // and 0.0001 stays plain but 0.00001 becomes 1e-05.
  const std::pair<double, std::string> cases[] = {
      {1000000, "1e+06"},
      {123456, "123456"},
      {1234567, "1.234567e+06"},
      {0.00001, "1e-05"},
      {0.0001, "0.0001"},
      {2.5, "2.5"},
      {-0.5, "-0.5"},
      {0, "0"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [x, want] : cases) {
    std::string out;
    AppendConfFloat64(out, x);
    EXPECT_EQ(out, want);
  }
  std::string g;
  AppendGFloat64(g, -std::numeric_limits<double>::infinity());
  g += ' ';
  AppendConfFloat32(g, 0.1f);
  EXPECT_EQ(g, "-Inf 0.1");
  EXPECT_EQ(FormatFloatF(std::nan("")), "NaN");
  EXPECT_EQ(FormatFloatF(1.5), "1.500000");
}

TEST(JSONTextTest, ParseFloat64) {
  EXPECT_EQ(*ParseFloat64("1.5"), 1.5);
  EXPECT_EQ(*ParseFloat64("+2e3"), 2000);
  EXPECT_EQ(*ParseFloat64("-.5"), -0.5);
  // Underflow quietly gives zero, whereas overflow, as with 1e400 below, is an error.
  EXPECT_EQ(*ParseFloat64("1e-400"), 0);
  EXPECT_TRUE(std::isinf(*ParseFloat64("-Infinity")));
  EXPECT_TRUE(std::isnan(*ParseFloat64("NaN")));
  for (const char* bad : {"", "abc", "1.5x", " 1", "+", "0x10", "1e"}) {
    EXPECT_EQ(ParseFloat64(bad).error().Message(), std::string("parsing \"") + bad + "\": invalid syntax") << bad;
  }
  EXPECT_EQ(ParseFloat64("1e400").error().Message(), "parsing \"1e400\": value out of range");
}

TEST(JSONTextTest, Writer) {
  std::string out;
  JSONBuilder w(out);
  w.BeginObject();
  w.Key("a");
  w.BeginArray();
  w.Int(-1);
  w.Uint(18446744073709551615ULL);
  w.Bool(true);
  w.Null();
  w.String("<x>");
  w.EndArray();
  w.Key("b");
  w.BeginObject();
  w.EndObject();
  w.Key("c");
  w.ConfFloat64(-std::numeric_limits<double>::infinity());
  w.Key("d");
  // The text stays valid JSON because null is written, and the NaN is reported through error()
  // instead.
  w.Float64(std::nan(""));
  w.EndObject();
  EXPECT_EQ(out, R"({"a":[-1,18446744073709551615,true,null,"\u003cx\u003e"],"b":{},"c":null,"d":null})");
  EXPECT_EQ(w.error().Message(), "unsupported value: NaN");
}

}  // namespace
}  // namespace vontra::sdk::data
