#pragma once
// The reader, monitor, calibration and statistics commands as router-ready bodies: each reads its
// arguments through CommandArgs (the frame's invalid-args texts), runs, and answers JSON (null
// when there is nothing to return) or one failure text. No exception leaves a body.
// reader_open, reader_close and the statistics commands run as tasks on the "library" sequence; the
// others run inline on the command frame's thread. Window requests go through ReaderWindowHost,
// which waits for the main loop.

#include <functional>
#include <string_view>

#include "vq/app_core/profile_commands.h"
#include "vq/app_core/reader_state.h"
#include "vq/app_core/reading_stats.h"
#include "vq/app_shell/reader_session.h"
#include "vq/app_shell/reader_window.h"
#include "vq/base/event_sink.h"
#include "vq/core/command_args.h"
#include "vq/core/task_pool.h"

namespace vq::app {

// "script": text, "settings": ReaderSettings → null.
CommandResult reader_open(ReaderServices& services, const CommandArgs& args);
// "settings": ReaderSettings → null.
CommandResult reader_apply(ReaderServices& services, const CommandArgs& args);
// → null; statistics failures are only logged.
CommandResult reader_close(ReaderServices& services, const CommandArgs& args);
// → {"script", "settings"}.
CommandResult reader_state(ReaderStateCell& state, const CommandArgs& args);

// "name": "restart" or "toggle" (byte for byte) → null, else "unknown command". "restart" first
// calls `send_follow_restart` when it is set (empty while no follow state is registered; it never
// waits), then both emit "reader-command" with the name to "reader".
CommandResult reader_command(EventSink& events, const std::function<void()>& send_follow_restart,
                             const CommandArgs& args);

// "line": the reader's timing line → always null. With VELMORA_QUILEX_DIAG exactly "1" (read on each
// call) a well-formed line is written to standard error as "[reader] {line}".
CommandResult reader_report(const CommandArgs& args);
// Whether a timing line may be written: 1 to 512 bytes of tokens "key=value" separated by single
// spaces, keys of a-z, 0-9 and "_", values of 0-9, "." and "-".
bool reader_report_line_ok(std::string_view line);

// → null after emitting "shortcut" with "stop" to "main".
CommandResult reader_request_stop(EventSink& events, const CommandArgs& args);

// → [{index, name, x, y, width, height, scale, primary, refreshHz}], or the shell's failure text.
CommandResult monitors(ReaderWindowHost& windows, const CommandArgs& args);

// "words": u64, "millis": u32, "noiseDbfs": number, "reader": ReaderSettings →
// {calibration, speedPxS, fontPx, sensitivity}. Stores nothing.
CommandResult calibration_result(const CommandArgs& args);

// → {words, seconds, sessions, streakDays, recent}; "sign_in_required", the poisoned-lock text,
// "database error ({})".
CommandResult stats_get(const LibraryAccess& library, const LocalCalendar& calendar, const CommandArgs& args);
// → null; failures as stats_get.
CommandResult stats_reset(const LibraryAccess& library, const CommandArgs& args);

}  // namespace vq::app
