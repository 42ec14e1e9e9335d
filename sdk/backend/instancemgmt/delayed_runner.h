// DelayedRunner: runs tasks on its own thread once their delay has passed. Used to dispose of
// replaced instances outside every lock. The destructor stops the thread and drops the tasks that
// have not run yet. Any thread may schedule.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace vontra::sdk::backend::instancemgmt {

class DelayedRunner {
 public:
  DelayedRunner();
  ~DelayedRunner();
  DelayedRunner(const DelayedRunner&) = delete;
  DelayedRunner& operator=(const DelayedRunner&) = delete;

  void RunAfter(std::chrono::steady_clock::duration delay, std::function<void()> task);

 private:
  void Loop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vontra::sdk::backend::instancemgmt
