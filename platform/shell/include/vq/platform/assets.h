#pragma once
// Serving the embedded page: path lookup in the asset table and brotli decoding, the one lookup of
// the page's files. Pure; any thread.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vq/base/embedded_asset.h"
#include "vq/base/result.h"

namespace vq::platform {

struct ServedAsset {
  std::string media_type;
  std::vector<uint8_t> bytes;
};

// The asset of a request path ("/" is "/index.html"; the query is not part of the path). kNotFound
// for a path without an entry, kInvalidInput for an entry whose bytes do not decode to its size.
Result<ServedAsset> resolve_asset(std::span<const EmbeddedAsset> assets, std::string_view path);

}  // namespace vq::platform
