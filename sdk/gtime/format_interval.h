// FormatInterval: the short text of a query interval ("1m", "6h", "250ms") that macros and panels
// show. A pure function; any thread may call it.
#pragma once

#include <chrono>
#include <string>

namespace vontra::sdk::backend::gtime {

// The largest whole unit that fits the interval: years of 365 days, days, hours, minutes, seconds
// or milliseconds, truncated. Anything below one millisecond, zero and negative intervals included,
// reads "1ms" so that the text is always a usable interval.
std::string FormatInterval(std::chrono::nanoseconds interval);

}  // namespace vontra::sdk::backend::gtime
