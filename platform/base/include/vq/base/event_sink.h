#pragma once
// EventSink: how any component pushes a named event with a JSON payload to the page's windows.
// The desktop shell implements it over its webviews; tests record with RecordingEventSink
// (testing/). Implementations may be called from any thread and never block on the window loop.

#include <nlohmann/json.hpp>
#include <string_view>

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

}  // namespace vq
