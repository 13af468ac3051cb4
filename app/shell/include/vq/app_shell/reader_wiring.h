#pragma once
// Plugs the reading, statistics, calibration and monitor bodies into the application table, with
// the reader window kept by the webview shell. Called once on the main thread before the loop
// runs; the shell, events and calendar must outlive the table.

#include "vq/app_core/reading_stats.h"
#include "vq/base/event_sink.h"
#include "vq/desktop/command_frame.h"
#include "vq/platform/shell.h"

namespace vq::app {

void wire_reader_commands(desktop::CommandTable& table, platform::Shell& shell, EventSink& events,
                          const LocalCalendar& calendar);

}  // namespace vq::app
