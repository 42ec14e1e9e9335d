// BaseHandler: a Handler that forwards every operation unchanged to the next handler. Middlewares
// derive from it and override only the operations they act on. Holds no state of its own beyond
// `next`, so it is as thread-safe as the handler it forwards to.
#pragma once

#include <memory>

#include "sdk/backend/records/handler_operations.h"

namespace vontra::sdk::backend {

class BaseHandler : public Handler {
 public:
  // A null `next` is a programming error: std::invalid_argument.
  explicit BaseHandler(std::shared_ptr<Handler> next);

  VONTRA_DECLARE_HANDLER_OVERRIDES

 protected:
  Handler& next() const { return *next_; }

 private:
  std::shared_ptr<Handler> next_;
};

}  // namespace vontra::sdk::backend
