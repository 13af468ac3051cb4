#pragma once
// ProfileData: one reading profile's settings as the page sends them, the store keeps them and the
// reader, capture and shortcuts apply them. Its command-side reader, its stored form (one compact
// JSON text in profiles.data) with the stored reader that repairs accelerators, and the range check
// run before anything is stored. Pure; any thread.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "vq/app_core/accelerator.h"
#include "vq/app_core/profile_settings.h"
#include "vq/base/result.h"
#include "vq/core/command_args.h"
#include "vq/core/strict_json.h"

namespace vq::app {

inline constexpr std::string_view kStoredProfileInvalid = "stored profile is invalid";

struct ProfileData {
  ReaderSettings reader;
  VoiceSettings voice;
  Shortcuts shortcuts;
  std::optional<std::string> device_id;
  std::optional<Calibration> calibration;
  std::optional<RecognitionLang> recognition_lang;

  bool operator==(const ProfileData&) const = default;
};

// A profile row: id unique over all users, the trimmed name, the repaired data.
struct StoredProfile {
  int64_t id = 0;
  std::string name;
  ProfileData data;
};

// The command form: object or 6-element array; deviceId, calibration and recognitionLang may be
// absent or null. Failures are the reader's texts ("missing field `reader`", …).
Result<ProfileData> read_profile_data(const json::Value& v);
// The argument "data" of a command call, failing with the invalid-args text.
Result<ProfileData> read_profile_data_arg(const CommandArgs& args);

// {"reader":…,"voice":…,"shortcuts":…,"deviceId":…,"calibration":…,"recognitionLang":…}.
nlohmann::ordered_json serialize_profile_data(const ProfileData& data);
// The compact text of serialize_profile_data: what profiles.data holds.
std::string write_profile_data(const ProfileData& data);

// Reads a stored data text strictly; any breach gives "stored profile is invalid". Ranges are not
// checked. An accelerator that does not parse takes its action's default; a set in which two
// actions share an accelerator becomes the nine defaults; so do absent shortcuts.
Result<StoredProfile> read_stored_profile(int64_t id, std::string name, std::string_view data);

// The record with normalised accelerators, or the first failure: "device_id too long", the texts of
// validate_reader_settings, "sensitivity out of range", "silence_ms out of range", the texts of
// validate_shortcuts, "wpm out of range", "noise_dbfs out of range" (NaN included).
Result<ProfileData> validate_profile(ProfileData data);

}  // namespace vq::app
