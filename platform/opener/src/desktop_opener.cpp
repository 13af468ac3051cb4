// Showing a folder and picking one on a Linux desktop. The default handler of a file:// address is
// looked up through GIO's MIME database (inode/directory); when none is registered, xdg-open is
// started directly with an argument list (spawn_program), so no shell ever parses the path.
// The GTK file chooser is shown on the thread that owns the default main context, without a loop of
// its own; callers on other threads hand it to that context and wait for its answer.

#include <gtk/gtk.h>
#include <sys/wait.h>

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "vq/base/child_process.h"
#include "vq/platform/glib_handles.h"
#include "vq/platform/opener.h"

namespace vq::platform {
namespace {

Result<void> spawn_xdg_open(const std::filesystem::path& folder) {
  VQ_TRY(const pid_t pid, spawn_program({"xdg-open", folder.string()}));
  // No status to collect (the system reaped it) tells of no failure.
  const std::optional<int> status = wait_for_child(pid);
  if (status && (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)) {
    return unexpected(ErrorCode::kUnavailable, "xdg-open failed");
  }
  return ok();
}

class DesktopOpener final : public Opener {
 public:
  Result<void> open_folder(const std::filesystem::path& folder) override {
    GError* raw = nullptr;
    GCharPtr uri(g_filename_to_uri(folder.c_str(), nullptr, &raw));
    if (!uri) {
      GErrorPtr error(raw);
      return unexpected(ErrorCode::kInvalidInput, "folder path cannot be opened");
    }
    if (g_app_info_launch_default_for_uri(uri.get(), nullptr, &raw)) return ok();
    GErrorPtr error(raw);
    return spawn_xdg_open(folder);
  }
};

// One dialog on screen, from its showing to its answer. Main thread only, but for `answer`.
struct OpenChooser {
  GtkWidget* dialog = nullptr;
  std::promise<std::optional<std::filesystem::path>> answer;
};

// The dialogs on screen; main thread only.
std::vector<OpenChooser*>& open_choosers() {
  static std::vector<OpenChooser*> open;
  return open;
}

void on_chooser_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* chooser = static_cast<OpenChooser*>(data);
  std::optional<std::filesystem::path> picked;
  if (response == GTK_RESPONSE_ACCEPT) {
    GCharPtr name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    // A picked entry without a local path is reported as the empty path: the caller refuses it.
    picked = name ? std::filesystem::path(name.get()) : std::filesystem::path();
  }
  auto& open = open_choosers();
  open.erase(std::remove(open.begin(), open.end(), chooser), open.end());
  g_signal_handlers_disconnect_by_data(dialog, chooser);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  chooser->answer.set_value(std::move(picked));
  delete chooser;
}

struct PickRequest {
  std::string title;
  std::filesystem::path start;
  void* parent;
  std::promise<std::optional<std::filesystem::path>> answer;
};

// The picks posted to the main context and not shown yet. A pick posted just before the loop ends
// may never be shown: the exit answers it from here, as cancelled, so its caller's thread ends.
struct PickQueue {
  std::mutex mutex;
  bool closed = false;                                                    // guarded by mutex
  uint64_t next_id = 0;                                                   // guarded by mutex
  std::vector<std::pair<uint64_t, std::unique_ptr<PickRequest>>> posted;  // guarded by mutex

  // Null once the exit has answered it.
  std::unique_ptr<PickRequest> take(uint64_t id) {
    std::lock_guard lock(mutex);
    auto it = std::find_if(posted.begin(), posted.end(), [id](const auto& p) { return p.first == id; });
    if (it == posted.end()) return nullptr;
    std::unique_ptr<PickRequest> request = std::move(it->second);
    posted.erase(it);
    return request;
  }
};

struct PostedPick {
  std::shared_ptr<PickQueue> queue;
  uint64_t id;
};

// Shows the chooser without a loop of its own: the window loop runs on (a quit ends it) and the
// answer comes with the dialog's response.
gboolean show_on_main(gpointer data) {
  auto* posted = static_cast<PostedPick*>(data);
  std::unique_ptr<PickRequest> request = posted->queue->take(posted->id);
  if (!request) return G_SOURCE_REMOVE;
  try {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        request->title.c_str(), request->parent ? GTK_WINDOW(request->parent) : nullptr,
        GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel", GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT,
        nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    if (!request->start.empty())
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), request->start.c_str());
    auto* chooser = new OpenChooser{dialog, std::move(request->answer)};
    open_choosers().push_back(chooser);
    g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), chooser);
    gtk_widget_show(dialog);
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
      if (g_main_context_is_owner(context))
        return unexpected(ErrorCode::kUnavailable, "the folder picker waits off the window thread");
      auto request = std::make_unique<PickRequest>(PickRequest{title, start, parent_window, {}});
      auto answer = request->answer.get_future();
      uint64_t id = 0;
      {
        std::lock_guard lock(queue_->mutex);
        if (queue_->closed) return std::optional<std::filesystem::path>();
        id = queue_->next_id++;
        queue_->posted.emplace_back(id, std::move(request));
      }
      // Always a source of the main context, never run here: g_main_context_invoke would run it on
      // this thread whenever the loop does not hold the context (as once it has ended).
      GSource* source = g_idle_source_new();
      g_source_set_priority(source, G_PRIORITY_DEFAULT);
      g_source_set_callback(source, show_on_main, new PostedPick{queue_, id},
                            [](gpointer data) { delete static_cast<PostedPick*>(data); });
      g_source_attach(source, context);
      g_source_unref(source);
      return answer.get();
    } catch (...) {
      return unexpected(ErrorCode::kUnavailable, "folder picker failed");
    }
  }

  void close_all() override {
    std::vector<std::pair<uint64_t, std::unique_ptr<PickRequest>>> unshown;
    {
      std::lock_guard lock(queue_->mutex);
      queue_->closed = true;
      unshown.swap(queue_->posted);
    }
    for (auto& [id, request] : unshown) request->answer.set_value(std::nullopt);
    const std::vector<OpenChooser*> open = open_choosers();
    for (OpenChooser* chooser : open) gtk_dialog_response(GTK_DIALOG(chooser->dialog), GTK_RESPONSE_CANCEL);
  }

 private:
  // Shared with the posted sources, which may outlive the picker.
  std::shared_ptr<PickQueue> queue_ = std::make_shared<PickQueue>();
};

}  // namespace

Result<void> open_url(const std::string& url) {
  VQ_TRY(const pid_t pid, spawn_program({"xdg-open", url}));
  reap_in_background(pid);
  return ok();
}

std::unique_ptr<Opener> make_desktop_opener() { return std::make_unique<DesktopOpener>(); }
std::unique_ptr<FolderPicker> make_gtk_folder_picker() { return std::make_unique<GtkFolderPicker>(); }

}  // namespace vq::platform
