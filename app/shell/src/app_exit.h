#pragma once
// How the program's loop comes to its end: the quit that lets the page store what it holds first,
// the termination signals that ask for that quit, and what is still written once the display is
// gone. The exit path itself, after the loop, is run_app's last stage (Program::end_program, whose
// body is in app_exit.cpp), and the restart it may end in. Which threads may use each function is
// said beside it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "app_instance.h"
#include "vq/base/event_sink.h"
#include "vq/core/task_pool.h"
#include "vq/platform/credential_store.h"

namespace vq::app {

// Quitting, and closing the main window without a tray, first let the page store what it holds (the
// editor's autosave, a pending profile edit): it is sent "flush-pending" and answers with
// page_flushed once its saves are sent; the loop ends then, or after kFlushWait without an answer.
// The exit has begun with the first call: `exit_begins` runs then (no hand-over is taken from it on).
class FlushThenQuit {
 public:
  static constexpr std::chrono::seconds kFlushWait{2};
  FlushThenQuit(EventSink& events, std::function<void()> exit_begins, std::function<void(int)> end_loop)
      : events_(events), exit_begins_(std::move(exit_begins)), end_loop_(std::move(end_loop)) {}
  FlushThenQuit(const FlushThenQuit&) = delete;
  FlushThenQuit& operator=(const FlushThenQuit&) = delete;
  ~FlushThenQuit();

  // Main thread. Later calls while the first one waits change nothing.
  void begin(int code);
  // Any thread: the page's answer.
  void flushed();

 private:
  EventSink& events_;
  const std::function<void()> exit_begins_;
  const std::function<void(int)> end_loop_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool answered_ = false;  // guarded by mutex_
  std::thread timer_;      // set once, under mutex_
};

// The program's quit: from its first call no second start is handed over to `hand_overs`, and once
// the page answered (or the wait ran out) the loop of the shell in `live_shell` ends with the code,
// on the main thread. All three must outlive it. Made on the main thread, before the shell.
FlushThenQuit flush_then_end_loop(EventSink& events, HandOvers& hand_overs,
                                  std::atomic<platform::Shell*>& live_shell);

// SIGTERM, SIGINT and SIGHUP (the session manager ends a desktop session with SIGTERM and at once
// SIGHUP) only write a byte to a pipe, whichever thread takes them; a thread of its own reads it
// and carries the first one onto the loop through `on_terminate`. Later ones change nothing: the
// exit under way runs to its end. Called once, on the main thread, before the loop runs.
void watch_terminate_signals(std::function<void()> on_terminate);

// The shell's display_lost: no window or page is left to flush, so what the sequences that write
// the user's data (`library`, `models`, `consents`) hold is written within a bound, then the
// process may end. From then on no hand-over is taken, and the account service's requests and the
// credential store's calls end. Called on the thread that lost the display; all must outlive the
// shell.
std::function<void()> drain_when_display_lost(HandOvers& hand_overs,
                                              std::shared_ptr<std::atomic<bool>> account_requests_stopped,
                                              std::shared_ptr<platform::CredentialStore> credentials,
                                              TaskPool& library, TaskPool& models, TaskPool& consents);

// Lets go of the single-instance lock in `primary`, so the new process takes it, and puts a new start
// of the program with the arguments `argv` in this process's place. Returns only when that fails.
// Called by whichever thread ends the process, once nothing else may still use the lock.
void restart_process(std::unique_ptr<platform::SingleInstance>& primary, char** argv);

}  // namespace vq::app
