// Text forms of times and durations used in log lines. Pure functions; any thread may call them.
#pragma once

#include <chrono>
#include <string>

#include "sdk/log/value.h"

namespace vontra::sdk::backend::log {

// Appends the "@timestamp" form in the process's local time zone, with exactly six fractional
// digits: 2025-03-04T05:06:07.000123+01:00, or ...Z when the offset is zero.
void AppendTimestamp(std::string& out, TimePoint t);

// RFC 3339 in the local time zone with up to nine fractional digits, trailing zeros dropped
// (2025-03-04T05:06:07.5+01:00).
std::string FormatTime(TimePoint t);

// "0s", "750ns", "1.5µs", "2.25ms", "1m2.5s", "1h0m0s"; negative durations get a leading "-".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace vontra::sdk::backend::log
