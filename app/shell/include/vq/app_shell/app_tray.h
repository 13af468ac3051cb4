#pragma once
// The tray icon, its theme watcher, its menu commands and its events. The icon's glyph is dark on a
// light system theme and light otherwise; the menu is whatever the page last sent.
// Everything here runs on the main thread unless a function says otherwise.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "vq/base/event_sink.h"
#include "vq/core/command_args.h"
#include "vq/core/guarded.h"
#include "vq/platform/tray.h"

namespace vq::app {

enum class TrayTheme { kLight, kDark };

struct TrayState {
  std::atomic<bool> quitting{false};  // set once by the menu's "quit"
  // A status-notifier host shows the tray; assumed until the session bus tells otherwise. Without
  // one, closing the main window quits.
  std::atomic<bool> host{true};
  Guarded<std::optional<TrayTheme>> last_theme;  // the theme the current icon was chosen for
};

// What the tray needs of the running program.
class TrayHost {
 public:
  virtual ~TrayHost() = default;
  virtual platform::Tray* find_tray() = 0;
  // Restores, shows and focuses the main window; each step's failure is ignored.
  virtual void show_main_window() = 0;
  // Whether the main window is hidden (closed to the tray, or started hidden at login).
  virtual bool main_window_hidden() = 0;
  virtual void request_exit(int code) = 0;
  virtual EventSink& events() = 0;
  // Starts the update check in the about window; does not wait.
  virtual void spawn_update_check() = 0;
  // Runs `task` on the main thread (from any thread).
  virtual void dispatch(std::function<void()> task) = 0;
};

using ThemeReader = std::function<bool()>;  // true for a light system theme; any thread

// The system theme read two ways. `blocking` asks the desktop (up to a second over D-Bus, so only
// the watcher's thread calls it) and remembers the answer; `latest` answers at once with the answer
// remembered last (dark before the first), for the window's thread.
struct TrayThemeReaders {
  ThemeReader blocking;
  ThemeReader latest;
};
TrayThemeReaders remembering_theme_reader(ThemeReader read);

// The 32x32 RGBA icon for the theme: bars #0B3D91 and dot #145BAF on light, white and #00C2FF
// on dark, antialiased through alpha.
platform::TrayIconImage render_tray_icon(TrayTheme theme);

// The change rule: stores `theme` and swaps the icon only when it differs from the stored one.
void apply_tray_theme(TrayState& state, platform::Tray& tray, TrayTheme theme);
// Reads the theme and applies the change rule.
void refresh_tray_icon(TrayState& state, platform::Tray& tray, const ThemeReader& read_theme);

void on_tray_icon_event(TrayHost& host, TrayState& state, const ThemeReader& read_theme,
                        const platform::TrayIconEvent& event);
void on_tray_menu_event(TrayHost& host, TrayState& state, std::string_view menu_id);
// The tray's "quit", also what a termination signal or an update left for the exit asks for: the
// quitting flag first, so a close of the main window is no longer prevented, then the host's exit
// with code 0.
void quit_from_tray(TrayHost& host, TrayState& state);

// The number after "profile:" in a menu id: an optional sign and ASCII digits within the signed
// 64-bit range; none otherwise.
std::optional<int64_t> parse_profile_menu_id(std::string_view menu_id);

// Commands `tray_update` (argument "model") and `tray_gate` (argument "gate").
CommandResult tray_update(TrayHost& host, TrayState& state, const ThemeReader& read_theme,
                          const CommandArgs& args);
CommandResult tray_gate(TrayHost& host, TrayState& state, const ThemeReader& read_theme,
                        const CommandArgs& args);

// Polls the theme on its own thread, at once and then every second, and applies the change rule on
// the main thread to the tray the host finds. Stops when destroyed.
class TrayThemeWatcher {
 public:
  TrayThemeWatcher(TrayHost& host, TrayState& state, ThemeReader read_theme);
  ~TrayThemeWatcher();
  TrayThemeWatcher(const TrayThemeWatcher&) = delete;
  TrayThemeWatcher& operator=(const TrayThemeWatcher&) = delete;

 private:
  std::jthread thread_;
};

// Builds the tray ("quilex", tooltip "Velmora Quilex", no menu yet) with the icon of the current
// theme, stored unconditionally, and its two event handlers. `make_tray` is the platform factory.
using TrayFactory = std::function<Result<std::unique_ptr<platform::Tray>>(platform::TrayOptions)>;
Result<std::unique_ptr<platform::Tray>> create_tray(TrayHost& host, TrayState& state, ThemeReader read_theme,
                                                    const TrayFactory& make_tray);

}  // namespace vq::app
