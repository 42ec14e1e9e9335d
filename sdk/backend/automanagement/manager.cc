/*
 * Routes each call in the same three steps: get the instance for the request's plugin context, ask
 * whether it implements the handler interface of the call, and invoke it. The methods differ only
 * in the interface they name and in what they answer when no instance can be had: queries and
 * health checks may turn that failure into a result, the others return it as the call's error.
 * What the instance's own handler returns is passed on unchanged.
 */
#include "sdk/backend/automanagement/manager.h"

#include "sdk/errors/kinds.h"
#include "sdk/status/error_with_source.h"

namespace vontra::sdk::automanagement {

using namespace backend;

namespace {

constexpr int kUnimplementedCode = 12;

// The instance of the call as the handler interface `H`, or null when it does not offer it.
template <typename H>
std::shared_ptr<H> Offers(const instancemgmt::InstancePtr& instance) {
  // The cast shares ownership with `instance`, and a null instance also gives null, so the caller
  // needs one check for both cases.
  return std::dynamic_pointer_cast<H>(instance);
}

}  // namespace

errors::Error Unimplemented() { return errors::RpcStatus(kUnimplementedCode, "unimplemented"); }

// Route obtains its instances through this method, so every routed call takes the same path as a
// direct caller of Get.
errors::Result<instancemgmt::InstancePtr> Manager::Get(const Context& ctx, const PluginContext& pc) {
  return instances_->Get(ctx, pc);
}

namespace {

// Gets the call's instance and hands it to `call` as the handler interface `H`. `no_instance`
// decides the answer when no instance can be had; a missing interface answers "unimplemented".
template <typename H, typename R, typename Call, typename NoInstance>
R Route(Manager& manager, const Context& ctx, const PluginContext& pc, Call&& call, NoInstance&& no_instance) {
  // This local pointer keeps the instance alive until the call returns, even if the instance
  // manager lets go of it meanwhile.
  auto instance = manager.Get(ctx, pc);
  if (!instance.ok()) return no_instance(instance.error());
  auto handler = Offers<H>(*instance);
  // Not passed to `no_instance`: an instance exists here, so even QueryData and CheckHealth, which
  // shape their own failure answers, return this as a plain error.
  if (!handler) return Unimplemented();
  return call(*handler);
}

template <typename H, typename R, typename Call>
R Route(Manager& manager, const Context& ctx, const PluginContext& pc, Call&& call) {
  // The default for calls with no failure form of their own: the instance error becomes the call's
  // result as it is.
  return Route<H, R>(manager, ctx, pc, std::forward<Call>(call), [](const errors::Error& err) { return R(err); });
}

}  // namespace

errors::Result<std::shared_ptr<QueryDataResponse>> Manager::QueryData(const Context& ctx, const QueryDataRequest& req) {
  using R = errors::Result<std::shared_ptr<QueryDataResponse>>;
  return Route<QueryDataHandler, R>(
      *this, ctx, req.PluginContext, [&](QueryDataHandler& h) { return h.QueryData(ctx, req); },
      [&](const errors::Error& err) -> R {
        const auto* tagged = errors::As<status::ErrorWithSource>(err);
        // An error without a source, or a request without a query to attach it to, fails the whole
        // call instead.
        if (req.Queries.empty() || tagged == nullptr) return err;
        // The first query carries the failure, so the host shows it with its source.
        auto response = std::make_shared<QueryDataResponse>();
        DataResponse failed;
        failed.Error = err;
        failed.ErrorSource = tagged->Source();
        // With queries A and B, the response holds the single entry A with the error and its
        // source; B gets no entry. The call itself succeeds.
        response->Responses.emplace(req.Queries.front().RefID, std::move(failed));
        return response;
      });
}

errors::Error Manager::QueryChunkedData(const Context& ctx, const QueryChunkedDataRequest& req,
                                        ChunkedDataWriter& writer) {
  return Route<QueryChunkedDataHandler, errors::Error>(
      *this, ctx, req.PluginContext, [&](QueryChunkedDataHandler& h) { return h.QueryChunkedData(ctx, req, writer); });
}

errors::Result<CheckHealthResult> Manager::CheckHealth(const Context& ctx, const CheckHealthRequest& req) {
  using R = errors::Result<CheckHealthResult>;
  return Route<CheckHealthHandler, R>(
      *this, ctx, req.PluginContext, [&](CheckHealthHandler& h) { return h.CheckHealth(ctx, req); },
      [](const errors::Error& err) -> R {
        // A data source that cannot be set up is a finding of the health check, not a failed call,
        // so the error text becomes the result's message.
        return CheckHealthResult{HealthStatusError, err.Message(), ""};
      });
}

errors::Error Manager::CallResource(const Context& ctx, const CallResourceRequest& req,
                                    CallResourceResponseSender& sender) {
  return Route<CallResourceHandler, errors::Error>(
      *this, ctx, req.PluginContext, [&](CallResourceHandler& h) { return h.CallResource(ctx, req, sender); });
}

errors::Result<SubscribeStreamResponse> Manager::SubscribeStream(const Context& ctx,
                                                                 const SubscribeStreamRequest& req) {
  return Route<StreamHandler, errors::Result<SubscribeStreamResponse>>(
      *this, ctx, req.PluginContext, [&](StreamHandler& h) { return h.SubscribeStream(ctx, req); });
}

errors::Result<PublishStreamResponse> Manager::PublishStream(const Context& ctx, const PublishStreamRequest& req) {
  return Route<StreamHandler, errors::Result<PublishStreamResponse>>(
      *this, ctx, req.PluginContext, [&](StreamHandler& h) { return h.PublishStream(ctx, req); });
}

errors::Error Manager::RunStream(const Context& ctx, const RunStreamRequest& req, StreamSender& sender) {
  // Route does not return before the handler's RunStream does, so the instance is held for as long
  // as the stream runs.
  return Route<StreamHandler, errors::Error>(*this, ctx, req.PluginContext,
                                             [&](StreamHandler& h) { return h.RunStream(ctx, req, sender); });
}

}  // namespace vontra::sdk::automanagement
