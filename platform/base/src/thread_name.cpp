#include "vq/base/thread_name.h"

#include <pthread.h>

#include <string>

namespace vq {

void set_current_thread_name(std::string_view name) {
  // pthread_setname_np refuses a name of 16 bytes or more (ERANGE) rather than cut it.
  const std::string kept(name.substr(0, 15));
  (void)pthread_setname_np(pthread_self(), kept.c_str());
}

}  // namespace vq
