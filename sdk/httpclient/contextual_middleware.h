// Outgoing HTTP requests and the interceptors that a call's middlewares attach to them through the
// call context (header forwarding, the alert header, HTTP archive capture). An outgoing client runs
// a request through Chain to apply them. Interceptors are immutable and shared by the threads of
// one call.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/context/context.h"
#include "sdk/errors/result.h"

namespace vontra::sdk::backend::httpclient {

using Headers = std::map<std::string, std::vector<std::string>>;

struct Request {
  std::string Method;
  std::string URL;
  Headers Header;
  std::string Body;
};

struct Response {
  int StatusCode = 0;
  Headers Header;
  std::string Body;
};

// Sends a request and returns the response.
using RoundTripper = std::function<errors::Result<Response>(Request& req)>;

// How an outgoing client was built, as far as interceptors care.
struct ClientOptions {
  bool ForwardHTTPHeaders = false;
};

class Middleware {
 public:
  virtual ~Middleware() = default;
  virtual std::string_view Name() const = 0;
  // Sends `req` through `next`, acting before and after it.
  virtual errors::Result<Response> RoundTrip(const ClientOptions& opts, Request& req,
                                             const RoundTripper& next) const = 0;
};

// A child of `ctx` whose outgoing requests also pass `middleware` (innermost of those so far).
Context WithContextualMiddleware(const Context& ctx, std::shared_ptr<const Middleware> middleware);
// The interceptors of the call, outermost first.
std::vector<std::shared_ptr<const Middleware>> ContextualMiddlewares(const Context& ctx);
// `transport` behind every interceptor of the call.
RoundTripper Chain(const Context& ctx, ClientOptions opts, RoundTripper transport);

}  // namespace vontra::sdk::backend::httpclient
