#pragma once
// EventSink: how any component pushes a named event with a JSON payload to the page's windows.
// The desktop shell implements it over its webviews; tests use RecordingEventSink. Implementations
// may be called from any thread and never block on the window loop.

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vq {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // To the one window with this label ("main", "reader", "about"); dropped when it does not exist.
  virtual void emit_to(std::string_view window_label, std::string_view event,
                       const nlohmann::ordered_json& payload) = 0;
  // To every window.
  virtual void emit_all(std::string_view event, const nlohmann::ordered_json& payload) = 0;
};

class RecordingEventSink final : public EventSink {
 public:
  struct Emitted {
    std::string target;  // a window label, or "*" for all windows
    std::string event;
    nlohmann::ordered_json payload;
  };
  void emit_to(std::string_view label, std::string_view event,
               const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    emitted_.push_back({std::string(label), std::string(event), payload});
  }
  void emit_all(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    emitted_.push_back({"*", std::string(event), payload});
  }
  std::vector<Emitted> emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    emitted_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Emitted> emitted_;  // guarded by mutex_
};

}  // namespace vq
