// Showing a folder and picking one on a Linux desktop. The default handler of a file:// address is
// looked up through GIO's MIME database (inode/directory); when none is registered, xdg-open is
// started directly with posix_spawnp and an argument list, so no shell ever parses the path.
// The GTK file chooser must run on the thread that owns the default main context; callers on other
// threads hand the dialog to that context and wait for its answer.

#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <future>
#include <memory>
#include <thread>

#include "vq/platform/opener.h"

extern char** environ;

namespace vq::platform {
namespace {

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

Result<void> spawn_xdg_open(const std::filesystem::path& folder) {
  std::string program = "xdg-open";
  std::string arg = folder.string();
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) {
    return unexpected(ErrorCode::kUnavailable, "xdg-open could not be started");
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return unexpected(ErrorCode::kUnavailable, "xdg-open failed");
  }
  return ok();
}

class DesktopOpener final : public Opener {
 public:
  Result<void> open_folder(const std::filesystem::path& folder) override {
    GError* raw = nullptr;
    std::unique_ptr<gchar, GFreeDeleter> uri(g_filename_to_uri(folder.c_str(), nullptr, &raw));
    if (!uri) {
      std::unique_ptr<GError, GErrorFree> error(raw);
      return unexpected(ErrorCode::kInvalidInput, "folder path cannot be opened");
    }
    if (g_app_info_launch_default_for_uri(uri.get(), nullptr, &raw)) return ok();
    std::unique_ptr<GError, GErrorFree> error(raw);
    return spawn_xdg_open(folder);
  }
};

std::optional<std::filesystem::path> run_chooser(const std::string& title, const std::filesystem::path& start,
                                                 void* parent) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title.c_str(), parent ? GTK_WINDOW(parent) : nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
      GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
  std::optional<std::filesystem::path> picked;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    std::unique_ptr<gchar, GFreeDeleter> name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    // A picked entry without a local path is reported as the empty path: the caller refuses it.
    picked = name ? std::filesystem::path(name.get()) : std::filesystem::path();
  }
  gtk_widget_destroy(dialog);
  return picked;
}

struct PickRequest {
  std::string title;
  std::filesystem::path start;
  void* parent;
  std::promise<std::optional<std::filesystem::path>> answer;
};

gboolean pick_on_main(gpointer data) {
  auto* request = static_cast<PickRequest*>(data);
  try {
    request->answer.set_value(run_chooser(request->title, request->start, request->parent));
  } catch (...) {
    request->answer.set_exception(std::current_exception());
  }
  return G_SOURCE_REMOVE;
}

class GtkFolderPicker final : public FolderPicker {
 public:
  Result<std::optional<std::filesystem::path>> pick_folder(const std::string& title,
                                                           const std::filesystem::path& start,
                                                           void* parent_window) override {
    try {
      GMainContext* context = g_main_context_default();
      if (g_main_context_is_owner(context)) return run_chooser(title, start, parent_window);
      PickRequest request{title, start, parent_window, {}};
      auto answer = request.answer.get_future();
      g_main_context_invoke(context, pick_on_main, &request);
      return answer.get();
    } catch (...) {
      return unexpected(ErrorCode::kUnavailable, "folder picker failed");
    }
  }
};

}  // namespace

Result<void> open_url(const std::string& url) {
  std::string program = "xdg-open";
  std::string arg = url;
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) {
    return unexpected(ErrorCode::kUnavailable, "xdg-open could not be started");
  }
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return ok();
}

std::unique_ptr<Opener> make_desktop_opener() { return std::make_unique<DesktopOpener>(); }
std::unique_ptr<FolderPicker> make_gtk_folder_picker() { return std::make_unique<GtkFolderPicker>(); }

}  // namespace vq::platform
