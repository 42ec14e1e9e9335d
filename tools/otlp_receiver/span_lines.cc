/*
 * Prints the spans of one export request as indented lines, parents before children. Format
 * gathers the spans with their service names, sorts them by start time, links them by parent span
 * ID and walks the trees with a stack of its own. depth_ carries the depth of printed spans from
 * one request to the next, so a child that arrives after its parent is still indented. Format
 * changes that map, so calls on one object must not overlap.
 */
#include "tools/otlp_receiver/span_lines.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vontra::tools::otlp_receiver {

namespace {

namespace common = opentelemetry::proto::common::v1;
namespace trace = opentelemetry::proto::trace::v1;

// Bytes are read as unsigned, so each gives exactly two digits.
std::string Hex(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const unsigned char c : bytes) fmt::format_to(std::back_inserter(out), "{:02x}", c);
  return out;
}

std::string_view Kind(trace::Span::SpanKind kind) {
  switch (kind) {
    case trace::Span::SPAN_KIND_INTERNAL:
      return "internal";
    case trace::Span::SPAN_KIND_SERVER:
      return "server";
    case trace::Span::SPAN_KIND_CLIENT:
      return "client";
    case trace::Span::SPAN_KIND_PRODUCER:
      return "producer";
    case trace::Span::SPAN_KIND_CONSUMER:
      return "consumer";
    default:
      return "unspecified";
  }
}

// The times are unsigned, so the comparison comes before the subtraction: an end at or before the
// start gives 0 instead of a huge number. The unit follows the size, with three significant
// digits: 1,234,567 ns prints as "1.23 ms".
std::string Duration(const trace::Span& span) {
  const double ns = span.end_time_unix_nano() > span.start_time_unix_nano()
                        ? static_cast<double>(span.end_time_unix_nano() - span.start_time_unix_nano())
                        : 0;
  if (ns < 1e6) return fmt::format("{:.3g} µs", ns / 1e3);
  if (ns < 1e9) return fmt::format("{:.3g} ms", ns / 1e6);
  return fmt::format("{:.3g} s", ns / 1e9);
}

std::string Status(const trace::Status& status) {
  switch (status.code()) {
    case trace::Status::STATUS_CODE_OK:
      return "OK";
    case trace::Status::STATUS_CODE_ERROR:
      // The debug format quotes and escapes the message, so a line feed in it cannot break the one
      // line per span.
      return status.message().empty() ? "ERROR" : "ERROR " + fmt::format("{:?}", status.message());
    default:
      return "UNSET";
  }
}

// Arrays and key-value lists recurse into their elements. A value that is not set gives an empty
// string, which AppendAttribute then shows as "".
std::string Value(const common::AnyValue& value) {
  switch (value.value_case()) {
    case common::AnyValue::kStringValue:
      return value.string_value();
    case common::AnyValue::kBoolValue:
      return value.bool_value() ? "true" : "false";
    case common::AnyValue::kIntValue:
      return std::to_string(value.int_value());
    case common::AnyValue::kDoubleValue:
      return fmt::format("{}", value.double_value());
    case common::AnyValue::kArrayValue: {
      std::string out = "[";
      for (const auto& v : value.array_value().values()) {
        if (out.size() > 1) out += ',';
        out.append(Value(v));
      }
      out += ']';
      return out;
    }
    case common::AnyValue::kKvlistValue: {
      std::string out = "{";
      for (const auto& kv : value.kvlist_value().values()) {
        if (out.size() > 1) out += ',';
        out.append(kv.key()).append("=").append(Value(kv.value()));
      }
      out += '}';
      return out;
    }
    case common::AnyValue::kBytesValue:
      return Hex(value.bytes_value());
    default:
      return "";
  }
}

// key=value, the value quoted when it is empty or holds a space or a quote, and cut when long.
void AppendAttribute(std::string& out, const std::string& key, std::string value) {
  // Cut before quoting, so the limit counts the raw bytes and the closing quote is not lost.
  if (value.size() > SpanLines::kMaxValueBytes) {
    value.resize(SpanLines::kMaxValueBytes);
    value += "...";
  }
  // An equals sign calls for quotes too, so a list printed as {a=1} is not taken for another
  // attribute.
  const bool quote = value.empty() || value.find_first_of(" \t\"=") != std::string::npos;
  out += ' ';
  out += key;
  out += '=';
  out += quote ? fmt::format("{:?}", value) : value;
}

// Both pointers are borrowed, from the request or from the static fallback name, and are valid
// only during one Format call.
struct Entry {
  const trace::Span* span;
  const std::string* service;
};

}  // namespace

std::string SpanLines::Format(const opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest& request) {
  static const std::string kUnknownService = "unknown service";
  std::vector<Entry> spans;
  for (const auto& rs : request.resource_spans()) {
    const std::string* service = &kUnknownService;
    for (const auto& kv : rs.resource().attributes()) {
      // There is no break, so the last service.name wins; one that is not a string reads as empty.
      if (kv.key() == "service.name") service = &kv.value().string_value();
    }
    for (const auto& ss : rs.scope_spans()) {
      for (const auto& span : ss.spans()) spans.push_back({&span, service});
    }
  }
  // Children and roots are collected in this order, and spans with equal start times keep the
  // request's order. The sort must come before the maps below, which hold pointers into the
  // vector; it must not change after them.
  std::stable_sort(spans.begin(), spans.end(), [](const Entry& a, const Entry& b) {
    return a.span->start_time_unix_nano() < b.span->start_time_unix_nano();
  });
  std::map<std::string, std::vector<const Entry*>> children;  // parent span ID -> its children here
  std::map<std::string, const Entry*> here;
  for (const auto& e : spans) here.emplace(e.span->span_id(), &e);
  std::vector<const Entry*> roots;
  for (const auto& e : spans) {
    const std::string& parent = e.span->parent_span_id();
    // A span counts as a root when its parent is unnamed, absent from this request or the span
    // itself.
    if (!parent.empty() && here.count(parent) != 0 && parent != e.span->span_id()) {
      children[parent].push_back(&e);
    } else {
      roots.push_back(&e);
    }
  }
  // Forgetting everything at once keeps the map from growing with running time. Spans whose
  // parents came in earlier requests then start trees of their own.
  if (depth_.size() + spans.size() > kRememberedSpans) depth_.clear();

  std::string out;
  // Depth first, iteratively: a request may nest as deep as its sender likes.
  std::vector<std::pair<const Entry*, int>> stack;
  auto push_root = [&](const Entry* e) {
    const auto known = depth_.find(e->span->parent_span_id());
    // A parent printed at depth 2 by an earlier request puts this span at depth 3; an unknown
    // parent puts it at 0.
    stack.emplace_back(e, known == depth_.end() ? 0 : known->second + 1);
  };
  // Pushed in reverse, so the earliest root is popped first; the children below are pushed the
  // same way.
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) push_root(*it);
  std::unordered_set<const Entry*> printed;
  std::size_t next_unprinted = 0;
  while (true) {
    if (stack.empty()) {
      // Spans whose parents form a cycle are reached from no root: each starts a tree of its own.
      while (next_unprinted < spans.size() && printed.count(&spans[next_unprinted]) != 0) ++next_unprinted;
      if (next_unprinted == spans.size()) break;
      // With A and B naming each other as parent, the earlier one is printed here at depth 0 and
      // the other beneath it.
      stack.emplace_back(&spans[next_unprinted], 0);
    }
    const auto [e, depth] = stack.back();
    stack.pop_back();
    // Ends the walk round a cycle, and prints children once when two spans share an ID and both
    // push them.
    if (!printed.insert(e).second) continue;
    const trace::Span& span = *e->span;
    depth_[span.span_id()] = depth;
    // The indent stops at 32 levels, or 64 spaces, while the remembered depth goes on counting.
    out.append(static_cast<std::size_t>(std::min(depth, 32)) * 2, ' ');
    out += fmt::format("{} {} {} {}", span.name(), Kind(span.kind()), Duration(span), Status(span.status()));
    const bool starts_tree = depth == 0;
    if (starts_tree) {
      AppendAttribute(out, "trace", Hex(span.trace_id()));
      AppendAttribute(out, "service", *e->service);
      // A parent ID at depth 0 tells the reader that the tree continues a span not printed above
      // it, or one in a cycle.
      if (!span.parent_span_id().empty()) AppendAttribute(out, "parent", Hex(span.parent_span_id()));
    }
    for (const auto& kv : span.attributes()) AppendAttribute(out, kv.key(), Value(kv.value()));
    for (const auto& event : span.events()) AppendAttribute(out, "event", event.name());
    out += '\n';
    if (auto it = children.find(span.span_id()); it != children.end()) {
      for (auto c = it->second.rbegin(); c != it->second.rend(); ++c) stack.emplace_back(*c, depth + 1);
    }
  }
  return out;
}

}  // namespace vontra::tools::otlp_receiver
