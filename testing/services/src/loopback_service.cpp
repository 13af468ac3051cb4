/*
 * Spawns a service binary, learns its port from a line the child writes to a pipe, and sends
 * control requests to that port. The constructor blocks until the line ends or the pipe closes;
 * with no line port_ stays 0 and running() is false. The destructor sends SIGTERM and reaps the
 * child.
 */
#include "vq/testing/loopback_service.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

extern char** environ;

namespace vq::testing {

LoopbackService::LoopbackService(std::vector<std::string> args) {
  int fds[2];
  // Close-on-exec keeps the original pipe ends out of the service, which gets only the copy made
  // below.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The write end must survive exec under a known number.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  args.insert(args.end(), {"--ready-fd", "3"});
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, so they are taken after the insert, which may
  // move those strings.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held its own write end, the read below would never see end of file if the
  // service died without telling its port.
  close(fds[1]);
  std::string line;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(fds[0]);
  if (!line.empty()) port_ = std::stoi(line);
  client_ = make_curl_http_client({"vq-test", std::chrono::seconds(10), std::chrono::seconds(5)});
}

LoopbackService::~LoopbackService() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

HttpResponse LoopbackService::control(const std::string& method, const std::string& path,
                                      const nlohmann::json& body) {
  // No client exists when the pipe could not be made.
  if (!client_) return {};
  HttpRequest request;
  request.method = method;
  request.url = url() + path;
  if (method != "GET") {
    request.body = body.dump();
    // Without it the body counts as a form, which the services cap at a few kilobytes.
    request.headers = {{"content-type", "application/json"}};
  }
  auto reply = client_->send(request);
  return reply ? *reply : HttpResponse{};
}

}  // namespace vq::testing
