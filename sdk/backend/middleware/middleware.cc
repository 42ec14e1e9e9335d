/*
 * Builds the handler chain and prepares the context with which each call enters it. The entry
 * handler derives a new context from the caller's and the request's plugin context, then passes
 * the request on as it came. The links are built once, from the innermost outwards.
 */
#include "sdk/backend/middleware/middleware.h"

#include "sdk/backend/middleware/call_context.h"
#include "sdk/backend/records/endpoint.h"
#include "sdk/config/vontra_cfg.h"
#include "sdk/status/source_cell.h"

namespace vontra::sdk::backend {
namespace {

// Each step extends the context of the step before, so the handlers behind see all four values.
// Without a host configuration a default one is stored.
Context CallContext(const Context& parent, Endpoint endpoint, const PluginContext& pc) {
  Context ctx = status::InitSource(parent);
  ctx = WithEndpoint(ctx, endpoint);
  ctx = WithPluginContext(ctx, pc);
  ctx = config::WithVontraConfig(ctx, pc.VontraConfig ? *pc.VontraConfig : config::VontraCfg());
  return ctx;
}

}  // namespace

#define VONTRA_ENTER_UNARY(Name, Value, Request, Slot)                                    \
  errors::Result<Value> MiddlewareHandler::Name(const Context& ctx, const Request& req) { \
    return handler_->Name(CallContext(ctx, Endpoint##Name, req.PluginContext), req);      \
  }
// The sender goes through untouched, so answers written to it do not come back through this entry.
#define VONTRA_ENTER_SENDING(Name, Request, Sender, Slot)                                      \
  errors::Error MiddlewareHandler::Name(const Context& ctx, const Request& req, Sender& out) { \
    return handler_->Name(CallContext(ctx, Endpoint##Name, req.PluginContext), req, out);      \
  }
VONTRA_UNARY_OPERATIONS(VONTRA_ENTER_UNARY)
VONTRA_SENDING_OPERATIONS(VONTRA_ENTER_SENDING)

errors::Result<std::shared_ptr<MiddlewareHandler>> HandlerFromMiddlewares(std::shared_ptr<Handler> final_handler,
                                                                          const HandlerMiddlewares& middlewares) {
  if (!final_handler) return errors::New("finalHandler cannot be nil");
  std::shared_ptr<Handler> chain = std::move(final_handler);
  // Walks backwards because each link needs its next handler first: for [A, B], B wraps the final
  // handler and A wraps B, so a call meets A, then B. An empty list leaves the final handler
  // alone.
  for (auto it = middlewares.rbegin(); it != middlewares.rend(); ++it) chain = (*it)->CreateHandlerMiddleware(chain);
  return std::make_shared<MiddlewareHandler>(std::move(chain));
}

}  // namespace vontra::sdk::backend
