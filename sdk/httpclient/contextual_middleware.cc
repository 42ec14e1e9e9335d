/*
 * Keeps a call's interceptors as a list in its context and wraps them around a transport when a
 * request is to be sent.
 */
#include "sdk/httpclient/contextual_middleware.h"

namespace vontra::sdk::backend::httpclient {
namespace {
using List = std::vector<std::shared_ptr<const Middleware>>;
const ContextKey<List> kMiddlewaresKey("http-client-middlewares");
}  // namespace

Context WithContextualMiddleware(const Context& ctx, std::shared_ptr<const Middleware> middleware) {
  // Works on a copy, so the parent context and its other children keep their own lists.
  List list = ContextualMiddlewares(ctx);
  list.push_back(std::move(middleware));
  return ctx.WithValue(kMiddlewaresKey, std::move(list));
}

List ContextualMiddlewares(const Context& ctx) {
  const List* list = ctx.Value(kMiddlewaresKey);
  return list ? *list : List();
}

RoundTripper Chain(const Context& ctx, ClientOptions opts, RoundTripper transport) {
  RoundTripper next = std::move(transport);
  List list = ContextualMiddlewares(ctx);
  // Wraps from the inside out: with the list [A, B], B wraps the transport first and A then wraps
  // B, so A sees the request first. An empty list returns the transport as it is.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    next = [m = *it, opts, inner = std::move(next)](Request& req) { return m->RoundTrip(opts, req, inner); };
  }
  return next;
}

}  // namespace vontra::sdk::backend::httpclient
