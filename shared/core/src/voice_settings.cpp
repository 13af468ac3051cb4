/*
 * Reads voice settings from JSON and, as a separate step, checks their ranges. Parsing alone
 * proves little: a sensitivity of 150 fits its uint8_t, yet check_voice_settings rejects it.
 */
#include "vq/core/voice_settings.h"

namespace vq {

Result<VoiceSettings> read_voice_settings(const json::Value& value, bool allow_array) {
  VoiceSettings s;
  // The callbacks write into s by reference, so the reader must not outlive it.
  json::RecordReader reader(
      "VoiceSettings",
      {{"denoise", [&](const json::Value& m) { return json::assign(s.denoise, json::read_bool(m)); }},
       {"sensitivity",
        [&](const json::Value& m) { return json::assign(s.sensitivity, json::read_integer<uint8_t>(m)); }},
       {"silenceMs",
        [&](const json::Value& m) { return json::assign(s.silence_ms, json::read_integer<uint32_t>(m)); }}},
      allow_array);
  VQ_TRY_VOID(reader.read(value));
  return s;
}

Result<VoiceSettings> check_voice_settings(const VoiceSettings& settings) {
  if (settings.sensitivity > 100) return unexpected(ErrorCode::kInvalidInput, "sensitivity out of range");
  // Both limits are inclusive.
  if (settings.silence_ms < 200 || settings.silence_ms > 2000)
    return unexpected(ErrorCode::kInvalidInput, "silence_ms out of range");
  return settings;
}

}  // namespace vq
