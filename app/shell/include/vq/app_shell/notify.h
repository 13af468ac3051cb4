#pragma once
// Command `notify_show`: a desktop notification for a fresh notice, when the user asked for them.

#include <functional>

#include "vq/core/command_args.h"
#include "vq/platform/desktop_notifier.h"

namespace vq::app {

// The current user's noticeToast preference; a failure (no store, unreadable prefs) shows nothing.
using NoticeToastPreference = std::function<Result<bool>()>;

// Argument "headline". Refuses an empty, over-long (120 characters after trimming) or
// control-character headline with "invalid headline" before anything else; answers null whether
// or not it showed a notification titled "Velmora Quilex"; a failure to show gives its text.
CommandResult notify_show(platform::DesktopNotifier& notifier, const NoticeToastPreference& notice_toast,
                          const CommandArgs& args);

}  // namespace vq::app
