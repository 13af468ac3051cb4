#pragma once
// Opener shows a folder in the user's file manager; FolderPicker asks the user for a folder. Both
// are window-agnostic: the picker takes the parent window as an opaque handle (a GtkWindow*) or
// none. Opener may be called from any thread; FolderPicker from any thread too (the Linux picker
// runs its dialog on the GTK main loop and blocks the caller until the user answers, so it must
// not be called from the main loop's own callbacks except on the main thread itself).

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vq/base/result.h"

namespace vq::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  virtual Result<void> open_folder(const std::filesystem::path& folder) = 0;
};

class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  // The chosen folder, or none when the user cancelled.
  virtual Result<std::optional<std::filesystem::path>> pick_folder(const std::string& title,
                                                                   const std::filesystem::path& start,
                                                                   void* parent_window = nullptr) = 0;
};

// The desktop's default handler for the folder's file:// address (g_app_info_launch_default_for_uri),
// else "xdg-open" started with an argument list, never through a shell.
std::unique_ptr<Opener> make_desktop_opener();
// The GTK file chooser in folder mode. Needs GTK initialised and its main loop running.
std::unique_ptr<FolderPicker> make_gtk_folder_picker();

// For tests: records the folders and succeeds unless told to fail.
class FakeOpener final : public Opener {
 public:
  Result<void> open_folder(const std::filesystem::path& folder) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(folder);
    if (fail_) return unexpected(ErrorCode::kUnavailable, "no file manager");
    return ok();
  }
  void set_fail(bool fail) {
    std::lock_guard lock(mutex_);
    fail_ = fail;
  }
  std::vector<std::filesystem::path> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> opened_;  // guarded by mutex_
  bool fail_ = false;                          // guarded by mutex_
};

// For tests: answers with the folder it was given (none = cancelled) and records the requests.
class FakeFolderPicker final : public FolderPicker {
 public:
  struct Request {
    std::string title;
    std::filesystem::path start;
  };
  Result<std::optional<std::filesystem::path>> pick_folder(const std::string& title,
                                                           const std::filesystem::path& start,
                                                           void* /*parent_window*/) override {
    std::lock_guard lock(mutex_);
    requests_.push_back({title, start});
    return answer_;
  }
  void answer(std::optional<std::filesystem::path> folder) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(folder);
  }
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> answer_;  // guarded by mutex_
  std::vector<Request> requests_;                // guarded by mutex_
};

}  // namespace vq::platform
