// The handler middleware chain: HandlerMiddleware makes one link around the next handler, and
// MiddlewareHandler is the entry that sets up each call's context before the chain sees it. The
// chain is built once at start-up and entered concurrently by every call.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "sdk/backend/records/handler_operations.h"
#include "sdk/errors/result.h"

namespace vontra::sdk::backend {

class HandlerMiddleware {
 public:
  virtual ~HandlerMiddleware() = default;
  virtual std::shared_ptr<Handler> CreateHandlerMiddleware(std::shared_ptr<Handler> next) const = 0;
};

// A plain function serving as a HandlerMiddleware.
class HandlerMiddlewareFunc final : public HandlerMiddleware {
 public:
  using Func = std::function<std::shared_ptr<Handler>(std::shared_ptr<Handler> next)>;
  explicit HandlerMiddlewareFunc(Func func) : func_(std::move(func)) {}
  std::shared_ptr<Handler> CreateHandlerMiddleware(std::shared_ptr<Handler> next) const override {
    return func_(std::move(next));
  }

 private:
  Func func_;
};

using HandlerMiddlewares = std::vector<std::shared_ptr<const HandlerMiddleware>>;

// The entry of the chain. For every call it creates the status source cell ("plugin") and puts
// the endpoint, the plugin context, the host configuration, the user and the user agent in the
// call context, then calls the chain and returns its result unchanged.
class MiddlewareHandler final : public Handler {
 public:
  explicit MiddlewareHandler(std::shared_ptr<Handler> handler) : handler_(std::move(handler)) {}

  VONTRA_DECLARE_HANDLER_OVERRIDES

 private:
  std::shared_ptr<Handler> handler_;
};

// Wraps `final_handler` in `middlewares`, the first of the list outermost. A null final handler:
// "finalHandler cannot be nil".
errors::Result<std::shared_ptr<MiddlewareHandler>> HandlerFromMiddlewares(std::shared_ptr<Handler> final_handler,
                                                                          const HandlerMiddlewares& middlewares);

}  // namespace vontra::sdk::backend
