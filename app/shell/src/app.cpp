#include "vq/app_shell/app.h"

#include <cstdio>

#include "vq/desktop/product.h"

namespace vq::app {

int run_app(int, char**) {
  const auto& product = velmora_desktop::product();
  std::printf("%.*s %.*s\n", static_cast<int>(product.display_name.size()), product.display_name.data(),
              static_cast<int>(product.version.size()), product.version.data());
  return 0;
}

}  // namespace vq::app
