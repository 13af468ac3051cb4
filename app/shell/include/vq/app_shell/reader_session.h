#pragma once
// The reading session and the reader window together: opening a reading stores the script and
// settings and starts the session, then shows, re-protects, re-places or reloads the window;
// applying settings stores them and updates an open window; closing ends the session, credits it to
// the day's statistics and asks the window to close. The state is stored before the window is
// talked to, and ReaderState's lock is never held across a window request or an event.
// Any thread on which the command frame runs commands (reader_open runs as a task).

#include <string>

#include "vq/app_core/profile_commands.h"
#include "vq/app_core/reader_state.h"
#include "vq/app_core/reading_stats.h"
#include "vq/app_shell/reader_window.h"
#include "vq/base/clock.h"
#include "vq/base/event_sink.h"
#include "vq/base/result.h"

namespace vq::app {

// What the reader commands work with; every member outlives the commands.
struct ReaderServices {
  ReaderStateCell& state;
  ReaderWindowHost& windows;
  EventSink& events;
  const Clock& clock;
  LibraryAccess library;
  const LocalCalendar& calendar;
};

struct ReaderSnapshot {
  std::string script;
  ReaderSettings settings;
};

// "script is empty" (only Unicode white space), "script too large" (over 500,000 bytes), the range
// texts of the settings, the poisoned-lock text, or the first failing window request or event.
Result<void> open_reader(ReaderServices& services, std::string script, const ReaderSettings& settings);

// Stores the settings; an open window is re-protected, resized, moved when the mode or the monitor
// changed, and sent "reader-settings".
Result<void> apply_reader_settings(ReaderServices& services, const ReaderSettings& settings);

// Ends the session (even behind a poisoned lock) and records it in the reading statistics. Harmless
// without a session. The exit uses it alone: the reader window goes with the loop.
void end_reading_session(ReaderStateCell& state, const Clock& clock, const LibraryAccess& library,
                         const LocalCalendar& calendar);

// Ends and records the session as end_reading_session does; then closes an open window. Harmless
// without a session or window.
Result<void> close_reader_session(ReaderServices& services);

// The last stored script and settings; the poisoned-lock text.
Result<ReaderSnapshot> reader_snapshot(ReaderStateCell& state);

}  // namespace vq::app
