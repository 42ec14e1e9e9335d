// FormatQueryOption: the shape a SQL-like query asks its result to take (time series, table, logs,
// ...). A plain enumeration; any thread may use it freely.
#pragma once

#include <cstdint>

namespace vontra::sdk::data::sqlutil {

enum class FormatQueryOption : std::uint32_t {
  FormatTimeSeries = 0,  // long rows reshaped into a wide time series
  FormatTable = 1,       // rows as they come
  FormatLogs = 2,        // rows as they come, shown as logs
  FormatTraces = 3,
  FormatMulti = 4,
};

// Unscoped aliases so callers can write sqlutil::FormatTable as the enumerator names read.
inline constexpr FormatQueryOption FormatTimeSeries = FormatQueryOption::FormatTimeSeries;
inline constexpr FormatQueryOption FormatTable = FormatQueryOption::FormatTable;
inline constexpr FormatQueryOption FormatLogs = FormatQueryOption::FormatLogs;
inline constexpr FormatQueryOption FormatTraces = FormatQueryOption::FormatTraces;
inline constexpr FormatQueryOption FormatMulti = FormatQueryOption::FormatMulti;

}  // namespace vontra::sdk::data::sqlutil
