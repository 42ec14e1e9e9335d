// The tenant of a call: sent by the host in the incoming RPC metadata, kept in the call context.
// Pure functions over immutable contexts; safe from any thread.
#pragma once

#include <optional>
#include <string>

#include "sdk/context/context.h"

namespace vontra::sdk::tenant {

// The first value of "tenantid" in the incoming metadata; nullopt when absent or empty.
std::optional<std::string> FromIncomingMetadata(const Context& ctx);
// A child of `ctx` that carries the tenant ID.
Context WithTenantID(const Context& ctx, std::string tenant_id);
// The tenant ID stored in the context, or empty.
std::string IDFromContext(const Context& ctx);

}  // namespace vontra::sdk::tenant
