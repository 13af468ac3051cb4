#pragma once
// Top-of-command and top-of-task guards of the account commands: nothing may escape a command or a
// task, so an exception becomes a failure text or a log line.

#include <exception>

#include "vq/base/diag.h"
#include "vq/core/command_args.h"

namespace vq::account::detail {

template <class F>
CommandResult guard_command(const char* name, F&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    diag::log("account", "{} failed: {}", name, e.what());
    return unexpected(ErrorCode::kFailed, e.what());
  } catch (...) {
    diag::log("account", "{} failed", name);
    return unexpected(ErrorCode::kFailed, "unexpected failure");
  }
}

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

// A failure text answered to the page.
inline CommandResult fail_with(std::string_view code) {
  return unexpected(ErrorCode::kFailed, std::string(code));
}
inline CommandResult null_answer() { return nlohmann::ordered_json(nullptr); }

}  // namespace vq::account::detail
