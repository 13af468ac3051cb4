#pragma once
// The page side of the command channel: the script injected into every page, the message it posts
// for each call, and the scripts the shell evaluates to answer calls and deliver events. Pure text
// work; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vq/base/result.h"
#include "vq/platform/shell.h"

namespace vq::platform::detail {

// Name of the script-message handler the page posts to.
inline constexpr std::string_view kMessageHandlerName = "vq";
// Bound on one posted message; larger calls are refused before any parsing.
inline constexpr size_t kMaxPageMessageBytes = 16 * 1024 * 1024;

struct PageCall {
  uint64_t id = 0;
  std::string command;
  std::string payload;  // JSON text
};

// The script injected at document start in every top-level page of the program's origin.
std::string_view bridge_script();

// Reads {"id": n, "cmd": "...", "payload": "<JSON text>"}. A payload that is not JSON fails. The
// failure's message is the text the page's promise is rejected with.
Result<PageCall> parse_page_call(std::string_view message);
// The call id of a message that could not be read, from its first bytes: the bridge always writes
// {"id":N, first. None when even that cannot be found.
std::optional<uint64_t> leading_call_id(std::string_view message);

// `text` as a JavaScript string literal (JSON string syntax; invalid UTF-8 replaced).
std::string js_string_literal(std::string_view text);

std::string reply_script(uint64_t id, bool ok, std::string_view body);
std::string event_script(std::string_view event, std::string_view payload_json);

// True when `uri` belongs to the program's own origin.
bool is_app_uri(std::string_view uri);

// ACL check, then the shell's own operations ("plugin:" names, run by `plugin`), then `handler`.
// `plugin` returns false for an operation it does not know.
void deliver_page_call(const WindowPermissions& permissions, std::string_view label, PageCall call,
                       InvokeReply reply, const std::function<bool(std::string_view, InvokeReply&)>& plugin,
                       const InvokeHandler& handler);

// Runs a shell operation of the page on `shell` for the window `label`; false when `op` is unknown.
bool run_shell_operation(Shell& shell, std::string_view label, std::string_view op, std::string_view version,
                         InvokeReply& reply);

}  // namespace vq::platform::detail
