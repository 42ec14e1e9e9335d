/*
 * Turns each intercepted call into updates of five metric families, labelled by streaming kind,
 * service and method. Register builds the families, hands them to the registry and wraps them in
 * the object whose interceptors share them. An interceptor counts the start, runs the handler,
 * then lets Finish record the duration and the status code. The values from CallLabels must stay
 * in the order of kLabels, with the code last where it is used.
 */
#include "sdk/backend/server_metrics.h"

#include <chrono>

#include "sdk/errors/kinds.h"
#include "sdk/metrics/counter.h"
#include "sdk/metrics/histogram.h"

namespace vontra::sdk::backend {

// Held by shared pointers because the registry and the interceptors work on the same objects.
struct ServerMetrics::Families {
  std::shared_ptr<metrics::CounterVec> started, handled, received, sent;
  std::shared_ptr<metrics::HistogramVec> seconds;
};

namespace {

const std::vector<std::string> kLabels = {"grpc_type", "grpc_service", "grpc_method"};

// The labels of one call: its kind of streaming and the two halves of "/service/method".
std::vector<std::string> CallLabels(const grpcplugin::RpcInfo& info) {
  const char* type = info.client_stream ? (info.server_stream ? "bidi_stream" : "client_stream")
                                        : (info.server_stream ? "server_stream" : "unary");
  std::string_view name = info.full_method;
  std::string service = "unknown", method = "unknown";
  // Both labels stay "unknown" unless both halves are there: "/pkg.Svc/Get" gives "pkg.Svc" and
  // "Get", while "/pkg.Svc", "pkg.Svc/Get" and "//Get" give "unknown" twice.
  if (name.size() > 1 && name.front() == '/') {
    name.remove_prefix(1);
    if (size_t slash = name.find('/'); slash != std::string_view::npos && slash > 0 && slash + 1 < name.size()) {
      service = std::string(name.substr(0, slash));
      method = std::string(name.substr(slash + 1));
    }
  }
  return {type, std::move(service), std::move(method)};
}

// No error is code 0, OK. An error without an RPC status becomes code 2, gRPC's UNKNOWN, so that
// every handled call gets a code label.
std::string CodeName(const errors::Error& err) {
  if (!err) return errors::RpcCodeName(0);
  const auto* rpc = errors::As<errors::RpcStatusError>(err);
  return errors::RpcCodeName(rpc ? rpc->code() : 2);
}

// Takes the labels by value because it appends the code to them. The histogram has no code label,
// so it is observed before the append.
void Finish(const ServerMetrics::Families& f, std::vector<std::string> labels, const errors::Error& err,
            std::chrono::steady_clock::time_point start) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.seconds->WithLabelValues(labels).Observe(seconds);
  labels.push_back(CodeName(err));
  f.handled->WithLabelValues(labels).Inc();
}

}  // namespace

errors::Result<std::shared_ptr<ServerMetrics>> ServerMetrics::Register(metrics::Registry& registry) {
  auto f = std::make_shared<Families>();
  std::vector<std::string> with_code = kLabels;
  with_code.push_back("grpc_code");
  f->started = std::make_shared<metrics::CounterVec>(
      metrics::Opts{"", "", "grpc_server_started_total", "Total number of RPCs started on the server."}, kLabels);
  f->handled = std::make_shared<metrics::CounterVec>(
      metrics::Opts{"", "", "grpc_server_handled_total",
                    "Total number of RPCs completed on the server, regardless of success or failure."},
      with_code);
  f->received = std::make_shared<metrics::CounterVec>(
      metrics::Opts{"", "", "grpc_server_msg_received_total",
                    "Total number of RPC stream messages received on the server."},
      kLabels);
  f->sent = std::make_shared<metrics::CounterVec>(
      metrics::Opts{"", "", "grpc_server_msg_sent_total", "Total number of gRPC stream messages sent by the server."},
      kLabels);
  f->seconds = std::make_shared<metrics::HistogramVec>(
      metrics::Opts{"", "", "grpc_server_handling_seconds",
                    "Histogram of response latency (seconds) of gRPC that had been application-level handled by the "
                    "server."},
      metrics::DefaultBuckets(), kLabels);
  // The first refusal ends the registration and goes to the caller, who then gets no
  // ServerMetrics.
  for (std::shared_ptr<const metrics::Collector> c : std::initializer_list<std::shared_ptr<const metrics::Collector>>{
           f->started, f->handled, f->received, f->sent, f->seconds}) {
    if (auto err = registry.Register(c)) return err;
  }
  return std::make_shared<ServerMetrics>(std::move(f));
}

grpcplugin::UnaryServerInterceptor ServerMetrics::UnaryInterceptor() const {
  // The closure holds its own reference to the families, so it may outlive the ServerMetrics it
  // came from.
  return [f = families_](const Context& ctx, const google::protobuf::Message&, const grpcplugin::RpcInfo& info,
                         const grpcplugin::UnaryHandler& handler) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> labels = CallLabels(info);
    // Counted before the handler runs, so started minus handled gives the calls in progress. The
    // single request of a unary call has already arrived here.
    f->started->WithLabelValues(labels).Inc();
    f->received->WithLabelValues(labels).Inc();
    errors::Error err = handler(ctx);
    f->sent->WithLabelValues(labels).Inc();
    Finish(*f, std::move(labels), err, start);
    return err;
  };
}

grpcplugin::StreamServerInterceptor ServerMetrics::StreamInterceptor() const {
  return [f = families_](const Context& ctx, grpcplugin::ServerStream& stream, const grpcplugin::RpcInfo& info,
                         const grpcplugin::StreamHandler& handler) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> labels = CallLabels(info);
    f->started->WithLabelValues(labels).Inc();
    metrics::Counter& received = f->received->WithLabelValues(labels);
    metrics::Counter& sent = f->sent->WithLabelValues(labels);
    // The hooks must be in place before the handler runs, or its first messages would go
    // uncounted. The counters are looked up once above, so a message costs an increment and no
    // label search.
    stream.OnMessageReceived([&received] { received.Inc(); });
    stream.OnMessageSent([&sent] { sent.Inc(); });
    errors::Error err = handler(ctx);
    Finish(*f, std::move(labels), err, start);
    return err;
  };
}

}  // namespace vontra::sdk::backend
