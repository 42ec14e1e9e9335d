// The RPC server metrics: every served call is counted when it starts, per message received and
// sent, and when it is handled (with its status code name and its handling time). The interceptors
// share one set of metrics, safe for concurrent updates from all of gRPC's threads.
#pragma once

#include <memory>

#include "sdk/backend/grpcplugin/rpc_server.h"
#include "sdk/errors/result.h"
#include "sdk/metrics/registry.h"

namespace vontra::sdk::backend {

class ServerMetrics {
 public:
  // Registers the five grpc_server_* families in `registry`; fails when they are there already.
  static errors::Result<std::shared_ptr<ServerMetrics>> Register(metrics::Registry& registry);

  // Outermost in their chains, so that they also count calls that other interceptors answer.
  grpcplugin::UnaryServerInterceptor UnaryInterceptor() const;
  grpcplugin::StreamServerInterceptor StreamInterceptor() const;

  struct Families;
  explicit ServerMetrics(std::shared_ptr<Families> families) : families_(std::move(families)) {}

 private:
  std::shared_ptr<Families> families_;
};

}  // namespace vontra::sdk::backend
