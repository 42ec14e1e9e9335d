// Many calls ending spans at once while the batching processor exports and a flush runs: no span
// is lost without being counted, exports never overlap, and no caller waits for the exporter.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "sdk/tracing/export/batch_span_processor.h"
#include "sdk/tracing/export/exporting_tracer_provider.h"

namespace vontra::sdk::backend::tracing {
namespace {

using namespace std::chrono_literals;

class CountingExporter final : public SpanExporter {
 public:
  errors::Error Export(const Context&, const std::vector<SpanData>& spans) override {
    if (active.fetch_add(1) != 0) overlapped = true;
    std::this_thread::sleep_for(1ms);  // a collector that takes its time
    exported += spans.size();
    active.fetch_sub(1);
    return {};
  }
  errors::Error Shutdown(const Context&) override { return {}; }
  std::atomic<int> active{0};
  std::atomic<bool> overlapped{false};
  std::atomic<size_t> exported{0};
};

TEST(SpanExport, EveryEndedSpanIsExportedOrCounted) {
  auto exporter = std::make_shared<CountingExporter>();
  auto processor = std::make_shared<BatchSpanProcessor>(
      exporter, BatchOptions{.max_queue_size = 256, .max_export_batch_size = 32, .schedule_delay = 5ms});
  auto provider = NewExportingTracerProvider(ParentBased(AlwaysSample()), processor);
  auto tracer = provider->GetTracer("tsan");

  constexpr int kThreads = 8, kSpansPerThread = 2000;
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < kSpansPerThread; ++i) {
        auto [ctx, parent] = tracer->Start(Context(), "call", {}, {SpanKind::Server, {}});
        auto [inner_ctx, child] = tracer->Start(ctx, "inner");
        child->SetAttribute("i", int64_t(i));
        child->End();
        parent->End();
      }
    });
  }
  std::thread flusher([&] {
    for (int i = 0; i < 20; ++i) {
      auto [ctx, cancel] = WithTimeout(Context(), 1s);
      (void)processor->ForceFlush(ctx);
      cancel();
    }
  });
  for (auto& c : callers) c.join();
  flusher.join();
  auto [ctx, cancel] = WithTimeout(Context(), 10s);
  EXPECT_FALSE(provider->Shutdown(ctx));
  cancel();

  EXPECT_FALSE(exporter->overlapped.load());
  EXPECT_EQ(exporter->exported.load() + processor->Dropped(), size_t(2 * kThreads * kSpansPerThread));
  EXPECT_GT(processor->Dropped(), 0u);  // the slow collector could not keep up with a 256-span queue
}

}  // namespace
}  // namespace vontra::sdk::backend::tracing
