/*
 * A bounded queue from many senders to one receiver, shared through one FollowQueue and its mutex.
 * Counting the live senders is what closes the channel: when the last one goes, the receiver still
 * gets what is queued and then an empty result. Senders do not wait for room, so a full queue
 * costs the message.
 */
#include "vq/app_core/follow_channel.h"

namespace vq::app {

FollowSender::FollowSender(std::shared_ptr<detail::FollowQueue> queue) : queue_(std::move(queue)) {
  std::lock_guard lock(queue_->mutex);
  ++queue_->n_senders;
}

// Delegates so that a copy is counted like a new sender.
FollowSender::FollowSender(const FollowSender& other) : FollowSender(other.queue_) {}

FollowSender::~FollowSender() {
  if (!queue_) return;  // moved from
  bool last = false;
  {
    std::lock_guard lock(queue_->mutex);
    last = --queue_->n_senders == 0;
  }
  // Wakes a receiver waiting on an empty queue, which would otherwise sleep for good.
  if (last) queue_->ready.notify_all();
}

// False means the message was dropped: the receiver is gone, the queue is full or this sender was
// moved from.
bool FollowSender::try_send(FollowMessage message) const {
  if (!queue_) return false;
  {
    std::lock_guard lock(queue_->mutex);
    if (!queue_->receiver_alive || queue_->messages.size() >= queue_->places) return false;
    queue_->messages.push_back(std::move(message));
  }
  queue_->ready.notify_one();
  return true;
}

FollowReceiver::~FollowReceiver() {
  if (!queue_) return;
  std::lock_guard lock(queue_->mutex);
  queue_->receiver_alive = false;
  // Audio queued for a gone worker would only hold memory until the last sender goes.
  queue_->messages.clear();
}

std::optional<FollowMessage> FollowReceiver::receive() {
  std::unique_lock lock(queue_->mutex);
  // Messages are tested before closing, so those queued before the last sender left are still
  // delivered.
  queue_->ready.wait(lock, [this] { return !queue_->messages.empty() || queue_->n_senders == 0; });
  if (queue_->messages.empty()) return std::nullopt;
  FollowMessage m = std::move(queue_->messages.front());
  queue_->messages.pop_front();
  return m;
}

std::optional<FollowMessage> FollowReceiver::try_receive() {
  std::lock_guard lock(queue_->mutex);
  if (queue_->messages.empty()) return std::nullopt;
  FollowMessage m = std::move(queue_->messages.front());
  queue_->messages.pop_front();
  return m;
}

bool FollowReceiver::closed() const {
  std::lock_guard lock(queue_->mutex);
  return queue_->n_senders == 0;
}

std::pair<FollowSender, FollowReceiver> make_follow_channel(size_t places) {
  auto queue = std::make_shared<detail::FollowQueue>(places);
  return {FollowSender(queue), FollowReceiver(queue)};
}

// Without a session, or with a full queue, the command is silently dropped.
void send_follow_command(FollowState& state, FollowMessage message) {
  std::lock_guard lock(state.mutex);
  if (state.sender) (void)state.sender->try_send(std::move(message));
}

}  // namespace vq::app
