#pragma once
// Plugs the reading, statistics, calibration and monitor bodies into the application table, with
// the reader window kept by the webview shell, and the reader window's signals. Called once on the
// main thread before the loop runs; what they are given must outlive the table.

#include <functional>

#include "vq/app_core/reading_stats.h"
#include "vq/base/event_sink.h"
#include "vq/desktop/command_frame.h"
#include "vq/platform/shell.h"

namespace vq::app {

void wire_reader_commands(desktop::CommandTable& table, platform::Shell& shell, EventSink& events,
                          const LocalCalendar& calendar);

// The signals the reader window sends (reader_command, reader_report, reader_request_stop), which
// need no shell. `follow_restart` puts a Restart message on the running follow session's queue
// without waiting (empty: no follow area).
void wire_reader_signal_commands(desktop::CommandTable& table, EventSink& events,
                                 std::function<void()> follow_restart);

}  // namespace vq::app
