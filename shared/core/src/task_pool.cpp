/*
 * Runs background work in three ways: on a fixed pool, on a new thread for each task, and
 * repeatedly on one thread. Work goes through run_logged, which turns exceptions into log lines.
 * Outstanding counts unfinished tasks for the first two, so wait_idle can wait for them up to a
 * limit. Detached threads hold their state by shared_ptr and can outlast the object that started
 * them.
 */
#include "vq/core/task_pool.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <condition_variable>
#include <exception>
#include <latch>
#include <mutex>
#include <system_error>
#include <thread>

#include "vq/base/diag.h"
#include "vq/base/thread_name.h"

namespace vq {

namespace {

// Tasks posted and not yet finished, for the bounded waits of the exit.
struct Outstanding {
  std::mutex mutex;
  std::condition_variable idle;
  size_t n = 0;  // guarded by mutex

  // Call it before handing the task over; otherwise wait_idle could see zero while a task is on
  // its way.
  void add() {
    std::lock_guard lock(mutex);
    ++n;
  }
  void done() {
    std::lock_guard lock(mutex);
    if (--n == 0) idle.notify_all();
  }
  // Returns false if tasks remain at the limit; they keep running.
  bool wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return idle.wait_for(lock, limit, [this] { return n == 0; });
  }
};

// An exception that left a thread's function would end the process. Catching it here also lets the
// callers reach done().
void run_logged(const std::string& name, const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    diag::log("tasks", "{}: task failed: {}", name, e.what());
  } catch (...) {
    diag::log("tasks", "{}: task failed", name);
  }
}

}  // namespace

struct TaskPool::Impl {
  Impl(std::string n, size_t threads) : name(std::move(n)), pool(threads) { name_threads(threads); }

  // "vq-<name>", or "vq-<name>-<1..n>" for several. Each thread takes one naming task and holds it
  // until every thread has its own, so none is named twice; they run before any posted task.
  void name_threads(size_t n_threads) {
    auto all_named = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(n_threads));
    for (size_t i = 1; i <= n_threads; ++i) {
      std::string thread_name = "vq-" + name;
      if (n_threads > 1) thread_name += "-" + std::to_string(i);
      asio::post(pool, [all_named, thread_name = std::move(thread_name)] {
        set_current_thread_name(thread_name);
        all_named->arrive_and_wait();
      });
    }
  }

  std::string name;
  Outstanding outstanding;
  // Declared last, so it is destroyed first and its threads are gone before the name and the
  // counter they use.
  asio::thread_pool pool;
};

// A count of zero becomes one, since a pool without threads would run nothing.
TaskPool::TaskPool(std::string name, size_t n_threads)
    : impl_(std::make_unique<Impl>(std::move(name), n_threads == 0 ? 1 : n_threads)) {}

TaskPool::~TaskPool() { join(); }

void TaskPool::post(std::function<void()> task) {
  impl_->outstanding.add();
  // The raw pointer stays valid because the destructor joins the pool before impl_ is released.
  asio::post(impl_->pool, [task = std::move(task), impl = impl_.get()] {
    run_logged(impl->name, task);
    impl->outstanding.done();
  });
}

// Waits without a limit for queued and running tasks. Later posts have no thread left to run them.
void TaskPool::join() { impl_->pool.join(); }

bool TaskPool::wait_idle(std::chrono::milliseconds limit) { return impl_->outstanding.wait_idle(limit); }

struct TaskThreads::Count : Outstanding {};

TaskThreads::TaskThreads(std::string name) : name_(std::move(name)), count_(std::make_shared<Count>()) {}

TaskThreads::~TaskThreads() = default;

void TaskThreads::post(std::function<void()> task) {
  count_->add();
  // Captures copies and not this, because the thread may outlive the TaskThreads object.
  auto body = [count = count_, name = name_](const std::function<void()>& work) {
    run_logged(name, work);
    count->done();
  };
  try {
    // The task is copied, not moved, because the catch block still needs it if the thread cannot
    // start.
    std::thread([body, task, thread_name = "vq-" + name_] {
      set_current_thread_name(thread_name);
      body(task);
    }).detach();
  } catch (const std::system_error& e) {
    // No thread to be had: the caller's runs it rather than lose a command's answer.
    diag::log("tasks", "{}: no thread: {}", name_, e.what());
    // Here post() blocks until the task has finished.
    body(task);
  }
}

bool TaskThreads::wait_idle(std::chrono::milliseconds limit) { return count_->wait_idle(limit); }

struct PeriodicTask::Shared {
  std::mutex mutex;
  // Signals both stopping and ended, so each waiter tests its own flag.
  std::condition_variable changed;
  bool stopping = false;  // guarded by mutex
  bool ended = false;     // guarded by mutex

  // False once stop() was called.
  bool wait(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    return !changed.wait_for(lock, d, [this] { return stopping; });
  }
};

PeriodicTask::PeriodicTask(std::string name, std::chrono::milliseconds first_wait,
                           std::chrono::milliseconds period, std::function<void()> step)
    : shared_(std::make_shared<Shared>()) {
  std::thread([shared = shared_, name = std::move(name), first_wait, period, step = std::move(step)] {
    set_current_thread_name("vq-" + name);
    // The period starts when a step ends: a 3 s step with a 10 s period starts every 13 s. stop()
    // cuts a wait short but not a running step.
    for (auto wait = first_wait; shared->wait(wait); wait = period) run_logged(name, step);
    std::lock_guard lock(shared->mutex);
    shared->ended = true;
    shared->changed.notify_all();
  }).detach();
}

// Does not wait for the thread, so a running step may continue after this returns. Whatever the
// step uses must live that long.
PeriodicTask::~PeriodicTask() { stop(); }

void PeriodicTask::stop() {
  std::lock_guard lock(shared_->mutex);
  shared_->stopping = true;
  shared_->changed.notify_all();
}

// Call stop() first, since the loop ends only after it. False means that a step was still running
// at the limit.
bool PeriodicTask::wait_ended(std::chrono::milliseconds limit) {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, limit, [this] { return shared_->ended; });
}

}  // namespace vq
