/*
 * In-memory doubles that record each accepted request in public fields and refuse on demand
 * through public switches, so a test arranges a failure first and reads the outcome afterwards. A
 * refusal is decided before anything is recorded, so a refused call leaves the earlier record as
 * it was. Nothing here is deferred: dispatched tasks run inside the call that hands them over.
 */
#pragma once
// Fakes of the platform pieces the tray, shortcuts and notifications use.

#include <map>
#include <string>
#include <vector>

#include "vq/app_shell/app_tray.h"
#include "vq/platform/desktop_notifier.h"
#include "vq/platform/global_shortcuts.h"
#include "vq/testing/recording_event_sink.h"

namespace vq::app {

class FakeTray final : public platform::Tray {
 public:
  const std::string& id() const override { return id_; }
  Result<void> set_icon(const platform::TrayIconImage& icon) override {
    ++icon_sets;
    icon_ = icon;
    return ok();
  }
  Result<void> set_menu(const std::vector<platform::TrayMenuEntry>& entries) override {
    if (fail_menu) return unexpected("menu refused");
    menu = entries;
    return ok();
  }
  Result<void> set_tooltip(std::string_view tooltip) override {
    this->tooltip = tooltip;
    return ok();
  }
  std::vector<platform::TrayMenuEntry> menu;
  // Starts as a non-empty marker so a test can tell a tooltip set to empty text from one never
  // set.
  std::string tooltip = "unset";
  int icon_sets = 0;
  bool fail_menu = false;
  platform::TrayIconImage icon_;

 private:
  std::string id_ = "quilex";
};

class FakeTrayHost final : public TrayHost {
 public:
  platform::Tray* find_tray() override { return tray; }
  void show_main_window() override {
    ++shows;
    hidden = false;
  }
  bool main_window_hidden() override { return hidden; }
  void request_exit(int code) override { exit_code = code; }
  EventSink& events() override { return sink; }
  void spawn_update_check() override { ++update_checks; }
  void dispatch(std::function<void()> task) override { task(); }

  // Not owned, and null until a test assigns it; find_tray then reports that there is no tray.
  platform::Tray* tray = nullptr;
  testing::RecordingEventSink sink;
  int shows = 0;
  bool hidden = false;
  int update_checks = 0;
  // Empty until an exit is requested, which keeps a request with code 0 distinct from no request.
  std::optional<int> exit_code;
};

// Every text parses; a chosen text can be made unparsable or held by another program.
class FakeGlobalShortcuts final : public platform::GlobalShortcuts {
 public:
  Result<platform::HotKey> parse(std::string_view accelerator) override {
    if (accelerator == unparsable) return unexpected("not a valid shortcut");
    // The first text gets id 1, the second 2, and a repeated text keeps its id because emplace
    // leaves an existing entry alone. Entries are never erased, so size plus one is always unused.
    auto [it, added] = ids_.emplace(std::string(accelerator), static_cast<uint32_t>(ids_.size() + 1));
    return platform::HotKey{it->second, 0, 0};
  }
  Result<void> register_hotkey(const platform::HotKey& hotkey) override {
    // A hotkey carries only its id, so the text is found by scanning the map; held_elsewhere must
    // equal the text exactly as it was given to parse.
    for (const auto& [text, id] : ids_) {
      if (id == hotkey.id && text == held_elsewhere)
        return unexpected("the combination is held by another program");
    }
    registered.push_back(hotkey.id);
    return ok();
  }
  Result<void> unregister_all() override {
    if (fail_unregister) return unexpected("cannot release the keys");
    // Only the registrations go; ids_ stays, so a text parsed again after this keeps its number.
    registered.clear();
    return ok();
  }
  void set_handler(std::function<void(uint32_t, bool)>) override {}
  // Throws std::out_of_range for a text that was never parsed.
  uint32_t id_of(const std::string& text) const { return ids_.at(text); }

  std::vector<uint32_t> registered;
  std::string unparsable;
  std::string held_elsewhere;
  bool fail_unregister = false;

 private:
  std::map<std::string, uint32_t> ids_;
};

class FakeNotifier final : public platform::DesktopNotifier {
 public:
  Result<void> show(std::string_view title, std::string_view body) override {
    if (fail) return unexpected("notification service unavailable");
    shown.emplace_back(std::string(title), std::string(body));
    return ok();
  }
  std::vector<std::pair<std::string, std::string>> shown;
  bool fail = false;
};

}  // namespace vq::app
