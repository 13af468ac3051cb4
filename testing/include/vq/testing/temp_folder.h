#pragma once
// TempFolder: a fresh folder, under the system's temporary directory by default, owned by one test
// (or one fixture) and removed with everything in it when it goes out of scope, read-only parts included.
// Made and removed on the owner's thread.

#include <filesystem>
#include <string_view>

namespace vq::testing {

class TempFolder {
 public:
  // Makes "<parent>/<prefix>.XXXXXX", the parent being the system's temporary directory unless
  // given (a test that needs another file system names one); path() is empty when the folder
  // cannot be made.
  explicit TempFolder(std::string_view prefix = "vq-test", const std::filesystem::path& parent = {});
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vq::testing
