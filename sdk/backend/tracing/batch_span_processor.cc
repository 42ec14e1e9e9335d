/*
 * Queues finished spans under one mutex and exports them from a worker thread. The worker wakes
 * when a batch is full, the delay has passed, a flush is asked for or shut-down begins. The
 * counters enqueued_ and done_ only grow, and Drain waits until done_ reaches the enqueued_ it saw
 * at its start. Shutdown drains first, then stops and joins the worker, and only then shuts the
 * exporter down.
 */
#include "sdk/backend/tracing/batch_span_processor.h"

#include <vector>

#include "sdk/backend/log/logger.h"

namespace vontra::sdk::backend::tracing {

BatchSpanProcessor::BatchSpanProcessor(std::shared_ptr<SpanExporter> exporter, BatchOptions options)
    : exporter_(std::move(exporter)), options_(options) {
  // With a batch larger than the queue, the size test that wakes the worker could never hold. A
  // queue of 100 and a batch of 512 give a batch of 100.
  if (options_.max_export_batch_size > options_.max_queue_size)
    options_.max_export_batch_size = options_.max_queue_size;
  // Started last, when every member that Run uses is ready.
  worker_ = std::thread([this] { Run(); });
}

BatchSpanProcessor::~BatchSpanProcessor() {
  bool shut_down;
  {
    std::lock_guard lock(mu_);
    shut_down = shut_down_;
  }
  if (!shut_down) {
    auto [ctx, cancel] = WithTimeout(Context(), options_.export_timeout);
    (void)Shutdown(ctx);  // nobody is left to hear about a failure
    cancel();
  }
}

void BatchSpanProcessor::OnEnd(SpanData span) {
  // The worker holds the lock only to move spans, never while exporting.
  std::lock_guard lock(mu_);
  if (stopping_ || queue_.size() >= options_.max_queue_size) {
    dropped_.fetch_add(1);
    return;
  }
  queue_.push_back(std::move(span));
  ++enqueued_;
  if (queue_.size() >= options_.max_export_batch_size) wake_.notify_one();
}

void BatchSpanProcessor::Run() {
  std::unique_lock lock(mu_);
  auto next_export = std::chrono::steady_clock::now() + options_.schedule_delay;
  for (;;) {
    wake_.wait_until(lock, next_export, [this] {
      return stopping_ || flush_requested_ || queue_.size() >= options_.max_export_batch_size;
    });
    if (stopping_) {
      // Shut-down has drained what it could in its time; the rest is lost.
      dropped_.fetch_add(queue_.size());
      // Counting the lost spans as done releases flushers that still wait, and leaves done_ equal
      // to enqueued_ for a Drain that comes after the worker has gone.
      done_ += queue_.size();
      queue_.clear();
      drained_.notify_all();
      return;
    }
    if (queue_.empty()) {
      // Only an empty queue ends a flush, so flushing 1200 spans in batches of 512 goes through
      // exports of 512, 512 and 176.
      flush_requested_ = false;
      drained_.notify_all();
      next_export = std::chrono::steady_clock::now() + options_.schedule_delay;
      continue;
    }
    std::vector<SpanData> batch;
    const size_t n = std::min(queue_.size(), options_.max_export_batch_size);
    batch.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      batch.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    const uint64_t dropped = dropped_.load();
    // dropped_ is a running total: at 7, with 5 already reported, the warning says 2.
    const uint64_t newly_dropped = dropped - dropped_reported_;
    dropped_reported_ = dropped;
    auto deadline = Clock::now() + options_.export_timeout;
    if (flush_deadline_ && *flush_deadline_ < deadline) deadline = *flush_deadline_;
    lock.unlock();

    if (newly_dropped > 0) {
      log::DefaultLogger()->Warn("Span export queue full, spans dropped", "dropped", newly_dropped, "maxQueueSize",
                                 options_.max_queue_size);
    }
    auto [ctx, cancel] = WithDeadline(Context(), deadline);
    if (auto err = exporter_->Export(ctx, batch)) {
      log::DefaultLogger()->Error("Failed to export spans", "error", err, "spans", batch.size());
    }
    cancel();

    lock.lock();
    // Raised even when the export failed: its spans are not retried, and a flusher must not wait
    // for them forever.
    done_ += n;
    drained_.notify_all();
    // Keep exporting full batches at once; otherwise wait for the schedule again.
    next_export = std::chrono::steady_clock::now() + options_.schedule_delay;
    if (!queue_.empty() && flush_requested_) next_export = std::chrono::steady_clock::now();
  }
}

errors::Error BatchSpanProcessor::Drain(const Context& ctx) {
  std::unique_lock lock(mu_);
  // Spans queued after this point do not lengthen the wait.
  const uint64_t target = enqueued_;
  flush_requested_ = true;
  flush_deadline_ = ctx.Deadline();
  wake_.notify_one();
  auto done = [&] { return done_ >= target; };
  const auto deadline = ctx.Deadline();
  if (deadline) {
    const bool drained = drained_.wait_until(lock, *deadline, done);
    flush_deadline_.reset();
    if (!drained) return errors::New("span flush timed out");
  } else {
    drained_.wait(lock, done);
  }
  return {};
}

errors::Error BatchSpanProcessor::ForceFlush(const Context& ctx) {
  {
    std::lock_guard lock(mu_);
    if (shut_down_) return {};
  }
  return Drain(ctx);
}

errors::Error BatchSpanProcessor::Shutdown(const Context& ctx) {
  {
    std::lock_guard lock(mu_);
    if (shut_down_) return errors::New("span processor already shut down");
    shut_down_ = true;
  }
  errors::Error flushed = Drain(ctx);
  {
    std::lock_guard lock(mu_);
    // Set only after the drain, because the worker discards whatever is queued once it sees this.
    stopping_ = true;
  }
  wake_.notify_one();
  // A worker stuck in an export past the deadline is bounded by the export timeout.
  worker_.join();
  return errors::Join({flushed, exporter_->Shutdown(ctx)});
}

}  // namespace vontra::sdk::backend::tracing
