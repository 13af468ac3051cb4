#include "vq/core/events.h"

#include <cmath>

#include "vq/core/strict_json.h"

namespace vq::events {

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

nlohmann::ordered_json speech_follow_payload(FollowState state, uint64_t position, bool relocated) {
  const char* name = state == FollowState::kSilent      ? "silent"
                     : state == FollowState::kFollowing ? "following"
                                                        : "improvising";
  return {{"state", name}, {"position", position}, {"relocated", relocated}};
}

nlohmann::ordered_json model_progress_payload(std::string_view id, uint64_t downloaded, uint64_t total) {
  return {{"id", id}, {"downloaded", downloaded}, {"total", total}};
}

nlohmann::ordered_json assistant_progress_payload(bool loading, uint64_t done, uint64_t total) {
  return {{"loading", loading}, {"done", done}, {"total", total}};
}

nlohmann::ordered_json speaking_payload(bool speaking) { return {{"speaking", speaking}}; }

nlohmann::ordered_json audio_level_payload(float dbfs, bool speaking, uint64_t dropped) {
  nlohmann::ordered_json out;
  out["dbfs"] = std::isfinite(dbfs) ? json::f32_json(dbfs) : nlohmann::ordered_json(nullptr);
  out["speaking"] = speaking;
  out["dropped"] = dropped;
  return out;
}

void emit_empty_to(EventSink& sink, std::string_view label, std::string_view event) {
  sink.emit_to(label, event, nullptr);
}
void emit_text_to(EventSink& sink, std::string_view label, std::string_view event, std::string_view text) {
  sink.emit_to(label, event, text);
}
void emit_bool_to(EventSink& sink, std::string_view label, std::string_view event, bool value) {
  sink.emit_to(label, event, value);
}
void emit_json_to(EventSink& sink, std::string_view label, std::string_view event,
                  const nlohmann::ordered_json& payload) {
  sink.emit_to(label, event, payload);
}
void emit_number_to_main(EventSink& sink, std::string_view event, int64_t value) {
  sink.emit_to(kMain, event, value);
}

void emit_update_status(EventSink& sink, const nlohmann::ordered_json& status) {
  sink.emit_to(kAbout, kUpdateStatus, status);
  sink.emit_to(kMain, kUpdateStatus, status);
}
void emit_audio_no_sound(EventSink& sink, bool no_sound) {
  sink.emit_to(kMain, kAudioNoSound, no_sound);
  sink.emit_to(kReader, kAudioNoSound, no_sound);
}
void emit_audio_failed(EventSink& sink) {
  sink.emit_to(kMain, kAudioFailed, nullptr);
  sink.emit_to(kReader, kAudioFailed, nullptr);
}

}  // namespace vq::events
