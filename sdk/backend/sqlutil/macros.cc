/*
 * Writes the SQL fragments that macro calls expand to and gathers the functions that write them in
 * a table keyed by macro name. Each function gets the query read-only with the call's trimmed
 * arguments and returns either text or an error. Those that use arguments check the count before
 * they index, and a wrong count wraps one shared cause. Arguments and names go into the text
 * verbatim, without quoting.
 */
#include "sdk/backend/sqlutil/macros.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <string_view>

#include "sdk/gtime/format_interval.h"

namespace vontra::sdk::data::sqlutil {
namespace {

using errors::Result;
using Args = std::vector<std::string>;

// RFC 3339 in UTC with whole seconds. Sub-second digits are dropped (floor), never rounded, so a
// range end of 13:00:00.750 still reads 13:00:00.
std::string formatTime(std::chrono::sys_time<std::chrono::nanoseconds> t) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(t);
  // Floor, unlike a cast, also rounds towards the past before 1970: one second before the epoch
  // falls on day -1, which leaves 86399 s, so the text reads 1969-12-31T23:59:59Z.
  const auto day = floor<days>(secs);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{secs - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

// The cause is passed twice: first as the error to wrap, then as the text that opens the message.
errors::Error oneArgumentExpected(std::size_t received) {
  return errors::Wrapf(ErrorBadArgumentCount(), "{}: expected 1 argument, received {}", ErrorBadArgumentCount(),
                       received);
}

Result<std::string> interval(const Query& query, const Args&) { return backend::gtime::FormatInterval(query.Interval); }

Result<std::string> intervalMs(const Query& query, const Args&) {
  // The cast drops the fraction: 1,500,000 ns gives 1, and an interval below one millisecond gives
  // 0.
  return fmt::format("{}", std::chrono::duration_cast<std::chrono::milliseconds>(query.Interval).count());
}

Result<std::string> timeFilter(const Query& query, const Args& args) {
  if (args.size() != 1) return oneArgumentExpected(args.size());
  // Both ends are inclusive. The argument is copied twice, so a long or nested one doubles in the
  // result.
  return fmt::format("{} >= '{}' AND {} <= '{}'", args[0], formatTime(query.TimeRange.From), args[0],
                     formatTime(query.TimeRange.To));
}

Result<std::string> timeFrom(const Query& query, const Args& args) {
  if (args.size() != 1) return oneArgumentExpected(args.size());
  return fmt::format("{} >= '{}'", args[0], formatTime(query.TimeRange.From));
}

Result<std::string> timeTo(const Query& query, const Args& args) {
  if (args.size() != 1) return oneArgumentExpected(args.size());
  return fmt::format("{} <= '{}'", args[0], formatTime(query.TimeRange.To));
}

// Groups by every date part from the given unit up to the year. An unknown unit (letter case
// counts) groups by nothing rather than failing.
Result<std::string> timeGroup(const Query&, const Args& args) {
  if (args.size() != 2) {
    return errors::Wrapf(ErrorBadArgumentCount(), "{}: expected 2 arguments, received {}", ErrorBadArgumentCount(),
                         args.size());
  }
  // Must run from finest to coarsest with the year last: the loop below takes a tail of this list,
  // and its comma test relies on every tail ending at the last entry.
  static constexpr std::array<std::string_view, 5> kUnits = {"minute", "hour", "day", "month", "year"};
  const std::string& column = args[0];
  std::string out;
  bool from_unit = false;
  for (std::size_t i = 0; i < kUnits.size(); ++i) {
    // Stays true once the unit has matched. For (ts, month) the result is "datepart(month,
    // ts),datepart(year, ts)".
    from_unit = from_unit || kUnits[i] == args[1];
    if (!from_unit) continue;
    out += fmt::format("datepart({}, {})", kUnits[i], column);
    if (i + 1 < kUnits.size()) out += ',';
  }
  return out;
}

Result<std::string> table(const Query& query, const Args&) { return query.Table; }

Result<std::string> column(const Query& query, const Args&) { return query.Column; }

}  // namespace

const errors::Error& ErrorBadArgumentCount() {
  static const errors::Error kErr = errors::New("unexpected number of arguments");
  return kErr;
}

const Macros& DefaultMacros() {
  static const Macros kMacros = {
      {"interval", interval}, {"interval_ms", intervalMs}, {"timeFilter", timeFilter}, {"timeFrom", timeFrom},
      {"timeTo", timeTo},     {"timeGroup", timeGroup},    {"table", table},           {"column", column},
  };
  return kMacros;
}

}  // namespace vontra::sdk::data::sqlutil
