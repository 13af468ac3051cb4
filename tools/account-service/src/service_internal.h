#pragma once
// What the local account service's files share: the helpers its handlers use and the Service,
// whose handlers are spread over one file per part, as the sections below say.

#include <httplib.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db.h"
#include "service.h"

namespace vq::account_service {

using nlohmann::json;
using Row = Db::Row;

void log_line(const std::string& line);
int64_t now_micros();
int64_t now_seconds();
std::string iso_time(int64_t micros);
std::string new_uuid();
std::string new_secret_hex(size_t n);
std::string text(const Row& row, size_t i);
json nullable(const std::optional<std::string>& s);
void send_json(httplib::Response& res, int status, const json& body);
void send_error(httplib::Response& res, int status, const std::string& message, const std::string& code = "");
std::optional<json> json_body(const httplib::Request& req);
std::string str_member(const json& j, const char* key);
std::optional<std::string> opt_member(const json& j, const char* key);
std::optional<std::string> eq_filter(const httplib::Request& req, const char* column);

struct Fault {
  std::string method;  // empty: any
  std::string path;    // exact path without the query
  int status = 0;      // 0: no reply of its own (a delay only)
  std::string body;
  long delay_ms = 0;
  bool cut_off = false;
  size_t pad_to = 0;  // the body followed by spaces up to this many bytes, sent piece by piece
  int times = -1;     // -1: until cleared
};

struct Claims {
  std::string sub;
  std::string session_id;
  std::string email;
};

class Service {
 public:
  explicit Service(const ServiceOptions& options);

  void install(httplib::Server& server);

 private:
  // ---- Set-up, routing, failure injection and the request log: service.cpp ----------------------

  httplib::Server::HandlerResponse pre_route(const httplib::Request& req, httplib::Response& res);

  // ---- Storage: service_schema.cpp --------------------------------------------------------------

  void create_schema();
  int64_t next_document_seq();
  void seed_documents();
  std::string add_document(const std::string& kind, const std::string& version, const std::string& language,
                           const std::string& title, const std::string& body);
  std::string account_for(const std::string& email, const std::string& provider, bool create);

  // ---- Tokens and the authentication interface: service_sign_in.cpp -----------------------------

  std::string sign_jwt(const json& payload);
  std::optional<Claims> verify_jwt(const std::string& token);
  json issue_tokens(const std::string& account_id, const std::string& session_id,
                    const std::string& provider);
  json start_new_session(const std::string& account_id, const std::string& provider);
  bool allowed_redirect(const std::string& redirect) const;
  int64_t otp_window_now(const std::string& email);
  void authorize(const httplib::Request& req, httplib::Response& res);
  static void sign_in_page(const httplib::Request& req, httplib::Response& res);
  void token(const httplib::Request& req, httplib::Response& res);
  void otp(const httplib::Request& req, httplib::Response& res);
  void verify(const httplib::Request& req, httplib::Response& res);
  static void reject_code(httplib::Response& res);
  void logout(const httplib::Request& req, httplib::Response& res);

  // ---- REST interface: service_data.cpp ---------------------------------------------------------

  std::optional<Claims> bearer(const httplib::Request& req);
  json account_record(const std::string& account_id, const json& args);
  json legal_text_row(const Row& row);
  void rpc(const httplib::Request& req, httplib::Response& res);
  json export_data(const std::string& account_id, const std::string& now);
  void select(const httplib::Request& req, httplib::Response& res);
  void insert(const httplib::Request& req, httplib::Response& res);
  void patch_account(const httplib::Request& req, httplib::Response& res);

  // ---- Test control: service_test_control.cpp ---------------------------------------------------

  void install_test_control(httplib::Server& server);

  std::mutex mutex_;
  Db db_;  // guarded by mutex_
  std::string secret_;
  std::string publishable_key_;
  std::string callback_scheme_;
  long access_ttl_;  // guarded by mutex_
  bool test_control_;
  std::vector<Fault> faults_;                      // guarded by mutex_
  std::vector<json> requests_;                     // guarded by mutex_
  std::map<std::string, std::string> last_codes_;  // guarded by mutex_
};

}  // namespace vq::account_service
