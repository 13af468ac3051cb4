#pragma once
// The product's fixed metadata, given once to the shared desktop layer at start-up.

#include <string_view>

namespace velmora_desktop {

struct Product {
  std::string_view app_key;       // "quilex"
  std::string_view display_name;  // "Velmora Quilex"
  std::string_view version;       // the build's version
  std::string_view slug;          // "velmora-quilex": deep-link scheme and file names
  std::string_view identifier;    // "app.velmora.quilex": credential service, desktop file
  std::string_view short_name;    // "Quilex"
};

// This build's metadata.
const Product& product();

}  // namespace velmora_desktop
