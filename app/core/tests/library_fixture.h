#pragma once
// A library over a real (in-memory) SQLCipher database and a documents folder in a temporary
// folder, with a fake trash and a manual clock, and a helper that calls a command with JSON text.

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "test_support.h"
#include "vq/app_core/database.h"
#include "vq/app_core/library.h"
#include "vq/core/command_args.h"
#include "vq/core/strict_json.h"
#include "vq/platform/fake_trash.h"

namespace vq::app::testing {

class LibraryFixture : public ::testing::Test {
 protected:
  LibraryFixture()
      : docs_(folder_.path() / "docs"), trash_(folder_.path() / "trash"), clock_(1'900'000'000'000) {
    std::filesystem::create_directories(docs_);
    library_ = std::make_unique<Library>(*open_memory_database(), docs_, trash_, clock_);
    (void)library_->set_user("user-1");
  }

  template <class F>
  CommandResult call(F&& command, std::string_view name, const std::string& args_json) {
    auto payload = json::parse(args_json);
    EXPECT_TRUE(payload) << args_json;
    CommandArgs args(name, *payload);
    return command(*library_, args);
  }

  // The command's failure text, or "ok".
  template <class F>
  std::string failure(F&& command, std::string_view name, const std::string& args_json) {
    auto r = call(command, name, args_json);
    return r ? "ok" : r.error().message;
  }

  sqlite3* db() {
    auto store = library_->store().lock();
    return (*store)->conn();
  }

  std::string doc(const std::string& name) const { return read_file(docs_ / name); }
  void put(const std::string& name, const std::string& text) const { write_file(docs_ / name, text); }

  TempFolder folder_;
  std::filesystem::path docs_;
  platform::FakeTrash trash_;
  ManualClock clock_;
  std::unique_ptr<Library> library_;
};

}  // namespace vq::app::testing
