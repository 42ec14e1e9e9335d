// The QueryData pass of the error-source middleware: gives every failed query a valid source and
// status, and marks the call "downstream" when only downstream failures occurred. Called on the
// thread that runs the call; the next handler is entered on that same thread.
#pragma once

#include <memory>

#include "sdk/backend/records/handler.h"
#include "sdk/backend/records/query_data.h"
#include "sdk/context/context.h"
#include "sdk/errors/result.h"

namespace vontra::sdk::backend {

// Calls `next` and classifies its result:
// - a whole-call error goes through status::handleDownstreamError;
// - a failed query without a valid ErrorSource gets "downstream" or "plugin" from its error, and
//   one without a valid Status gets status::statusFromError of its error;
// - when at least one failed query is "downstream" and none is "plugin", the call's status source
//   cell is set to "downstream"; if that cannot be done, the call fails with "failed to set
//   downstream status source: " and the reason (the corrected response is then not returned).
errors::Result<std::shared_ptr<QueryDataResponse>> ErrorSourceQueryData(const Context& ctx, const QueryDataRequest& req,
                                                                        QueryDataHandler& next);

}  // namespace vontra::sdk::backend
