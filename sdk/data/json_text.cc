/*
 * Appends JSON strings and numbers to a caller's string, and parses floats from text. Strings are
 * scanned by byte class and copied in runs between escapes; floats get their shortest round-trip
 * digits, laid out by one of two rules for when an exponent is used. JSONWriter builds on these
 * functions: values and keys first pass through BeforeValue, which places commas using a stack
 * with one flag per open container. Begin and End calls must therefore pair up, and a key must be
 * followed by exactly one value.
 */
#include "sdk/data/json_text.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "sdk/data/utf8.h"

namespace vontra::sdk::data {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// 0: copy; 1: needs an escape in every mode; 2: needs one in the HTML-safe mode; 3: non-ASCII.
constexpr std::array<uint8_t, 256> MakeClasses() {
  // Starts as all zeros, so a byte not named below is copied as it is.
  std::array<uint8_t, 256> c{};
  for (int i = 0; i < 0x20; ++i) c[i] = 1;
  c['"'] = 1;
  c['\\'] = 1;
  c['<'] = 2;
  c['>'] = 2;
  c['&'] = 2;
  for (int i = 0x80; i < 0x100; ++i) c[i] = 3;
  return c;
}
constexpr std::array<uint8_t, 256> kClass = MakeClasses();

void AppendU(std::string& out, unsigned code) {
  char buf[6] = {'\\', 'u', kHex[(code >> 12) & 0xF], kHex[(code >> 8) & 0xF], kHex[(code >> 4) & 0xF],
                 kHex[code & 0xF]};
  out.append(buf, 6);
}

// Shortest round-trip digits of x (finite, non-zero) in scientific form: "d.ddde±XX".
template <class F>
std::string_view Scientific(F x, char* buf, size_t size) {
  auto r = std::to_chars(buf, buf + size, x, std::chars_format::scientific);
  return std::string_view(buf, static_cast<size_t>(r.ptr - buf));
}

// The largest finite double has 309 digits before the point, so 400 bytes hold any finite value
// and the result code needs no check.
template <class F>
void AppendFixed(std::string& out, F x) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

// The short style drops the leading zero of a negative exponent: "1e-07" becomes "1e-7". "1e-10"
// and "1e+21" stay as they are.
void AppendExponent(std::string& out, std::string_view sci, ExponentStyle style) {
  if (style == ExponentStyle::kShortNegative) {
    const size_t e = sci.find('e');
    if (e != std::string_view::npos && e + 3 < sci.size() && sci[e + 1] == '-' && sci[e + 2] == '0') {
      out.append(sci.substr(0, e + 2));
      out.append(sci.substr(e + 3));
      return;
    }
  }
  out.append(sci);
}

// Returns false and writes nothing for NaN and infinities, which JSON cannot express. Negative
// zero loses its sign.
template <class F>
bool AppendNumber(std::string& out, F x, ExponentStyle style) {
  if (!std::isfinite(x)) return false;
  if (x == 0) {
    out += '0';
    return true;
  }
  const F a = std::fabs(x);
  // The bounds are compared in F, so a float is held against the float nearest to 1e-6. 0.000001
  // is written in full, 1e-7 and 1e21 with an exponent.
  if (a >= F(1e-6) && a < F(1e21)) {
    AppendFixed(out, x);
  } else {
    char buf[64];
    AppendExponent(out, Scientific(x, buf, sizeof buf), style);
  }
  return true;
}

// Unlike AppendNumber, this keeps the sign of zero, spells out non-finite values and turns to an
// exponent much earlier: 100000 stays, 1000000 becomes "1e+06", 0.0001 stays and 0.00001 becomes
// "1e-05".
template <class F>
void AppendG(std::string& out, F x) {
  if (std::isnan(x)) {
    out += "NaN";
    return;
  }
  if (std::isinf(x)) {
    out += x > 0 ? "+Inf" : "-Inf";
    return;
  }
  if (x == 0) {
    out += std::signbit(x) ? "-0" : "0";
    return;
  }
  char buf[64];
  std::string_view sci = Scientific(x, buf, sizeof buf);
  size_t e = sci.find('e');
  int exp = 0;
  // from_chars rejects a leading '+', so it is stepped over, while a '-' is kept: "1e+06" gives 6
  // and "1e-05" gives -5.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  if (exp < -4 || exp >= 6) {
    out.append(sci);
  } else {
    AppendFixed(out, x);
  }
}

}  // namespace

// Bytes from start to i are waiting to be copied; an escape flushes them, writes itself and moves
// start past the input it replaced. For a"b the quote flushes a, writes \" and leaves b to the
// final append.
void AppendJSONString(std::string& out, std::string_view s, const StringEscape& esc) {
  out += '"';
  size_t start = 0;  // first byte not yet copied
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const uint8_t cls = kClass[c];
    if (cls == 0 || (cls == 2 && !esc.html)) {
      ++i;
      continue;
    }
    if (cls == 3) {
      // With neither option set, non-ASCII bytes pass through without being decoded.
      if (!esc.html && !esc.replace_invalid_utf8) {
        ++i;
        continue;
      }
      size_t len = Utf8SequenceLength(s, i);
      if (len == 0) {
        if (!esc.replace_invalid_utf8) {
          ++i;
          continue;
        }
        out.append(s.data() + start, i - start);
        out += "\\ufffd";
        start = ++i;
        continue;
      }
      // U+2028 and U+2029 are E2 80 A8 and E2 80 A9. The 0xFE mask matches both, and the low bit
      // of the last byte picks the code.
      if (esc.html && len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
        out.append(s.data() + start, i - start);
        AppendU(out, 0x2028 | (static_cast<unsigned char>(s[i + 2]) & 1));
        i += 3;
        start = i;
        continue;
      }
      i += len;
      continue;
    }
    out.append(s.data() + start, i - start);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b':
        if (esc.short_bf) {
          out += "\\b";
        } else {
          AppendU(out, c);
        }
        break;
      case '\f':
        if (esc.short_bf) {
          out += "\\f";
        } else {
          AppendU(out, c);
        }
        break;
      default: AppendU(out, c); break;
    }
    start = ++i;
  }
  out.append(s.data() + start, n - start);
  out += '"';
}

bool AppendFloat64(std::string& out, double x, ExponentStyle style) { return AppendNumber(out, x, style); }
// Kept apart from the double form so that digits are the shortest for a float: 0.1f gives 0.1,
// where widening it first would give 0.10000000149011612.
bool AppendFloat32(std::string& out, float x, ExponentStyle style) { return AppendNumber(out, x, style); }

void AppendConfFloat64(std::string& out, double x) {
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  AppendG(out, x);
}

void AppendGFloat64(std::string& out, double x) { AppendG(out, x); }
void AppendConfFloat32(std::string& out, float x) { AppendG(out, x); }

void AppendInt64(std::string& out, int64_t v) {
  // The longest 64-bit integers take 20 characters, sign included, so the conversion cannot run
  // out of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

void AppendUint64(std::string& out, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

std::string FormatFloatF(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "+Inf" : "-Inf";
  return fmt::format("{:.6f}", x);
}

// The whole text must be one number: "+1.5" is read, "1.5x" and "" are syntax errors. The sign is
// taken off by hand because from_chars does not accept '+'; errors quote the text with its sign.
errors::Result<double> ParseFloat64(std::string_view text) {
  auto syntax = [&] { return errors::Errorf("parsing \"{}\": invalid syntax", text); };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return syntax();
  // Only a is lowered, so b must be given in lower case.
  auto iequals = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k) {
      if (std::tolower(static_cast<unsigned char>(a[k])) != b[k]) return false;
    }
    return true;
  };
  if (iequals(s, "inf") || iequals(s, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (iequals(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // from_chars would take these as well; only plain decimal digits may start a number here.
  if (!(std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '.')) return syntax();
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (r.ptr != s.data() + s.size()) return syntax();
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow reads as the nearest value; only overflow is an error.
    const std::string copy(s);
    // from_chars leaves v untouched when out of range, so strtod decides: "1e-400" gives a value
    // near zero, "1e400" infinity and so an error. The copy supplies the terminator strtod needs.
    v = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(v)) return errors::Errorf("parsing \"{}\": value out of range", text);
  } else if (r.ec != std::errc()) {
    return syntax();
  }
  return negative ? -v : v;
}

// A value right after a key takes no comma, since the key already placed it. In {"a":1,"b":2} the
// first key sets the object's flag, 1 only clears after_key_, and the second key finds the flag
// set and writes the comma. At the top level nothing is written.
void JSONWriter::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_member_.empty()) {
    if (has_member_.back()) out_ += ',';
    has_member_.back() = true;
  }
}

void JSONWriter::BeginObject() {
  // Must run before the push, so that the comma and the flag belong to the enclosing container.
  BeforeValue();
  out_ += '{';
  has_member_.push_back(false);
}

void JSONWriter::EndObject() {
  // Needs an open container. The parent's flag was set at Begin, so nothing else has to be
  // updated.
  has_member_.pop_back();
  out_ += '}';
}

void JSONWriter::BeginArray() {
  BeforeValue();
  out_ += '[';
  has_member_.push_back(false);
}

void JSONWriter::EndArray() {
  has_member_.pop_back();
  out_ += ']';
}

void JSONWriter::Key(std::string_view k) {
  BeforeValue();
  AppendJSONString(out_, k, esc_);
  out_ += ':';
  after_key_ = true;
}

void JSONWriter::String(std::string_view s) {
  BeforeValue();
  AppendJSONString(out_, s, esc_);
}

void JSONWriter::Float64(double x) {
  BeforeValue();
  // A non-finite value records an error, and null fills its place so the text keeps its structure.
  if (!AppendFloat64(out_, x, exp_)) {
    SetError(errors::Errorf("unsupported value: {}", FormatFloatF(x)));
    out_ += "null";
  }
}

void JSONWriter::Float32(float x) {
  BeforeValue();
  if (!AppendFloat32(out_, x, exp_)) {
    SetError(errors::Errorf("unsupported value: {}", FormatFloatF(x)));
    out_ += "null";
  }
}

// Non-finite values become null here without an error being recorded.
void JSONWriter::ConfFloat64(double x) {
  BeforeValue();
  AppendConfFloat64(out_, x);
}

void JSONWriter::Int(int64_t v) {
  BeforeValue();
  AppendInt64(out_, v);
}

void JSONWriter::Uint(uint64_t v) {
  BeforeValue();
  AppendUint64(out_, v);
}

void JSONWriter::Bool(bool b) {
  BeforeValue();
  out_ += b ? "true" : "false";
}

void JSONWriter::Null() {
  BeforeValue();
  out_ += "null";
}

// The text is appended unchecked, so it must be one complete JSON value; an empty one would leave
// a comma or colon with nothing after it.
void JSONWriter::RawValue(std::string_view json) {
  BeforeValue();
  out_.append(json);
}

}  // namespace vontra::sdk::data
