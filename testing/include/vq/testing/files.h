#pragma once
// Whole-file reads and writes for tests that set up or check what the code under test stores.
// Any thread.

#include <filesystem>
#include <string>
#include <string_view>

namespace vq::testing {

// The file's bytes; empty when it is missing or cannot be read.
std::string read_file(const std::filesystem::path& path);

// Replaces the file's contents with `bytes`, creating it and the folders above it; false when it
// cannot be written.
bool write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vq::testing
