#include "sdk/tracing/client_span.h"

namespace vontra::sdk::backend::tracing {

ClientSpan StartClientSpan(const Context& parent, std::string_view name, SpanAttributes attributes) {
  auto [ctx, span] = DefaultTracer()->Start(parent, name, std::move(attributes), {SpanKind::Client, {}});
  ClientSpan out{ctx, std::move(span), {}};
  // The peer may only know W3C Trace Context, whatever the host propagates to us.
  TraceContextPropagator().Inject(out.ctx, out.headers);
  GetTextMapPropagator()->Inject(out.ctx, out.headers);
  return out;
}

void EndRpcClientSpan(Span& span, const grpc::Status& status) {
  // A span that records nothing takes nothing: its key and message are not even made.
  if (span.IsRecording()) {
    span.SetAttribute("rpc.grpc.status_code", static_cast<int64_t>(status.error_code()));
    if (!status.ok()) span.SetStatusError(status.error_message());
  }
  span.End();
}

}  // namespace vontra::sdk::backend::tracing
