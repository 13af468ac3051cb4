#pragma once
// The running program: what run_app makes once this start holds its locks, in the order it makes
// them, and the stages that use all of it. The start's stages are in app.cpp, the exit's in
// app_exit.cpp. Everything here is made and used on the main thread unless a member says otherwise.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app_exit.h"
#include "app_instance.h"
#include "shell_event_sink.h"
#include "vq/app_core/library.h"
#include "vq/app_core/reading_stats.h"
#include "vq/app_shell/app.h"
#include "vq/app_shell/app_tray.h"
#include "vq/app_shell/follow_wiring.h"
#include "vq/app_shell/router.h"
#include "vq/app_shell/run_events.h"
#include "vq/app_shell/setup.h"
#include "vq/app_shell/setup_gate.h"
#include "vq/app_shell/shortcuts.h"
#include "vq/core/audio_commands.h"
#include "vq/core/task_pool.h"
#include "vq/desktop/account/account_session.h"
#include "vq/desktop/account/account_signin.h"
#include "vq/desktop/desktop_commands.h"
#include "vq/desktop/init.h"
#include "vq/desktop/update/update_commands.h"
#include "vq/platform/autostart.h"
#include "vq/platform/credential_store.h"
#include "vq/platform/desktop_notifier.h"
#include "vq/platform/global_shortcuts.h"
#include "vq/platform/opener.h"
#include "vq/platform/shell.h"
#include "vq/platform/single_instance.h"
#include "vq/platform/system_theme.h"
#include "vq/platform/tray.h"

namespace vq::app {

// The loop's exit code that asks the exit path to start the program anew.
constexpr int kRestartCode = 2147483647;

// Asked from any thread whether a reading runs: a window labelled "reader" exists.
extern std::atomic<platform::Shell*> reading_shell;
// The library from the moment the set-up registers it, before the account can report anyone;
// account changes before that have nothing to adopt into.
extern std::atomic<Library*> live_library;

// One running instance first; a second start hands over and ends.
struct ProgramInstance {
  DeepLinkBus deep_links;
  // Page calls and hand-overs wait here until the set-up has registered the states.
  SetupGate setup_gate;
  std::atomic<platform::Shell*> live_shell{nullptr};
  HandOvers hand_overs{second_start_runner(deep_links, setup_gate)};
  std::unique_ptr<platform::SingleInstance> primary;
};

// The long-lived states registered before the loop; the set-up adds the store's, privacy's,
// account's and models' to the same registry.
struct ProgramStates {
  ProgramStates();

  const std::shared_ptr<desktop::StateRegistry> registry = std::make_shared<desktop::StateRegistry>();
  std::shared_ptr<vq::AudioState> audio;
  std::shared_ptr<FollowState> follow;
  update::UpdaterSettings update_settings;
  std::shared_ptr<desktop::UpdateState> update_state;
  std::shared_ptr<TrayState> tray;
};

// The threads the commands run on. The blocking pool runs the assistant job, which its own thread
// waits for.
struct WorkThreads {
  TaskPool blocking{"blocking", 2};
  TaskPool workers{"worker", 4};
  // One thread each: a sequence's commands run one at a time, in the order the page sent them.
  TaskPool library_sequence{"library", 1};
  TaskPool models_sequence{"models", 1};
  TaskPool audio_sequence{"audio", 1};
  // The consents file's writers, one behind the other (privacy_save and the synchronisation).
  TaskPool consents_sequence{"consents", 1};
  // Model transfers and assistant jobs, a thread each: however many run, the workers stay free.
  TaskThreads long_tasks{"long"};
  // The background loops the set-up starts; the exit stops them before what they use goes.
  std::unique_ptr<PeriodicTask> update_checker;
  std::unique_ptr<PeriodicTask> account_watch;
};

// The shell, once it is made, and how its loop ends.
struct ProgramLoop {
  explicit ProgramLoop(ProgramInstance& instance)
      : events(instance.live_shell),
        flush_then_quit(flush_then_end_loop(events, instance.hand_overs, instance.live_shell)) {}

  std::atomic<bool> restart{false};
  std::unique_ptr<platform::Shell> shell;
  ShellEventSink events;
  FlushThenQuit flush_then_quit;
  std::unique_ptr<WindowControl> windows;
  RunEventContext run_context;
  // Set when the exit begins: the account service's requests end, so a synchronisation of the
  // consents waiting on it does not hold the consents file's writers (what it brings waits for the
  // next start; a revocation stays unsynced).
  const std::shared_ptr<std::atomic<bool>> account_requests_stopped =
      std::make_shared<std::atomic<bool>>(false);
  // The set-up's credential store, made before it runs: when the exit begins, its calls under way
  // end (an unlock prompt on screen is withdrawn) and later ones fail at once.
  const std::shared_ptr<platform::CredentialStore> credentials =
      platform::make_secret_service_store(velmora_desktop::config().identifier);
};

// The desktop and application tables with every body that needs no window bound, and what those
// bodies use that must outlive them. Made on the main thread before the shell. `quit` is the
// tray's "quit" from any thread.
struct CommandTables {
  CommandTables(char** argv, ProgramInstance& instance, ProgramStates& states, WorkThreads& threads,
                ProgramLoop& loop, std::shared_ptr<platform::Autostart> autostart,
                std::function<bool()> quit);

  const desktop::TaskSpawner spawn;
  desktop::CommandTable desktop;
  const std::unique_ptr<update::InstallerLauncher> installer_launcher =
      update::make_spawn_installer_launcher();
  const std::shared_ptr<update::UpdateServices> update_services;
  const std::unique_ptr<account::BrowserLauncher> browser = account::make_spawn_browser_launcher();
  desktop::CommandTable app;
  const std::unique_ptr<platform::Opener> opener = platform::make_desktop_opener();
  const std::unique_ptr<platform::FolderPicker> picker = platform::make_gtk_folder_picker();
  // Workers outlive their command; the exit path waits for them before `events` goes.
  const FollowWorkers follow_workers;
  Router router;
  // The local day the reading statistics count in.
  const ClockLocalCalendar calendar{system_clock()};
};

// The tray's view of the running program. Made before the loop runs; the tray itself is set by the
// set-up on the main thread and kept until the program ends.
class ShellTrayHost final : public TrayHost {
 public:
  ShellTrayHost(platform::Shell& shell, EventSink& events, FlushThenQuit& quit)
      : shell_(shell), events_(events), quit_(quit) {}
  platform::Tray* find_tray() override { return tray.get(); }
  void show_main_window() override { vq::app::show_main_window(shell_); }
  bool main_window_hidden() override {
    auto visible = shell_.is_visible("main");
    return visible && !*visible;
  }
  void request_exit(int code) override { quit_.begin(code); }
  EventSink& events() override { return events_; }
  // Opens the about window in check mode, from a worker; set once the shell exists.
  void spawn_update_check() override {
    if (update_check) update_check();
  }
  void dispatch(std::function<void()> task) override { shell_.dispatch(std::move(task)); }

  std::unique_ptr<platform::Tray> tray;
  std::function<void()> update_check;

 private:
  platform::Shell& shell_;
  EventSink& events_;
  FlushThenQuit& quit_;
};

// Tray, global shortcuts and notifications need the toolkit the shell started; made once the shell
// exists, with the commands over them bound.
struct ShellFacilities {
  ShellFacilities(ProgramStates& states, WorkThreads& threads, ProgramLoop& loop, CommandTables& tables);

  // The window's thread only takes the theme the watcher's thread last read over D-Bus.
  const TrayThemeReaders themes =
      remembering_theme_reader([] { return platform::system_uses_light_theme(); });
  const ThemeReader read_theme = themes.latest;
  ShellTrayHost tray_host;
  std::unique_ptr<TrayThemeWatcher> theme_watcher;
  const std::shared_ptr<Registered> registered;
  const std::unique_ptr<platform::GlobalShortcuts> hotkeys;
  const std::unique_ptr<platform::DesktopNotifier> notifier;
};

// The set-up's opening thread may outlive the loop and the shell; it reaches them only through
// this, which the exit path empties before the shell goes.
struct LoopHandle {
  std::mutex mutex;
  platform::Shell* shell = nullptr;  // guarded by mutex
};

struct ProgramSetup {
  const std::shared_ptr<LoopHandle> loop = std::make_shared<LoopHandle>();
  std::shared_ptr<SetupThread> thread;
};

// What run_app makes after the locks, the states and the configuration, and the stages over it, in
// the order run_app calls them. `instance`, `states` and `args` outlive the program.
class Program {
 public:
  Program(char** argv, const std::vector<std::string>& args, ProgramInstance& instance, ProgramStates& states,
          std::shared_ptr<platform::Autostart> autostart);
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The shell with the main window's configuration, the bodies that need its windows, then the
  // facilities over its toolkit.
  void open_windows(const AppConfig& config);
  // The handlers the shell calls on the main thread, the termination signals, and the hand-overs
  // held until now; from here on the program is live.
  void connect_handlers();
  // The loop creates the main window; once it runs, the set-up. Answers the loop's exit code.
  int run_loop();
  // The exit path (app_exit.cpp). Answers the process's exit code, unless it restarts or ends here.
  int end_program(int code);

 private:
  // The set-up, started on the loop once the main window exists.
  void start_program_setup();

  char** const argv_;
  const std::vector<std::string>& args_;
  ProgramInstance& instance_;
  ProgramStates& states_;
  WorkThreads threads_;
  ProgramLoop loop_;
  // The tray's "quit", from any thread; false while there is no loop to carry it.
  const std::function<bool()> quit_;
  CommandTables tables_;
  std::unique_ptr<ShellFacilities> facilities_;
  ProgramSetup setup_;
};

}  // namespace vq::app
