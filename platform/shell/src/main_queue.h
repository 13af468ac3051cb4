#pragma once
// The queue that carries work from any thread onto the GTK main loop. Shared (shared_ptr) so that
// replies and emitters outliving a window, or the shell, find it closed instead of dangling.
// post() may be called from any thread; drain() and close() only on the main thread.

#include <glib.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vq::platform::detail {

class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  MainQueue() : main_thread_(std::this_thread::get_id()) {}
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;
  ~MainQueue();

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // Runs `task` at once on the main thread, otherwise queues it. False when closed.
  bool run_or_post(std::function<void()> task);
  // Queues `task` for the loop even on the main thread. False when closed.
  bool post(std::function<void()> task);
  // Stops accepting work and runs what was accepted, so no waiter is left hanging.
  void close();

 private:
  static gboolean on_idle(gpointer data);
  void drain();
  static void run_guarded(std::function<void()>& task);

  const std::thread::id main_thread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;  // guarded by mutex_
  guint source_id_ = 0;                      // guarded by mutex_
  bool closed_ = false;                      // guarded by mutex_
};

}  // namespace vq::platform::detail
