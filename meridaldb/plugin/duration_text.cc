#include "meridaldb/plugin/duration_text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>

namespace vontra::meridaldb::plugin {

namespace {

constexpr uint64_t kNanosPerMicro = 1'000;
constexpr uint64_t kNanosPerMilli = 1'000'000;
constexpr uint64_t kNanosPerSecond = 1'000'000'000;
constexpr uint64_t kNanosPerMinute = 60 * kNanosPerSecond;
constexpr uint64_t kNanosPerHour = 60 * kNanosPerMinute;

// The magnitude of a signed number, also of its most negative value.
uint64_t Magnitude(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

// The longest text, "-2147483648mo2147483648d2562047h47m16s854ms775us808ns", has 54 characters;
// each part is written with room for a 20-digit number after the text so far.
constexpr size_t kTextRoom = 54 + 20;

// Writes "<n><unit>" at `at` unless n is 0; returns the end.
char* AppendPart(char* at, uint64_t n, std::string_view unit) {
  if (n == 0) return at;
  at = std::to_chars(at, at + 20, n).ptr;
  return std::copy(unit.begin(), unit.end(), at);
}

}  // namespace

sdk::errors::Result<std::string> DurationText(const stargate::Duration& d) {
  const int64_t months = d.months();
  const int64_t days = d.days();
  const int64_t nanos = d.nanos();
  const bool negative = months < 0 || days < 0 || nanos < 0;
  if (negative && (months > 0 || days > 0 || nanos > 0)) {
    return sdk::errors::Errorf("invalid duration: months {}, days {} and nanoseconds {} do not share one sign", months,
                               days, nanos);
  }
  if (months == 0 && days == 0 && nanos == 0) return std::string("0s");
  // Written on the stack and copied once: a cell's text is made in one allocation at most.
  char buf[kTextRoom];
  char* at = buf;
  if (negative) *at++ = '-';
  at = AppendPart(at, Magnitude(months), "mo");
  at = AppendPart(at, Magnitude(days), "d");
  uint64_t rest = Magnitude(nanos);
  at = AppendPart(at, rest / kNanosPerHour, "h");
  rest %= kNanosPerHour;
  at = AppendPart(at, rest / kNanosPerMinute, "m");
  rest %= kNanosPerMinute;
  at = AppendPart(at, rest / kNanosPerSecond, "s");
  rest %= kNanosPerSecond;
  at = AppendPart(at, rest / kNanosPerMilli, "ms");
  rest %= kNanosPerMilli;
  at = AppendPart(at, rest / kNanosPerMicro, "us");
  at = AppendPart(at, rest % kNanosPerMicro, "ns");
  return std::string(buf, at);
}

}  // namespace vontra::meridaldb::plugin
