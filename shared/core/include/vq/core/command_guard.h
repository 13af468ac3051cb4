#pragma once
// The one catch-all of a command: anything thrown inside a body is logged with the command's name and
// answered "internal error", wherever the body runs (the frame's arm, a task, a body called inside
// another). Any thread.

#include <exception>
#include <string_view>

#include "vq/base/diag.h"
#include "vq/core/command_args.h"

namespace vq {

inline constexpr std::string_view kInternalError = "internal error";

template <class F>
CommandResult guard_command(std::string_view name, F&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    diag::log("command", "{} failed: {}", name, e.what());
  } catch (...) {
    diag::log("command", "{} failed", name);
  }
  return unexpected(std::string(kInternalError));
}

}  // namespace vq
