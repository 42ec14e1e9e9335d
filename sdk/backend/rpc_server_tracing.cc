/*
 * Opens a server span when a call is tagged and closes it when the call ends. TagRPC stores the
 * span in the context it returns and EndRPC finds it there under kServerSpan, so the handler
 * object holds no state per call. EndRPC therefore needs the context that TagRPC returned, or one
 * derived from it.
 */
#include "sdk/backend/rpc_server_tracing.h"

#include <string>

#include "sdk/context/metadata.h"
#include "sdk/tracing/propagator.h"
#include "sdk/tracing/tracer.h"

namespace vontra::sdk::backend {
namespace {

const ContextKey<std::shared_ptr<tracing::Span>> kServerSpan("rpc-server-span");
constexpr std::string_view kInstrumentationName = "vontra/plugin/rpc-server";

// Codes that fall to the default, such as NOT_FOUND or INVALID_ARGUMENT, still reach the span as
// an attribute but do not mark it failed.
bool IsServerFailure(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::UNKNOWN:
    case grpc::StatusCode::DEADLINE_EXCEEDED:
    case grpc::StatusCode::UNIMPLEMENTED:
    case grpc::StatusCode::INTERNAL:
    case grpc::StatusCode::UNAVAILABLE:
    case grpc::StatusCode::DATA_LOSS:
      return true;
    default:
      return false;
  }
}

class RpcServerTracing final : public grpcplugin::ServerStatsHandler {
 public:
  Context TagRPC(const Context& ctx, const grpcplugin::RpcInfo& info) override {
    Context parent = ctx;
    if (const Metadata* md = IncomingMetadata(ctx)) parent = tracing::GetTextMapPropagator()->Extract(ctx, *md);

    std::string_view name = info.full_method;
    // "/pluginv2.Data/QueryData" loses its leading slash, then splits into "pluginv2.Data" and
    // "QueryData"; a name with no other slash gets neither attribute.
    if (!name.empty() && name.front() == '/') name.remove_prefix(1);
    const auto slash = name.find('/');
    tracing::SpanAttributes attributes{{"rpc.system", std::string("grpc")}};
    if (slash != std::string_view::npos) {
      attributes.emplace_back("rpc.service", std::string(name.substr(0, slash)));
      attributes.emplace_back("rpc.method", std::string(name.substr(slash + 1)));
    }
    auto [span_ctx, span] = tracing::GetTracerProvider()
                                ->GetTracer(kInstrumentationName)
                                ->Start(parent, name, std::move(attributes), {tracing::SpanKind::Server, {}});
    return span_ctx.WithValue(kServerSpan, std::move(span));
  }

  void EndRPC(const Context& ctx, const grpcplugin::RpcInfo&, const grpc::Status& status) override {
    const auto* span = ctx.Value(kServerSpan);
    // Covers a context that never went through TagRPC as well as a null span.
    if (span == nullptr || !*span) return;
    (*span)->SetAttribute("rpc.grpc.status_code", static_cast<int64_t>(status.error_code()));
    if (IsServerFailure(status.error_code())) (*span)->SetStatusError(status.error_message());
    (*span)->End();
  }
};

}  // namespace

std::shared_ptr<grpcplugin::ServerStatsHandler> NewRpcServerTracing() { return std::make_shared<RpcServerTracing>(); }

}  // namespace vontra::sdk::backend
