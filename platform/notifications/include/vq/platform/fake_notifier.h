#pragma once
// For tests: records the notifications shown and can be told to fail.

#include <string>
#include <utility>
#include <vector>

#include "vq/platform/desktop_notifier.h"

namespace vq::platform {

class FakeNotifier final : public DesktopNotifier {
 public:
  Result<void> show(std::string_view title, std::string_view body) override {
    if (fail) return unexpected("notification service unavailable");
    shown.emplace_back(std::string(title), std::string(body));
    return ok();
  }
  std::vector<std::pair<std::string, std::string>> shown;
  bool fail = false;
};

}  // namespace vq::platform
