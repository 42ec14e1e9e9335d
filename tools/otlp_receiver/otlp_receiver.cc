/*
 * Counts the spans of each export and, if asked to, stores the serialized request. The nested
 * service runs on gRPC threads and hands its result to Record, which updates the totals under mu_
 * and wakes WaitForSpans. Readers get copies taken under the same lock.
 */
#include "tools/otlp_receiver/otlp_receiver.h"

#include <thread>

#include "otlp/trace_service.grpc.pb.h"

namespace vontra::tools::otlp_receiver {

namespace collector = opentelemetry::proto::collector::trace::v1;

class OtlpReceiver::Service final : public collector::TraceService::Service {
 public:
  explicit Service(OtlpReceiver* owner) : owner_(owner) {}
  grpc::Status Export(grpc::ServerContext* ctx, const collector::ExportTraceServiceRequest* request,
                      collector::ExportTraceServiceResponse*) override {
    size_t spans = 0;
    for (const auto& rs : request->resource_spans()) {
      for (const auto& ss : rs.scope_spans()) spans += size_t(ss.spans_size());
    }
    // The delay is read once per call, so a change affects later exports only. Sleeping in 5 ms
    // steps lets a cancelled call stop early; it is still recorded.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(owner_->delay_ms_.load());
    while (std::chrono::steady_clock::now() < until && !ctx->IsCancelled()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Unknown fields are kept, so these are the bytes the exporter sent, field for field.
    owner_->Record(owner_->keep_requests_ ? request->SerializeAsString() : std::string(), spans);
    return grpc::Status::OK;
  }

 private:
  OtlpReceiver* owner_;
};

OtlpReceiver::~OtlpReceiver() {
  // Calls still running after one second are cancelled, which also ends their delay loop. This
  // must come before the members are destroyed, since handlers use the mutex and the totals.
  if (server_) server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
}

sdk::errors::Result<std::unique_ptr<OtlpReceiver>> OtlpReceiver::Start(bool keep_requests) {
  std::unique_ptr<OtlpReceiver> r(new OtlpReceiver());
  // Set before the server starts, because handler threads read it without a lock.
  r->keep_requests_ = keep_requests;
  r->service_ = std::make_unique<Service>(r.get());
  grpc::ServerBuilder builder;
  // Port 0 lets the system choose; the chosen port is written to port_ during BuildAndStart and
  // stays 0 if binding fails.
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &r->port_);
  builder.RegisterService(r->service_.get());
  r->server_ = builder.BuildAndStart();
  if (!r->server_ || r->port_ == 0) return sdk::errors::New("cannot start the OTLP receiver");
  return r;
}

std::string OtlpReceiver::target() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> OtlpReceiver::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

size_t OtlpReceiver::SpanCount() const {
  std::lock_guard lock(mu_);
  return spans_;
}

bool OtlpReceiver::WaitForSpans(size_t spans, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // Compares the running total, so spans that arrived before the call count: with 5 recorded,
  // waiting for 5 returns true at once.
  return arrived_.wait_for(lock, timeout, [&] { return spans_ >= spans; });
}

void OtlpReceiver::Record(std::string bytes, size_t spans) {
  {
    std::lock_guard lock(mu_);
    if (keep_requests_) requests_.push_back(std::move(bytes));
    spans_ += spans;
  }
  // Notifies after the lock is released, so a woken waiter need not block on it.
  arrived_.notify_all();
}

}  // namespace vontra::tools::otlp_receiver
