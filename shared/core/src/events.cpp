#include "vq/core/events.h"

#include <string>

#include "vq/core/utf8.h"
#include "vq/core/words.h"

namespace vq::events {

Result<void> check_event_name(std::string_view name) {
  bool valid = !name.empty();
  for (size_t i = 0; valid && i < name.size();) {
    const char32_t c = next_scalar_checked(name, i);
    valid = c == '-' || c == '/' || c == ':' || c == '_' || (c != kIllFormedUtf8 && is_letter_or_digit(c));
  }
  if (!valid) return unexpected(ErrorCode::kInvalidInput, "invalid event name `" + std::string(name) + "`");
  return ok();
}

Result<void> emit_json_to(EventSink& sink, std::string_view label, std::string_view event,
                          const nlohmann::ordered_json& payload) {
  VQ_TRY_VOID(check_event_name(event));
  sink.emit_to(label, event, payload);
  return ok();
}

Result<void> emit_text_to(EventSink& sink, std::string_view label, std::string_view event,
                          std::string_view text) {
  return emit_json_to(sink, label, event, nlohmann::ordered_json(std::string(text)));
}

Result<void> emit_empty_to(EventSink& sink, std::string_view label, std::string_view event) {
  return emit_json_to(sink, label, event, nlohmann::ordered_json(nullptr));
}

Result<void> emit_number_to_main(EventSink& sink, std::string_view event, int64_t value) {
  return emit_json_to(sink, kMain, event, nlohmann::ordered_json(value));
}

nlohmann::ordered_json assistant_progress_payload(bool loading, uint64_t done, uint64_t total) {
  return {{"loading", loading}, {"done", done}, {"total", total}};
}

}  // namespace vq::events
