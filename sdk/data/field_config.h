// FieldConfig: how the host shows a field (display name, unit, limits, value mappings, thresholds,
// links, enum texts), and the records inside it, with their JSON forms. Plain value types; a field
// shares its config by reference. Not synchronised.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <simdjson.h>

#include "sdk/data/any_json.h"
#include "sdk/data/field_type.h"
#include "sdk/data/json_text.h"
#include "sdk/errors/result.h"

namespace vontra::sdk::data {

// A float with a JSON form of its own: NaN and infinities as null, otherwise the fewest digits in
// the %g-like form (see AppendConfFloat64). Reading: null gives -Infinity; an optional member is
// left absent by null instead.
using ConfFloat64 = double;
// Reads a ConfFloat64 from its JSON text ("null" or a number; other texts fail with the number
// parser's error).
errors::Result<double> ParseConfFloat64(std::string_view text);

struct ValueMappingResult {
  std::string Text;   // "text", omitted when empty
  std::string Color;  // "color", omitted when empty
  int64_t Index = 0;  // "index", omitted when 0
  friend bool operator==(const ValueMappingResult&, const ValueMappingResult&) = default;
};

// Maps a value's text to a result.
struct ValueMapper {
  std::map<std::string, ValueMappingResult> Values;
  friend bool operator==(const ValueMapper&, const ValueMapper&) = default;
};

struct RangeValueMapper {
  std::optional<ConfFloat64> From;
  std::optional<ConfFloat64> To;
  ValueMappingResult Result;
  friend bool operator==(const RangeValueMapper&, const RangeValueMapper&) = default;
};

// The special value matched ("null", "nan", "null+nan", "true", "false", "empty" for the host).
using SpecialValueMatch = std::string;

struct SpecialValueMapper {
  SpecialValueMatch Match;
  ValueMappingResult Result;
  friend bool operator==(const SpecialValueMapper&, const SpecialValueMapper&) = default;
};

using ValueMapping = std::variant<ValueMapper, RangeValueMapper, SpecialValueMapper>;

// A list of mappings; JSON: [{"type":"value"|"range"|"special","options":{...}}, ...].
struct ValueMappings {
  std::vector<ValueMapping> Items;

  bool empty() const { return Items.empty(); }
  void WriteJSON(JSONBuilder& w) const;
  // Replaces Items only when the whole list reads; fails with "unknown mapping type: %s" for a
  // kind other than value, range and special.
  errors::Error ReadJSON(simdjson::ondemand::value v);
  errors::Error ParseJSON(std::string_view text);
  friend bool operator==(const ValueMappings&, const ValueMappings&) = default;
};

using ThresholdsMode = std::string;
inline constexpr std::string_view ThresholdsModeAbsolute = "absolute";
inline constexpr std::string_view ThresholdsModePercentage = "percentage";

struct Threshold {
  ConfFloat64 Value = 0;  // "value", always written (so -Infinity is written as null)
  std::string Color;      // "color", omitted when empty
  std::string State;      // "state", omitted when empty

  void WriteJSON(JSONBuilder& w) const;
  // Value starts at -Infinity and is taken only from a JSON number; a member other than color,
  // state and value fails naming its key (the members before it stay set).
  errors::Error ReadJSON(simdjson::ondemand::value v);
  friend bool operator==(const Threshold&, const Threshold&) = default;
};

struct ThresholdsConfig {
  ThresholdsMode Mode;           // "mode", always written
  std::vector<Threshold> Steps;  // "steps", always written
  friend bool operator==(const ThresholdsConfig&, const ThresholdsConfig&) = default;
};

// A point-in-time range of an internal link.
struct TimeRange {
  Time From;
  Time To;
  friend bool operator==(const TimeRange&, const TimeRange&) = default;
};

using SupportedTransformationTypes = std::string;

struct LinkTransformationConfig {
  SupportedTransformationTypes Type;  // "type"
  std::string Field;                  // "field"
  std::string Expression;             // "expression"
  std::string MapValue;               // "mapValue"
  friend bool operator==(const LinkTransformationConfig&, const LinkTransformationConfig&) = default;
};

struct InternalDataLink {
  std::optional<AnyJSON> Query;                                          // "query"
  std::string DatasourceUID;                                             // "datasourceUid"
  std::string DatasourceName;                                            // "datasourceName"
  std::optional<AnyJSON> ExplorePanelsState;                             // "panelsState"
  std::optional<std::vector<LinkTransformationConfig>> Transformations;  // "transformations"
  std::optional<TimeRange> Range;                                        // "timeRange"
  friend bool operator==(const InternalDataLink&, const InternalDataLink&) = default;
};

struct DataLink {
  std::string Title;                         // "title"
  bool TargetBlank = false;                  // "targetBlank"
  std::string URL;                           // "url"
  std::optional<InternalDataLink> Internal;  // "internal"
  friend bool operator==(const DataLink&, const DataLink&) = default;
};

struct EnumFieldConfig {
  std::vector<std::string> Text;         // "text", always written; item texts by index
  std::vector<std::string> Color;        // "color"
  std::vector<std::string> Icon;         // "icon"
  std::vector<std::string> Description;  // "description"
  friend bool operator==(const EnumFieldConfig&, const EnumFieldConfig&) = default;
};

struct FieldTypeConfig {
  std::optional<EnumFieldConfig> Enum;  // "enum"
  friend bool operator==(const FieldTypeConfig&, const FieldTypeConfig&) = default;
};

class FieldConfig {
 public:
  std::string DisplayName;                     // "displayName"
  std::string DisplayNameFromDS;               // "displayNameFromDS"
  std::string Path;                            // "path"
  std::string Description;                     // "description"
  std::optional<bool> Filterable;              // "filterable"
  std::optional<bool> Writeable;               // "writeable"
  std::string Unit;                            // "unit"
  std::optional<uint16_t> Decimals;            // "decimals"
  std::optional<ConfFloat64> Min;              // "min"
  std::optional<ConfFloat64> Max;              // "max"
  double Interval = 0;                         // "interval"; NaN or infinite cannot be written
  ValueMappings Mappings;                      // "mappings"
  std::optional<ThresholdsConfig> Thresholds;  // "thresholds"
  std::map<std::string, AnyJSON> Color;        // "color"
  std::vector<DataLink> Links;                 // "links"
  std::string NoValue;                         // "noValue"
  std::optional<FieldTypeConfig> TypeConfig;   // "type"
  std::map<std::string, AnyJSON> Custom;       // "custom"

  FieldConfig& SetDecimals(uint16_t n) {
    Decimals = n;
    return *this;
  }
  FieldConfig& SetMin(double x) {
    Min = x;
    return *this;
  }
  FieldConfig& SetMax(double x) {
    Max = x;
    return *this;
  }
  FieldConfig& SetFilterable(bool b) {
    Filterable = b;
    return *this;
  }

  // The record as a JSON object (empty members left out). A NaN or infinite Interval records the
  // writer's "unsupported value" error.
  void WriteJSON(JSONBuilder& w) const;
  // The members without the braces, for records that embed a config (QueryStat).
  void WriteMembers(JSONBuilder& w) const;
  errors::Result<std::string> ToJSON(const JSONStyle& style = kFrameJSONStyle) const;

  // Reads members into this record (keys matched without regard to case; unknown keys skipped).
  errors::Error ReadJSON(simdjson::ondemand::value v);
  // Reads one member; false when the key is not a config key.
  errors::Result<bool> ReadMember(std::string_view key, simdjson::ondemand::value& v);
  static errors::Result<FieldConfig> Parse(std::string_view text);

  friend bool operator==(const FieldConfig&, const FieldConfig&) = default;
};

}  // namespace vontra::sdk::data
