#pragma once
// SetupGate: holds what must not run before the set-up has registered the program's states — the
// page's calls and the second-start hand-overs — while the window loop keeps turning (the set-up
// may wait on the credential store). Held work runs once the gate opens, in the order it came, so
// every call gets the answer and the order it would have had on a loop that waited.
//
// Threads: main thread only (the invoke handler, the loop's tasks and the set-up's end all run
// there). Work run from the gate runs on the caller's thread.

#include <functional>
#include <vector>

namespace vq::app {

class SetupGate {
 public:
  // Runs `work` at once when the gate is open; keeps it otherwise.
  void run_or_hold(std::function<void()> work);
  // Opens the gate and runs the held work in arrival order. Opening twice does nothing more.
  void open();
  size_t n_held() const { return held_.size(); }

 private:
  bool open_ = false;
  std::vector<std::function<void()>> held_;
};

}  // namespace vq::app
