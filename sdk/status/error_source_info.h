// The wire form of a whole-call data-query error: an RPC status with code 2 whose one detail, a
// google.rpc.ErrorInfo, names the error's source under "errorSource". A pure function; any thread
// may call it.
#pragma once

#include <string_view>

#include "sdk/errors/error.h"

namespace vontra::sdk::status {

// The metadata key of the source in the ErrorInfo detail.
inline constexpr std::string_view kErrorSourceMetadataKey = "errorSource";

// `err` as an RPC status error carrying its source: "downstream" when it is a downstream error,
// "plugin" when its chain holds a "plugin" tag. An error of unknown source, or one whose detail
// cannot be built, comes back unchanged.
errors::Error enrichWithErrorSourceInfo(const errors::Error& err);

}  // namespace vontra::sdk::status
