/*
 * Reads the tenant ID from the call's incoming metadata and, when one is found, runs the rest of
 * the chain with a derived context that carries it.
 */
#include "sdk/backend/middleware/tenant_id_middleware.h"

#include "sdk/backend/middleware/call_observer.h"
#include "sdk/tenant/tenant.h"

namespace vontra::sdk::backend {
namespace {

class tenantIDMiddleware final : public CallObserver {
 public:
  using CallObserver::CallObserver;

 protected:
  void Observe(const Context& ctx, const Next& next) override {
    if (auto id = tenant::FromIncomingMetadata(ctx)) {
      next(tenant::WithTenantID(ctx, std::move(*id)));
    } else {
      // Without an ID the call still proceeds, on its unchanged context.
      next(ctx);
    }
  }
};

}  // namespace

std::shared_ptr<const HandlerMiddleware> NewTenantIDMiddleware() {
  return std::make_shared<HandlerMiddlewareFunc>(
      [](std::shared_ptr<Handler> next) { return std::make_shared<tenantIDMiddleware>(std::move(next)); });
}

}  // namespace vontra::sdk::backend
