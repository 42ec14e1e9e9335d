// SpanData: everything a finished span hands to the span processor and the exporter. A plain value
// that moves from the call's thread to the exporting thread and is never shared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/tracing/tracer.h"

namespace vontra::sdk::backend::tracing {

// What one span keeps at most; more are counted as dropped.
inline constexpr size_t kMaxSpanAttributes = 128;
inline constexpr size_t kMaxSpanEvents = 128;
inline constexpr size_t kMaxSpanLinks = 128;
inline constexpr size_t kMaxEventAttributes = 128;

enum class StatusCode : int { Unset = 0, Ok = 1, Error = 2 };

struct SpanEvent {
  uint64_t time_unix_nano = 0;
  std::string name;
  SpanAttributes attributes;
  uint32_t dropped_attributes = 0;
};

struct SpanData {
  SpanContext context;  // this span's IDs, flags and trace state
  SpanContext parent;   // invalid for a root span
  std::string scope;    // the name of the tracer that started it
  std::string name;
  SpanKind kind = SpanKind::Internal;
  uint64_t start_unix_nano = 0;
  uint64_t end_unix_nano = 0;
  SpanAttributes attributes;  // keys unique
  uint32_t dropped_attributes = 0;
  std::vector<SpanEvent> events;
  uint32_t dropped_events = 0;
  std::vector<SpanLink> links;
  uint32_t dropped_links = 0;
  StatusCode status = StatusCode::Unset;
  std::string status_message;  // kept only with StatusCode::Error
};

}  // namespace vontra::sdk::backend::tracing
