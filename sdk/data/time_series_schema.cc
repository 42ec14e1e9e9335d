/*
 * Classifies a frame by its field types alone, without reading elements. The first time field
 * becomes the index, text and boolean fields become factors, and the rest, later time fields
 * included, become values. Without a time field or a value the type stays "not", though indices
 * found by then remain filled in.
 */
#include "sdk/data/time_series_schema.h"

namespace vontra::sdk::data {

std::string_view String(TimeSeriesType t) {
  switch (t) {
    case TimeSeriesTypeNot:
      return "not";
    case TimeSeriesTypeLong:
      return "long";
    case TimeSeriesTypeWide:
      return "wide";
  }
  return "";
}

data::TimeSeriesSchema Frame::TimeSeriesSchema() const {
  data::TimeSeriesSchema s;
  if (Fields.empty()) return s;
  const std::vector<int> times = TypeIndices({FieldTypeTime, FieldTypeNullableTime});
  if (times.empty()) return s;
  s.TimeIndex = times[0];
  s.TimeIsNullable = Fields[s.TimeIndex]->Nullable();
  s.FactorIndices = TypeIndices({FieldTypeString, FieldTypeNullableString, FieldTypeBool, FieldTypeNullableBool});
  size_t next_factor = 0;
  // Walks fields and factors together, which works because FactorIndices ascends.
  for (int k = 0; k < static_cast<int>(Fields.size()); ++k) {
    if (next_factor < s.FactorIndices.size() && s.FactorIndices[next_factor] == k) {
      ++next_factor;
      continue;
    }
    if (k != s.TimeIndex) s.ValueIndices.push_back(k);
  }
  if (s.ValueIndices.empty()) return s;
  s.Type = s.FactorIndices.empty() ? TimeSeriesTypeWide : TimeSeriesTypeLong;
  return s;
}

}  // namespace vontra::sdk::data
