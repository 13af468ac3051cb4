#pragma once
// The name the OS shows for a thread (a debugger, top -H, /proc/<pid>/task/*/comm), so the
// program's threads can be told apart. Each thread the program starts names itself first thing.

#include <string_view>

namespace vq {

// Names the calling thread. Linux keeps 15 bytes of a name: a longer one is cut there. A name the
// system refuses leaves the thread as it was. Any thread, for itself.
void set_current_thread_name(std::string_view name);

}  // namespace vq
