// TimeSeriesSchema: how a frame is shaped as a time series (not one, long or wide), found from
// its field types by Frame::TimeSeriesSchema(). Plain values; computing one only reads the frame.
#pragma once

#include <string_view>
#include <vector>

#include "sdk/data/frame.h"

namespace vontra::sdk::data {

enum TimeSeriesType : int32_t {
  TimeSeriesTypeNot = 0,
  TimeSeriesTypeLong = 1,
  TimeSeriesTypeWide = 2,
};
// "not", "long", "wide" (empty for other values).
std::string_view String(TimeSeriesType t);

struct TimeSeriesSchema {
  TimeSeriesType Type = TimeSeriesTypeNot;
  // The first field of a time type.
  int TimeIndex = 0;
  bool TimeIsNullable = false;
  // All fields but the time field and the factors, in field order.
  std::vector<int> ValueIndices;
  // The text and boolean fields, in field order.
  std::vector<int> FactorIndices;
};

}  // namespace vontra::sdk::data
