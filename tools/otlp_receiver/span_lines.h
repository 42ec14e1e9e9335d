// SpanLines: the spans of OTLP export requests as a person reads them, one line per span, each
// indented under its parent: name, kind, duration, status and attributes. A child that arrives
// in a later request than its parent is still indented under it. One thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

#include "otlp/trace_service.pb.h"

namespace vontra::tools::otlp_receiver {

class SpanLines {
 public:
  // Spans whose depth is remembered for children in later requests; past it the memory starts
  // afresh.
  static constexpr std::size_t kRememberedSpans = 100'000;
  // Attribute values are cut to this many bytes.
  static constexpr std::size_t kMaxValueBytes = 200;

  // The lines of one request, in parent-before-child order, each with a line feed. A span whose
  // parent is not known starts a tree; it carries its trace ID and service name (and the parent's
  // span ID when it has one, such as the host's).
  std::string Format(const opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest& request);

 private:
  std::unordered_map<std::string, int> depth_;  // span ID (bytes) -> indentation depth
};

}  // namespace vontra::tools::otlp_receiver
