/*
 * Runs connection tasks on a fixed set of threads, and shuts down the longest-waiting connection
 * when a new one finds no free thread. The accepting thread hands each task to an idle worker; the
 * running task reports its socket and phase through static methods, which find their pool and
 * worker in thread-local pointers. One mutex guards the worker slots, and a change that may free a
 * slot wakes the accepting thread to look again.
 */
#include "sdk/profiling/connection_pool.h"

#include <sys/socket.h>

#include "sdk/profiling/sampler_lock.h"

namespace vontra::sdk::profiling {
namespace {

thread_local bool t_refusing = false;

}  // namespace

thread_local ConnectionPool* ConnectionPool::current_pool_ = nullptr;
thread_local ConnectionPool::Worker* ConnectionPool::current_worker_ = nullptr;

class ConnectionPool::Queue final : public httplib::TaskQueue {
 public:
  explicit Queue(ConnectionPool& pool) : pool_(pool) {}
  void enqueue(std::function<void()> fn) override { pool_.Enqueue(std::move(fn)); }
  void shutdown() override { pool_.Shutdown(); }

 private:
  ConnectionPool& pool_;
};

ConnectionPool::ConnectionPool(std::size_t workers) {
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) workers_.push_back(std::make_unique<Worker>());
  for (auto& w : workers_) w->thread = std::thread([this, worker = w.get()] { Run(*worker); });
}

ConnectionPool::~ConnectionPool() { Shutdown(); }

std::unique_ptr<httplib::TaskQueue> ConnectionPool::NewTaskQueue() { return std::make_unique<Queue>(*this); }

void ConnectionPool::Enqueue(std::function<void()> task) {
  std::unique_lock lock(mu_);
  while (!closing_) {
    for (auto& w : workers_) {
      if (w->busy) continue;
      w->busy = true;
      w->task = std::move(task);
      w->fd = -1;
      w->evicted = false;
      // Workers share this condition variable and each checks only its own slot, so waking a
      // single one could pick the wrong thread and leave the task unserved.
      work_.notify_all();
      return;
    }
    MakeRoom();
    freed_.wait(lock);
  }
  lock.unlock();
  t_refusing = true;
  task();
  t_refusing = false;
}

bool ConnectionPool::MakeRoom() {
  Worker* oldest = nullptr;
  for (auto& w : workers_) {
    if (w->busy && w->evicted) return true;  // room is being made already
  }
  for (auto& w : workers_) {
    // A worker whose task has not attached its socket yet has fd -1 and is passed over; its Attach
    // wakes the accepting thread for another look.
    if (!w->busy || w->fd < 0 || w->evicted || w->phase == Phase::Answering) continue;
    if (oldest == nullptr || w->since < oldest->since) oldest = w.get();
  }
  if (oldest == nullptr) return false;
  ::shutdown(oldest->fd, SHUT_RDWR);
  oldest->evicted = true;
  return true;
}

void ConnectionPool::Run(Worker& worker) {
  // Everything a worker does serves profiles; none of it belongs in them.
  SamplerScope unsampled;
  current_pool_ = this;
  current_worker_ = &worker;
  std::unique_lock lock(mu_);
  for (;;) {
    work_.wait(lock, [&] { return worker.busy || stopping_; });
    // Busy is tested before leaving, so a task assigned before the stop still runs.
    if (!worker.busy) return;
    std::function<void()> task = std::move(worker.task);
    lock.unlock();
    task();
    lock.lock();
    worker.busy = false;
    worker.fd = -1;
    freed_.notify_all();
  }
}

void ConnectionPool::Attach(int fd) {
  if (current_pool_ == nullptr) return;
  std::lock_guard lock(current_pool_->mu_);
  Worker& w = *current_worker_;
  w.fd = fd;
  w.phase = Phase::Idle;
  w.since = std::chrono::steady_clock::now();
  // Close may have walked the workers before this socket was known to the pool.
  if (current_pool_->closing_) ::shutdown(fd, SHUT_RDWR);
  current_pool_->freed_.notify_all();
}

void ConnectionPool::SetPhase(Phase phase) {
  if (current_pool_ == nullptr) return;
  std::lock_guard lock(current_pool_->mu_);
  Worker& w = *current_worker_;
  // Reporting the same phase again keeps the earlier time, so a connection does not look younger
  // than it is.
  if (w.phase == phase) return;
  w.phase = phase;
  w.since = std::chrono::steady_clock::now();
  // A connection that stops answering can be made room for again.
  if (phase != Phase::Answering) current_pool_->freed_.notify_all();
}

void ConnectionPool::Detach() {
  if (current_pool_ == nullptr) return;
  std::lock_guard lock(current_pool_->mu_);
  // Has to happen before the descriptor is closed: its number may be reused at once, and MakeRoom
  // or Close would then shut down a stranger's socket.
  current_worker_->fd = -1;
}

bool ConnectionPool::Refusing() { return t_refusing; }

void ConnectionPool::Close() {
  std::lock_guard lock(mu_);
  closing_ = true;
  for (auto& w : workers_) {
    if (w->fd >= 0) ::shutdown(w->fd, SHUT_RDWR);
  }
  freed_.notify_all();
}

void ConnectionPool::Shutdown() {
  Close();
  // The queue's shut-down and the destructor both come here, but a thread can be joined only once;
  // a second caller waits until the first is done. Not for a worker, which would join itself.
  std::call_once(joined_, [this] {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    work_.notify_all();
    for (auto& w : workers_) w->thread.join();
  });
}

}  // namespace vontra::sdk::profiling
