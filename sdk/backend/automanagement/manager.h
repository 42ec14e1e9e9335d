// Manager: the end of the handler chain. It routes every call to the data-source instance of the
// call's plugin context, when that instance offers the call, and decides the answer when no
// instance can be had. It holds no state of its own; any thread may call it.
#pragma once

#include <memory>

#include "sdk/backend/instancemgmt/instance.h"
#include "sdk/backend/records/handler.h"

namespace vontra::sdk::automanagement {

class Manager final : public backend::QueryDataHandler,
                      public backend::QueryChunkedDataHandler,
                      public backend::CheckHealthHandler,
                      public backend::CallResourceHandler,
                      public backend::StreamHandler,
                      public backend::instancemgmt::InstanceManager {
 public:
  explicit Manager(std::shared_ptr<backend::instancemgmt::InstanceManager> instances)
      : instances_(std::move(instances)) {}

  errors::Result<backend::instancemgmt::InstancePtr> Get(const Context& ctx, const backend::PluginContext& pc) override;

  errors::Result<std::shared_ptr<backend::QueryDataResponse>> QueryData(const Context& ctx,
                                                                        const backend::QueryDataRequest& req) override;
  errors::Error QueryChunkedData(const Context& ctx, const backend::QueryChunkedDataRequest& req,
                                 backend::ChunkedDataWriter& writer) override;
  errors::Result<backend::CheckHealthResult> CheckHealth(const Context& ctx,
                                                         const backend::CheckHealthRequest& req) override;
  errors::Error CallResource(const Context& ctx, const backend::CallResourceRequest& req,
                             backend::CallResourceResponseSender& sender) override;
  errors::Result<backend::SubscribeStreamResponse> SubscribeStream(const Context& ctx,
                                                                   const backend::SubscribeStreamRequest& req) override;
  errors::Result<backend::PublishStreamResponse> PublishStream(const Context& ctx,
                                                               const backend::PublishStreamRequest& req) override;
  errors::Error RunStream(const Context& ctx, const backend::RunStreamRequest& req,
                          backend::StreamSender& sender) override;

 private:
  std::shared_ptr<backend::instancemgmt::InstanceManager> instances_;
};

// The error of a call whose instance does not offer it: RPC code 12 "unimplemented".
errors::Error Unimplemented();

}  // namespace vontra::sdk::automanagement
