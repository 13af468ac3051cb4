#pragma once
// CaptureLayer: the system's audio input, as the capture thread needs it. It lists input devices,
// reads a device's default format and builds input streams whose callbacks run on the layer's own
// thread. The Linux implementation is PulseAudio (make_pulse_capture_layer); tests use
// FakeCaptureLayer. Every method may be called from any thread; a stream belongs to its builder.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vq/base/result.h"

namespace vq::platform {

// The kinds every capture-layer error carries; the numbering belongs to the stream-error contract.
enum class CaptureErrorKind : uint8_t {
  kDeviceBusy = 0,
  kRouteChanged = 1,
  kDeviceNotAvailable = 2,
  kHostUnavailable = 3,
  kInvalidArgument = 4,
  kPermissionDenied = 5,
  kRealtimeDenied = 6,
  kResourceLimit = 7,
  kStreamInvalidated = 8,
  kUnsupportedConfig = 9,
  kUnsupportedOperation = 10,
  kXrun = 11,
  kBackendUnclassified = 12,
  kOther = 13,
};

struct CaptureError {
  CaptureErrorKind kind = CaptureErrorKind::kOther;
  std::optional<std::string> message;
};

// The description of a kind, used when an error has no message of its own.
std::string_view capture_error_kind_description(CaptureErrorKind kind);
// The text by which an error is passed on: its message, else its kind's description.
std::string capture_error_text(const CaptureError& error);
Error to_error(const CaptureError& error);

enum class SampleFormat : uint8_t {
  kI8,
  kI16,
  kI24,
  kI32,
  kI64,
  kU8,
  kU16,
  kU24,
  kU32,
  kU64,
  kF32,
  kF64,
  kDsdU8,
  kDsdU16,
  kDsdU32,
};
// "I16", "F32", "DsdU8", ...
std::string_view sample_format_name(SampleFormat format);

struct StreamConfig {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  SampleFormat format = SampleFormat::kF32;
};

// One device as listed; `handle` is the layer's own key for opening it again.
struct CaptureDevice {
  std::string handle;
  std::optional<std::string> own_id;  // none when it cannot be read
  std::optional<std::string> name;    // none when neither name property can be read
  bool supports_input = false;
};

// Interleaved samples in the stream's format; called on the layer's thread, must never wait.
using CaptureDataCallback =
    std::variant<std::function<void(std::span<const int16_t>)>, std::function<void(std::span<const float>)>>;
using CaptureErrorCallback = std::function<void(const CaptureError&)>;

class InputStream {
 public:
  // Releasing a stream stops capturing, ends the layer's capture thread, waits for it and releases
  // both callbacks.
  virtual ~InputStream() = default;
  // Starts delivering buffers. Fails with the layer's error text.
  virtual Result<void> start() = 0;
};

class CaptureLayer {
 public:
  virtual ~CaptureLayer() = default;
  // The host part of device ids ("pulse").
  virtual std::string_view host_name() const = 0;
  // Devices of both directions, in the layer's order; fails with the layer's error text.
  virtual Result<std::vector<CaptureDevice>> list_devices() = 0;
  // The system's default input device, or none.
  virtual std::optional<CaptureDevice> default_input_device() = 0;
  // The device's own format. Fails, among others, for a device that does not capture.
  virtual Result<StreamConfig> default_input_config(const CaptureDevice& device) = 0;
  // A stream with exactly `config`'s rate and channels; `on_data` must match the format (I16 or F32).
  virtual Result<std::unique_ptr<InputStream>> build_input_stream(const CaptureDevice& device,
                                                                  const StreamConfig& config,
                                                                  CaptureDataCallback on_data,
                                                                  CaptureErrorCallback on_error) = 0;
};

// PulseAudio (and PipeWire's PulseAudio server). Each stream runs its own threaded main loop.
std::shared_ptr<CaptureLayer> make_pulse_capture_layer(std::string application_name);

}  // namespace vq::platform
