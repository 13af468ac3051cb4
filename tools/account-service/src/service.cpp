/*
 * Runs the HTTP server on the loopback address and holds the helpers its handlers share for
 * replies, JSON members, times and random values. A request first meets pre_route, which may
 * answer it with an injected fault or refuse a wrong API key; otherwise it reaches its handler,
 * and afterwards it is added to requests_. The server handles requests on several threads, so
 * faults_ and requests_ are used under mutex_. run_service blocks the stop signals before it
 * starts a thread, then opens the database, binds, announces the port and serves until stopped.
 */
#include "service.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "service_internal.h"
#include "vq/base/random.h"

namespace vq::account_service {
namespace {

// The members of a request body that carry secrets; the request log keeps their names only.
json redacted_body(const std::string& body) {
  static constexpr std::string_view kSecrets[] = {"refresh_token", "auth_code",    "code_verifier",
                                                  "token",         "access_token", "password"};
  auto parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return body;
  for (auto name : kSecrets) {
    auto it = parsed.find(std::string(name));
    if (it != parsed.end()) *it = "[redacted]";
  }
  return parsed.dump();
}

}  // namespace

void log_line(const std::string& line) {
  // The line is built first and written in one call, so lines from concurrent handlers do not mix.
  std::string text = "[account-service] " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

int64_t now_micros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}
int64_t now_seconds() { return now_micros() / 1'000'000; }

// "2026-12-15T22:10:00.123456Z"
std::string iso_time(int64_t micros) {
  // Whole seconds and the remainder are printed apart: 1500000 gives 1970-01-01T00:00:01.500000Z.
  // The fixed width makes text order equal time order, which the device list relies on when it
  // sorts by last_seen_at.
  std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(micros % 1'000'000));
  return buf;
}

std::string new_uuid() {
  auto id = uuid_v4();
  if (!id) throw std::runtime_error("no random source");
  return *id;
}

std::string new_secret_hex(size_t n) {
  auto hex = random_hex(n);
  if (!hex) throw std::runtime_error("no random source");
  return *hex;
}

// A database null and an empty text both come out as "" here; nullable keeps them apart.
std::string text(const Row& row, size_t i) { return row[i].value_or(""); }
json nullable(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

void send_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& message, const std::string& code) {
  // Without a code the status takes its place and error_code is left out: status 500 gives code
  // "500".
  json body = {{"code", code.empty() ? std::to_string(status) : code}, {"message", message}};
  if (!code.empty()) body["error_code"] = code;
  send_json(res, status, body);
}

std::optional<json> json_body(const httplib::Request& req) {
  // Malformed or empty text yields a discarded value, not an exception. Valid JSON of any type
  // passes, so callers that need an object must check for one.
  auto parsed = json::parse(req.body, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::string str_member(const json& j, const char* key) {
  if (!j.is_object()) return {};
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> opt_member(const json& j, const char* key) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A PostgREST-style "eq.{value}" filter value.
std::optional<std::string> eq_filter(const httplib::Request& req, const char* column) {
  if (!req.has_param(column)) return std::nullopt;
  std::string v = req.get_param_value(column);
  // "eq.abc" gives "abc" and "eq." gives an empty string; another operator reads as no filter.
  if (!v.starts_with("eq.")) return std::nullopt;
  return v.substr(3);
}

Service::Service(const ServiceOptions& options)
    : db_(options.db_path),
      publishable_key_(options.publishable_key),
      callback_scheme_(options.callback_scheme),
      access_ttl_(options.access_ttl_seconds),
      test_control_(options.test_control) {
  // The schema has to exist before the settings are read. A new secret is made only when none is
  // stored, so later starts on the same database reuse it.
  create_schema();
  auto rows = db_.query("SELECT value FROM settings WHERE key = 'jwt_secret'");
  if (rows.empty()) {
    secret_ = new_secret_hex(32);
    db_.query("INSERT INTO settings(key, value) VALUES ('jwt_secret', ?)", {secret_});
  } else {
    secret_ = text(rows[0], 0);
  }
  seed_documents();
}

void Service::install(httplib::Server& server) {
  server.set_pre_routing_handler(
      [this](const httplib::Request& req, httplib::Response& res) { return pre_route(req, res); });
  // Recorded after routing, when the body has been read, and before the reply is written.
  server.set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    // Control calls are left out so that reading the log does not add to it.
    if (req.path.starts_with("/_test/")) return;
    std::lock_guard lock(mutex_);
    requests_.push_back({{"method", req.method},
                         {"path", req.target},
                         {"apikey", req.has_header("apikey")},
                         {"authorization", req.has_header("authorization")},
                         {"content_type", req.get_header_value("content-type")},
                         {"prefer", req.get_header_value("Prefer")},
                         {"body", redacted_body(req.body)}});
  });
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "internal error";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    // The exception text goes to the log only; the client gets a fixed message.
    log_line("handler failed: " + what);
    send_error(res, 500, "internal error");
  });

  server.Get("/auth/v1/authorize", [this](const auto& req, auto& res) { authorize(req, res); });
  server.Post("/auth/v1/token", [this](const auto& req, auto& res) { token(req, res); });
  server.Post("/auth/v1/otp", [this](const auto& req, auto& res) { otp(req, res); });
  server.Post("/auth/v1/verify", [this](const auto& req, auto& res) { verify(req, res); });
  server.Post("/auth/v1/logout", [this](const auto& req, auto& res) { logout(req, res); });
  // The name pattern has no slash, so the general POST route below cannot match an rpc path.
  server.Post(R"(/rest/v1/rpc/([a-z_]+))", [this](const auto& req, auto& res) { rpc(req, res); });
  server.Get(R"(/rest/v1/([a-z_]+))", [this](const auto& req, auto& res) { select(req, res); });
  server.Post(R"(/rest/v1/([a-z_]+))", [this](const auto& req, auto& res) { insert(req, res); });
  server.Patch("/rest/v1/accounts", [this](const auto& req, auto& res) { patch_account(req, res); });
  if (test_control_) install_test_control(server);
}

// ---- Failure injection and the request log -----------------------------------------------------

httplib::Server::HandlerResponse Service::pre_route(const httplib::Request& req, httplib::Response& res) {
  if (req.path.starts_with("/_test/")) return httplib::Server::HandlerResponse::Unhandled;
  std::optional<Fault> fault;
  {
    std::lock_guard lock(mutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
      // The first fault that fits wins. An empty method fits any request method, while the path
      // must be equal.
      if (!it->method.empty() && it->method != req.method) continue;
      if (it->path != req.path) continue;
      fault = *it;
      // A positive times counts down: 2 becomes 1, then 0, and the fault is erased. One that
      // starts at 0 is not used up. The copy is taken first because erase destroys the element.
      if (it->times > 0 && --it->times == 0) faults_.erase(it);
      break;
    }
  }
  // The lock is already released here, so a delayed request does not hold up the others. With
  // status 0 the request then goes on as normal.
  if (fault && fault->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault->delay_ms));
  if (fault && fault->status > 0) {
    res.status = fault->status;
    if (fault->cut_off) {
      // Promise twice the bytes, send half, then drop the connection.
      auto body = std::make_shared<std::string>(fault->body.empty() ? std::string(64, ' ') : fault->body);
      // The provider runs after this method has returned, so it shares ownership of the body. An
      // empty fault body becomes 64 spaces: 128 bytes are announced, 32 are sent, and the second
      // call returns false to end the transfer.
      res.set_content_provider(body->size() * 2, "application/json",
                               [body](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) sink.write(body->data(), body->size() / 2);
                                 return offset == 0;
                               });
    } else if (fault->pad_to > fault->body.size()) {
      auto body = std::make_shared<std::string>(fault->body);
      const size_t total = fault->pad_to;
      res.set_content_provider(total, "application/json",
                               [body, total](size_t offset, size_t, httplib::DataSink& sink) {
                                 static const std::string kSpaces(64 * 1024, ' ');
                                 if (offset < body->size())
                                   return sink.write(body->data() + offset, body->size() - offset);
                                 // The last write is cut to what is left of the announced length:
                                 // a 10-byte body padded to 100000 goes out as 10, 65536 and 34454
                                 // bytes.
                                 return sink.write(kSpaces.data(), std::min(kSpaces.size(), total - offset));
                               });
    } else {
      res.set_content(fault->body, "application/json");
    }
    return httplib::Server::HandlerResponse::Handled;
  }
  // The authorize page is exempt because a browser that opens a page sends no apikey header.
  bool needs_key = req.path.starts_with("/rest/v1/") ||
                   (req.path.starts_with("/auth/v1/") && req.path != "/auth/v1/authorize");
  if (needs_key && req.get_header_value("apikey") != publishable_key_) {
    send_error(res, 401, "Invalid API key", "invalid_api_key");
    return httplib::Server::HandlerResponse::Handled;
  }
  return httplib::Server::HandlerResponse::Unhandled;
}

int run_service(const ServiceOptions& options) {
  // SIGINT and SIGTERM are taken by one waiting thread, so stopping never runs in a signal handler.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // New threads inherit this mask, so it is set before they start; otherwise a signal could reach
  // one of them and end the process at once.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  if (!options.log_path.empty()) {
    // The service's own log (one-time codes included) is private to the user who runs it.
    int fd = ::open(options.log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The mode given to open applies only to a new file, so fchmod covers an existing one. dup2
    // then sends everything written to stderr, log_line included, to the file.
    if (fd < 0 || ::fchmod(fd, 0600) != 0 || ::dup2(fd, STDERR_FILENO) < 0) {
      std::fprintf(stderr, "[account-service] cannot open the log %s\n", options.log_path.c_str());
      return 1;
    }
    ::close(fd);
  }
  // Declared before the server and so destroyed after it, because the routes hold a pointer to it.
  Service service(options);
  httplib::Server server;
  server.set_payload_max_length(1 << 20);
  service.install(server);
  int port = options.port;
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    log_line("cannot listen on 127.0.0.1:" + std::to_string(options.port));
    return 1;
  }
  if (!options.port_file.empty()) {
    // The rename makes the port file appear complete, so a process waiting for it does not read
    // half a number.
    std::string tmp = options.port_file + ".tmp";
    {
      std::ofstream out(tmp);
      out << port << "\n";
    }
    std::rename(tmp.c_str(), options.port_file.c_str());
  }
  if (options.ready_fd >= 0) {
    std::string line = std::to_string(port) + "\n";
    (void)!::write(options.ready_fd, line.data(), line.size());
    ::close(options.ready_fd);
  }
  std::thread stopper([&server, stop_signals] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    server.stop();
  });
  log_line("listening on http://127.0.0.1:" + std::to_string(port));
  bool ok = server.listen_after_bind();
  // The signal is blocked in the thread, so it ends sigwait and not the process. After a normal
  // stop the thread has already woken and is just joined.
  if (stopper.joinable()) {
    // listen ended on its own: wake the waiting thread so it can be joined.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
  }
  return ok ? 0 : 1;
}

}  // namespace vq::account_service
