// The batching span processor: finished spans wait in a bounded queue and go to the exporter in
// batches from one exporting thread, which it owns and joins at shut-down. A full queue drops the
// span that arrives and counts it; the calling thread never waits for the exporter. Shut-down
// takes no longer than its deadline, whatever the collector does: the export still running then
// is cancelled, and what was not exported is dropped and counted in the error it returns.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "sdk/tracing/span_exporter.h"
#include "sdk/tracing/span_processor.h"

namespace vontra::sdk::backend::tracing {

struct BatchOptions {
  size_t max_queue_size = 2048;
  size_t max_export_batch_size = 512;
  std::chrono::milliseconds schedule_delay{5000};
  std::chrono::milliseconds export_timeout{30000};
};

class BatchSpanProcessor final : public SpanProcessor {
 public:
  BatchSpanProcessor(std::shared_ptr<SpanExporter> exporter, BatchOptions options = {});
  ~BatchSpanProcessor() override;  // shuts down when that has not happened
  BatchSpanProcessor(const BatchSpanProcessor&) = delete;
  BatchSpanProcessor& operator=(const BatchSpanProcessor&) = delete;

  void OnEnd(SpanData span) override;
  errors::Error ForceFlush(const Context& ctx) override;
  errors::Error Shutdown(const Context& ctx) override;

  // Spans dropped so far because the queue was full or the processor had shut down.
  uint64_t Dropped() const { return dropped_.load(); }

 private:
  void Run();
  // Waits until the worker has exported everything queued before now, or the deadline; false
  // when the deadline came first.
  bool Drain(const Context& ctx);

  std::shared_ptr<SpanExporter> exporter_;
  BatchOptions options_;
  std::mutex mu_;
  std::condition_variable wake_;     // the worker waits on it
  std::condition_variable drained_;  // flushers wait on it
  std::deque<SpanData> queue_;
  uint64_t enqueued_ = 0;  // spans ever queued
  uint64_t done_ = 0;      // spans taken off the queue and handed to the exporter (or lost)
  bool flush_requested_ = false;
  std::optional<Clock::time_point> flush_deadline_;  // exports during a flush end by it
  bool stopping_ = false;
  bool shut_down_ = false;
  std::atomic<uint64_t> dropped_{0};
  uint64_t dropped_reported_ = 0;
  uint64_t lost_at_stop_ = 0;  // spans the shut-down gave up: queued, or in an export that failed
  errors::Error stop_error_;   // why the last export during the shut-down failed
  // Every export runs under it; cancelled when shut-down stops waiting for the collector.
  Context exports_;
  CancelFunc stop_exports_;
  std::thread worker_;
};

}  // namespace vontra::sdk::backend::tracing
