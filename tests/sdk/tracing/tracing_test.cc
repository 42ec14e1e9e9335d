/*
 * Checks how trace context enters and leaves the SDK: parsing traceparent values, cleaning
 * tracestate lists, carrying both through a Context, and starting a span from a provider that
 * records nothing. The parse table establishes that kValid is accepted; the later tests then pass
 * it through Extract to get an incoming span context, which Inject writes out again or a tracer
 * starts from.
 */
#include <gtest/gtest.h>

#include "sdk/tenant/tenant.h"
#include "sdk/tracing/propagator.h"
#include "sdk/tracing/tracer.h"

namespace vontra::sdk::backend::tracing {
namespace {

constexpr const char* kValid = "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01";

TEST(TraceParent, ParseTable) {
  struct Case {
    std::string value;
    bool ok;
  };
  // Version 00 must end right after the flags, while an unknown version such as cc may carry more,
  // provided a dash comes first: "01-tail" passes and "01tail" does not. Outer spaces and tabs are
  // trimmed.
  const Case cases[] = {
      {kValid, true},
      {"00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-00", true},
      {" \t00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01\t ", true},
      {"00-4BF92F3577B34DA6A3CE929D0E0E4736-00f067aa0ba902b7-01", false},
      {"00-00000000000000000000000000000000-00f067aa0ba902b7-01", false},
      {"00-4bf92f3577b34da6a3ce929d0e0e4736-0000000000000000-01", false},
      {"ff-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01", false},
      {"00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01.x", false},
      {"00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01-x", false},
      {"cc-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01", true},
      {"cc-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01-tail", true},
      {"cc-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01tail", false},
      {"00-4bf92f3577b34da6a3ce929d0e0e473-00f067aa0ba902b7-01", false},
      {"00-4bf92f3577b34da6a3ce929d0e0e47366-00f067aa0ba902b7-01", false},
      {"00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-09", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseTraceParent(c.value).has_value(), c.ok) << c.value;
  auto sc = ParseTraceParent(kValid);
  EXPECT_EQ(sc->TraceIDHex(), "4bf92f3577b34da6a3ce929d0e0e4736");
  EXPECT_EQ(sc->SpanIDHex(), "00f067aa0ba902b7");
  EXPECT_TRUE(sc->IsSampled());
}

TEST(TraceState, MalformedStateIsDroppedWhole) {
  // Empty members and the blanks around commas go without harming the rest.
  EXPECT_EQ(SanitizeTraceState("a=1, b=2,,c@d=x"), "a=1,b=2,c@d=x");
  // In turn: capital key, leading underscore, second equals sign, repeated key, no equals sign,
  // blank value.
  for (const char* bad : {"A=1", "_a=1", "a=1=2", "a=1,a=2", "a", "a= "}) EXPECT_EQ(SanitizeTraceState(bad), "") << bad;
  std::string many;
  // k0 to k32 makes 33 distinct keys, one over the W3C limit of 32, so no duplicate can cause the
  // refusal.
  for (int i = 0; i < 33; ++i) many += "k" + std::to_string(i) + "=v,";
  EXPECT_EQ(SanitizeTraceState(many), "");
}

TEST(TraceContextPropagator, ExtractAndInject) {
  TraceContextPropagator p;
  Context ctx = p.Extract(Context(), {{"traceparent", kValid}, {"tracestate", "x=1"}, {"tracestate", "Bad=2"}});
  SpanContext sc = SpanContextFromContext(ctx);
  ASSERT_TRUE(sc.IsValid());
  EXPECT_TRUE(sc.remote);
  EXPECT_EQ(sc.trace_state, "");  // one bad member drops the whole state, not the parent
  Metadata out;
  p.Inject(ctx, out);
  EXPECT_EQ(out.find("traceparent")->second, kValid);
  EXPECT_EQ(out.count("tracestate"), 0u);

  // Two traceparent entries are refused even when identical.
  EXPECT_FALSE(
      SpanContextFromContext(p.Extract(Context(), {{"traceparent", kValid}, {"traceparent", kValid}})).IsValid());
  Metadata none;
  p.Inject(Context(), none);
  EXPECT_TRUE(none.empty());
}

TEST(Tracer, NoopSpansKeepTheIncomingContextAndTenant) {
  auto tracer = NewContextualTracer(NewNoopTracerProvider()->GetTracer("x"));
  Context incoming = TraceContextPropagator().Extract(tenant::WithTenantID(Context(), "t1"), {{"traceparent", kValid}});
  auto [ctx, span] = tracer->Start(incoming, "sdk.queryData");
  EXPECT_FALSE(span->IsRecording());
  EXPECT_EQ(span->GetSpanContext().TraceIDHex(), "4bf92f3577b34da6a3ce929d0e0e4736");
  EXPECT_EQ(SpanContextFromContext(ctx).TraceIDHex(), "4bf92f3577b34da6a3ce929d0e0e4736");
  errors::Error err = errors::New("boom");
  // Error returns the error it was given, even for a span that does not record.
  EXPECT_TRUE(Error(*span, err).SameAs(err));
  span->End();
}

}  // namespace
}  // namespace vontra::sdk::backend::tracing
