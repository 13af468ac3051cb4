/*
 * Adds the /_test/ routes through which a test steers the running service: it queues faults, reads
 * the request log and changes stored state that the ordinary interface leaves to staff or to time.
 * Each handler takes mutex_ before it touches shared members, after any body has been parsed,
 * because ordinary requests use the same data at the same time. The handlers capture this, so the
 * Service must outlive the server they are installed on. Changes to rows that do not exist mostly
 * succeed silently with 204, so a test should not read that status as proof of a match.
 */
#include <string>
#include <utility>

#include "service_internal.h"

namespace vq::account_service {

// ---- Test control ------------------------------------------------------------------------------

void Service::install_test_control(httplib::Server& server) {
  server.Post("/_test/fail", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = json_body(req);
    if (!body || !body->is_object()) return send_error(res, 400, "invalid fault");
    Fault f;
    f.method = str_member(*body, "method");
    f.path = str_member(*body, "path");
    // The type of each default decides the type that is read, hence 0L and size_t{0}. Left out,
    // the fields give a fault with no reply of its own, no delay and no end until the faults are
    // cleared.
    f.status = body->value("status", 0);
    f.body = body->value("body", std::string());
    f.delay_ms = body->value("delay_ms", 0L);
    f.cut_off = body->value("cut_off", false);
    f.pad_to = body->value("pad_to", size_t{0});
    f.times = body->value("times", -1);
    std::lock_guard lock(mutex_);
    // Faults add up in the order they were posted; a new one does not replace an earlier one for
    // the same path.
    faults_.push_back(std::move(f));
    res.status = 204;
  });
  server.Post("/_test/clear_faults", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    faults_.clear();
    res.status = 204;
  });
  server.Get("/_test/requests", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    send_json(res, 200, json(requests_));
  });
  server.Post("/_test/clear_requests", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    requests_.clear();
    res.status = 204;
  });
  server.Post("/_test/policy", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = json_body(req);
    if (!body || !body->is_object()) return send_error(res, 400, "invalid policy");
    json blocked = body->value("blocked_versions", json::array());
    std::lock_guard lock(mutex_);
    // The whole row is replaced, so a field left out goes back to its default and does not keep
    // its old value: without blocked_versions the stored text is "[]", and without min_version it
    // is "0.0.0".
    db_.query("INSERT OR REPLACE INTO app_policy(app, min_version, blocked_versions) VALUES (?, ?, ?)",
              {str_member(*body, "app"), body->value("min_version", std::string("0.0.0")), blocked.dump()});
    res.status = 204;
  });
  server.Post("/_test/legal", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = json_body(req);
    if (!body || !body->is_object()) return send_error(res, 400, "invalid document");
    std::lock_guard lock(mutex_);
    std::string id =
        add_document(str_member(*body, "kind"), str_member(*body, "version"), str_member(*body, "language"),
                     str_member(*body, "title"), str_member(*body, "body"));
    send_json(res, 200, {{"id", id}});
  });
  server.Post("/_test/accept_all", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = json_body(req);
    std::lock_guard lock(mutex_);
    // Passing false keeps a mistyped address from creating an account; it gets a 404 instead.
    std::string account_id = account_for(body ? str_member(*body, "email") : "", "email", false);
    if (account_id.empty()) return send_error(res, 404, "no such account");
    // The select yields one row per current document, so the two seeded ones give two acceptances.
    // OR IGNORE skips those already accepted and keeps their first time.
    db_.query(
        "INSERT OR IGNORE INTO legal_acceptances(account_id, document_id, age_confirmed, accepted_at) "
        "SELECT ?, id, 1, ? FROM legal_documents WHERE current = 1",
        {account_id, iso_time(now_micros())});
    db_.query("UPDATE accounts SET age_confirmed = 1 WHERE id = ?", {account_id});
    res.status = 204;
  });
  server.Post("/_test/revoke_sessions", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = json_body(req);
    std::lock_guard lock(mutex_);
    std::string account_id = account_for(body ? str_member(*body, "email") : "", "email", false);
    // An unknown address gives an empty id, which changes no session and still answers 204.
    // Sessions started afterwards are not affected.
    db_.query("UPDATE sessions SET revoked = 1 WHERE account_id = ?", {account_id});
    res.status = 204;
  });
  server.Post("/_test/revoke_device", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = json_body(req);
    std::lock_guard lock(mutex_);
    // Marks only the device row; the session named in it is not revoked here.
    db_.query("UPDATE devices SET revoked_at = ? WHERE id = ?",
              {iso_time(now_micros()), body ? str_member(*body, "device_id") : ""});
    res.status = 204;
  });
  server.Post("/_test/notice", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = json_body(req);
    if (!body || !body->is_object()) return send_error(res, 400, "invalid notice");
    std::lock_guard lock(mutex_);
    std::string id = new_uuid();
    auto link = opt_member(*body, "link");
    // A notice without a link stores a null there, which keeps "no link" apart from an empty text.
    db_.query("INSERT INTO notices(id, kind, title, body, link, visible_from) VALUES (?, ?, ?, ?, ?, ?)",
              {id, str_member(*body, "kind"), str_member(*body, "title"), str_member(*body, "body"),
               link ? SqlValue(*link) : SqlValue(nullptr), str_member(*body, "visible_from")});
    send_json(res, 200, {{"id", id}});
  });
  server.Post("/_test/staff_reply", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = json_body(req);
    if (!body || !body->is_object()) return send_error(res, 400, "invalid reply");
    std::lock_guard lock(mutex_);
    // The author_id column stays null for staff. The thread's status does not change either; a
    // test that wants "answered" sets it through /_test/feedback_status.
    db_.query(
        "INSERT INTO feedback_replies(id, feedback_id, author_type, body, created_at) "
        "VALUES (?, ?, 'staff', ?, ?)",
        {new_uuid(), str_member(*body, "feedback_id"), str_member(*body, "body"), iso_time(now_micros())});
    res.status = 204;
  });
  // A thread's status as staff set it: one of the four the program accepts.
  server.Post("/_test/feedback_status", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = json_body(req);
    std::string status = body ? str_member(*body, "status") : "";
    // A request without a readable body has an empty status and is turned away here too, so the
    // update below always has a body to read from.
    if (status != "new" && status != "in_progress" && status != "answered" && status != "closed")
      return send_error(res, 400, "invalid status");
    std::lock_guard lock(mutex_);
    // Lowering both sides lets an id match whether its letters arrive in upper or lower case.
    db_.query("UPDATE feedback SET status = ? WHERE lower(id) = lower(?)",
              {status, str_member(*body, "feedback_id")});
    res.status = 204;
  });
  server.Get("/_test/otp", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    // Read from memory and not from otp_codes, so the last code for an address is still shown
    // after it was used or has expired, but not after a restart.
    auto it = last_codes_.find(req.get_param_value("email"));
    if (it == last_codes_.end()) return send_error(res, 404, "no code");
    send_json(res, 200, {{"code", it->second}});
  });
  server.Post("/_test/access_ttl", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = json_body(req);
    std::lock_guard lock(mutex_);
    // Affects only tokens issued from now on, since exp is fixed at signing. With 0 seconds exp
    // equals the time of issue, which verify_jwt already counts as expired; without a body or a
    // value the lifetime stays as it was.
    access_ttl_ = body ? body->value("seconds", access_ttl_) : access_ttl_;
    res.status = 204;
  });
}

}  // namespace vq::account_service
