/*
 * Answers the REST calls: remote procedures, table reads, inserts and the account update, with
 * PostgREST-style error codes. Each entry point takes mutex_, has bearer check the token and keeps
 * the lock until it returns. Ownership is decided by the account id in the token, and ids sent in
 * a request are matched against it. Procedure and table names are compared with fixed lists, and
 * an unknown one gives 404. The methods that build replies take no lock themselves and rely on
 * their caller's.
 */
#include <string>

#include "service_internal.h"

namespace vq::account_service {
namespace {

// An account deletion needs an e-mailed code verified this recently.
constexpr long kReauthSeconds = 600;

}  // namespace

// ---- REST interface ----------------------------------------------------------------------------

// Call with mutex_ held.
std::optional<Claims> Service::bearer(const httplib::Request& req) {
  // A missing header reads as an empty string and fails the prefix test like another scheme would.
  // "Bearer " has seven characters, so the token starts at index 7.
  std::string header = req.get_header_value("authorization");
  if (!header.starts_with("Bearer ")) return std::nullopt;
  return verify_jwt(header.substr(7));
}

json Service::account_record(const std::string& account_id, const json& args) {
  auto account =
      db_.query("SELECT language, analytics_id, age_confirmed FROM accounts WHERE id = ?", {account_id});
  json pending = json::array();
  // A document is pending when it is current and this account has no acceptance for its id, so a
  // newly current one stays listed until it is accepted.
  for (const auto& row :
       db_.query("SELECT d.id, d.kind, d.version, d.language, d.title FROM legal_documents d "
                 "WHERE d.current = 1 AND NOT EXISTS (SELECT 1 FROM legal_acceptances a "
                 "WHERE a.account_id = ? AND a.document_id = d.id) ORDER BY d.seq",
                 {account_id})) {
    pending.push_back({{"id", text(row, 0)},
                       {"kind", text(row, 1)},
                       {"version", text(row, 2)},
                       {"language", text(row, 3)},
                       {"title", text(row, 4)}});
  }
  auto notice = db_.query("SELECT version FROM legal_documents WHERE kind = 'privacy' AND current = 1");
  std::string app = str_member(args, "p_app");
  auto policy = db_.query("SELECT min_version, blocked_versions FROM app_policy WHERE app = ?", {app});
  // An app without a policy row blocks nothing and gets min_version 0.0.0. Stored text that does
  // not parse becomes a discarded value, which fails is_array, so the client gets an array in
  // every case.
  json blocked = policy.empty() ? json::array() : json::parse(text(policy[0], 1), nullptr, false);
  if (!blocked.is_array()) blocked = json::array();
  bool revoked = false;
  // Stays false when no device id is sent, when the id is unknown and when it belongs to another
  // account.
  if (auto device = opt_member(args, "p_device_id")) {
    revoked = !db_.query("SELECT 1 FROM devices WHERE id = ? AND account_id = ? AND revoked_at IS NOT NULL",
                         {*device, account_id})
                   .empty();
  }
  return {{"language", text(account[0], 0)},
          {"analytics_id", text(account[0], 1)},
          {"pending_legal", pending},
          {"notice_version", notice.empty() ? json(nullptr) : json(text(notice[0], 0))},
          {"age_required", text(account[0], 2) != "1"},
          {"min_version", policy.empty() ? std::string("0.0.0") : text(policy[0], 0)},
          {"blocked_versions", blocked},
          {"device_revoked", revoked}};
}

// Reads by position, so a query that feeds it must select id, kind, version, title and body in
// that order. The pending list above has language in fourth place and cannot use it.
json Service::legal_text_row(const Row& row) {
  return {{"id", text(row, 0)},
          {"kind", text(row, 1)},
          {"version", text(row, 2)},
          {"title", text(row, 3)},
          {"body", text(row, 4)}};
}

void Service::rpc(const httplib::Request& req, httplib::Response& res) {
  std::string name = req.matches[1];
  auto args = json_body(req);
  if (!args || !args->is_object()) return send_error(res, 400, "invalid JSON body", "PGRST102");
  // Taken before bearer, which needs it, and held to the end, so no other request changes rows
  // between a check and the write that follows.
  std::lock_guard lock(mutex_);
  auto claims = bearer(req);
  if (!claims) return send_error(res, 401, "JWT expired", "PGRST301");
  const std::string& account_id = claims->sub;
  std::string now = iso_time(now_micros());

  if (name == "account_state") return send_json(res, 200, account_record(account_id, *args));
  if (name == "register_device") {
    std::string app = str_member(*args, "p_app");
    std::string device_name = str_member(*args, "p_name");
    std::string os = str_member(*args, "p_os");
    std::string version = str_member(*args, "p_version");
    if (app.empty() || device_name.empty() || os.empty() || version.empty())
      return send_error(res, 400, "missing device details", "22023");
    auto session_id = opt_member(*args, "p_auth_session_id");
    // A known device keeps its id and is refreshed. An id that is unknown or belongs to another
    // account falls through and is registered under a new one, so the client has to keep the id
    // from the reply.
    if (auto device = opt_member(*args, "p_device_id")) {
      auto rows =
          db_.query("SELECT revoked_at FROM devices WHERE id = ? AND account_id = ?", {*device, account_id});
      if (!rows.empty()) {
        // revoked_at is null for an active device. Refusing here keeps a revoked one from coming
        // back under its old id.
        if (rows[0][0]) return send_error(res, 403, "device_revoked", "P0001");
        // A missing p_auth_session_id writes null over the stored session. The app column is left
        // as first registered.
        db_.query(
            "UPDATE devices SET name = ?, os = ?, app_version = ?, session_id = ?, last_seen_at = ? "
            "WHERE id = ?",
            {device_name, os, version, session_id ? SqlValue(*session_id) : SqlValue(nullptr), now, *device});
        return send_json(res, 200, *device);
      }
    }
    std::string id = new_uuid();
    db_.query(
        "INSERT INTO devices(id, account_id, app, name, os, app_version, session_id, last_seen_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {id, account_id, app, device_name, os, version,
         session_id ? SqlValue(*session_id) : SqlValue(nullptr), now});
    return send_json(res, 200, id);
  }
  if (name == "current_legal_texts") {
    json out = json::array();
    for (const auto& row : db_.query("SELECT id, kind, version, title, body FROM legal_documents "
                                     "WHERE current = 1 ORDER BY seq"))
      out.push_back(legal_text_row(row));
    return send_json(res, 200, out);
  }
  if (name == "accept_legal") {
    auto ids = args->find("p_document_ids");
    auto age = args->find("p_age_confirmed");
    if (ids == args->end() || !ids->is_array() || age == args->end() || !age->is_boolean())
      return send_error(res, 400, "p_document_ids and p_age_confirmed are required", "22023");
    auto account = db_.query("SELECT age_confirmed FROM accounts WHERE id = ?", {account_id});
    // An earlier confirmation counts: with 1 stored for the account, p_age_confirmed = false is
    // accepted, and the acceptance row records 0 while the account keeps its 1.
    bool confirmed = age->get<bool>() || text(account[0], 0) == "1";
    if (!confirmed) return send_error(res, 400, "age confirmation required", "age_required");
    // The ids are all checked before the first is stored, so one unknown id leaves no partial
    // acceptance. An empty list passes and can still record the age.
    for (const auto& id : *ids) {
      if (!id.is_string() ||
          db_.query("SELECT 1 FROM legal_documents WHERE id = ?", {id.get<std::string>()}).empty())
        return send_error(res, 400, "unknown document", "22023");
    }
    for (const auto& id : *ids)
      db_.query(
          "INSERT OR REPLACE INTO legal_acceptances(account_id, document_id, age_confirmed, accepted_at) "
          "VALUES (?, ?, ?, ?)",
          {account_id, id.get<std::string>(), static_cast<int64_t>(age->get<bool>()), now});
    if (age->get<bool>()) db_.query("UPDATE accounts SET age_confirmed = 1 WHERE id = ?", {account_id});
    res.status = 204;
    return;
  }
  if (name == "revoke_device") {
    std::string device = str_member(*args, "p_device_id");
    db_.query("UPDATE devices SET revoked_at = ? WHERE id = ? AND account_id = ? AND revoked_at IS NULL",
              {now, device, account_id});
    // Zero changed rows means the id is unknown, belongs to another account or was revoked before;
    // all three get the same answer. No other write may come between the UPDATE and this count.
    if (db_.changes() == 0) return send_error(res, 400, "unknown device", "22023");
    res.status = 204;
    return;
  }
  if (name == "revoke_other_devices") {
    std::string keep = str_member(*args, "p_keep_device_id");
    // Devices already revoked keep their first time. Having nothing to revoke is no error, so a
    // repeated call gives 204 again.
    db_.query("UPDATE devices SET revoked_at = ? WHERE account_id = ? AND id <> ? AND revoked_at IS NULL",
              {now, account_id, keep});
    res.status = 204;
    return;
  }
  if (name == "export_account_data") return send_json(res, 200, export_data(account_id, now));
  if (name == "delete_my_account") {
    auto verified = db_.query("SELECT verified_at FROM reauth WHERE account_id = ?", {account_id});
    // verified_at is in seconds. With a code verified at 1000, a call at 1600 passes because 600
    // is not above 600, and one at 1601 is refused. The empty test comes first because there may
    // be no row to read.
    if (verified.empty() || now_seconds() - std::stoll(text(verified[0], 0)) > kReauthSeconds)
      return send_error(res, 401, "reauth_required", "reauth_required");
    // Replies go before feedback because they are found through it, and the account goes last,
    // after the rows that carry its id. Sessions are marked revoked, not deleted. Each statement
    // has exactly one placeholder, so one parameter list serves them all.
    for (const char* sql :
         {"DELETE FROM devices WHERE account_id = ?", "DELETE FROM legal_acceptances WHERE account_id = ?",
          "DELETE FROM consents WHERE account_id = ?",
          "DELETE FROM feedback_replies WHERE feedback_id IN (SELECT id FROM feedback WHERE account_id = "
          "?)",
          "DELETE FROM feedback WHERE account_id = ?", "UPDATE sessions SET revoked = 1 WHERE account_id = ?",
          "DELETE FROM reauth WHERE account_id = ?", "DELETE FROM accounts WHERE id = ?"})
      db_.query(sql, {account_id});
    res.status = 204;
    return;
  }
  if (name == "current_notices") {
    json out = json::array();
    // Notices do not depend on the account. One without a link shows null, not an empty string.
    for (const auto& row :
         db_.query("SELECT id, kind, title, body, link, visible_from FROM notices ORDER BY seq"))
      out.push_back({{"id", text(row, 0)},
                     {"kind", text(row, 1)},
                     {"title", text(row, 2)},
                     {"body", text(row, 3)},
                     {"link", nullable(row[4])},
                     {"visibleFrom", text(row, 5)}});
    return send_json(res, 200, out);
  }
  send_error(res, 404, "Could not find the function public." + name, "PGRST202");
}

json Service::export_data(const std::string& account_id, const std::string& now) {
  auto account = db_.query("SELECT id, email, language, provider FROM accounts WHERE id = ?", {account_id});
  json devices = json::array();
  // Revoked devices are included, with their time in revoked_at, whereas the devices read in
  // select leaves them out.
  for (const auto& row : db_.query(
           "SELECT id, name, os, app_version, last_seen_at, revoked_at FROM devices WHERE account_id = ?",
           {account_id}))
    devices.push_back({{"id", text(row, 0)},
                       {"name", text(row, 1)},
                       {"os", text(row, 2)},
                       {"app_version", text(row, 3)},
                       {"last_seen_at", text(row, 4)},
                       {"revoked_at", nullable(row[5])}});
  json consents = json::array();
  for (const auto& row : db_.query("SELECT purpose, granted, notice_version, created_at FROM consents "
                                   "WHERE account_id = ? ORDER BY seq",
                                   {account_id}))
    consents.push_back({{"purpose", text(row, 0)},
                        {"granted", text(row, 1) == "1"},
                        {"notice_version", text(row, 2)},
                        {"created_at", text(row, 3)}});
  return {{"exported_at", now},
          {"account",
           {{"id", text(account[0], 0)},
            {"email", text(account[0], 1)},
            {"language", text(account[0], 2)},
            {"provider", text(account[0], 3)}}},
          {"devices", devices},
          {"consents", consents}};
}

void Service::select(const httplib::Request& req, httplib::Response& res) {
  std::string table = req.matches[1];
  std::lock_guard lock(mutex_);
  auto claims = bearer(req);
  if (!claims) return send_error(res, 401, "JWT expired", "PGRST301");
  const std::string& account_id = claims->sub;
  json out = json::array();
  if (table == "devices") {
    // Without a filter this is an empty string, which register_device refuses as an app, so no
    // device registered there matches.
    std::string app = eq_filter(req, "app").value_or("");
    for (const auto& row : db_.query("SELECT id, name, os, app_version, last_seen_at FROM devices "
                                     "WHERE account_id = ? AND app = ? AND revoked_at IS NULL "
                                     "ORDER BY last_seen_at DESC",
                                     {account_id, app}))
      out.push_back({{"id", text(row, 0)},
                     {"name", text(row, 1)},
                     {"os", text(row, 2)},
                     {"app_version", text(row, 3)},
                     {"last_seen_at", text(row, 4)}});
    return send_json(res, 200, out);
  }
  if (table == "legal_documents") {
    std::string filter = req.has_param("id") ? req.get_param_value("id") : "";
    if (!filter.starts_with("in.(") || !filter.ends_with(")"))
      return send_error(res, 400, "an id filter is required", "PGRST100");
    // "in.(a,b)" has 8 characters, so 3 are kept from index 4: "a,b". The shortest text that
    // passes the test above is "in.()", so size - 5 cannot wrap around.
    std::string list = filter.substr(4, filter.size() - 5);
    size_t start = 0;
    // For "a,b" the first pass finds the comma at 1 and reads "a"; the second starts at 2, finds
    // none, reads "b" and stops. After a trailing comma start equals the size, which substr
    // allows, giving an empty id.
    while (start <= list.size()) {
      size_t comma = list.find(',', start);
      std::string id = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      auto rows = db_.query("SELECT id, kind, version, title, body FROM legal_documents WHERE id = ?", {id});
      // Unknown ids are skipped without an error, and the others keep the order of the request.
      if (!rows.empty()) out.push_back(legal_text_row(rows[0]));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    return send_json(res, 200, out);
  }
  if (table == "consents") {
    // No filter means the caller's own rows. A filter for another account gives an empty list, not
    // an error.
    if (eq_filter(req, "account_id").value_or(account_id) != account_id) return send_json(res, 200, out);
    for (const auto& row : db_.query("SELECT purpose, granted FROM consents WHERE account_id = ? "
                                     "ORDER BY seq DESC LIMIT 100",
                                     {account_id}))
      out.push_back({{"purpose", text(row, 0)}, {"granted", text(row, 1) == "1"}});
    return send_json(res, 200, out);
  }
  if (table == "feedback") {
    for (const auto& row : db_.query("SELECT id, category, body, status, created_at FROM feedback "
                                     "WHERE account_id = ? ORDER BY seq DESC LIMIT 50",
                                     {account_id})) {
      json replies = json::array();
      // query has already copied the outer rows, so another one can run inside the loop. Threads
      // are listed by falling seq, replies by rising seq.
      for (const auto& reply : db_.query("SELECT id, author_type, body, created_at FROM feedback_replies "
                                         "WHERE feedback_id = ? ORDER BY seq",
                                         {text(row, 0)}))
        replies.push_back({{"id", text(reply, 0)},
                           {"author_type", text(reply, 1)},
                           {"body", text(reply, 2)},
                           {"created_at", text(reply, 3)}});
      out.push_back({{"id", text(row, 0)},
                     {"category", text(row, 1)},
                     {"body", text(row, 2)},
                     {"status", text(row, 3)},
                     {"created_at", text(row, 4)},
                     {"feedback_replies", replies}});
    }
    return send_json(res, 200, out);
  }
  send_error(res, 404, "relation \"public." + table + "\" does not exist", "42P01");
}

void Service::insert(const httplib::Request& req, httplib::Response& res) {
  std::string table = req.matches[1];
  auto body = json_body(req);
  if (!body || !(body->is_object() || body->is_array()))
    return send_error(res, 400, "invalid JSON body", "PGRST102");
  // A single object is wrapped so that the code below deals with arrays only. An empty array for a
  // known table stores nothing and still gives 201.
  json rows = body->is_array() ? *body : json::array({*body});
  std::lock_guard lock(mutex_);
  auto claims = bearer(req);
  if (!claims) return send_error(res, 401, "JWT expired", "PGRST301");
  const std::string& account_id = claims->sub;
  std::string now = iso_time(now_micros());
  if (table == "consents") {
    for (const auto& row : rows) {
      // contains comes before row["granted"] because operator[] on a const value must not be given
      // a missing key. An element that is not an object fails too, as str_member returns an empty
      // string for it.
      if (str_member(row, "account_id") != account_id || !row.contains("granted") ||
          !row["granted"].is_boolean() || str_member(row, "purpose").empty() ||
          str_member(row, "notice_version").empty())
        return send_error(res, 403, "new row violates row-level security policy for table \"consents\"",
                          "42501");
    }
    // A second pass, so a row that fails the checks above means none are stored. Rows are added
    // without replacing earlier answers.
    for (const auto& row : rows) {
      auto device = opt_member(row, "device_id");
      db_.query(
          "INSERT INTO consents(account_id, device_id, granted, notice_version, purpose, created_at) "
          "VALUES (?, ?, ?, ?, ?, ?)",
          {account_id, device ? SqlValue(*device) : SqlValue(nullptr),
           static_cast<int64_t>(row["granted"].get<bool>()), str_member(row, "notice_version"),
           str_member(row, "purpose"), now});
    }
    res.status = 201;
    return;
  }
  if (table == "feedback") {
    for (const auto& row : rows) {
      if (str_member(row, "account_id") != account_id || str_member(row, "body").empty() ||
          str_member(row, "category").empty() || str_member(row, "app").empty())
        return send_error(res, 403, "new row violates row-level security policy for table \"feedback\"",
                          "42501");
      // The id is made here and one sent in the row is ignored. A missing app_version or os is
      // stored as an empty string.
      db_.query(
          "INSERT INTO feedback(id, account_id, app, app_version, body, category, os, created_at) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
          {new_uuid(), account_id, str_member(row, "app"), str_member(row, "app_version"),
           str_member(row, "body"), str_member(row, "category"), str_member(row, "os"), now});
    }
    res.status = 201;
    return;
  }
  if (table == "feedback_replies") {
    for (const auto& row : rows) {
      std::string feedback_id = str_member(row, "feedback_id");
      // The thread must belong to the caller. Case is ignored, so a uuid sent in capitals still
      // finds its thread.
      bool owned = !db_.query("SELECT 1 FROM feedback WHERE lower(id) = lower(?) AND account_id = ?",
                              {feedback_id, account_id})
                        .empty();
      if (!owned || str_member(row, "author_id") != account_id ||
          str_member(row, "author_type") != "person" || str_member(row, "body").empty())
        return send_error(
            res, 403, "new row violates row-level security policy for table \"feedback_replies\"", "42501");
      // Fetches the id as stored: with "ab12" stored and "AB12" sent, the reply gets "ab12",
      // because the feedback read in select compares feedback_id exactly. The ownership check has
      // already matched this id, so thread[0] exists.
      auto thread = db_.query("SELECT id FROM feedback WHERE lower(id) = lower(?)", {feedback_id});
      db_.query(
          "INSERT INTO feedback_replies(id, feedback_id, author_id, author_type, body, created_at) "
          "VALUES (?, ?, ?, 'person', ?, ?)",
          {new_uuid(), text(thread[0], 0), account_id, str_member(row, "body"), now});
    }
    res.status = 201;
    return;
  }
  send_error(res, 404, "relation \"public." + table + "\" does not exist", "42P01");
}

void Service::patch_account(const httplib::Request& req, httplib::Response& res) {
  auto body = json_body(req);
  std::lock_guard lock(mutex_);
  auto claims = bearer(req);
  if (!claims) return send_error(res, 401, "JWT expired", "PGRST301");
  // A missing filter is none, which differs from any id, so the request must name the caller's own
  // account.
  if (eq_filter(req, "id") != claims->sub) return send_error(res, 403, "permission denied", "42501");
  // A missing or malformed body leaves this empty, and it is then refused as an invalid language.
  // Other members of the body are ignored.
  std::string language = body ? str_member(*body, "language") : "";
  if (language != "es" && language != "en") return send_error(res, 400, "invalid language", "23514");
  db_.query("UPDATE accounts SET language = ? WHERE id = ?", {language, claims->sub});
  res.status = 204;
}

}  // namespace vq::account_service
