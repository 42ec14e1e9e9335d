// HealthService: the standard gRPC health service ("grpc.health.v1.Health") of the plugin
// process, served through the RpcServer's call path so that the host's health pings are counted
// and traced like every other call. It reports the server as a whole ("") and the service
// "plugin" as serving; any other name is unknown. gRPC calls it concurrently from its threads.
#pragma once

#include "grpc/health/v1/health.grpc.pb.h"
#include "sdk/backend/grpcplugin/rpc_server.h"

namespace vontra::sdk::backend::grpcplugin {

class HealthService final : public grpc::health::v1::Health::Service {
 public:
  explicit HealthService(const RpcServer& server) : server_(server) {}

  // NOT_FOUND "unknown service" for a name this process does not serve.
  grpc::Status Check(grpc::ServerContext* context, const grpc::health::v1::HealthCheckRequest* request,
                     grpc::health::v1::HealthCheckResponse* response) override;
  // Sends the status once (SERVICE_UNKNOWN for an unknown name) and keeps the stream open until
  // the host ends it or the server stops: the statuses never change while the process serves.
  grpc::Status Watch(grpc::ServerContext* context, const grpc::health::v1::HealthCheckRequest* request,
                     grpc::ServerWriter<grpc::health::v1::HealthCheckResponse>* writer) override;

 private:
  const RpcServer& server_;
};

}  // namespace vontra::sdk::backend::grpcplugin
