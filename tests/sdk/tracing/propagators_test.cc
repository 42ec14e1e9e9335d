/*
 * Checks how trace context and baggage travel in request headers. The tests build a propagator
 * from a comma-separated list of names, then extract from known headers or inject a context and
 * read it back, and compare the span context and baggage found in the resulting Context. The
 * Jaeger header parser and the baggage propagator are also tested directly, since their rules for
 * malformed and oversized input are hard to reach through the list.
 */
#include <gtest/gtest.h>

#include "sdk/tracing/baggage.h"
#include "sdk/tracing/composite_propagator.h"
#include "sdk/tracing/jaeger_propagator.h"

namespace vontra::sdk::backend::tracing {
namespace {

constexpr const char* kTraceParent = "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01";

TEST(NewTextMapPropagator, NamesGiveTheirPropagatorsInOrder) {
  // The two trace headers carry different trace IDs, so the ID that comes out tells which
  // propagator had the last word.
  const Metadata both = {
      {"traceparent", kTraceParent}, {"uber-trace-id", "1111111111111111:2222222222222222:0:1"}, {"baggage", "k=v"}};
  struct Case {
    std::string text;
    std::string error;     // empty: a propagator
    std::string trace_id;  // what it extracts from `both`
    bool reads_baggage;
  };
  // Empty names are skipped, and a list with no names left gives Trace Context plus baggage;
  // naming "w3c" explicitly leaves baggage out. The 16-digit Jaeger ID comes out padded with zeros
  // to 32 digits. Names must match exactly, and the error quotes them with escapes, so a stray tab
  // shows up as \t.
  const Case cases[] = {
      {"", "", "4bf92f3577b34da6a3ce929d0e0e4736", true},
      {",,", "", "4bf92f3577b34da6a3ce929d0e0e4736", true},
      {"w3c", "", "4bf92f3577b34da6a3ce929d0e0e4736", false},
      {",w3c,", "", "4bf92f3577b34da6a3ce929d0e0e4736", false},
      {"jaeger", "", "00000000000000001111111111111111", false},
      {"w3c,jaeger", "", "00000000000000001111111111111111", false},  // the last one wins
      {"jaeger,w3c", "", "4bf92f3577b34da6a3ce929d0e0e4736", false},
      {"w3c, jaeger", "unsupported OpenTelemetry propagator: \" jaeger\"", "", false},
      {"W3C", "unsupported OpenTelemetry propagator: \"W3C\"", "", false},
      {"b3\t", "unsupported OpenTelemetry propagator: \"b3\\t\"", "", false},
  };
  for (const Case& c : cases) {
    auto p = NewTextMapPropagator(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(p.ok()) << c.text;
      EXPECT_EQ(p.error().Message(), c.error);
      // A failed result holds no propagator, so the extraction below must be skipped.
      continue;
    }
    ASSERT_TRUE(p.ok()) << c.text << ": " << p.error().Message();
    Context ctx = (*p)->Extract(Context(), both);
    EXPECT_EQ(SpanContextFromContext(ctx).TraceIDHex(), c.trace_id) << c.text;
    EXPECT_EQ(BaggageFromContext(ctx).size(), c.reads_baggage ? 1u : 0u) << c.text;
  }
}

TEST(NewTextMapPropagator, InjectThenExtractGivesTheSameContext) {
  SpanContext sc;
  sc.trace_id = {0x4b, 0xf9, 0x2f, 0x35, 0x77, 0xb3, 0x4d, 0xa6, 0xa3, 0xce, 0x92, 0x9d, 0x0e, 0x0e, 0x47, 0x36};
  // The first byte is zero on purpose: an encoder that dropped leading zeros without the decoder
  // restoring them would change the ID.
  sc.span_id = {0, 0xf0, 0x67, 0xaa, 0x0b, 0xa9, 0x02, 0xb7};
  for (uint8_t flags : {0, 1}) {
    sc.flags = flags;
    for (const char* text : {"", "w3c", "jaeger", "w3c,jaeger"}) {
      auto p = NewTextMapPropagator(text);
      ASSERT_TRUE(p.ok());
      // The space, comma and equals sign have meaning in the baggage header, so the value survives
      // just if it is encoded on the way out and decoded on the way in. The second member checks
      // that properties travel too.
      Context ctx = WithBaggage(WithSpanContext(Context(), sc), {{"user", "ali ce,=", ""}, {"p", "1", "prop=x"}});
      Metadata carrier;
      (*p)->Inject(ctx, carrier);
      const Context back = (*p)->Extract(Context(), carrier);
      const SpanContext got = SpanContextFromContext(back);
      EXPECT_EQ(got.TraceIDHex(), sc.TraceIDHex()) << text;
      EXPECT_EQ(got.SpanIDHex(), sc.SpanIDHex()) << text;
      EXPECT_EQ(got.IsSampled(), flags == 1) << text;
      // The injected context was not marked remote, so the mark must come from Extract.
      EXPECT_TRUE(got.remote);
      if (std::string_view(text).empty()) {
        const Baggage baggage = BaggageFromContext(back);
        ASSERT_EQ(baggage.size(), 2u);
        EXPECT_EQ(baggage[0].value, "ali ce,=");
        EXPECT_EQ(baggage[1].properties, "prop=x");
      }
    }
  }
}

TEST(JaegerPropagator, ParseTable) {
  struct Case {
    std::string value;
    std::string trace_id;  // empty: rejected
    bool sampled;
  };
  // The flags are hexadecimal and bit 0 decides: 3 and b (binary 1011) are sampled, 8 (binary
  // 1000) is not. Short IDs are padded, and colons may arrive as %3A. Rejected are zero IDs, a
  // wrong number of fields, upper-case digits, empty flags, and IDs one digit too long: 33 for a
  // trace, 17 for a span.
  const Case cases[] = {
      {"4bf92f3577b34da6a3ce929d0e0e4736:00f067aa0ba902b7:0:1", "4bf92f3577b34da6a3ce929d0e0e4736", true},
      {"a3ce929d0e0e4736:00f067aa0ba902b7:0:0", "0000000000000000a3ce929d0e0e4736", false},
      {"abc:1:0:1", "00000000000000000000000000000abc", true},
      {"4bf92f3577b34da6a3ce929d0e0e4736:00f067aa0ba902b7:0:3", "4bf92f3577b34da6a3ce929d0e0e4736", true},
      {"4bf92f3577b34da6a3ce929d0e0e4736:00f067aa0ba902b7:0:b", "4bf92f3577b34da6a3ce929d0e0e4736", true},
      {"4bf92f3577b34da6a3ce929d0e0e4736:00f067aa0ba902b7:0:8", "4bf92f3577b34da6a3ce929d0e0e4736", false},
      {"4bf92f3577b34da6a3ce929d0e0e4736%3A00f067aa0ba902b7%3A0%3A1", "4bf92f3577b34da6a3ce929d0e0e4736", true},
      {"0:00f067aa0ba902b7:0:1", "", false},
      {"abc:0:0:1", "", false},
      {"abc:1:0", "", false},
      {"abc:1:0:1:5", "", false},
      {"ABC:1:0:1", "", false},
      {"14bf92f3577b34da6a3ce929d0e0e4736:1:0:1", "", false},
      {"abc:100f067aa0ba902b7:0:1", "", false},
      {"abc:1:0:", "", false},
  };
  for (const Case& c : cases) {
    auto sc = ParseUberTraceID(c.value);
    if (c.trace_id.empty()) {
      EXPECT_FALSE(sc.has_value()) << c.value;
      continue;
    }
    ASSERT_TRUE(sc.has_value()) << c.value;
    EXPECT_EQ(sc->TraceIDHex(), c.trace_id) << c.value;
    EXPECT_EQ(sc->IsSampled(), c.sampled) << c.value;
  }
}

TEST(BaggagePropagator, KeepsWellFormedHeadersWithinTheBounds) {
  BaggagePropagator p;
  // Repeated headers are read as one list. The key with a space is dropped without losing its
  // neighbours, and the second "a" replaces the first and takes its later place, so b comes before
  // a.
  Context ctx = p.Extract(
      Context(), {{"baggage", "a=1, b = two%20words ;p1;p2=v2"}, {"baggage", "bad key=1"}, {"baggage", "a=3"}});
  Baggage b = BaggageFromContext(ctx);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].key, "b");
  EXPECT_EQ(b[0].value, "two words");
  EXPECT_EQ(b[0].properties, "p1;p2=v2");
  EXPECT_EQ(b[1].key, "a");  // given again, the last value wins
  EXPECT_EQ(b[1].value, "3");

  std::string many;
  for (size_t i = 0; i < kMaxBaggageMembers + 10; ++i) many += "k" + std::to_string(i) + "=v,";
  // Removes the comma after the last member, so the header is well formed and its size is the one
  // thing being tested.
  many.pop_back();
  EXPECT_EQ(BaggageFromContext(p.Extract(Context(), {{"baggage", many}})).size(), kMaxBaggageMembers);
  // With "k=" in front, the member is two bytes over the limit; it is dropped whole, not
  // shortened.
  const std::string big(kMaxBaggageBytes, 'x');
  EXPECT_TRUE(BaggageFromContext(p.Extract(Context(), {{"baggage", "k=" + big}})).empty());
}

}  // namespace
}  // namespace vontra::sdk::backend::tracing
