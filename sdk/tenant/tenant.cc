/*
 * Takes the tenant ID from the RPC metadata and passes it down the call in a child context, under
 * a key that this file keeps to itself, so readers must go through these functions.
 */
#include "sdk/tenant/tenant.h"

#include "sdk/context/metadata.h"

namespace vontra::sdk::tenant {
namespace {
const ContextKey<std::string> tenantKey("tenant");
}  // namespace

std::optional<std::string> FromIncomingMetadata(const Context& ctx) {
  std::vector<std::string> values = IncomingMetadataValues(ctx, "tenantid");
  if (values.empty() || values.front().empty()) return std::nullopt;
  return values.front();
}

Context WithTenantID(const Context& ctx, std::string tenant_id) {
  return ctx.WithValue(tenantKey, std::move(tenant_id));
}

std::string IDFromContext(const Context& ctx) {
  const std::string* id = ctx.Value(tenantKey);
  return id ? *id : std::string();
}

}  // namespace vontra::sdk::tenant
