#include <vector>

#include "vq/core/encoding.h"
#include "vq/platform/shell.h"
#include "vq/web/assets.h"

namespace vq::app {

std::string script_hash_source(std::string_view script_text) {
  const auto digest = vq::sha256(script_text);
  return "'sha256-" + vq::base64_encode(std::span<const uint8_t>(digest)) + "'";
}

std::string content_policy(std::span<const std::string_view> injected_scripts,
                           std::string_view command_channel) {
  // The shell builds the policy; the hashes are ours, as SHA-256 lives above the shell's layer.
  std::vector<std::string> script_sources;
  for (const std::string_view script : injected_scripts) script_sources.push_back(script_hash_source(script));
  return vq::platform::page_content_policy(command_channel, script_sources);
}

}  // namespace vq::app
