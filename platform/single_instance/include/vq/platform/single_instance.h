#pragma once
// SingleInstance: one running instance per user. The first start holds an exclusive lock and
// listens on a Unix socket in a private folder of $XDG_RUNTIME_DIR (created 0700 and checked to be
// the user's own); a later start connects, hands over its arguments and working directory, and is
// told to exit. The listener accepts only peers of the same user (SO_PEERCRED) and messages up to
// kMaxHandOffBytes. It reads its peers side by side, each given two seconds for its whole message,
// so connections that send nothing or send slowly hold up no real hand-off.
//
// A hand-off is acknowledged only once the handler took it; one it refuses (the program is
// ending) leaves the second start waiting, up to kFirstEndWait, for the first instance to end,
// and then it starts as the first itself.
//
// Threads: acquire() on any thread. The handler runs on the instance's own listener thread; a
// program with a window loop carries the hand-off onto it (Shell::dispatch). The object stops its
// thread and releases the socket and lock when destroyed.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "vq/base/result.h"

namespace vq::platform {

inline constexpr size_t kMaxHandOffBytes = 64 * 1024;

struct SecondStart {
  std::vector<std::string> args;  // the second process's full argument list, program path first
  std::string cwd;
};
// True when the start was taken; false refuses it (the second start then waits for this one to end).
using SecondStartHandler = std::function<bool(SecondStart)>;

// How long a second start whose hand-off was not taken waits for the first instance to end.
inline constexpr std::chrono::seconds kFirstEndWait{30};

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
};

// What acquire() found.
struct PrimaryInstance {
  std::unique_ptr<SingleInstance> instance;  // keep it for the life of the program
};
struct HandedOff {};  // another instance runs and has our arguments: exit now
// Another instance runs but did not take our arguments (too long, another user's socket, or it did
// not end within kFirstEndWait): exit as well, with `reason` for the user; never start a second
// program.
struct HandOffFailed {
  std::string reason;
};
using InstanceOutcome = std::variant<PrimaryInstance, HandedOff, HandOffFailed>;

// `folder` is the private folder for the lock and socket, normally runtime_folder(name).
// Fails when the folder cannot be made private or the lock cannot be opened: whether another
// instance runs is then unknown.
Result<InstanceOutcome> acquire_single_instance(const std::filesystem::path& folder, SecondStart self,
                                                SecondStartHandler on_second_start);

// $XDG_RUNTIME_DIR/<name>; fails when XDG_RUNTIME_DIR is unset or not absolute.
Result<std::filesystem::path> runtime_folder(std::string_view name);

// The hand-off message: cwd and each argument, NUL-terminated, in that order (arguments may hold
// any byte but NUL, so no quoting is needed). Exposed for tests.
std::string encode_second_start(const SecondStart& start);
Result<SecondStart> decode_second_start(std::string_view message);

}  // namespace vq::platform
