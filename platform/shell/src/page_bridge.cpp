#include "page_bridge.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "page_bridge_script.h"
#include "vq/base/json_text.h"

namespace vq::platform::detail {

// page_bridge.js, embedded at build time: it captures the message handler at injection time so a
// page cannot swap it later; replies are matched by call id; a reply that is not JSON rejects, as
// does a payload that cannot be sent.
std::string_view bridge_script() { return kPageBridgeScript; }

Result<PageCall> parse_page_call(std::string_view message) {
  // Only a script can be that large; the editor refuses such text before it is sent.
  if (message.size() > kMaxPageMessageBytes) return unexpected(ErrorCode::kInvalidInput, "script too large");
  const auto malformed = [] {
    return unexpected(ErrorCode::kInvalidInput, "malformed call: the arguments are not valid JSON text");
  };
  nlohmann::json parsed = nlohmann::json::parse(message, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return malformed();
  auto id = parsed.find("id");
  auto cmd = parsed.find("cmd");
  auto payload = parsed.find("payload");
  if (id == parsed.end() || !id->is_number_unsigned() || cmd == parsed.end() || !cmd->is_string() ||
      payload == parsed.end() || !payload->is_string()) {
    return malformed();
  }
  PageCall call;
  call.id = id->get<uint64_t>();
  call.command = cmd->get<std::string>();
  call.payload = payload->get<std::string>();
  if (!nlohmann::json::accept(call.payload)) return malformed();
  return call;
}

std::optional<uint64_t> leading_call_id(std::string_view message) {
  constexpr std::string_view kStart = "{\"id\":";
  if (message.substr(0, kStart.size()) != kStart) return std::nullopt;
  uint64_t id = 0;
  size_t i = kStart.size();
  const size_t digits_start = i;
  while (i < message.size() && i - digits_start < 16 && message[i] >= '0' && message[i] <= '9')
    id = id * 10 + static_cast<uint64_t>(message[i++] - '0');
  if (i == digits_start || i >= message.size() || message[i] != ',') return std::nullopt;
  return id;
}

std::string js_string_literal(std::string_view text) {
  return compact_json(nlohmann::json(std::string(text)));
}

std::string reply_script(uint64_t id, bool ok, std::string_view body) {
  return fmt::format("window.__vqBridgeInternal && window.__vqBridgeInternal.reply({}, {}, {});", id,
                     ok ? "true" : "false", js_string_literal(body));
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  return fmt::format("window.__vqBridgeInternal && window.__vqBridgeInternal.emit({}, {});",
                     js_string_literal(event), js_string_literal(payload_json));
}

bool is_app_uri(std::string_view uri) {
  // The origin must be followed by the path, so "quilex://localhost.evil" is not ours.
  return uri.size() > kAppOrigin.size() && uri.substr(0, kAppOrigin.size()) == kAppOrigin &&
         uri[kAppOrigin.size()] == '/';
}

void deliver_page_call(const WindowPermissions& permissions, std::string_view label, PageCall call,
                       InvokeReply reply, const std::function<bool(std::string_view, InvokeReply&)>& plugin,
                       const InvokeHandler& handler) {
  if (auto refused = permission_failure(permissions, label, call.command)) {
    reply.reject(*refused);
    return;
  }
  constexpr std::string_view kPluginPrefix = "plugin:";
  std::string_view name = call.command;
  if (name.substr(0, kPluginPrefix.size()) == kPluginPrefix) {
    if (!plugin(name, reply) && !reply.answered()) {
      std::string_view plugin_name = name.substr(kPluginPrefix.size());
      plugin_name = plugin_name.substr(0, plugin_name.find('|'));
      reply.reject(fmt::format("plugin {} not found", plugin_name));
    }
    return;
  }
  if (!handler) return;  // the dropped reply answers "Command {} not found"
  handler(Invoke{std::move(call.command), std::move(call.payload), std::string(label), std::move(reply)});
}

bool run_shell_operation(Shell& shell, std::string_view label, std::string_view op, std::string_view version,
                         InvokeReply& reply) {
  auto answer = [&reply](const Result<void>& r) {
    if (r) {
      reply.resolve("null");
    } else {
      reply.reject(r.error().message);
    }
  };
  if (op == "plugin:window|close") {
    answer(shell.close(label));
  } else if (op == "plugin:window|minimize") {
    answer(shell.minimize(label));
  } else if (op == "plugin:window|maximize") {
    answer(shell.maximize(label));
  } else if (op == "plugin:window|unmaximize") {
    answer(shell.unmaximize(label));
  } else if (op == "plugin:window|toggle_maximize") {
    answer(shell.toggle_maximize(label));
  } else if (op == "plugin:window|start_dragging") {
    answer(shell.start_dragging(label));
  } else if (op == "plugin:window|show") {
    // Out of the dock, shown and focused; a window manager may refuse any step, which is no failure.
    (void)shell.unminimize(label);
    (void)shell.show(label);
    (void)shell.focus(label);
    reply.resolve("null");
  } else if (op == "plugin:window|ready") {
    answer(shell.page_ready(label));
  } else if (op == "plugin:window|is_maximized") {
    auto r = shell.is_maximized(label);
    if (r) {
      reply.resolve(*r ? "true" : "false");
    } else {
      reply.reject(r.error().message);
    }
  } else if (op == "plugin:app|version") {
    reply.resolve(js_string_literal(version));
  } else {
    return false;
  }
  return true;
}

}  // namespace vq::platform::detail
