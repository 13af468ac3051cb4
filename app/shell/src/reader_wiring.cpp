/*
 * Connects the reader, monitor, calibration and statistics commands to their bodies, and
 * implements the reader's window host on top of the platform shell. For opening, applying and
 * closing, with_services builds a fresh ReaderServices per call from the reader cell, the library,
 * the shared window host, the events, the clock and the calendar. Commands that need less are
 * wired without that bundle. The shell, the event sink and the calendar are held by reference, so
 * they must outlive the bodies placed in the table.
 */
#include "vq/app_shell/reader_wiring.h"

#include <memory>

#include "state_body.h"
#include "vq/app_shell/library_wiring.h"
#include "vq/app_shell/reader_commands.h"
#include "vq/app_shell/reader_session.h"
#include "vq/app_shell/reader_window.h"
#include "vq/core/events.h"

namespace vq::app {
namespace {

using desktop::CommandCall;

// An option reaches the shell only if it is copied here; the window kept ready and a window
// created for a reading both pass through this function.
platform::WindowOptions shell_window_options(const ReaderWindowOptions& options) {
  platform::WindowOptions window;
  window.label = options.label;
  window.page = options.page;
  window.title = options.title;
  window.width = static_cast<int>(options.width);
  window.height = static_cast<int>(options.height);
  window.resizable = options.resizable;
  window.transparent = options.transparent;
  window.decorations = options.decorations;
  window.always_on_top = options.always_on_top;
  window.skip_taskbar = options.skip_taskbar;
  window.focused = options.focused;
  window.shown_when_ready = options.shown_when_ready;
  window.content_protection = options.content_protected;
  return window;
}

// The reader window on the shell: each request is carried onto the window loop by the shell.
class ShellReaderWindows final : public ReaderWindowHost {
 public:
  explicit ShellReaderWindows(platform::Shell& shell) : shell_(shell) {}

  // Asks the shell each time instead of keeping a flag of its own, so there is no second record to
  // keep in step.
  bool reader_exists() override { return shell_.has_window(events::kReader); }
  Result<void> create_reader(const ReaderWindowOptions& options) override {
    return shell_.create_window(shell_window_options(options));
  }
  Result<void> set_reader_content_protection(bool on) override {
    return shell_.set_content_protection(events::kReader, on);
  }
  Result<void> set_reader_size(uint32_t width, uint32_t height) override {
    return shell_.set_size(events::kReader, static_cast<int>(width), static_cast<int>(height));
  }
  Result<void> set_reader_position(PhysicalPoint at) override {
    return shell_.set_position(events::kReader, at.x, at.y);
  }
  Result<void> close_reader() override { return shell_.close(events::kReader); }
  Result<std::vector<Monitor>> monitors() override {
    VQ_TRY(auto listed, shell_.monitors());
    std::vector<Monitor> out;
    for (const auto& m : listed) {
      Monitor monitor;
      // An unnamed monitor keeps the field's default value instead of receiving an empty name.
      if (!m.name.empty()) monitor.name = m.name;
      monitor.rect = {m.x, m.y, m.width, m.height};
      monitor.scale = m.scale;
      monitor.refresh_hz = m.refresh_hz;
      out.push_back(std::move(monitor));
    }
    return out;
  }
  // Has three outcomes: an error if the listing fails, an empty optional if no monitor is marked
  // primary, otherwise the rectangle of the first one marked. The rectangle uses the same four
  // fields as monitors(), so it can be compared with the entries of that list.
  Result<std::optional<MonitorRect>> primary_monitor() override {
    VQ_TRY(auto listed, shell_.monitors());
    for (const auto& m : listed) {
      if (m.primary) return std::optional<MonitorRect>(MonitorRect{m.x, m.y, m.width, m.height});
    }
    return std::optional<MonitorRect>();
  }

 private:
  platform::Shell& shell_;
};

}  // namespace

void wire_reader_commands(desktop::CommandTable& table, platform::Shell& shell, EventSink& events,
                          const LocalCalendar& calendar) {
  // A new reader page takes longer to start than a reading may take to appear: one is kept loaded
  // for the next reading, which takes it over with its own settings.
  shell.keep_ready(shell_window_options(reader_window_options(initial_reader_settings())));
  // Shared ownership keeps the host alive for as long as one of the closures below holds it.
  auto windows = std::make_shared<ShellReaderWindows>(shell);
  // The services of one call: the reading needs the library to record its statistics.
  auto with_services = [windows, &events, &calendar](auto body) {
    return with_state(
        states::kReader,
        [windows, &events, &calendar, body](ReaderStateCell& cell, const CommandCall& call) -> CommandResult {
          // This local handle holds the library until the body returns, as the services work
          // through access made from it.
          auto library = call.state(states::kLibrary);
          // A call that comes while no library is registered is answered with the missing state,
          // and the body does not run.
          if (!library) return missing_state(states::kLibrary);
          ReaderServices services{cell, *windows, events, system_clock(), library_access(*library), calendar};
          return body(services, call.args());
        });
  };
  table.set_body("reader_open", with_services(reader_open));
  table.set_body("reader_apply", with_services(reader_apply));
  table.set_body("reader_close", with_services(reader_close));
  table.set_body("reader_state", with_state_args(states::kReader, reader_state));
  table.set_body("monitors", [windows](const CommandCall& call) { return monitors(*windows, call.args()); });
  table.set_body("calibration_result",
                 [](const CommandCall& call) { return calibration_result(call.args()); });
  // Only the calendar is captured; the library is looked up anew for each call.
  table.set_body("stats_get",
                 with_state_args(states::kLibrary, [&calendar](Library& library, const CommandArgs& args) {
                   return stats_get(library_access(library), calendar, args);
                 }));
  table.set_body("stats_reset",
                 with_state_args(states::kLibrary, [](Library& library, const CommandArgs& args) {
                   return stats_reset(library_access(library), args);
                 }));
}

// These three commands need neither the shell nor a registered state, only the event sink, the
// restart callback and the call's arguments.
void wire_reader_signal_commands(desktop::CommandTable& table, EventSink& events,
                                 std::function<void()> follow_restart) {
  // The closure takes over the restart callback by move, while the event sink stays a reference.
  table.set_body("reader_command",
                 [&events, follow_restart = std::move(follow_restart)](const CommandCall& call) {
                   return reader_command(events, follow_restart, call.args());
                 });
  table.set_body("reader_report", [](const CommandCall& call) { return reader_report(call.args()); });
  table.set_body("reader_request_stop",
                 [&events](const CommandCall& call) { return reader_request_stop(events, call.args()); });
}

}  // namespace vq::app
