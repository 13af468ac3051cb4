#pragma once
// The sending operations through which the reader, the follow session, the audio relay and the
// tray address a named event to one window. Each checks the event name, writes the payload once
// and hands it to the EventSink; a window label without an open window receives nothing, which is
// no failure. Any thread: the sink serialises delivery.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "vq/app_core/profile_settings.h"
#include "vq/base/event_sink.h"
#include "vq/base/result.h"

namespace vq::app {

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kReaderLabel = "reader";

// A non-empty name of letters and digits (Unicode alphabetic and numeric characters included) and
// "-", "/", ":", "_"; otherwise "invalid event name `{name}`".
Result<void> check_event_name(std::string_view name);

// The text as a JSON string.
Result<void> emit_text_to(EventSink& sink, std::string_view label, std::string_view event,
                          std::string_view text);
// No payload (null).
Result<void> emit_empty_to(EventSink& sink, std::string_view label, std::string_view event);
// "audio-no-sound" with true or false.
Result<void> emit_bool_to(EventSink& sink, std::string_view label, bool value);
// A free key/value map: written with its keys in ascending byte order whatever order it was built in.
Result<void> emit_json_to(EventSink& sink, std::string_view label, std::string_view event,
                          const nlohmann::ordered_json& object);
// Always to "main".
Result<void> emit_number_to_main(EventSink& sink, std::string_view event, int64_t value);
// "reader-settings" to "reader" with the 16-key settings object in declaration order.
Result<void> emit_reader_settings(EventSink& sink, const ReaderSettings& settings);

}  // namespace vq::app
