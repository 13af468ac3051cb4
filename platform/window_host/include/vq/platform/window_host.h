#pragma once
// A minimal desktop window host over GTK 3 and WebKitGTK 4.1: frameless windows showing the page
// from the program's own "vq" URI scheme, page-to-native messages, events pushed into the pages,
// and the loop with its exit code. It stands in for the full webview shell until that lands; the
// program reaches it only through this interface.
//
// Threads: create(), every window operation and run() belong to the main thread; emit() and post()
// may be called from any thread (they are dispatched onto the loop).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vq/base/result.h"

namespace vq::platform {

struct WindowSpec {
  std::string label;
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool decorations = false;
  bool visible = true;
  std::string page = "index.html";  // relative to the program's origin
};

struct PageFile {
  std::string media_type;
  std::string bytes;
};

struct WindowHostHandlers {
  // A close request of the window; true keeps it open.
  std::function<bool(std::string_view label)> close_requested;
  std::function<void(std::string_view label, bool focused)> focus_changed;
  std::function<void(std::string_view label)> destroyed;
  // A message of the page of window `label` (only from the program's own origin). `reply` may be
  // called once, later, from any thread, with the argument list of the page's __vqReply(id, ok,
  // value) as JSON texts ("7, true, null").
  std::function<void(std::string_view label, std::string message,
                     std::function<void(std::string arguments)> reply)>
      page_message;
  // SIGTERM or SIGINT reached the process (handled on the loop).
  std::function<void()> terminate_requested;
  // The page files by path ("/index.html"); none for a missing file.
  std::function<std::optional<PageFile>(std::string_view path)> page_file;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // Initialises the toolkit; fails when no display can be opened.
  static Result<std::unique_ptr<WindowHost>> create(WindowHostHandlers handlers);

  virtual Result<void> create_window(const WindowSpec& spec) = 0;
  // Any thread.
  virtual bool window_exists(std::string_view label) const = 0;
  virtual bool window_visible(std::string_view label) const = 0;
  virtual bool hide_window(std::string_view label) = 0;
  // Unminimises, shows and focuses the window, in that order.
  virtual void show_window(std::string_view label) = 0;
  virtual bool window_focused(std::string_view label) const = 0;
  // Opens an address with the desktop's default handler (never through a shell).
  virtual Result<void> open_uri(const std::string& uri) = 0;
  // Asks the window to close as the window manager would (the close request runs first).
  virtual void close_window(std::string_view label) = 0;

  // Sends the event to the window's page ("*" for every window); dropped for a missing window.
  virtual void emit(std::string_view label, std::string_view event, std::string json_payload) = 0;
  // Runs `task` on the loop.
  virtual void post(std::function<void()> task) = 0;

  // Runs the loop until request_exit; returns its code. `ready` runs once the loop is running.
  virtual int run(std::function<void()> ready) = 0;
  virtual bool request_exit(int code) = 0;
};

}  // namespace vq::platform
