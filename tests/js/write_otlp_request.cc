// Writes the OTLP export request of a fixed batch, with every span field set, for the JavaScript
// check (check_otlp.mjs) to decode with the OpenTelemetry packages' own definitions.
#include <cstdio>
#include <fstream>

#include "sdk/tracing/export/otlp_exporter.h"

using namespace vontra::sdk::backend::tracing;

int main(int argc, char** argv) {
  // The OUT path must be the only argument. Exit codes keep the cases apart: 2 for wrong usage, 1
  // when the output stream has failed, 0 otherwise.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT\n", argv[0]);
    return 2;
  }
  SpanData s;
  // The bytes run from a0 to af, all different, so a swapped or cut byte shows after decoding.
  for (uint8_t i = 0; i < 16; ++i) s.context.trace_id[i] = uint8_t(0xa0 + i);
  for (uint8_t i = 0; i < 8; ++i) s.context.span_id[i] = uint8_t(0x10 + i);
  s.context.flags = 1;
  s.context.trace_state = "k=v";
  // Copy first, then change: the parent keeps the trace id, flags and state, and the next two
  // lines give it its own span id and mark it remote.
  s.parent = s.context;
  s.parent.span_id = {1, 2, 3, 4, 5, 6, 7, 8};
  s.parent.remote = true;
  s.scope = "scope-1";
  s.name = "pluginv2.Data/QueryData";
  s.kind = SpanKind::Server;
  s.start_unix_nano = 1700000000123456789ULL;
  s.end_unix_nano = 1700000000987654321ULL;
  // Includes a negative number, a zero and a false, values that a codec can lose as unset.
  s.attributes = {{"s", std::string("text")}, {"i", int64_t(-5)}, {"zero", int64_t(0)}, {"d", 2.5}, {"f", false}};
  s.dropped_attributes = 3;
  s.events = {{1700000000500000000ULL, "exception", {{"exception.message", std::string("boom")}}, 0}};
  s.dropped_events = 4;
  SpanLink link;
  link.context.trace_id = s.context.trace_id;
  link.context.span_id = {9, 9, 9, 9, 9, 9, 9, 9};
  link.context.flags = 1;
  link.context.remote = true;
  link.attributes = {{"why", std::string("retry")}};
  s.links = {link};
  s.dropped_links = 5;
  s.status = StatusCode::Error;
  s.status_message = "failed";

  SpanData root;
  root.context.trace_id = {1};
  root.context.span_id = {2};
  root.scope = "scope-2";
  root.name = "root";
  root.kind = SpanKind::Client;
  root.status = StatusCode::Unset;
  root.status_message = "never sent";  // a message goes only with an error

  const auto request = BuildExportRequest({{"service.name", std::string("svc")}, {"n", int64_t(1)}}, {s, root});
  std::ofstream out(argv[1], std::ios::binary);
  out << request.SerializeAsString();
  // A file that could not be opened leaves the stream failed, so the insert does nothing and this
  // gives 1.
  return out ? 0 : 1;
}
