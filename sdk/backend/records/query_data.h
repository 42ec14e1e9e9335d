// The records of a data query: the queries of one call, the per-query results and the whole
// response. Plain values owned by the call that carries them; a handler treats a request as
// read-only, and only the thread running the call touches its response.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sdk/backend/records/http_headers.h"
#include "sdk/backend/records/plugin_context.h"
#include "sdk/data/frame_fwd.h"
#include "sdk/errors/error.h"
#include "sdk/status/source.h"
#include "sdk/status/status.h"

namespace vontra::sdk::backend {

struct TimeRange {
  Time From{};
  Time To{};

  std::chrono::nanoseconds Duration() const { return To - From; }
};

struct DataQuery {
  std::string RefID{};  // the key of this query's result
  std::string QueryType{};
  int64_t MaxDataPoints = 0;
  std::chrono::nanoseconds Interval{};
  backend::TimeRange TimeRange{};
  std::string JSON{};  // raw JSON: the query model
};

// The encoding in which frames return to the host. Other numbers can arrive from the wire and are
// refused where frames are encoded.
enum DataFrameFormat : int {
  DataFrameFormatArrow = 0,
  DataFrameFormatJSON = 1,
};

// The fields and header operations that both data-query requests share.
struct DataRequestBase {
  backend::PluginContext PluginContext{};
  TextHeaders Headers{};
  std::vector<DataQuery> Queries{};  // in the host's order
  DataFrameFormat Format = DataFrameFormatArrow;

  // Stores `value` under "http_" followed by `key` as passed.
  void SetHTTPHeader(std::string_view key, std::string value) { SetTextMapHTTPHeader(Headers, key, std::move(value)); }
  HTTPHeaders GetHTTPHeaders() const { return GetTextMapHTTPHeaders(Headers); }
  // Case-insensitive; empty when absent.
  std::string GetHTTPHeader(std::string_view key) const { return GetTextMapHTTPHeader(Headers, key); }
  // Removes at most one entry: the first stored under the key or under "http_" and the key.
  void DeleteHTTPHeader(std::string_view key) { DeleteTextMapHTTPHeader(Headers, key); }
};

struct QueryDataRequest : DataRequestBase {};
// A data query whose frames are written back one by one.
struct QueryChunkedDataRequest : DataRequestBase {};

// The result of one query. A query that fails on its own reports it here while the call succeeds.
struct DataResponse {
  data::Frames Frames{};
  errors::Error Error{};
  status::Status Status{};       // 0: not set
  status::Source ErrorSource{};  // empty: not set
};

// Reference ID to the result of that query.
using Responses = std::map<std::string, DataResponse>;

struct QueryDataResponse {
  backend::Responses Responses{};
  DataFrameFormat Format = DataFrameFormatArrow;  // not part of the JSON form
};

}  // namespace vontra::sdk::backend
