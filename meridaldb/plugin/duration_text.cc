#include "meridaldb/plugin/duration_text.h"

#include <charconv>
#include <cstdint>

namespace vontra::meridaldb::plugin {

namespace {

constexpr uint64_t kNanosPerMicro = 1'000;
constexpr uint64_t kNanosPerMilli = 1'000'000;
constexpr uint64_t kNanosPerSecond = 1'000'000'000;
constexpr uint64_t kNanosPerMinute = 60 * kNanosPerSecond;
constexpr uint64_t kNanosPerHour = 60 * kNanosPerMinute;

// The magnitude of a signed number, also of its most negative value.
uint64_t Magnitude(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

void AppendPart(std::string& out, uint64_t n, const char* unit) {
  if (n == 0) return;
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  out.append(buf, end);
  out += unit;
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
  std::string out;
  if (negative) out.push_back('-');
  AppendPart(out, Magnitude(months), "mo");
  AppendPart(out, Magnitude(days), "d");
  uint64_t rest = Magnitude(nanos);
  AppendPart(out, rest / kNanosPerHour, "h");
  rest %= kNanosPerHour;
  AppendPart(out, rest / kNanosPerMinute, "m");
  rest %= kNanosPerMinute;
  AppendPart(out, rest / kNanosPerSecond, "s");
  rest %= kNanosPerSecond;
  AppendPart(out, rest / kNanosPerMilli, "ms");
  rest %= kNanosPerMilli;
  AppendPart(out, rest / kNanosPerMicro, "us");
  AppendPart(out, rest % kNanosPerMicro, "ns");
  if (out.empty()) out = "0s";
  return out;
}

}  // namespace vontra::meridaldb::plugin
