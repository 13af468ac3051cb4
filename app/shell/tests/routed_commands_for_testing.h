#pragma once
// Every command the router takes, as the desktop and application tables declare them (desktop
// first), for the tests that walk them all.

#include <utility>
#include <vector>

#include "vq/app_shell/app_commands.h"
#include "vq/desktop/desktop_commands.h"

namespace vq::app {

inline std::vector<desktop::CommandSpec> routed_commands_for_testing() {
  auto rows = desktop::desktop_command_specs();
  for (auto& row : app_command_specs()) rows.push_back(std::move(row));
  return rows;
}

}  // namespace vq::app
