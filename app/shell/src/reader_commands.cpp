/*
 * Turns page commands for the reader, its calibration and the reading statistics into calls on the
 * session, window and library code, and turns the outcome into a reply. Each body runs inside
 * guard_command under the command's own name and leaves through VQ_TRY at the first error, so
 * nothing after a bad argument runs. Steps that yield no value pass through answer, which replies
 * null on success. The statistics commands also need a signed-in user and do their work inside the
 * library's with_connection callback.
 */
#include "vq/app_shell/reader_commands.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "vq/app_core/reader_formulas.h"
#include "vq/base/diag.h"
#include "vq/core/command_guard.h"
#include "vq/core/events.h"

namespace vq::app {
namespace {

constexpr size_t kReportLineMaxBytes = 512;

CommandResult answer(Result<void> done) {
  if (!done) return std::move(done).error();
  return nullptr;
}

// Digits are allowed in keys too: the reader's own frame report sends "p95_ms".
bool report_key_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }
bool report_value_char(char c) { return (c >= '0' && c <= '9') || c == '.' || c == '-'; }

// Splits at the first '=': "p95_ms=16.7" passes, while "fps", "=60" and "fps=" are refused by the
// position check. A second '=' falls into the value, where it is not an allowed character.
bool report_token_ok(std::string_view token) {
  const size_t eq = token.find('=');
  if (eq == std::string_view::npos || eq == 0 || eq + 1 == token.size()) return false;
  for (char c : token.substr(0, eq)) {
    if (!report_key_char(c)) return false;
  }
  for (char c : token.substr(eq + 1)) {
    if (!report_value_char(c)) return false;
  }
  return true;
}

}  // namespace

CommandResult reader_open(ReaderServices& services, const CommandArgs& args) {
  return guard_command(args.command(), [&]() -> CommandResult {
    VQ_TRY(std::string script, args.required("script", json::read_string));
    VQ_TRY(ReaderSettings settings, reader_settings_arg(args, "settings"));
    return answer(open_reader(services, std::move(script), settings));
  });
}

CommandResult reader_apply(ReaderServices& services, const CommandArgs& args) {
  return guard_command(args.command(), [&]() -> CommandResult {
    VQ_TRY(ReaderSettings settings, reader_settings_arg(args, "settings"));
    return answer(apply_reader_settings(services, settings));
  });
}

CommandResult reader_close(ReaderServices& services, const CommandArgs& args) {
  return guard_command(args.command(),
                       [&]() -> CommandResult { return answer(close_reader_session(services)); });
}

CommandResult reader_state(ReaderStateCell& state, const CommandArgs& args) {
  return guard_command(args.command(), [&]() -> CommandResult {
    VQ_TRY(ReaderSnapshot snapshot, reader_snapshot(state));
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["script"] = std::move(snapshot.script);
    out["settings"] = serialize_reader_settings(snapshot.settings);
    return out;
  });
}

CommandResult reader_command(EventSink& events, const std::function<void()>& send_follow_restart,
                             const CommandArgs& args) {
  return guard_command(args.command(), [&]() -> CommandResult {
    VQ_TRY(std::string name, args.required("name", json::read_string));
    // Checked before anything is sent, so an unknown name neither restarts the following nor
    // reaches a listener.
    if (name != "restart" && name != "toggle") return unexpected(ErrorCode::kInvalidInput, "unknown command");
    // The restart callback runs before the event goes out. An empty callback is skipped and the
    // event is still emitted; "toggle" only emits.
    if (name == "restart" && send_follow_restart) send_follow_restart();
    return answer(events::emit<events::kReaderCommand>(events, name));
  });
}

// Takes the line token by token: "fps=60 p95_ms=16.7" passes. A leading or doubled space produces
// an empty token, which report_token_ok refuses, so exactly one space may separate tokens.
bool reader_report_line_ok(std::string_view line) {
  if (line.empty() || line.size() > kReportLineMaxBytes) return false;
  size_t start = 0;
  while (true) {
    const size_t space = line.find(' ', start);
    // For the last token npos itself is the length, so substr runs to the end of the line.
    if (!report_token_ok(line.substr(start, space == std::string_view::npos ? space : space - start))) {
      return false;
    }
    if (space == std::string_view::npos) return true;
    // After a trailing space start equals line.size(), which substr still accepts; the empty token
    // then fails the line.
    start = space + 1;
  }
}

CommandResult reader_report(const CommandArgs& args) {
  return guard_command(args.command(), [&]() -> CommandResult {
    VQ_TRY(std::string line, args.required("line", json::read_string));
    // A line that breaks the format, or arrives while verbose is off, is dropped and the reply is
    // still a success. Only an argument that cannot be read gives an error.
    if (diag::verbose() && reader_report_line_ok(line)) diag::write_line("reader", line);
    return nullptr;
  });
}

CommandResult reader_request_stop(EventSink& events, const CommandArgs& args) {
  return guard_command(args.command(), [&]() -> CommandResult {
    // Closes nothing itself: the stop is passed on as a shortcut event, and the reply tells only
    // how the emit went.
    return answer(events::emit<events::kShortcutToMain>(events, "stop"));
  });
}

CommandResult monitors(ReaderWindowHost& windows, const CommandArgs& args) {
  return guard_command(args.command(), [&]() -> CommandResult {
    VQ_TRY(std::vector<Monitor> list, windows.monitors());
    // A failed query for the primary monitor does not fail the command, since query_primary_index
    // then gives 0.
    return serialize_monitors(list, query_primary_index(windows, list));
  });
}

CommandResult calibration_result(const CommandArgs& args) {
  return guard_command(args.command(), [&]() -> CommandResult {
    VQ_TRY(uint64_t words, args.required("words", json::read_integer<uint64_t>));
    VQ_TRY(uint32_t millis, args.required("millis", json::read_integer<uint32_t>));
    VQ_TRY(float noise_dbfs, args.required("noiseDbfs", json::read_f32));
    VQ_TRY(ReaderSettings reader, reader_settings_arg(args, "reader"));
    // Picks the overload that takes the four values read above, not this function again.
    VQ_TRY(CalibrationResult result, calibration_result(words, millis, noise_dbfs, reader));
    return serialize_calibration_result(result);
  });
}

CommandResult stats_get(const LibraryAccess& library, const LocalCalendar& calendar,
                        const CommandArgs& args) {
  return guard_command(args.command(), [&]() -> CommandResult {
    // The user is settled before the connection is asked for, so without a sign-in the database is
    // not touched.
    const std::optional<std::string> user = library.current_user();
    if (!user) return unexpected(ErrorCode::kUnavailable, std::string(kSignInRequired));
    return library.with_connection([&](sqlite3* db) -> CommandResult {
      VQ_TRY(ReadingStats stats, reading_stats(db, *user, calendar.today_day()));
      return serialize_reading_stats(stats);
    });
  });
}

// Keeps the order of stats_get, user first and connection second, and passes that user's id so the
// reset is made for them.
CommandResult stats_reset(const LibraryAccess& library, const CommandArgs& args) {
  return guard_command(args.command(), [&]() -> CommandResult {
    const std::optional<std::string> user = library.current_user();
    if (!user) return unexpected(ErrorCode::kUnavailable, std::string(kSignInRequired));
    return library.with_connection([&](sqlite3* db) -> CommandResult {
      VQ_TRY_VOID(reset_reading_stats(db, *user));
      return nullptr;
    });
  });
}

}  // namespace vq::app
