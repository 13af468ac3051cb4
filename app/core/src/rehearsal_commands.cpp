/*
 * Answers the rehearsal commands by joining arguments, the signed-in user and the database store.
 * Each handler reads its arguments first, then with_user_connection finds the user and runs the
 * handler's step with the connection, and the step's result is turned into JSON. A failure at any
 * stage returns at once as the command's error. Analysis of a recording also needs the script's
 * text, which reaches it through a loader bound to the same connection.
 */
#include "vq/app_core/rehearsal_commands.h"

#include "vq/app_core/rehearsal_store.h"

namespace vq::app {

namespace {

using Json = nlohmann::ordered_json;

// Copies the user, then runs `step(db, user)` under the connection lock.
template <class F>
CommandResult with_user_connection(const RehearsalServices& s, F&& step) {
  // The user is looked up before the connection is requested, so a signed-out caller gets
  // kUnavailable without the step running.
  auto user = s.library.current_user();
  if (!user) return Error(ErrorCode::kUnavailable, std::string(kSignInRequired));
  return s.library.with_connection([&](sqlite3* db) -> CommandResult { return step(db, *user); });
}

template <class T>
Json array_json(const std::vector<T>& items) {
  Json a = Json::array();
  // The element type picks the to_json overload. An empty vector gives [] and not null.
  for (const auto& item : items) a.push_back(to_json(item));
  return a;
}

// The loader holds a reference to s and the raw db pointer, so it may only be used while the step
// that made it is running. Keeping it longer would use the connection outside its lock.
ScriptTextLoader bind_loader(const RehearsalServices& s, sqlite3* db) {
  return [&s, db](int64_t script_id) -> Result<std::string> {
    // With no loader configured, the script counts as unavailable; calling an unset function would
    // throw instead.
    if (!s.load_script_text) return Error(ErrorCode::kUnavailable, "script not found");
    return s.load_script_text(db, script_id);
  };
}

}  // namespace

// Each reading is analysed afresh on every call, so the cost grows with the number of rehearsals
// of the script. The summaries keep the order of the ids, newest first. One failed analysis fails
// the whole list.
Result<std::vector<ReadingSummary>> script_rehearsals(sqlite3* db, std::string_view user_id,
                                                      int64_t script_id,
                                                      const ScriptTextLoader& load_script_text) {
  if (script_id < 1) return unexpected(ErrorCode::kInvalidInput, std::string(kInvalidId));
  VQ_TRY(auto rows, script_rehearsal_ids(db, user_id, script_id));
  std::vector<ReadingSummary> out;
  for (const auto& [id, created_at] : rows) {
    VQ_TRY(CoachReport report, analyse_rehearsal(db, user_id, id, load_script_text));
    // For skipped and repeated the number is how many parts were found, not how many words they
    // hold. The last field is true only when the status is kMatched.
    out.push_back({id, created_at, report.duration_secs, report.average_wpm, report.fillers_total,
                   report.skipped.size(), report.repeated.size(), report.script == ScriptStatus::kMatched});
  }
  return out;
}

// The switch and the list are read in one step, under a single hold of the connection.
CommandResult rehearsal_settings(const RehearsalServices& s, const CommandArgs&) {
  return with_user_connection(s, [](sqlite3* db, const std::string& user) -> CommandResult {
    VQ_TRY(bool enabled, rehearsal_enabled(db, user));
    VQ_TRY(auto items, list_rehearsals(db, user));
    Json j = Json::object();
    j["enabled"] = enabled;
    j["items"] = array_json(items);
    return j;
  });
}

// The argument is checked before the sign-in, so a missing or wrong "enabled" is reported even
// when nobody is signed in.
CommandResult rehearsal_set_enabled(const RehearsalServices& s, const CommandArgs& args) {
  VQ_TRY(bool enabled, args.required("enabled", json::read_bool));
  return with_user_connection(s, [enabled](sqlite3* db, const std::string& user) -> CommandResult {
    VQ_TRY_VOID(set_rehearsal_enabled(db, user, enabled));
    return Json(nullptr);
  });
}

CommandResult rehearsal_list(const RehearsalServices& s, const CommandArgs&) {
  return with_user_connection(s, [](sqlite3* db, const std::string& user) -> CommandResult {
    VQ_TRY(auto items, list_rehearsals(db, user));
    return array_json(items);
  });
}

CommandResult rehearsal_get(const RehearsalServices& s, const CommandArgs& args) {
  VQ_TRY(int64_t id, args.required("id", json::read_integer<int64_t>));
  return with_user_connection(s, [id](sqlite3* db, const std::string& user) -> CommandResult {
    VQ_TRY(auto detail, get_rehearsal(db, user, id));
    return to_json(detail);
  });
}

CommandResult rehearsal_feedback(const RehearsalServices& s, const CommandArgs& args) {
  VQ_TRY(int64_t id, args.required("id", json::read_integer<int64_t>));
  // s is captured by reference because the loader needs it; this relies on with_connection running
  // the step before it returns.
  return with_user_connection(s, [&s, id](sqlite3* db, const std::string& user) -> CommandResult {
    VQ_TRY(auto report, analyse_rehearsal(db, user, id, bind_loader(s, db)));
    return to_json(report);
  });
}

CommandResult script_readings(const RehearsalServices& s, const CommandArgs& args) {
  VQ_TRY(int64_t script_id, args.required("scriptId", json::read_integer<int64_t>));
  return with_user_connection(s, [&s, script_id](sqlite3* db, const std::string& user) -> CommandResult {
    VQ_TRY(auto items, script_rehearsals(db, user, script_id, bind_loader(s, db)));
    return array_json(items);
  });
}

CommandResult reading_counts(const RehearsalServices& s, const CommandArgs&) {
  return with_user_connection(s, [](sqlite3* db, const std::string& user) -> CommandResult {
    VQ_TRY(auto items, rehearsal_counts(db, user));
    return array_json(items);
  });
}

// Deleting an id that does not exist, or that belongs to another user, passes on the store's
// not-found error. Success answers null.
CommandResult rehearsal_delete(const RehearsalServices& s, const CommandArgs& args) {
  VQ_TRY(int64_t id, args.required("id", json::read_integer<int64_t>));
  return with_user_connection(s, [id](sqlite3* db, const std::string& user) -> CommandResult {
    VQ_TRY_VOID(delete_rehearsal(db, user, id));
    return Json(nullptr);
  });
}

// Answers with the number of rows removed; having none to remove is a success with 0.
CommandResult rehearsal_delete_all(const RehearsalServices& s, const CommandArgs&) {
  return with_user_connection(s, [](sqlite3* db, const std::string& user) -> CommandResult {
    VQ_TRY(uint64_t n, delete_all_rehearsals(db, user));
    return Json(n);
  });
}

}  // namespace vq::app
