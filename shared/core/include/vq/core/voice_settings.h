#pragma once
// A profile's voice gate settings: one record for the stored profile, the audio_set_voice command
// and the live capture, with its reader and its range check. Pure; any thread.

#include <cstdint>

#include "vq/base/result.h"
#include "vq/core/strict_json.h"

namespace vq {

struct VoiceSettings {
  bool denoise = true;
  uint8_t sensitivity = 50;
  uint32_t silence_ms = 400;
  bool operator==(const VoiceSettings&) const = default;
};

// Keys denoise, sensitivity, silenceMs, all required and no others; with `allow_array` the
// positional array [denoise, sensitivity, silenceMs] too.
Result<VoiceSettings> read_voice_settings(const json::Value& value, bool allow_array = true);
// "sensitivity out of range" above 100, then "silence_ms out of range" outside 200 to 2,000.
Result<VoiceSettings> check_voice_settings(const VoiceSettings& settings);

}  // namespace vq
