#include "app_exit.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "vq/base/atomic_write.h"
#include "vq/base/diag.h"
#include "vq/base/thread_name.h"
#include "vq/core/events.h"

namespace vq::app {
namespace {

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

}  // namespace vq::app
