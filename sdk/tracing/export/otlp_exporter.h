// The OTLP trace exporter over gRPC without transport security: every batch becomes one
// ExportTraceServiceRequest to the collector's TraceService/Export, retried with backoff on the
// codes that OTLP calls retryable. Every attempt and every pause between them ends by the batch's
// deadline, and at once when its context is cancelled. Used by one exporting thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "otlp/trace_service.pb.h"
#include "sdk/errors/result.h"
#include "sdk/tracing/span_exporter.h"

namespace vontra::sdk::backend::tracing {

// The request that carries `spans` under `resource`, one scope per tracer name.
opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest BuildExportRequest(
    const SpanAttributes& resource, const std::vector<SpanData>& spans);

struct OtlpRetry {
  std::chrono::milliseconds initial_backoff{1000};
  std::chrono::milliseconds max_backoff{5000};
};

// An exporter to `address` (host:port). Fails only when the address cannot make a channel.
errors::Result<std::shared_ptr<SpanExporter>> NewOtlpGrpcExporter(const std::string& address, SpanAttributes resource,
                                                                  OtlpRetry retry = {});

}  // namespace vontra::sdk::backend::tracing
