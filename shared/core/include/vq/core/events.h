#pragma once
// The one way named events reach the page's windows above the EventSink: the window labels, the
// event-name rule and the emit helpers, each of which checks the name and hands the payload to the
// sink as written. A label without an open window receives nothing, which is no failure.
// Any thread: the sink serialises delivery.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "vq/base/event_sink.h"
#include "vq/base/result.h"

namespace vq::events {

inline constexpr std::string_view kMain = "main";
inline constexpr std::string_view kReader = "reader";
inline constexpr std::string_view kAbout = "about";

inline constexpr std::string_view kAssistantProgress = "assistant-progress";

// A non-empty name of letters and digits (Unicode alphabetic and numeric characters included) and
// "-", "/", ":", "_"; otherwise "invalid event name `{name}`".
Result<void> check_event_name(std::string_view name);

// The payload as given.
Result<void> emit_json_to(EventSink& sink, std::string_view label, std::string_view event,
                          const nlohmann::ordered_json& payload);
// The text as a JSON string.
Result<void> emit_text_to(EventSink& sink, std::string_view label, std::string_view event,
                          std::string_view text);
// No payload (null).
Result<void> emit_empty_to(EventSink& sink, std::string_view label, std::string_view event);
// Always to "main".
Result<void> emit_number_to_main(EventSink& sink, std::string_view event, int64_t value);

// {"loading", "done", "total"}.
nlohmann::ordered_json assistant_progress_payload(bool loading, uint64_t done, uint64_t total);

}  // namespace vq::events
