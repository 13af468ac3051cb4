#pragma once
// The windows' event bus over the running shell: every event the program's areas send goes through
// it to the shell's pages. Any thread; the shell itself carries each event onto the loop.

#include <atomic>
#include <string_view>

#include "vq/base/event_sink.h"
#include "vq/platform/shell.h"

namespace vq::app {

class ShellEventSink final : public EventSink {
 public:
  // Events sent before the shell exists (or after it is gone) are dropped.
  explicit ShellEventSink(const std::atomic<platform::Shell*>& shell) : shell_(shell) {}
  void emit_to(std::string_view label, std::string_view event,
               const nlohmann::ordered_json& payload) override {
    if (auto* shell = shell_.load()) shell->emit_to(label, event, payload);
  }
  void emit_all(std::string_view event, const nlohmann::ordered_json& payload) override {
    if (auto* shell = shell_.load()) shell->emit_all(event, payload);
  }

 private:
  const std::atomic<platform::Shell*>& shell_;
};

}  // namespace vq::app
