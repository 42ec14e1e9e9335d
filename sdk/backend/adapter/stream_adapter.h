// streamSDKAdapter: serves pluginv2.Stream over the handler chain; a running stream's packets go to
// the host one message each, at once. Holds no mutable state.
#pragma once

#include <memory>

#include "sdk/backend/grpcplugin/plugin_set.h"
#include "sdk/backend/records/handler.h"

namespace vontra::sdk::backend {

// Without a stream handler every operation fails with RPC code 12 "not implemented".
class streamSDKAdapter final : public grpcplugin::StreamServer {
 public:
  explicit streamSDKAdapter(std::shared_ptr<StreamHandler> streamHandler) : streamHandler_(std::move(streamHandler)) {}

  errors::Error SubscribeStream(const Context& ctx, const pluginv2::SubscribeStreamRequest& req,
                                pluginv2::SubscribeStreamResponse* resp) override;
  errors::Error RunStream(const Context& ctx, const pluginv2::RunStreamRequest& req,
                          grpc::ServerWriterInterface<pluginv2::StreamPacket>* stream) override;
  errors::Error PublishStream(const Context& ctx, const pluginv2::PublishStreamRequest& req,
                              pluginv2::PublishStreamResponse* resp) override;

 private:
  std::shared_ptr<StreamHandler> streamHandler_;
};

}  // namespace vontra::sdk::backend
