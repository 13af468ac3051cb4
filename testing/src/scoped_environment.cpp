/*
 * Saves a variable's value before its first change and writes it back in the destructor; a method
 * that changes a variable must therefore call remember() first.
 */
#include "vq/testing/scoped_environment.h"

#include <stdlib.h>

#include <algorithm>

namespace vq::testing {

ScopedEnvironment::~ScopedEnvironment() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    // A variable that was not set is removed again, which differs from setting it to an empty
    // string.
    if (it->value)
      ::setenv(it->name.c_str(), it->value->c_str(), 1);
    else
      ::unsetenv(it->name.c_str());
  }
}

void ScopedEnvironment::set(const std::string& name, const std::string& value) {
  remember(name);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnvironment::unset(const std::string& name) {
  remember(name);
  ::unsetenv(name.c_str());
}

void ScopedEnvironment::set_home(const std::filesystem::path& home) {
  set("HOME", home.string());
  set("XDG_DATA_HOME", (home / ".local/share").string());
  set("XDG_CONFIG_HOME", (home / ".config").string());
}

// Only the first touch counts: that is the value the test found.
void ScopedEnvironment::remember(const std::string& name) {
  // After set(X, "first") and set(X, "second") there is one entry, holding what X was before both.
  if (std::any_of(saved_.begin(), saved_.end(), [&](const Saved& s) { return s.name == name; })) return;
  const char* value = std::getenv(name.c_str());
  // Copied into a string, since the setenv that follows may invalidate the pointer from getenv.
  saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
}

}  // namespace vq::testing
