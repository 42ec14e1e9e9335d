// The records of a resource call: an HTTP-like request routed to the plugin and the responses it
// sends back. Plain values owned by the call that carries them.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "sdk/backend/records/http_headers.h"
#include "sdk/backend/records/plugin_context.h"

namespace vontra::sdk::backend {

struct CallResourceRequest {
  backend::PluginContext PluginContext{};
  std::string Path{};
  std::string Method{};
  std::string URL{};
  HTTPHeaders Headers{};  // keys as the host sent them
  std::string Body{};

  // Sets `key` as passed to the single value `value`.
  void SetHTTPHeader(std::string_view key, std::string value) { SetMultiMapHTTPHeader(Headers, key, std::move(value)); }
  // Keys in canonical form; the values of keys with the same canonical form appended in map order.
  HTTPHeaders GetHTTPHeaders() const { return GetMultiMapHTTPHeaders(Headers); }
  std::string GetHTTPHeader(std::string_view key) const { return GetMultiMapHTTPHeader(Headers, key); }
  // Removes the first entry whose key has the canonical form of `key`.
  void DeleteHTTPHeader(std::string_view key) { DeleteMultiMapHTTPHeader(Headers, key); }
};

struct CallResourceResponse {
  int Status = 0;  // HTTP status code
  HTTPHeaders Headers{};
  std::string Body{};
};

}  // namespace vontra::sdk::backend
