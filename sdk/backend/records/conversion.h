// The records of the conversion calls: converting host API objects, or data requests, from one
// version to another. This program does not serve these calls; the records exist for the handler
// interfaces. Plain values owned by the call that carries them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sdk/backend/records/api_objects.h"
#include "sdk/backend/records/plugin_context.h"

namespace vontra::sdk::backend {

// One object in its serialised form; neither field is part of the JSON form.
struct RawObject {
  std::string Raw{};
  std::string ContentType{};
};

struct ConversionRequest {
  backend::PluginContext PluginContext{};  // JSON "pluginContext", omitted when empty
  std::string UID{};                       // JSON "uid", omitted when empty
  GroupVersion TargetVersion{};            // JSON "target_version", omitted when empty
  std::vector<RawObject> Objects{};        // JSON "objects", omitted when empty
};

struct ConversionResponse {
  std::string UID{};                     // JSON "uid", omitted when empty
  std::optional<StatusResult> Result{};  // JSON "result", omitted when absent
  std::vector<RawObject> Objects{};      // JSON "objects", omitted when empty
};

struct QueryConversionResponse {
  std::vector<std::string> Queries{};  // each one JSON document
  std::optional<StatusResult> Result{};
};

}  // namespace vontra::sdk::backend
