#pragma once
// FakeShell: the Shell without a display, for tests of everything above the shell. It keeps a table
// of windows with their state, records every event and window request, and lets a test make page
// calls from a window label (through the same permission check and shell operations as the real
// shell). dispatch runs the task at once. Any thread; one lock guards everything.
//
// Failure injection: fail_next(op) makes the next request named `op` ("create_window", "show",
// "focus", "set_position", ...) fail with "window request failed".

#include <mutex>
#include <optional>

#include "vq/platform/shell.h"

namespace vq::platform {

class FakeShell final : public Shell {
 public:
  struct FakeWindow {
    WindowOptions options;
    bool visible = true;
    bool focused = false;
    bool waiting_for_page = false;  // shown_when_ready and not yet shown
    bool minimized = false;
    bool maximized = false;
  };
  struct Emitted {
    std::string target;  // a label, or "*" for all windows
    std::string event;
    nlohmann::ordered_json payload;
  };
  struct Answer {
    bool ok = false;
    std::string body;  // JSON text when ok, the failure text otherwise
  };

  explicit FakeShell(WindowPermissions permissions = {}, std::string version = "0.0.0")
      : permissions_(std::move(permissions)), version_(std::move(version)) {}

  void set_invoke_handler(InvokeHandler handler) override;
  void set_window_event_handler(WindowEventHandler handler) override;
  Result<int> run(std::function<void()> on_ready) override;
  void exit(int code) override;
  bool dispatch(std::function<void()> task) override;
  void emit_to(std::string_view label, std::string_view event,
               const nlohmann::ordered_json& payload) override;
  void emit_all(std::string_view event, const nlohmann::ordered_json& payload) override;

  Result<void> create_window(const WindowOptions& options) override;
  // Recorded as "keep_ready {label}"; the fake has no page to keep, so nothing else changes.
  void keep_ready(WindowOptions options) override;
  bool has_window(std::string_view label) override;
  Result<void> show(std::string_view label) override;
  Result<void> hide(std::string_view label) override;
  Result<void> focus(std::string_view label) override;
  Result<void> page_ready(std::string_view label) override;
  Result<void> minimize(std::string_view label) override;
  Result<void> unminimize(std::string_view label) override;
  Result<void> maximize(std::string_view label) override;
  Result<void> unmaximize(std::string_view label) override;
  Result<void> toggle_maximize(std::string_view label) override;
  Result<bool> is_maximized(std::string_view label) override;
  Result<bool> is_visible(std::string_view label) override;
  Result<bool> is_focused(std::string_view label) override;
  Result<void> close(std::string_view label) override;
  Result<void> destroy(std::string_view label) override;
  Result<void> set_size(std::string_view label, int width, int height) override;
  Result<void> set_position(std::string_view label, int x, int y) override;
  Result<void> set_content_protection(std::string_view label, bool on) override;
  Result<void> start_dragging(std::string_view label) override;
  void snapshot(std::string_view label, std::function<void(Result<Snapshot>)> done) override;
  Result<std::vector<Monitor>> monitors() override;

  // ---- test controls ----
  std::vector<std::string> window_labels();
  Result<bool> is_minimized(std::string_view label);
  // A page call from window `label`; the answer, or none while the handler has not answered yet.
  std::optional<Answer> invoke_for_testing(std::string_view label, std::string command,
                                           std::string payload = "{}");
  // Every answer given so far, in order (answers of asynchronous handlers arrive here too).
  std::vector<Answer> answers() const;
  std::vector<Emitted> emitted() const;
  // Events a window with `label` would have received (addressed to it or to all), in order.
  std::vector<Emitted> received_by(std::string_view label) const;
  // Window requests as "op label" texts, e.g. "show main", "set_position reader 560,0".
  std::vector<std::string> calls() const;
  std::optional<FakeWindow> window(std::string_view label) const;
  void set_monitors(std::vector<Monitor> monitors);
  void set_focused_for_testing(std::string_view label, bool focused);
  void fail_next(std::string op);
  std::optional<int> exit_code() const;
  void clear_records();

 private:
  // Records the request and answers whether it is to fail; needs mutex_.
  bool record_locked(std::string op, std::string_view label, std::string detail = {});
  Result<void> update(std::string op, std::string_view label, std::function<void(FakeWindow&)> change,
                      std::string detail = {});
  Result<bool> read(std::string op, std::string_view label, std::function<bool(const FakeWindow&)> get);
  void deliver(WindowEvent& event);

  const WindowPermissions permissions_;
  const std::string version_;
  mutable std::mutex mutex_;
  std::map<std::string, FakeWindow, std::less<>> windows_;  // guarded by mutex_
  std::vector<Emitted> emitted_;                            // guarded by mutex_
  std::vector<std::string> calls_;                          // guarded by mutex_
  std::vector<Answer> answers_;                             // guarded by mutex_
  std::vector<Monitor> monitors_;                           // guarded by mutex_
  std::vector<std::string> fail_next_;                      // guarded by mutex_
  std::optional<int> exit_code_;                            // guarded by mutex_
  InvokeHandler invoke_handler_;                            // guarded by mutex_
  WindowEventHandler window_handler_;                       // guarded by mutex_
};

}  // namespace vq::platform
