#pragma once
// The reader window as the reading commands see it: ReaderWindowHost is the small slice of the
// webview shell they need (the window labelled "reader", its protection, size, position and close
// request, and the monitor list). The shell implements it by dispatching each request onto the
// window event loop on the main thread and waiting for the answer, so any thread may call it but
// no lock of the reader may be held across a call. Failures carry the shell's display text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vq/app_core/profile_settings.h"
#include "vq/app_core/reader_placement.h"
#include "vq/base/result.h"

namespace vq::app {

inline constexpr std::string_view kReaderPage = "index.html?view=reader";

// How the reader window is created: frameless, transparent, always on top, without a shadow, not in
// the task bar and not focused, at the settings' inner size: a reading started from a shortcut while
// another program is in use leaves the keyboard there, and the reader's keys work once it is clicked.
// It is shown once its page has drawn.
struct ReaderWindowOptions {
  std::string label;
  std::string page;
  std::string title;
  uint32_t width = 0;  // inner size, logical pixels
  uint32_t height = 0;
  bool resizable = true;
  bool transparent = true;
  bool decorations = false;
  bool always_on_top = true;
  bool skip_taskbar = true;
  bool focused = false;
  bool shown_when_ready = true;
  // Stored and passed on; Linux has no way to exclude a window from screen capture.
  bool content_protected = false;

  bool operator==(const ReaderWindowOptions&) const = default;
};

ReaderWindowOptions reader_window_options(const ReaderSettings& settings);

class ReaderWindowHost {
 public:
  virtual ~ReaderWindowHost() = default;
  // Whether a window labelled "reader" exists.
  virtual bool reader_exists() = 0;
  virtual Result<void> create_reader(const ReaderWindowOptions& options) = 0;
  virtual Result<void> set_reader_content_protection(bool on) = 0;
  // Inner size in logical pixels.
  virtual Result<void> set_reader_size(uint32_t width, uint32_t height) = 0;
  // Top-left corner in physical pixels of the virtual screen.
  virtual Result<void> set_reader_position(PhysicalPoint at) = 0;
  // As if the window's close button had been pressed.
  virtual Result<void> close_reader() = 0;
  // The monitors in the windowing layer's order.
  virtual Result<std::vector<Monitor>> monitors() = 0;
  // The primary monitor's rectangle; none when the layer names none.
  virtual Result<std::optional<MonitorRect>> primary_monitor() = 0;
};

// The primary index of `list`: 0 when the primary cannot be asked for, is none or matches nothing.
size_t query_primary_index(ReaderWindowHost& host, const std::vector<Monitor>& list);

// Sizes the reader window to the settings and, when `placing`, moves it onto its monitor (strip at
// the top edge, floating a third of the way down). With no monitors it is only sized. The first
// failure is returned.
Result<void> place_reader_window(ReaderWindowHost& host, const ReaderSettings& settings, bool placing);

}  // namespace vq::app
