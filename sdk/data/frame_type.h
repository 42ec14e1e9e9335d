// FrameType and FrameTypeVersion: the names of the data contracts a frame may declare in its
// metadata, their kinds and predicates, and the contract version. Pure values and functions; any
// thread may use them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vontra::sdk::data {

// A text naming a frame's data contract; the eight known ones are below. Others pass through.
using FrameType = std::string;
using FrameTypeKind = std::string;

inline constexpr std::string_view FrameTypeTimeSeriesWide = "timeseries-wide";
inline constexpr std::string_view FrameTypeTimeSeriesLong = "timeseries-long";
inline constexpr std::string_view FrameTypeTimeSeriesMany = "timeseries-many";
inline constexpr std::string_view FrameTypeTimeSeriesMulti = "timeseries-multi";
inline constexpr std::string_view FrameTypeNumericWide = "numeric-wide";
inline constexpr std::string_view FrameTypeNumericLong = "numeric-long";
inline constexpr std::string_view FrameTypeNumericMulti = "numeric-multi";
inline constexpr std::string_view FrameTypeLogLines = "log-lines";

inline constexpr std::string_view KindTimeSeries = "timeseries";
inline constexpr std::string_view KindNumeric = "numeric";

// Exact, case-sensitive comparisons against the eight known types.
bool IsKnownType(std::string_view t);
// "timeseries", "numeric", or empty (also for "log-lines" and unknown types).
std::string_view Kind(std::string_view t);
bool IsTimeSeries(std::string_view t);
bool IsNumeric(std::string_view t);
bool IsLogs(std::string_view t);

// Version of a frame type's contract, (major, minor).
struct FrameTypeVersion {
  uint32_t Major = 0;
  uint32_t Minor = 0;

  bool Less(const FrameTypeVersion& o) const { return Major < o.Major || (Major == o.Major && Minor < o.Minor); }
  bool Greater(const FrameTypeVersion& o) const { return o.Less(*this); }
  bool IsZero() const { return Major == 0 && Minor == 0; }
  // "major.minor".
  std::string String() const;
  friend bool operator==(const FrameTypeVersion&, const FrameTypeVersion&) = default;
};

}  // namespace vontra::sdk::data
