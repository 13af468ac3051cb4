#pragma once
// DesktopNotifier: shows a desktop notification (title and body, nothing else) through the
// freedesktop notification service (libnotify). Any thread may call show(); it waits for the
// service's answer.

#include <memory>
#include <string>
#include <string_view>

#include "vq/base/result.h"

namespace vq::platform {

class DesktopNotifier {
 public:
  virtual ~DesktopNotifier() = default;
  // Fails with the service's own error text when it cannot be reached or refuses.
  virtual Result<void> show(std::string_view title, std::string_view body) = 0;
};

// `app_name` is the name the notification service files the notifications under.
std::unique_ptr<DesktopNotifier> make_libnotify_notifier(std::string app_name);

}  // namespace vq::platform
