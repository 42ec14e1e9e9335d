// The RPC server metrics: calls started and handled (by status code), messages received and sent,
// and the handling time, per call type, service and method, in a metrics registry. The
// interceptors record from any of gRPC's threads.
#pragma once

#include <memory>

#include "sdk/backend/grpcplugin/rpc_server.h"
#include "sdk/errors/result.h"
#include "sdk/metrics/counter.h"
#include "sdk/metrics/histogram.h"

namespace vontra::sdk::backend {

class RpcServerMetrics {
 public:
  // Registers the five families in `registry`; a name already taken there is an error.
  static errors::Result<std::shared_ptr<const RpcServerMetrics>> Register(metrics::Registry& registry);

  // To be outermost in their chains, so that they count every outcome, panics included.
  grpcplugin::UnaryServerInterceptor UnaryInterceptor() const;
  grpcplugin::StreamServerInterceptor StreamInterceptor() const;

 private:
  RpcServerMetrics();

  std::shared_ptr<metrics::CounterVec> started_;
  std::shared_ptr<metrics::CounterVec> handled_;
  std::shared_ptr<metrics::CounterVec> received_;
  std::shared_ptr<metrics::CounterVec> sent_;
  std::shared_ptr<metrics::HistogramVec> handling_seconds_;
};

// The metrics of the process's RPC server in the process-wide registry, registered on first use.
// A clash with names registered before is a programming error: it throws std::logic_error.
std::shared_ptr<const RpcServerMetrics> DefaultRpcServerMetrics();

}  // namespace vontra::sdk::backend
