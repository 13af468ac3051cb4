#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <thread>

#include "vq/core/capture_thread.h"

// Counts the mutex locks taken by the thread that switched counting on: the capture layer's thread
// must never take one while it hands audio over.
namespace {
thread_local bool counting_locks = false;
thread_local int locks_taken = 0;
using MutexLock = int (*)(pthread_mutex_t*);
std::atomic<MutexLock> real_mutex_lock{nullptr};
}  // namespace

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
  if (counting_locks) ++locks_taken;
  MutexLock real = real_mutex_lock.load(std::memory_order_acquire);
  if (real == nullptr) {
    // Looked up on first use; two threads racing here look up the same address.
    real = reinterpret_cast<MutexLock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    real_mutex_lock.store(real, std::memory_order_release);
  }
  return real(mutex);
}

namespace vq {
namespace {

TEST(CaptureQueueTest, TheProducerTakesNoLock) {
  auto queue = std::make_shared<CaptureQueue>();
  auto dropped = std::make_shared<std::atomic<uint32_t>>(0);
  CaptureProducer producer(queue, dropped, 2);
  const std::vector<int16_t> buffer(960, 1000);
  {
    // A sanity check of the counter itself.
    std::mutex m;
    counting_locks = true;
    m.lock();
    counting_locks = false;
    m.unlock();
    ASSERT_EQ(locks_taken, 1);
    locks_taken = 0;
  }
  // Offers into a queue with room, into a full one, and after the consumer left.
  counting_locks = true;
  for (int i = 0; i < 70; ++i) producer.on_capture_i16(buffer);
  counting_locks = false;
  EXPECT_EQ(queue->size(), kCaptureQueueChunks);
  queue->close_consumer();
  counting_locks = true;
  producer.on_capture_i16(buffer);
  counting_locks = false;
  EXPECT_EQ(locks_taken, 0);
  EXPECT_EQ(dropped->load(), 7u);
}

TEST(CaptureQueueTest, ChunksArriveInOrderAcrossThreads) {
  auto queue = std::make_shared<CaptureQueue>();
  auto dropped = std::make_shared<std::atomic<uint32_t>>(0);
  constexpr int kChunks = 20'000;
  std::thread producer_thread([&] {
    CaptureProducer producer(queue, dropped, 1);
    for (int i = 0; i < kChunks; ++i) {
      const float sample = static_cast<float>(i);
      producer.on_capture_f32({&sample, 1});
      if (i % 64 == 0) std::this_thread::yield();
    }
  });
  int received = 0;
  float last = -1.0f;
  Chunk chunk;
  for (;;) {
    auto got = queue->receive(chunk, std::chrono::milliseconds(200));
    if (got == CaptureQueue::Receive::kClosed) break;
    if (got != CaptureQueue::Receive::kChunk) continue;
    ASSERT_EQ(chunk.size(), 1u);
    ASSERT_GT(chunk[0], last);  // dropped chunks leave gaps, never reorder
    last = chunk[0];
    ++received;
  }
  producer_thread.join();
  EXPECT_EQ(received + static_cast<int>(dropped->load()), kChunks);
}

}  // namespace
}  // namespace vq
