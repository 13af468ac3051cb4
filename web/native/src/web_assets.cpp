#include "vq/core/encoding.h"
#include "vq/web/assets.h"

namespace vq::app {

std::string script_hash_source(std::string_view script_text) {
  const auto digest = vq::sha256(script_text);
  return "'sha256-" + vq::base64_encode(std::span<const uint8_t>(digest)) + "'";
}

std::string content_policy(std::span<const std::string_view> injected_scripts,
                           std::string_view command_channel) {
  std::string script_src = "'self'";
  for (const std::string_view script : injected_scripts) script_src += " " + script_hash_source(script);
  std::string connect_src(command_channel);
  // An empty channel must not widen the policy: 'none' is the closed form.
  if (connect_src.empty()) connect_src = "'none'";
  return "base-uri 'none'; connect-src " + connect_src +
         "; default-src 'self'; frame-ancestors 'none'; img-src 'self' data:; object-src 'none'; "
         "script-src " +
         script_src + "; style-src 'self'";
}

}  // namespace vq::app
