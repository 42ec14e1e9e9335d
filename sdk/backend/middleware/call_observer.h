// CallObserver: the base of the middlewares that treat every call kind alike (tenant, log
// attributes, tracing, metrics, request logging). It turns each operation but QueryChunkedData into
// one call of Observe, which runs the rest of the chain once and sees how the call ended.
// Stateless; as thread-safe as the handlers around it.
#pragma once

#include <functional>

#include "sdk/backend/records/base_handler.h"
#include "sdk/backend/records/handler_operations.h"
#include "sdk/status/request_status.h"

namespace vontra::sdk::backend {

class CallObserver : public BaseHandler {
 public:
  using BaseHandler::BaseHandler;

  // How a call ended. An observer may replace `err`; the replacement becomes the call's error.
  struct Outcome {
    errors::Error err;
    bool query_data = false;
    const QueryDataResponse* response = nullptr;  // data queries only; null when none came back
    // The call's outcome as logs, metrics and spans label it.
    status::RequestStatus RequestStatus() const;
  };
  using Next = std::function<Outcome&(const Context& ctx)>;

  VONTRA_DECLARE_HANDLER_OVERRIDES

 protected:
  // Must call `next` exactly once, with `ctx` or a child of it.
  virtual void Observe(const Context& ctx, const Next& next) = 0;

 private:
  template <typename R, typename Call>
  R Run(const Context& ctx, Call&& call);
};

}  // namespace vontra::sdk::backend
