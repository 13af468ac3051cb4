/*
 * Binds notify_show to the notifier and to a reader of the user's toast preference. The reader
 * keeps the registry, not the library, and looks the library up at each call, so wiring can come
 * before the library is registered and a changed preference counts from the next call.
 */
#include "vq/app_shell/notify_wiring.h"

#include "vq/app_core/library.h"
#include "vq/app_core/profile_commands.h"
#include "vq/app_shell/app_states.h"
#include "vq/app_shell/library_wiring.h"
#include "vq/app_shell/notify.h"

namespace vq::app {
namespace {

// The signed-in user's noticeToast preference, read from the library the set-up made.
NoticeToastPreference notice_toast_of(std::shared_ptr<desktop::StateRegistry> states) {
  return [states]() -> Result<bool> {
    auto library = states->get(states::kLibrary);
    // notify_show takes this error as "off", so before the library exists a valid headline is
    // dropped quietly.
    if (!library) return Error("state not managed: Library");
    VQ_TRY(const Prefs prefs, load_current_prefs(library_access(*library)));
    return prefs.notice_toast;
  };
}

}  // namespace

void wire_notify_commands(desktop::CommandTable& table, platform::DesktopNotifier& notifier,
                          std::shared_ptr<desktop::StateRegistry> states) {
  table.set_body("notify_show",
                 [&notifier, toast = notice_toast_of(std::move(states))](const desktop::CommandCall& call) {
                   return notify_show(notifier, toast, call.args());
                 });
}

}  // namespace vq::app
