/*
 * Sends events to a labelled window after checking the event's name. The typed helpers turn a
 * text, null, flag, number or object into a JSON payload and pass it to one sender, which refuses
 * a bad name before the sink sees anything. Their result therefore reports only the name check,
 * not whether the event was delivered.
 */
#include "vq/app_shell/window_events.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vq::app {
namespace {

bool allowed_event_char(UChar32 c) {
  if (c == '-' || c == '/' || c == ':' || c == '_') return true;
  if (c < 0) return false;  // not UTF-8
  // Letters and digits of any script pass, as do numeric signs such as U+00BD; a space or a dot
  // does not.
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
         u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// A copy whose objects list their keys in ascending byte order (std::string compares as unsigned
// bytes), at every depth.
nlohmann::ordered_json sorted_keys(const nlohmann::ordered_json& value) {
  // Array items keep their order, since it carries meaning; only the objects inside them are
  // rearranged.
  if (value.is_array()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& item : value) out.push_back(sorted_keys(item));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<std::string> keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // ordered_json keeps insertion order, so adding keys in sorted order fixes the output:
  // {"b":1,"a":2} becomes {"a":2,"b":1}.
  for (const auto& key : keys) out[key] = sorted_keys(value.at(key));
  return out;
}

Result<void> send(EventSink& sink, std::string_view label, std::string_view event,
                  const nlohmann::ordered_json& payload) {
  VQ_TRY_VOID(check_event_name(event));
  sink.emit_to(label, event, payload);
  return ok();
}

}  // namespace

Result<void> check_event_name(std::string_view name) {
  bool valid = !name.empty();
  const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
  const auto length = static_cast<int32_t>(name.size());
  for (int32_t i = 0; valid && i < length;) {
    UChar32 c = 0;
    // Advances `i` past a whole code point and sets `c` negative on malformed bytes, which the
    // character check then refuses. For "a b" the loop stops at the space; an empty name never
    // enters it.
    U8_NEXT(bytes, i, length, c);
    valid = allowed_event_char(c);
  }
  if (!valid) return unexpected(ErrorCode::kInvalidInput, "invalid event name `" + std::string(name) + "`");
  return ok();
}

Result<void> emit_text_to(EventSink& sink, std::string_view label, std::string_view event,
                          std::string_view text) {
  return send(sink, label, event, nlohmann::ordered_json(std::string(text)));
}

Result<void> emit_empty_to(EventSink& sink, std::string_view label, std::string_view event) {
  return send(sink, label, event, nlohmann::ordered_json(nullptr));
}

Result<void> emit_bool_to(EventSink& sink, std::string_view label, bool value) {
  return send(sink, label, "audio-no-sound", nlohmann::ordered_json(value));
}

// Keys are sorted here, so the payload text does not depend on the order in which the caller built
// the object.
Result<void> emit_json_to(EventSink& sink, std::string_view label, std::string_view event,
                          const nlohmann::ordered_json& object) {
  return send(sink, label, event, sorted_keys(object));
}

Result<void> emit_number_to_main(EventSink& sink, std::string_view event, int64_t value) {
  return send(sink, kMainLabel, event, nlohmann::ordered_json(value));
}

// Skips the key sorting of emit_json_to, so the fields go out in the serializer's order.
Result<void> emit_reader_settings(EventSink& sink, const ReaderSettings& settings) {
  return send(sink, kReaderLabel, "reader-settings", serialize_reader_settings(settings));
}

}  // namespace vq::app
