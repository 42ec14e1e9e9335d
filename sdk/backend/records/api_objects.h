// The descriptions of host API objects that the admission and conversion records share: group,
// version and kind of an object, and the status of an answer. Plain values.
#pragma once

#include <cstdint>
#include <string>

namespace vontra::sdk::backend {

struct GroupVersion {
  std::string Group{};    // JSON "group", omitted when empty
  std::string Version{};  // JSON "version", omitted when empty
};

struct GroupVersionKind {
  std::string Group{};    // JSON "group", omitted when empty
  std::string Version{};  // JSON "version", omitted when empty
  std::string Kind{};     // JSON "kind", omitted when empty
};

struct StatusResult {
  std::string Status{};   // JSON "status", omitted when empty
  std::string Message{};  // JSON "message", omitted when empty
  std::string Reason{};   // JSON "reason", omitted when empty
  int32_t Code = 0;       // JSON "code", omitted when 0
};

}  // namespace vontra::sdk::backend
