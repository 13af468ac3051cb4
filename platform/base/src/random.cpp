/*
 * Draws bytes from the kernel and shapes them into hex text or UUIDs; a failed draw is passed up
 * before any text is made.
 */
#include "vq/base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vq {

Result<void> random_fill(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    // May deliver fewer bytes than asked, so each round continues behind those already filled.
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(ErrorCode::kUnavailable,
                        std::string("random source failed: ") + std::strerror(errno));
    }
    done += static_cast<size_t>(n);
  }
  return ok();
}

std::string hex_lower(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // High half first: 0xAF becomes "af".
    text += kDigits[b >> 4];
    text += kDigits[b & 0xf];
  }
  return text;
}

Result<std::string> random_hex(size_t n_bytes) {
  std::vector<uint8_t> bytes(n_bytes);
  VQ_TRY_VOID(random_fill(bytes));
  return hex_lower(bytes);
}

Result<std::string> uuid_v4() {
  uint8_t b[16];
  VQ_TRY_VOID(random_fill(b));
  // Sets the version digit to 4 and keeps the low half: 0xFF becomes 0x4F.
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  // Sets the top two bits to binary 10, the variant: 0xFF becomes 0xBF, 0x00 becomes 0x80.
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  std::string hex = hex_lower(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

}  // namespace vq
