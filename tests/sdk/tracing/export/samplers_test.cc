/*
 * Pins down which spans the samplers record and which configurations or server answers turn into
 * which sampler. Most decisions go through Samples, which builds one request and reduces the
 * answer to a bool; the tests of factories and parsers compare Description() instead, since that
 * text shows both the kind of sampler built and its rate. The rate limiter is given a clock that
 * the test moves by hand, so its credits can be worked out exactly. The remote sampler does its
 * fetching in the background, so its test has to wait for a number of fetches before it looks at
 * the result.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "sdk/tracing/export/rate_limiter.h"
#include "sdk/tracing/export/remote_sampler.h"
#include "sdk/tracing/export/setup_tracer.h"
#include "sdk/tracing/sampler.h"

namespace vontra::sdk::backend::tracing {
namespace {

using namespace std::chrono_literals;

const SpanAttributes kNoAttributes;
const std::vector<SpanLink> kNoLinks;

// The trace ID whose bytes 8..15 are `low` (big-endian).
std::array<uint8_t, 16> TraceIDWithLow(uint64_t low) {
  // The leading 1 keeps the ID non-zero even when low is 0, since an all-zero trace ID is invalid.
  // The loop writes from the last byte backwards: low 0x0102 puts 0x02 in byte 15 and 0x01 in byte
  // 14.
  std::array<uint8_t, 16> id{};
  id[0] = 1;
  for (int i = 0; i < 8; ++i) id[15 - i] = uint8_t(low >> (8 * i));
  return id;
}

// With the defaults the span has an empty parent context, so the answer is the sampler's own and
// not one inherited from a parent. The trace ID is fixed at low bytes 7, which makes repeated
// calls differ only in the state the sampler keeps.
bool Samples(const Sampler& s, const SpanContext& parent = {}, std::array<uint8_t, 16> trace = TraceIDWithLow(7),
             std::string_view name = "op") {
  return s.ShouldSample({parent, trace, name, SpanKind::Server, kNoAttributes, kNoLinks}).decision ==
         SamplingDecision::RecordAndSample;
}

// Both IDs get a non-zero byte because a context with a zero trace or span ID does not count as a
// valid parent. The trace state is filled in so that tests can see whether a sampler passes it on.
SpanContext Parent(bool remote, bool sampled) {
  SpanContext sc;
  sc.trace_id = TraceIDWithLow(1);
  sc.span_id[7] = 1;
  sc.flags = sampled ? 1 : 0;
  sc.remote = remote;
  sc.trace_state = "k=v";
  return sc;
}

TEST(ParentBased, FollowsAPresentParentAndAsksTheRootOtherwise) {
  struct Case {
    std::optional<SpanContext> parent;
    bool root_samples;
    bool sampled;
  };
  const Case cases[] = {
      {std::nullopt, true, true},         {std::nullopt, false, false},       {Parent(true, true), false, true},
      {Parent(true, false), true, false}, {Parent(false, true), false, true}, {Parent(false, false), true, false},
  };
  for (const Case& c : cases) {
    // In the four rows with a parent the root sampler is set to the opposite of the expected
    // result, so a sampler that asked the root by mistake would fail there.
    auto s = ParentBased(c.root_samples ? AlwaysSample() : NeverSample());
    SpanContext parent = c.parent.value_or(SpanContext());
    auto r = s->ShouldSample({parent, TraceIDWithLow(3), "op", SpanKind::Server, kNoAttributes, kNoLinks});
    EXPECT_EQ(r.decision == SamplingDecision::RecordAndSample, c.sampled)
        << c.parent.has_value() << " " << parent.remote << " " << parent.IsSampled();
    EXPECT_EQ(r.trace_state, parent.trace_state);  // the parent's state is kept either way
  }
}

TEST(TraceIDRatioBased, DecidesByTheLowBytesAndGrowsWithTheRatio) {
  // At ratio 0.5 the bound is 2^62 on the low 8 bytes shifted right by one.
  const uint64_t below = (uint64_t(1) << 63) - 2, above = uint64_t(1) << 63;
  // The two values sit on either side of the bound: (2^63 - 2) >> 1 is 2^62 - 1, just under it,
  // while 2^63 >> 1 is exactly 2^62, which is already refused.
  EXPECT_TRUE(Samples(*TraceIDRatioBased(0.5), {}, TraceIDWithLow(below)));
  EXPECT_FALSE(Samples(*TraceIDRatioBased(0.5), {}, TraceIDWithLow(above)));
  // The ends of the range hold without exception: ratio 0 refuses even the smallest low bytes, and
  // ratio 1 accepts even the largest.
  EXPECT_FALSE(Samples(*TraceIDRatioBased(0), {}, TraceIDWithLow(0)));
  EXPECT_TRUE(Samples(*TraceIDRatioBased(1), {}, TraceIDWithLow(~uint64_t(0))));
  // A larger ratio samples a superset.
  for (uint64_t low : {uint64_t(0), uint64_t(1) << 40, uint64_t(1) << 61, uint64_t(3) << 62, ~uint64_t(0)}) {
    bool sampled_before = false;
    for (double ratio : {0.0, 0.1, 0.25, 0.5, 0.75, 0.9, 1.0}) {
      const bool sampled = Samples(*TraceIDRatioBased(ratio), {}, TraceIDWithLow(low));
      // Fails just when a smaller ratio sampled this trace and the present one does not. Services
      // with different ratios depend on this: a trace kept at 0.25 is also kept at 0.5.
      EXPECT_TRUE(sampled || !sampled_before) << low << " " << ratio;
      sampled_before = sampled;
    }
  }
  EXPECT_EQ(TraceIDRatioBased(0.25)->Description(), "TraceIdRatioBased{0.25}");
}

TEST(NewOtelSampler, ChoosesBySamplerTypeAndRejectsWhatItCannotUse) {
  struct Case {
    std::string type;
    double param;
    std::string error;  // empty: a sampler
    std::string description;
  };
  // For "const" the rows take 7 as on and -1 as off, so whole numbers outside 0 and 1 still pass,
  // while the fraction 0.5 is an error. An empty type with 1 gives the same sampler as "const"
  // with 1, and type names are case-sensitive, so "Const" is unknown.
  const Case cases[] = {
      {"", 1, "", "AlwaysOnSampler"},
      {"const", 7, "", "AlwaysOnSampler"},
      {"const", 0, "", "AlwaysOffSampler"},
      {"const", -1, "", "AlwaysOffSampler"},
      {"const", 0.5, "invalid Param for const SamplerType - must be 0 or 1: 0.500000", ""},
      {"probabilistic", 0.5, "", "TraceIdRatioBased{0.5}"},
      {"rateLimiting", 2, "", "RateLimitingSampler{2}"},
      {"Const", 1, "invalid SamplerType type: Const", ""},
  };
  for (const Case& c : cases) {
    auto s = newOtelSampler(c.type, "", "", c.param);
    if (c.error.empty()) {
      // This has to be an ASSERT, because the next line dereferences the result, which holds no
      // sampler after an error.
      ASSERT_TRUE(s.ok()) << c.type << ": " << s.error().Message();
      EXPECT_EQ((*s)->Description(), c.description);
    } else {
      ASSERT_FALSE(s.ok()) << c.type;
      EXPECT_EQ(s.error().Message(), c.error);
    }
  }
}

TEST(RateLimiter, SpendsCreditsAndRefillsWithElapsedTime) {
  auto now = std::chrono::steady_clock::time_point() + 100s;
  // The lambda captures now by reference, so each later change to now is what the limiter sees at
  // its next call. The balance starts full, at two credits.
  rateLimiter twice(2, [&] { return now; });
  EXPECT_TRUE(Samples(twice));
  EXPECT_TRUE(Samples(twice));
  EXPECT_FALSE(Samples(twice));  // refills, but nothing has elapsed
  now += 500ms;
  EXPECT_TRUE(Samples(twice));  // one credit for half a second
  EXPECT_FALSE(Samples(twice));
  // 0.4 s at two credits per second gives 0.8, and a span costs a whole credit.
  now += 400ms;
  EXPECT_FALSE(Samples(twice));  // 0.8 credits
  // Ten seconds would earn 20 credits, but the balance stops at two, so a quiet period cannot be
  // saved up for a burst.
  now += 10s;
  EXPECT_TRUE(Samples(twice));  // the balance never exceeds two
  EXPECT_TRUE(Samples(twice));
  EXPECT_FALSE(Samples(twice));
  EXPECT_EQ(twice.Description(), "RateLimitingSampler{2}");

  // The ceiling is one credit even though the rate is 0.1; a ceiling equal to the rate could never
  // reach the whole credit a span costs. After 9 s the balance is 0.9 and the call is refused, and
  // one more second completes the credit, so a refusal must not discard what was earned.
  rateLimiter slow(0.1, [&] { return now; });
  EXPECT_TRUE(Samples(slow));  // one credit to begin with, below one span per second
  EXPECT_FALSE(Samples(slow));
  now += 9s;
  EXPECT_FALSE(Samples(slow));
  now += 1s;
  EXPECT_TRUE(Samples(slow));
  EXPECT_EQ(slow.Description(), "RateLimitingSampler{0.1}");

  // The parent's trace state survives both decisions.
  SpanContext parent = Parent(true, true);
  // The last credit has just been spent and the clock has not moved, so this request is refused
  // and still has to return the parent's state.
  EXPECT_EQ(slow.ShouldSample({parent, parent.trace_id, "op", SpanKind::Server, kNoAttributes, kNoLinks}).trace_state,
            "k=v");
}

TEST(SamplingStrategy, EachStrategyBecomesItsSampler) {
  struct Case {
    std::string json;
    std::string description;  // empty: an error
  };
  // The strategy type may be a name or a number, and without one the probabilistic section is
  // used, with a missing rate read as 0. Operation sampling takes precedence over the plain
  // probabilistic section beside it. The error rows are a type whose section is absent, JSON that
  // is not an object, and JSON cut short.
  const Case cases[] = {
      {R"({"strategyType":"PROBABILISTIC","probabilisticSampling":{"samplingRate":0.25}})", "TraceIdRatioBased{0.25}"},
      {R"({"strategyType":1,"rateLimitingSampling":{"maxTracesPerSecond":5}})", "RateLimitingSampler{5}"},
      {R"({"probabilisticSampling":{}})", "TraceIdRatioBased{0}"},
      {R"({"strategyType":"PROBABILISTIC","probabilisticSampling":{"samplingRate":0.5},"operationSampling":)"
       R"({"defaultSamplingProbability":0.5,"perOperationStrategies":[]}})",
       "PerOperationSampler{TraceIdRatioBased{0.5}}"},
      {R"({"strategyType":"PROBABILISTIC"})", ""},
      {R"([1])", ""},
      {R"({"probabilisticSampling":)", ""},
  };
  for (const Case& c : cases) {
    auto s = ParseSamplingStrategy(c.json);
    if (c.description.empty()) {
      EXPECT_FALSE(s.ok()) << c.json;
    } else {
      ASSERT_TRUE(s.ok()) << c.json << ": " << s.error().Message();
      EXPECT_EQ((*s)->Description(), c.description);
    }
  }
}

TEST(SamplingStrategy, OperationsSampleAtTheirOwnRateWithALowerBound) {
  auto s = ParseSamplingStrategy(
      R"({"operationSampling":{"defaultSamplingProbability":1,"defaultLowerBoundTracesPerSecond":1,)"
      R"("perOperationStrategies":[{"operation":"/health","probabilisticSampling":{"samplingRate":0}}]}})");
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_TRUE(Samples(**s, {}, TraceIDWithLow(5), "/health"));   // the lower bound's one credit
  EXPECT_FALSE(Samples(**s, {}, TraceIDWithLow(5), "/health"));  // then its own rate, 0
  // "/query" has no entry of its own, so it gets the default probability of 1, and five spans in a
  // row pass without being held to the lower bound.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(Samples(**s, {}, TraceIDWithLow(5), "/query"));
}

TEST(JaegerRemoteSampler, StartsFromTheRatioAndKeepsTheLastGoodStrategy) {
  std::atomic<int> fetches{0};
  std::mutex mu;
  std::vector<errors::Result<std::string>> answers = {
      errors::Result<std::string>(std::string(R"({"probabilisticSampling":{"samplingRate":1}})")),
      errors::Result<std::string>(errors::New("connection refused")),
  };
  // The sampler is declared after the counter, the mutex and the answers, so it is destroyed
  // before them; its fetch function refers to all three. It starts at ratio 0, which differs from
  // the fetched ratio 1.
  JaegerRemoteSampler s(
      0,
      [&](const std::atomic<bool>&) {
        std::lock_guard lock(mu);
        const int n = fetches++;
        return n < int(answers.size()) ? answers[size_t(n)] : errors::Result<std::string>(errors::New("gone"));
      },
      10ms);
  // The count rises inside a fetch, so waiting for the third one, not the second, gives the
  // sampler time to have dealt with both prepared answers. The wait ends after about a second (200
  // times 5 ms) at the latest.
  for (int i = 0; i < 200 && fetches.load() < 3; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_GE(fetches.load(), 3);
  EXPECT_EQ(s.Description(), "JaegerRemoteSampler{TraceIdRatioBased{1}}");
  EXPECT_TRUE(Samples(s));
}

TEST(JaegerRemoteSampler, AFailingServerLeavesTheInitialRatio) {
  // Nothing listens on port 1: every fetch fails, and decisions never wait for it.
  auto s = NewJaegerRemoteSampler("http://127.0.0.1:1/sampling", "svc", 0);
  // With an initial ratio of 0 the answer is a definite no, whether or not the first fetch has
  // failed yet.
  EXPECT_FALSE(Samples(*s));
  EXPECT_EQ(s->Description(), "JaegerRemoteSampler{TraceIdRatioBased{0}}");
}

}  // namespace
}  // namespace vontra::sdk::backend::tracing
