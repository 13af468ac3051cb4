#pragma once
// Plugs notify_show into the application table, with the signed-in user's noticeToast preference
// read from the library the set-up registers. Called once on the main thread, once the toolkit the
// notifier needs is started; the body then runs on the library's sequence.

#include <memory>

#include "vq/desktop/command_frame.h"
#include "vq/platform/desktop_notifier.h"

namespace vq::app {

// `notifier` must outlive the table; `states` is the registry the set-up fills.
void wire_notify_commands(desktop::CommandTable& table, platform::DesktopNotifier& notifier,
                          std::shared_ptr<desktop::StateRegistry> states);

}  // namespace vq::app
