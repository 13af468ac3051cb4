#pragma once
// One running instance per user: the first process listens on a Unix socket in a private folder
// ($XDG_RUNTIME_DIR/<name>, mode 0700); a later process connects, hands over its arguments and
// working directory, and ends. Only peers of the same user (SO_PEERCRED) are heard, and a message
// is at most 64 KiB. acquire() runs on the main thread; the handler is called on the listener's
// own thread (post it to the window loop). Destroying the primary closes and removes the socket.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "vq/base/result.h"

namespace vq::platform {

class SingleInstance {
 public:
  using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;
  virtual ~SingleInstance() = default;
};

struct HandedOver {};

// The socket's folder for `name`: $XDG_RUNTIME_DIR/<name>, else /tmp/<name>-<uid>.
std::filesystem::path single_instance_dir(const std::string& name);

// The primary instance (listening), or HandedOver when another instance took the arguments.
Result<std::variant<std::unique_ptr<SingleInstance>, HandedOver>> acquire_single_instance(
    const std::filesystem::path& dir, const std::vector<std::string>& args, const std::string& cwd,
    SingleInstance::Handler handler);

}  // namespace vq::platform
