/*
 * Defines a handler that relays every operation to the next one, with the forwarding bodies
 * generated from the two operation lists.
 */
#include "sdk/backend/records/base_handler.h"

#include <stdexcept>
#include <utility>

namespace vontra::sdk::backend {

BaseHandler::BaseHandler(std::shared_ptr<Handler> next) : next_(std::move(next)) {
  // Tests the member, since the parameter has been moved from. Past this check the forwarders can
  // dereference next_ unchecked.
  if (!next_) throw std::invalid_argument("next handler cannot be nil");
}

#define VONTRA_FORWARD_UNARY(Name, Value, Request, Slot) \
  errors::Result<Value> BaseHandler::Name(const Context& ctx, const Request& req) { return next_->Name(ctx, req); }
#define VONTRA_FORWARD_SENDING(Name, Request, Sender, Slot)                              \
  errors::Error BaseHandler::Name(const Context& ctx, const Request& req, Sender& out) { \
    return next_->Name(ctx, req, out);                                                   \
  }
VONTRA_UNARY_OPERATIONS(VONTRA_FORWARD_UNARY)
VONTRA_SENDING_OPERATIONS(VONTRA_FORWARD_SENDING)

}  // namespace vontra::sdk::backend
