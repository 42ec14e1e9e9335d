// ConnectionPool: the worker threads of the profiling server and the bound on its connections.
// Each worker serves one connection at a time, so the server never holds more connections (and
// descriptors) than it has workers. When all are taken, a new connection makes room by closing the
// one that has waited longest without a request being answered on it (idle, or still sending its
// head); when every worker is answering, the accepting thread waits, and further clients wait in
// the kernel's queue, costing the process nothing. The workers' own waits and allocations are kept
// out of the profiles they serve. The accepting thread enqueues; workers report their connection's
// phase; Close and Shutdown may come from any thread.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vontra::sdk::profiling {

class ConnectionPool {
 public:
  enum class Phase { Idle, Reading, Answering };

  explicit ConnectionPool(std::size_t workers);
  ~ConnectionPool();  // shuts down when that has not happened
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // The task queue the HTTP library runs its accepted connections on; it must not outlive the
  // pool. Its shut-down is the pool's.
  std::unique_ptr<httplib::TaskQueue> NewTaskQueue();

  // On a worker: the connection it serves from now on, and the phase that connection is in.
  static void Attach(int fd);
  static void SetPhase(Phase phase);
  // On a worker: the connection is about to be closed; it can no longer be made room for.
  static void Detach();
  // True on the accepting thread while the pool turns away a connection because it is closing:
  // the connection's task must close it at once.
  static bool Refusing();

  // Shuts every connection's socket down and refuses new ones; the tasks then end promptly.
  void Close();
  // Close, then waits for the running tasks and joins the workers.
  void Shutdown();

 private:
  class Queue;
  struct Worker {
    bool busy = false;  // a task is assigned or running
    std::function<void()> task;
    int fd = -1;
    Phase phase = Phase::Idle;
    std::chrono::steady_clock::time_point since{};
    bool evicted = false;
    std::thread thread;
  };

  // The pool and the worker of the calling thread, on a worker.
  static thread_local ConnectionPool* current_pool_;
  static thread_local Worker* current_worker_;

  void Enqueue(std::function<void()> task);
  void Run(Worker& worker);
  // Shuts down the connection that has waited longest without an answer, unless one is closing
  // already; false when none can go.
  bool MakeRoom();

  std::mutex mu_;
  std::condition_variable work_;   // workers wait for a task
  std::condition_variable freed_;  // the accepting thread waits for a free worker
  std::vector<std::unique_ptr<Worker>> workers_;
  bool closing_ = false;
  bool stopping_ = false;  // workers end once their task is done
  std::once_flag joined_;
};

}  // namespace vontra::sdk::profiling
