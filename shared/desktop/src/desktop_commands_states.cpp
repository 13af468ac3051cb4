#include "vq/desktop/service_states.h"
#include "vq/desktop/update/minisign.h"

namespace vq::desktop {

bool update_key_passes(std::string_view key_text) {
  if (key_text.empty()) return false;
  for (char c : key_text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '/' || c == '=';
    if (!ok) return false;
  }
  // The key the updater could verify with, read exactly as the updater reads it.
  return update::parse_minisign_public_key(key_text).has_value();
}

}  // namespace vq::desktop
