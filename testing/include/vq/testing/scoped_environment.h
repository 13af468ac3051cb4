#pragma once
// ScopedEnvironment: environment variables set or removed for one test and put back as they were
// when it goes out of scope, so a test that moves HOME or an XDG folder leaves the next one alone.
// setenv is not thread-safe: use it on the test's thread while no other thread of the test runs.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vq::testing {

class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  // Restores every variable touched, in the reverse order of the first touches.
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);
  // HOME at `home`, with the data and config folders where the folder rules put them by default
  // (home/.local/share, home/.config) but named explicitly, as a user's session does.
  void set_home(const std::filesystem::path& home);

 private:
  void remember(const std::string& name);

  struct Saved {
    std::string name;
    std::optional<std::string> value;  // none: the variable was not set
  };
  std::vector<Saved> saved_;
};

}  // namespace vq::testing
