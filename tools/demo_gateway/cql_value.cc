/*
 * Converts parsed literals into typed stargate values, and offers the text parsers, formatters and
 * comparison that go with them. ValueFromTerm is the main path: it recurses through collections,
 * tuples and user types, and hands each basic type to BasicValue, which checks the literal's kind
 * and then calls the parser for that type. Parsers report bad input as an error Result, and the
 * first error abandons the whole value. CompareValues works on the finished values and relies on
 * the encodings chosen here, such as the biased date and the two's complement integers. Nothing
 * keeps state between calls.
 */
#include "tools/demo_gateway/cql_value.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "tools/demo_gateway/geometry_literal.h"

namespace vontra::tools::demo_gateway {
namespace {

namespace errors = sdk::errors;
using Basic = stargate::TypeSpec::Basic;

// Empty text counts as a failure, so a lone sign is rejected once its sign has been removed.
bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Magnitude of a digit string as big-endian bytes without leading zeros (empty for zero).
std::vector<std::uint8_t> MagnitudeFromDigits(std::string_view digits) {
  // Each digit multiplies the number so far by ten and adds itself, working from the last byte to
  // the first. For "300" the bytes go 03, then 1E, then 01 2C, because 30 * 10 = 0x12C leaves 2C
  // and carries 1.
  std::vector<std::uint8_t> mag;
  for (char c : digits) {
    unsigned carry = static_cast<unsigned>(c - '0');
    for (auto it = mag.rbegin(); it != mag.rend(); ++it) {
      unsigned v = *it * 10u + carry;
      *it = static_cast<std::uint8_t>(v & 0xFF);
      carry = v >> 8;
    }
    // What is left of the carry becomes a new leading byte. This is also how the first nonzero
    // digit gets in, as the vector starts empty.
    while (carry > 0) {
      mag.insert(mag.begin(), static_cast<std::uint8_t>(carry & 0xFF));
      carry >>= 8;
    }
  }
  while (!mag.empty() && mag.front() == 0) mag.erase(mag.begin());
  return mag;
}

// Gives the shortest big-endian form whose top bit still shows the sign: 127 is 7F, 128 needs a
// padding byte and is 00 80, -128 is 80, and -129 is FF 7F. The magnitude must have no leading
// zeros, as MagnitudeFromDigits leaves it.
std::string TwosComplement(bool negative, std::vector<std::uint8_t> mag) {
  // Zero is one zero byte, not an empty string, and "-0" ends up here too. The code below relies
  // on mag.front() existing.
  if (mag.empty()) return std::string(1, '\0');
  if (!negative) {
    if (mag.front() & 0x80) mag.insert(mag.begin(), 0);
    return std::string(mag.begin(), mag.end());
  }
  // Negation is inverting the bits and adding one. For -256 the magnitude 01 00 becomes FE FF, and
  // then FF 00 after the increment.
  for (auto& b : mag) b = static_cast<std::uint8_t>(~b);
  for (auto it = mag.rbegin(); it != mag.rend(); ++it) {
    // A byte that wraps to zero passes the carry on to the next higher byte; the first one that
    // does not wrap ends the addition.
    if (++*it != 0) break;
  }
  // The top bit was lost, so a sign byte is added: -255 has magnitude FF, which becomes 01 and
  // then FF 01.
  if (!(mag.front() & 0x80)) mag.insert(mag.begin(), 0xFF);
  while (mag.size() > 1 && mag[0] == 0xFF && (mag[1] & 0x80)) mag.erase(mag.begin());
  return std::string(mag.begin(), mag.end());
}

// The value of big-endian two's complement bytes, approximately.
long double ApproxTwosComplement(std::string_view bytes) {
  if (bytes.empty()) return 0;
  long double v = 0;
  const bool negative = static_cast<std::uint8_t>(bytes[0]) & 0x80;
  for (char c : bytes) {
    auto b = static_cast<std::uint8_t>(c);
    // For a negative number the inverted bytes add up to one less than its magnitude, which the
    // return makes good. FF 00 inverts to 00 FF, so v is 255 and the result is -256.
    v = v * 256 + (negative ? static_cast<std::uint8_t>(~b) : b);
  }
  return negative ? -(v + 1) : v;
}

// Takes only plain digits, so "1.5" and "1e3" are invalid literals, not values to round. The
// bounds are inclusive, and the sign comes from t.negative, not from the text.
errors::Result<std::int64_t> IntegerFromTerm(const Term& t, std::int64_t min, std::int64_t max,
                                             std::string_view type_name) {
  if (t.kind != Term::Kind::Number || !AllDigits(t.text)) {
    return errors::Errorf("invalid {} literal", type_name);
  }
  // 128 bits hold the magnitude of the smallest int64, 9223372036854775808, which does not fit a
  // positive int64. It can then be negated and compared without overflow.
  unsigned __int128 mag = 0;
  for (char c : t.text) {
    mag = mag * 10 + static_cast<unsigned>(c - '0');
    // Stopping just past 2^64 keeps a very long literal from wrapping the accumulator. The same
    // test below then reports it as out of range.
    if (mag > (static_cast<unsigned __int128>(1) << 64)) break;
  }
  const __int128 v = t.negative ? -static_cast<__int128>(mag) : static_cast<__int128>(mag);
  if (mag > (static_cast<unsigned __int128>(1) << 64) || v < min || v > max) {
    return errors::Errorf("{}{} is out of range for type {}", t.negative ? "-" : "", t.text, type_name);
  }
  return static_cast<std::int64_t>(v);
}

errors::Result<double> FloatFromTerm(const Term& t) {
  // NaN and infinity arrive as names, not numbers, and match only in lower case. A minus sign
  // counts for infinity and is ignored for NaN.
  if (t.kind == Term::Kind::Name && (t.text == "nan" || t.text == "infinity")) {
    if (t.text == "nan") return std::numeric_limits<double>::quiet_NaN();
    return t.negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (t.kind != Term::Kind::Number) return errors::New("invalid floating point literal");
  const std::string text = (t.negative ? "-" : "") + t.text;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot use, so anything left over means the literal was
  // malformed.
  if (end != text.c_str() + text.size()) return errors::New("invalid floating point literal");
  return v;
}

// Two digits make one byte, first digit high: "0aff" gives 0A FF. Empty input gives an empty blob.
errors::Result<std::string> HexBytes(std::string_view hex) {
  if (hex.size() % 2 != 0) return errors::New("a blob literal needs an even number of hex digits");
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned v = 0;
    std::from_chars(hex.data() + i, hex.data() + i + 2, v, 16);
    out.push_back(static_cast<char>(v));
  }
  return out;
}

// Converts one non-null literal. Kinds are not coerced into one another: a number is refused for
// text, and a quoted number is refused for int. Null must be dealt with beforehand, as
// ValueFromTerm does.
errors::Result<stargate::Value> BasicValue(const Term& t, Basic basic) {
  stargate::Value v;
  switch (basic) {
    case stargate::TypeSpec::ASCII:
    case stargate::TypeSpec::TEXT:
    case stargate::TypeSpec::VARCHAR:
      if (t.kind != Term::Kind::String) return errors::New("invalid string literal");
      // Only ASCII limits the characters; text and varchar take the string as it is.
      if (basic == stargate::TypeSpec::ASCII &&
          std::any_of(t.text.begin(), t.text.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; })) {
        return errors::New("invalid ASCII character in string literal");
      }
      v.set_string(t.text);
      return v;
    case stargate::TypeSpec::BIGINT:
    case stargate::TypeSpec::COUNTER: {
      auto n = IntegerFromTerm(t, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                               basic == stargate::TypeSpec::BIGINT ? "bigint" : "counter");
      if (!n.ok()) return n.error();
      v.set_int_(*n);
      return v;
    }
    case stargate::TypeSpec::INT:
    case stargate::TypeSpec::SMALLINT:
    case stargate::TypeSpec::TINYINT: {
      const int bits = basic == stargate::TypeSpec::INT ? 32 : basic == stargate::TypeSpec::SMALLINT ? 16 : 8;
      // The largest value is 2^(bits-1) - 1, and the smallest is one further below zero: for
      // tinyint, 127 and -128. The shift is done in 64 bits so that it cannot overflow for int.
      const std::int64_t max = (std::int64_t{1} << (bits - 1)) - 1;
      auto n = IntegerFromTerm(t, -max - 1, max, bits == 32 ? "int" : bits == 16 ? "smallint" : "tinyint");
      if (!n.ok()) return n.error();
      v.set_int_(*n);
      return v;
    }
    case stargate::TypeSpec::FLOAT:
    case stargate::TypeSpec::DOUBLE: {
      auto d = FloatFromTerm(t);
      if (!d.ok()) return d.error();
      if (basic == stargate::TypeSpec::FLOAT) {
        v.set_float_(static_cast<float>(*d));
      } else {
        v.set_double_(*d);
      }
      return v;
    }
    case stargate::TypeSpec::BOOLEAN:
      if (t.kind != Term::Kind::Boolean) return errors::New("invalid boolean literal");
      v.set_boolean(t.text == "true");
      return v;
    case stargate::TypeSpec::BLOB:
    case stargate::TypeSpec::CUSTOM: {
      if (t.kind != Term::Kind::Blob) return errors::New("invalid blob literal");
      auto bytes = HexBytes(t.text);
      if (!bytes.ok()) return bytes.error();
      v.set_bytes(*bytes);
      return v;
    }
    case stargate::TypeSpec::TIMESTAMP: {
      // A number is already milliseconds since the epoch and is stored unchanged; only a string
      // goes through the date parser.
      if (t.kind == Term::Kind::Number) {
        auto n = IntegerFromTerm(t, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                                 "timestamp");
        if (!n.ok()) return n.error();
        v.set_int_(*n);
        return v;
      }
      if (t.kind != Term::Kind::String) return errors::New("invalid timestamp literal");
      auto ms = ParseTimestamp(t.text);
      if (!ms.ok()) return ms.error();
      v.set_int_(*ms);
      return v;
    }
    case stargate::TypeSpec::DATE: {
      // A number is taken as the wire value itself, with 1970-01-01 at 2^31, so it is not shifted
      // as a parsed date is. That is why the range starts at 0 and ends at the uint32 maximum.
      if (t.kind == Term::Kind::Number) {
        auto n = IntegerFromTerm(t, 0, std::numeric_limits<std::uint32_t>::max(), "date");
        if (!n.ok()) return n.error();
        v.set_date(static_cast<std::uint32_t>(*n));
        return v;
      }
      if (t.kind != Term::Kind::String) return errors::New("invalid date literal");
      auto d = ParseDate(t.text);
      if (!d.ok()) return d.error();
      v.set_date(*d);
      return v;
    }
    case stargate::TypeSpec::TIME: {
      if (t.kind == Term::Kind::Number) {
        // The bound is the last nanosecond of a day: 86,400 seconds times 10^9, minus one.
        auto n = IntegerFromTerm(t, 0, 86'399'999'999'999, "time");
        if (!n.ok()) return n.error();
        v.set_time(static_cast<std::uint64_t>(*n));
        return v;
      }
      if (t.kind != Term::Kind::String) return errors::New("invalid time literal");
      auto ns = ParseTime(t.text);
      if (!ns.ok()) return ns.error();
      v.set_time(*ns);
      return v;
    }
    case stargate::TypeSpec::UUID:
    case stargate::TypeSpec::TIMEUUID: {
      if (t.kind != Term::Kind::Uuid) return errors::New("invalid UUID literal");
      auto bytes = ParseUuid(t.text);
      if (!bytes.ok()) return bytes.error();
      // The high four bits of byte 6 hold the UUID's version. ParseUuid has returned 16 bytes by
      // now, so the index is in range.
      if (basic == stargate::TypeSpec::TIMEUUID && (static_cast<std::uint8_t>((*bytes)[6]) >> 4) != 1) {
        return errors::New("a timeuuid must be a version 1 UUID");
      }
      v.mutable_uuid()->set_value(*bytes);
      return v;
    }
    case stargate::TypeSpec::INET: {
      if (t.kind != Term::Kind::String) return errors::New("invalid inet literal");
      auto bytes = ParseInet(t.text);
      if (!bytes.ok()) return bytes.error();
      v.mutable_inet()->set_value(*bytes);
      return v;
    }
    case stargate::TypeSpec::VARINT: {
      if (t.kind != Term::Kind::Number || !AllDigits(t.text)) return errors::New("invalid varint literal");
      // There is no range check, since a varint grows with its digits. The sign is passed apart
      // from the digits.
      v.mutable_varint()->set_value(TwosComplement(t.negative, MagnitudeFromDigits(t.text)));
      return v;
    }
    case stargate::TypeSpec::DURATION: {
      if (t.kind != Term::Kind::Duration) return errors::New("invalid duration literal");
      auto d = ParseDuration(t.text, t.negative);
      if (!d.ok()) return d.error();
      *v.mutable_duration() = *d;
      return v;
    }
    case stargate::TypeSpec::LINESTRING:
    case stargate::TypeSpec::POINT:
    case stargate::TypeSpec::POLYGON: {
      if (t.kind != Term::Kind::String) return errors::New("invalid geometry literal: expected its well-known text");
      auto bytes = WellKnownBinaryFromText(t.text, basic);
      if (!bytes.ok()) return bytes.error();
      // Geometry is stored as bytes like a blob, which is why CompareValues treats it in its
      // default case.
      v.set_bytes(*bytes);
      return v;
    }
    case stargate::TypeSpec::DECIMAL: {
      if (t.kind != Term::Kind::Number) return errors::New("invalid decimal literal");
      // DecimalFromText reads signed text, so the sign that the term keeps apart is put back in
      // front.
      auto d = DecimalFromText((t.negative ? "-" : "") + t.text);
      if (!d.ok()) return d.error();
      *v.mutable_decimal() = *d;
      return v;
    }
    default:
      break;
  }
  return errors::New("unsupported type");
}

}  // namespace

// Null is accepted for every type and at every depth, because elements come back through this
// function. The type must carry its element types: at() throws when they are missing.
errors::Result<stargate::Value> ValueFromTerm(const Term& term, const CqlType& type) {
  if (term.kind == Term::Kind::Null) return NullValue();
  stargate::Value v;
  switch (type.kind) {
    case CqlType::Kind::Basic:
      return BasicValue(term, type.basic);
    case CqlType::Kind::List:
    case CqlType::Kind::Set: {
      const bool list = type.kind == CqlType::Kind::List;
      // Empty braces hold neither items nor entries, so the literal alone does not tell a set from
      // a map. They are accepted here for a list too, and give an empty collection.
      const bool empty_braces = term.kind == Term::Kind::Braces && term.items.empty() && term.entries.empty();
      if (!empty_braces && term.kind != (list ? Term::Kind::List : Term::Kind::Braces)) {
        return errors::Errorf("invalid {} literal", list ? "list" : "set");
      }
      // Entries are key and value pairs, so {1: 2} is refused for a set.
      if (!term.entries.empty()) return errors::New("invalid set literal");
      // Calling mutable_collection before the loop selects that member even when there are no
      // elements. Without it an empty collection would be an unset value, which IsNull takes for
      // null.
      auto* c = v.mutable_collection();
      for (const Term& item : term.items) {
        auto e = ValueFromTerm(item, type.params.at(0));
        if (!e.ok()) return e.error();
        *c->add_elements() = std::move(*e);
      }
      return v;
    }
    case CqlType::Kind::Map: {
      if (term.kind != Term::Kind::Braces || !term.items.empty()) return errors::New("invalid map literal");
      // A map is sent as one flat list with keys and values in turn: {'a': 1, 'b': 2} becomes the
      // four elements 'a', 1, 'b', 2. Both halves are converted before either is added, so the
      // list keeps its pairs.
      auto* c = v.mutable_collection();
      for (const auto& [key, value] : term.entries) {
        auto k = ValueFromTerm(key, type.params.at(0));
        if (!k.ok()) return k.error();
        auto val = ValueFromTerm(value, type.params.at(1));
        if (!val.ok()) return val.error();
        *c->add_elements() = std::move(*k);
        *c->add_elements() = std::move(*val);
      }
      return v;
    }
    case CqlType::Kind::Tuple: {
      // The sizes must match exactly, which also makes indexing params in the loop below valid.
      if (term.kind != Term::Kind::Tuple || term.items.size() != type.params.size()) {
        return errors::Errorf("invalid tuple literal: expected {} elements", type.params.size());
      }
      auto* c = v.mutable_collection();
      for (std::size_t i = 0; i < term.items.size(); ++i) {
        auto e = ValueFromTerm(term.items[i], type.params[i]);
        if (!e.ok()) return e.error();
        *c->add_elements() = std::move(*e);
      }
      return v;
    }
    case CqlType::Kind::Udt: {
      if (term.kind != Term::Kind::Braces || !term.items.empty()) {
        return errors::Errorf("invalid literal for type {}", type.udt_name);
      }
      // As with collections, this selects the member even for {}. Fields the literal leaves out
      // are simply absent from the result, and a field given twice keeps its last value.
      auto* fields = v.mutable_udt()->mutable_fields();
      for (const auto& [key, value] : term.entries) {
        // Field names are bare names, so a quoted key such as {'street': 'x'} is refused. This is
        // what sets a user type's literal apart from a map with text keys.
        if (key.kind != Term::Kind::Name) return errors::Errorf("invalid literal for type {}", type.udt_name);
        auto it =
            std::find_if(type.fields.begin(), type.fields.end(), [&](const auto& f) { return f.first == key.text; });
        if (it == type.fields.end()) {
          return errors::Errorf("unknown field {} in value of type {}", key.text, type.udt_name);
        }
        auto e = ValueFromTerm(value, it->second);
        if (!e.ok()) return e.error();
        (*fields)[key.text] = std::move(*e);
      }
      return v;
    }
  }
  return errors::New("unsupported type");
}

// Takes an optional plus or minus sign and then digits only, of any length.
errors::Result<std::string> TwosComplementFromText(std::string_view text) {
  const bool negative = !text.empty() && text[0] == '-';
  if (negative || (!text.empty() && text[0] == '+')) text.remove_prefix(1);
  if (!AllDigits(text)) return errors::New("invalid integer text");
  return TwosComplement(negative, MagnitudeFromDigits(text));
}

// Splits the text into an unscaled integer and a scale, the value being integer * 10^-scale. For
// "-12.50e1" the digits are 1250, two of them after the point; the exponent lowers the scale from
// 2 to 1, so the result is -1250 * 10^-1 = -125.0. Trailing zeros are kept.
errors::Result<stargate::Decimal> DecimalFromText(std::string_view text) {
  const bool negative = !text.empty() && text[0] == '-';
  if (negative || (!text.empty() && text[0] == '+')) text.remove_prefix(1);
  std::int64_t exponent = 0;
  if (auto e = text.find_first_of("eE"); e != std::string_view::npos) {
    std::string_view exp = text.substr(e + 1);
    bool exp_negative = false;
    if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) {
      exp_negative = exp[0] == '-';
      exp.remove_prefix(1);
    }
    // Nine digits at most keep stoll from throwing, and leave the scale arithmetic far inside 64
    // bits.
    if (!AllDigits(exp) || exp.size() > 9) return errors::New("invalid decimal text");
    exponent = std::stoll(std::string(exp)) * (exp_negative ? -1 : 1);
    text = text.substr(0, e);
  }
  std::string digits;
  std::int64_t scale = 0;
  if (auto dot = text.find('.'); dot != std::string_view::npos) {
    digits = std::string(text.substr(0, dot)) + std::string(text.substr(dot + 1));
    scale = static_cast<std::int64_t>(text.size() - dot - 1);
  } else {
    digits = std::string(text);
  }
  // Checking the joined digits lets "5." and ".5" through but refuses "." alone. A second point
  // stays in the digits and fails here as well.
  if (!AllDigits(digits)) return errors::New("invalid decimal text");
  scale -= exponent;
  if (scale < std::numeric_limits<std::int32_t>::min() || scale > std::numeric_limits<std::int32_t>::max()) {
    return errors::New("decimal scale out of range");
  }
  stargate::Decimal d;
  // The scale field is unsigned, so a negative scale is stored as its 32-bit pattern: "1e3" has
  // scale -3. Readers must cast it back to int32, as CompareValues does.
  d.set_scale(static_cast<std::uint32_t>(static_cast<std::int32_t>(scale)));
  d.set_value(TwosComplement(negative, MagnitudeFromDigits(digits)));
  return d;
}

// Days since 1970-01-01 in the Gregorian calendar, negative before it. The date must be valid
// already; ReadCivilDate checks it with ValidDay.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day falls at the end. 1970-01-01 is thus day 306 of year 1969.
  y -= m <= 2;
  // Eras are blocks of 400 years, or 146097 days. Integer division rounds toward zero, so 399 is
  // subtracted first for negative years: year -1 falls in era -1, and yoe stays within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 this is 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Shifts day 0 to 2^31, so that dates before 1970 stay positive: the day before is 2147483647.
// Unsigned order is then date order.
std::uint32_t DateWireValue(std::int64_t days) { return static_cast<std::uint32_t>(days + (std::int64_t{1} << 31)); }

namespace {

// Reads exactly `width` digits at `pos`.
bool ReadDigits(std::string_view s, std::size_t& pos, int width, int* out) {
  // On failure neither pos nor *out has changed.
  if (pos + width > s.size()) return false;
  int v = 0;
  for (int i = 0; i < width; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  pos += width;
  *out = v;
  return true;
}

// Moves on only when the character matches, so it serves both for required characters and, with
// its result ignored, for optional ones.
bool Expect(std::string_view s, std::size_t& pos, char c) {
  if (pos < s.size() && s[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

bool ValidDay(std::int64_t y, int m, int d) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked first because it indexes kDays below.
  if (m < 1 || m > 12 || d < 1) return false;
  // Century years are leap only when divisible by 400: 2000 has a 29 February, 1900 does not.
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// Stops right after the day and leaves pos there, so the caller decides whether more text may
// follow.
bool ReadCivilDate(std::string_view s, std::size_t& pos, std::int64_t* days) {
  int y = 0, m = 0, d = 0;
  if (!ReadDigits(s, pos, 4, &y) || !Expect(s, pos, '-') || !ReadDigits(s, pos, 2, &m) || !Expect(s, pos, '-') ||
      !ReadDigits(s, pos, 2, &d) || !ValidDay(y, m, d)) {
    return false;
  }
  *days = DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
  return true;
}

// hh:mm[:ss[.fraction]] as nanoseconds.
bool ReadClock(std::string_view s, std::size_t& pos, bool seconds_required, std::int64_t* ns) {
  int h = 0, mi = 0, sec = 0;
  if (!ReadDigits(s, pos, 2, &h) || !Expect(s, pos, ':') || !ReadDigits(s, pos, 2, &mi)) return false;
  std::int64_t frac = 0;
  if (Expect(s, pos, ':')) {
    if (!ReadDigits(s, pos, 2, &sec)) return false;
    if (Expect(s, pos, '.')) {
      int digits = 0;
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        // Digits after the ninth are consumed but dropped, so the fraction is cut to nanoseconds,
        // not rounded.
        if (digits < 9) frac = frac * 10 + (s[pos] - '0');
        ++digits;
        ++pos;
      }
      if (digits == 0) return false;
      // Scales a short fraction up to nanoseconds: ".5" gives 5, multiplied by ten eight times, or
      // 500,000,000.
      for (int i = digits; i < 9; ++i) frac *= 10;
    }
  } else if (seconds_required) {
    return false;
  }
  // Two digits can reach 99, so the ranges are checked here. 24:00 and a leap second of 60 are
  // refused.
  if (h > 23 || mi > 59 || sec > 59) return false;
  *ns = ((h * 60 + mi) * 60 + sec) * 1'000'000'000LL + frac;
  return true;
}

}  // namespace

errors::Result<std::uint32_t> ParseDate(std::string_view text) {
  std::size_t pos = 0;
  std::int64_t days = 0;
  if (!ReadCivilDate(text, pos, &days) || pos != text.size()) {
    return errors::Errorf("unable to coerce '{}' to a formatted date (yyyy-mm-dd)", text);
  }
  return DateWireValue(days);
}

// Reads a date, then an optional clock time and an optional zone, and returns milliseconds since
// the epoch. Without a time it is midnight, and without a zone it is UTC. A zone may follow the
// date directly.
errors::Result<std::int64_t> ParseTimestamp(std::string_view text) {
  const auto bad = [&] { return errors::Errorf("unable to parse a date from '{}'", text); };
  std::size_t pos = 0;
  std::int64_t days = 0;
  if (!ReadCivilDate(text, pos, &days)) return bad();
  std::int64_t ns = 0;
  if (pos < text.size() && (text[pos] == 'T' || text[pos] == ' ')) {
    ++pos;
    if (!ReadClock(text, pos, false, &ns)) return bad();
  }
  std::int64_t offset_minutes = 0;
  if (pos < text.size()) {
    if (text[pos] == 'Z' || text[pos] == 'z') {
      ++pos;
    } else if (text[pos] == '+' || text[pos] == '-') {
      const int sign = text[pos++] == '-' ? -1 : 1;
      int oh = 0, om = 0;
      if (!ReadDigits(text, pos, 2, &oh)) return bad();
      // The colon is optional, so +02:30 and +0230 mean the same; the result is ignored on
      // purpose.
      Expect(text, pos, ':');
      if (!ReadDigits(text, pos, 2, &om)) return bad();
      offset_minutes = sign * (oh * 60 + om);
    }
  }
  if (pos != text.size()) return bad();
  // The text gives local time, so the offset is subtracted to reach UTC: 1970-01-01T02:00+02:00 is
  // 7,200,000 - 120 * 60,000 = 0. Digits finer than a millisecond are dropped.
  return days * 86'400'000 + ns / 1'000'000 - offset_minutes * 60'000;
}

errors::Result<std::uint64_t> ParseTime(std::string_view text) {
  std::size_t pos = 0;
  std::int64_t ns = 0;
  if (!ReadClock(text, pos, true, &ns) || pos != text.size()) {
    return errors::Errorf("unable to coerce '{}' to a formatted time (hh:mm:ss[.fffffffff])", text);
  }
  return static_cast<std::uint64_t>(ns);
}

// Adds up number and unit pairs, in any order and with repeats allowed. "1y2mo3h" gives 14 months,
// 0 days and 10,800,000,000,000 nanoseconds. Months, days and nanoseconds stay apart because
// neither a month nor a day has a fixed length.
errors::Result<stargate::Duration> ParseDuration(std::string_view text, bool negative) {
  const auto bad = [&] { return errors::Errorf("invalid duration literal '{}'", text); };
  struct Unit {
    std::string_view name;
    std::int64_t months, days, nanos;
  };
  // The first matching prefix wins, so "mo" and "ms" must stand before "m". Otherwise "1mo" would
  // be read as one minute and fail on the "o".
  static constexpr Unit kUnits[] = {
      {"mo", 1, 0, 0},
      {"ms", 0, 0, 1'000'000},
      {"us", 0, 0, 1'000},
      {"ns", 0, 0, 1},
      {"y", 12, 0, 0},
      {"w", 0, 7, 0},
      {"d", 0, 1, 0},
      {"h", 0, 0, 3'600'000'000'000},
      {"m", 0, 0, 60'000'000'000},
      {"s", 0, 0, 1'000'000'000},
  };
  std::int64_t months = 0, days = 0, nanos = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::int64_t n = 0;
    const std::size_t digits = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (__builtin_mul_overflow(n, 10, &n) || __builtin_add_overflow(n, text[pos] - '0', &n)) return bad();
      ++pos;
    }
    // Each unit needs a number of its own, so "h" alone fails. A number without a unit fails just
    // below.
    if (pos == digits) return bad();
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
      if (text.substr(pos).starts_with(u.name)) {
        unit = &u;
        break;
      }
    }
    if (unit == nullptr) return bad();
    pos += unit->name.size();
    std::int64_t add = 0;
    if (__builtin_mul_overflow(n, unit->months, &add) || __builtin_add_overflow(months, add, &months) ||
        __builtin_mul_overflow(n, unit->days, &add) || __builtin_add_overflow(days, add, &days) ||
        __builtin_mul_overflow(n, unit->nanos, &add) || __builtin_add_overflow(nanos, add, &nanos)) {
      return bad();
    }
  }
  // pos is still 0 only for empty text. The sums cannot be negative here, so the upper limits are
  // enough, and negating them below cannot overflow.
  if (pos == 0 || months > std::numeric_limits<std::int32_t>::max() ||
      days > std::numeric_limits<std::int32_t>::max()) {
    return bad();
  }
  stargate::Duration d;
  d.set_months(static_cast<std::int32_t>(negative ? -months : months));
  d.set_days(static_cast<std::int32_t>(negative ? -days : days));
  d.set_nanos(negative ? -nanos : nanos);
  return d;
}

errors::Result<std::string> ParseUuid(std::string_view text) {
  std::string hex;
  for (char c : text) {
    if (c != '-') hex.push_back(c);
  }
  // 36 characters of which 32 are not dashes means exactly four dashes, and 16 bytes once decoded.
  if (text.size() != 36 || hex.size() != 32) return errors::Errorf("invalid UUID '{}'", text);
  return HexBytes(hex);
}

std::string FormatUuid(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the usual groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    auto b = static_cast<std::uint8_t>(bytes[i]);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

errors::Result<std::string> ParseInet(std::string_view text) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string s(text);
  unsigned char buf[16];
  if (inet_pton(AF_INET, s.c_str(), buf) == 1) return std::string(reinterpret_cast<char*>(buf), 4);
  if (inet_pton(AF_INET6, s.c_str(), buf) == 1) return std::string(reinterpret_cast<char*>(buf), 16);
  return errors::Errorf("unable to make an inet address from '{}'", text);
}

stargate::Value NullValue() {
  stargate::Value v;
  // Selects the null member explicitly, so the value differs on the wire from one where nothing
  // was set.
  v.mutable_null();
  return v;
}

// An explicit null, an unset marker and a value with no member chosen all count as null.
bool IsNull(const stargate::Value& v) {
  return v.inner_case() == stargate::Value::kNull || v.inner_case() == stargate::Value::kUnset ||
         v.inner_case() == stargate::Value::INNER_NOT_SET;
}

// Returns -1, 0 or 1. Both values must have been built for this type, since the type alone decides
// which member is read.
int CompareValues(const stargate::Value& a, const stargate::Value& b, const CqlType& type) {
  const bool an = IsNull(a);
  const bool bn = IsNull(b);
  // Nulls sort before everything else and equal each other.
  if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
  auto cmp = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  if (type.kind == CqlType::Kind::Basic) {
    switch (type.basic) {
      case stargate::TypeSpec::BIGINT:
      case stargate::TypeSpec::COUNTER:
      case stargate::TypeSpec::INT:
      case stargate::TypeSpec::SMALLINT:
      case stargate::TypeSpec::TINYINT:
      case stargate::TypeSpec::TIMESTAMP:
        return cmp(a.int_(), b.int_());
      case stargate::TypeSpec::FLOAT:
        return cmp(a.float_(), b.float_());
      case stargate::TypeSpec::DOUBLE:
        return cmp(a.double_(), b.double_());
      case stargate::TypeSpec::BOOLEAN:
        return cmp(a.boolean(), b.boolean());
      case stargate::TypeSpec::ASCII:
      case stargate::TypeSpec::TEXT:
      case stargate::TypeSpec::VARCHAR:
        // std::string compares bytes as unsigned, so UTF-8 text sorts by code point and not by any
        // language's rules.
        return a.string().compare(b.string()) < 0 ? -1 : (a.string() == b.string() ? 0 : 1);
      case stargate::TypeSpec::DATE:
        return cmp(a.date(), b.date());
      case stargate::TypeSpec::TIME:
        return cmp(a.time(), b.time());
      case stargate::TypeSpec::UUID:
      case stargate::TypeSpec::TIMEUUID:
        return cmp(a.uuid().value(), b.uuid().value());
      case stargate::TypeSpec::INET:
        return cmp(a.inet().value(), b.inet().value());
      case stargate::TypeSpec::VARINT:
        return cmp(ApproxTwosComplement(a.varint().value()), ApproxTwosComplement(b.varint().value()));
      case stargate::TypeSpec::DURATION: {
        const auto& x = a.duration();
        const auto& y = b.duration();
        // The larger unit decides first, with no conversion between units: 1mo sorts after 40d.
        if (x.months() != y.months()) return cmp(x.months(), y.months());
        if (x.days() != y.days()) return cmp(x.days(), y.days());
        return cmp(x.nanos(), y.nanos());
      }
      case stargate::TypeSpec::DECIMAL: {
        // Casting the scale through int32 restores its sign. "1e3" stores -3 as 4294967293;
        // without the cast the power would be 10^-4294967293 instead of 10^3.
        auto value = [](const stargate::Decimal& d) {
          return ApproxTwosComplement(d.value()) *
                 std::pow(10.0L, -static_cast<long double>(static_cast<std::int32_t>(d.scale())));
        };
        return cmp(value(a.decimal()), value(b.decimal()));
      }
      default:
        return cmp(a.bytes(), b.bytes());
    }
  }
  return cmp(a.SerializeAsString(), b.SerializeAsString());
}

}  // namespace vontra::tools::demo_gateway
