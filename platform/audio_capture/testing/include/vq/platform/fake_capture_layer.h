#pragma once
// In-memory CaptureLayer for tests. The test plays the layer's own thread: it delivers buffers and
// stream errors through the stream that the capture thread built, and can hold an opening back,
// make listing, building or starting fail, and end a stream as a vanished device would.
// All methods are safe from any thread.

#include <condition_variable>
#include <map>
#include <mutex>

#include "vq/platform/capture_layer.h"

namespace vq::platform {

class FakeCaptureLayer final : public CaptureLayer, public std::enable_shared_from_this<FakeCaptureLayer> {
 public:
  struct Device {
    CaptureDevice device;
    Result<StreamConfig> config = StreamConfig{48'000, 1, SampleFormat::kF32};
  };

  void set_devices(std::vector<Device> devices, std::optional<std::string> default_handle);
  void fail_listing(std::optional<std::string> text);
  void fail_build(std::optional<std::string> text);
  void fail_start(std::optional<std::string> text);
  // While held, default_input_config waits (a device that is slow to open).
  void hold_opening(bool hold);

  // The stream currently built and not yet released.
  bool has_stream() const;
  // Waits until a stream is built (and started when `started`) or released; true when reached.
  bool wait_for_stream(bool started) const;
  bool wait_for_no_stream() const;
  size_t n_streams_built() const;
  // Waits until `n` streams have been released in all; true when reached.
  bool wait_for_released(size_t n) const;
  std::string last_opened_handle() const;
  StreamConfig last_config() const;

  // Calls the open stream's data callback as the layer's thread would; false without a stream or
  // with a callback of the other format.
  bool deliver_f32(std::span<const float> samples);
  bool deliver_i16(std::span<const int16_t> samples);
  bool raise_error(CaptureError error);
  // Releases the open stream's callbacks without the stream being released, as a layer that ended
  // the stream by itself.
  void end_stream();

  std::string_view host_name() const override { return "pulse"; }
  Result<std::vector<CaptureDevice>> list_devices() override;
  std::optional<CaptureDevice> default_input_device() override;
  Result<StreamConfig> default_input_config(const CaptureDevice& device) override;
  Result<std::unique_ptr<InputStream>> build_input_stream(const CaptureDevice& device,
                                                          const StreamConfig& config,
                                                          CaptureDataCallback on_data,
                                                          CaptureErrorCallback on_error) override;

 private:
  class Stream;
  friend class Stream;
  struct Callbacks {
    CaptureDataCallback on_data;
    CaptureErrorCallback on_error;
  };
  // The stream's callbacks, or none; taken under `mutex_`, called with only `delivery_mutex_` held.
  std::shared_ptr<Callbacks> current_callbacks() const;
  template <class Sample>
  bool deliver(std::span<const Sample> samples);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Device> devices_;             // guarded by mutex_
  std::optional<std::string> default_;      // guarded by mutex_
  std::optional<std::string> list_error_;   // guarded by mutex_
  std::optional<std::string> build_error_;  // guarded by mutex_
  std::optional<std::string> start_error_;  // guarded by mutex_
  bool hold_ = false;                       // guarded by mutex_
  uint64_t stream_id_ = 0;                  // guarded by mutex_; 0 without a stream
  bool started_ = false;                    // guarded by mutex_
  size_t n_built_ = 0;                      // guarded by mutex_
  size_t n_released_ = 0;                   // guarded by mutex_
  std::string last_handle_;                 // guarded by mutex_
  StreamConfig last_config_;                // guarded by mutex_
  std::shared_ptr<Callbacks> callbacks_;    // guarded by mutex_
  // Serialises deliveries with the release of the stream, as a layer joins its thread on release.
  mutable std::mutex delivery_mutex_;
};

}  // namespace vq::platform
