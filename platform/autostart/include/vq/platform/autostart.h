#pragma once
// Autostart: start at login. The XDG implementation keeps one autostart entry,
// $XDG_CONFIG_HOME/autostart/<file_name>, that starts the program with its launch arguments
// ("--autostart"); enabling writes it, disabling removes it, and the state is read from the file
// each time, so a change made outside the program is seen. Any thread.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "vq/base/result.h"

namespace vq::platform {

inline constexpr std::string_view kAutostartArgument = "--autostart";

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Result<void> enable() = 0;
  // Disabling an entry that is not there succeeds.
  virtual Result<void> disable() = 0;
  virtual Result<bool> is_enabled() = 0;
};

struct AutostartConfig {
  std::string app_name = "Velmora Quilex";
  std::string file_name = "velmora-quilex.desktop";
  std::filesystem::path executable;  // empty: the running program
  std::vector<std::string> args{std::string(kAutostartArgument)};
};

std::unique_ptr<Autostart> make_xdg_autostart(AutostartConfig config);

// True when `args` (program path first) hold exactly "--autostart" as one argument.
bool started_at_login(const std::vector<std::string>& args);

}  // namespace vq::platform
