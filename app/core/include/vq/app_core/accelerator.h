#pragma once
// Accelerator rules shared by the profile store, the global shortcuts and the tray menu: the
// grammar of an accelerator text, its normalised form (modifiers in the order Ctrl, Alt, Shift,
// Super, then one key, joined with "+"), the combinations the desktop keeps for itself, and the
// check of the nine reading-action accelerators of a profile for errors and clashes.
// Pure; any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vq/base/result.h"

namespace vq::app {

// The nine reading actions, in the order of the profile's shortcut record.
enum class ShortcutAction : uint8_t {
  kStart,
  kPause,
  kStop,
  kFaster,
  kSlower,
  kBack,
  kForward,
  kNextSection,
  kPreviousSection,
};
inline constexpr size_t kShortcutActionCount = 9;

// The action's name as the page, the events and the failure texts spell it ("nextSection").
std::string_view shortcut_action_name(ShortcutAction action);
inline constexpr std::array<std::string_view, kShortcutActionCount> kShortcutActionNames = {
    "start", "pause", "stop", "faster", "slower", "back", "forward", "nextSection", "previousSection"};

// The accelerator text of each reading action, indexed by ShortcutAction.
struct Shortcuts {
  std::array<std::string, kShortcutActionCount> keys;

  std::string& operator[](ShortcutAction a) { return keys[static_cast<size_t>(a)]; }
  const std::string& operator[](ShortcutAction a) const { return keys[static_cast<size_t>(a)]; }
  bool operator==(const Shortcuts&) const = default;
};

// "Ctrl+Alt+" followed by the key name: the form of every default accelerator.
std::string format_accelerator(std::string_view key);

// Ctrl+Alt+S, P, X, Up, Down, Left, Right, PageDown and PageUp for start … previousSection.
Shortcuts default_shortcuts();

// The normalised text of one accelerator, or one reason: "accelerator too long", "unknown key",
// "more than one key", "missing key", "needs Ctrl, Alt or Win", "reserved by the system".
Result<std::string> parse_accelerator(std::string_view text);

// The record with every text normalised, or "{action}: {reason}" for the first text (in action
// order) that does not parse, or "{earlier} and {later} share a shortcut" for the first pair of
// actions whose normalised texts are equal.
Result<Shortcuts> validate_shortcuts(Shortcuts shortcuts);

}  // namespace vq::app
