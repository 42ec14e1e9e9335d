// OtlpReceiver: a trace collector on loopback that answers every TraceService/Export and keeps
// each request's bytes. Its gRPC threads receive; any thread may read what arrived.
#pragma once

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "otlp/trace_service.pb.h"
#include "sdk/errors/result.h"

namespace vontra::tools::otlp_receiver {

class OtlpReceiver {
 public:
  struct Options {
    std::string address = "127.0.0.1:0";  // host:port; port 0 takes a free one
    // Without it the receiver only counts spans, as a benchmark's collector should.
    bool keep_requests = true;
    // Each request as it arrives, on the gRPC thread that answers it (the export waits for it).
    std::function<void(const opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest&)> on_request;
  };

  ~OtlpReceiver();
  static sdk::errors::Result<std::unique_ptr<OtlpReceiver>> Start(Options options);
  // Listens on 127.0.0.1 at a free port.
  static sdk::errors::Result<std::unique_ptr<OtlpReceiver>> Start(bool keep_requests = true);

  std::string target() const;  // host:port, with the port taken
  // The bytes of every request so far, in arrival order.
  std::vector<std::string> Requests() const;
  size_t SpanCount() const;
  // Waits until at least `spans` spans have arrived.
  bool WaitForSpans(size_t spans, std::chrono::milliseconds timeout) const;
  // Every export waits this long before it is answered: a slow collector.
  void SetDelay(std::chrono::milliseconds delay) { delay_ms_ = delay.count(); }

 private:
  class Service;
  OtlpReceiver() = default;
  void Record(std::string bytes, size_t spans);

  std::unique_ptr<Service> service_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
  Options options_;
  std::atomic<long long> delay_ms_{0};
  mutable std::mutex mu_;
  mutable std::condition_variable arrived_;
  std::vector<std::string> requests_;
  size_t spans_ = 0;
};

}  // namespace vontra::tools::otlp_receiver
