/*
 * Records how many RPCs start, finish and exchange messages, and how long they take, from two
 * interceptors that wrap the rest of the call. Register creates the metric families and adds them
 * to a registry before handing out a read-only object; the interceptors then hold the families
 * themselves. A call computes its labels once, marks itself started, runs the handler, and only
 * then records the status code and the elapsed time. DefaultRpcServerMetrics shares one such
 * object across the process.
 */
#include "sdk/backend/rpc_server_metrics.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "sdk/backend/grpcplugin/rpc_status.h"
#include "sdk/errors/kinds.h"

namespace vontra::sdk::backend {
namespace {

using Clock = std::chrono::steady_clock;

// "grpc_type", "grpc_service", "grpc_method" of a call.
std::vector<std::string> CallLabels(const grpcplugin::RpcInfo& info) {
  const char* type = info.client_stream ? (info.server_stream ? "bidi_stream" : "client_stream")
                                        : (info.server_stream ? "server_stream" : "unary");
  std::string_view name = info.full_method;
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  // With the leading slash gone, "/pluginv2.Data/QueryData" splits into service "pluginv2.Data"
  // and method "QueryData". A name without a slash leaves the service empty and becomes the method
  // as a whole.
  const auto slash = name.find('/');
  std::string service(slash == std::string_view::npos ? std::string_view() : name.substr(0, slash));
  std::string method(slash == std::string_view::npos ? name : name.substr(slash + 1));
  return {type, std::move(service), std::move(method)};
}

// Takes the labels by value, so the caller's three stay intact for the other families; the code
// goes last, where handled_ declares "grpc_code".
std::vector<std::string> WithCode(std::vector<std::string> labels, const errors::Error& err) {
  labels.push_back(errors::RpcCodeName(grpcplugin::ToGrpcStatus(err).error_code()));
  return labels;
}

}  // namespace

// Label values are passed by position, so the names here must stay in the order in which
// CallLabels returns them: type, service, method.
RpcServerMetrics::RpcServerMetrics()
    : started_(std::make_shared<metrics::CounterVec>(
          metrics::Opts{"", "", "grpc_server_started_total", "Total number of RPCs started on the server."},
          std::vector<std::string>{"grpc_type", "grpc_service", "grpc_method"})),
      handled_(std::make_shared<metrics::CounterVec>(
          metrics::Opts{"", "", "grpc_server_handled_total",
                        "Total number of RPCs completed on the server, regardless of success or failure."},
          std::vector<std::string>{"grpc_type", "grpc_service", "grpc_method", "grpc_code"})),
      received_(std::make_shared<metrics::CounterVec>(
          metrics::Opts{"", "", "grpc_server_msg_received_total",
                        "Total number of RPC stream messages received on the server."},
          std::vector<std::string>{"grpc_type", "grpc_service", "grpc_method"})),
      sent_(std::make_shared<metrics::CounterVec>(
          metrics::Opts{"", "", "grpc_server_msg_sent_total", "Total number of gRPC stream messages sent by the server."},
          std::vector<std::string>{"grpc_type", "grpc_service", "grpc_method"})),
      handling_seconds_(std::make_shared<metrics::HistogramVec>(
          metrics::Opts{"", "", "grpc_server_handling_seconds",
                        "Histogram of response latency (seconds) of gRPC that had been application-level handled "
                        "by the server."},
          metrics::DefaultBuckets(), std::vector<std::string>{"grpc_type", "grpc_service", "grpc_method"})) {}

errors::Result<std::shared_ptr<const RpcServerMetrics>> RpcServerMetrics::Register(metrics::Registry& registry) {
  // The constructor is private, which rules out std::make_shared here.
  std::shared_ptr<RpcServerMetrics> m(new RpcServerMetrics());
  for (std::shared_ptr<const metrics::Collector> c :
       std::vector<std::shared_ptr<const metrics::Collector>>{m->started_, m->handled_, m->received_, m->sent_,
                                                              m->handling_seconds_}) {
    if (auto err = registry.Register(std::move(c))) return err;
  }
  return std::shared_ptr<const RpcServerMetrics>(std::move(m));
}

grpcplugin::UnaryServerInterceptor RpcServerMetrics::UnaryInterceptor() const {
  // The closure holds its own shared pointers rather than `this`, so it stays valid after the
  // RpcServerMetrics object is gone.
  return [started = started_, handled = handled_, received = received_, sent = sent_,
          seconds = handling_seconds_](const Context& ctx, const google::protobuf::Message&,
                                       const grpcplugin::RpcInfo& info, const grpcplugin::UnaryHandler& handler) {
    // A steady clock keeps the measured time unaffected by changes to the system time.
    const auto start = Clock::now();
    const std::vector<std::string> labels = CallLabels(info);
    started->WithLabelValues(labels).Inc();
    received->WithLabelValues(labels).Inc();  // the request has been read by now
    // What follows runs only if the handler returns; an exception has to become an error further
    // in for the call to count as handled.
    errors::Error err = handler(ctx);
    sent->WithLabelValues(labels).Inc();
    handled->WithLabelValues(WithCode(labels, err)).Inc();
    // The family is in seconds, so a call of 250 ms is observed as 0.25.
    seconds->WithLabelValues(labels).Observe(std::chrono::duration<double>(Clock::now() - start).count());
    return err;
  };
}

grpcplugin::StreamServerInterceptor RpcServerMetrics::StreamInterceptor() const {
  return [started = started_, handled = handled_, received = received_, sent = sent_,
          seconds = handling_seconds_](const Context& ctx, grpcplugin::ServerStream& stream,
                                       const grpcplugin::RpcInfo& info, const grpcplugin::StreamHandler& handler) {
    const auto start = Clock::now();
    const std::vector<std::string> labels = CallLabels(info);
    started->WithLabelValues(labels).Inc();
    // Both counters are looked up once per call, so a message costs an increment and no label
    // lookup.
    metrics::Counter& received_count = received->WithLabelValues(labels);
    metrics::Counter& sent_count = sent->WithLabelValues(labels);
    // The callbacks are installed before the handler runs, because the messages pass while it is
    // running.
    stream.OnMessageReceived([&received_count] { received_count.Inc(); });
    stream.OnMessageSent([&sent_count] { sent_count.Inc(); });
    errors::Error err = handler(ctx);
    handled->WithLabelValues(WithCode(labels, err)).Inc();
    seconds->WithLabelValues(labels).Observe(std::chrono::duration<double>(Clock::now() - start).count());
    return err;
  };
}

std::shared_ptr<const RpcServerMetrics> DefaultRpcServerMetrics() {
  // Initialised once even when several threads arrive together. If the initialiser throws, the
  // static stays unset and the next call runs it again.
  static const std::shared_ptr<const RpcServerMetrics> metrics = [] {
    auto registered = RpcServerMetrics::Register(metrics::DefaultRegistry());
    if (!registered.ok()) throw std::logic_error(registered.error().Message());
    return *registered;
  }();
  return metrics;
}

}  // namespace vontra::sdk::backend
