#pragma once
// GlobalShortcuts: system-wide hot keys. On Linux these are X11 key grabs on the root window of
// GDK's display; a Wayland session without X11 cannot grab keys, and registration then fails.
// Create, call and receive presses on the main thread (the GTK loop's thread).

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "vq/base/result.h"

namespace vq::platform {

struct HotKey {
  uint32_t id = 0;  // the same id for the same combination, for the facility's lifetime
  uint32_t keysym = 0;
  uint32_t modifiers = 0;
};

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Parses a normalised accelerator ("Ctrl+Alt+S", "Super+F5", "Ctrl+Alt+PageDown").
  virtual Result<HotKey> parse(std::string_view accelerator) = 0;
  // Grabs the combination with every NumLock/CapsLock variant; fails when another program holds it.
  virtual Result<void> register_hotkey(const HotKey& hotkey) = 0;
  // Releases every grab this facility holds.
  virtual Result<void> unregister_all() = 0;
  // Called with the hot key's id and whether the key went down (true) or up (false).
  virtual void set_handler(std::function<void(uint32_t id, bool pressed)> handler) = 0;
};

// X11 grabs through the default GDK display (GTK must be initialised). On a display that is not
// X11 the facility parses but refuses every registration.
std::unique_ptr<GlobalShortcuts> make_x11_global_shortcuts();

}  // namespace vq::platform
