// The JSON forms of query results: a DataResponse ({"error","errorSource","status","frames"}) and
// a QueryDataResponse ({"results":{refId: response, ...}}), written and read. Independent calls;
// any thread may encode a response that no one is changing.
#pragma once

#include <string>
#include <string_view>

#include "sdk/backend/records/query_data.h"
#include "sdk/data/json/json_writer.h"
#include "sdk/errors/result.h"

namespace vontra::sdk::backend {

// The data response document. "status" is the response's effective status; "frames" is written
// when the response has frames (a response without frames has no "frames" member).
errors::Result<std::string> DataResponseToJSON(const DataResponse& response);
// {"results":{...}} with one member per reference ID in ascending byte order.
errors::Result<std::string> QueryDataResponseToJSON(const QueryDataResponse& response);

// The same documents appended to `w`; on error `w` holds a partial document to discard.
errors::Error WriteDataResponseJSON(data::JsonWriter& w, const DataResponse& response);
errors::Error WriteQueryDataResponseJSON(data::JsonWriter& w, const QueryDataResponse& response);

// Reads a query data response document; its results replace response.Responses (Format is not part
// of the document). A failed read leaves `response` partly filled.
errors::Error UnmarshalQueryDataResponseJSON(std::string_view json, QueryDataResponse& response);
errors::Result<QueryDataResponse> QueryDataResponseFromJSON(std::string_view json);

}  // namespace vontra::sdk::backend
