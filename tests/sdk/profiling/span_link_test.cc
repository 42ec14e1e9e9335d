/*
 * Checks how a tracer provider wrapped around another one ties spans to profiler labels. Starting
 * a span puts labels on the current thread and in the returned context, and ending it puts the
 * parent's labels back. Fake tracing types sit below the wrapper and record attributes and ends,
 * so a test can compare the thread's labels with what reached the wrapped span. Thread labels
 * outlive a single call, so children are ended before their parents and the fixture clears the
 * labels after each test.
 */
#include "sdk/profiling/span_link.h"

#include <gtest/gtest.h>

#include <map>

#include "sdk/profiling/labels.h"

namespace vontra::sdk::profiling {
namespace {

namespace tracing = backend::tracing;

// Spans with predictable IDs (1, 2, ...) that remember their attributes.
struct FakeSpan : tracing::Span {
  tracing::SpanContext sc;
  std::map<std::string, tracing::AttributeValue> attributes;
  bool ended = false;
  tracing::SpanContext GetSpanContext() const override { return sc; }
  bool IsRecording() const override { return sc.IsSampled(); }
  void SetAttribute(std::string key, tracing::AttributeValue value) override { attributes[key] = value; }
  void SetStatusError(std::string) override {}
  void RecordError(const errors::Error&) override {}
  void AddEvent(std::string, tracing::SpanAttributes) override {}
  void End() override { ended = true; }
};

struct FakeTracer : tracing::Tracer {
  bool sampled = true;
  // Start is const, so the counter and the list of spans it changes have to be mutable.
  mutable uint8_t next_id = 0;
  mutable std::vector<std::shared_ptr<FakeSpan>> started;
  std::pair<Context, std::shared_ptr<tracing::Span>> Start(const Context& ctx, std::string_view,
                                                           tracing::SpanAttributes,
                                                           tracing::StartOptions) const override {
    auto span = std::make_shared<FakeSpan>();
    // Only the last byte is set, so in hex the trace ID is zeros followed by "ab", which is what
    // kTraceID spells out.
    span->sc.trace_id[15] = 0xab;
    // Incremented before use: the first span gets 1, shown as 0000000000000001. The list index is
    // one less, so started[0] is span 1.
    span->sc.span_id[7] = ++next_id;
    span->sc.flags = sampled ? 1 : 0;
    // The shared pointer kept here lets a test read a span's attributes and ended flag after the
    // wrapper has finished with it.
    started.push_back(span);
    // The context goes back unchanged, so whatever tells a child from a root in these tests was
    // put there by the wrapper.
    return {ctx, span};
  }
};

struct FakeProvider : tracing::TracerProvider {
  std::shared_ptr<FakeTracer> tracer = std::make_shared<FakeTracer>();
  std::shared_ptr<const tracing::Tracer> GetTracer(std::string_view) const override { return tracer; }
  errors::Error Shutdown(const Context&) override { return {}; }
};

// A thread without labels reads as an empty list here; tests that need to tell the two apart
// compare ThreadLabels() with nullptr.
LabelList Current() { return ThreadLabels() ? ThreadLabels()->labels() : LabelList{}; }

constexpr char kTraceID[] = "000000000000000000000000000000ab";

class SpanLinkTest : public ::testing::Test {
 protected:
  // The tests may run on the same thread, so labels left by a span that was never ended would
  // otherwise show up in the next test.
  void TearDown() override { SetThreadLabels(nullptr); }
  std::shared_ptr<FakeProvider> fake = std::make_shared<FakeProvider>();
};

TEST_F(SpanLinkTest, LocalRootCarriesTheProfileIDAndChildrenItsLabels) {
  auto tracer = NewSpanLinkingTracerProvider(fake)->GetTracer("t");
  auto [root_ctx, root] = tracer->Start(Context(), "sdk.QueryData");
  // The expected lists are in key order: span_id, span_name, trace_id.
  EXPECT_EQ(Current(),
            (LabelList{{"span_id", "0000000000000001"}, {"span_name", "sdk.QueryData"}, {"trace_id", kTraceID}}));

  auto [child_ctx, child] = tracer->Start(root_ctx, "gateway.ExecuteQuery");
  // With the default scopes the child keeps the root's span_id 1 and name, although its own ID is
  // 2.
  EXPECT_EQ(Current(),
            (LabelList{{"span_id", "0000000000000001"}, {"span_name", "sdk.QueryData"}, {"trace_id", kTraceID}}));
  EXPECT_EQ(LabelsFromContext(child_ctx)->labels(), Current());

  child->End();
  EXPECT_TRUE(fake->tracer->started[1]->ended);
  // Ending the child restores the root's labels; ending the root below leaves a null pointer, not
  // an empty set.
  EXPECT_EQ(Current(), LabelsFromContext(root_ctx)->labels());
  root->End();
  EXPECT_EQ(ThreadLabels(), nullptr);

  // The attribute equals the span_id label, which is what lets a trace's root span be matched with
  // its profile samples.
  EXPECT_EQ(std::get<std::string>(fake->tracer->started[0]->attributes.at("sarvik.profile.id")), "0000000000000001");
  EXPECT_FALSE(fake->tracer->started[1]->attributes.contains("sarvik.profile.id"));
}

TEST_F(SpanLinkTest, EverySpanScopeLabelsEachSpanWithItsOwnIdentity) {
  auto tracer =
      NewSpanLinkingTracerProvider(fake, {SpanLinkScope::EverySpan, SpanLinkScope::EverySpan})->GetTracer("t");
  auto [root_ctx, root] = tracer->Start(Context(), "root");
  auto [child_ctx, child] = tracer->Start(root_ctx, "child");
  // With both scopes set to EverySpan the child's own ID and name replace the root's, and the
  // child also gets the attribute.
  EXPECT_EQ(Current(), (LabelList{{"span_id", "0000000000000002"}, {"span_name", "child"}, {"trace_id", kTraceID}}));
  EXPECT_EQ(std::get<std::string>(fake->tracer->started[1]->attributes.at("sarvik.profile.id")), "0000000000000002");
  child->End();
  root->End();
}

TEST_F(SpanLinkTest, UnsampledSpansAreLabelledByNameOnly) {
  fake->tracer->sampled = false;
  auto tracer = NewSpanLinkingTracerProvider(fake)->GetTracer("t");
  // Unsampled and without a name, the span has nothing to be labelled with, so no wrapper is put
  // around it.
  auto [unnamed_ctx, unnamed] = tracer->Start(Context(), "");
  EXPECT_EQ(unnamed, fake->tracer->started[0]);  // returned as the wrapped tracer made it
  EXPECT_EQ(ThreadLabels(), nullptr);

  auto [ctx, span] = tracer->Start(Context(), "sdk.CheckHealth");
  EXPECT_EQ(Current(), (LabelList{{"span_name", "sdk.CheckHealth"}}));
  span->End();
  EXPECT_EQ(ThreadLabels(), nullptr);
}

TEST_F(SpanLinkTest, OffScopesAddNoLabelsAndNoAttribute) {
  auto tracer = NewSpanLinkingTracerProvider(fake, {SpanLinkScope::Off, SpanLinkScope::Off})->GetTracer("t");
  auto [ctx, span] = tracer->Start(Context(), "root");
  // Turning both scopes off drops span_id and span_name, but trace_id is still set.
  EXPECT_EQ(Current(), (LabelList{{"trace_id", kTraceID}}));
  EXPECT_TRUE(fake->tracer->started[0]->attributes.empty());
  span->End();
}

TEST(Labels, LaterKeysReplaceAndOversizedSetsAreLeftOutOfSamples) {
  auto [ctx, set] = WithLabels(Context(), {{"b", "1"}, {"a", "2"}});
  // Key b goes from 1 to 3 while a is inherited from the first context; the result is sorted
  // although b was given first.
  auto [ctx2, set2] = WithLabels(ctx, {{"b", "3"}});
  EXPECT_EQ(set2->labels(), (LabelList{{"a", "2"}, {"b", "3"}}));
  EXPECT_EQ(DecodeLabels(set2->encoded()), set2->labels());

  // The counter is a running total that may already be above zero, so the test checks the
  // difference.
  const long before = LabelsLeftOut();
  // The value alone has kMaxLabelBytes bytes, so together with its key the set is over the limit.
  LabelSet big({{"span_name", std::string(kMaxLabelBytes, 'x')}});
  EXPECT_EQ(big.encoded(), "");
  EXPECT_EQ(LabelsLeftOut(), before + 1);
}

}  // namespace
}  // namespace vontra::sdk::profiling
