// Low-level JSON text of the frame code: the string escapings and number forms of sdk/json under
// their frame names, the %g-like form of ConfFloat64, number parsing, and JSONBuilder, a small
// compact writer into a caller's buffer. Pure functions; a JSONBuilder belongs to one thread at a
// time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/errors/result.h"
#include "sdk/json/escape.h"
#include "sdk/json/number.h"

namespace vontra::sdk::data {

// The escapings and number forms live in sdk/json; these are their names in the frame code.
using json::AppendFloat32;
using json::AppendFloat64;
using json::ExponentStyle;
using json::kHTMLSafeEscape;
using json::kPlainEscape;
using json::StringEscape;

// Appends s as a JSON string (with the quotation marks).
inline void AppendJSONString(std::string& out, std::string_view s, const StringEscape& esc) {
  json::AppendQuoted(out, s, esc);
}
inline void AppendPlainString(std::string& out, std::string_view s) { AppendJSONString(out, s, kPlainEscape); }
inline void AppendHTMLSafeString(std::string& out, std::string_view s) { AppendJSONString(out, s, kHTMLSafeEscape); }
// The form of ConfFloat64: NaN and infinities as null; otherwise the fewest digits, in exponent
// form when the decimal exponent is below -4 or at least 6 (1e+06, 123456, 1e-05, 0.0001, 2.5).
void AppendConfFloat64(std::string& out, double x);
// The same digit rule for text (no null): NaN, +Inf, -Inf for the special values.
inline void AppendGFloat64(std::string& out, double x) { json::AppendGeneral(out, x); }
// The digit rule of AppendGFloat64 with 32-bit shortest digits.
inline void AppendConfFloat32(std::string& out, float x) { json::AppendGeneral(out, x); }
inline void AppendInt64(std::string& out, int64_t v) { json::AppendInteger(out, v); }
inline void AppendUint64(std::string& out, uint64_t v) { json::AppendUnsigned(out, v); }

// "NaN", "+Inf", "-Inf" or the value with six decimals: the %f of error messages.
std::string FormatFloatF(double x);

// Parses a decimal floating-point text (optional sign, "inf", "infinity" and "nan" in any case).
// Fails with `parsing "<text>": invalid syntax` or `parsing "<text>": value out of range`.
errors::Result<double> ParseFloat64(std::string_view text);

// The string escaping and exponent style of one kind of output.
struct JSONStyle {
  StringEscape escape;
  ExponentStyle exponent = ExponentStyle::kTwoDigits;
};
// Texts inside meta and config in the JSON frame encoding.
inline constexpr JSONStyle kFrameJSONStyle{kHTMLSafeEscape, ExponentStyle::kTwoDigits};
// Meta and config texts in the Arrow schema and field metadata.
inline constexpr JSONStyle kArrowMetadataStyle{StringEscape{true, true, true}, ExponentStyle::kShortNegative};

// A compact JSON builder over a string, for records (meta, config, HAR entries); the frame
// encoders write into a JsonWriter instead. Containers, keys and values are written in order;
// commas are placed by the builder. Strings use the builder's escaping; floats follow the number
// rule of its exponent style. A non-finite plain float records the error "unsupported value: <%f>" (and
// writes null so that the text stays well formed); the first error is kept in error().
class JSONBuilder {
 public:
  explicit JSONBuilder(std::string& out, StringEscape esc = kHTMLSafeEscape,
                       ExponentStyle exp = ExponentStyle::kTwoDigits)
      : out_(out), esc_(esc), exp_(exp) {}
  JSONBuilder(std::string& out, const JSONStyle& style) : out_(out), esc_(style.escape), exp_(style.exponent) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // A member key (escaped like strings).
  void Key(std::string_view k);
  void String(std::string_view s);
  void Float64(double x);
  void Float32(float x);
  void ConfFloat64(double x);
  void Int(int64_t v);
  void Uint(uint64_t v);
  void Bool(bool b);
  void Null();
  // A complete JSON value as text, written unchanged.
  void RawValue(std::string_view json);

  const StringEscape& escape() const { return esc_; }
  ExponentStyle exponent_style() const { return exp_; }
  std::string& out() { return out_; }
  errors::Error error() const { return error_; }
  void SetError(errors::Error err) {
    if (!error_) error_ = std::move(err);
  }

 private:
  void BeforeValue();

  std::string& out_;
  StringEscape esc_;
  ExponentStyle exp_;
  // One entry per open container: true once it has a member.
  std::vector<bool> has_member_;
  bool after_key_ = false;
  errors::Error error_;
};

}  // namespace vontra::sdk::data
