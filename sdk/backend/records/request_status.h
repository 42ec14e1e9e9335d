// The outcome of a data query call, from its response and its error, as logging, metrics and
// tracing label it. A pure function; any thread may call it.
#pragma once

#include "sdk/backend/records/query_data.h"
#include "sdk/errors/error.h"
#include "sdk/status/request_status.h"

namespace vontra::sdk::backend {

// From `err` alone when there is one; otherwise the worst outcome among the failed queries of
// `response` ("ok" when there is no response or no query failed). Statuses of queries without an
// error do not count.
status::RequestStatus RequestStatusFromQueryDataResponse(const QueryDataResponse* response, const errors::Error& err);

}  // namespace vontra::sdk::backend
