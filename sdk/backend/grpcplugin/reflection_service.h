// ReflectionService: gRPC server reflection ("grpc.reflection.v1alpha.ServerReflection") over the
// services registered on the plugin's RpcServer and the message descriptors linked into the
// process, served through the RpcServer's call path so that it is counted and traced like every
// other call. gRPC calls it concurrently from its threads.
#pragma once

#include "grpc/reflection/v1alpha/reflection.grpc.pb.h"
#include "sdk/backend/grpcplugin/rpc_server.h"

namespace vontra::sdk::backend::grpcplugin {

class ReflectionService final : public grpc::reflection::v1alpha::ServerReflection::Service {
 public:
  explicit ReflectionService(const RpcServer& server) : server_(server) {}

  // Answers each request of the stream in turn until the client ends it. A file is sent with the
  // files it imports, each file once per stream.
  grpc::Status ServerReflectionInfo(
      grpc::ServerContext* context,
      grpc::ServerReaderWriter<grpc::reflection::v1alpha::ServerReflectionResponse,
                               grpc::reflection::v1alpha::ServerReflectionRequest>* stream) override;

 private:
  const RpcServer& server_;
};

}  // namespace vontra::sdk::backend::grpcplugin
