/*
 * Checks how typed accelerator text becomes one canonical spelling and which texts are refused
 * with which message. The first test feeds single texts to parse_accelerator; the later ones feed
 * a whole Shortcuts set to validate_shortcuts, which normalises the entries and also compares them
 * with one another. Both functions answer with a value or an error, so a table row holds an
 * expected result or an expected message. Messages are compared word for word, so a change of
 * wording has to be made here too.
 */
#include "vq/app_core/accelerator.h"

#include <gtest/gtest.h>

namespace vq::app {
namespace {

struct ParseCase {
  const char* text;
  // Decides the branch taken in the loop: when it is set, reason is not read.
  const char* normal;  // null when refused
  const char* reason;
};

TEST(AcceleratorTest, ParseAcceptsAndRefuses) {
  // Modifiers come out in the order Ctrl, Alt, Shift, Super whatever order they were typed in, so
  // "win+shift+esc" gives "Shift+Super+Escape". F followed by digits is read as a number, which
  // turns "f05" into F5, while a bare F is the letter. The last two rows differ by a single plus
  // sign: the longer one is refused for its length before its keys are looked at.
  const ParseCase cases[] = {
      {"alt + CTRL + s", "Ctrl+Alt+S", nullptr},
      {"control+option+shift+meta+f05", "Ctrl+Alt+Shift+Super+F5", nullptr},
      {"Ctrl+Ctrl+P", "Ctrl+P", nullptr},
      {"Ctrl+F12", "Ctrl+F12", nullptr},
      {"Ctrl+f", "Ctrl+F", nullptr},
      {"cmdorctrl+arrowup", "Ctrl+Up", nullptr},
      {"win+shift+esc", "Shift+Super+Escape", nullptr},
      {"Ctrl+Shift+A", "Ctrl+Shift+A", nullptr},
      {"Ctrl+Alt+A", "Ctrl+Alt+A", nullptr},
      {"Alt+0", "Alt+0", nullptr},
      {"Ctrl+Backspace", "Ctrl+Backspace", nullptr},
      {"\u00a0ctrl\u3000+x\u2003+alt", "Ctrl+Alt+X", nullptr},
      {"Shift+S", nullptr, "needs Ctrl, Alt or Win"},
      {"S", nullptr, "needs Ctrl, Alt or Win"},
      {"Ctrl+Alt", nullptr, "missing key"},
      {"Ctrl+A+B", nullptr, "more than one key"},
      {"Ctrl+Q+", nullptr, "more than one key"},
      {"Ctrl+", nullptr, "unknown key"},
      {"", nullptr, "unknown key"},
      {"+Ctrl+S", nullptr, "unknown key"},
      {"Ctrl+F13", nullptr, "unknown key"},
      {"Ctrl+F0", nullptr, "unknown key"},
      {"Ctrl+F", "Ctrl+F", nullptr},
      {"Ctrl+F1x", nullptr, "unknown key"},
      {"Ctrl+F00000000000000000000001", "Ctrl+F1", nullptr},
      {"Ctrl+F99999999999999999999", nullptr, "unknown key"},
      {"Ctrl+Del", nullptr, "unknown key"},
      {"Ctrl+PgUp", nullptr, "unknown key"},
      {"Ctrl+/", nullptr, "unknown key"},
      {"Ctrl+\u00e9", nullptr, "unknown key"},
      {"win+l", nullptr, "reserved by the system"},
      {"a+ctrl", nullptr, "reserved by the system"},
      {"ctrl+shift+esc", nullptr, "reserved by the system"},
      {"Delete+Alt+Control", nullptr, "reserved by the system"},
      {"alt+f4", nullptr, "reserved by the system"},
      {"Ctrl+Alt+Shift+Super+Home+++++++++++++++++++++++++++++++++++++++", nullptr, "more than one key"},
      {"Ctrl+Alt+Shift+Super+Home++++++++++++++++++++++++++++++++++++++++", nullptr, "accelerator too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_accelerator(c.text);
    if (c.normal != nullptr) {
      // ASSERT leaves the test at once, so the next line does not read a value out of an error.
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, c.normal);
    } else {
      ASSERT_FALSE(r) << *r;
      EXPECT_EQ(r.error().message, c.reason);
    }
  }
}

TEST(AcceleratorTest, DefaultsPassUnchanged) {
  Shortcuts d = default_shortcuts();
  EXPECT_EQ(d[ShortcutAction::kStart], "Ctrl+Alt+S");
  EXPECT_EQ(d[ShortcutAction::kNextSection], "Ctrl+Alt+PageDown");
  EXPECT_EQ(d[ShortcutAction::kPreviousSection], "Ctrl+Alt+PageUp");
  auto r = validate_shortcuts(d);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, d);
  // Canonical text must parse to itself, otherwise saving and loading would keep changing it.
  for (const auto& key : d.keys) EXPECT_EQ(parse_accelerator(key).value(), key);
}

struct ShortcutsCase {
  const char* name;
  ShortcutAction action;
  const char* text;
  ShortcutAction other;  // set to the same text as `action` when different from it
  const char* message;   // null when accepted
};

TEST(AcceleratorTest, ValidateShortcutsNamesTheAction) {
  // Entries are compared after normalising, and the message names the earlier action first: "
  // ALT+ctrl+s " on previousSection meets the default "Ctrl+Alt+S" of start.
  const ShortcutsCase cases[] = {
      {"normalises", ShortcutAction::kStart, "alt+ctrl+s", ShortcutAction::kStart, nullptr},
      {"reason", ShortcutAction::kPause, "Shift+P", ShortcutAction::kPause, "pause: needs Ctrl, Alt or Win"},
      {"clash after normalising", ShortcutAction::kBack, "ctrl+alt+right", ShortcutAction::kForward,
       "back and forward share a shortcut"},
      {"clash with a default", ShortcutAction::kPreviousSection, " ALT+ctrl+s ",
       ShortcutAction::kPreviousSection, "start and previousSection share a shortcut"},
      {"reason before clash", ShortcutAction::kNextSection, "Ctrl+Alt+S", ShortcutAction::kNextSection,
       "start and nextSection share a shortcut"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Shortcuts s = default_shortcuts();
    s[c.action] = c.text;
    // With other equal to action this repeats the same write, so only one entry differs from the
    // defaults.
    s[c.other] = c.text;
    auto r = validate_shortcuts(s);
    if (c.message == nullptr) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ((*r)[c.action], parse_accelerator(c.text).value());
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.message);
    }
  }
  // A reason of an earlier action comes before a clash of later ones.
  Shortcuts s = default_shortcuts();
  // Stop carries a refused text while back and forward clash; the single message returned must be
  // the one about stop.
  s[ShortcutAction::kStop] = "Ctrl+C";
  s[ShortcutAction::kBack] = s[ShortcutAction::kForward];
  EXPECT_EQ(validate_shortcuts(s).error().message, "stop: reserved by the system");
}

}  // namespace
}  // namespace vq::app
