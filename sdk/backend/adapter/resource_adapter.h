// resourceSDKAdapter: serves pluginv2.Resource over the handler chain; each response the handler
// sends becomes one message of the call's stream at once. Holds no mutable state.
#pragma once

#include <memory>

#include "sdk/backend/grpcplugin/plugin_set.h"
#include "sdk/backend/records/handler.h"

namespace vontra::sdk::backend {

class resourceSDKAdapter final : public grpcplugin::ResourceServer {
 public:
  explicit resourceSDKAdapter(std::shared_ptr<CallResourceHandler> callResourceHandler)
      : callResourceHandler_(std::move(callResourceHandler)) {}

  // Without a handler: one message with code 501.
  errors::Error CallResource(const Context& ctx, const pluginv2::CallResourceRequest& req,
                             grpc::ServerWriterInterface<pluginv2::CallResourceResponse>* stream) override;

 private:
  std::shared_ptr<CallResourceHandler> callResourceHandler_;
};

}  // namespace vontra::sdk::backend
