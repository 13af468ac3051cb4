#include "vq/core/encoding.h"
#include "vq/desktop/service_states.h"

namespace vq::desktop {

bool update_key_passes(std::string_view key_text) {
  if (key_text.empty()) return false;
  for (char c : key_text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '/' || c == '=';
    if (!ok) return false;
  }
  // The text is a minisign public-key file in base64; its key line must decode to "Ed", an 8-byte
  // key id and a 32-byte Ed25519 key, or the updater could never verify anything.
  auto file = base64_decode(key_text);
  if (!file) return false;
  std::string text(file->begin(), file->end());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const size_t newline = text.rfind('\n');
  std::string_view line =
      newline == std::string::npos ? std::string_view(text) : std::string_view(text).substr(newline + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  auto key = base64_decode(line);
  return key && key->size() == 42 && (*key)[0] == 'E' && (*key)[1] == 'd';
}

}  // namespace vq::desktop
