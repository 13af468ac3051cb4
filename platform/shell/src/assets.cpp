#include "vq/platform/assets.h"

#include <brotli/decode.h>

namespace vq::platform {

Result<ServedAsset> resolve_asset(std::span<const EmbeddedAsset> assets, std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  for (const EmbeddedAsset& asset : assets) {
    if (asset.path != path) continue;
    ServedAsset served;
    served.media_type = std::string(asset.media_type);
    served.bytes.resize(asset.size);
    size_t decoded_size = asset.size;
    // The table records the decoded size, so one call decodes the whole entry; a mismatch means a
    // broken table, which must not be served as if it were the page.
    BrotliDecoderResult rc =
        BrotliDecoderDecompress(asset.brotli_size, asset.brotli_data, &decoded_size, served.bytes.data());
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != asset.size) {
      return unexpected(ErrorCode::kInvalidInput, "asset " + std::string(path) + " does not decode");
    }
    return served;
  }
  return unexpected(ErrorCode::kNotFound, "asset not found");
}

}  // namespace vq::platform
