// Values of the demo gateway in the gateway's wire encoding, and their CQL literal forms: decimals
// and varints as big-endian two's complement bytes (the byte form of a Java BigInteger), dates as
// day counts with 1970-01-01 at 2^31, times as nanoseconds since midnight, timestamps as
// milliseconds since the epoch. Pure functions; any thread may call them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sdk/errors/result.h"
#include "stargate/query.pb.h"
#include "tools/demo_gateway/cql_type.h"

namespace vontra::tools::demo_gateway {

// A literal of a statement, before its column's type gives it a meaning.
struct Term {
  enum class Kind {
    Null,
    String,   // 'text'
    Number,   // text holds the digits, `negative` the sign
    Boolean,  // text is "true" or "false"
    Uuid,
    Blob,      // text holds the hex digits
    Duration,  // text holds the quantities and units (1h30m), `negative` the sign
    Name,      // an identifier: a field name inside a user-defined value, or NaN / Infinity
    List,      // [a, b]
    Braces,    // {a, b} (items) or {k: v} (entries)
    Tuple,     // (a, b)
  };
  Kind kind = Kind::Null;
  std::string text;
  bool negative = false;
  std::vector<Term> items;
  std::vector<std::pair<Term, Term>> entries;

  bool operator==(const Term&) const = default;
};

// The value of `term` for a column of `type`, or why it does not fit.
sdk::errors::Result<stargate::Value> ValueFromTerm(const Term& term, const CqlType& type);

// Integer text ("-15", "18446744073709551616") as big-endian two's complement bytes of minimal
// length: 12345 gives 30 39, -15 gives F1, 128 gives 00 80, 0 gives 00.
sdk::errors::Result<std::string> TwosComplementFromText(std::string_view text);
// Decimal text ("123.45", "-1.5e3") as a decimal: unscaled value and scale (123.45 is 12345 with
// scale 2; -1.5e3 is -15 with scale -2, carried as 4294967294).
sdk::errors::Result<stargate::Decimal> DecimalFromText(std::string_view text);

// Days of a civil date counted from 1970-01-01 (negative before it).
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day);
// The wire form of a date: the day count plus 2^31.
std::uint32_t DateWireValue(std::int64_t days_since_epoch);
// 'yyyy-mm-dd' as its wire form.
sdk::errors::Result<std::uint32_t> ParseDate(std::string_view text);
// 'yyyy-mm-dd[(T| )hh:mm[:ss[.fff]]][Z|+hh[:]mm|-hh[:]mm]' as milliseconds since the epoch;
// UTC when no zone is given.
sdk::errors::Result<std::int64_t> ParseTimestamp(std::string_view text);
// 'hh:mm:ss[.fffffffff]' as nanoseconds since midnight.
sdk::errors::Result<std::uint64_t> ParseTime(std::string_view text);
// Quantities with units ("1y2mo3w4d5h6m7s8ms9us10ns", units in lower case) as a duration, all of
// whose parts are negated when `negative`; y is 12 months and w 7 days.
sdk::errors::Result<stargate::Duration> ParseDuration(std::string_view text, bool negative);
// A canonical UUID text as its 16 bytes, and back.
sdk::errors::Result<std::string> ParseUuid(std::string_view text);
std::string FormatUuid(std::string_view bytes);
// An IPv4 or IPv6 address as its 4 or 16 bytes.
sdk::errors::Result<std::string> ParseInet(std::string_view text);

// A CQL null.
stargate::Value NullValue();
bool IsNull(const stargate::Value& v);
// Orders two values of `type`: negative, 0 or positive. Nulls come first.
int CompareValues(const stargate::Value& a, const stargate::Value& b, const CqlType& type);

}  // namespace vontra::tools::demo_gateway
