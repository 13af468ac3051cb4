#pragma once

#include <span>

namespace vq::platform::detail {

// The embedded model's bytes.
std::span<const unsigned char> silero_model();

}  // namespace vq::platform::detail
