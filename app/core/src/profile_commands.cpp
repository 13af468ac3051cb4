/*
 * Handles the profile and preference commands. A handler checks its arguments, settles which user
 * it acts for, and then does its database work inside with_connection. Profile commands require a
 * signed-in user, while preferences fall back to kLocalUser. PrefsReaders links the two preference
 * commands: a window can save only after it has read the preferences of the same user.
 */
#include "vq/app_core/profile_commands.h"

#include <array>

#include "vq/app_core/profile_store.h"
#include "vq/base/diag.h"

namespace vq::app {
namespace {

using Json = nlohmann::ordered_json;

// Whatever made current_user fail, the caller sees the sign-in error.
Result<std::string> signed_in_user(const LibraryAccess& library) {
  auto user = library.current_user();
  if (!user) return unexpected(ErrorCode::kUnavailable, std::string(kSignInRequired));
  return std::move(*user);
}

// Any failure of current_user selects the local user, so preferences work without an account.
std::string prefs_user(const LibraryAccess& library) {
  auto user = library.current_user();
  return user ? std::move(*user) : std::string(kLocalUser);
}

// Wraps a store step that answers nothing into a command answering null.
template <class F>
CommandResult answer_null(F&& step) {
  auto done = step();
  if (!done) return std::move(done).error();
  return Json(nullptr);
}

// Elements are read before the length is known to be right: three strings and a fourth item give a
// length error, but a number in first place gives a type error whatever the length. Two strings
// fail only at the check after the loop.
Result<std::array<std::string, 3>> read_three_names(const json::Value& v) {
  constexpr std::string_view kExpected = "an array of length 3";
  if (!v.is_array()) return json::invalid_type(v, kExpected);
  const auto& items = v.items();
  std::array<std::string, 3> names;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i >= names.size()) return json::invalid_length(items.size(), "fewer elements in array");
    VQ_TRY(names[i], json::read_string(items[i]));
  }
  if (items.size() < names.size()) return json::invalid_length(items.size(), kExpected);
  return names;
}

Json profile_json(const StoredProfile& p) {
  Json out = Json::object();
  out["id"] = p.id;
  out["name"] = p.name;
  out["data"] = serialize_profile_data(p.data);
  return out;
}

}  // namespace

// Compares before overwriting, because afterwards the two would be equal. From none to "a" and
// from "a" to "b" return true; "a" again returns false, and so does a sign-out, which still clears
// current.
bool replace_user(std::optional<std::string>& current, const std::optional<std::string>& reported) {
  bool adopt = reported.has_value() && current != reported;
  current = reported;
  return adopt;
}

CommandResult profiles_list(const LibraryAccess& library, const CommandArgs&) {
  VQ_TRY(std::string user, signed_in_user(library));
  return library.with_connection([&](sqlite3* db) -> CommandResult {
    VQ_TRY(auto profiles, list_profiles(db, user));
    Json out = Json::array();
    for (const auto& p : profiles) out.push_back(profile_json(p));
    return out;
  });
}

// Arguments are read before the user is looked up, so a malformed call reports its bad argument
// even when nobody is signed in. The answer is the new profile's id.
CommandResult profile_create(const LibraryAccess& library, const CommandArgs& args) {
  VQ_TRY(std::string name, args.required("name", json::read_string));
  VQ_TRY(ProfileData data, read_profile_data_arg(args));
  VQ_TRY(std::string user, signed_in_user(library));
  return library.with_connection([&](sqlite3* db) -> CommandResult {
    VQ_TRY(int64_t id, create_profile(db, user, name, data));
    return Json(id);
  });
}

CommandResult profile_update(const LibraryAccess& library, const CommandArgs& args) {
  VQ_TRY(int64_t id, args.required("id", json::read_integer<int64_t>));
  VQ_TRY(ProfileData data, read_profile_data_arg(args));
  VQ_TRY(std::string user, signed_in_user(library));
  // The user goes to the store along with the id, so the id alone does not decide which profile is
  // meant. Success answers null.
  return library.with_connection(
      [&](sqlite3* db) { return answer_null([&] { return update_profile(db, user, id, data); }); });
}

CommandResult profile_rename(const LibraryAccess& library, const CommandArgs& args) {
  VQ_TRY(int64_t id, args.required("id", json::read_integer<int64_t>));
  VQ_TRY(std::string name, args.required("name", json::read_string));
  VQ_TRY(std::string user, signed_in_user(library));
  return library.with_connection(
      [&](sqlite3* db) { return answer_null([&] { return rename_profile(db, user, id, name); }); });
}

CommandResult profile_delete(const LibraryAccess& library, const CommandArgs& args) {
  VQ_TRY(int64_t id, args.required("id", json::read_integer<int64_t>));
  VQ_TRY(std::string user, signed_in_user(library));
  return library.with_connection(
      [&](sqlite3* db) { return answer_null([&] { return delete_profile(db, user, id); }); });
}

CommandResult profile_duplicate(const LibraryAccess& library, const CommandArgs& args) {
  VQ_TRY(int64_t id, args.required("id", json::read_integer<int64_t>));
  VQ_TRY(std::string prefix, args.required("prefix", json::read_string));
  VQ_TRY(std::string user, signed_in_user(library));
  return library.with_connection([&](sqlite3* db) -> CommandResult {
    VQ_TRY(int64_t copy, duplicate_profile(db, user, id, prefix));
    return Json(copy);
  });
}

// Answers with the boolean from seed_profiles, so the caller can tell whether it created anything.
CommandResult profiles_seed(const LibraryAccess& library, const CommandArgs& args) {
  VQ_TRY(auto names, args.required("names", read_three_names));
  VQ_TRY(std::string user, signed_in_user(library));
  return library.with_connection([&](sqlite3* db) -> CommandResult {
    VQ_TRY(bool created, seed_profiles(db, user, names));
    return Json(created);
  });
}

// Keeps one user per window: a later read under another user replaces the earlier one, which ends
// that window's right to save for the former user.
void PrefsReaders::note(std::string_view window, std::string_view user) {
  std::lock_guard lock(mutex_);
  auto it = users_.find(window);
  if (it == users_.end()) {
    users_.emplace(std::string(window), std::string(user));
  } else {
    it->second.assign(user);
  }
}

bool PrefsReaders::read_for(std::string_view window, std::string_view user) const {
  std::lock_guard lock(mutex_);
  auto it = users_.find(window);
  return it != users_.end() && it->second == user;
}

CommandResult prefs_get(const LibraryAccess& library, PrefsReaders& readers, std::string_view window,
                        const CommandArgs&) {
  std::string user = prefs_user(library);
  return library.with_connection([&](sqlite3* db) -> CommandResult {
    VQ_TRY(Prefs prefs, read_prefs(db, user));
    // Noted only after a successful read, so a window whose read failed cannot go on to overwrite
    // preferences it never received.
    readers.note(window, user);
    return serialize_prefs(prefs);
  });
}

CommandResult prefs_set(const LibraryAccess& library, const PrefsReaders& readers, std::string_view window,
                        const CommandArgs& args) {
  VQ_TRY(Prefs prefs, args.required("prefs", read_prefs_json));
  std::string user = prefs_user(library);
  return library.with_connection([&](sqlite3* db) -> CommandResult {
    // The user is looked up afresh for each save. If a window read as the local user and "u1" has
    // signed in since, the save is refused until the window calls prefs_get again; otherwise it
    // would write one user's choices over another's.
    if (!readers.read_for(window, user)) return Error(ErrorCode::kFailed, std::string(kPrefsNotRead));
    return answer_null([&] { return store_prefs(db, user, prefs); });
  });
}

// with_connection carries only a CommandResult, so the preferences leave through the captured
// optional and the callback answers null. The final dereference counts on the callback having run
// whenever with_connection succeeds.
Result<Prefs> load_current_prefs(const LibraryAccess& library) {
  std::string user = prefs_user(library);
  std::optional<Prefs> prefs;
  VQ_TRY_VOID(library.with_connection([&](sqlite3* db) -> CommandResult {
    VQ_TRY(prefs, read_prefs(db, user));
    return Json(nullptr);
  }));
  return std::move(*prefs);
}

// The user is switched before local data is adopted, and a failed switch stops there. A failed
// adoption is only logged and leaves the new user in place.
void on_account_user_changed(const LibraryAccess& library, const std::optional<std::string>& user_id) {
  if (!library.set_user(user_id)) return;
  auto adopted = library.with_connection([&](sqlite3* db) -> CommandResult {
    VQ_TRY_VOID(adopt_local_data(db, *user_id));
    return Json(nullptr);
  });
  if (!adopted) diag::log("library", "could not adopt local data");
}

}  // namespace vq::app
