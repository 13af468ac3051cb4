#pragma once
// The follow channel: one bounded queue of FollowMessages per follow session, with any number of
// senders and one receiver. Sends never block: a message that does not fit, or finds the receiver
// gone, is dropped. The receiver sees the channel closed once every sender is gone and the queue
// is drained. FollowState holds the running session's sender and the session ids.
// Senders may be used from any thread; the receiver belongs to the follow worker thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace vq::app {

inline constexpr size_t kFollowChannelPlaces = 1'024;

struct FollowAudio {
  std::vector<float> samples;  // 16 kHz mono
};
struct FollowGate {
  bool speaking = false;
};
struct FollowRestart {};
using FollowMessage = std::variant<FollowAudio, FollowGate, FollowRestart>;

namespace detail {
struct FollowQueue {
  explicit FollowQueue(size_t places) : places(places) {}
  const size_t places;
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<FollowMessage> messages;  // guarded by mutex
  size_t n_senders = 0;                // guarded by mutex
  bool receiver_alive = true;          // guarded by mutex
};
}  // namespace detail

class FollowReceiver;

class FollowSender {
 public:
  FollowSender(const FollowSender& other);
  FollowSender& operator=(const FollowSender&) = delete;
  FollowSender(FollowSender&& other) noexcept = default;
  FollowSender& operator=(FollowSender&&) = delete;
  ~FollowSender();

  // False when the message was dropped (channel full or receiver gone).
  bool try_send(FollowMessage message) const;

 private:
  friend class FollowReceiver;
  friend std::pair<FollowSender, FollowReceiver> make_follow_channel(size_t places);
  explicit FollowSender(std::shared_ptr<detail::FollowQueue> queue);
  std::shared_ptr<detail::FollowQueue> queue_;
};

class FollowReceiver {
 public:
  FollowReceiver(FollowReceiver&&) noexcept = default;
  FollowReceiver& operator=(FollowReceiver&&) noexcept = default;
  FollowReceiver(const FollowReceiver&) = delete;
  FollowReceiver& operator=(const FollowReceiver&) = delete;
  ~FollowReceiver();

  // Waits for the next message; none once every sender is gone and nothing is left.
  std::optional<FollowMessage> receive();
  // As receive, without waiting: none when nothing is queued right now.
  std::optional<FollowMessage> try_receive();
  // Every sender is gone.
  bool closed() const;

 private:
  friend std::pair<FollowSender, FollowReceiver> make_follow_channel(size_t places);
  explicit FollowReceiver(std::shared_ptr<detail::FollowQueue> queue) : queue_(std::move(queue)) {}
  std::shared_ptr<detail::FollowQueue> queue_;
};

std::pair<FollowSender, FollowReceiver> make_follow_channel(size_t places = kFollowChannelPlaces);

// The long-lived follow state: the running session's sender and the session ids. Registered once,
// lives until exit. Any thread.
struct FollowState {
  std::atomic<uint64_t> session_counter{0};
  std::mutex mutex;
  uint64_t active_session = 0;         // guarded by mutex
  std::optional<FollowSender> sender;  // guarded by mutex
};

// A Gate or Restart to the running session, dropped when there is none or it does not fit. The
// lock is held only for the non-blocking send.
void send_follow_command(FollowState& state, FollowMessage message);

}  // namespace vq::app
