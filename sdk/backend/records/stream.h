// The records of the stream calls: subscribing to, publishing on and running a channel path.
// Plain values owned by the call that carries them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "sdk/backend/records/http_headers.h"
#include "sdk/backend/records/plugin_context.h"
#include "sdk/errors/result.h"

namespace vontra::sdk::backend {

// The fields and header operations that the three stream requests share.
struct StreamRequestBase {
  backend::PluginContext PluginContext{};
  std::string Path{};
  std::string Data{};  // raw JSON
  TextHeaders Headers{};

  void SetHTTPHeader(std::string_view key, std::string value) { SetTextMapHTTPHeader(Headers, key, std::move(value)); }
  HTTPHeaders GetHTTPHeaders() const { return GetTextMapHTTPHeaders(Headers); }
  std::string GetHTTPHeader(std::string_view key) const { return GetTextMapHTTPHeader(Headers, key); }
  void DeleteHTTPHeader(std::string_view key) { DeleteTextMapHTTPHeader(Headers, key); }
};

struct SubscribeStreamRequest : StreamRequestBase {};
struct PublishStreamRequest : StreamRequestBase {};
struct RunStreamRequest : StreamRequestBase {};

// The wire values of the subscription and publication answers.
enum SubscribeStreamStatus : int {
  SubscribeStreamStatusOK = 0,
  SubscribeStreamStatusNotFound = 1,
  SubscribeStreamStatusPermissionDenied = 2,
};
enum PublishStreamStatus : int {
  PublishStreamStatusOK = 0,
  PublishStreamStatusNotFound = 1,
  PublishStreamStatusPermissionDenied = 2,
};

// The data a subscriber receives first. It always holds one valid JSON document.
class InitialData {
 public:
  const std::string& Data() const { return data_; }

 private:
  explicit InitialData(std::string data) : data_(std::move(data)) {}
  friend errors::Result<InitialData> NewInitialData(std::string json);

  std::string data_;
};

// Initial data from one JSON document; "invalid initial data" when `json` is not valid JSON.
errors::Result<InitialData> NewInitialData(std::string json);

struct SubscribeStreamResponse {
  SubscribeStreamStatus Status = SubscribeStreamStatusOK;
  std::optional<backend::InitialData> InitialData{};
};

struct PublishStreamResponse {
  PublishStreamStatus Status = PublishStreamStatusOK;
  std::string Data{};  // raw JSON
};

struct StreamPacket {
  std::string Data{};  // raw JSON
};

}  // namespace vontra::sdk::backend
