#include "sdk/tracing/export/batch_span_processor.h"

#include <vector>

#include "sdk/log/logger.h"

namespace vontra::sdk::backend::tracing {

namespace {

// A processor dropped without a shut-down of its own still flushes, but nobody waits for it long.
constexpr auto kUnownedShutdownTimeout = std::chrono::seconds(1);

}  // namespace

BatchSpanProcessor::BatchSpanProcessor(std::shared_ptr<SpanExporter> exporter, BatchOptions options)
    : exporter_(std::move(exporter)), options_(options) {
  if (options_.max_export_batch_size > options_.max_queue_size)
    options_.max_export_batch_size = options_.max_queue_size;
  std::tie(exports_, stop_exports_) = WithCancel(Context());
  worker_ = std::thread([this] { Run(); });
}

BatchSpanProcessor::~BatchSpanProcessor() {
  bool shut_down;
  {
    std::lock_guard lock(mu_);
    shut_down = shut_down_;
  }
  if (!shut_down) {
    auto [ctx, cancel] = WithTimeout(Context(), kUnownedShutdownTimeout);
    (void)Shutdown(ctx);  // nobody is left to hear about a failure
    cancel();
  }
}

void BatchSpanProcessor::OnEnd(SpanData span) {
  // The worker holds the lock only to move spans, never while exporting.
  std::lock_guard lock(mu_);
  if (shut_down_ || queue_.size() >= options_.max_queue_size) {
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
      lost_at_stop_ += queue_.size();
      done_ += queue_.size();
      queue_.clear();
      drained_.notify_all();
      return;
    }
    if (queue_.empty()) {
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
    const uint64_t newly_dropped = dropped - dropped_reported_;
    dropped_reported_ = dropped;
    auto deadline = Clock::now() + options_.export_timeout;
    if (flush_deadline_ && *flush_deadline_ < deadline) deadline = *flush_deadline_;
    lock.unlock();

    if (newly_dropped > 0) {
      log::DefaultLogger()->Warn("Span export queue full, spans dropped", "dropped", newly_dropped, "maxQueueSize",
                                 options_.max_queue_size);
    }
    auto [ctx, cancel] = WithDeadline(exports_, deadline);
    errors::Error err = exporter_->Export(ctx, batch);
    cancel();

    lock.lock();
    if (err && shut_down_) {
      // Failed during the shut-down's flush, or cancelled by it: the shut-down reports it.
      lost_at_stop_ += n;
      stop_error_ = err;
    } else if (err) {
      log::DefaultLogger()->Error("Failed to export spans", "error", err, "spans", batch.size());
    }
    done_ += n;
    drained_.notify_all();
    // Keep exporting full batches at once; otherwise wait for the schedule again.
    next_export = std::chrono::steady_clock::now() + options_.schedule_delay;
    if (!queue_.empty() && flush_requested_) next_export = std::chrono::steady_clock::now();
  }
}

bool BatchSpanProcessor::Drain(const Context& ctx) {
  std::unique_lock lock(mu_);
  const uint64_t target = enqueued_;
  flush_requested_ = true;
  flush_deadline_ = ctx.Deadline();
  wake_.notify_one();
  auto done = [&] { return done_ >= target; };
  const auto deadline = ctx.Deadline();
  bool drained = true;
  if (deadline) {
    drained = drained_.wait_until(lock, *deadline, done);
  } else {
    drained_.wait(lock, done);
  }
  flush_deadline_.reset();
  return drained;
}

errors::Error BatchSpanProcessor::ForceFlush(const Context& ctx) {
  {
    std::lock_guard lock(mu_);
    if (shut_down_) return {};
  }
  if (!Drain(ctx)) return errors::New("span flush timed out");
  return {};
}

errors::Error BatchSpanProcessor::Shutdown(const Context& ctx) {
  {
    std::lock_guard lock(mu_);
    if (shut_down_) return errors::New("span processor already shut down");
    shut_down_ = true;
  }
  const bool drained = Drain(ctx);
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_one();
  // An export still waiting for the collector gives up now, so the join is prompt.
  stop_exports_();
  worker_.join();
  errors::Error flushed;
  if (!drained) {
    flushed = errors::Errorf("span flush timed out, {} spans dropped", lost_at_stop_);
  } else if (lost_at_stop_ > 0) {
    flushed = errors::Wrapf(stop_error_, "span flush failed, {} spans dropped: {}", lost_at_stop_, stop_error_);
  }
  return errors::Join({flushed, exporter_->Shutdown(ctx)});
}

}  // namespace vontra::sdk::backend::tracing
