#include "sdk/data/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vontra::sdk::data {
namespace {

std::string Esc(std::string_view s, const StringEscape& e) {
  std::string out;
  AppendJSONString(out, s, e);
  return out;
}

TEST(JSONTextTest, Escapings) {
  struct Case {
    std::string in;
    std::string plain;
    std::string html;
  };
  const Case cases[] = {
      {"abc", R"("abc")", R"("abc")"},
      {"\"\\", R"("\"\\")", R"("\"\\")"},
      {"\n\r\t", R"("\n\r\t")", R"("\n\r\t")"},
      {std::string("\b\f\x01\x1f\0", 5), R"("\u0008\u000c\u0001\u001f\u0000")", R"("\u0008\u000c\u0001\u001f\u0000")"},
      {"<b>&", R"("<b>&")", R"("\u003cb\u003e\u0026")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", "\"\xe2\x80\xa8\xe2\x80\xa9\"", R"("\u2028\u2029")"},
      {"\xc3\xa9\xf0\x9f\x98\x80", "\"\xc3\xa9\xf0\x9f\x98\x80\"", "\"\xc3\xa9\xf0\x9f\x98\x80\""},
      // Invalid UTF-8: a lone continuation byte, a truncated sequence, a surrogate, an overlong form.
      {"a\x80z", "\"a\x80z\"", R"("a\ufffdz")"},
      {"\xe2\x80", "\"\xe2\x80\"", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", "\"\xed\xa0\x80\"", R"("\ufffd\ufffd\ufffd")"},
      {"\xc0\xaf", "\"\xc0\xaf\"", R"("\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Esc(c.in, kPlainEscape), c.plain) << c.in;
    EXPECT_EQ(Esc(c.in, kHTMLSafeEscape), c.html) << c.in;
  }
  EXPECT_EQ(Esc("\b\f<", StringEscape{true, true, true}), R"("\b\f\u003c")");
}

TEST(JSONTextTest, NumberRule) {
  const std::pair<double, std::string> cases[] = {
      {0, "0"},        {-0.0, "0"},          {1.5, "1.5"},       {100, "100"},
      {0.001, "0.001"}, {1e-6, "0.000001"},  {1e-7, "1e-07"},    {-2.5e-7, "-2.5e-07"},
      {1e20, "100000000000000000000"}, {1e21, "1e+21"}, {1.5e21, "1.5e+21"}, {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"}, {5e-324, "5e-324"},
  };
  for (const auto& [x, want] : cases) {
    std::string out;
    EXPECT_TRUE(AppendFloat64(out, x));
    EXPECT_EQ(out, want);
  }
  std::string out;
  AppendFloat64(out, 1e-7, ExponentStyle::kShortNegative);
  out += ' ';
  AppendFloat64(out, 1.5e-10, ExponentStyle::kShortNegative);
  out += ' ';
  AppendFloat64(out, 1e-100, ExponentStyle::kShortNegative);
  out += ' ';
  AppendFloat64(out, 1e22, ExponentStyle::kShortNegative);
  EXPECT_EQ(out, "1e-7 1.5e-10 1e-100 1e+22");
  out.clear();
  EXPECT_FALSE(AppendFloat64(out, std::nan("")));
  EXPECT_FALSE(AppendFloat64(out, -std::numeric_limits<double>::infinity()));
  EXPECT_EQ(out, "");
  // 32-bit values get 32-bit digits.
  AppendFloat32(out, 0.1f);
  out += ' ';
  AppendFloat32(out, 3.4e38f);
  out += ' ';
  AppendFloat32(out, 1e-7f);
  EXPECT_EQ(out, "0.1 3.4e+38 1e-07");
}

TEST(JSONTextTest, ConfFloatRule) {
  const std::pair<double, std::string> cases[] = {
      {1000000, "1e+06"}, {123456, "123456"}, {1234567, "1.234567e+06"}, {0.00001, "1e-05"},
      {0.0001, "0.0001"}, {2.5, "2.5"},      {-0.5, "-0.5"},            {0, "0"},
      {std::nan(""), "null"}, {std::numeric_limits<double>::infinity(), "null"},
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
  JSONWriter w(out);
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
  w.Float64(std::nan(""));
  w.EndObject();
  EXPECT_EQ(out, R"({"a":[-1,18446744073709551615,true,null,"\u003cx\u003e"],"b":{},"c":null,"d":null})");
  EXPECT_EQ(w.error().Message(), "unsupported value: NaN");
}

}  // namespace
}  // namespace vontra::sdk::data
