#include "vq/app_shell/setup_gate.h"

#include <utility>

namespace vq::app {

void SetupGate::run_or_hold(std::function<void()> work) {
  if (!work) return;
  if (open_) {
    work();
    return;
  }
  held_.push_back(std::move(work));
}

void SetupGate::open() {
  if (open_) return;
  open_ = true;
  // What was held runs before anything the loop brings later: this runs to its end on the loop.
  std::vector<std::function<void()>> held = std::exchange(held_, {});
  for (auto& work : held) work();
}

}  // namespace vq::app
