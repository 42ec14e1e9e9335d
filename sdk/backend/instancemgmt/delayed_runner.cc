/*
 * One thread waits for the earliest entry of a map ordered by due time; scheduling and destruction
 * wake it to look again.
 */
#include "sdk/backend/instancemgmt/delayed_runner.h"

namespace vontra::sdk::backend::instancemgmt {

// thread_ is declared last, so Loop starts with the other members already built.
DelayedRunner::DelayedRunner() : thread_([this] { Loop(); }) {}

DelayedRunner::~DelayedRunner() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void DelayedRunner::RunAfter(std::chrono::steady_clock::duration delay, std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    tasks_.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
  }
  cv_.notify_all();
}

void DelayedRunner::Loop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (tasks_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto first = tasks_.begin();
    if (std::chrono::steady_clock::now() < first->first) {
      cv_.wait_until(lock, first->first);
      continue;
    }
    std::function<void()> task = std::move(first->second);
    tasks_.erase(first);
    // The task runs unlocked so that it can call RunAfter itself and doesn't hold up other
    // schedulers.
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace vontra::sdk::backend::instancemgmt
