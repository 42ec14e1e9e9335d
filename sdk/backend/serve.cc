/*
 * Assembles the plugin's servers from the handlers in ServeOpts and runs them.
 * HandlerWithMiddlewares builds one chain, GRPCServeOpts puts the service adapters in front of it,
 * and Serve adds the RPC server factory before handing everything to grpcplugin::Serve. An error
 * at any of these steps returns before serving begins.
 */
#include "sdk/backend/serve.h"

#include "sdk/backend/adapter/data_adapter.h"
#include "sdk/backend/adapter/diagnostics_adapter.h"
#include "sdk/backend/adapter/resource_adapter.h"
#include "sdk/backend/adapter/stream_adapter.h"
#include "sdk/backend/grpc_settings.h"
#include "sdk/backend/records/handlers.h"
#include "sdk/metrics/registry.h"

namespace vontra::sdk::backend {

errors::Result<std::shared_ptr<MiddlewareHandler>> HandlerWithMiddlewares(const ServeOpts& opts) {
  auto handlers = std::make_shared<Handlers>();
  handlers->QueryDataHandler = opts.QueryDataHandler;
  handlers->QueryChunkedDataHandler = opts.QueryChunkedDataHandler;
  handlers->CheckHealthHandler = opts.CheckHealthHandler;
  handlers->CallResourceHandler = opts.CallResourceHandler;
  handlers->StreamHandler = opts.StreamHandler;
  handlers->AdmissionHandler = opts.AdmissionHandler;
  handlers->ConversionHandler = opts.ConversionHandler;
  // The chain takes over the record, so every handler has to be copied into it before this call.
  auto chained = HandlerFromMiddlewares(std::move(handlers), opts.HandlerMiddlewares);
  if (!chained.ok()) {
    return errors::Wrapf(chained.error(), "failed to create handler with middlewares: {}", chained.error());
  }
  return chained;
}

errors::Result<grpcplugin::ServeOpts> GRPCServeOpts(const ServeOpts& opts) {
  auto handler = HandlerWithMiddlewares(opts);
  if (!handler.ok()) return handler.error();

  grpcplugin::ServeOpts plugin_opts;
  // Without a check-health handler the chain would have nobody to ask: health checks then
  // answer OK directly.
  std::shared_ptr<CheckHealthHandler> check_health;
  if (opts.CheckHealthHandler) check_health = *handler;
  // This is the same process-wide registry in which DefaultRpcServerMetrics registers the RPC
  // metrics.
  plugin_opts.DiagnosticsServer =
      std::make_shared<diagnosticsSDKAdapter>(metrics::DefaultRegistry(), std::move(check_health));
  // The tests look at `opts` and not at the chain, because the chain exists whichever handlers are
  // set and cannot tell which services to offer.
  if (opts.CallResourceHandler) plugin_opts.ResourceServer = std::make_shared<resourceSDKAdapter>(*handler);
  if (opts.QueryDataHandler) plugin_opts.DataServer = std::make_shared<dataSDKAdapter>(*handler, *handler);
  if (opts.StreamHandler) plugin_opts.StreamServer = std::make_shared<streamSDKAdapter>(*handler);
  // This program serves neither admission control nor resource conversion; a handler for either
  // must not go unserved without a word.
  if (opts.AdmissionHandler) return errors::New("admission handlers are not supported by this plugin");
  // QueryConversionHandler has no place in the Handlers record filled above, so this test is the
  // only point here that notices it.
  if (opts.ConversionHandler || opts.QueryConversionHandler) {
    return errors::New("conversion handlers are not supported by this plugin");
  }
  plugin_opts.ExtraPlugins = opts.ExtraPlugins;
  return plugin_opts;
}

errors::Error Serve(const ServeOpts& opts) {
  auto plugin_opts = GRPCServeOpts(opts);
  if (!plugin_opts.ok()) return plugin_opts.error();
  std::vector<grpcplugin::ServerOption> defaults = defaultGRPCMiddlewares(opts);
  // The factory owns a copy of the defaults and copies them again on each call, so calling it does
  // not alter the stored list. The options passed in by the framework follow the defaults.
  plugin_opts->GRPCServer = [defaults](std::vector<grpcplugin::ServerOption> framework) {
    std::vector<grpcplugin::ServerOption> options = defaults;
    options.insert(options.end(), framework.begin(), framework.end());
    return std::make_unique<grpcplugin::RpcServer>(std::move(options));
  };
  return grpcplugin::Serve(*plugin_opts);
}

}  // namespace vontra::sdk::backend
