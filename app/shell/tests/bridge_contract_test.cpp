// The page's bridge and the native tables must agree: every command of web/src/bridge/commands.ts
// with its argument keys against the desktop and application command tables, every event of
// web/src/bridge/events.ts against the events table. The .ts files are read as text, so a command
// or an event added on one side only fails here with its name.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "routed_commands_for_testing.h"
#include "vq/core/events.h"

namespace vq::app {
namespace {

// Native commands the page has no wrapper for, and why.
const std::map<std::string, std::string> kCommandsWithoutWrapper = {
    {"account_start_microsoft",
     "the page signs in with Google or by e-mail; the account layer keeps its Microsoft provider"},
    {"rehearsal_list",
     "the page opens rehearsals one at a time; the end-to-end quit suite lists them to see what the exit "
     "stored"},
};

// Events the native side sends that no page listens to, and why.
const std::map<std::string, std::string> kEventsWithoutListener = {
    {"audio-gate", "the main page takes the speaking state from audio-level"},
};

std::string read_bridge_file(std::string_view name) {
  const std::string path = std::string(VQ_WEB_BRIDGE_DIR) + "/" + std::string(name);
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text without its // and /* */ comments, which may hold any character.
std::string without_comments(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 2) == "//") {
      i = text.find('\n', i);
      if (i == std::string_view::npos) break;
    } else if (text.substr(i, 2) == "/*") {
      i = text.find("*/", i);
      if (i == std::string_view::npos) break;
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

// The text between the braces of `interface <name> {`; empty when there is none.
std::string_view interface_body(std::string_view text, std::string_view name) {
  const std::string opening = "interface " + std::string(name) + " {";
  const size_t start = text.find(opening);
  if (start == std::string_view::npos) return {};
  const size_t body = start + opening.size();
  int depth = 1;
  for (size_t i = body; i < text.size(); ++i) {
    if (text[i] == '{') ++depth;
    if (text[i] == '}' && --depth == 0) return text.substr(body, i - body);
  }
  return {};
}

std::string_view trimmed(std::string_view s) {
  const size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// The members of a type body, split at the ";" and "," outside any brackets ("=>" opens none).
std::vector<std::string_view> members(std::string_view body) {
  std::vector<std::string_view> out;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i <= body.size(); ++i) {
    const char c = i < body.size() ? body[i] : ';';
    if (c == '{' || c == '[' || c == '(' || c == '<') ++depth;
    if (c == '}' || c == ']' || c == ')' || (c == '>' && (i == 0 || body[i - 1] != '='))) --depth;
    if (depth == 0 && (c == ';' || c == ',')) {
      if (auto member = trimmed(body.substr(start, i - start)); !member.empty()) out.push_back(member);
      start = i + 1;
    }
  }
  return out;
}

// A member's key without its quotes or "?", and its type.
std::pair<std::string, std::string_view> key_and_type(std::string_view member) {
  const size_t colon = member.find(':');
  std::string_view key = trimmed(member.substr(0, colon));
  if (key.ends_with('?')) key.remove_suffix(1);
  if (key.size() >= 2 && (key.front() == '\'' || key.front() == '"')) key = key.substr(1, key.size() - 2);
  return {std::string(key),
          colon == std::string_view::npos ? std::string_view{} : trimmed(member.substr(colon + 1))};
}

using KeysByCommand = std::map<std::string, std::set<std::string>>;

// commands.ts: `name: [{ key: type; ... }, Result];` per command.
KeysByCommand page_commands() {
  const std::string text = without_comments(read_bridge_file("commands.ts"));
  KeysByCommand out;
  for (std::string_view member : members(interface_body(text, "Commands"))) {
    const auto [name, entry] = key_and_type(member);
    std::set<std::string>& keys = out[name];
    // The argument object is the tuple's first member; members() keeps its braces whole.
    const auto tuple = entry.starts_with('[') && entry.ends_with(']')
                           ? members(entry.substr(1, entry.size() - 2))
                           : std::vector<std::string_view>{};
    const std::string_view args = tuple.empty() ? std::string_view{} : tuple.front();
    if (!args.starts_with('{') || !args.ends_with('}')) {
      ADD_FAILURE() << "commands.ts: `" << name << "` is not written as [{ arguments }, result]";
      continue;
    }
    for (std::string_view arg : members(args.substr(1, args.size() - 2)))
      keys.insert(key_and_type(arg).first);
  }
  return out;
}

KeysByCommand native_commands() {
  KeysByCommand out;
  for (const auto& row : routed_commands_for_testing()) {
    const std::string name(row.name);
    EXPECT_FALSE(out.contains(name)) << "command `" << name << "` is in both native tables";
    std::set<std::string>& keys = out[name];
    for (const auto& arg : row.args) keys.insert(std::string(arg.key));
  }
  return out;
}

std::string joined(const std::set<std::string>& keys) {
  std::string out = "{";
  for (const auto& key : keys) out += (out.size() > 1 ? ", " : "") + key;
  return out + "}";
}

TEST(BridgeContractTest, EveryCommandHasAWrapperWithTheNativeArgumentKeys) {
  const KeysByCommand page = page_commands();
  const KeysByCommand native = native_commands();
  ASSERT_FALSE(page.empty()) << "no `interface Commands` read from commands.ts";

  for (const auto& [name, keys] : page) {
    auto it = native.find(name);
    if (it == native.end()) {
      ADD_FAILURE() << "command `" << name
                    << "` has a wrapper in web/src/bridge/commands.ts but no row in a native table "
                       "(app/shell/src/app_commands.cpp, shared/desktop/src/desktop_commands.cpp)";
      continue;
    }
    EXPECT_EQ(keys, it->second) << "command `" << name << "`: the page sends " << joined(keys)
                                << ", the native table reads " << joined(it->second);
  }
  for (const auto& [name, keys] : native) {
    if (page.contains(name) || kCommandsWithoutWrapper.contains(name)) continue;
    ADD_FAILURE() << "command `" << name
                  << "` is in a native table but has no wrapper in web/src/bridge/commands.ts: add one, or "
                     "list it in kCommandsWithoutWrapper with the reason";
  }
  for (const auto& [name, reason] : kCommandsWithoutWrapper) {
    EXPECT_TRUE(native.contains(name))
        << "kCommandsWithoutWrapper lists `" << name << "`, which no table has";
    EXPECT_FALSE(page.contains(name))
        << "kCommandsWithoutWrapper lists `" << name << "`, which has a wrapper";
  }
}

TEST(BridgeContractTest, EveryEventThePageHearsIsSentAndEverySentEventIsHeard) {
  const std::string text = without_comments(read_bridge_file("events.ts"));
  std::set<std::string> page;
  for (std::string_view member : members(interface_body(text, "EventPayloads")))
    page.insert(key_and_type(member).first);
  ASSERT_FALSE(page.empty()) << "no `interface EventPayloads` read from events.ts";
  std::set<std::string> native;
  for (const events::SentEvent& row : events::kSentEvents) native.insert(std::string(row.name));

  for (const auto& name : page) {
    EXPECT_TRUE(native.contains(name)) << "event `" << name
                                       << "` is in web/src/bridge/events.ts but no row of kSentEvents "
                                          "(shared/core/include/vq/core/events.h) sends it";
  }
  for (const auto& name : native) {
    if (page.contains(name) || kEventsWithoutListener.contains(name)) continue;
    ADD_FAILURE() << "event `" << name
                  << "` is sent (kSentEvents) but missing from web/src/bridge/events.ts: add it there, or "
                     "list it in kEventsWithoutListener with the reason";
  }
  for (const auto& [name, reason] : kEventsWithoutListener) {
    EXPECT_TRUE(native.contains(name)) << "kEventsWithoutListener lists `" << name << "`, which is not sent";
    EXPECT_FALSE(page.contains(name))
        << "kEventsWithoutListener lists `" << name << "`, which the page hears";
  }
}

}  // namespace
}  // namespace vq::app
