/*
 * Moves whole files in binary mode, so the bytes arrive unchanged.
 */
#include "vq/testing/files.h"

#include <fstream>
#include <iterator>

namespace vq::testing {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ignored;
  // The error can be ignored: if the folder is still missing, opening the file fails and the
  // result is false.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a write that fails only then still shows in the stream state
  // returned below.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace vq::testing
