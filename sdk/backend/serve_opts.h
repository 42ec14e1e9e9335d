// The options of serving: the handlers of each call kind, the RPC server's message-size limits,
// the caller's middlewares and further RPC services. Filled once at start-up and read-only after.
#pragma once

#include <memory>

#include "sdk/backend/grpcplugin/plugin_set.h"
#include "sdk/backend/middleware/middleware.h"
#include "sdk/backend/records/handler.h"

namespace vontra::sdk::backend {

struct GRPCSettings {
  // The largest request the RPC server accepts; 0 or less means 16 MiB.
  int MaxReceiveMsgSize = 0;
  // The largest response it sends; 0 or less leaves the RPC framework's default.
  int MaxSendMsgSize = 0;
};

struct ServeOpts {
  std::shared_ptr<backend::CheckHealthHandler> CheckHealthHandler;
  std::shared_ptr<backend::CallResourceHandler> CallResourceHandler;
  std::shared_ptr<backend::QueryDataHandler> QueryDataHandler;
  std::shared_ptr<backend::QueryChunkedDataHandler> QueryChunkedDataHandler;
  std::shared_ptr<backend::StreamHandler> StreamHandler;
  std::shared_ptr<backend::AdmissionHandler> AdmissionHandler;
  std::shared_ptr<backend::ConversionHandler> ConversionHandler;
  std::shared_ptr<backend::QueryConversionHandler> QueryConversionHandler;
  backend::GRPCSettings GRPCSettings;
  // The caller's middlewares, run after the default ones.
  backend::HandlerMiddlewares HandlerMiddlewares;
  // Further RPC services served beside the pluginv2 ones.
  grpcplugin::PluginSet ExtraPlugins;
};

}  // namespace vontra::sdk::backend
