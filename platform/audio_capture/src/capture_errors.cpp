/*
 * Turns capture failures into text and into the general Error type. The wording comes from the
 * error's own message or, without one, from the fixed description of its kind. Every kind is
 * converted to the same ErrorCode, so after the conversion the kind can be told from the wording
 * at most. The names of sample formats come from a table here too.
 */
#include "vq/platform/capture_layer.h"

namespace vq::platform {

std::string_view capture_error_kind_description(CaptureErrorKind kind) {
  switch (kind) {
    case CaptureErrorKind::kDeviceBusy:
      return "The requested device is temporarily busy. Another application or stream may be using it.";
    case CaptureErrorKind::kRouteChanged:
      return "The audio route changed. The stream was automatically rerouted to a different device.";
    case CaptureErrorKind::kDeviceNotAvailable:
      return "The requested audio device is not available. It may have been disconnected.";
    case CaptureErrorKind::kHostUnavailable:
      return "The requested audio host is not available. The subsystem or daemon may not be installed or "
             "running.";
    case CaptureErrorKind::kInvalidArgument:
      return "Invalid input or argument.";
    case CaptureErrorKind::kPermissionDenied:
      return "Permission denied. Grant the required access and retry.";
    case CaptureErrorKind::kRealtimeDenied:
      return "Real-time scheduling was refused for the audio thread. Audio may be subject to increased "
             "latency or glitches under load.";
    case CaptureErrorKind::kResourceLimit:
      return "An OS resource limit was reached. Freeing resources and retrying may succeed.";
    case CaptureErrorKind::kStreamInvalidated:
      return "The stream configuration is no longer valid and must be rebuilt.";
    case CaptureErrorKind::kUnsupportedConfig:
      return "The requested stream configuration is not supported by the device.";
    case CaptureErrorKind::kUnsupportedOperation:
      return "The requested operation is not supported.";
    case CaptureErrorKind::kXrun:
      return "A buffer underrun or overrun occurred.";
    case CaptureErrorKind::kBackendUnclassified:
      return "The audio backend returned an unclassified error.";
    // kOther shares the closing text with any value outside the enum. Leaving out a default label
    // lets the compiler warn when a new kind has no case.
    case CaptureErrorKind::kOther:
      break;
  }
  return "An error occurred.";
}

std::string capture_error_text(const CaptureError& error) {
  // A message that is present but empty still wins; the description is used just when there is
  // none.
  if (error.message) return *error.message;
  return std::string(capture_error_kind_description(error.kind));
}

Error to_error(const CaptureError& error) {
  return Error(ErrorCode::kUnavailable, capture_error_text(error));
}

std::string_view sample_format_name(SampleFormat format) {
  // The names stand in the enum's order, since the value is the index: kI16 is 1 and gives "I16",
  // kDsdU32 is 14 and gives the last. A new format needs its name at the same position.
  static constexpr std::string_view kNames[] = {"I8",  "I16", "I24", "I32", "I64",   "U8",     "U16",   "U24",
                                                "U32", "U64", "F32", "F64", "DsdU8", "DsdU16", "DsdU32"};
  return kNames[static_cast<size_t>(format)];
}

}  // namespace vq::platform
