// The classification of errors: whether an error is a cancellation or a downstream failure, and
// which HTTP-like status a failed query answers with. Pure functions that search the whole chain
// of an error; any thread may call them.
#pragma once

#include <optional>

#include "sdk/errors/error.h"
#include "sdk/status/status.h"

namespace vontra::sdk::status {

// The chain holds the cancellation of a call context, or the first RPC status in it has code 1.
bool IsCancelledError(const errors::Error& err);

// The chain holds a "downstream" ErrorWithSource, a timeout (an expired call deadline included) or
// a cancellation. A timeout or cancellation is downstream even when tagged "plugin".
bool IsDownstreamError(const errors::Error& err);

// 504 for a timeout, 401 for a permission failure, 502 for a refused connection, 500 otherwise;
// while the answer is 500, the single wrapped error is tried next (joined errors are not
// descended).
Status statusFromError(const errors::Error& err);

// The status a query response goes out with: `status` when valid; otherwise, when the response
// has an error, statusFromError; 0 becomes 200; anything else is left unset (nullopt).
std::optional<Status> EffectiveStatus(Status status, const errors::Error& err);

}  // namespace vontra::sdk::status
