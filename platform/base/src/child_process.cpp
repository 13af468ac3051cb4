/*
 * Turns an argument list into a child process and collects its wait status, either on the caller's
 * thread or on a detached one.
 */
#include "vq/base/child_process.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "vq/base/thread_name.h"

extern char** environ;

namespace vq {

Result<pid_t> spawn_program(const std::vector<std::string>& args) {
  if (args.empty()) return unexpected(ErrorCode::kInvalidInput, "no program to start");
  // posix_spawnp takes mutable strings; these copies are what the child's argv is made of.
  std::vector<std::string> owned = args;
  // Points into the strings of `owned`, which must stay unchanged until the spawn returns; the
  // closing null ends the list.
  std::vector<char*> argv;
  argv.reserve(owned.size() + 1);
  for (std::string& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp returns its error number instead of setting errno, so any non-zero answer is a
  // failure.
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    return unexpected(ErrorCode::kUnavailable, args[0] + " could not be started");
  return pid;
}

std::optional<int> wait_for_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return status;
}

void reap_in_background(pid_t pid) {
  std::thread([pid] {
    set_current_thread_name("vq-reaper");
    (void)wait_for_child(pid);
  }).detach();
}

}  // namespace vq
