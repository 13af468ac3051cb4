// XDG autostart: a desktop entry in $XDG_CONFIG_HOME/autostart. Session managers skip an entry
// with Hidden=true or X-GNOME-Autostart-enabled=false, so such a file counts as off.

#include <algorithm>
#include <fstream>
#include <sstream>

#include "vq/platform/autostart.h"
#include "vq/platform/desktop_entry.h"
#include "vq/platform/known_folders.h"

namespace vq::platform {
namespace {

// Holds only its configuration. Each call works out the entry's path anew and looks at the disk,
// so there is no cached on/off state to keep in step.
class XdgAutostart final : public Autostart {
 public:
  explicit XdgAutostart(AutostartConfig config) : config_(std::move(config)) {}

  Result<void> enable() override {
    VQ_TRY(std::filesystem::path path, entry_path());
    std::filesystem::path exe = config_.executable;
    if (exe.empty()) {
      // Assigns to the exe declared above, whereas the other uses of VQ_TRY here declare a new
      // variable.
      VQ_TRY(exe, current_executable());
    }
    std::vector<std::string> argv{exe.string()};
    argv.insert(argv.end(), config_.args.begin(), config_.args.end());
    // Both conversions can fail, and they come before the write, so a value that cannot be
    // expressed leaves an existing entry untouched.
    VQ_TRY(std::string exec, desktop_exec_line(argv));
    VQ_TRY(std::string name, desktop_string_value(config_.app_name));
    std::string content = "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec +
                          "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    return write_desktop_entry(path, content);
  }

  Result<void> disable() override {
    VQ_TRY(std::filesystem::path path, entry_path());
    std::error_code ec;
    std::filesystem::remove(path, ec);
    // Removing an absent file sets no error code, which is why disabling twice succeeds.
    if (ec) return unexpected(ErrorCode::kIo, "cannot remove " + path.string() + ": " + ec.message());
    return ok();
  }

  Result<bool> is_enabled() override {
    VQ_TRY(std::filesystem::path path, entry_path());
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    std::ifstream in(path);
    if (!in) return unexpected(ErrorCode::kIo, "cannot read " + path.string());
    std::string line;
    while (std::getline(in, line)) {
      // Dropping spaces lets "Hidden = true" match as "Hidden=true". The line is used only for
      // this comparison, so mangling other values does no harm.
      line.erase(std::remove(line.begin(), line.end(), ' '), line.end());
      if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    }
    return true;
  }

 private:
  Result<std::filesystem::path> entry_path() const {
    VQ_TRY(std::filesystem::path config, config_home());
    return config / "autostart" / config_.file_name;
  }

  AutostartConfig config_;
};

}  // namespace

std::unique_ptr<Autostart> make_xdg_autostart(AutostartConfig config) {
  return std::make_unique<XdgAutostart>(std::move(config));
}

bool started_at_login(const std::vector<std::string>& args) {
  // Skips the program path, so {"app", "--autostart"} gives true and {"--autostart"} alone gives
  // false. With no arguments the offset is 0, since stepping past the end of an empty vector would
  // be undefined.
  return std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), kAutostartArgument) != args.end();
}

}  // namespace vq::platform
