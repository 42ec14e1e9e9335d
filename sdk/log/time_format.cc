/*
 * Renders time points and durations as text by appending decimal digits to a string. Both time
 * functions go through AppendFormatted, which reads the local zone: AppendTimestamp writes exactly
 * six fractional digits, while FormatTime shows up to nine and trims trailing zeros.
 * FormatDuration picks ns, µs or ms below one second, and hours, minutes and seconds from there
 * on. All of them end in AppendDigits, whose zero padding keeps a fraction's leading zeros.
 */
#include "sdk/log/time_format.h"

#include <algorithm>
#include <cstdint>
#include <ctime>

namespace vontra::sdk::backend::log {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Appends `v` in decimal with at least `width` digits.
void AppendDigits(std::string& out, std::uint64_t v, int width) {
  // Digits come out lowest first and are reversed at the end; 24 bytes hold the 20 digits of the
  // largest 64-bit value, and `width` must not exceed 24.
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (; n < width; ++n) buf[n] = '0';
  std::reverse(buf, buf + n);
  out.append(buf, static_cast<std::size_t>(n));
}

// Date, time of day and zone offset of `t` in local time; `digits` fractional digits, trailing
// zeros dropped when `trim` is set.
void AppendFormatted(std::string& out, TimePoint t, int digits, bool trim) {
  std::int64_t ns = t.time_since_epoch().count();
  std::int64_t secs = ns / kNanosPerSecond;
  std::int64_t frac = ns % kNanosPerSecond;
  // -1 ns divides to second 0 and fraction -1, which this turns into second -1 and fraction
  // 999999999.
  if (frac < 0) {  // floor, so that times before 1970 keep a positive fraction
    frac += kNanosPerSecond;
    --secs;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);

  AppendDigits(out, static_cast<std::uint64_t>(tm.tm_year + 1900), 4);
  out += '-';
  AppendDigits(out, static_cast<std::uint64_t>(tm.tm_mon + 1), 2);
  out += '-';
  AppendDigits(out, static_cast<std::uint64_t>(tm.tm_mday), 2);
  out += 'T';
  AppendDigits(out, static_cast<std::uint64_t>(tm.tm_hour), 2);
  out += ':';
  AppendDigits(out, static_cast<std::uint64_t>(tm.tm_min), 2);
  out += ':';
  AppendDigits(out, static_cast<std::uint64_t>(tm.tm_sec), 2);

  std::uint64_t fraction = static_cast<std::uint64_t>(frac);
  for (int i = digits; i < 9; ++i) fraction /= 10;  // truncate to `digits`
  int width = digits;
  if (trim) {
    // With nine digits, 120000000 shrinks to 12 at width 2; a zero fraction reaches width 0, which
    // leaves out the point too.
    while (width > 0 && fraction % 10 == 0) {
      fraction /= 10;
      --width;
    }
  }
  if (width > 0) {
    out += '.';
    AppendDigits(out, fraction, width);
  }

  long offset = tm.tm_gmtoff;
  if (offset == 0) {
    out += 'Z';
    return;
  }
  out += offset < 0 ? '-' : '+';
  // The sign is written already, so hours and minutes divide a magnitude: -12600 seconds gives
  // -03:30.
  if (offset < 0) offset = -offset;
  AppendDigits(out, static_cast<std::uint64_t>(offset / 3600), 2);
  out += ':';
  AppendDigits(out, static_cast<std::uint64_t>(offset % 3600 / 60), 2);
}

std::string Format(TimePoint t, int digits, bool trim) {
  std::string out;
  out.reserve(40);
  AppendFormatted(out, t, digits, trim);
  return out;
}

// Appends v / 10^prec with the fraction's trailing zeros (and a bare point) dropped.
void AppendScaled(std::string& out, std::uint64_t v, int prec) {
  std::uint64_t scale = 1;
  for (int i = 0; i < prec; ++i) scale *= 10;
  AppendDigits(out, v / scale, 1);
  std::uint64_t frac = v % scale;
  // Zero must leave here, since the loop below would never end on it. For v 1050 and prec 3, frac
  // 50 becomes 5 at width 2, giving 1.05.
  if (frac == 0) return;
  int width = prec;
  while (frac % 10 == 0) {
    frac /= 10;
    --width;
  }
  out += '.';
  AppendDigits(out, frac, width);
}

}  // namespace

void AppendTimestamp(std::string& out, TimePoint t) { AppendFormatted(out, t, 6, false); }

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
  if (u < kMicro) {
    AppendDigits(out, u, 1);
    return out + "ns";
  }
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
  if (hours > 0) {
    AppendDigits(out, hours, 1);
    out += 'h';
  }
  // Zero minutes still show after hours: 3605 seconds gives 1h0m5s.
  if (hours > 0 || minutes > 0) {
    AppendDigits(out, minutes, 1);
    out += 'm';
  }
  AppendScaled(out, seconds_ns, 9);
  return out + "s";
}

}  // namespace vontra::sdk::backend::log
