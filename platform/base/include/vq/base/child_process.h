#pragma once
// Starting another program and collecting its end. The program is found on PATH and started with
// posix_spawnp and an argument list, so no shell ever parses an argument; it inherits this
// process's environment. Traps: a child nobody waits for stays a zombie until this process ends;
// waitpid returns early (EINTR) when a signal arrives; with SIGCHLD ignored the system reaps the
// children itself and there is no status to collect (ECHILD).

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "vq/base/result.h"

namespace vq {

// Starts `args[0]` with `args` as its argument list: the child's id, kUnavailable ("<program>
// could not be started") when there is no such program or no process to be had, kInvalidInput
// without a program. Any thread.
Result<pid_t> spawn_program(const std::vector<std::string>& args);

// Waits until the child `pid` ends: its wait status (WIFEXITED, WEXITSTATUS...), or nullopt when
// there is none to collect. Blocks; any thread.
std::optional<int> wait_for_child(pid_t pid);

// Waits for the child `pid` on a detached thread of its own ("vq-reaper"), for a program that lives
// on after the call that started it. Throws std::system_error, as std::thread does, when no thread
// can be started. Any thread.
void reap_in_background(pid_t pid);

}  // namespace vq
