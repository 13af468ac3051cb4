// vq-analytics-service [--port N] [--ready-fd N]
// Answers POST /i/v0/e/ and records each request as received, and serves the survey definitions at
// GET /api/surveys/?token=… (401 without a token). As the real service does, a survey iteration
// that was answered ("survey sent") or dismissed ("survey dismissed") is no longer offered. Test
// control:
//   GET /_test/requests           every recorded capture: [{"path","content_type","user_agent","body"}]
//   POST /_test/status {"status", "cut_off"?}
//                                 the status later captures are answered with (default 200); with
//                                 "cut_off" their body is promised and broken off halfway
//   POST /_test/surveys {"body", "status"?, "cut_off"?}
//                                 the text later survey requests are answered with (default
//                                 {"surveys":[]}), with that status (default 200), broken off halfway
//                                 with "cut_off"
#include <httplib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace {

// A survey iteration as the events and the definitions name it: the id and the current iteration
// (null when the survey has none).
std::string iteration_key(const nlohmann::json& id, const nlohmann::json& iteration) {
  return id.dump() + "/" + iteration.dump();
}

// The events that close a survey iteration for good.
std::optional<std::string> closed_iteration(const std::string& capture) {
  auto body = nlohmann::json::parse(capture, nullptr, false);
  if (!body.is_object() || !body.contains("event") || !body["event"].is_string()) return std::nullopt;
  const auto& event = body["event"].get_ref<const std::string&>();
  if (event != "survey sent" && event != "survey dismissed") return std::nullopt;
  if (!body.contains("properties") || !body["properties"].is_object()) return std::nullopt;
  const auto& p = body["properties"];
  if (!p.contains("$survey_id")) return std::nullopt;
  return iteration_key(p["$survey_id"], p.value("$survey_iteration", nlohmann::json()));
}

// The reply without the closed iterations; unchanged when nothing is left out or it does not read.
// A reply that promises twice the bytes of `body`, sends half of it and drops the connection.
void reply_cut_off(httplib::Response& res, std::string body) {
  auto shared = std::make_shared<std::string>(body.empty() ? std::string(64, ' ') : std::move(body));
  res.set_content_provider(shared->size() * 2, "application/json",
                           [shared](size_t offset, size_t, httplib::DataSink& sink) {
                             if (offset == 0) sink.write(shared->data(), shared->size() / 2);
                             return offset == 0;
                           });
}

std::string open_surveys(const std::string& reply, const std::set<std::string>& closed) {
  if (closed.empty()) return reply;
  auto document = nlohmann::json::parse(reply, nullptr, false);
  if (!document.is_object() || !document.contains("surveys") || !document["surveys"].is_array()) return reply;
  auto& surveys = document["surveys"];
  auto before = surveys.size();
  for (auto it = surveys.begin(); it != surveys.end();) {
    bool drop = it->is_object() && it->contains("id") &&
                closed.count(iteration_key((*it)["id"], it->value("current_iteration", nlohmann::json())));
    it = drop ? surveys.erase(it) : it + 1;
  }
  return surveys.size() == before ? reply : document.dump();
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  int ready_fd = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view arg = argv[i];
    if (arg == "--port")
      port = std::atoi(argv[i + 1]);
    else if (arg == "--ready-fd")
      ready_fd = std::atoi(argv[i + 1]);
    else {
      std::fprintf(stderr, "usage: vq-analytics-service [--port N] [--ready-fd N]\n");
      return 2;
    }
  }
  std::mutex mutex;
  nlohmann::json recorded = nlohmann::json::array();  // guarded by mutex
  int reply_status = 200;                             // guarded by mutex
  bool reply_cut = false;                             // guarded by mutex
  std::string surveys_reply = R"({"surveys":[]})";    // guarded by mutex
  int surveys_status = 200;                           // guarded by mutex
  bool surveys_cut = false;                           // guarded by mutex
  std::set<std::string> closed;                       // guarded by mutex

  httplib::Server server;
  // Room for a survey reply above the program's 256 KiB cap.
  server.set_payload_max_length(4 << 20);
  server.Post("/i/v0/e/", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    recorded.push_back({{"path", req.path},
                        {"content_type", req.get_header_value("Content-Type")},
                        {"user_agent", req.get_header_value("User-Agent")},
                        {"body", req.body}});
    res.status = reply_status;
    if (reply_status >= 200 && reply_status <= 299) {
      if (auto key = closed_iteration(req.body)) closed.insert(*key);
    }
    if (reply_cut)
      reply_cut_off(res, R"({"status":1})");
    else
      res.set_content(R"({"status":1})", "application/json");
  });
  server.Get("/api/surveys/", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("token").empty()) {
      res.status = 401;
      res.set_content(R"({"type":"authentication_error"})", "application/json");
      return;
    }
    std::lock_guard lock(mutex);
    res.status = surveys_status;
    if (surveys_cut)
      reply_cut_off(res, open_surveys(surveys_reply, closed));
    else
      res.set_content(open_surveys(surveys_reply, closed), "application/json");
  });
  server.Post("/_test/surveys", [&](const httplib::Request& req, httplib::Response& res) {
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("body") || !body["body"].is_string()) {
      res.status = 400;
      return;
    }
    std::lock_guard lock(mutex);
    surveys_reply = body["body"].get<std::string>();
    surveys_status = body.value("status", 200);
    surveys_cut = body.value("cut_off", false);
    res.status = 204;
  });
  server.Get("/_test/requests", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex);
    res.set_content(recorded.dump(), "application/json");
  });
  server.Post("/_test/status", [&](const httplib::Request& req, httplib::Response& res) {
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("status") || !body["status"].is_number_integer()) {
      res.status = 400;
      return;
    }
    std::lock_guard lock(mutex);
    reply_status = body["status"].get<int>();
    reply_cut = body.value("cut_off", false);
    res.status = 204;
  });

  int bound =
      port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    std::fprintf(stderr, "[analytics-service] cannot listen on 127.0.0.1\n");
    return 1;
  }
  if (ready_fd >= 0) {
    std::string line = std::to_string(bound) + "\n";
    if (::write(ready_fd, line.data(), line.size()) < 0) return 1;
    ::close(ready_fd);
  } else {
    std::printf("listening on http://127.0.0.1:%d\n", bound);
    std::fflush(stdout);
  }
  return server.listen_after_bind() ? 0 : 1;
}
