#pragma once
// Top-of-task guard of the account tasks (the commands use the shared guard_command): nothing may
// escape a task, so an exception becomes a log line.

#include <exception>

#include "vq/base/diag.h"
#include "vq/core/command_guard.h"

namespace vq::account::detail {

template <class F>
void guard_task(const char* name, F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    diag::log("account", "{} failed: {}", name, e.what());
  } catch (...) {
    diag::log("account", "{} failed", name);
  }
}

inline CommandResult null_answer() { return nlohmann::ordered_json(nullptr); }

}  // namespace vq::account::detail
