/*
 * Turns a duration into a number with one unit by testing the units from largest to smallest and
 * dropping the remainder, so 90 minutes reads "1h" and 36 hours reads "1d".
 */
#include "sdk/gtime/format_interval.h"

#include <fmt/format.h>

namespace vontra::sdk::backend::gtime {

std::string FormatInterval(std::chrono::nanoseconds interval) {
  using namespace std::chrono;
  constexpr nanoseconds kYear = hours(24 * 365);
  constexpr nanoseconds kDay = hours(24);

  if (interval >= kYear) return fmt::format("{}y", interval / kYear);
  if (interval >= kDay) return fmt::format("{}d", interval / kDay);
  if (interval >= hours(1)) return fmt::format("{}h", duration_cast<hours>(interval).count());
  if (interval >= minutes(1)) return fmt::format("{}m", duration_cast<minutes>(interval).count());
  if (interval >= seconds(1)) return fmt::format("{}s", duration_cast<seconds>(interval).count());
  // Must come before the cast below, which would turn 999 microseconds into "0ms".
  if (interval < milliseconds(1)) return "1ms";
  return fmt::format("{}ms", duration_cast<milliseconds>(interval).count());
}

}  // namespace vontra::sdk::backend::gtime
