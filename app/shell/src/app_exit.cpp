#include "app_exit.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "program.h"
#include "vq/app_shell/library_wiring.h"
#include "vq/app_shell/reader_session.h"
#include "vq/base/atomic_write.h"
#include "vq/base/diag.h"
#include "vq/base/thread_name.h"
#include "vq/core/events.h"

namespace vq::app {
namespace {

// How long the exit path lets a follow worker finish its last decode and store its rehearsal.
constexpr std::chrono::seconds kFollowExitWait{10};
// How long the exit lets cancelled transfers, the assistant's job and background checks end.
constexpr std::chrono::milliseconds kLongWorkExitWait{2'500};
// How long the exit lets the consents sequence write what it holds: its account requests and
// credential-store calls are cut first, so only its file writes are left.
constexpr std::chrono::seconds kConsentsExitWait{5};
// How long, once the display is gone, the sequences that write the user's data get to finish: the
// window thread is held meanwhile, so a task that waits for it would otherwise hold the end.
constexpr std::chrono::seconds kDisplayLostDrainWait{30};

int terminate_pipe[2] = {-1, -1};

void on_terminate_signal(int) {
  const int saved = errno;
  const char byte = 1;
  // A full pipe already holds a request: the write end never blocks a handler.
  [[maybe_unused]] auto written = ::write(terminate_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

FlushThenQuit::~FlushThenQuit() {
  {
    std::lock_guard lock(mutex_);
    answered_ = true;
  }
  changed_.notify_all();
  if (timer_.joinable()) timer_.join();
}

void FlushThenQuit::begin(int code) {
  {
    std::lock_guard lock(mutex_);
    if (timer_.joinable()) return;
    exit_begins_();
    timer_ = std::thread([this, code] {
      set_current_thread_name("vq-quit-flush");
      {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kFlushWait, [this] { return answered_; });
      }
      end_loop_(code);
    });
  }
  try {
    (void)events::emit<events::kFlushPending>(events_);
  } catch (...) {
    // A page that cannot be asked has nothing to flush; the wait ends on its own.
  }
}

void FlushThenQuit::flushed() {
  {
    std::lock_guard lock(mutex_);
    answered_ = true;
  }
  changed_.notify_all();
}

FlushThenQuit flush_then_end_loop(EventSink& events, HandOvers& hand_overs,
                                  std::atomic<platform::Shell*>& live_shell) {
  return FlushThenQuit(
      events, [&hand_overs] { hand_overs.close(); },
      [&live_shell](int code) {
        if (auto* live = live_shell.load()) live->dispatch([live, code] { live->exit(code); });
      });
}

void watch_terminate_signals(std::function<void()> on_terminate) {
  if (::pipe2(terminate_pipe, O_CLOEXEC) != 0) {
    diag::log("startup", "termination signals not handled: {}", os_error_text(errno));
    return;
  }
  ::fcntl(terminate_pipe[1], F_SETFL, O_NONBLOCK);
  struct sigaction action {};
  action.sa_handler = on_terminate_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
  std::thread([on_terminate = std::move(on_terminate)] {
    set_current_thread_name("vq-signals");
    bool asked = false;
    char byte = 0;
    while (true) {
      const ssize_t got = ::read(terminate_pipe[0], &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got != 1) return;
      if (!std::exchange(asked, true)) on_terminate();
    }
  }).detach();
}

std::function<void()> drain_when_display_lost(HandOvers& hand_overs,
                                              std::shared_ptr<std::atomic<bool>> account_requests_stopped,
                                              std::shared_ptr<platform::CredentialStore> credentials,
                                              TaskPool& library, TaskPool& models, TaskPool& consents) {
  return [&hand_overs, account_requests_stopped = std::move(account_requests_stopped),
          credentials = std::move(credentials), &library, &models, &consents] {
    // No window or page is left to flush: what the sequences that write the user's data hold is
    // written, then the process ends. A second connection that fails meanwhile waits for that.
    static std::atomic<bool> lost{false};
    if (lost.exchange(true)) {
      while (true) ::pause();
    }
    hand_overs.close();
    account_requests_stopped->store(true);
    credentials->cancel();
    const auto deadline = std::chrono::steady_clock::now() + kDisplayLostDrainWait;
    for (TaskPool* sequence : {&library, &models, &consents}) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
      if (!sequence->wait_idle(left)) diag::log("exit", "display gone; a sequence still running");
    }
    std::fflush(nullptr);
  };
}

void restart_process(std::unique_ptr<platform::SingleInstance>& primary, char** argv) {
  primary.reset();
  execv("/proc/self/exe", argv);
}

// First nothing long may hold the exit: no hand-over is taken, transfers and the assistant's job
// are cancelled, the background loops stopped. Then what holds the user's data finishes: the
// queues drain, the follow session and the capture (whose threads emit through `events`) stop
// with the last rehearsal stored, the reading is counted. Only then a waiting update starts.
// Answers the process's exit code, unless it restarts or ends here.
int Program::end_program(int code) {
  on_run_event(loop_.run_context, RunEvent::kExit);
  loop_.account_requests_stopped->store(true);
  loop_.credentials->cancel();
  // A set-up still moving scripts into files ends between two of them.
  if (setup_.thread) {
    setup_.thread->stop();
    if (!setup_.thread->wait_ended(kLongWorkExitWait))
      diag::log("exit", "the local data's opening still runs");
  }
  if (threads_.update_checker) threads_.update_checker->stop();
  if (threads_.account_watch) threads_.account_watch->stop();
  // No page call arrives any more; what the sequences hold runs to its end (a follow start among it
  // is stopped just below). The consents file is the user's too: a privacy_save queued behind a
  // synchronisation is written, only the requests to the account service and the credential store
  // are cut; it still gets a bound, and one that ran out ends the process without cleanup below.
  threads_.library_sequence.join();
  threads_.models_sequence.join();
  threads_.audio_sequence.join();
  const bool consents_drained = threads_.consents_sequence.wait_idle(kConsentsExitWait);
  if (consents_drained)
    threads_.consents_sequence.join();
  else
    diag::log("exit", "the consents sequence still runs");
  stop_follow_session(*states_.follow, *states_.audio->sink_slot);
  if (auto stopped = vq::audio_stop(*states_.audio, CommandArgs("audio_stop", json::Value::object()));
      !stopped)
    diag::log("exit", "{}", stopped.error().message);
  vq::join_audio_threads(*states_.audio);  // a capture given up at its start may still hold `events`
  if (!tables_.follow_workers.wait_idle(kFollowExitWait)) {
    // A worker that still runs would use what the rest of the exit destroys.
    diag::log("exit", "follow worker still running; ending without cleanup");
    std::_Exit(code);
  }
  if (auto library = states_.registry->get(states::kLibrary)) {
    if (auto reader = states_.registry->get(states::kReader))
      end_reading_session(*reader, system_clock(), library_access(*library), tables_.calendar);
  }
  install_waiting_update(loop_.run_context);
  (void)stop_assistant_server(loop_.run_context, kLongWorkExitWait);
  facilities_->theme_watcher.reset();
  facilities_->tray_host.tray.reset();
  // What is left writes none of the user's data (a cancelled transfer keeps what came for a
  // resume): it gets a moment, then the process ends without tearing down what it still uses.
  const auto deadline = std::chrono::steady_clock::now() + kLongWorkExitWait;
  const auto left = [&deadline] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
  };
  const bool settled = consents_drained && threads_.long_tasks.wait_idle(left()) &&
                       threads_.blocking.wait_idle(left()) && threads_.workers.wait_idle(left()) &&
                       (!threads_.update_checker || threads_.update_checker->wait_ended(left())) &&
                       (!threads_.account_watch || threads_.account_watch->wait_ended(left()));
  if (!settled) {
    diag::log("exit", "background work still running; ending without cleanup");
    std::fflush(nullptr);
    if (loop_.restart.load() && code == kRestartCode) restart_process(instance_.primary, argv_);
    std::_Exit(code == kRestartCode ? 0 : code);
  }
  threads_.workers.join();
  reading_shell = nullptr;
  instance_.live_shell = nullptr;
  {
    std::lock_guard lock(setup_.loop->mutex);
    setup_.loop->shell = nullptr;
  }
  live_library = nullptr;
  if (loop_.restart.load() && code == kRestartCode) {
    restart_process(instance_.primary, argv_);
    return 0;
  }
  // The instance lock goes last, after the data folder's: a second start waiting for this one to
  // end must find the data folder free once it may start.
  return code;
}

}  // namespace vq::app
