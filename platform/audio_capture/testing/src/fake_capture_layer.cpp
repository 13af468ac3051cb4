/*
 * Scripts a capture layer for tests: one mutex guards the scripted answers and the state of the
 * latest stream, and each change that a waiter may depend on notifies one condition variable.
 * Building a stream stores its callbacks and a fresh id, and deliveries then run those callbacks
 * on the test's own thread. A second mutex is held for the whole of a delivery, so releasing a
 * stream waits until a running callback has returned. Where both mutexes are needed, the delivery
 * mutex is taken first; the opposite order could deadlock.
 */
#include "vq/platform/fake_capture_layer.h"

#include <chrono>

namespace vq::platform {
namespace {
// Bounds the test-side waits, so a state that is never reached yields false after 20 seconds and
// not a hung test.
constexpr auto kWaitLimit = std::chrono::seconds(20);
}

// Handle given to the capture thread. It shares ownership of the layer, so the mutexes locked in
// the destructor outlive it.
class FakeCaptureLayer::Stream final : public InputStream {
 public:
  Stream(std::shared_ptr<FakeCaptureLayer> owner, uint64_t id) : owner_(std::move(owner)), id_(id) {}
  ~Stream() override {
    // Waits for a running delivery to finish. A callback must therefore not release its own
    // stream: this mutex is not recursive and its thread already holds it.
    std::lock_guard delivery(owner_->delivery_mutex_);
    std::lock_guard lock(owner_->mutex_);
    ++owner_->n_released_;
    // Only the latest stream may clear the shared state. If stream 2 was built before stream 1 is
    // released, releasing 1 raises the count but leaves 2 open with its callbacks.
    if (owner_->stream_id_ == id_) {
      owner_->stream_id_ = 0;
      owner_->started_ = false;
      owner_->callbacks_.reset();
    }
    owner_->changed_.notify_all();
  }
  Result<void> start() override {
    std::lock_guard lock(owner_->mutex_);
    // The failure text stays set, so each start fails until fail_start is called with nullopt.
    if (owner_->start_error_) return unexpected(ErrorCode::kUnavailable, *owner_->start_error_);
    if (owner_->stream_id_ == id_) owner_->started_ = true;
    owner_->changed_.notify_all();
    return ok();
  }

 private:
  std::shared_ptr<FakeCaptureLayer> owner_;
  uint64_t id_;
};

void FakeCaptureLayer::set_devices(std::vector<Device> devices, std::optional<std::string> default_handle) {
  std::lock_guard lock(mutex_);
  devices_ = std::move(devices);
  default_ = std::move(default_handle);
}
void FakeCaptureLayer::fail_listing(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  list_error_ = std::move(text);
}
void FakeCaptureLayer::fail_build(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  build_error_ = std::move(text);
}
void FakeCaptureLayer::fail_start(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  start_error_ = std::move(text);
}
void FakeCaptureLayer::hold_opening(bool hold) {
  std::lock_guard lock(mutex_);
  hold_ = hold;
  // Wakes default_input_config, whose wait has no time limit; a test that holds the opening must
  // let go again before joining the thread blocked there.
  changed_.notify_all();
}

bool FakeCaptureLayer::has_stream() const {
  std::lock_guard lock(mutex_);
  return stream_id_ != 0;
}
bool FakeCaptureLayer::wait_for_stream(bool started) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kWaitLimit, [&] { return stream_id_ != 0 && (!started || started_); });
}
bool FakeCaptureLayer::wait_for_no_stream() const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kWaitLimit, [&] { return stream_id_ == 0; });
}
size_t FakeCaptureLayer::n_streams_built() const {
  std::lock_guard lock(mutex_);
  return n_built_;
}
bool FakeCaptureLayer::wait_for_released(size_t n) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kWaitLimit, [&] { return n_released_ >= n; });
}
std::string FakeCaptureLayer::last_opened_handle() const {
  std::lock_guard lock(mutex_);
  return last_handle_;
}
StreamConfig FakeCaptureLayer::last_config() const {
  std::lock_guard lock(mutex_);
  return last_config_;
}

std::shared_ptr<FakeCaptureLayer::Callbacks> FakeCaptureLayer::current_callbacks() const {
  std::lock_guard lock(mutex_);
  return callbacks_;
}
template <class Sample>
bool FakeCaptureLayer::deliver(std::span<const Sample> samples) {
  std::lock_guard delivery(delivery_mutex_);
  std::shared_ptr<Callbacks> callbacks = current_callbacks();
  if (!callbacks) return false;
  // The callback variant holds one sample type. For a stream built with a float callback,
  // deliver_i16 finds no match here and returns false without calling anything.
  auto* f = std::get_if<std::function<void(std::span<const Sample>)>>(&callbacks->on_data);
  if (f == nullptr) return false;
  (*f)(samples);
  return true;
}
bool FakeCaptureLayer::deliver_f32(std::span<const float> samples) { return deliver(samples); }
bool FakeCaptureLayer::deliver_i16(std::span<const int16_t> samples) { return deliver(samples); }
bool FakeCaptureLayer::raise_error(CaptureError error) {
  std::lock_guard delivery(delivery_mutex_);
  std::shared_ptr<Callbacks> callbacks = current_callbacks();
  if (!callbacks) return false;
  callbacks->on_error(error);
  return true;
}
void FakeCaptureLayer::end_stream() {
  std::lock_guard delivery(delivery_mutex_);
  std::shared_ptr<Callbacks> callbacks;
  {
    std::lock_guard lock(mutex_);
    // Moving empties callbacks_, so later deliveries return false, while stream_id_ stays set:
    // has_stream remains true until the stream object is destroyed.
    callbacks = std::move(callbacks_);
  }
  // The callbacks (and the queue's producer end inside them) go here, outside the lock.
}

Result<std::vector<CaptureDevice>> FakeCaptureLayer::list_devices() {
  std::lock_guard lock(mutex_);
  if (list_error_) return unexpected(ErrorCode::kUnavailable, *list_error_);
  std::vector<CaptureDevice> out;
  for (const auto& d : devices_) out.push_back(d.device);
  return out;
}

std::optional<CaptureDevice> FakeCaptureLayer::default_input_device() {
  std::lock_guard lock(mutex_);
  if (!default_) return std::nullopt;
  for (const auto& d : devices_)
    if (d.device.handle == *default_) return d.device;
  return std::nullopt;
}

Result<StreamConfig> FakeCaptureLayer::default_input_config(const CaptureDevice& device) {
  std::unique_lock lock(mutex_);
  // Waiting gives up the mutex, so the test can still change devices; the lookup below sees the
  // list as it is after the hold ends.
  changed_.wait(lock, [&] { return !hold_; });
  for (const auto& d : devices_) {
    if (d.device.handle != device.handle) continue;
    if (!d.device.supports_input) return unexpected(ErrorCode::kUnavailable, "Device does not support input");
    return d.config;
  }
  return to_error(CaptureError{CaptureErrorKind::kDeviceNotAvailable, std::nullopt});
}

Result<std::unique_ptr<InputStream>> FakeCaptureLayer::build_input_stream(const CaptureDevice& device,
                                                                          const StreamConfig& config,
                                                                          CaptureDataCallback on_data,
                                                                          CaptureErrorCallback on_error) {
  std::lock_guard lock(mutex_);
  // A refused build returns before anything is counted or recorded, so n_streams_built and
  // last_opened_handle reflect successful builds only.
  if (build_error_) return unexpected(ErrorCode::kUnavailable, *build_error_);
  ++n_built_;
  last_handle_ = device.handle;
  last_config_ = config;
  // Ids start at 1 because 0 means that there is no stream.
  static uint64_t next_id = 1;
  stream_id_ = next_id++;
  started_ = false;
  callbacks_ = std::make_shared<Callbacks>(Callbacks{std::move(on_data), std::move(on_error)});
  changed_.notify_all();
  // shared_from_this needs the layer to be owned by a shared_ptr already; otherwise it throws.
  return std::unique_ptr<InputStream>(std::make_unique<Stream>(shared_from_this(), stream_id_));
}

}  // namespace vq::platform
