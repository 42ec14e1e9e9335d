// The plugin set: the pluginv2 services the plugin offers the host, one member per service, each
// registering its service on the RPC server and forwarding every call to the server it holds. A
// server sees the call context and the wire messages; gRPC calls it concurrently from its threads.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "pluginv2/backend.grpc.pb.h"
#include "sdk/backend/grpcplugin/rpc_server.h"
#include "sdk/context/context.h"
#include "sdk/errors/error.h"

namespace vontra::sdk::backend::grpcplugin {

// Registers one service (or several) on the RPC server: a member of the plugin set.
class GRPCPlugin {
 public:
  virtual ~GRPCPlugin() = default;
  virtual errors::Error GRPCServer(RpcServer& server) = 0;
};

using PluginSet = std::map<std::string, std::shared_ptr<GRPCPlugin>>;

// The servers of the pluginv2 services. An operation fills the response (or writes to the stream)
// and returns no error, or returns the error the call ends with (see rpc_status.h).
class DiagnosticsServer {
 public:
  virtual ~DiagnosticsServer() = default;
  virtual errors::Error CheckHealth(const Context& ctx, const pluginv2::CheckHealthRequest& req,
                                    pluginv2::CheckHealthResponse* resp) = 0;
  virtual errors::Error CollectMetrics(const Context& ctx, const pluginv2::CollectMetricsRequest& req,
                                       pluginv2::CollectMetricsResponse* resp) = 0;
};

class ResourceServer {
 public:
  virtual ~ResourceServer() = default;
  virtual errors::Error CallResource(const Context& ctx, const pluginv2::CallResourceRequest& req,
                                     grpc::ServerWriterInterface<pluginv2::CallResourceResponse>* stream) = 0;
};

class DataServer {
 public:
  virtual ~DataServer() = default;
  // Fills `resp` with the serialised pluginv2.QueryDataResponse, so that large frames reach the
  // wire without being copied into a message and serialised again.
  virtual errors::Error QueryData(const Context& ctx, const pluginv2::QueryDataRequest& req,
                                  grpc::ByteBuffer* resp) = 0;
  virtual errors::Error QueryChunkedData(const Context& ctx, const pluginv2::QueryChunkedDataRequest& req,
                                         grpc::ServerWriterInterface<pluginv2::QueryChunkedDataResponse>* stream) = 0;
};

class StreamServer {
 public:
  virtual ~StreamServer() = default;
  virtual errors::Error SubscribeStream(const Context& ctx, const pluginv2::SubscribeStreamRequest& req,
                                        pluginv2::SubscribeStreamResponse* resp) = 0;
  virtual errors::Error RunStream(const Context& ctx, const pluginv2::RunStreamRequest& req,
                                  grpc::ServerWriterInterface<pluginv2::StreamPacket>* stream) = 0;
  virtual errors::Error PublishStream(const Context& ctx, const pluginv2::PublishStreamRequest& req,
                                      pluginv2::PublishStreamResponse* resp) = 0;
};

class AdmissionServer {
 public:
  virtual ~AdmissionServer() = default;
  virtual errors::Error ValidateAdmission(const Context& ctx, const pluginv2::AdmissionRequest& req,
                                          pluginv2::ValidationResponse* resp) = 0;
  virtual errors::Error MutateAdmission(const Context& ctx, const pluginv2::AdmissionRequest& req,
                                        pluginv2::MutationResponse* resp) = 0;
};

class ConversionServer {
 public:
  virtual ~ConversionServer() = default;
  virtual errors::Error ConvertObjects(const Context& ctx, const pluginv2::ConversionRequest& req,
                                       pluginv2::ConversionResponse* resp) = 0;
};

// The members, under the names of the plugin set: "diagnostics", "resource", "data", "stream",
// "admission", "conversion".
class DiagnosticsGRPCPlugin final : public GRPCPlugin {
 public:
  explicit DiagnosticsGRPCPlugin(std::shared_ptr<DiagnosticsServer> server) : server_(std::move(server)) {}
  errors::Error GRPCServer(RpcServer& server) override;

 private:
  std::shared_ptr<DiagnosticsServer> server_;
};

class ResourceGRPCPlugin final : public GRPCPlugin {
 public:
  explicit ResourceGRPCPlugin(std::shared_ptr<ResourceServer> server) : server_(std::move(server)) {}
  errors::Error GRPCServer(RpcServer& server) override;

 private:
  std::shared_ptr<ResourceServer> server_;
};

class DataGRPCPlugin final : public GRPCPlugin {
 public:
  explicit DataGRPCPlugin(std::shared_ptr<DataServer> server) : server_(std::move(server)) {}
  errors::Error GRPCServer(RpcServer& server) override;

 private:
  std::shared_ptr<DataServer> server_;
};

class StreamGRPCPlugin final : public GRPCPlugin {
 public:
  explicit StreamGRPCPlugin(std::shared_ptr<StreamServer> server) : server_(std::move(server)) {}
  errors::Error GRPCServer(RpcServer& server) override;

 private:
  std::shared_ptr<StreamServer> server_;
};

class AdmissionGRPCPlugin final : public GRPCPlugin {
 public:
  explicit AdmissionGRPCPlugin(std::shared_ptr<AdmissionServer> server) : server_(std::move(server)) {}
  errors::Error GRPCServer(RpcServer& server) override;

 private:
  std::shared_ptr<AdmissionServer> server_;
};

class ConversionGRPCPlugin final : public GRPCPlugin {
 public:
  explicit ConversionGRPCPlugin(std::shared_ptr<ConversionServer> server) : server_(std::move(server)) {}
  errors::Error GRPCServer(RpcServer& server) override;

 private:
  std::shared_ptr<ConversionServer> server_;
};

}  // namespace vontra::sdk::backend::grpcplugin
