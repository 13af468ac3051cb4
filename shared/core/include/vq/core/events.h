#pragma once
// The one table of the named events the program sends to the page's windows, above the EventSink.
// Each row is one delivery: the name on the wire, the window it goes to and the builder of its
// payload from the sender's values. emit<row>() is the only way to send, and only a row listed in
// kSentEvents compiles, so the table is the whole vocabulary the page may listen to (app/shell's
// bridge test holds it against web/src/bridge/events.ts). A label without an open window receives
// nothing, which is no failure.
// Any thread: the sink serialises delivery.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "vq/base/event_sink.h"
#include "vq/base/result.h"

namespace vq::events {

inline constexpr std::string_view kMain = "main";
inline constexpr std::string_view kReader = "reader";
inline constexpr std::string_view kAbout = "about";

// Where one delivery goes: the window with that label, or every window at once.
enum class Target { kMain, kReader, kAbout, kEveryWindow };

// A row of the table. `payload` takes what the sender passes to emit() and builds the JSON.
template <typename... Values>
struct Event {
  std::string_view name;
  Target target;
  nlohmann::ordered_json (*payload)(Values...);
};

// The payload builders.
nlohmann::ordered_json null_payload();
nlohmann::ordered_json text_payload(std::string_view text);  // a JSON string
nlohmann::ordered_json number_payload(int64_t value);
nlohmann::ordered_json flag_payload(bool value);
// A record its owner wrote (its type lives above this layer), sent as written.
nlohmann::ordered_json record_payload(nlohmann::ordered_json record);
// {"speaking"}.
nlohmann::ordered_json speaking_payload(bool speaking);
// {"dbfs", "dropped", "speaking"}; a level that is not finite goes as null.
nlohmann::ordered_json audio_level_payload(float dbfs, bool speaking, uint32_t dropped);
// {"state", "position", "relocated"}.
nlohmann::ordered_json speech_follow_payload(std::string_view state, uint64_t position, bool relocated);
// {"loading", "done", "total"}.
nlohmann::ordered_json assistant_progress_payload(bool loading, uint64_t done, uint64_t total);
// {"id", "downloaded", "total"}.
nlohmann::ordered_json model_progress_payload(std::string_view id, uint64_t downloaded, uint64_t total);

// The rows. A name has a row per window when it goes to several, each sent on its own.

// Account, update and the about window.
inline constexpr Event<nlohmann::ordered_json> kAccountStatus{"account-status", Target::kMain,
                                                              record_payload};
inline constexpr Event<nlohmann::ordered_json> kUpdateStatusToAbout{"update-status", Target::kAbout,
                                                                    record_payload};
inline constexpr Event<nlohmann::ordered_json> kUpdateStatusToMain{"update-status", Target::kMain,
                                                                   record_payload};
// The page starts the check itself when it hears this.
inline constexpr Event<> kAboutCheck{"about-check", Target::kAbout, null_payload};
inline constexpr Event<std::string_view> kRoute{"route", Target::kMain, text_payload};
// Models and the writing assistant.
inline constexpr Event<std::string_view, uint64_t, uint64_t> kModelProgress{
    "model-progress", Target::kEveryWindow, model_progress_payload};
inline constexpr Event<bool, uint64_t, uint64_t> kAssistantProgress{"assistant-progress", Target::kMain,
                                                                    assistant_progress_payload};
// The reader window and following the speech.
inline constexpr Event<> kReaderReload{"reader-reload", Target::kReader, null_payload};
inline constexpr Event<nlohmann::ordered_json> kReaderSettings{"reader-settings", Target::kReader,
                                                               record_payload};
inline constexpr Event<std::string_view> kReaderCommand{"reader-command", Target::kReader, text_payload};
inline constexpr Event<std::string_view, uint64_t, bool> kSpeechFollow{"speech-follow", Target::kReader,
                                                                       speech_follow_payload};
inline constexpr Event<std::string_view> kFollowFailed{"follow-failed", Target::kMain, text_payload};
inline constexpr Event<int64_t> kRehearsalSaved{"rehearsal-saved", Target::kMain, number_payload};
// Capture.
inline constexpr Event<bool> kSpeechGate{"speech-gate", Target::kReader, speaking_payload};
inline constexpr Event<bool> kAudioGate{"audio-gate", Target::kMain, speaking_payload};
inline constexpr Event<float, bool, uint32_t> kAudioLevel{"audio-level", Target::kMain, audio_level_payload};
inline constexpr Event<bool> kAudioNoSoundToMain{"audio-no-sound", Target::kMain, flag_payload};
inline constexpr Event<bool> kAudioNoSoundToReader{"audio-no-sound", Target::kReader, flag_payload};
inline constexpr Event<> kAudioFailedToMain{"audio-failed", Target::kMain, null_payload};
inline constexpr Event<> kAudioFailedToReader{"audio-failed", Target::kReader, null_payload};
// Shortcuts: a global one reaches every window (a reading acts on it too); the tray's start and the
// reader's stop are for the main window only.
inline constexpr Event<std::string_view> kShortcut{"shortcut", Target::kEveryWindow, text_payload};
inline constexpr Event<std::string_view> kShortcutToMain{"shortcut", Target::kMain, text_payload};
// The tray and the exit.
inline constexpr Event<> kTrayProtection{"tray-protection", Target::kMain, null_payload};
inline constexpr Event<int64_t> kTrayProfile{"tray-profile", Target::kMain, number_payload};
inline constexpr Event<bool> kTrayHost{"tray-host", Target::kMain, flag_payload};
// The page answers with page_flushed once its pending saves are sent.
inline constexpr Event<> kFlushPending{"flush-pending", Target::kMain, null_payload};

// A row without its builder, as the table lists it.
struct SentEvent {
  std::string_view name;
  Target target;
};
template <typename... Values>
constexpr SentEvent listed(const Event<Values...>& event) {
  return {event.name, event.target};
}

// Every row above.
inline constexpr SentEvent kSentEvents[] = {
    listed(kAccountStatus),
    listed(kUpdateStatusToAbout),
    listed(kUpdateStatusToMain),
    listed(kAboutCheck),
    listed(kRoute),
    listed(kModelProgress),
    listed(kAssistantProgress),
    listed(kReaderReload),
    listed(kReaderSettings),
    listed(kReaderCommand),
    listed(kSpeechFollow),
    listed(kFollowFailed),
    listed(kRehearsalSaved),
    listed(kSpeechGate),
    listed(kAudioGate),
    listed(kAudioLevel),
    listed(kAudioNoSoundToMain),
    listed(kAudioNoSoundToReader),
    listed(kAudioFailedToMain),
    listed(kAudioFailedToReader),
    listed(kShortcut),
    listed(kShortcutToMain),
    listed(kTrayProtection),
    listed(kTrayProfile),
    listed(kTrayHost),
    listed(kFlushPending),
};

// A non-empty name of letters and digits (Unicode alphabetic and numeric characters included) and
// "-", "/", ":", "_"; otherwise "invalid event name `{name}`".
Result<void> check_event_name(std::string_view name);

namespace detail {

constexpr bool is_sent_event(std::string_view name, Target target) {
  for (const SentEvent& row : kSentEvents) {
    if (row.name == name && row.target == target) return true;
  }
  return false;
}

// Checks the name, then hands the payload to the sink as built. Only emit() calls it.
Result<void> send(EventSink& sink, std::string_view event, Target target,
                  const nlohmann::ordered_json& payload);

}  // namespace detail

// Builds the row's payload from `values` and sends it to the row's target. Fails only when the
// row's name breaks the rule (check_event_name). Any thread.
template <const auto& kEvent, typename... Values>
Result<void> emit(EventSink& sink, Values&&... values) {
  static_assert(detail::is_sent_event(kEvent.name, kEvent.target),
                "only a row listed in kSentEvents is sent");
  return detail::send(sink, kEvent.name, kEvent.target, kEvent.payload(std::forward<Values>(values)...));
}

}  // namespace vq::events
