/*
 * Builds small trace export requests by hand and checks the text that SpanLines::Format returns
 * for them. The Request helper fills one resource with one scope of spans, deriving IDs and times
 * from small arguments so that the expected text can be written out in full. The first test passes
 * two requests to the same SpanLines, because the indentation of the second depends on spans seen
 * in the first. The second test covers an overlong attribute value and two spans that name each
 * other as parent.
 */
#include "tools/otlp_receiver/span_lines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vontra::tools::otlp_receiver {
namespace {

namespace collector = opentelemetry::proto::collector::trace::v1;
namespace trace = opentelemetry::proto::trace::v1;
using ::testing::HasSubstr;

class Request {
 public:
  explicit Request(const std::string& service) {
    auto* rs = request_.add_resource_spans();
    auto* kv = rs->mutable_resource()->add_attributes();
    kv->set_key("service.name");
    kv->mutable_value()->set_string_value(service);
    // scope_ points into request_, so spans added later land in the request that get() returns; a
    // copied Request would still add to the original's scope.
    scope_ = rs->add_scope_spans();
  }
  // A span of trace 0x0a..., IDs of one byte; `start_us` and `us` place it in time.
  trace::Span& Span(char id, char parent, const std::string& name, trace::Span::SpanKind kind, int start_us, int us) {
    auto* s = scope_->add_spans();
    s->set_trace_id(std::string(16, '\x0a'));
    s->set_span_id(std::string(7, '\0') + id);
    // A parent of 0 leaves the field unset, which makes the span a root.
    if (parent != 0) s->set_parent_span_id(std::string(7, '\0') + parent);
    s->set_name(name);
    s->set_kind(kind);
    s->set_start_time_unix_nano(1'000'000'000ULL + static_cast<uint64_t>(start_us) * 1000);
    // The cast widens before multiplying: 2'500'000 µs is 2'500'000'000 ns, more than a 32-bit int
    // holds.
    s->set_end_time_unix_nano(s->start_time_unix_nano() + static_cast<uint64_t>(us) * 1000);
    return *s;
  }
  const collector::ExportTraceServiceRequest& get() const { return request_; }

 private:
  collector::ExportTraceServiceRequest request_;
  trace::ScopeSpans* scope_;
};

void Attribute(trace::Span& span, const std::string& key, const std::string& value) {
  auto* kv = span.add_attributes();
  kv->set_key(key);
  kv->mutable_value()->set_string_value(value);
}

TEST(SpanLines, ChildrenAreIndentedUnderTheirParentsAcrossRequests) {
  SpanLines lines;
  // As the exporter sends them: children end, and so arrive, first.
  Request first("vontra-meridaldb-datasource");
  auto& gateway = first.Span(3, 2, "stargate.Stargate/ExecuteQuery", trace::Span::SPAN_KIND_CLIENT, 20, 1500);
  gateway.mutable_status()->set_code(trace::Status::STATUS_CODE_ERROR);
  gateway.mutable_status()->set_message("unconfigured table x");
  auto& call = first.Span(2, 1, "sdk.queryData", trace::Span::SPAN_KIND_INTERNAL, 10, 2'500'000);
  Attribute(call, "datasource_name", "Meridal DB");
  auto* rows = call.add_attributes();
  rows->set_key("org_id");
  rows->mutable_value()->set_int_value(1);
  call.add_events()->set_name("exception");
  // Parent 9 is in neither request, so this span is expected at the left margin with its parent ID
  // shown, and spans 2 and 3 nest below it by two spaces a level.
  auto& rpc = first.Span(1, 9, "pluginv2.Data/QueryData", trace::Span::SPAN_KIND_SERVER, 0, 900);
  rpc.mutable_status()->set_code(trace::Status::STATUS_CODE_OK);
  EXPECT_EQ(lines.Format(first.get()),
            "pluginv2.Data/QueryData server 900 µs OK trace=0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a "
            "service=vontra-meridaldb-datasource parent=0000000000000009\n"
            "  sdk.queryData internal 2.5 s UNSET datasource_name=\"Meridal DB\" org_id=1 event=exception\n"
            "    stargate.Stargate/ExecuteQuery client 1.5 ms ERROR \"unconfigured table x\"\n");

  Request later("vontra-meridaldb-datasource");
  // Span 2 came with the first request, one level deep, so POST is expected two levels deep
  // without its parent being printed again.
  later.Span(4, 2, "POST", trace::Span::SPAN_KIND_CLIENT, 30, 10);
  later.Span(5, 0, "orphan", trace::Span::SPAN_KIND_INTERNAL, 40, 10);
  EXPECT_EQ(lines.Format(later.get()),
            "    POST client 10 µs UNSET\n"
            "orphan internal 10 µs UNSET trace=0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a service=vontra-meridaldb-datasource\n");
}

TEST(SpanLines, LongValuesAreCutAndCyclesStillPrinted) {
  SpanLines lines;
  Request r("svc");
  // Spans 1 and 2 are each other's parent, so neither hangs from a root; the expected text starts
  // at "a" and has "b" once below it.
  Attribute(r.Span(1, 2, "a", trace::Span::SPAN_KIND_INTERNAL, 0, 1), "sql", std::string(500, 'x'));
  r.Span(2, 1, "b", trace::Span::SPAN_KIND_INTERNAL, 1, 1);
  const std::string text = lines.Format(r.get());
  EXPECT_THAT(text, HasSubstr(" sql=" + std::string(SpanLines::kMaxValueBytes, 'x') + "...\n"));
  EXPECT_THAT(text, HasSubstr("\n  b internal"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

}  // namespace
}  // namespace vontra::tools::otlp_receiver
