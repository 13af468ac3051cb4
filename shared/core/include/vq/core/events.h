#pragma once
// The named events the native side pushes to the page's windows: their names, the payload writers
// of the small records, and the emit helpers every subsystem uses. Two-window events go out as two
// emits in their fixed order; a failed or dropped first emit never stops the second.
// Pure writers; the emit helpers may be called from any thread (see EventSink).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "vq/base/event_sink.h"

namespace vq::events {

inline constexpr std::string_view kMain = "main";
inline constexpr std::string_view kReader = "reader";
inline constexpr std::string_view kAbout = "about";

inline constexpr std::string_view kAccountStatus = "account-status";
inline constexpr std::string_view kUpdateStatus = "update-status";
inline constexpr std::string_view kAboutCheck = "about-check";
inline constexpr std::string_view kRoute = "route";
inline constexpr std::string_view kModelProgress = "model-progress";
inline constexpr std::string_view kFollowFailed = "follow-failed";
inline constexpr std::string_view kSpeechFollow = "speech-follow";
inline constexpr std::string_view kRehearsalSaved = "rehearsal-saved";
inline constexpr std::string_view kAssistantProgress = "assistant-progress";
inline constexpr std::string_view kReaderReload = "reader-reload";
inline constexpr std::string_view kReaderSettings = "reader-settings";
inline constexpr std::string_view kReaderCommand = "reader-command";
inline constexpr std::string_view kSpeechGate = "speech-gate";
inline constexpr std::string_view kAudioGate = "audio-gate";
inline constexpr std::string_view kAudioLevel = "audio-level";
inline constexpr std::string_view kAudioNoSound = "audio-no-sound";
inline constexpr std::string_view kAudioFailed = "audio-failed";
inline constexpr std::string_view kShortcut = "shortcut";
inline constexpr std::string_view kTrayProtection = "tray-protection";
inline constexpr std::string_view kTrayProfile = "tray-profile";

// The shell's rule for event names: letters, digits, "-", "/", ":" and "_", not empty.
bool valid_event_name(std::string_view name);

// ---- payloads -----------------------------------------------------------------------------------

enum class FollowState { kSilent, kFollowing, kImprovising };

// {"state", "position", "relocated"}.
nlohmann::ordered_json speech_follow_payload(FollowState state, uint64_t position, bool relocated);
// {"id", "downloaded", "total"}.
nlohmann::ordered_json model_progress_payload(std::string_view id, uint64_t downloaded, uint64_t total);
// {"loading", "done", "total"}.
nlohmann::ordered_json assistant_progress_payload(bool loading, uint64_t done, uint64_t total);
// {"speaking"}.
nlohmann::ordered_json speaking_payload(bool speaking);
// {"dbfs" (null when not finite), "speaking", "dropped"}.
nlohmann::ordered_json audio_level_payload(float dbfs, bool speaking, uint64_t dropped);

// ---- emitting -----------------------------------------------------------------------------------

void emit_empty_to(EventSink& sink, std::string_view label, std::string_view event);
void emit_text_to(EventSink& sink, std::string_view label, std::string_view event, std::string_view text);
void emit_bool_to(EventSink& sink, std::string_view label, std::string_view event, bool value);
void emit_json_to(EventSink& sink, std::string_view label, std::string_view event,
                  const nlohmann::ordered_json& payload);
void emit_number_to_main(EventSink& sink, std::string_view event, int64_t value);

// "update-status": to "about", then "main".
void emit_update_status(EventSink& sink, const nlohmann::ordered_json& status);
// "audio-no-sound": to "main", then "reader".
void emit_audio_no_sound(EventSink& sink, bool no_sound);
// "audio-failed": to "main", then "reader".
void emit_audio_failed(EventSink& sink);
// A gate change: "speech-gate" to "reader", then `to_follow` (the follow session's Gate message),
// then "audio-gate" to "main".
template <class F>
void emit_gate_change(EventSink& sink, bool speaking, F&& to_follow) {
  emit_json_to(sink, kReader, kSpeechGate, speaking_payload(speaking));
  to_follow(speaking);
  emit_json_to(sink, kMain, kAudioGate, speaking_payload(speaking));
}

}  // namespace vq::events
