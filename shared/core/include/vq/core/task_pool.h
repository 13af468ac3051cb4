#pragma once
// TaskPool: a fixed set of threads running posted tasks in order of arrival (standalone Asio's
// thread_pool). The program keeps six: the worker pool (4) for asynchronous commands and background
// tasks, the blocking pool (2) for the assistant's job, and four of one thread each that keep the
// order of calls on the same data (the "library", "models", "audio" and "consents" sequences).
// post() may be called from any thread; a task that throws is logged and never ends its thread.
//
// TaskThreads: each posted task on a thread of its own, for work that lasts minutes (a model
// transfer, an assistant job) and so must not hold one of a pool's few threads. Nobody joins
// them; the exit waits for them only within a limit.
//
// PeriodicTask: a background loop (the update checker, the account watch) on a thread of its own:
// a wait, then a step, and again. stop() cuts the wait short so the exit can end it before what
// the step uses goes; a step under way finishes on its own and the exit waits for it within a limit.

#include <chrono>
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
  // True once no posted task is queued or running; false when `limit` passed first.
  bool wait_idle(std::chrono::milliseconds limit);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class TaskThreads {
 public:
  explicit TaskThreads(std::string name);
  TaskThreads(const TaskThreads&) = delete;
  TaskThreads& operator=(const TaskThreads&) = delete;
  ~TaskThreads();  // waits for nothing: a task still running keeps only the counter alive

  void post(std::function<void()> task);
  // True once no task runs; false when `limit` passed first.
  bool wait_idle(std::chrono::milliseconds limit);

 private:
  struct Count;
  std::string name_;
  std::shared_ptr<Count> count_;
};

class PeriodicTask {
 public:
  // Starts the thread: `first_wait`, then `step`, then `period` between steps.
  PeriodicTask(std::string name, std::chrono::milliseconds first_wait, std::chrono::milliseconds period,
               std::function<void()> step);
  PeriodicTask(const PeriodicTask&) = delete;
  PeriodicTask& operator=(const PeriodicTask&) = delete;
  ~PeriodicTask();  // stop(); a step under way keeps only the shared state alive

  void stop();
  // True once the thread has ended (after stop()); false when `limit` passed first.
  bool wait_ended(std::chrono::milliseconds limit);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace vq
