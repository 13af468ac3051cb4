#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "vq/core/encoding.h"
#include "vq/web/assets.h"

namespace vq::app {

const vq::EmbeddedAsset* find_web_asset(std::string_view request_path) {
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (path.empty() || path == "/") path = "/index.html";
  const auto assets = web_assets();
  const auto it =
      std::find_if(assets.begin(), assets.end(), [&](const vq::EmbeddedAsset& a) { return a.path == path; });
  return it == assets.end() ? nullptr : &*it;
}

vq::Result<std::string> decompress_web_asset(const vq::EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  size_t out_size = out.size();
  // The recorded size bounds the output, so a damaged blob can never grow past it.
  const BrotliDecoderResult rc = BrotliDecoderDecompress(asset.brotli_size, asset.brotli_data, &out_size,
                                                         reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.size) {
    return vq::unexpected(vq::ErrorCode::kInvalidInput, "embedded asset damaged: " + std::string(asset.path));
  }
  return out;
}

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
