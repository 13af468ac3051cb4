#pragma once
// Entry of the desktop program: one process that initialises the shared desktop layer, keeps one
// running instance, registers the long-lived states, builds its configuration, opens the main
// window on the embedded page, runs the set-up sequence and the window loop, and ends cleanly.

#include <string>
#include <vector>

#include "vq/platform/shell.h"

namespace vq::app {

// The build-time application configuration: product, windows, page policy, deep-link schemes and
// updater settings. Built once, before the loop, on a thread with an 8 MiB stack.
struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<platform::WindowOptions> windows;  // those created at start
  std::string content_security_policy;
  std::vector<std::string> deep_link_schemes;
  std::string update_endpoint;
  std::string update_public_key;
  bool update_key_valid = false;
};

AppConfig build_app_config();

// Runs the program with the process's arguments; returns the exit code.
int run_app(int argc, char** argv);

}  // namespace vq::app
