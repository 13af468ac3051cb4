// The page's bridge and the native tables must agree: every command of web/src/bridge/commands.ts
// with its argument keys against the desktop and application command tables, every event of
// web/src/bridge/events.ts against the events table, the records of web/src/lib/types.ts against
// the native writers' keys and the defaults of web/src/lib/defaults.ts against the native ones. The
// .ts files are read as text, so a command, an event or a key added or renamed on one side only
// fails here with its name.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "routed_commands_for_testing.h"
#include "vq/app_core/accelerator.h"
#include "vq/app_core/prefs.h"
#include "vq/app_core/profile_data.h"
#include "vq/app_core/profile_settings.h"
#include "vq/app_core/profile_store.h"
#include "vq/app_core/reader_placement.h"
#include "vq/app_core/reading_stats.h"
#include "vq/core/account/account_record.h"
#include "vq/core/ai_plan.h"
#include "vq/core/events.h"
#include "vq/desktop/account/account_check.h"
#include "vq/desktop/account/account_legal.h"
#include "vq/desktop/privacy/privacy_commands.h"
#include "vq/desktop/update/update_state.h"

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

// A file that can't be opened is recorded as a failure and read as empty, and the caller carries
// on. The tests then fail on their own checks for an empty result instead of comparing nothing.
std::string read_page_file(std::string_view dir, std::string_view name) {
  const std::string path = std::string(dir) + "/" + std::string(name);
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string read_bridge_file(std::string_view name) { return read_page_file(VQ_WEB_BRIDGE_DIR, name); }

// The text without its // and /* */ comments, which may hold any character.
std::string without_comments(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 2) == "//") {
      // Moves to the line break, which is copied below, so the lines around a comment stay apart.
      // A comment without an end drops the rest of the text.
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
  // The match is literal, including the single spaces and the brace: the space after the name
  // keeps a longer name with the same beginning from matching, and an interface with an extends
  // clause isn't found.
  const std::string opening = "interface " + std::string(name) + " {";
  const size_t start = text.find(opening);
  if (start == std::string_view::npos) return {};
  const size_t body = start + opening.size();
  // Starts at 1 because the opening brace is already behind body. Nested objects raise and lower
  // the depth, so the brace that brings it to 0 is the interface's own. The result is a view, so
  // the text must outlive it.
  int depth = 1;
  for (size_t i = body; i < text.size(); ++i) {
    if (text[i] == '{') ++depth;
    if (text[i] == '}' && --depth == 0) return text.substr(body, i - body);
  }
  return {};
}

// Returns a view into the same text, empty when there is nothing but white space. For " ab " the
// first kept index is 1 and the last 2, a length of 2 - 1 + 1 = 2.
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
  // Goes one step past the end and pretends to find a ";" there, so a last member without a
  // separator is closed as well.
  for (size_t i = 0; i <= body.size(); ++i) {
    const char c = i < body.size() ? body[i] : ';';
    if (c == '{' || c == '[' || c == '(' || c == '<') ++depth;
    // The ">" of an arrow has no opening partner, and counting it would take the depth below 0 and
    // hide later separators. `a: [x, y]; b: () => void` gives two members: the comma lies at depth
    // 1 and the arrow is skipped.
    if (c == '}' || c == ']' || c == ')' || (c == '>' && (i == 0 || body[i - 1] != '='))) --depth;
    if (depth == 0 && (c == ';' || c == ',')) {
      // Empty pieces are dropped, so a trailing separator adds no member.
      if (auto member = trimmed(body.substr(start, i - start)); !member.empty()) out.push_back(member);
      start = i + 1;
    }
  }
  return out;
}

// A member's key without its quotes or "?", and its type.
std::pair<std::string, std::string_view> key_and_type(std::string_view member) {
  // Splits at the first colon; without one the whole member is the key and the type is empty. For
  // `'tray-host'?: boolean` the "?" has to go first, as it stands outside the quotes, and the
  // result is tray-host and boolean.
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
  // The views taken below point into this string. The names and keys are copied into the map,
  // which may outlive it.
  const std::string text = without_comments(read_bridge_file("commands.ts"));
  KeysByCommand out;
  for (std::string_view member : members(interface_body(text, "Commands"))) {
    const auto [name, entry] = key_and_type(member);
    // The command is entered before its shape is checked, so a badly written one is reported for
    // its form and still counts as having a wrapper.
    std::set<std::string>& keys = out[name];
    // The argument object is the tuple's first member; members() keeps its braces whole.
    const auto tuple = entry.starts_with('[') && entry.ends_with(']')
                           ? members(entry.substr(1, entry.size() - 2))
                           : std::vector<std::string_view>{};
    const std::string_view args = tuple.empty() ? std::string_view{} : tuple.front();
    // A command without arguments must still write `{}`, which passes here and gives an empty set
    // of keys.
    if (!args.starts_with('{') || !args.ends_with('}')) {
      ADD_FAILURE() << "commands.ts: `" << name << "` is not written as [{ arguments }, result]";
      continue;
    }
    for (std::string_view arg : members(args.substr(1, args.size() - 2)))
      keys.insert(key_and_type(arg).first);
  }
  return out;
}

// Merges the rows of both native tables into one map. A name met twice is reported, and its keys
// from both rows end up in one set.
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

// The string starts as "{", so a length above 1 means that a key has been written and a comma is
// due: "{a, b}", or "{}" for no keys.
std::string joined(const std::set<std::string>& keys) {
  std::string out = "{";
  for (const auto& key : keys) out += (out.size() > 1 ? ", " : "") + key;
  return out + "}";
}

// Checks both directions and then the list of exceptions itself, so an entry there can't outlast
// its reason.
TEST(BridgeContractTest, EveryCommandHasAWrapperWithTheNativeArgumentKeys) {
  const KeysByCommand page = page_commands();
  const KeysByCommand native = native_commands();
  // Without this stop, a renamed interface would be reported as a missing wrapper for nearly every
  // native command.
  ASSERT_FALSE(page.empty()) << "no `interface Commands` read from commands.ts";

  for (const auto& [name, keys] : page) {
    auto it = native.find(name);
    if (it == native.end()) {
      ADD_FAILURE() << "command `" << name
                    << "` has a wrapper in web/src/bridge/commands.ts but no row in a native table "
                       "(app/shell/src/app_commands.cpp, shared/desktop/src/desktop_commands.cpp)";
      continue;
    }
    // The keys are compared as sets: their order may differ, but one missing or extra on either
    // side fails.
    EXPECT_EQ(keys, it->second) << "command `" << name << "`: the page sends " << joined(keys)
                                << ", the native table reads " << joined(it->second);
  }
  // Looks for native commands that the page can't call, unless they are listed with a reason.
  for (const auto& [name, keys] : native) {
    if (page.contains(name) || kCommandsWithoutWrapper.contains(name)) continue;
    ADD_FAILURE() << "command `" << name
                  << "` is in a native table but has no wrapper in web/src/bridge/commands.ts: add one, or "
                     "list it in kCommandsWithoutWrapper with the reason";
  }
  // An exception is out of date when its command is gone or has gained a wrapper. Either must
  // fail, or the list would go on excusing nothing.
  for (const auto& [name, reason] : kCommandsWithoutWrapper) {
    EXPECT_TRUE(native.contains(name))
        << "kCommandsWithoutWrapper lists `" << name << "`, which no table has";
    EXPECT_FALSE(page.contains(name))
        << "kCommandsWithoutWrapper lists `" << name << "`, which has a wrapper";
  }
}

// Works as the command test does, but compares names alone; the payloads' types are not looked at.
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

using Json = nlohmann::ordered_json;

// The keys of an object the native side writes.
std::set<std::string> keys_of(const Json& object) {
  // Takes the top level alone. Nested records have rows of their own, so a difference is reported
  // under the record it belongs to.
  std::set<std::string> out;
  for (const auto& [key, value] : object.items()) out.insert(key);
  return out;
}

// One record of web/src/lib/types.ts and a native object holding every key it can carry.
struct RecordRow {
  const char* page;
  const char* native;  // the writer, for the message
  Json sample;
};

// One row per shared record, its sample written by the native serializer itself, so a key added
// there shows up without a change here. A sample must hold the optional keys too, or the page
// would seem to have too many.
std::vector<RecordRow> native_records() {
  const ProfileData profile = default_profiles().front();
  account::AccountStatus account;
  // One empty device, so that the DeviceInfo row has a first element to take its keys from.
  account.devices.push_back({});
  // A ready status carries the offer, a failed one the reason.
  Json update_status = update::write_update_status(update::UpdateStatus::ready({}));
  // update() adds the failed status's keys to the ready one's and overwrites the shared ones. The
  // mixed values make no real status, which does no harm, as just the keys are compared.
  update_status.update(
      update::write_update_status(update::UpdateStatus::failed(update::UpdateFailReason::kOther)));
  return {
      {"ProfileData", "serialize_profile_data", serialize_profile_data(profile)},
      {"ReaderSettings", "serialize_reader_settings", serialize_reader_settings(profile.reader)},
      {"VoiceSettings", "serialize_voice_settings", serialize_voice_settings(profile.voice)},
      {"Shortcuts", "serialize_shortcuts", serialize_shortcuts(profile.shortcuts)},
      {"Calibration", "serialize_calibration", serialize_calibration(Calibration{})},
      {"Prefs", "serialize_prefs", serialize_prefs(Prefs{})},
      {"AccountStatus", "write_account_status", account::write_account_status(account)},
      {"DeviceInfo", "write_account_status (devices)", account::write_account_status(account)["devices"][0]},
      {"LegalRef", "legal_ref_json", account::legal_ref_json({})},
      {"PrivacyStatus", "write_privacy_status", privacy::write_privacy_status({})},
      {"ReadingStats", "serialize_reading_stats", serialize_reading_stats({})},
      {"ReadingDay", "serialize_recent_days", serialize_recent_days({RecentDay{}})[0]},
      {"UpdateStatus", "write_update_status", update_status},
      {"LegalText", "write_legal_texts", account::write_legal_texts({account::LegalText{}})[0]},
      {"MonitorRecord", "serialize_monitors", serialize_monitors({Monitor{}}, 0)[0]},
      {"AiPlanRecord", "ai_plan_json", ai_plan_json(AiPlan{})},
  };
}

// types.ts: `interface <name> { key: type; ... }`; index signatures are not keys.
std::set<std::string> page_record_keys(std::string_view text, std::string_view name) {
  // Optional members count like the others, since key_and_type() removes their "?". An interface
  // that isn't found gives an empty set.
  std::set<std::string> out;
  for (std::string_view member : members(interface_body(text, name)))
    if (!member.starts_with('[')) out.insert(key_and_type(member).first);
  return out;
}

TEST(BridgeContractTest, EveryRecordThePageExchangesHasTheNativeKeys) {
  const std::string text = without_comments(read_page_file(VQ_WEB_LIB_DIR, "types.ts"));
  for (const RecordRow& row : native_records()) {
    const std::set<std::string> page = page_record_keys(text, row.page);
    // Goes on to the next record, so one missing interface doesn't hide differences in the others.
    if (page.empty()) {
      ADD_FAILURE() << "no `interface " << row.page << "` read from web/src/lib/types.ts";
      continue;
    }
    const std::set<std::string> native = keys_of(row.sample);
    EXPECT_EQ(page, native) << "record `" << row.page << "`: the keys of web/src/lib/types.ts (page) differ "
                            << "from those the native " << row.native << " writes";
  }
}

// The balanced {...} that starts at the first `opening` after `marker`; empty when there is none.
std::string_view object_literal(std::string_view text, std::string_view marker, std::string_view opening) {
  // Searches in three steps, each from where the last one ended: the marker, the opening after it,
  // then the first brace. With "return {" that brace is part of the opening itself; with
  // "Object.freeze(" it follows. If no brace is found, the loop doesn't run and the result is
  // empty. Unlike interface_body(), the result keeps its outer braces.
  size_t start = text.find(marker);
  if (start == std::string_view::npos) return {};
  start = text.find(opening, start);
  if (start == std::string_view::npos) return {};
  start = text.find('{', start);
  int depth = 0;
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] == '{') ++depth;
    if (text[i] == '}' && --depth == 0) return text.substr(start, i - start + 1);
  }
  return {};
}

// defaults.ts: the frozen constants and the literal defaultProfileData() returns, as JSON. Values are
// quoted strings, numbers, true, false, null, [] or objects of those, where `...NAME` spreads a
// constant read before.
class PageDefaults {
 public:
  // The order matters: the constants come first because the profile literal may spread them, and a
  // constant may spread one named earlier in the list.
  explicit PageDefaults(std::string text) : text_(without_comments(text)) {
    for (const char* name : {"DEFAULT_PREFS", "DEFAULT_READER", "DEFAULT_VOICE", "DEFAULT_SHORTCUTS"})
      constants_[name] = object(object_literal(text_, std::string("export const ") + name, "Object.freeze("));
    profile_data_ = object(object_literal(text_, "export function defaultProfileData(", "return {"));
  }
  // Not const, because operator[] adds a null entry for a name that was not read; a wrong name
  // thus compares as null.
  const Json& constant(const std::string& name) { return constants_[name]; }
  const Json& profile_data() const { return profile_data_; }

 private:
  // Expects the literal with its outer braces and takes them off before splitting. The members are
  // applied in written order, so a later key replaces one from an earlier spread, as in the page's
  // language: `{ ...A, x: 1 }` ends with x as 1 whatever A holds.
  Json object(std::string_view literal) {
    Json out = Json::object();
    if (literal.size() < 2) {
      ADD_FAILURE() << "defaults.ts: an object literal the test looks for is missing";
      return out;
    }
    for (std::string_view member : members(literal.substr(1, literal.size() - 2))) {
      if (member.starts_with("...")) {
        const std::string name(trimmed(member.substr(3)));
        if (!constants_.contains(name))
          ADD_FAILURE() << "defaults.ts: `..." << name << "` is not a constant read";
        out.update(constants_[name]);
        continue;
      }
      const auto [key, value] = key_and_type(member);
      // The this-> is needed: the binding named value hides the method of the same name.
      out[key] = this->value(value);
    }
    return out;
  }

  // Turns one written value into JSON, calling object() for nested literals. What it can't read is
  // recorded as a failure with the text itself, so an unsupported form in defaults.ts doesn't pass
  // unnoticed.
  Json value(std::string_view v) {
    // Strings are taken apart by hand because JSON knows no single quotes. Escapes are reported
    // and not decoded, which would otherwise compare the wrong text.
    if (v.size() >= 2 && (v.front() == '\'' || v.front() == '"') && v.back() == v.front()) {
      if (v.find('\\') != std::string_view::npos) ADD_FAILURE() << "defaults.ts: escapes are not read: " << v;
      return std::string(v.substr(1, v.size() - 2));
    }
    if (v.starts_with('{')) return object(v);
    if (v == "[]") return Json::array();
    // The false turns exceptions off, so bad text gives a discarded value to check for. The
    // primitive test also refuses arrays with contents; the empty array was handled above.
    Json parsed = Json::parse(v, nullptr, false);
    if (parsed.is_discarded() || !(parsed.is_primitive())) {
      ADD_FAILURE() << "defaults.ts: cannot read the value `" << v << "`";
      return nullptr;
    }
    return parsed;
  }

  std::string text_;
  std::map<std::string, Json> constants_;
  Json profile_data_;
};

// The reader, voice and shortcuts are compared on their own as well as inside the profile, so a
// failure names the constant, and one the profile literal doesn't spread is still checked.
TEST(BridgeContractTest, ThePagesDefaultsAreTheNativeOnes) {
  PageDefaults page(read_page_file(VQ_WEB_LIB_DIR, "defaults.ts"));
  const Json profile = serialize_profile_data(default_profiles().front());
  const struct {
    const char* page;
    const char* native;
    Json page_value;
    Json native_value;
  } rows[] = {
      {"defaultProfileData()", "default_profiles().front()", page.profile_data(), profile},
      {"DEFAULT_READER", "the default profile's reader", page.constant("DEFAULT_READER"), profile["reader"]},
      {"DEFAULT_VOICE", "the default profile's voice", page.constant("DEFAULT_VOICE"), profile["voice"]},
      {"DEFAULT_SHORTCUTS", "default_shortcuts()", page.constant("DEFAULT_SHORTCUTS"),
       serialize_shortcuts(default_shortcuts())},
      {"DEFAULT_PREFS", "Prefs{}", page.constant("DEFAULT_PREFS"), serialize_prefs(Prefs{})},
  };
  for (const auto& row : rows) {
    // Compared unordered, and numbers by value: 50 and 50.0 are the same default.
    EXPECT_EQ(nlohmann::json::parse(row.page_value.dump()), nlohmann::json::parse(row.native_value.dump()))
        << "web/src/lib/defaults.ts " << row.page << " (first) differs from the native " << row.native;
  }
}

}  // namespace
}  // namespace vq::app
