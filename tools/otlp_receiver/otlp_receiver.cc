/*
 * Runs a gRPC server whose single service counts the spans of each trace export and answers OK.
 * Start stores the options before the server can accept calls; from then on Export runs on gRPC
 * threads, waits out the configured delay, calls the callback and hands the result to Record.
 * Record and the reading methods share the counters and stored bytes under mu_, and arrived_ wakes
 * those who wait for spans.
 */
#include "tools/otlp_receiver/otlp_receiver.h"

#include <thread>

#include "otlp/trace_service.grpc.pb.h"
#include "sdk/errors/error.h"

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
    // The delay is read once per export, so SetDelay affects only later ones. Sleeping in 5 ms
    // slices lets a cancelled call end early.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(owner_->delay_ms_.load());
    while (std::chrono::steady_clock::now() < until && !ctx->IsCancelled()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Called before Record, so once WaitForSpans sees these spans their callback has returned. It
    // runs without mu_ and may be entered by several threads at once.
    if (owner_->options_.on_request) owner_->options_.on_request(*request);
    // Unknown fields are kept, so these are the bytes the exporter sent, field for field.
    owner_->Record(owner_->options_.keep_requests ? request->SerializeAsString() : std::string(), spans);
    return grpc::Status::OK;
  }

 private:
  OtlpReceiver* owner_;
};

OtlpReceiver::~OtlpReceiver() {
  // Runs in the destructor's body, while the members that Export uses through owner_ are still
  // alive. Running exports get one second before gRPC cancels them. server_ is null when Start
  // failed.
  if (server_) server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
}

sdk::errors::Result<std::unique_ptr<OtlpReceiver>> OtlpReceiver::Start(Options options) {
  std::unique_ptr<OtlpReceiver> r(new OtlpReceiver());
  r->options_ = std::move(options);
  r->service_ = std::make_unique<Service>(r.get());
  grpc::ServerBuilder builder;
  builder.AddListeningPort(r->options_.address, grpc::InsecureServerCredentials(), &r->port_);
  builder.RegisterService(r->service_.get());
  r->server_ = builder.BuildAndStart();
  // port_ is filled in by BuildAndStart and stays 0 when the address could not be bound.
  if (!r->server_ || r->port_ == 0) {
    return sdk::errors::Errorf("cannot listen on {} (a bad address, or the port is taken)", r->options_.address);
  }
  return r;
}

sdk::errors::Result<std::unique_ptr<OtlpReceiver>> OtlpReceiver::Start(bool keep_requests) {
  Options options;
  options.keep_requests = keep_requests;
  return Start(std::move(options));
}

std::string OtlpReceiver::target() const {
  const std::string& address = options_.address;
  return address.substr(0, address.rfind(':') + 1) + std::to_string(port_);
}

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
  // spans_ counts from the start of the receiver, not from this call, so spans that came earlier
  // satisfy the wait at once.
  return arrived_.wait_for(lock, timeout, [&] { return spans_ >= spans; });
}

void OtlpReceiver::Record(std::string bytes, size_t spans) {
  {
    std::lock_guard lock(mu_);
    if (options_.keep_requests) requests_.push_back(std::move(bytes));
    spans_ += spans;
  }
  // Notified after the lock is released, so a woken waiter does not block on mu_ again. All are
  // woken because each may wait for a different count.
  arrived_.notify_all();
}

}  // namespace vontra::tools::otlp_receiver
