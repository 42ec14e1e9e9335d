// The exporting provider, the batching processor and the OTLP exporter, each against a fake
// neighbour: a processor that keeps spans, an exporter that can block, a collector that fails.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "google/rpc/error_details.pb.h"
#include "google/rpc/status.pb.h"
#include "otlp/trace_service.grpc.pb.h"
#include "sdk/log/logger.h"
#include "sdk/tenant/tenant.h"
#include "sdk/tracing/export/batch_span_processor.h"
#include "sdk/tracing/export/exporting_tracer_provider.h"
#include "sdk/tracing/export/otlp_exporter.h"
#include "sdk/tracing/export/remote_sampler.h"
#include "sdk/tracing/propagator.h"
#include "tests/support/misbehaving_collector.h"

namespace vontra::sdk::backend::tracing {
namespace {

using namespace std::chrono_literals;
namespace collector = opentelemetry::proto::collector::trace::v1;

// Keeps finished spans in the order in which they ended, so a test can look at them directly. The
// flag records that the provider passed its shut-down on to the processor.
class KeepingProcessor final : public SpanProcessor {
 public:
  void OnEnd(SpanData span) override {
    std::lock_guard lock(mu);
    spans.push_back(std::move(span));
  }
  errors::Error ForceFlush(const Context&) override { return {}; }
  errors::Error Shutdown(const Context&) override {
    shut_down = true;
    return {};
  }
  std::mutex mu;
  std::vector<SpanData> spans;
  bool shut_down = false;
};

// Returns a pointer into `attrs`, which is valid only as long as that list is, or null when the
// key is absent.
const AttributeValue* Attribute(const SpanAttributes& attrs, std::string_view key) {
  for (const auto& [k, v] : attrs) {
    if (k == key) return &v;
  }
  return nullptr;
}

TEST(ExportingTracerProvider, RecordsSampledSpansWithTheirParentsAndOutcome) {
  auto processor = std::make_shared<KeepingProcessor>();
  auto provider = NewExportingTracerProvider(ParentBased(AlwaysSample()), processor);
  auto tracer = NewContextualTracer(provider->GetTracer("scope-a"));

  // The last field of the traceparent, 01, says that the caller sampled the trace, so the
  // parent-based sampler records its children. The tenant is put into the same context and comes
  // back below as a span attribute.
  Context incoming =
      TraceContextPropagator().Extract(tenant::WithTenantID(Context(), "t1"),
                                       {{"traceparent", "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01"}});
  auto [server_ctx, server] =
      tracer->Start(incoming, "pluginv2.Data/QueryData", {{"rpc.system", std::string("grpc")}}, {SpanKind::Server, {}});
  // Starting from server_ctx is what makes the server span the parent; starting from `incoming`
  // would make the two spans siblings.
  auto [inner_ctx, inner] = tracer->Start(server_ctx, "sdk.queryData", {{"org_id", int64_t(1)}});
  inner->SetAttribute("org_id", int64_t(2));  // replaces, never repeats a key
  (void)Error(*inner, errors::New("boom"));
  inner->End();
  inner->SetAttribute("late", true);  // after End: ignored
  server->End();
  server->End();  // once only

  // The inner span ended first, so it is at index 0 and the server span at index 1. A second
  // delivery from the repeated End would make the size 3.
  ASSERT_EQ(processor->spans.size(), 2u);
  const SpanData& in = processor->spans[0];
  const SpanData& out = processor->spans[1];
  EXPECT_EQ(out.context.TraceIDHex(), "4bf92f3577b34da6a3ce929d0e0e4736");
  EXPECT_EQ(out.parent.SpanIDHex(), "00f067aa0ba902b7");
  EXPECT_TRUE(out.parent.remote);
  EXPECT_EQ(out.kind, SpanKind::Server);
  EXPECT_EQ(out.scope, "scope-a");
  EXPECT_EQ(in.parent.SpanIDHex(), out.context.SpanIDHex());
  EXPECT_EQ(in.context.TraceIDHex(), out.context.TraceIDHex());
  EXPECT_EQ(in.kind, SpanKind::Internal);
  EXPECT_EQ(std::get<int64_t>(*Attribute(in.attributes, "org_id")), 2);
  // The test never sets this attribute on a span; it comes from the tenant in the context the span
  // was started with.
  EXPECT_EQ(std::get<std::string>(*Attribute(in.attributes, "tenant_id")), "t1");
  EXPECT_EQ(Attribute(in.attributes, "late"), nullptr);
  EXPECT_EQ(in.status, StatusCode::Error);
  EXPECT_EQ(in.status_message, "boom");
  ASSERT_EQ(in.events.size(), 1u);
  EXPECT_EQ(in.events[0].name, "exception");
  EXPECT_LE(out.start_unix_nano, in.start_unix_nano);
  EXPECT_GE(out.end_unix_nano, in.end_unix_nano);
  EXPECT_EQ(SpanContextFromContext(inner_ctx).SpanIDHex(), in.context.SpanIDHex());

  // An unsampled caller: nothing recorded, but the trace goes on in the context.
  Context unsampled = TraceContextPropagator().Extract(
      Context(), {{"traceparent", "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-00"}});
  // The flags are 00 here. The parent's decision comes before AlwaysSample, which is asked only
  // for spans without a parent.
  auto [dropped_ctx, dropped] = tracer->Start(unsampled, "x");
  EXPECT_FALSE(dropped->IsRecording());
  EXPECT_EQ(SpanContextFromContext(dropped_ctx).TraceIDHex(), "4bf92f3577b34da6a3ce929d0e0e4736");
  dropped->End();
  EXPECT_EQ(processor->spans.size(), 2u);

  // Bounds: attributes past the limit are counted, not kept.
  auto [c, many] = tracer->Start(Context(), "many");
  // The keys are all different, so none replaces another: the first kMaxSpanAttributes are kept
  // and the last 5 are counted as dropped.
  for (size_t i = 0; i < kMaxSpanAttributes + 5; ++i) many->SetAttribute("k" + std::to_string(i), true);
  many->End();
  EXPECT_EQ(processor->spans.back().attributes.size(), kMaxSpanAttributes);
  EXPECT_EQ(processor->spans.back().dropped_attributes, 5u);

  EXPECT_FALSE(provider->Shutdown(Context()));
  EXPECT_TRUE(processor->shut_down);
  // A tracer obtained before the shut-down still works, but the spans it hands out record nothing.
  auto [after_ctx, after] = tracer->Start(Context(), "after");
  EXPECT_FALSE(after->IsRecording());
}

// The provider's shut-down ends the sampler's own work too: a remote sampler's fetch that hangs is
// cancelled and its thread joined, so nothing of tracing runs on after it.
TEST(ExportingTracerProvider, ShutdownStopsTheRemoteSamplersFetching) {
  // Both are atomic because the fetch runs on the sampler's own thread while the test reads them.
  std::atomic<int> fetches{0};
  std::atomic<bool> fetching{false};
  auto remote = std::make_shared<JaegerRemoteSampler>(
      1.0,
      [&](const std::atomic<bool>& stop) {
        ++fetches;
        fetching = true;
        while (!stop) std::this_thread::sleep_for(1ms);  // a sampling service that never answers
        fetching = false;
        return errors::Result<std::string>(errors::New("stopped"));
      },
      10ms);
  auto provider = NewExportingTracerProvider(ParentBased(remote), std::make_shared<KeepingProcessor>());
  // Waits up to about 200 times 5ms, or 1 second, for the fetch to begin. Otherwise the shut-down
  // could come first and there would be no hanging fetch to cancel.
  for (int i = 0; i < 200 && !fetching; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(fetching);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(provider->Shutdown(Context()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
  // The fetch clears this flag as it leaves, so finding it false right away shows that Shutdown
  // waited for the fetch to end and did not merely ask it to.
  EXPECT_FALSE(fetching);
  // Leaves time for another fetch, which a sampler thread still running could start.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(fetches.load(), 1);
  EXPECT_EQ(remote->Description(), "JaegerRemoteSampler{TraceIdRatioBased{1}}");  // still answers
}

// An exporter that records batches and can be held inside Export.
class GatedExporter final : public SpanExporter {
 public:
  errors::Error Export(const Context&, const std::vector<SpanData>& spans) override {
    std::unique_lock lock(mu);
    ++active;
    max_active = std::max(max_active, active);
    // The batch is recorded and announced before the wait on the gate, so WaitForBatches can
    // return while the worker is still inside Export.
    batches.push_back(spans.size());
    changed.notify_all();
    // Waiting gives up the mutex, which lets Open and WaitForBatches take it while an export is
    // held here.
    changed.wait(lock, [&] { return open; });
    --active;
    return {};
  }
  errors::Error Shutdown(const Context&) override { return {}; }
  void Open() {
    std::lock_guard lock(mu);
    open = true;
    changed.notify_all();
  }
  // Returns false after 5 seconds, so that a processor which never exports fails the test instead
  // of hanging it.
  bool WaitForBatches(size_t n) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, 5s, [&] { return batches.size() >= n; });
  }
  std::mutex mu;
  std::condition_variable changed;
  bool open = true;
  int active = 0, max_active = 0;
  std::vector<size_t> batches;
};

// The names differ so that spans can be told apart, and flag 1 marks the span as sampled, as a
// span that reaches a processor in normal use would be.
SpanData Finished(int i) {
  SpanData s;
  s.name = "s" + std::to_string(i);
  s.context.flags = 1;
  return s;
}

TEST(BatchSpanProcessor, ExportsFullBatchesAtOnceAndTheRestOnSchedule) {
  auto exporter = std::make_shared<GatedExporter>();
  BatchSpanProcessor p(exporter, {.max_queue_size = 100, .max_export_batch_size = 4, .schedule_delay = 200ms});
  const auto start = std::chrono::steady_clock::now();
  // Four spans fill one batch, which is what triggers the first export ahead of the 200ms
  // schedule.
  for (int i = 0; i < 4; ++i) p.OnEnd(Finished(i));
  ASSERT_TRUE(exporter->WaitForBatches(1));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 150ms);  // the batch did not wait for the delay
  p.OnEnd(Finished(4));
  ASSERT_TRUE(exporter->WaitForBatches(2));
  // The fifth span is alone in its batch and has to wait for the schedule. It was queued after
  // `start`, so at least the full delay must have passed by now.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_EQ(exporter->batches, (std::vector<size_t>{4, 1}));
  EXPECT_FALSE(p.Shutdown(Context()));
}

TEST(BatchSpanProcessor, AFullQueueDropsAndCountsWithoutBlockingTheCaller) {
  auto exporter = std::make_shared<GatedExporter>();
  // Set before the processor exists, so no worker can be reading the flag yet and no lock is
  // needed.
  exporter->open = false;  // the collector hangs
  BatchSpanProcessor p(exporter, {.max_queue_size = 8, .max_export_batch_size = 2, .schedule_delay = 10s});
  for (int i = 0; i < 2; ++i) p.OnEnd(Finished(i));
  ASSERT_TRUE(exporter->WaitForBatches(1));  // the worker is stuck in Export with 2 spans
  const auto start = std::chrono::steady_clock::now();
  // The two spans inside Export have already left the queue, so all 8 places are free. Of the 20
  // offered, 8 are kept and 12 dropped.
  for (int i = 0; i < 20; ++i) p.OnEnd(Finished(i));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_EQ(p.Dropped(), 12u);  // 8 queued, the rest dropped
  exporter->Open();

  auto [ctx, cancel] = WithTimeout(Context(), 5s);
  EXPECT_FALSE(p.ForceFlush(ctx));  // drains the 8, in batches of 2
  // The first pair was held at the gate and the 8 queued spans make four more pairs, hence five
  // entries of 2.
  EXPECT_EQ(exporter->batches, (std::vector<size_t>{2, 2, 2, 2, 2}));
  EXPECT_EQ(exporter->max_active, 1);  // never two exports at once
  EXPECT_FALSE(p.Shutdown(ctx));
  p.OnEnd(Finished(99));
  EXPECT_EQ(p.Dropped(), 13u);  // after shut-down nothing is queued
  // A second shut-down is reported as an error and is not silently accepted.
  EXPECT_TRUE(p.Shutdown(ctx));
  cancel();
}

TEST(BatchSpanProcessor, ShutdownGivesUpAtItsDeadline) {
  auto exporter = std::make_shared<GatedExporter>();
  exporter->open = false;
  BatchSpanProcessor p(exporter,
                       {.max_queue_size = 8, .max_export_batch_size = 1, .schedule_delay = 10s, .export_timeout = 30s});
  // With a batch size of 1 the first span occupies the exporter and the second stays in the queue,
  // so the shut-down has both a running export and waiting work to deal with.
  p.OnEnd(Finished(0));
  p.OnEnd(Finished(1));
  ASSERT_TRUE(exporter->WaitForBatches(1));
  // GatedExporter pays no heed to its context, so the worker would never come out of Export
  // without this. The gate opens 200ms after the shut-down's deadline of 100ms.
  std::thread release([&] {
    std::this_thread::sleep_for(300ms);
    exporter->Open();  // a hung export ends by its own deadline in real life
  });
  auto [ctx, cancel] = WithTimeout(Context(), 100ms);
  const auto start = std::chrono::steady_clock::now();
  errors::Error err = p.Shutdown(ctx);
  EXPECT_TRUE(err);
  // The limit is loose for slow machines but well below the 10s schedule and the 30s export
  // timeout, so waiting for either of them would fail.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  release.join();
  cancel();
}

// Whatever the collector does, a shut-down ends by its deadline: the export already waiting on the
// collector (with its own 30 seconds) is cancelled, and every span not taken is dropped, counted
// once in the error and nowhere else.
TEST(BatchSpanProcessor, ShutdownEndsByItsDeadlineWithEveryBadCollector) {
  for (const test_support::CollectorFault fault : test_support::kEveryCollectorFault) {
    SCOPED_TRACE(test_support::FaultName(fault));
    test_support::MisbehavingCollector collector(fault);
    auto exporter = NewOtlpGrpcExporter(collector.address(), {});
    ASSERT_TRUE(exporter.ok());
    auto sink = std::make_shared<log::MemorySink>();
    // The default log output is swapped for one in memory, so the test can show that the loss is
    // not logged as well. It must be put back before the next round.
    auto previous = log::SetDefaultOutput(sink);
    {
      // The inner block destroys the processor before the log is examined, so anything its
      // destructor wrote would be seen too.
      BatchSpanProcessor p(*exporter, {.max_queue_size = 64, .max_export_batch_size = 4, .schedule_delay = 10s});
      for (int i = 0; i < 4; ++i) p.OnEnd(Finished(i));  // a full batch goes out at once
      // Gives the worker time to take the first four spans. Six more then wait in the queue, and 4
      // plus 6 make the 10 that the error must name.
      std::this_thread::sleep_for(200ms);
      for (int i = 4; i < 10; ++i) p.OnEnd(Finished(i));  // these wait in the queue
      auto [ctx, cancel] = WithTimeout(Context(), 500ms);
      const auto start = std::chrono::steady_clock::now();
      const errors::Error err = p.Shutdown(ctx);
      const auto took = std::chrono::steady_clock::now() - start;
      cancel();
      // The deadline is 500ms, which leaves 400ms for cancelling the export and for a slow
      // machine.
      EXPECT_LT(took, 900ms);
      EXPECT_NE(err.Message().find("10 spans dropped"), std::string::npos) << err.Message();
    }
    log::SetDefaultOutput(previous);
    // The message after the assertion is evaluated only on failure, when there is at least one
    // line, so front() is not called on an empty list.
    EXPECT_EQ(sink->Lines().size(), 0u) << sink->Lines().front();
  }
}

// A collector that answers with the statuses it is given, one per call, then OK.
class FakeCollector final : public collector::TraceService::Service {
 public:
  // Runs on a gRPC server thread, hence the lock. The request is stored before the answer is
  // picked, so refused attempts are counted too.
  grpc::Status Export(grpc::ServerContext* ctx, const collector::ExportTraceServiceRequest* request,
                      collector::ExportTraceServiceResponse*) override {
    std::lock_guard lock(mu);
    requests.push_back(*request);
    if (auto it = ctx->client_metadata().find("content-type"); it != ctx->client_metadata().end()) {
      content_type.assign(it->second.data(), it->second.size());
    }
    if (answers.empty()) return grpc::Status::OK;
    grpc::Status s = answers.front();
    answers.erase(answers.begin());
    return s;
  }
  std::mutex mu;
  std::vector<grpc::Status> answers;
  std::vector<collector::ExportTraceServiceRequest> requests;
  std::string content_type;
};

// Runs a FakeCollector on a real local port. The server is declared last and is therefore
// destroyed first, while the service it calls into still exists.
struct Collector {
  Collector() {
    grpc::ServerBuilder b;
    // Port 0 lets the system choose a free one, and gRPC writes the chosen number to `port` when
    // the server starts. The address is meaningful only after that.
    b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    b.RegisterService(&service);
    server = b.BuildAndStart();
  }
  ~Collector() { server->Shutdown(); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port); }
  FakeCollector service;
  int port = 0;
  std::unique_ptr<grpc::Server> server;
};

// Builds a status whose serialized details ask the client to try again after 10,000,000ns, which
// is 10ms. The details travel as a google.rpc.Status with the RetryInfo packed inside, the form in
// which gRPC carries rich errors.
grpc::Status WithRetryInfo(grpc::StatusCode code) {
  google::rpc::RetryInfo info;
  info.mutable_retry_delay()->set_nanos(10'000'000);
  google::rpc::Status details;
  details.set_code(int(code));
  details.add_details()->PackFrom(info);
  return grpc::Status(code, "slow down", details.SerializeAsString());
}

TEST(OtlpGrpcExporter, RetriesOnlyWhatOtlpCallsRetryable) {
  struct Case {
    std::vector<grpc::Status> answers;
    bool ok;
    size_t attempts;
  };
  // An exhausted script answers OK, so two retryable failures make three attempts in all.
  // RESOURCE_EXHAUSTED is final by itself, with one attempt, but is retried when the collector
  // sends a retry delay with it, which makes two.
  const Case cases[] = {
      {{}, true, 1},
      {{grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"), grpc::Status(grpc::StatusCode::ABORTED, "x")}, true, 3},
      {{grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "bad")}, false, 1},
      {{grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, "full")}, false, 1},
      {{WithRetryInfo(grpc::StatusCode::RESOURCE_EXHAUSTED)}, true, 2},
  };
  for (const Case& c : cases) {
    Collector col;
    col.service.answers = c.answers;
    auto exporter = NewOtlpGrpcExporter(col.address(), {{"service.name", std::string("svc")}}, {10ms, 20ms});
    ASSERT_TRUE(exporter.ok());
    auto [ctx, cancel] = WithTimeout(Context(), 5s);
    errors::Error err = (*exporter)->Export(ctx, {Finished(1)});
    cancel();
    // An error value is false on success, so `!err` is what has to equal `ok`.
    EXPECT_EQ(!err, c.ok) << err.Message();
    EXPECT_EQ(col.service.requests.size(), c.attempts);
  }
}

TEST(OtlpGrpcExporter, StopsRetryingAtTheDeadline) {
  Collector col;
  // There must be more failures than attempts that fit into 300ms, because the collector answers
  // OK once the list is empty and the export would then succeed.
  col.service.answers.assign(100, grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"));
  auto exporter = NewOtlpGrpcExporter(col.address(), {}, {50ms, 50ms});
  ASSERT_TRUE(exporter.ok());
  auto [ctx, cancel] = WithTimeout(Context(), 300ms);
  const auto start = std::chrono::steady_clock::now();
  errors::Error err = (*exporter)->Export(ctx, {Finished(1)});
  cancel();
  EXPECT_TRUE(err);
  // The last failure is the collector's, or the deadline's when it fell during an attempt (a loaded
  // machine).
  const std::string message = err.Message();
  // 14 is UNAVAILABLE and 4 is DEADLINE_EXCEEDED. The space after the 4 keeps it from matching the
  // start of a longer number.
  EXPECT_TRUE(message.find("code = 14") != std::string::npos || message.find("code = 4 ") != std::string::npos)
      << message;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

}  // namespace
}  // namespace vontra::sdk::backend::tracing

namespace vontra::sdk::backend::tracing {
namespace {

TEST(OtlpGrpcExporter, EndsSoonAfterItsContextIsCancelled) {
  // The two faults catch the exporter in different places, waiting for an answer and waiting
  // between attempts, and the cancellation has to cut both short.
  for (const test_support::CollectorFault fault :
       {test_support::CollectorFault::Hangs, test_support::CollectorFault::AsksForLongRetries}) {
    SCOPED_TRACE(test_support::FaultName(fault));
    test_support::MisbehavingCollector collector(fault);
    auto exporter = NewOtlpGrpcExporter(collector.address(), {});
    ASSERT_TRUE(exporter.ok());
    auto [ctx, cancel] = WithCancel(Context());  // no deadline: the exporter's own 30 seconds
    std::thread canceller([&cancel] {
      std::this_thread::sleep_for(200ms);
      cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE((*exporter)->Export(ctx, {Finished(1)}));
    // The cancellation comes after 200ms, which leaves 300ms for the exporter to notice it and
    // return.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    // The thread holds a reference to `cancel`, so it must be joined before that variable goes out
    // of scope.
    canceller.join();
  }
}

TEST(OtlpGrpcExporter, NeverWaitsForARetryThatWouldEndPastTheDeadline) {
  test_support::MisbehavingCollector collector(test_support::CollectorFault::AsksForLongRetries);
  auto exporter = NewOtlpGrpcExporter(collector.address(), {});
  ASSERT_TRUE(exporter.ok());
  // The deadline falls one second before the moment the collector asks the client to come back, so
  // no second attempt could be made in time.
  auto [ctx, cancel] = WithTimeout(Context(), test_support::MisbehavingCollector::kRetryDelay - 1s);
  const auto start = std::chrono::steady_clock::now();
  const errors::Error err = (*exporter)->Export(ctx, {Finished(1)});
  cancel();
  // The collector's own answer must be returned, not a deadline error, since it tells the reader
  // why the export failed. The time limit below shows that it came without the wait.
  EXPECT_NE(err.Message().find("code = 14 desc = busy, come back later"), std::string::npos) << err.Message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
}

}  // namespace
}  // namespace vontra::sdk::backend::tracing
