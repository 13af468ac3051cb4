#pragma once
// The writing assistant's long-lived state and vocabulary: the server slot (the running local model
// server and the id of the model it loaded) behind the state's only lock, the run flags, and the
// twelve error codes the page receives from assistant_run.
//
// Threads: the flags are atomics read and swapped from any thread without the lock. The assistant
// job takes the slot's lock with waiting (even when a failed holder broke it) and keeps it for its
// whole run; the idle watchdog and the exit handler only try it and skip when it is held or broken.
// Dropping the state stops a server still in the slot.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vq/core/command_args.h"
#include "vq/core/guarded.h"
#include "vq/core/llm_server.h"

namespace vq::app {

struct ServerSlot {
  std::optional<LlmServer> server;
  std::string model_id;  // the model `server` loaded; empty with the slot
};

struct AssistantState {
  Guarded<ServerSlot> server;
  std::atomic<uint64_t> activity{0};  // +1 for every accepted assistant_run
  std::atomic<bool> busy{false};
  std::atomic<bool> cancel{false};
  // Set once by the exit: besides cancelling, it ends a chat under way instead of waiting for it.
  std::atomic<bool> ending{false};
  std::atomic<bool> watchdog_started{false};
};

// Stops the server in the slot (the caller holds the slot's lock) and marks the slot empty.
void stop_llm_server(ServerSlot& slot);

enum class AssistantError {
  kDisabled,
  kNoModel,
  kNoEngine,
  kBusy,
  kCanceled,
  kEmpty,
  kTooLong,
  kTarget,
  kEngine,
  kTimeout,
  kTruncated,
  kFailed,
};
inline constexpr std::array<std::string_view, 12> kAssistantErrorCodes = {
    "disabled", "no_model", "no_engine", "busy",    "canceled",  "empty",
    "too_long", "target",   "engine",    "timeout", "truncated", "failed"};
inline std::string_view assistant_error_code(AssistantError error) {
  return kAssistantErrorCodes[static_cast<size_t>(error)];
}

// The AssistantError a failed chat request or server start maps to.
AssistantError assistant_error_of(LlmError error);

// The optional unsigned 32-bit argument `key`: none when absent or null; any other value that is
// not an unsigned 32-bit integer fails the argument check ("invalid args `key` for command …").
Result<std::optional<uint32_t>> read_optional_u32_arg(const CommandArgs& args, std::string_view key);

}  // namespace vq::app
