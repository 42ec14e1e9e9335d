/*
 * Maps field types to their item names, nullable twins and schema tags, and converts times to and
 * from RFC 3339 text. The type functions rest on the numbering from 1 to 30: it indexes the name
 * table, and odd or even tells plain from nullable. The time functions split a signed count of
 * nanoseconds since the epoch into days and seconds of the day, with two helpers converting
 * between day numbers and calendar dates.
 */
#include "sdk/data/field_type.h"

#include <array>
#include <charconv>
#include <cstdio>

#include <fmt/format.h>

namespace vontra::sdk::data {
namespace {

// Indexed by the FieldType value, so the order must follow the enumeration; slot 0 only keeps the
// others aligned.
constexpr std::array<std::string_view, 31> kItemTypes = {
    "",        "int8",      "*int8",      "int16",           "*int16",           "int32",  "*int32",  "int64",
    "*int64",  "uint8",     "*uint8",     "uint16",          "*uint16",          "uint32", "*uint32", "uint64",
    "*uint64", "float32",   "*float32",   "float64",         "*float64",         "string", "*string", "bool",
    "*bool",   "time.Time", "*time.Time", "json.RawMessage", "*json.RawMessage", "enum",   "*enum",
};

// Must run before the parity arithmetic of the twin functions: without it 0, being even, would
// pass as a nullable type.
void CheckValid(FieldType t) {
  if (!IsValidFieldType(t)) throw std::invalid_argument("unsupported vector ptype: " + String(t));
}

}  // namespace

std::string_view ItemTypeString(FieldType t) {
  return IsValidFieldType(t) ? kItemTypes[t] : "invalid/unsupported type";
}

std::string String(FieldType t) {
  if (t <= 0) return "invalid/unsupported";
  return "[]" + std::string(ItemTypeString(t));
}

std::pair<FieldType, bool> FieldTypeFromItemTypeString(std::string_view text) {
  for (int t = 1; t <= 30; ++t) {
    if (kItemTypes[t] == text) return {static_cast<FieldType>(t), true};
  }
  // The aliases are tried only after the table and yield plain types; "*float" has no alias and
  // falls through to false.
  if (text == "int") return {FieldTypeInt64, true};
  if (text == "boolean") return {FieldTypeBool, true};
  if (text == "float" || text == "double") return {FieldTypeFloat64, true};
  return {FieldTypeNullableString, false};
}

errors::Result<FieldType> ParseFieldType(std::string_view text) {
  auto [t, ok] = FieldTypeFromItemTypeString(text);
  if (!ok) return errors::Errorf("unknown field type: {}", text);
  return t;
}

FieldType NullableType(FieldType t) {
  CheckValid(t);
  return t % 2 == 0 ? t : static_cast<FieldType>(t + 1);
}

FieldType NonNullableType(FieldType t) {
  CheckValid(t);
  return t % 2 == 1 ? t : static_cast<FieldType>(t - 1);
}

bool IsNullable(FieldType t) { return NullableType(t) == t; }

std::string_view JSONSchemaType(FieldType t) {
  if (IsNumeric(t)) return "number";
  switch (t) {
    case FieldTypeString:
    case FieldTypeNullableString:
      return "string";
    case FieldTypeBool:
    case FieldTypeNullableBool:
      return "boolean";
    case FieldTypeTime:
    case FieldTypeNullableTime:
      return "time";
    case FieldTypeJSON:
    case FieldTypeNullableJSON:
      return "other";
    case FieldTypeEnum:
    case FieldTypeNullableEnum:
      return "enum";
    default:
      return "";
  }
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so a leap day comes last and the month formula needs no leap case;
  // January and February belong to the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the shifted year is 1969: era 4, yoe 369, doy 306, doe 135080, and 584388 +
  // 135080 - 719468 gives 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  // Subtracting 146096 turns truncating division into floor division for negative z, which keeps
  // doe in 0 to 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp + (mp < 10 ? 3 : -9);
  y += m <= 2;
}

}  // namespace

std::string FormatRFC3339Nano(Time t) {
  constexpr int64_t kNsPerSec = 1'000'000'000;
  int64_t sec = t.unix_nanos / kNsPerSec;
  int64_t ns = t.unix_nanos % kNsPerSec;
  // Division truncates toward zero, so times before the epoch borrow a second here and a day
  // below: -1 ns becomes second -1 with 999999999 ns, then day -1 with second 86399, which prints
  // as 1969-12-31T23:59:59.999999999Z.
  if (ns < 0) {
    ns += kNsPerSec;
    --sec;
  }
  int64_t days = sec / 86400;
  int64_t rem = sec % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  std::string out =
      fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", y, m, d, rem / 3600, rem / 60 % 60, rem % 60);
  if (ns != 0) {
    // Padding to nine digits keeps leading zeros: 5000000 ns gives "005000000", trimmed to "005".
    // The loop ends because ns is not 0.
    std::string frac = fmt::format("{:09d}", ns);
    while (frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  out += 'Z';
  return out;
}

errors::Result<Time> ParseRFC3339(std::string_view text) {
  auto fail = [&] { return errors::Errorf("cannot parse \"{}\" as an RFC 3339 time", text); };
  size_t pos = 0;
  auto num = [&](size_t digits, int64_t& out) {
    if (pos + digits > text.size()) return false;
    out = 0;
    for (size_t k = 0; k < digits; ++k) {
      char c = text[pos + k];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    pos += digits;
    return true;
  };
  auto lit = [&](char c) {
    if (pos < text.size() && (text[pos] == c || (c == 'T' && (text[pos] == 't' || text[pos] == ' ')))) {
      ++pos;
      return true;
    }
    return false;
  };
  int64_t y, mo, d, h, mi, s;
  if (!num(4, y) || !lit('-') || !num(2, mo) || !lit('-') || !num(2, d) || !lit('T') || !num(2, h) || !lit(':') ||
      !num(2, mi) || !lit(':') || !num(2, s)) {
    return fail();
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return fail();
  int64_t ns = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past the ninth are consumed but dropped, which truncates the time instead of
      // rounding it.
      if (digits < 9) {
        ns = ns * 10 + (text[pos] - '0');
        ++digits;
      }
      ++pos;
    }
    if (digits == 0) return fail();
    // Scales a short fraction to nanoseconds: ".25" gives 25 and two digits, then seven steps make
    // 250000000.
    for (; digits < 9; ++digits) ns *= 10;
  }
  int64_t offset = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int64_t oh, om;
    if (!num(2, oh) || !lit(':') || !num(2, om) || oh > 23 || om > 59) return fail();
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return fail();
  }
  if (pos != text.size()) return fail();
  // The offset is subtracted to reach UTC: 1970-01-01T01:00:00+01:00 gives 0 + 3600 - 3600 = 0.
  int64_t sec =
      DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + s - offset;
  return Time::FromUnix(sec, ns);
}

}  // namespace vontra::sdk::data
