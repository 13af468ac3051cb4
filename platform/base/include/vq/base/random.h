#pragma once
// Cryptographic random bytes from getrandom(2): keys, nonces, PKCE verifiers, ids, temporary names.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "vq/base/result.h"

namespace vq {

// Fills `out` completely; fails only when the kernel refuses (never on a short read).
Result<void> random_fill(std::span<uint8_t> out);
// `n_bytes` random bytes as 2 * n_bytes lower-case hexadecimal digits.
Result<std::string> random_hex(size_t n_bytes);
// A version 4 UUID in its 36-character lower-case text form.
Result<std::string> uuid_v4();

std::string hex_lower(std::span<const uint8_t> bytes);

}  // namespace vq
