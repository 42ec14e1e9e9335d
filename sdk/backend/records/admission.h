// The records of the admission calls: validating and mutating an object before the host stores
// it. This program does not serve these calls; the records exist for the handler interfaces.
// Plain values owned by the call that carries them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sdk/backend/records/api_objects.h"
#include "sdk/backend/records/plugin_context.h"

namespace vontra::sdk::backend {

enum AdmissionRequestOperation : int32_t {
  AdmissionRequestCreate = 0,
  AdmissionRequestUpdate = 1,
  AdmissionRequestDelete = 2,
};

// "CREATE", "UPDATE", "DELETE"; the decimal form of any other value.
std::string String(AdmissionRequestOperation operation);

struct AdmissionRequest {
  backend::PluginContext PluginContext{};                        // JSON "pluginContext", omitted when empty
  AdmissionRequestOperation Operation = AdmissionRequestCreate;  // JSON "operation", omitted when 0
  GroupVersionKind Kind{};                                       // JSON "kind", omitted when empty
  std::string ObjectBytes{};                                     // JSON "object_bytes", omitted when empty
  std::string OldObjectBytes{};                                  // JSON "old_object_bytes", omitted when empty
};

struct ValidationResponse {
  bool Allowed = false;                  // JSON "allowed", omitted when false
  std::optional<StatusResult> Result{};  // JSON "result", omitted when absent
  std::vector<std::string> Warnings{};   // JSON "warnings", omitted when empty
};

struct MutationResponse {
  bool Allowed = false;                  // JSON "allowed", omitted when false
  std::optional<StatusResult> Result{};  // JSON "result", omitted when absent
  std::vector<std::string> Warnings{};   // JSON "warnings", omitted when empty
  std::string ObjectBytes{};             // JSON "object_bytes", omitted when empty
};

}  // namespace vontra::sdk::backend
