/*
 * Answers questions about a frame type's name from one fixed table that pairs each known name with
 * its kind. IsTimeSeries and IsNumeric go through Kind, and IsLogs compares the name directly.
 */
#include "sdk/data/frame_type.h"

#include <array>

#include <fmt/format.h>

namespace vontra::sdk::data {
namespace {

struct KnownType {
  std::string_view name;
  std::string_view kind;
};

// Log lines have an empty kind, so Kind cannot tell them from an unknown name; IsKnownType can,
// because it tests for the row. The array size must match the rows: a spare one would make the
// empty name known.
constexpr std::array<KnownType, 8> kKnown = {{
    {FrameTypeTimeSeriesWide, KindTimeSeries},
    {FrameTypeTimeSeriesLong, KindTimeSeries},
    {FrameTypeTimeSeriesMany, KindTimeSeries},
    {FrameTypeTimeSeriesMulti, KindTimeSeries},
    {FrameTypeNumericWide, KindNumeric},
    {FrameTypeNumericLong, KindNumeric},
    {FrameTypeNumericMulti, KindNumeric},
    {FrameTypeLogLines, ""},
}};

const KnownType* Find(std::string_view t) {
  for (const auto& k : kKnown) {
    if (k.name == t) return &k;
  }
  return nullptr;
}

}  // namespace

bool IsKnownType(std::string_view t) { return Find(t) != nullptr; }

std::string_view Kind(std::string_view t) {
  const KnownType* k = Find(t);
  return k ? k->kind : std::string_view();
}

bool IsTimeSeries(std::string_view t) { return Kind(t) == KindTimeSeries; }
bool IsNumeric(std::string_view t) { return Kind(t) == KindNumeric; }
bool IsLogs(std::string_view t) { return t == FrameTypeLogLines; }

std::string FrameTypeVersion::String() const { return fmt::format("{}.{}", Major, Minor); }

}  // namespace vontra::sdk::data
