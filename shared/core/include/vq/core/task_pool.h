#pragma once
// TaskPool: a fixed set of threads running posted tasks in order of arrival (standalone Asio's
// thread_pool). The program keeps two: the worker pool for asynchronous commands and background
// tasks, and the blocking pool for file and model work that may wait a long time.
// post() may be called from any thread; a task that throws is logged and never ends its thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace vq {

class TaskPool {
 public:
  TaskPool(std::string name, size_t n_threads);
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  ~TaskPool();  // waits for the tasks already posted

  void post(std::function<void()> task);
  // Stops taking tasks, lets the running ones finish and joins the threads.
  void join();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vq
