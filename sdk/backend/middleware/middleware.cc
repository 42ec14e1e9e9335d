#include "sdk/backend/middleware/middleware.h"

#include "sdk/backend/middleware/call_context.h"
#include "sdk/backend/records/endpoint.h"
#include "sdk/config/vontra_cfg.h"
#include "sdk/status/source_cell.h"

namespace vontra::sdk::backend {
namespace {

Context CallContext(const Context& parent, Endpoint endpoint, const PluginContext& pc) {
  Context ctx = status::InitSource(parent);
  ctx = WithEndpoint(ctx, endpoint);
  ctx = WithPluginContext(ctx, pc);
  ctx = config::WithVontraConfig(ctx, pc.VontraConfig ? *pc.VontraConfig : config::VontraCfg());
  if (pc.User) ctx = WithUser(ctx, *pc.User);
  if (pc.UserAgent) ctx = WithUserAgent(ctx, pc.UserAgent);
  return ctx;
}

}  // namespace

errors::Error MiddlewareHandler::CallResource(const Context& ctx, const CallResourceRequest& req,
                                              CallResourceResponseSender& sender) {
  return handler_->CallResource(CallContext(ctx, EndpointCallResource, req.PluginContext), req, sender);
}

errors::Result<CheckHealthResult> MiddlewareHandler::CheckHealth(const Context& ctx, const CheckHealthRequest& req) {
  return handler_->CheckHealth(CallContext(ctx, EndpointCheckHealth, req.PluginContext), req);
}

errors::Result<CollectMetricsResult> MiddlewareHandler::CollectMetrics(const Context& ctx,
                                                                       const CollectMetricsRequest& req) {
  return handler_->CollectMetrics(CallContext(ctx, EndpointCollectMetrics, req.PluginContext), req);
}

errors::Result<ConversionResponse> MiddlewareHandler::ConvertObjects(const Context& ctx, const ConversionRequest& req) {
  return handler_->ConvertObjects(CallContext(ctx, EndpointConvertObjects, req.PluginContext), req);
}

errors::Result<MutationResponse> MiddlewareHandler::MutateAdmission(const Context& ctx, const AdmissionRequest& req) {
  return handler_->MutateAdmission(CallContext(ctx, EndpointMutateAdmission, req.PluginContext), req);
}

errors::Result<PublishStreamResponse> MiddlewareHandler::PublishStream(const Context& ctx,
                                                                       const PublishStreamRequest& req) {
  return handler_->PublishStream(CallContext(ctx, EndpointPublishStream, req.PluginContext), req);
}

errors::Error MiddlewareHandler::QueryChunkedData(const Context& ctx, const QueryChunkedDataRequest& req,
                                                  ChunkedDataWriter& writer) {
  return handler_->QueryChunkedData(CallContext(ctx, EndpointQueryChunkedData, req.PluginContext), req, writer);
}

errors::Result<std::shared_ptr<QueryDataResponse>> MiddlewareHandler::QueryData(const Context& ctx,
                                                                                const QueryDataRequest& req) {
  return handler_->QueryData(CallContext(ctx, EndpointQueryData, req.PluginContext), req);
}

errors::Error MiddlewareHandler::RunStream(const Context& ctx, const RunStreamRequest& req, StreamSender& sender) {
  return handler_->RunStream(CallContext(ctx, EndpointRunStream, req.PluginContext), req, sender);
}

errors::Result<SubscribeStreamResponse> MiddlewareHandler::SubscribeStream(const Context& ctx,
                                                                           const SubscribeStreamRequest& req) {
  return handler_->SubscribeStream(CallContext(ctx, EndpointSubscribeStream, req.PluginContext), req);
}

errors::Result<ValidationResponse> MiddlewareHandler::ValidateAdmission(const Context& ctx,
                                                                        const AdmissionRequest& req) {
  return handler_->ValidateAdmission(CallContext(ctx, EndpointValidateAdmission, req.PluginContext), req);
}

errors::Result<std::shared_ptr<MiddlewareHandler>> HandlerFromMiddlewares(std::shared_ptr<Handler> final_handler,
                                                                          const HandlerMiddlewares& middlewares) {
  if (!final_handler) return errors::New("finalHandler cannot be nil");
  std::shared_ptr<Handler> chain = std::move(final_handler);
  for (auto it = middlewares.rbegin(); it != middlewares.rend(); ++it) chain = (*it)->CreateHandlerMiddleware(chain);
  return std::make_shared<MiddlewareHandler>(std::move(chain));
}

}  // namespace vontra::sdk::backend
