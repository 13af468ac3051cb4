/*
 * Hands out one shared, constant record of the product's names, version and identifiers.
 */
#include "vq/desktop/product.h"

namespace velmora_desktop {

const Product& product() {
  static const Product kProduct{"quilex",         "Velmora Quilex",  VQ_APP_VERSION,
                                "velmora-quilex", VQ_APP_IDENTIFIER, "Quilex"};
  return kProduct;
}

}  // namespace velmora_desktop
