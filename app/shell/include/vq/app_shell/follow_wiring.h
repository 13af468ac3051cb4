#pragma once
// Plugs the follow session commands (follow_start, follow_stop) into the application table, and
// keeps count of the follow workers they start so that the exit path can let the last one store
// its rehearsal before the states and the event sink it uses go away. Wired once on the main
// thread while the tables are built; the bodies then run on the command frame's threads.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "vq/app_core/follow_commands.h"
#include "vq/base/clock.h"
#include "vq/base/event_sink.h"
#include "vq/desktop/command_frame.h"

namespace vq::app {

// The running follow workers. Copies share one count; any thread.
class FollowWorkers {
 public:
  FollowWorkers();
  // Starts `body` on a "follow" thread (as start_follow_thread) and counts it until it returns.
  FollowThreadStarter starter(FollowThreadStarter start = start_follow_thread) const;
  // Waits until no worker runs, at most `bound`; false when one still runs then.
  bool wait_idle(std::chrono::milliseconds bound) const;
  size_t running() const;

 private:
  struct Count {
    mutable std::mutex mutex;
    std::condition_variable idle;
    size_t running = 0;  // guarded by mutex
  };
  std::shared_ptr<Count> count_;
};

// The bodies look up "FollowState", "AudioState", "ModelsState", "ReaderState" and "Library" per
// call. `events` and `clock` must outlive every worker (see FollowWorkers); `workers` starts them.
void wire_follow_commands(desktop::CommandTable& table, EventSink& events, const Clock& clock,
                          const FollowWorkers& workers);

}  // namespace vq::app
