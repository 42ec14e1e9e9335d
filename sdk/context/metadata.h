// The RPC metadata that arrived with a call, carried in its context so that the parts that read
// host-sent values (tenant ID, log attributes, trace context) need no RPC types. Keys are lower case.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/context/context.h"

namespace vontra::sdk {

using Metadata = std::multimap<std::string, std::string, std::less<>>;

// A child of `ctx` that carries the incoming metadata of its call.
Context WithIncomingMetadata(const Context& ctx, Metadata metadata);
// The incoming metadata, or null when the context did not come from an RPC.
const Metadata* IncomingMetadata(const Context& ctx);
// Every value of `key` (lower case) in the incoming metadata, in arrival order.
std::vector<std::string> IncomingMetadataValues(const Context& ctx, std::string_view key);

}  // namespace vontra::sdk
