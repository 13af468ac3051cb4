/*
 * Closures are appended under a mutex, and one idle source per batch drains them in order on the
 * main loop. Closing refuses new work before it drains the rest. Tasks run with the mutex
 * released, so they may call back into the queue, and what they throw ends in the log.
 */
#include "main_queue.h"

#include <exception>

#include "vq/base/diag.h"

namespace vq::platform::detail {

MainQueue::~MainQueue() {
  std::lock_guard lock(mutex_);
  if (source_id_ != 0) g_source_remove(source_id_);
}

bool MainQueue::run_or_post(std::function<void()> task) {
  if (on_main_thread()) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
    }
    run_guarded(task);
    return true;
  }
  return post(std::move(task));
}

bool MainQueue::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  tasks_.push_back(std::move(task));
  if (source_id_ == 0) source_id_ = g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::on_idle, this, nullptr);
  return true;
}

void MainQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    if (source_id_ != 0) {
      g_source_remove(source_id_);
      source_id_ = 0;
    }
  }
  drain();
}

gboolean MainQueue::on_idle(gpointer data) {
  auto* queue = static_cast<MainQueue*>(data);
  {
    std::lock_guard lock(queue->mutex_);
    // Cleared before draining, so a task that posts again arms a new source, and close() does not
    // remove one that is already ending.
    queue->source_id_ = 0;
  }
  queue->drain();
  return G_SOURCE_REMOVE;
}

void MainQueue::drain() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(mutex_);
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) run_guarded(task);
}

void MainQueue::run_guarded(std::function<void()>& task) {
  // A task is a C callback's body here: nothing may escape into GLib.
  try {
    task();
  } catch (const std::exception& e) {
    diag::log("shell", "main-thread task failed: {}", e.what());
  } catch (...) {
    diag::log("shell", "main-thread task failed");
  }
}

}  // namespace vq::platform::detail
