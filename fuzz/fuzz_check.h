#pragma once
// Property checks inside fuzz targets: a broken property aborts, so libFuzzer keeps the input as a
// crash artifact.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#define VQ_FUZZ_CHECK(condition)                                                                  \
  do {                                                                                            \
    if (!(condition)) {                                                                           \
      std::fprintf(stderr, "fuzz property failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
      std::abort();                                                                               \
    }                                                                                             \
  } while (0)

namespace vq::fuzz {

inline std::string_view text_of(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace vq::fuzz
