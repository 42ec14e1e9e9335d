/*
 * Turns a log Value into JSON text appended to a caller's string. The strict and the lenient entry
 * point share one recursive Encode, which writes numbers and literals itself and sends strings,
 * object keys and formatted times through AppendJsonString, so escaping is decided in one place.
 * Strict encoding returns false on a non-finite float or too deep nesting, where lenient encoding
 * writes a quoted substitute. Text is appended as it is produced and not taken back, so after a
 * false return the string still ends in an unfinished piece of JSON.
 */
#include "sdk/backend/log/json_encoder.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

#include "sdk/backend/log/time_format.h"

namespace vontra::sdk::backend::log {
namespace {

// Errors may supply their own log form, which may hold errors again; this bounds the nesting.
constexpr int kMaxDepth = 64;

constexpr char kHex[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xf];
  out += kHex[(code >> 8) & 0xf];
  out += kHex[(code >> 4) & 0xf];
  out += kHex[code & 0xf];
}

// The length of the well-formed UTF-8 sequence at the start of `s` (whose first byte is >= 0x80),
// or 0 when it is not one.
std::size_t Utf8Length(std::string_view s) {
  // char may be signed, and without the cast a byte such as 0xe2 would compare as negative.
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // The bounds check comes first, so a sequence cut off by the end of `s` counts as malformed and
  // is not read past the end.
  auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xc0) == 0x80; };
  unsigned c = b(0);
  // The range starts at 0xc2 because 0xc0 and 0xc1 could only begin overlong forms of ASCII. Those
  // two, and a stray continuation byte (0x80 to 0xbf), fall through to the final return 0.
  if (c >= 0xc2 && c <= 0xdf) return cont(1) ? 2 : 0;
  if (c >= 0xe0 && c <= 0xef) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xe0 && b(1) < 0xa0) return 0;  // overlong
    if (c == 0xed && b(1) > 0x9f) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xf0 && c <= 0xf4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xf0 && b(1) < 0x90) return 0;  // overlong
    if (c == 0xf4 && b(1) > 0x8f) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// Bytes that end a run of plain text: control characters, the quote and backslash, the three
// HTML characters, and every byte of a multi-byte sequence (checked for UTF-8 and U+2028/9).
constexpr auto kStopTable = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c >= 0x80;
  }
  return t;
}();

bool NeedsEscape(unsigned char c) { return kStopTable[c]; }

// Shortest round-trip form; exponent notation only for very small or large magnitudes, with a
// negative exponent's leading zero dropped (1e-7, 1e+21).
void AppendFloat(std::string& out, double x) {
  // Large enough that the result needs no error check: fixed form is used only below 1e21, so at
  // most 21 integer digits, and down to 1e-6, where a few leading zeros precede at most 17 digits.
  char buf[64];
  double a = std::fabs(x);
  // Zero is kept out of the small range, or it would be written as 0e+00.
  bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, x,
                           exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::size_t n = static_cast<std::size_t>(res.ptr - buf);
  // to_chars writes at least two exponent digits. 1e-07 matches and becomes 1e-7, while 1e-10 and
  // 1e-100 do not match. Positive exponents start at 21 here and so have no leading zero.
  if (exponent && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    buf[n - 2] = buf[n - 1];
    --n;
  }
  out.append(buf, n);
}

template <typename T>
void AppendInteger(std::string& out, T n) {
  // A 64-bit integer takes at most 20 characters, sign included, so the conversion cannot run out
  // of room.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, res.ptr);
}

// Appends one value and recurses for list items, object members and the log form of errors. False
// means that encoding stopped midway, and each level passes it straight up.
bool Encode(std::string& out, const Value& value, bool lenient, int depth) {
  // The outermost value has depth 0, so a value at depth 64 is still written and one at depth 65
  // is not.
  if (depth > kMaxDepth) {
    if (!lenient) return false;
    AppendJsonString(out, "...");
    return true;
  }
  switch (value.kind()) {
    case Value::Kind::Null:
      out += "null";
      return true;
    case Value::Kind::Bool:
      out += value.AsBool() ? "true" : "false";
      return true;
    case Value::Kind::Int:
      AppendInteger(out, value.AsInt());
      return true;
    case Value::Kind::Uint:
      AppendInteger(out, value.AsUint());
      return true;
    case Value::Kind::Float: {
      double x = value.AsFloat();
      if (std::isfinite(x)) {
        AppendFloat(out, x);
        return true;
      }
      if (!lenient) return false;
      // JSON has no literal for these values, so they go out as strings.
      AppendJsonString(out, std::isnan(x) ? "NaN" : (x > 0 ? "+Inf" : "-Inf"));
      return true;
    }
    case Value::Kind::String:
      AppendJsonString(out, value.AsString());
      return true;
    case Value::Kind::Duration:
      AppendJsonString(out, FormatDuration(value.AsDuration()));
      return true;
    case Value::Kind::Time:
      AppendJsonString(out, FormatTime(value.AsTime()));
      return true;
    case Value::Kind::Error: {
      const errors::Error& err = value.AsError();
      if (!err) {
        out += "null";
        return true;
      }
      // The extra level matters even though no bracket is written: an error whose log form is
      // again an error would otherwise recurse without bound.
      if (const auto* own = dynamic_cast<const LogValuer*>(err.node())) {
        return Encode(out, own->LogValue(), lenient, depth + 1);
      }
      AppendJsonString(out, err.Message());
      return true;
    }
    case Value::Kind::List: {
      out += '[';
      bool first = true;
      for (const Value& item : value.AsList()) {
        if (!first) out += ',';
        first = false;
        if (!Encode(out, item, lenient, depth + 1)) return false;
      }
      out += ']';
      return true;
    }
    case Value::Kind::Object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.AsObject()) {
        if (!first) out += ',';
        first = false;
        AppendJsonString(out, key);
        out += ':';
        if (!Encode(out, item, lenient, depth + 1)) return false;
      }
      out += '}';
      return true;
    }
  }
  return false;
}

}  // namespace

// Copies text in runs: `run` marks where the pending plain bytes begin, and they are appended in
// one piece when a byte needs escaping or the input ends.
void AppendJsonString(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (!NeedsEscape(c)) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      std::size_t len = Utf8Length(s.substr(i));
      // U+2028 and U+2029 end a line in JavaScript source.
      bool separator = len == 3 && c == 0xe2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                       (static_cast<unsigned char>(s[i + 2]) & 0xfe) == 0xa8;
      // A well-formed character stays in the pending run and is copied unchanged.
      if (len != 0 && !separator) {
        i += len;
        continue;
      }
      out.append(s, run, i - run);
      if (separator) {
        // The last byte is 0xa8 or 0xa9, and its low bit selects U+2028 or U+2029.
        AppendUnicodeEscape(out, 0x2028 | (static_cast<unsigned char>(s[i + 2]) & 1));
        i += 3;
      } else {
        AppendUnicodeEscape(out, 0xfffd);
        // Only one byte is skipped, since the next may begin a valid character. A lone e2 82 at
        // the end therefore gives two replacement characters.
        i += 1;
      }
      run = i;
      continue;
    }
    out.append(s, run, i - run);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        AppendUnicodeEscape(out, c);
        break;
    }
    ++i;
    run = i;
  }
  // Copies the tail, which is the whole string when nothing needed escaping.
  out.append(s, run, s.size() - run);
  out += '"';
}

bool AppendJson(std::string& out, const Value& value) { return Encode(out, value, false, 0); }

void AppendJsonLenient(std::string& out, const Value& value) { Encode(out, value, true, 0); }

}  // namespace vontra::sdk::backend::log
