/*
 * Checks event names, hands events to a sink for one window or all of them, and builds the JSON
 * payloads they carry. send checks the name before it touches the sink, so a bad name emits
 * nothing. The payload builders keep no state and do not call send; a caller passes their result
 * in. Since ordered_json keeps insertion order, the order of keys in each builder is the order in
 * the serialised text.
 */
#include "vq/core/events.h"

#include <string>

#include "vq/core/strict_json.h"
#include "vq/core/utf8.h"
#include "vq/core/words.h"

namespace vq::events {

Result<void> check_event_name(std::string_view name) {
  // An empty name has to fail here, because the loop would not run for it.
  bool valid = !name.empty();
  // The header has no increment: next_scalar_checked moves i past the character it reads. The
  // first bad character ends the loop.
  for (size_t i = 0; valid && i < name.size();) {
    const char32_t c = next_scalar_checked(name, i);
    // The ill-formed marker is ruled out first, so is_letter_or_digit is not asked about it.
    valid = c == '-' || c == '/' || c == ':' || c == '_' || (c != kIllFormedUtf8 && is_letter_or_digit(c));
  }
  if (!valid) return unexpected(ErrorCode::kInvalidInput, "invalid event name `" + std::string(name) + "`");
  return ok();
}

namespace detail {

Result<void> send(EventSink& sink, std::string_view event, Target target,
                  const nlohmann::ordered_json& payload) {
  VQ_TRY_VOID(check_event_name(event));
  switch (target) {
    case Target::kMain:
      sink.emit_to(kMain, event, payload);
      break;
    case Target::kReader:
      sink.emit_to(kReader, event, payload);
      break;
    case Target::kAbout:
      sink.emit_to(kAbout, event, payload);
      break;
    case Target::kEveryWindow:
      sink.emit_all(event, payload);
      break;
  }
  // Success means that the name passed; nothing comes back from the sink.
  return ok();
}

}  // namespace detail

nlohmann::ordered_json null_payload() { return nullptr; }

nlohmann::ordered_json text_payload(std::string_view text) { return std::string(text); }

nlohmann::ordered_json number_payload(int64_t value) { return value; }

nlohmann::ordered_json flag_payload(bool value) { return value; }

nlohmann::ordered_json record_payload(nlohmann::ordered_json record) { return record; }

// A braced list of pairs that start with a string becomes an object, here {"speaking":true}, not
// an array.
nlohmann::ordered_json speaking_payload(bool speaking) { return {{"speaking", speaking}}; }

nlohmann::ordered_json audio_level_payload(float dbfs, bool speaking, uint32_t dropped) {
  // Starts as null and turns into an object at the first keyed assignment.
  nlohmann::ordered_json payload;
  payload["dbfs"] = json::f32_json(dbfs);
  payload["dropped"] = dropped;
  payload["speaking"] = speaking;
  return payload;
}

nlohmann::ordered_json speech_follow_payload(std::string_view state, uint64_t position, bool relocated) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["state"] = std::string(state);
  payload["position"] = position;
  payload["relocated"] = relocated;
  return payload;
}

nlohmann::ordered_json assistant_progress_payload(bool loading, uint64_t done, uint64_t total) {
  return {{"loading", loading}, {"done", done}, {"total", total}};
}

nlohmann::ordered_json model_progress_payload(std::string_view id, uint64_t downloaded, uint64_t total) {
  nlohmann::ordered_json payload;
  payload["id"] = std::string(id);
  payload["downloaded"] = downloaded;
  payload["total"] = total;
  return payload;
}

}  // namespace vq::events
