#include "vq/core/voice_settings.h"

namespace vq {

Result<VoiceSettings> read_voice_settings(const json::Value& value, bool allow_array) {
  VoiceSettings s;
  json::RecordReader reader("VoiceSettings", {"denoise", "sensitivity", "silenceMs"}, allow_array);
  VQ_TRY_VOID(reader.read(value, [&](size_t field, const json::Value& m) -> Result<void> {
    switch (field) {
      case 0: {
        VQ_TRY(s.denoise, json::read_bool(m));
        return ok();
      }
      case 1: {
        VQ_TRY(s.sensitivity, json::read_integer<uint8_t>(m));
        return ok();
      }
      default: {
        VQ_TRY(s.silence_ms, json::read_integer<uint32_t>(m));
        return ok();
      }
    }
  }));
  VQ_TRY_VOID(reader.require({0, 1, 2}));
  return s;
}

Result<VoiceSettings> check_voice_settings(const VoiceSettings& settings) {
  if (settings.sensitivity > 100) return unexpected(ErrorCode::kInvalidInput, "sensitivity out of range");
  if (settings.silence_ms < 200 || settings.silence_ms > 2000)
    return unexpected(ErrorCode::kInvalidInput, "silence_ms out of range");
  return settings;
}

}  // namespace vq
