/*
 * Plays the shell's part in memory: requests change a table of windows under one mutex, and tests
 * read back the table and the records. Most window requests go through record_locked first, which
 * logs them and applies any injected failure before the table is consulted. The mutex is not
 * recursive, so handlers and callbacks that may re-enter the shell are called with it released.
 * Page calls are handed to the page bridge with this shell as their target, and their answers come
 * back through the reply's sender.
 */
#include "vq/platform/fake_shell.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "page_bridge.h"

namespace vq::platform {

namespace {
Error not_found(std::string_view label) {
  return Error(ErrorCode::kNotFound, fmt::format("window `{}` not found", label));
}
}  // namespace

void FakeShell::set_invoke_handler(InvokeHandler handler) {
  std::lock_guard lock(mutex_);
  invoke_handler_ = std::move(handler);
}

void FakeShell::set_window_event_handler(WindowEventHandler handler) {
  std::lock_guard lock(mutex_);
  window_handler_ = std::move(handler);
}

// There is no event loop: run returns as soon as on_ready does, with 0 if exit was not called.
// on_ready runs before the lock is taken because it may itself call the shell.
Result<int> FakeShell::run(std::function<void()> on_ready) {
  if (on_ready) on_ready();
  std::lock_guard lock(mutex_);
  return exit_code_.value_or(0);
}

void FakeShell::exit(int code) {
  std::lock_guard lock(mutex_);
  // The first code wins, though each call is recorded: exit(3) then exit(0) makes run return 3.
  if (!exit_code_) exit_code_ = code;
  calls_.push_back(fmt::format("exit {}", code));
}

bool FakeShell::dispatch(std::function<void()> task) {
  task();
  return true;
}

void FakeShell::emit_to(std::string_view label, std::string_view event,
                        const nlohmann::ordered_json& payload) {
  std::lock_guard lock(mutex_);
  // As in the real shell, an event for a missing window goes nowhere; it is still recorded.
  emitted_.push_back({std::string(label), std::string(event), payload});
}

void FakeShell::emit_all(std::string_view event, const nlohmann::ordered_json& payload) {
  std::lock_guard lock(mutex_);
  emitted_.push_back({"*", std::string(event), payload});
}

// The request is logged even when it is then made to fail. One matching entry is used up per
// request, so calling fail_next("show") twice fails the next two shows and the third goes through.
// The name must match exactly.
bool FakeShell::record_locked(std::string op, std::string_view label, std::string detail) {
  calls_.push_back(detail.empty() ? fmt::format("{} {}", op, label)
                                  : fmt::format("{} {} {}", op, label, detail));
  auto it = std::find(fail_next_.begin(), fail_next_.end(), op);
  if (it == fail_next_.end()) return false;
  fail_next_.erase(it);
  return true;
}

// An injected failure comes first, then a duplicate label, then a missing owner; each leaves the
// table unchanged. Since an owner must already exist, ownership cannot form a cycle.
Result<void> FakeShell::create_window(const WindowOptions& options) {
  std::lock_guard lock(mutex_);
  if (record_locked("create_window", options.label)) return unexpected("window request failed");
  if (windows_.contains(options.label)) {
    return unexpected(ErrorCode::kInvalidInput,
                      fmt::format("a window labelled `{}` already exists", options.label));
  }
  if (options.owner && !windows_.contains(*options.owner)) return unexpected(not_found(*options.owner));
  FakeWindow w;
  w.options = options;
  // Waiting applies only to a window that asked to be visible. With visible and shown_when_ready
  // both true it starts hidden and waiting; with visible false it starts hidden and not waiting,
  // so page_ready will not show it.
  w.waiting_for_page = options.visible && options.shown_when_ready;
  w.visible = options.visible && !w.waiting_for_page;
  w.maximized = options.maximized;
  windows_.emplace(options.label, std::move(w));
  return ok();
}

// An injected "keep_ready" failure is used up here but has no effect, as there is no result to
// carry it.
void FakeShell::keep_ready(WindowOptions options) {
  std::lock_guard lock(mutex_);
  (void)record_locked("keep_ready", options.label);
}

bool FakeShell::has_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

std::vector<std::string> FakeShell::window_labels() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, w] : windows_) labels.push_back(label);
  return labels;
}

// The common path for requests that change one window. The change runs with the mutex held, so it
// must not call back into the shell, and it is skipped on an injected failure or a missing label.
Result<void> FakeShell::update(std::string op, std::string_view label,
                               std::function<void(FakeWindow&)> change, std::string detail) {
  std::lock_guard lock(mutex_);
  if (record_locked(std::move(op), label, std::move(detail))) return unexpected("window request failed");
  auto it = windows_.find(label);
  if (it == windows_.end()) return unexpected(not_found(label));
  change(it->second);
  return ok();
}

// Queries count as requests too: they appear in calls() and can be made to fail, so a test that
// compares calls() must allow for its own is_visible or is_focused checks.
Result<bool> FakeShell::read(std::string op, std::string_view label,
                             std::function<bool(const FakeWindow&)> get) {
  std::lock_guard lock(mutex_);
  if (record_locked(std::move(op), label)) return unexpected("window request failed");
  auto it = windows_.find(label);
  if (it == windows_.end()) return unexpected(not_found(label));
  return get(it->second);
}

Result<void> FakeShell::show(std::string_view label) {
  return update("show", label, [](FakeWindow& w) {
    w.visible = true;
    w.waiting_for_page = false;
  });
}
Result<void> FakeShell::hide(std::string_view label) {
  return update("hide", label, [](FakeWindow& w) { w.visible = false; });
}
// Does its own locking instead of using update, because it touches every window: clearing all of
// them before setting one leaves a single focused window. The label is looked up first, so a
// missing one leaves the focus where it was.
Result<void> FakeShell::focus(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (record_locked("focus", label)) return unexpected("window request failed");
  auto it = windows_.find(label);
  if (it == windows_.end()) return unexpected(not_found(label));
  for (auto& [other, w] : windows_) w.focused = false;
  it->second.visible = true;
  it->second.focused = true;
  it->second.waiting_for_page = false;
  return ok();
}
Result<void> FakeShell::page_ready(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (record_locked("page_ready", label)) return unexpected("window request failed");
  auto it = windows_.find(label);
  if (it == windows_.end()) return unexpected(not_found(label));
  FakeWindow& w = it->second;
  // Only the first call after a waiting creation has an effect; a repeat, or a call after show or
  // focus, succeeds without moving the focus.
  if (!w.waiting_for_page) return ok();
  w.waiting_for_page = false;
  w.visible = true;
  // A window created with focused off is shown, but the focus stays where it was.
  if (w.options.focused) {
    for (auto& [other, o] : windows_) o.focused = false;
    w.focused = true;
  }
  return ok();
}
Result<void> FakeShell::minimize(std::string_view label) {
  return update("minimize", label, [](FakeWindow& w) { w.minimized = true; });
}
Result<void> FakeShell::unminimize(std::string_view label) {
  return update("unminimize", label, [](FakeWindow& w) { w.minimized = false; });
}
Result<void> FakeShell::maximize(std::string_view label) {
  return update("maximize", label, [](FakeWindow& w) { w.maximized = true; });
}
Result<void> FakeShell::unmaximize(std::string_view label) {
  return update("unmaximize", label, [](FakeWindow& w) { w.maximized = false; });
}
Result<void> FakeShell::toggle_maximize(std::string_view label) {
  return update("toggle_maximize", label, [](FakeWindow& w) { w.maximized = !w.maximized; });
}
Result<bool> FakeShell::is_maximized(std::string_view label) {
  return read("is_maximized", label, [](const FakeWindow& w) { return w.maximized; });
}
Result<bool> FakeShell::is_minimized(std::string_view label) {
  return read("is_minimized", label, [](const FakeWindow& w) { return w.minimized; });
}
Result<bool> FakeShell::is_visible(std::string_view label) {
  return read("is_visible", label, [](const FakeWindow& w) { return w.visible; });
}
Result<bool> FakeShell::is_focused(std::string_view label) {
  return read("is_focused", label, [](const FakeWindow& w) { return w.focused; });
}

// The event is passed by reference so that close can see whether the handler prevented it. The
// handler is copied under the lock, so replacing it meanwhile does not disturb this call.
void FakeShell::deliver(WindowEvent& event) {
  WindowEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = window_handler_;
  }
  // Called without the lock: the handler may call back into the shell.
  if (handler) handler(event);
}

// Asks the window event handler first and destroys only if it did not object. An accepted close is
// logged as both "close main" and "destroy main", and an injected "destroy" failure makes it fail
// as well.
Result<void> FakeShell::close(std::string_view label) {
  {
    std::lock_guard lock(mutex_);
    if (record_locked("close", label)) return unexpected("window request failed");
    if (!windows_.contains(label)) return unexpected(not_found(label));
  }
  WindowEvent event{WindowEventKind::kCloseRequested, std::string(label)};
  deliver(event);
  if (event.close_prevented) return ok();
  // destroy looks the label up again, since the lock was free while the handler ran and the
  // handler may have removed the window itself.
  return destroy(label);
}

Result<void> FakeShell::destroy(std::string_view label) {
  // Labels are collected under the lock and announced after it is released, so by the first
  // kDestroyed event the whole group has already left the table.
  std::vector<std::string> gone;
  {
    std::lock_guard lock(mutex_);
    if (record_locked("destroy", label)) return unexpected("window request failed");
    if (!windows_.contains(label)) return unexpected(not_found(label));
    // Owned windows go with their owner, as in the real shell.
    std::vector<std::string> pending{std::string(label)};
    while (!pending.empty()) {
      std::string next = pending.back();
      pending.pop_back();
      // The window is erased before its owned windows are looked for, so owners come before what
      // they own: if main owns about and about owns x, the order is main, about, x.
      if (windows_.erase(next) == 0) continue;
      gone.push_back(next);
      for (const auto& [other, w] : windows_) {
        if (w.options.owner == next) pending.push_back(other);
      }
    }
  }
  for (const std::string& g : gone) {
    WindowEvent event{WindowEventKind::kDestroyed, g};
    deliver(event);
  }
  return ok();
}

Result<void> FakeShell::set_size(std::string_view label, int width, int height) {
  // Checked before anything is recorded, so a refused size does not appear in calls() and does not
  // use up an injected failure.
  if (width <= 0 || height <= 0) return unexpected(ErrorCode::kInvalidInput, "window size out of range");
  return update(
      "set_size", label,
      [width, height](FakeWindow& w) {
        w.options.width = width;
        w.options.height = height;
      },
      fmt::format("{}x{}", width, height));
}
Result<void> FakeShell::set_position(std::string_view label, int x, int y) {
  return update(
      "set_position", label,
      [x, y](FakeWindow& w) {
        w.options.x = x;
        w.options.y = y;
      },
      fmt::format("{},{}", x, y));
}
Result<void> FakeShell::set_content_protection(std::string_view label, bool on) {
  return update(
      "set_content_protection", label, [on](FakeWindow& w) { w.options.content_protection = on; },
      on ? "on" : "off");
}
Result<void> FakeShell::start_dragging(std::string_view label) {
  // Nothing changes in the window, but the request is still recorded and a missing label still
  // fails.
  return update("start_dragging", label, [](FakeWindow&) {});
}

// Answers before returning, with the lock free, and does not record the request or look at the
// label.
void FakeShell::snapshot(std::string_view, std::function<void(Result<Snapshot>)> done) {
  done(unexpected(ErrorCode::kUnavailable, "no display"));
}

Result<std::vector<Monitor>> FakeShell::monitors() {
  std::lock_guard lock(mutex_);
  // The label is empty, so the entry in calls() is "monitors " with a trailing space.
  if (record_locked("monitors", "")) return unexpected("window request failed");
  return monitors_;
}

std::optional<FakeShell::Answer> FakeShell::invoke_for_testing(std::string_view label, std::string command,
                                                               std::string payload) {
  // The slot is shared because the handler may keep the reply and answer after this method has
  // returned; such an answer then shows up only in answers(). The sender also captures this, so
  // the shell must outlive a kept reply.
  auto answer = std::make_shared<std::optional<Answer>>();
  InvokeReply reply(command, [this, answer](bool ok, std::string body) {
    Answer a{ok, std::move(body)};
    *answer = a;
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(a));
  });
  InvokeHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = invoke_handler_;
  }
  std::string window(label);
  auto plugin = [this, &window](std::string_view op, InvokeReply& r) {
    return detail::run_shell_operation(*this, window, op, version_, r);
  };
  // The id is a fixed 0, since the answer is returned through the shared slot and not matched by
  // id.
  detail::deliver_page_call(permissions_, window, detail::PageCall{0, std::move(command), std::move(payload)},
                            std::move(reply), plugin, handler);
  return *answer;
}

std::vector<FakeShell::Answer> FakeShell::answers() const {
  std::lock_guard lock(mutex_);
  return answers_;
}

std::vector<FakeShell::Emitted> FakeShell::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

// Goes by the recorded target alone, so it also returns events sent to a label that has no window.
std::vector<FakeShell::Emitted> FakeShell::received_by(std::string_view label) const {
  std::lock_guard lock(mutex_);
  std::vector<Emitted> out;
  for (const Emitted& e : emitted_) {
    if (e.target == "*" || e.target == label) out.push_back(e);
  }
  return out;
}

std::vector<std::string> FakeShell::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Returns a copy and, unlike is_visible and its like, leaves no entry in calls() and cannot be
// made to fail.
std::optional<FakeShell::FakeWindow> FakeShell::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

void FakeShell::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

// Sets the flag directly: nothing is recorded, no event is sent, other windows keep their focus
// flag and a missing label is ignored.
void FakeShell::set_focused_for_testing(std::string_view label, bool focused) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it != windows_.end()) it->second.focused = focused;
}

void FakeShell::fail_next(std::string op) {
  std::lock_guard lock(mutex_);
  fail_next_.push_back(std::move(op));
}

std::optional<int> FakeShell::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

// Windows, monitors, the exit code and failures still queued by fail_next are kept.
void FakeShell::clear_records() {
  std::lock_guard lock(mutex_);
  emitted_.clear();
  calls_.clear();
  answers_.clear();
}

}  // namespace vq::platform
