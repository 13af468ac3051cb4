/*
 * Turns shortcut text into one canonical spelling, so that two shortcuts can be compared as plain
 * strings. The parser cuts the text at each '+', folds every word, tells modifiers from the key,
 * and rebuilds the result in a fixed order before checking it against the reserved list.
 * Validation of a whole set runs each entry through that parser and only then looks for
 * duplicates. No state is kept between calls.
 */
#include "vq/app_core/accelerator.h"

#include <optional>

#include "vq/core/text_rules.h"

namespace vq::app {
namespace {

constexpr size_t kMaxAcceleratorBytes = 64;

// Matched by exact equality with the rebuilt text, so an entry must use the output's own modifier
// order (Ctrl, Alt, Shift, Super) and key names, or it matches nothing. Ctrl+C is refused, while
// Ctrl+Shift+C passes.
constexpr std::array<std::string_view, 12> kReserved = {
    "Ctrl+Alt+Delete", "Alt+F4", "Alt+Tab", "Super+L", "Ctrl+Shift+Escape", "Ctrl+Escape", "Ctrl+C", "Ctrl+V",
    "Ctrl+X",          "Ctrl+Z", "Ctrl+A",  "Ctrl+Y"};

// Separate bits, so a modifier named twice counts once: "Ctrl+Control+S" becomes Ctrl+S.
enum Modifier : unsigned { kCtrl = 1, kAlt = 2, kShift = 4, kSuper = 8 };

struct Word {
  std::string_view word;
  std::string_view name;
};

constexpr std::array<Word, 19> kNamedKeys = {{
    {"up", "Up"},         {"arrowup", "Up"},        {"down", "Down"},   {"arrowdown", "Down"},
    {"left", "Left"},     {"arrowleft", "Left"},    {"right", "Right"}, {"arrowright", "Right"},
    {"pageup", "PageUp"}, {"pagedown", "PageDown"}, {"home", "Home"},   {"end", "End"},
    {"insert", "Insert"}, {"delete", "Delete"},     {"esc", "Escape"},  {"escape", "Escape"},
    {"enter", "Enter"},   {"tab", "Tab"},           {"space", "Space"},
}};

// Trimmed and ASCII-lower-cased, as every word of the grammar is compared.
std::string fold(std::string_view part) {
  std::string out(text::trim(part));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Answers 0 for a word that is no modifier, which sends the caller on to key_of. Note that
// "cmdorctrl" means Ctrl but "cmd" means Super.
unsigned modifier_of(std::string_view w) {
  if (w == "ctrl" || w == "control" || w == "cmdorctrl") return kCtrl;
  if (w == "alt" || w == "option") return kAlt;
  if (w == "shift") return kShift;
  if (w == "super" || w == "win" || w == "cmd" || w == "meta") return kSuper;
  return 0;
}

// Expects a folded word. A lone "f" is taken as the letter before the function-key branch is
// reached; there "f0012" gives F12, while "f0" and "f13" give none.
std::optional<std::string> key_of(std::string_view w) {
  if (w == "backspace") return "Backspace";
  for (const auto& k : kNamedKeys) {
    if (k.word == w) return std::string(k.name);
  }
  if (w.size() == 1 && w[0] >= 'a' && w[0] <= 'z') return std::string(1, static_cast<char>(w[0] - 'a' + 'A'));
  if (w.size() == 1 && w[0] >= '0' && w[0] <= '9') return std::string(w);
  if (w.size() >= 2 && w[0] == 'f') {
    unsigned value = 0;
    for (char c : w.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      // Leading zeros are allowed, so cap instead of overflowing on long digit runs.
      value = value > 100 ? value : value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value >= 1 && value <= 12) return "F" + std::to_string(value);
  }
  return std::nullopt;
}

}  // namespace

std::string_view shortcut_action_name(ShortcutAction action) {
  return kShortcutActionNames[static_cast<size_t>(action)];
}

std::string format_accelerator(std::string_view key) { return "Ctrl+Alt+" + std::string(key); }

Shortcuts default_shortcuts() {
  // Listed in the order of the actions, since the index alone ties a key to its action.
  static constexpr std::array<std::string_view, kShortcutActionCount> kKeys = {
      "S", "P", "X", "Up", "Down", "Left", "Right", "PageDown", "PageUp"};
  Shortcuts s;
  for (size_t i = 0; i < kShortcutActionCount; ++i) s.keys[i] = format_accelerator(kKeys[i]);
  return s;
}

Result<std::string> parse_accelerator(std::string_view text) {
  auto fail = [](const char* reason) { return unexpected(ErrorCode::kInvalidInput, reason); };
  if (text.size() > kMaxAcceleratorBytes) return fail("accelerator too long");
  unsigned modifiers = 0;
  std::optional<std::string> key;
  size_t start = 0;
  while (true) {
    size_t plus = text.find('+', start);
    std::string word = fold(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
    // A leading, trailing or doubled '+' leaves an empty word, so '+' itself cannot be a key:
    // "Ctrl+" fails with "unknown key", "Ctrl+S+" with "more than one key".
    if (word.empty()) return fail(key ? "more than one key" : "unknown key");
    if (unsigned m = modifier_of(word)) {
      modifiers |= m;
    } else {
      if (key) return fail("more than one key");
      key = key_of(word);
      if (!key) return fail("unknown key");
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!key) return fail("missing key");
  // Shift alone is not enough: Shift+F5 fails here, Ctrl+Shift+F5 passes.
  if ((modifiers & (kCtrl | kAlt | kSuper)) == 0) return fail("needs Ctrl, Alt or Win");
  std::string out;
  if (modifiers & kCtrl) out += "Ctrl+";
  if (modifiers & kAlt) out += "Alt+";
  if (modifiers & kShift) out += "Shift+";
  if (modifiers & kSuper) out += "Super+";
  out += *key;
  for (std::string_view r : kReserved) {
    if (out == r) return fail("reserved by the system");
  }
  return out;
}

Result<Shortcuts> validate_shortcuts(Shortcuts shortcuts) {
  for (size_t i = 0; i < kShortcutActionCount; ++i) {
    auto normal = parse_accelerator(shortcuts.keys[i]);
    if (!normal) {
      return unexpected(ErrorCode::kInvalidInput,
                        std::string(kShortcutActionNames[i]) + ": " + normal.error().message);
    }
    shortcuts.keys[i] = std::move(normal).value();
  }
  // Has to follow the loop above: only in canonical form do "alt+ctrl+p" and "Control+Alt+P"
  // compare equal.
  for (size_t i = 0; i < kShortcutActionCount; ++i) {
    for (size_t j = i + 1; j < kShortcutActionCount; ++j) {
      if (shortcuts.keys[i] == shortcuts.keys[j]) {
        return unexpected(ErrorCode::kInvalidInput, std::string(kShortcutActionNames[i]) + " and " +
                                                        std::string(kShortcutActionNames[j]) +
                                                        " share a shortcut");
      }
    }
  }
  return shortcuts;
}

}  // namespace vq::app
