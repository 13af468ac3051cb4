// Desktop notifications over libnotify (org.freedesktop.Notifications on the session bus).
// libnotify keeps one global initialisation per process; it is made once, under a mutex, and
// notify_notification_show() is a blocking D-Bus call safe off the main thread.
#include <libnotify/notify.h>

#include <mutex>

#include "vq/platform/desktop_notifier.h"
#include "vq/platform/glib_handles.h"

namespace vq::platform {
namespace {

class LibnotifyNotifier final : public DesktopNotifier {
 public:
  explicit LibnotifyNotifier(std::string app_name) : app_name_(std::move(app_name)) {}

  Result<void> show(std::string_view title, std::string_view body) override {
    {
      std::lock_guard lock(init_mutex_);
      if (!notify_is_initted() && !notify_init(app_name_.c_str())) {
        return unexpected(ErrorCode::kUnavailable, "notification service unavailable");
      }
    }
    std::string t(title);
    // Ours is plain text (it can carry remote titles). A server with "body-markup" reads the body
    // as markup, so there it goes escaped; any other shows it as it is, escapes included. The
    // summary is plain by the protocol.
    std::string b(body);
    if (server_reads_markup()) {
      b = GCharPtr(g_markup_escape_text(body.data(), static_cast<gssize>(body.size()))).get();
    }
    GObjectPtr<NotifyNotification> notification(notify_notification_new(t.c_str(), b.c_str(), nullptr));
    GError* raw = nullptr;
    const gboolean shown = notify_notification_show(notification.get(), &raw);
    GErrorPtr error(raw);
    if (!shown) return unexpected(ErrorCode::kUnavailable, error ? error->message : "notification not shown");
    return ok();
  }

 private:
  // Asked at every notification: the server may have been replaced since the last one.
  static bool server_reads_markup() {
    GStringListPtr caps(notify_get_server_caps());
    for (GList* c = caps.get(); c != nullptr; c = c->next) {
      if (g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0) return true;
    }
    return false;
  }

  static inline std::mutex init_mutex_;
  std::string app_name_;
};

}  // namespace

std::unique_ptr<DesktopNotifier> make_libnotify_notifier(std::string app_name) {
  return std::make_unique<LibnotifyNotifier>(std::move(app_name));
}

}  // namespace vq::platform
