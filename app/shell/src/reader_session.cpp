/*
 * Carries a reading from opening to close. Script and settings are checked, then stored in the
 * shared ReaderState, and only then is the window created or adjusted and its page told by an
 * event. That order lets a page that loads or reloads find the new reading in the state, but an
 * error from the window does not undo the stored change. Closing ends the session and records it
 * before the window goes.
 */
#include "vq/app_shell/reader_session.h"

#include <chrono>
#include <utility>

#include "vq/app_core/profile_settings.h"
#include "vq/core/events.h"
#include "vq/core/words.h"

namespace vq::app {

Result<void> open_reader(ReaderServices& services, std::string script, const ReaderSettings& settings) {
  // All three checks come before the state is written, so a refused call leaves the current
  // reading as it was.
  if (count_pieces(script) == 0) return unexpected(ErrorCode::kInvalidInput, "script is empty");
  if (script.size() > kReaderScriptMaxBytes) return unexpected(ErrorCode::kInvalidInput, "script too large");
  VQ_TRY(ReaderSettings checked, validate_reader_settings(settings));

  const auto now = services.clock.monotonic();
  VQ_TRY_VOID(services.state.with([&](ReaderState& s) {
    s.script = std::move(script);
    s.settings = checked;
    s.start_reading(now);
  }));

  if (services.windows.reader_exists()) {
    // Applied before the reload event, so the page is not told to show the new script under the
    // previous capture setting.
    VQ_TRY_VOID(services.windows.set_reader_content_protection(checked.hide_from_capture));
    VQ_TRY_VOID(place_reader_window(services.windows, checked, true));
    return events::emit<events::kReaderReload>(services.events);
  }
  VQ_TRY_VOID(services.windows.create_reader(reader_window_options(checked)));
  VQ_TRY_VOID(place_reader_window(services.windows, checked, true));
  // The window may be the one kept loaded ahead, still showing what it loaded with or the last
  // reading; a page that is new loads the reading by itself and has no listener yet.
  return events::emit<events::kReaderReload>(services.events);
}

Result<void> apply_reader_settings(ReaderServices& services, const ReaderSettings& settings) {
  VQ_TRY(ReaderSettings checked, validate_reader_settings(settings));
  // The exchange stores the new settings and returns the old ones within one visit to the state,
  // so the comparison below uses exactly what was replaced.
  VQ_TRY(ReaderSettings previous,
         services.state.with([&](ReaderState& s) { return std::exchange(s.settings, checked); }));
  if (!services.windows.reader_exists()) return ok();

  VQ_TRY_VOID(services.windows.set_reader_content_protection(checked.hide_from_capture));
  // Only a new mode or monitor repositions the window; a change of width alone resizes it without
  // setting a position.
  const bool placing = previous.mode != checked.mode || previous.monitor != checked.monitor;
  VQ_TRY_VOID(place_reader_window(services.windows, checked, placing));
  return events::emit<events::kReaderSettings>(services.events, serialize_reader_settings(checked));
}

void end_reading_session(ReaderStateCell& state, const Clock& clock, const LibraryAccess& library,
                         const LocalCalendar& calendar) {
  struct Ended {
    std::optional<ReadingSession> session;
    std::string script;
  };
  // Session and script are copied out so that recording runs after the state callback has ended. A
  // poisoned state is still entered, so an earlier failure does not keep the session from ending.
  Ended ended = state.with_even_if_poisoned([](ReaderState& s) {
    std::optional<ReadingSession> session = s.end_reading();
    // The script is only needed for the statistics.
    return Ended{session, session ? s.script : std::string()};
  });
  if (!ended.session) return;
  const auto elapsed = clock.monotonic() - ended.session->start;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  FinishedReading reading;
  reading.kind = ended.session->kind;
  // The cast to seconds truncates, so 59.9 s counts as 59; a negative count becomes 0 instead of
  // wrapping to a huge unsigned value.
  reading.elapsed_secs = secs > 0 ? static_cast<uint64_t>(secs) : 0;
  reading.furthest = ended.session->kind == SessionKind::kFollowing ? ended.session->furthest : 0;
  reading.script = ended.script;
  record_reading_session(library, reading, calendar);
}

Result<void> close_reader_session(ReaderServices& services) {
  // Comes before the window check, so the reading is recorded even if no window exists or closing
  // it fails.
  end_reading_session(services.state, services.clock, services.library, services.calendar);
  if (services.windows.reader_exists()) return services.windows.close_reader();
  return ok();
}

Result<ReaderSnapshot> reader_snapshot(ReaderStateCell& state) {
  return state.with([](ReaderState& s) { return ReaderSnapshot{s.script, s.settings}; });
}

}  // namespace vq::app
