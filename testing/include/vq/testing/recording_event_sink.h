#pragma once
// RecordingEventSink: an EventSink that keeps every event in arrival order, for tests that check
// what a component pushed to the page's windows. A test may wait for events that the component's
// own threads send; a test's own sink may add named waits on top. Every method may be called from
// any thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "vq/base/event_sink.h"

namespace vq::testing {

class RecordingEventSink : public EventSink {
 public:
  struct Emitted {
    std::string target;  // a window label, or "*" for all windows
    std::string event;
    nlohmann::ordered_json payload;
  };
  using Check = std::function<bool(const std::vector<Emitted>&)>;

  void emit_to(std::string_view label, std::string_view event,
               const nlohmann::ordered_json& payload) override;
  void emit_all(std::string_view event, const nlohmann::ordered_json& payload) override;

  // A copy of everything recorded so far.
  std::vector<Emitted> emitted() const;
  void clear();

  // Waits until `done` holds for what was recorded, checked on each arrival; false when `limit`
  // passes first. The limit only keeps a broken chain of real components from hanging the suite:
  // nothing may be asserted about the time taken. `done` runs under the sink's lock, so it must
  // not call back into the sink.
  bool wait_for(const Check& done, std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  void record(std::string target, std::string_view event, const nlohmann::ordered_json& payload);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Emitted> emitted_;  // guarded by mutex_
};

}  // namespace vq::testing
