// Global hot keys as X11 passive key grabs on the root window.
//
// Traps: a grab is refused asynchronously with BadAccess when another client holds the same key
// and modifiers, so each grab runs inside a GDK error trap with a round trip. The server matches
// modifiers exactly, so NumLock (Mod2) and CapsLock (Lock) variants are grabbed too and stripped
// when a press is matched. Key presses reach us through a GDK event filter on the root window,
// which runs on the main thread.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "vq/platform/global_shortcuts.h"

namespace vq::platform {
namespace {

// The lock states a combination is grabbed under: none, CapsLock, NumLock, and both. Grabbing and
// ungrabbing must walk the same set, or some grabs would be left behind.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// Gives the keysym for a key name, or 0 when there is none, which parse() turns into an error.
// Letters must be upper case but map to the lower-case keysym: "S" becomes XK_a + 18. "F12" gives
// n = 12 and XK_F1 + 11, while "F0" and "F13" give 0.
uint32_t key_of(std::string_view key) {
  static const std::map<std::string_view, uint32_t> kNamed = {
      {"Up", XK_Up},         {"Down", XK_Down},     {"Left", XK_Left},          {"Right", XK_Right},
      {"PageUp", XK_Prior},  {"PageDown", XK_Next}, {"Home", XK_Home},          {"End", XK_End},
      {"Insert", XK_Insert}, {"Delete", XK_Delete}, {"Escape", XK_Escape},      {"Enter", XK_Return},
      {"Tab", XK_Tab},       {"Space", XK_space},   {"Backspace", XK_BackSpace}};
  if (auto it = kNamed.find(key); it != kNamed.end()) return it->second;
  if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') return XK_a + static_cast<uint32_t>(key[0] - 'A');
  if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') return XK_0 + static_cast<uint32_t>(key[0] - '0');
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F') {
    int n = 0;
    for (char c : key.substr(1)) {
      if (c < '0' || c > '9') return 0;
      n = n * 10 + (c - '0');
    }
    if (n >= 1 && n <= 12) return XK_F1 + static_cast<uint32_t>(n - 1);
  }
  return 0;
}

// Links three steps: parse() gives a combination its id, register_hotkey() grabs it and records it
// in grabs_, and filter() matches incoming key events against that record. Without an X11 display
// the three display fields stay null, parsing still works and grabs_ stays empty.
class X11GlobalShortcuts final : public GlobalShortcuts {
 public:
  X11GlobalShortcuts() {
    GdkDisplay* display = gdk_display_get_default();
    if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
      display_ = display;
      xdisplay_ = GDK_DISPLAY_XDISPLAY(display);
      root_ = gdk_get_default_root_window();
      // GDK keeps the raw `this` pointer, which is why the object cannot be copied and why the
      // destructor must remove the filter with the same arguments.
      gdk_window_add_filter(root_, &X11GlobalShortcuts::filter, this);
      // Without detectable auto-repeat a held key sends release/press pairs; with it, only presses.
      XkbSetDetectableAutoRepeat(xdisplay_, True, nullptr);
    }
  }
  X11GlobalShortcuts(const X11GlobalShortcuts&) = delete;
  X11GlobalShortcuts& operator=(const X11GlobalShortcuts&) = delete;
  ~X11GlobalShortcuts() override {
    if (root_) {
      (void)unregister_all();
      gdk_window_remove_filter(root_, &X11GlobalShortcuts::filter, this);
    }
  }

  Result<HotKey> parse(std::string_view accelerator) override {
    uint32_t modifiers = 0;
    uint32_t keysym = 0;
    size_t start = 0;
    // Each part before a '+' must be a modifier and the last one is the key. "Ctrl+Alt+S" splits
    // at 4 and 8, giving ControlMask | Mod1Mask and then "S". Empty text or a trailing '+' leaves
    // an empty key, which is refused.
    while (true) {
      size_t plus = accelerator.find('+', start);
      std::string_view part =
          accelerator.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
      if (plus == std::string_view::npos) {
        keysym = key_of(part);
        break;
      }
      if (part == "Ctrl")
        modifiers |= ControlMask;
      else if (part == "Alt")
        modifiers |= Mod1Mask;
      else if (part == "Shift")
        modifiers |= ShiftMask;
      else if (part == "Super")
        modifiers |= Mod4Mask;
      else
        return unexpected(ErrorCode::kInvalidInput, "not a valid shortcut");
      start = plus + 1;
    }
    if (keysym == 0) return unexpected(ErrorCode::kInvalidInput, "not a valid shortcut");
    // Ids belong to the resolved combination, not to the text, so "Ctrl+Alt+S" and "Alt+Ctrl+S"
    // share one.
    auto key = std::make_pair(keysym, modifiers);
    auto it = ids_.find(key);
    if (it == ids_.end()) it = ids_.emplace(key, static_cast<uint32_t>(ids_.size() + 1)).first;
    return HotKey{it->second, keysym, modifiers};
  }

  Result<void> register_hotkey(const HotKey& hotkey) override {
    if (!xdisplay_) return unexpected(ErrorCode::kUnavailable, "global shortcuts need an X11 session");
    // Grabs work on the physical key's code, which depends on the current keyboard mapping; 0
    // means that no key produces this symbol.
    KeyCode code = XKeysymToKeycode(xdisplay_, hotkey.keysym);
    if (code == 0) return unexpected(ErrorCode::kUnavailable, "the key is not on this keyboard");
    Window root = GDK_WINDOW_XID(root_);
    gdk_x11_display_error_trap_push(display_);
    for (unsigned variant : kLockVariants) {
      XGrabKey(xdisplay_, code, hotkey.modifiers | variant, root, False, GrabModeAsync, GrabModeAsync);
    }
    // XGrabKey reports nothing itself. The round trip makes the server answer all four requests
    // while the trap is still in place, so a refusal is caught by the pop below.
    XSync(xdisplay_, False);
    if (gdk_x11_display_error_trap_pop(display_) != 0) {
      // One variant may be refused while others were granted, so all four are released; ungrabbing
      // does not affect another client's grabs.
      ungrab(code, hotkey.modifiers);
      return unexpected(ErrorCode::kBusy, "the combination is held by another program");
    }
    // Recorded only after full success, so a refused combination never matches in filter().
    grabs_.push_back({code, hotkey.modifiers, hotkey.id});
    return ok();
  }

  Result<void> unregister_all() override {
    // Uses the stored key codes, so the codes released are the ones that were grabbed. With no
    // display the list is empty and ungrab() is not reached with null handles.
    for (const Grab& g : grabs_) ungrab(g.code, g.modifiers);
    grabs_.clear();
    return ok();
  }

  void set_handler(std::function<void(uint32_t, bool)> handler) override { handler_ = std::move(handler); }

 private:
  struct Grab {
    KeyCode code;
    uint32_t modifiers;
    uint32_t id;
  };

  // Needs a live display. Errors are dropped, since this also runs after a partly refused grab.
  void ungrab(KeyCode code, uint32_t modifiers) {
    gdk_x11_display_error_trap_push(display_);
    for (unsigned variant : kLockVariants)
      XUngrabKey(xdisplay_, code, modifiers | variant, GDK_WINDOW_XID(root_));
    XSync(xdisplay_, False);
    gdk_x11_display_error_trap_pop_ignored(display_);
  }

  static GdkFilterReturn filter(GdkXEvent* raw, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<X11GlobalShortcuts*>(self_ptr);
    auto* event = static_cast<XEvent*>(raw);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    // Keeps only the four modifiers parse() can produce. Ctrl+Alt pressed with NumLock on arrives
    // as 4 | 8 | 16 = 28 and is reduced to 12, which equals the recorded value.
    unsigned state = event->xkey.state & (ControlMask | Mod1Mask | ShiftMask | Mod4Mask);
    for (const Grab& g : self->grabs_) {
      if (g.code == event->xkey.keycode && g.modifiers == state) {
        // The handler runs inside the event filter. The function returns straight after it, so the
        // handler may register or release keys without upsetting this loop.
        if (self->handler_) self->handler_(g.id, event->type == KeyPress);
        // Stops GDK from processing the matched event further; events that match nothing continue
        // on their normal way.
        return GDK_FILTER_REMOVE;
      }
    }
    return GDK_FILTER_CONTINUE;
  }

  GdkDisplay* display_ = nullptr;
  Display* xdisplay_ = nullptr;
  GdkWindow* root_ = nullptr;
  // Maps keysym and modifiers to an id. Entries are never erased, so ids survive unregister_all()
  // and are not reused.
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> ids_;
  std::vector<Grab> grabs_;
  std::function<void(uint32_t, bool)> handler_;
};

}  // namespace

std::unique_ptr<GlobalShortcuts> make_x11_global_shortcuts() {
  return std::make_unique<X11GlobalShortcuts>();
}

}  // namespace vq::platform
