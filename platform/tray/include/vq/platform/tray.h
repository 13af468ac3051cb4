#pragma once
// Tray: the program's icon in the desktop's status area, with its menu and tooltip.
// On Linux this is a StatusNotifierItem (the freedesktop/KDE protocol that GNOME with its
// AppIndicator extension, KDE, XFCE and others host) with its menu exported over dbusmenu.
// Create the tray and call its methods on the main thread (the GLib main context that runs the
// window loop); its callbacks arrive there too.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vq/base/result.h"

namespace vq::platform {

struct TrayIconImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom, not premultiplied
};

struct TrayMenuEntry {
  enum class Kind { kItem, kCheckItem, kSeparator, kSubmenu };
  Kind kind = Kind::kItem;
  std::string id;
  // For items: the label, optionally followed by a tab and the key text shown as the shortcut.
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::vector<TrayMenuEntry> children;  // submenu entries
};

enum class TrayIconEventKind { kClick, kDoubleClick, kPointerEnter, kPointerMove, kPointerLeave };
enum class TrayMouseButton { kLeft, kRight, kMiddle };
enum class TrayButtonState { kUp, kDown };

struct TrayIconEvent {
  TrayIconEventKind kind = TrayIconEventKind::kClick;
  TrayMouseButton button = TrayMouseButton::kLeft;
  TrayButtonState state = TrayButtonState::kUp;
};

struct TrayOptions {
  std::string id;     // stable id of the item ("quilex")
  std::string title;  // the program's name as the host lists it
  std::string tooltip;
  TrayIconImage icon;
  std::function<void(std::string_view menu_id)> on_menu;  // a menu entry was chosen
  std::function<void(const TrayIconEvent&)> on_icon_event;
  // Whether a host shows status-notifier items on this session: told when first learned and at
  // each change (a host or the watcher coming or going). No host: the item is nowhere on screen.
  std::function<void(bool)> on_host;
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual const std::string& id() const = 0;
  virtual Result<void> set_icon(const TrayIconImage& icon) = 0;
  // Replaces the whole menu; an empty list means no menu.
  virtual Result<void> set_menu(const std::vector<TrayMenuEntry>& entries) = 0;
  virtual Result<void> set_tooltip(std::string_view tooltip) = 0;
};

// Exports a StatusNotifierItem on the session bus and registers it with the status-notifier
// watcher once its menu answers on the bus, and again whenever a watcher appears later (so a host
// never finds the item without its menu). The host's primary activation (a left
// click) arrives as a left-button release; the secondary (middle) activation as a middle release.
// Fails when the session bus cannot be reached or the objects cannot be exported.
Result<std::unique_ptr<Tray>> create_status_notifier_tray(TrayOptions options);

}  // namespace vq::platform
