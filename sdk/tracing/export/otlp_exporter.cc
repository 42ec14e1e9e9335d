/*
 * Turns a batch of finished spans into one OTLP protobuf request and sends it to a collector,
 * repeating the call while failures look temporary. NewOtlpGrpcExporter makes the channel and the
 * exporter; Export builds the request once through BuildExportRequest, then loops over Call,
 * Retryable and SleepWithin. One absolute deadline bounds the whole loop, so attempts and pauses
 * share a single time budget. Call hides gRPC's callback API behind a blocking wait that polls the
 * context, which is how a cancellation reaches a call already under way.
 */
#include "sdk/tracing/export/otlp_exporter.h"

#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "google/rpc/error_details.pb.h"
#include "google/rpc/status.pb.h"
#include "otlp/trace_service.grpc.pb.h"
#include "sdk/log/logger.h"

namespace vontra::sdk::backend::tracing {
namespace {

namespace collector = opentelemetry::proto::collector::trace::v1;
namespace otlp = opentelemetry::proto::trace::v1;
namespace common = opentelemetry::proto::common::v1;

// The collector's usual cap on a request is 4 MiB; an answer never needs more than this.
constexpr int kMaxResponseBytes = 4 << 20;

// The context has no notification: waits on the collector look at it this often.
constexpr auto kCancelPoll = std::chrono::milliseconds(10);

constexpr int64_t kMaxRetryDelaySeconds = 24 * 3600;

// These two bits sit above the byte that holds the W3C trace flags. The first says that remoteness
// is known, so a clear second bit reads as "local" and not as "unknown".
constexpr uint32_t kHasIsRemote = 0x100;
constexpr uint32_t kIsRemote = 0x200;

// A template so that one body serves the repeated attribute fields of resources, spans, events and
// links. Entries are appended in order and duplicates are not merged.
template <typename KeyValues>
void PutAttributes(KeyValues* out, const SpanAttributes& attributes) {
  for (const auto& [key, value] : attributes) {
    common::KeyValue* kv = out->Add();
    kv->set_key(key);
    common::AnyValue* v = kv->mutable_value();
    std::visit(
        [v](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::string>) {
            v->set_string_value(x);
          } else if constexpr (std::is_same_v<T, int64_t>) {
            v->set_int_value(x);
          } else if constexpr (std::is_same_v<T, double>) {
            v->set_double_value(x);
          } else {
            // Whatever is not a string, int64_t or double lands here. A new alternative in the
            // attribute variant needs its own branch, or it would be sent as a bool if it converts
            // to one.
            v->set_bool_value(x);
          }
        },
        value);
  }
}

template <size_t N>
std::string Bytes(const std::array<uint8_t, N>& id) {
  // The ID travels as raw bytes, not hex: a 16-byte trace ID becomes a 16-character string. The
  // explicit length keeps zero bytes from ending it early.
  return std::string(reinterpret_cast<const char*>(id.data()), N);
}

uint32_t Flags(const SpanContext& sc, bool remote) {
  // With sampled flags of 0x01, a remote context gives 0x301 and a local one 0x101.
  return uint32_t(sc.flags) | kHasIsRemote | (remote ? kIsRemote : 0);
}

void FillSpan(otlp::Span* out, const SpanData& s) {
  out->set_trace_id(Bytes(s.context.trace_id));
  out->set_span_id(Bytes(s.context.span_id));
  out->set_trace_state(s.context.trace_state);
  // A root span leaves the field unset, which is how OTLP marks a span without a parent.
  if (s.parent.IsValid()) out->set_parent_span_id(Bytes(s.parent.span_id));
  // The remote bit of a span describes its parent, whereas the bit of a link, further down,
  // describes the linked context itself.
  out->set_flags(Flags(s.context, s.parent.IsValid() && s.parent.remote));
  out->set_name(s.name);
  // The number is passed through unchanged, so the SDK's enum values have to agree with those of
  // OTLP.
  out->set_kind(static_cast<otlp::Span::SpanKind>(static_cast<int>(s.kind)));
  out->set_start_time_unix_nano(s.start_unix_nano);
  out->set_end_time_unix_nano(s.end_unix_nano);
  PutAttributes(out->mutable_attributes(), s.attributes);
  out->set_dropped_attributes_count(s.dropped_attributes);
  for (const SpanEvent& e : s.events) {
    otlp::Span::Event* ev = out->add_events();
    ev->set_time_unix_nano(e.time_unix_nano);
    ev->set_name(e.name);
    PutAttributes(ev->mutable_attributes(), e.attributes);
    ev->set_dropped_attributes_count(e.dropped_attributes);
  }
  out->set_dropped_events_count(s.dropped_events);
  for (const SpanLink& l : s.links) {
    otlp::Span::Link* link = out->add_links();
    link->set_trace_id(Bytes(l.context.trace_id));
    link->set_span_id(Bytes(l.context.span_id));
    link->set_trace_state(l.context.trace_state);
    PutAttributes(link->mutable_attributes(), l.attributes);
    link->set_flags(Flags(l.context, l.context.remote));
  }
  out->set_dropped_links_count(s.dropped_links);
  otlp::Status* status = out->mutable_status();
  status->set_code(static_cast<otlp::Status::StatusCode>(static_cast<int>(s.status)));
  if (s.status == StatusCode::Error) status->set_message(s.status_message);
}

// Sorts failures into worth repeating or not, and reports the collector's requested pause in
// `server_delay`, which stays untouched when there is none. RESOURCE_EXHAUSTED passes the switch
// but counts as retryable only if the details carry a RetryInfo.
bool Retryable(const grpc::Status& status, std::chrono::milliseconds& server_delay) {
  switch (status.error_code()) {
    case grpc::StatusCode::CANCELLED:
    case grpc::StatusCode::DEADLINE_EXCEEDED:
    case grpc::StatusCode::ABORTED:
    case grpc::StatusCode::OUT_OF_RANGE:
    case grpc::StatusCode::UNAVAILABLE:
    case grpc::StatusCode::DATA_LOSS:
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
      break;
    default:
      return false;
  }
  google::rpc::Status details;
  bool has_retry_info = false;
  // gRPC carries the rich error as a serialised google.rpc.Status. Details that are empty or do
  // not parse simply count as having no RetryInfo.
  if (!status.error_details().empty() && details.ParseFromString(status.error_details())) {
    for (const auto& any : details.details()) {
      google::rpc::RetryInfo info;
      if (any.UnpackTo(&info)) {
        has_retry_info = true;
        // Any delay past a day is as good as a day, and cannot overflow.
        const int64_t seconds = std::clamp<int64_t>(info.retry_delay().seconds(), 0, kMaxRetryDelaySeconds);
        // The sum is cut to whole milliseconds: 1 s plus 500,900,000 ns gives 1500 ms. If several
        // RetryInfo entries are present, the last one stands.
        server_delay = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::seconds(seconds) + std::chrono::nanoseconds(info.retry_delay().nanos()));
      }
    }
  }
  // Backpressure without a delay to honour is not worth repeating.
  return status.error_code() != grpc::StatusCode::RESOURCE_EXHAUSTED || has_retry_info;
}

// Waits `delay`, or less when the context ends first; false then.
bool SleepWithin(const Context& ctx, std::chrono::milliseconds delay) {
  const auto until = Clock::now() + delay;
  for (auto now = Clock::now(); now < until; now = Clock::now()) {
    if (ctx.Done()) return false;
    // Sleeps in slices, so a cancellation is noticed within about one poll interval: a 25 ms delay
    // is slept as roughly 10, 10 and 5 ms.
    std::this_thread::sleep_for(std::min<Clock::duration>(until - now, kCancelPoll));
  }
  return !ctx.Done();
}

class OtlpGrpcExporter final : public SpanExporter {
 public:
  OtlpGrpcExporter(std::shared_ptr<grpc::Channel> channel, SpanAttributes resource, OtlpRetry retry)
      : stub_(collector::TraceService::NewStub(channel)), resource_(std::move(resource)), retry_(retry) {}

  errors::Error Export(const Context& ctx, const std::vector<SpanData>& spans) override {
    if (spans.empty()) return {};
    // Built once and reused by every attempt, so a retry sends the same spans again.
    const collector::ExportTraceServiceRequest request = BuildExportRequest(resource_, spans);
    // Fixed before the first attempt and never extended. Without a deadline in the context, the
    // batch as a whole gets 30 seconds.
    const auto deadline = ctx.Deadline().value_or(Clock::now() + std::chrono::seconds(30));
    std::chrono::milliseconds backoff = retry_.initial_backoff;
    for (;;) {
      // Fresh for each attempt, so nothing from a failed call can show up as a partial success of
      // a later one.
      collector::ExportTraceServiceResponse response;
      const grpc::Status status = Call(ctx, deadline, request, response);
      if (status.ok()) {
        // Rejected spans are only logged. The call itself succeeded, and sending the batch again
        // would duplicate the spans that were accepted.
        if (response.has_partial_success() && response.partial_success().rejected_spans() > 0) {
          log::DefaultLogger()->Warn("Trace collector rejected spans", "rejected",
                                     response.partial_success().rejected_spans(), "error",
                                     response.partial_success().error_message());
        }
        return {};
      }
      std::chrono::milliseconds server_delay{0};
      const bool retry = Retryable(status, server_delay);
      // A retry that could not end before the deadline is not started, whatever delay the
      // collector asks for.
      const auto wait = std::max(server_delay, backoff);
      // A cancelled context ends here too: its CANCELLED status counts as retryable, but
      // SleepWithin then returns false and the error is returned.
      if (!retry || Clock::now() + wait >= deadline || !SleepWithin(ctx, wait)) {
        return errors::Errorf("export of {} spans failed: rpc error: code = {} desc = {}", spans.size(),
                              int(status.error_code()), status.error_message());
      }
      // With the default settings the pauses are 1, 2, 4, 5, 5... seconds. If each call failed
      // instantly, a 30-second budget would allow pauses adding up to 27 s; the next 5 s would
      // pass the deadline, so the eighth failure is final.
      backoff = std::min(backoff * 2, retry_.max_backoff);
    }
  }

  // Export blocks until its batch is settled and nothing is queued here, so there is nothing to
  // flush.
  errors::Error Shutdown(const Context&) override { return {}; }

 private:
  // One attempt, ended early (CANCELLED) when the context is cancelled while it waits.
  grpc::Status Call(const Context& ctx, Clock::time_point deadline, const collector::ExportTraceServiceRequest& request,
                    collector::ExportTraceServiceResponse& response) {
    grpc::ClientContext call;
    call.set_deadline(deadline);
    std::mutex mu;
    std::condition_variable finished;
    bool done = false;
    grpc::Status status;
    // gRPC keeps pointers to `call`, `request` and `response`, and the callback writes to locals
    // of this frame. The function must therefore not return before the callback has run.
    stub_->async()->Export(&call, &request, &response, [&](grpc::Status s) {
      // Notified under the lock: the waiter cannot return, and take these locals with it, before.
      std::lock_guard lock(mu);
      status = std::move(s);
      done = true;
      finished.notify_one();
    });
    std::unique_lock lock(mu);
    bool cancelled = false;
    while (!done) {
      // Cancelling does not leave the loop, since the callback is still to come; the flag keeps
      // TryCancel to a single call.
      if (!cancelled && ctx.Done()) {
        call.TryCancel();  // the callback follows promptly
        cancelled = true;
      }
      // Releases the lock while waiting so that the callback can take it. A timeout or spurious
      // wake-up only leads to another look at `done` and the context.
      finished.wait_for(lock, kCancelPoll);
    }
    return status;
  }

  std::unique_ptr<collector::TraceService::Stub> stub_;
  SpanAttributes resource_;
  OtlpRetry retry_;
};

}  // namespace

collector::ExportTraceServiceRequest BuildExportRequest(const SpanAttributes& resource,
                                                        const std::vector<SpanData>& spans) {
  collector::ExportTraceServiceRequest request;
  otlp::ResourceSpans* rs = request.add_resource_spans();
  PutAttributes(rs->mutable_resource()->mutable_attributes(), resource);
  // The keys view the scope names inside `spans`, which outlives the map. The pointers stay valid
  // as more scopes are added, because a repeated message field does not move its elements.
  std::map<std::string_view, otlp::ScopeSpans*> scopes;
  for (const SpanData& s : spans) {
    // A reference into the map, so assigning it below also records the new scope. Spans with
    // scopes a, b, a give two ScopeSpans, the first holding two spans.
    otlp::ScopeSpans*& scope = scopes[s.scope];
    if (scope == nullptr) {
      scope = rs->add_scope_spans();
      scope->mutable_scope()->set_name(s.scope);
    }
    FillSpan(scope->add_spans(), s);
  }
  return request;
}

errors::Result<std::shared_ptr<SpanExporter>> NewOtlpGrpcExporter(const std::string& address, SpanAttributes resource,
                                                                  OtlpRetry retry) {
  if (address.empty()) return errors::New("no collector address");
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(kMaxResponseBytes);
  // Creating a channel does not connect. An unreachable collector shows up as a failed Export, not
  // here.
  auto channel = grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), args);
  if (!channel) return errors::Errorf("cannot create a channel to {}", address);
  return std::shared_ptr<SpanExporter>(
      std::make_shared<OtlpGrpcExporter>(std::move(channel), std::move(resource), retry));
}

}  // namespace vontra::sdk::backend::tracing
