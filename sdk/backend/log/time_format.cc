#include "sdk/backend/log/time_format.h"

#include <fmt/format.h>

#include <cstdint>
#include <ctime>

namespace vontra::sdk::backend::log {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Date, time of day and zone offset of `t` in local time; `digits` fractional digits, trailing
// zeros dropped when `trim` is set.
std::string Format(TimePoint t, int digits, bool trim) {
  std::int64_t ns = t.time_since_epoch().count();
  std::int64_t secs = ns / kNanosPerSecond;
  std::int64_t frac = ns % kNanosPerSecond;
  if (frac < 0) {  // floor, so that times before 1970 keep a positive fraction
    frac += kNanosPerSecond;
    --secs;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);

  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string fraction = fmt::format("{:09d}", frac).substr(0, digits);
  if (trim) {
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  }
  if (!fraction.empty()) {
    out += '.';
    out += fraction;
  }
  long offset = tm.tm_gmtoff;
  if (offset == 0) {
    out += 'Z';
  } else {
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    out += fmt::format("{}{:02d}:{:02d}", sign, offset / 3600, offset % 3600 / 60);
  }
  return out;
}

// Appends v / 10^prec with the fraction's trailing zeros (and a bare point) dropped.
void AppendScaled(std::string& out, std::uint64_t v, int prec) {
  std::uint64_t scale = 1;
  for (int i = 0; i < prec; ++i) scale *= 10;
  std::uint64_t whole = v / scale;
  std::uint64_t frac = v % scale;
  out += fmt::format("{}", whole);
  if (frac == 0) return;
  std::string digits = fmt::format("{:0{}d}", frac, prec);
  while (digits.back() == '0') digits.pop_back();
  out += '.';
  out += digits;
}

}  // namespace

std::string FormatTimestamp(TimePoint t) { return Format(t, 6, false); }

std::string FormatTime(TimePoint t) { return Format(t, 9, true); }

std::string FormatDuration(std::chrono::nanoseconds d) {
  std::int64_t n = d.count();
  if (n == 0) return "0s";
  std::string out;
  // The magnitude as unsigned, so that the most negative duration has one too.
  std::uint64_t u = static_cast<std::uint64_t>(n);
  if (n < 0) {
    out += '-';
    u = ~u + 1;
  }
  constexpr std::uint64_t kMicro = 1'000;
  constexpr std::uint64_t kMilli = 1'000'000;
  constexpr std::uint64_t kSecond = 1'000'000'000;
  if (u < kMicro) return out + fmt::format("{}ns", u);
  if (u < kMilli) {
    AppendScaled(out, u, 3);
    return out + "µs";
  }
  if (u < kSecond) {
    AppendScaled(out, u, 6);
    return out + "ms";
  }
  std::uint64_t hours = u / (3600 * kSecond);
  std::uint64_t minutes = u / (60 * kSecond) % 60;
  std::uint64_t seconds_ns = u % (60 * kSecond);
  if (hours > 0) out += fmt::format("{}h", hours);
  if (hours > 0 || minutes > 0) out += fmt::format("{}m", minutes);
  AppendScaled(out, seconds_ns, 9);
  return out + "s";
}

}  // namespace vontra::sdk::backend::log
