/*
 * Names a temporary thread, reads the name back through pthread, and compares only after join,
 * when both strings are written.
 */
#include "vq/base/thread_name.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <string>
#include <thread>

namespace vq {
namespace {

std::string name_of_current_thread() {
  // Linux limits a thread name to 16 bytes with its terminating null, leaving 15 characters.
  std::array<char, 16> name{};
  if (pthread_getname_np(pthread_self(), name.data(), name.size()) != 0) return {};
  return name.data();
}

TEST(ThreadName, AThreadReadsBackItsNameCutTo15Bytes) {
  std::string short_name, long_name;
  std::thread([&] {
    set_current_thread_name("vq-worker-3");
    short_name = name_of_current_thread();
    set_current_thread_name("vq-a-name-longer-than-fifteen");
    long_name = name_of_current_thread();
  }).join();
  EXPECT_EQ(short_name, "vq-worker-3");
  EXPECT_EQ(long_name, "vq-a-name-longe");
}

}  // namespace
}  // namespace vq
