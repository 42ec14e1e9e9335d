// FrameMeta: what a frame says about itself (frame type and version, the executed query, preferred
// visualisation, notices, statistics), with Notice, QueryStat and the JSON forms of all of them.
// Plain value types; a frame shares its meta by reference. Not synchronised.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "sdk/data/any_json.h"
#include "sdk/data/field_config.h"
#include "sdk/data/frame_type.h"
#include "sdk/data/json_text.h"
#include "sdk/errors/result.h"

namespace vontra::sdk::data {

enum NoticeSeverity : int32_t {
  NoticeSeverityInfo = 0,
  NoticeSeverityWarning = 1,
  NoticeSeverityError = 2,
};
// "info", "warning", "error"; empty for any other value.
std::string_view String(NoticeSeverity s);
// The severity of one of the three words, or "unrecognized notice severity <word>".
errors::Result<NoticeSeverity> ParseNoticeSeverity(std::string_view word);

// The host inspector tab a notice points to.
enum InspectType : int32_t {
  InspectTypeNone = 0,
  InspectTypeMeta = 1,
  InspectTypeError = 2,
  InspectTypeData = 3,
  InspectTypeStats = 4,
};
// "", "meta", "error", "data", "stats"; empty for any other value.
std::string_view String(InspectType t);

struct Notice {
  NoticeSeverity Severity = NoticeSeverityInfo;  // "severity", as its word
  std::string Text;                              // "text"
  std::string Link;                              // "link", omitted when empty
  InspectType Inspect = InspectTypeNone;         // "inspect", omitted when 0

  void WriteJSON(JSONBuilder& w) const;
  errors::Error ReadJSON(simdjson::ondemand::value v);
  friend bool operator==(const Notice&, const Notice&) = default;
};

// A statistic about a query: a config saying how to show it, and its value.
struct QueryStat : FieldConfig {
  double Value = 0;  // "value", always written; NaN or infinite cannot be written

  void WriteJSON(JSONBuilder& w) const;
  errors::Error ReadJSON(simdjson::ondemand::value v);
  friend bool operator==(const QueryStat&, const QueryStat&) = default;
};

// A host visualisation name.
using VisType = std::string;
inline constexpr std::string_view VisTypeGraph = "graph";
inline constexpr std::string_view VisTypeTable = "table";
inline constexpr std::string_view VisTypeLogs = "logs";
inline constexpr std::string_view VisTypeTrace = "trace";
inline constexpr std::string_view VisTypeNodeGraph = "nodeGraph";
inline constexpr std::string_view VisTypeFlameGraph = "flamegraph";

// What a frame's data is about.
using DataTopic = std::string;

class FrameMeta {
 public:
  FrameType Type;                              // "type"
  FrameTypeVersion TypeVersion;                // "typeVersion", always written as [major,minor]
  std::string Path;                            // "path"
  std::string PathSeparator;                   // "pathSeparator"
  std::optional<AnyJSON> Custom;               // "custom"
  std::vector<QueryStat> Stats;                // "stats"
  std::vector<Notice> Notices;                 // "notices"
  std::string Channel;                         // "channel"
  VisType PreferredVisualization;              // "preferredVisualisationType"
  std::string PreferredVisualizationPluginID;  // "preferredVisualisationPluginId"
  std::string ExecutedQueryString;             // "executedQueryString"
  data::DataTopic DataTopic;                   // "dataTopic"
  std::vector<int64_t> UniqueRowIDFields;      // "uniqueRowIdFields"

  void WriteJSON(JSONBuilder& w) const;
  // Fails with "unsupported value: ..." when a statistic's value or interval is NaN or infinite.
  errors::Result<std::string> ToJSON(const JSONStyle& style = kFrameJSONStyle) const;
  errors::Error ReadJSON(simdjson::ondemand::value v);
  static errors::Result<FrameMeta> Parse(std::string_view text);

  friend bool operator==(const FrameMeta&, const FrameMeta&) = default;
};

}  // namespace vontra::sdk::data
