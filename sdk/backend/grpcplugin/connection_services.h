// The plugin process's own connection services, served beside the plugin's: the broker of extra
// connections ("plugin.GRPCBroker"), the controller through which the host stops the plugin
// ("plugin.GRPCController") and the relay of captured standard output and error
// ("plugin.GRPCStdio"). gRPC calls them concurrently from its threads.
#pragma once

#include <functional>
#include <memory>

#include "plugin/grpc_broker.grpc.pb.h"
#include "plugin/grpc_controller.grpc.pb.h"
#include "plugin/grpc_stdio.grpc.pb.h"
#include "sdk/backend/grpcplugin/rpc_server.h"
#include "sdk/backend/grpcplugin/stdio_relay.h"

namespace vontra::sdk::backend::grpcplugin {

// This plugin serves no brokered connections: it reads the host's offers until the host ends the
// stream, and answers a knock for any service ID with an error.
class BrokerService final : public plugin::GRPCBroker::Service {
 public:
  explicit BrokerService(const RpcServer& server) : server_(server) {}
  grpc::Status StartStream(grpc::ServerContext* context,
                           grpc::ServerReaderWriter<plugin::ConnInfo, plugin::ConnInfo>* stream) override;

 private:
  const RpcServer& server_;
};

// Shutdown asks the serving thread to stop the server; the answer may not reach the host before
// the server goes away, which the host does not mind.
class ControllerService final : public plugin::GRPCController::Service {
 public:
  ControllerService(const RpcServer& server, std::function<void()> shutdown)
      : server_(server), shutdown_(std::move(shutdown)) {}
  grpc::Status Shutdown(grpc::ServerContext* context, const plugin::Empty* request, plugin::Empty* response) override;

 private:
  const RpcServer& server_;
  std::function<void()> shutdown_;
};

// Streams what the relay captures until the call is cancelled or the relay ends.
class StdioService final : public plugin::GRPCStdio::Service {
 public:
  StdioService(const RpcServer& server, StdioRelay& relay) : server_(server), relay_(relay) {}
  grpc::Status StreamStdio(grpc::ServerContext* context, const google::protobuf::Empty* request,
                           grpc::ServerWriter<plugin::StdioData>* writer) override;

 private:
  const RpcServer& server_;
  StdioRelay& relay_;
};

}  // namespace vontra::sdk::backend::grpcplugin
