/*
 * Turns numbers into text and back, and builds compact JSON into a caller's string. In
 * JSONBuilder, keys and values first go through BeforeValue, which places commas from a stack with
 * one flag per open container and a flag for a key still waiting for its value. The caller pairs
 * the Begin and End calls and looks at error() when done, since a bad float does not stop the
 * writing.
 */
#include "sdk/data/json_text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "sdk/text/ascii_fold.h"

namespace vontra::sdk::data {

void AppendConfFloat64(std::string& out, double x) {
  // Must come first: AppendGeneral spells these values as NaN or +Inf, which is not JSON.
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  json::AppendGeneral(out, x);
}

std::string FormatFloatF(double x) {
  // The special values are spelled out here because fmt would write them as "nan" and "inf".
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "+Inf" : "-Inf";
  return fmt::format("{:.6f}", x);
}

errors::Result<double> ParseFloat64(std::string_view text) {
  auto syntax = [&] { return errors::Errorf("parsing \"{}\": invalid syntax", text); };
  std::string_view s = text;
  bool negative = false;
  // The sign is taken off by hand because from_chars does not accept a leading plus. A second
  // sign, as in "+-1", then fails the digit check below.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return syntax();
  if (text::EqualFoldAscii(s, "inf") || text::EqualFoldAscii(s, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (text::EqualFoldAscii(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // from_chars would take these as well; only plain decimal digits may start a number here.
  if (!(std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '.')) return syntax();
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // Rejects trailing text such as "1.5x". It can precede the range check because from_chars also
  // moves ptr past a number that is out of range.
  if (r.ptr != s.data() + s.size()) return syntax();
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow reads as the nearest value; only overflow is an error.
    const std::string copy(s);
    // from_chars leaves v unset on a range error, and strtod needs the terminated copy. "1e-400"
    // comes back as 0 or close to it, while "1e400" gives infinity and is refused.
    v = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(v)) return errors::Errorf("parsing \"{}\": value out of range", text);
  } else if (r.ec != std::errc()) {
    return syntax();
  }
  return negative ? -v : v;
}

// For {"a":1,"b":2} the first key finds the flag false and sets it, the value 1 only clears
// after_key_, and the second key finds the flag true and writes the comma. Outside any container
// nothing is placed.
void JSONBuilder::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_member_.empty()) {
    if (has_member_.back()) out_ += ',';
    has_member_.back() = true;
  }
}

void JSONBuilder::BeginObject() {
  // Has to run before the push, so that the new object counts as a member of its parent and not of
  // itself.
  BeforeValue();
  out_ += '{';
  has_member_.push_back(false);
}

void JSONBuilder::EndObject() {
  // Needs an open container, as popping an empty vector is undefined. The stack does not record
  // whether an object or an array was opened.
  has_member_.pop_back();
  out_ += '}';
}

void JSONBuilder::BeginArray() {
  BeforeValue();
  out_ += '[';
  has_member_.push_back(false);
}

void JSONBuilder::EndArray() {
  has_member_.pop_back();
  out_ += ']';
}

void JSONBuilder::Key(std::string_view k) {
  BeforeValue();
  json::AppendQuoted(out_, k, esc_);
  out_ += ':';
  // Set last, because BeforeValue at the top would clear it again.
  after_key_ = true;
}

void JSONBuilder::String(std::string_view s) {
  BeforeValue();
  json::AppendQuoted(out_, s, esc_);
}

void JSONBuilder::Float64(double x) {
  BeforeValue();
  if (!json::AppendFloat64(out_, x, exp_)) {
    SetError(errors::Errorf("unsupported value: {}", FormatFloatF(x)));
    out_ += "null";
  }
}

void JSONBuilder::Float32(float x) {
  BeforeValue();
  if (!json::AppendFloat32(out_, x, exp_)) {
    SetError(errors::Errorf("unsupported value: {}", FormatFloatF(x)));
    out_ += "null";
  }
}

// Unlike Float64, a non-finite value becomes null here without recording an error.
void JSONBuilder::ConfFloat64(double x) {
  BeforeValue();
  AppendConfFloat64(out_, x);
}

void JSONBuilder::Int(int64_t v) {
  BeforeValue();
  json::AppendInteger(out_, v);
}

void JSONBuilder::Uint(uint64_t v) {
  BeforeValue();
  json::AppendUnsigned(out_, v);
}

void JSONBuilder::Bool(bool b) {
  BeforeValue();
  out_ += b ? "true" : "false";
}

void JSONBuilder::Null() {
  BeforeValue();
  out_ += "null";
}

void JSONBuilder::RawValue(std::string_view json) {
  BeforeValue();
  out_.append(json);
}

}  // namespace vontra::sdk::data
