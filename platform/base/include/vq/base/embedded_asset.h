#pragma once
// One file of the page, compiled into the binary brotli-compressed. The page's build generates the
// table; the desktop shell serves it on its own URI scheme.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vq {

struct EmbeddedAsset {
  std::string_view path;        // "/index.html", "/assets/main.js", ...
  std::string_view media_type;  // "text/html", "font/woff2", ...
  const uint8_t* brotli_data;   // the compressed bytes
  size_t brotli_size;
  size_t size;  // the uncompressed size
};

}  // namespace vq
