/*
 * Routes each operation to the slot that serves its kind, with bodies generated from the operation
 * lists. Several operations can share a slot: StreamHandler serves PublishStream, SubscribeStream
 * and RunStream.
 */
#include "sdk/backend/records/handlers.h"

#include <stdexcept>
#include <string>

namespace vontra::sdk::backend {
namespace {

// The slot an operation needs; an empty one means the program was assembled wrongly.
template <typename T>
T& Filled(const std::shared_ptr<T>& slot, const char* name) {
  // Checked on each call, not at assembly, so slots for operations that are never called may stay
  // empty.
  if (!slot) throw std::logic_error(std::string("no ") + name + " is set for this call kind");
  return *slot;
}

}  // namespace

// #Member turns the slot's name into text for the exception message.
#define VONTRA_ROUTE_UNARY(Name, Value, Request, Member)                         \
  errors::Result<Value> Handlers::Name(const Context& ctx, const Request& req) { \
    return Filled(Member, #Member).Name(ctx, req);                               \
  }
#define VONTRA_ROUTE_SENDING(Name, Request, Sender, Member)                           \
  errors::Error Handlers::Name(const Context& ctx, const Request& req, Sender& out) { \
    return Filled(Member, #Member).Name(ctx, req, out);                               \
  }
VONTRA_UNARY_OPERATIONS(VONTRA_ROUTE_UNARY)
VONTRA_SENDING_OPERATIONS(VONTRA_ROUTE_SENDING)

}  // namespace vontra::sdk::backend
