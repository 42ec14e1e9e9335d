/*
 * Carries headers of the host's call over to the HTTP requests made while serving it. The handlers
 * touch no outgoing request themselves: they attach an HTTP client middleware to the call context,
 * and its RoundTrip edits each request before passing it on. Collected headers are forwarded only
 * where the client's options allow it and never replace a header already there, while the alert
 * header is set regardless of those options. Data queries, health checks and resource calls are
 * the operations handled here.
 */
#include "sdk/backend/middleware/header_middleware.h"

#include "sdk/backend/records/base_handler.h"
#include "sdk/backend/records/http_headers.h"
#include "sdk/httpclient/contextual_middleware.h"

namespace vontra::sdk::backend {
namespace {

constexpr const char* kFromAlertHeader = "FromAlert";

// Adds each collected header that the outgoing request does not carry yet.
class ForwardHeaders final : public httpclient::Middleware {
 public:
  // Owns its headers, because it is kept in the context and runs later than the function that
  // collected them.
  explicit ForwardHeaders(HTTPHeaders headers) : headers_(std::move(headers)) {}
  std::string_view Name() const override { return "forwarded-headers"; }
  errors::Result<httpclient::Response> RoundTrip(const httpclient::ClientOptions& opts, httpclient::Request& req,
                                                 const httpclient::RoundTripper& next) const override {
    if (opts.ForwardHTTPHeaders) {
      for (const auto& [name, values] : headers_) {
        // The second test matters for a header that is present with an empty value: the lookup
        // alone would take it as missing, and the forwarded value would overwrite it.
        if (GetMultiMapHTTPHeader(req.Header, name).empty() && !req.Header.contains(name)) req.Header[name] = values;
      }
    }
    return next(req);
  }

 private:
  HTTPHeaders headers_;
};

// Sets the alert header on every outgoing request, replacing any value it had.
class SetFromAlert final : public httpclient::Middleware {
 public:
  explicit SetFromAlert(std::string value) : value_(std::move(value)) {}
  std::string_view Name() const override { return "from-alert"; }
  errors::Result<httpclient::Response> RoundTrip(const httpclient::ClientOptions&, httpclient::Request& req,
                                                 const httpclient::RoundTripper& next) const override {
    // The old entry is removed before the new one is stored under the canonical key. The
    // assignment leaves a list of exactly one value, where appending could have kept an earlier
    // one beside it.
    DeleteMultiMapHTTPHeader(req.Header, CanonicalHeaderKey(kFromAlertHeader));
    req.Header[CanonicalHeaderKey(kFromAlertHeader)] = {value_};
    return next(req);
  }

 private:
  std::string value_;
};

Context WithForwardedHeaders(const Context& ctx, HTTPHeaders headers) {
  // With nothing to forward the context is returned as it is, which spares each outgoing request a
  // middleware that does nothing.
  if (headers.empty()) return ctx;
  return httpclient::WithContextualMiddleware(ctx, std::make_shared<ForwardHeaders>(std::move(headers)));
}

Context WithFromAlert(const Context& ctx, std::string value) {
  // An empty value means that the host sent no alert header, so outgoing requests keep whatever
  // they carry.
  if (value.empty()) return ctx;
  return httpclient::WithContextualMiddleware(ctx, std::make_shared<SetFromAlert>(std::move(value)));
}

// Gives an empty string for a missing header, which WithFromAlert treats the same as an empty one.
std::string TextMapFromAlert(const TextHeaders& headers) {
  auto it = headers.find(kFromAlertHeader);
  return it == headers.end() ? std::string() : it->second;
}

// Each override wraps the context and hands the request on unchanged; only the context differs for
// the next handler.
class headerMiddleware final : public BaseHandler {
 public:
  using BaseHandler::BaseHandler;
  errors::Result<std::shared_ptr<QueryDataResponse>> QueryData(const Context& ctx,
                                                               const QueryDataRequest& req) override {
    return next().QueryData(WithForwardedHeaders(ctx, req.GetHTTPHeaders()), req);
  }
  errors::Result<CheckHealthResult> CheckHealth(const Context& ctx, const CheckHealthRequest& req) override {
    return next().CheckHealth(WithForwardedHeaders(ctx, req.GetHTTPHeaders()), req);
  }
  errors::Error CallResource(const Context& ctx, const CallResourceRequest& req,
                             CallResourceResponseSender& sender) override {
    return next().CallResource(WithForwardedHeaders(ctx, req.GetHTTPHeaders()), req, sender);
  }
};

class AlertForwarderMiddleware final : public BaseHandler {
 public:
  using BaseHandler::BaseHandler;
  errors::Result<std::shared_ptr<QueryDataResponse>> QueryData(const Context& ctx,
                                                               const QueryDataRequest& req) override {
    return next().QueryData(WithFromAlert(ctx, TextMapFromAlert(req.Headers)), req);
  }
  errors::Result<CheckHealthResult> CheckHealth(const Context& ctx, const CheckHealthRequest& req) override {
    return next().CheckHealth(WithFromAlert(ctx, TextMapFromAlert(req.Headers)), req);
  }
  errors::Error CallResource(const Context& ctx, const CallResourceRequest& req,
                             CallResourceResponseSender& sender) override {
    // Resource requests hold a list of values for each header, unlike the single strings of the
    // other two calls. The first value is used, and the check for an empty list must come before
    // front().
    auto it = req.Headers.find(kFromAlertHeader);
    std::string value = it == req.Headers.end() || it->second.empty() ? std::string() : it->second.front();
    return next().CallResource(WithFromAlert(ctx, std::move(value)), req, sender);
  }
};

}  // namespace

std::shared_ptr<const HandlerMiddleware> NewHeaderMiddleware() {
  return std::make_shared<HandlerMiddlewareFunc>(
      [](std::shared_ptr<Handler> next) { return std::make_shared<headerMiddleware>(std::move(next)); });
}

// Separate from NewHeaderMiddleware, so a chain needs both to forward the collected headers and to
// force the alert header.
std::shared_ptr<const HandlerMiddleware> NewAlertForwarderMiddleware() {
  return std::make_shared<HandlerMiddlewareFunc>(
      [](std::shared_ptr<Handler> next) { return std::make_shared<AlertForwarderMiddleware>(std::move(next)); });
}

}  // namespace vontra::sdk::backend
