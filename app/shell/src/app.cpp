#include "vq/app_shell/app.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <utility>

#include "app_exit.h"
#include "app_instance.h"
#include "exit_wiring.h"
#include "shell_event_sink.h"
#include "vq/app_shell/about_window.h"
#include "vq/app_shell/about_wiring.h"
#include "vq/app_shell/account_wiring.h"
#include "vq/app_shell/app_commands.h"
#include "vq/app_shell/app_states.h"
#include "vq/app_shell/app_tray.h"
#include "vq/app_shell/assistant_wiring.h"
#include "vq/app_shell/audio_wiring.h"
#include "vq/app_shell/data_folder.h"
#include "vq/app_shell/follow_wiring.h"
#include "vq/app_shell/library_wiring.h"
#include "vq/app_shell/models_wiring.h"
#include "vq/app_shell/notices_wiring.h"
#include "vq/app_shell/notify_wiring.h"
#include "vq/app_shell/proposal_wiring.h"
#include "vq/app_shell/reader_session.h"
#include "vq/app_shell/reader_wiring.h"
#include "vq/app_shell/rehearsal_wiring.h"
#include "vq/app_shell/router.h"
#include "vq/app_shell/run_events.h"
#include "vq/app_shell/setup.h"
#include "vq/app_shell/setup_gate.h"
#include "vq/app_shell/shortcuts.h"
#include "vq/app_shell/shortcuts_wiring.h"
#include "vq/app_shell/tray_wiring.h"
#include "vq/base/diag.h"
#include "vq/base/json_text.h"
#include "vq/base/thread_name.h"
#include "vq/core/audio_commands.h"
#include "vq/core/http_client.h"
#include "vq/core/task_pool.h"
#include "vq/core/voice_gate.h"
#include "vq/desktop/account/account_session.h"
#include "vq/desktop/crash_log.h"
#include "vq/desktop/desktop_commands.h"
#include "vq/desktop/init.h"
#include "vq/desktop/product.h"
#include "vq/desktop/update/update_commands.h"
#include "vq/platform/autostart.h"
#include "vq/platform/deep_links.h"
#include "vq/platform/desktop_notifier.h"
#include "vq/platform/global_shortcuts.h"
#include "vq/platform/known_folders.h"
#include "vq/platform/opener.h"
#include "vq/platform/single_instance.h"
#include "vq/platform/system_theme.h"
#include "vq/platform/tray.h"
#include "vq/web/assets.h"

namespace vq::app {
namespace {

constexpr int kRestartCode = 2147483647;
constexpr size_t kConfigStack = 8u << 20;
// How long the exit path lets a follow worker finish its last decode and store its rehearsal.
constexpr std::chrono::seconds kFollowExitWait{10};
// How long the exit lets cancelled transfers, the assistant's job and background checks end.
constexpr std::chrono::milliseconds kLongWorkExitWait{2'500};
// How long the exit lets the consents sequence write what it holds: its account requests and
// credential-store calls are cut first, so only its file writes are left.
constexpr std::chrono::seconds kConsentsExitWait{5};

void install_alternate_stack() {
  // A stack overflow is a SIGSEGV that needs a stack of its own to be logged.
  static char stack[20'480 + 32'768];  // the guarantee plus room for the handler itself
  stack_t ss{};
  ss.ss_sp = stack;
  ss.ss_size = sizeof(stack);
  sigaltstack(&ss, nullptr);
}

// Runs `build` on a new thread with an 8 MiB stack and waits for it.
AppConfig build_config_on_large_stack() {
  struct Job {
    AppConfig config;
    bool failed = false;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStack);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    set_current_thread_name("vq-config");
    auto* j = static_cast<Job*>(arg);
    try {
      j->config = build_app_config();
    } catch (...) {
      j->failed = true;
    }
    return nullptr;
  };
  const int rc = pthread_create(&thread, &attr, body, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) VQ_FATAL("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (job.failed) {
    std::fputs("creating the generated application context failed\n", stderr);
    std::exit(101);
  }
  return std::move(job.config);
}

class ShellWindows final : public WindowControl {
 public:
  explicit ShellWindows(platform::Shell& shell) : shell_(shell) {}
  bool window_exists(std::string_view label) const override { return shell_.has_window(label); }
  bool hide_window(std::string_view label) override { return shell_.hide(label).has_value(); }
  bool request_exit(int code) override {
    shell_.exit(code);
    return true;
  }
  [[noreturn]] void cleanup_and_exit(int code) override { std::_Exit(code); }

 private:
  platform::Shell& shell_;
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

}  // namespace

AppConfig build_app_config() {
  const auto& product = velmora_desktop::product();
  AppConfig config;
  config.product_name = std::string(product.display_name);
  config.version = std::string(product.version);
  config.identifier = std::string(product.identifier);
  platform::WindowOptions main;
  main.label = "main";
  main.title = "Velmora Quilex BETA";
  main.width = 1120;
  main.height = 720;
  main.min_width = 760;
  main.min_height = 520;
  main.decorations = false;
  main.page = "index.html";
  config.windows.push_back(main);
  // The shell's injected scripts run outside the policy, and calls travel over a script message
  // channel, so the policy names no script hashes and only the page's own origin to connect to.
  config.content_security_policy = content_policy({}, platform::kAppOrigin);
  config.deep_link_schemes = {std::string(product.slug)};
  config.update_endpoint = VQ_UPDATE_ENDPOINT;
  config.update_public_key = VQ_UPDATE_PUBLIC_KEY;
  config.update_key_valid = desktop::update_key_passes(config.update_public_key);
  return config;
}

namespace {

// WebKit keeps cookies, local storage and its cache under the program's name; folders made by an
// older run may still be open to others.
void make_webkit_folders_private() {
  for (const auto& base : {platform::data_home(), platform::cache_home()}) {
    if (!base) continue;
    // The folder names WebKit derives from the program's name.
    const auto folder = *base / std::string(velmora_desktop::product().slug);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    ::chmod(folder.c_str(), 0700);
  }
}

// Everything the program and its web processes create (database, caches, WebKit's storage,
// exports) is the user's alone.
void enter_process() {
  ::umask(077);
  make_webkit_folders_private();
  set_current_thread_name("main");
  install_alternate_stack();
}

// Asked from any thread whether a reading runs: a window labelled "reader" exists.
std::atomic<platform::Shell*> reading_shell{nullptr};
// The library from the moment the set-up registers it, before the account can report anyone;
// account changes before that have nothing to adopt into.
std::atomic<Library*> live_library{nullptr};

void account_user_changed(const std::optional<std::string>& user_id) {
  if (auto* library = live_library.load()) on_account_user_changed(library_access(*library), user_id);
}

bool reading_active() {
  auto* shell = reading_shell.load();
  return shell != nullptr && shell->has_window("reader");
}

// One running instance first; a second start hands over and ends.
struct ProgramInstance {
  DeepLinkBus deep_links;
  // Page calls and hand-overs wait here until the set-up has registered the states.
  SetupGate setup_gate;
  std::atomic<platform::Shell*> live_shell{nullptr};
  HandOvers hand_overs{second_start_runner(deep_links, setup_gate)};
  std::unique_ptr<platform::SingleInstance> primary;
};

// The instance lock, then the data folder's. Answers the exit code when this start ends here.
std::optional<int> take_locks(const std::vector<std::string>& args, ProgramInstance& instance,
                              UniqueFd& data_folder_lock) {
  if (auto ended = hold_single_instance(args, instance.hand_overs, instance.primary)) return ended;
  // The installers of earlier updates have done their work (this program runs).
  if (auto cache = update::installer_cache_root()) update::remove_earlier_installer_folders(*cache);

  // The data folder is one session's: a start from another desktop session (another runtime folder)
  // on the same data folder ends here, before anything of it is read or written.
  if (auto local = platform::data_home(); !local) {
    diag::log("startup", "data folder lock unavailable: {}", local.error().message);
  } else if (auto locked = lock_data_folder(data_folder_in(*local)); locked) {
    data_folder_lock = std::move(locked).value();
  } else if (locked.error().code == ErrorCode::kBusy) {
    std::fprintf(stderr, "Velmora Quilex cannot start: %s\n", locked.error().message.c_str());
    return 1;
  } else {
    diag::log("startup", "data folder lock unavailable: {}", locked.error().message);
  }
  return std::nullopt;
}

// The long-lived states registered before the loop; the set-up adds the store's, privacy's,
// account's and models' to the same registry.
struct ProgramStates {
  ProgramStates() {
    registry->manage(states::kRegistered, std::make_shared<Registered>());
    audio = std::make_shared<vq::AudioState>(
        platform::make_pulse_capture_layer(std::string(velmora_desktop::product().display_name)),
        default_voice_engines(), system_clock());
    registry->manage(states::kAudio, audio);
    follow = std::make_shared<FollowState>();
    registry->manage(states::kFollow, follow);
    registry->manage(states::kReader, std::make_shared<ReaderStateCell>());
    update_settings = update::updater_settings_for_build(VQ_UPDATE_ENDPOINT, VQ_UPDATE_PUBLIC_KEY);
    const bool key_valid = desktop::update_key_passes(update_settings.public_key_text);
    update_state = std::make_shared<desktop::UpdateState>(key_valid);
    registry->manage(states::kUpdate, update_state);
    registry->manage(states::kAssistant, std::make_shared<AssistantState>());
    tray = std::make_shared<TrayState>();
    registry->manage(states::kTray, tray);
    registry->manage(states::kNotices, std::make_shared<desktop::NoticesState>());
  }

  const std::shared_ptr<desktop::StateRegistry> registry = std::make_shared<desktop::StateRegistry>();
  std::shared_ptr<vq::AudioState> audio;
  std::shared_ptr<FollowState> follow;
  update::UpdaterSettings update_settings;
  std::shared_ptr<desktop::UpdateState> update_state;
  std::shared_ptr<TrayState> tray;
};

// The browser sign-in comes back as a link of the program's scheme: this program opens them.
void register_link_handler(const AppConfig& config) {
  platform::DeepLinkConfig links;
  links.schemes = config.deep_link_schemes;
  links.app_name = config.product_name;
  links.desktop_file = config.identifier + ".desktop";
  if (auto registered = platform::register_deep_link_handler(links); !registered)
    diag::log("startup", "deep links not registered: {}", registered.error().message);
}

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
  ProgramLoop(ProgramInstance& instance, std::shared_ptr<TrayState> tray)
      : events(instance.live_shell),
        flush_then_quit(
            events, [&hand_overs = instance.hand_overs] { hand_overs.close(); },
            [&live_shell = instance.live_shell](int code) {
              if (auto* live = live_shell.load()) live->dispatch([live, code] { live->exit(code); });
            }),
        quit([&live_shell = instance.live_shell, &flush_then_quit = flush_then_quit, tray]() -> bool {
          auto* live = live_shell.load();
          if (live == nullptr) return false;
          live->dispatch([&flush_then_quit, tray] {
            tray->quitting = true;
            flush_then_quit.begin(0);
          });
          return true;
        }) {}

  std::atomic<bool> restart{false};
  std::unique_ptr<platform::Shell> shell;
  ShellEventSink events;
  FlushThenQuit flush_then_quit;
  // The tray's "quit", from any thread; false while there is no loop to carry it.
  const std::function<bool()> quit;
  std::unique_ptr<ShellWindows> windows;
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

desktop::DesktopHooks desktop_hooks_of(char** argv, ProgramInstance& instance, ProgramLoop& loop,
                                       std::shared_ptr<platform::Autostart> autostart) {
  desktop::DesktopHooks desktop_hooks;
  desktop_hooks.request_restart = [&live_shell = instance.live_shell,
                                   &restart = loop.restart]() -> Result<void> {
    auto* live = live_shell.load();
    if (live == nullptr) return Error("the event loop is not running");
    restart = true;
    live->exit(kRestartCode);
    return ok();
  };
  desktop_hooks.restart_now = [&primary = instance.primary, argv] {
    primary.reset();
    execv("/proc/self/exe", argv);
    std::_Exit(0);
  };
  desktop_hooks.window_focused = [&live_shell =
                                      instance.live_shell](std::string_view label) -> std::optional<bool> {
    auto* live = live_shell.load();
    if (live == nullptr) return std::nullopt;
    auto focused = live->is_focused(label);
    if (!focused) return std::nullopt;
    return *focused;
  };
  desktop_hooks.open_link = [](const std::string& url) -> Result<void> { return platform::open_url(url); };
  desktop_hooks.autostart = std::move(autostart);
  return desktop_hooks;
}

// The sequence each task of the application table runs on, by the sequence name the table gives it.
desktop::SequenceMaker sequences_of(WorkThreads& threads) {
  return [&threads](std::string_view name) -> desktop::TaskSpawner {
    if (name == "long")
      return [&long_tasks = threads.long_tasks](std::function<void()> task) {
        long_tasks.post(std::move(task));
      };
    TaskPool* pool = name == "models"  ? &threads.models_sequence
                     : name == "audio" ? &threads.audio_sequence
                                       : &threads.library_sequence;
    return [pool](std::function<void()> task) { pool->post(std::move(task)); };
  };
}

std::shared_ptr<update::UpdateServices> update_services_of(ProgramStates& states, ProgramLoop& loop,
                                                           desktop::TaskSpawner spawn,
                                                           update::InstallerLauncher& launcher) {
  auto update_services = std::make_shared<update::UpdateServices>();
  update_services->state = states.update_state;
  update_services->events = &loop.events;
  update_services->clock = &system_clock();
  update_services->settings = states.update_settings;
  update_services->spawn = std::move(spawn);
  update_services->launcher = &launcher;
  update_services->cache_root = update::installer_cache_root;
  update_services->exit_process = [] {
    // The installer runs on its own now; nothing else of this process may outlive the update.
    std::fflush(nullptr);
    std::_Exit(0);
  };
  update_services->open_link = platform::open_url;
  // The tray's "quit", from any thread: the exit path then installs the update it left waiting.
  update_services->install_at_exit = [quit = loop.quit] { (void)quit(); };
  return update_services;
}

// The desktop and application tables with every body that needs no window bound, and what those
// bodies use that must outlive them. Made on the main thread before the shell.
struct CommandTables {
  CommandTables(char** argv, ProgramInstance& instance, ProgramStates& states, WorkThreads& threads,
                ProgramLoop& loop, std::shared_ptr<platform::Autostart> autostart)
      : spawn([&workers = threads.workers](std::function<void()> task) { workers.post(std::move(task)); }),
        desktop(desktop::make_desktop_commands(
            spawn, desktop_hooks_of(argv, instance, loop, std::move(autostart)),
            [&consents_sequence = threads.consents_sequence](std::string_view) {
              return [&consents_sequence](std::function<void()> task) {
                consents_sequence.post(std::move(task));
              };
            })),
        update_services(update_services_of(states, loop, spawn, *installer_launcher)),
        app(make_app_commands(spawn, sequences_of(threads))),
        router(desktop, app) {
    update::wire_update_commands(desktop, update_services);
    wire_account_commands(desktop, *browser, []() -> std::optional<std::filesystem::path> {
      auto downloads = platform::download_dir();
      if (!downloads) return std::nullopt;
      return *downloads;
    });
    wire_notices_commands(desktop);
    wire_reader_signal_commands(app, loop.events, follow_restart_sender(*states.follow));
    wire_proposal_commands(app);
    wire_library_commands(app, *opener, *picker);
    wire_audio_commands(app, states.audio, loop.events, follow_gate_sender(*states.follow));
    wire_follow_commands(app, loop.events, system_clock(), follow_workers);
    wire_rehearsal_commands(app);
    AssistantWiring assistant_wiring;
    assistant_wiring.events = &loop.events;
    assistant_wiring.blocking = &threads.blocking;
    wire_assistant_commands(app, std::move(assistant_wiring));
    wire_models_commands(app, loop.events);
    wire_exit_commands(app, loop.flush_then_quit);
  }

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

// The shell with the main window's configuration, then the bodies that need its windows.
void open_windows(const AppConfig& config, const std::vector<std::string>& args, ProgramInstance& instance,
                  WorkThreads& threads, ProgramLoop& loop, CommandTables& tables) {
  platform::ShellConfig shell_config;
  shell_config.app_name = config.product_name;
  shell_config.app_version = config.version;
  shell_config.app_id = config.identifier;
  shell_config.assets = web_assets();
  shell_config.content_policy = config.content_security_policy;
  shell_config.windows = config.windows;
  shell_config.permissions = window_permissions();
  shell_config.automation = std::find(args.begin(), args.end(), "--automation") != args.end();
  shell_config.display_lost =
      drain_when_display_lost(instance.hand_overs, loop.account_requests_stopped, loop.credentials,
                              threads.library_sequence, threads.models_sequence, threads.consents_sequence);
  auto created = platform::make_gtk_shell(std::move(shell_config));
  if (!created) VQ_FATAL("failed to run Velmora Quilex: " + created.error().message);
  loop.shell = std::move(*created);
  loop.windows = std::make_unique<ShellWindows>(*loop.shell);
  wire_reader_commands(tables.app, *loop.shell, loop.events, tables.calendar);
  wire_about_commands(tables.desktop, *loop.shell);
}

// A press of a registered hot key goes to the page as "shortcut".
std::unique_ptr<platform::GlobalShortcuts> global_shortcuts_for(std::shared_ptr<Registered> registered,
                                                                EventSink& events) {
  std::unique_ptr<platform::GlobalShortcuts> hotkeys = platform::make_x11_global_shortcuts();
  hotkeys->set_handler([registered, &events](uint32_t id, bool pressed) {
    on_global_shortcut(*registered, events, id, pressed);
  });
  return hotkeys;
}

// Tray, global shortcuts and notifications need the toolkit the shell started; made once the shell
// exists, with the commands over them bound.
struct ShellFacilities {
  ShellFacilities(ProgramStates& states, WorkThreads& threads, ProgramLoop& loop, CommandTables& tables)
      : tray_host(*loop.shell, loop.events, loop.flush_then_quit),
        registered(states.registry->get(states::kRegistered)),
        hotkeys(global_shortcuts_for(registered, loop.events)),
        notifier(platform::make_libnotify_notifier(std::string(velmora_desktop::product().display_name))) {
    tray_host.update_check = [&workers = threads.workers, &shell = *loop.shell] {
      workers.post([&shell] { (void)open_about_window(shell, true); });
    };
    wire_shortcuts_commands(tables.app, *hotkeys, registered);
    wire_tray_commands(tables.app, tray_host, states.tray, read_theme);
    wire_notify_commands(tables.app, *notifier, states.registry);
  }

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

// What run_app made, for the stages that use all of it.
struct Program {
  char** argv;
  const std::vector<std::string>& args;
  ProgramInstance& instance;
  ProgramStates& states;
  WorkThreads& threads;
  ProgramLoop& loop;
  CommandTables& tables;
  ShellFacilities& facilities;
  ProgramSetup& setup;
};

// The handlers the shell calls on the main thread, the termination signals, and the hand-overs
// held until now; from here on the program is live.
void connect_handlers(const Program& program) {
  ProgramInstance& instance = program.instance;
  ProgramStates& states = program.states;
  WorkThreads& threads = program.threads;
  ProgramLoop& loop = program.loop;
  CommandTables& tables = program.tables;
  ProgramSetup& setup = program.setup;
  RunEventContext& run_context = loop.run_context;
  run_context.states = states.registry.get();
  run_context.clock = &system_clock();
  run_context.windows = loop.windows.get();
  run_context.stop_llm_server = [](ServerSlot& slot) { stop_llm_server(slot); };
  run_context.spawn_account_refresh = [states = states.registry, &workers = threads.workers] {
    if (auto account = states->get(states::kAccount)) account::spawn_account_refresh(*account, workers);
  };
  run_context.spawn_deferred_account_change = [states = states.registry, &workers = threads.workers] {
    if (auto account = states->get(states::kAccount))
      account::spawn_deferred_account_change(*account, workers);
  };
  run_context.verify_and_install = [update_services =
                                        tables.update_services](const update::PendingUpdate& pending) {
    (void)update::install_pending_update(*update_services, pending);
  };
  run_context.stop_hand_overs = [&hand_overs = instance.hand_overs] { hand_overs.close(); };
  run_context.load_keep_in_tray = keep_in_tray_without_waiting();

  loop.shell->set_window_event_handler(
      [&run_context, &flush_then_quit = loop.flush_then_quit](platform::WindowEvent& event) {
        switch (event.kind) {
          case platform::WindowEventKind::kCloseRequested:
            if (on_main_window_event(run_context, event.label, MainWindowEvent::kCloseRequested)) {
              event.prevent_close();
            } else if (event.label == "main") {
              // Closing it ends the program: the page stores its edits first.
              event.prevent_close();
              flush_then_quit.begin(0);
            }
            break;
          case platform::WindowEventKind::kFocusChanged:
            on_main_window_event(run_context, event.label,
                                 event.focused ? MainWindowEvent::kFocused : MainWindowEvent::kUnfocused);
            break;
          case platform::WindowEventKind::kDestroyed:
            on_run_event(run_context, RunEvent::kWindowDestroyed, event.label);
            break;
          case platform::WindowEventKind::kNavigationRefused:
            diag::log("window", "navigation refused in {}", event.label);
            break;
        }
      });
  loop.shell->set_invoke_handler([&router = tables.router, &setup_gate = instance.setup_gate,
                                  states = states.registry](platform::Invoke call) {
    auto reply = std::make_shared<platform::InvokeReply>(std::move(call.reply));
    desktop::Invoke invoke;
    invoke.command = std::move(call.command);
    auto parsed = json::parse(call.payload);
    if (!parsed) {
      reply->reject(parsed.error().message);
      return;
    }
    invoke.payload = std::move(*parsed);
    invoke.window_label = std::move(call.window_label);
    invoke.states = states;
    invoke.reply = [reply](const CommandResult& result) {
      if (result) {
        reply->resolve(compact_json(result.value()));
      } else {
        reply->reject(result.error().message);
      }
    };
    setup_gate.run_or_hold(
        [&router, invoke = std::move(invoke)]() mutable { router.dispatch_page_call(std::move(invoke)); });
  });
  watch_terminate_signals([quit = loop.quit] {
    // The desktop session ends, or the user asked: the tray's "quit", with its flushes and waits.
    if (!quit()) std::_Exit(0);
  });
  instance.live_shell = loop.shell.get();
  reading_shell = loop.shell.get();
  instance.hand_overs.open(*loop.shell);
  setup.loop->shell = loop.shell.get();
}

// The set-up, started on the loop once the main window exists: its services are this program's
// shell, tray, deep links, account and update loops.
void start_program_setup(const Program& program) {
  ProgramInstance& instance = program.instance;
  ProgramStates& states = program.states;
  WorkThreads& threads = program.threads;
  ProgramLoop& loop = program.loop;
  CommandTables& tables = program.tables;
  ShellFacilities& facilities = program.facilities;
  ProgramSetup& setup = program.setup;
  SetupServices services = default_setup_services(program.args);
  services.hide_main_window = [&shell = *loop.shell] { (void)shell.hide("main"); };
  services.create_tray = [&facilities, tray = states.tray]() -> Result<void> {
    VQ_TRY(facilities.tray_host.tray, create_tray(facilities.tray_host, *tray, facilities.read_theme,
                                                  platform::create_status_notifier_tray));
    facilities.theme_watcher =
        std::make_unique<TrayThemeWatcher>(facilities.tray_host, *tray, facilities.themes.blocking);
    return ok();
  };
  services.listen_deep_links = [&deep_links =
                                    instance.deep_links](std::function<void(std::string_view)> listener) {
    deep_links.listen(std::move(listener));
  };
  services.make_account_http_client = [make = std::move(services.make_account_http_client),
                                       account_requests_stopped = loop.account_requests_stopped] {
    return make_stoppable_http_client(make(), account_requests_stopped);
  };
  services.make_credential_store = [credentials = loop.credentials] { return credentials; };
  services.events = &loop.events;
  services.clock = &system_clock();
  services.workers = &threads.workers;
  services.consents = &threads.consents_sequence;
  services.account_user_changed = account_user_changed;
  services.library_registered = [](Library& library) { live_library = &library; };
  services.reading_active = reading_active;
  services.handle_deep_link = [states = states.registry, &workers = threads.workers,
                               &shell = *loop.shell](const std::string& url) {
    if (auto account = states->get(states::kAccount))
      account::handle_deep_link(*account, workers, url, [&] { show_main_window(shell); });
  };
  services.spawn_startup_session = [&workers = threads.workers](account::AccountState& account) {
    account::spawn_startup_session(account, workers);
  };
  services.spawn_account_watch_thread = [&account_watch =
                                             threads.account_watch](account::AccountState& account) {
    account_watch = account::spawn_account_watch_thread(account);
  };
  services.spawn_update_checker = [&update_checker = threads.update_checker,
                                   update_services = tables.update_services] {
    update_checker = update::spawn_update_checker(update_services, update_services->settings.public_key_text);
  };
  // The local data's opening may wait on the credential store's unlock prompt: the loop keeps
  // turning (the page shows its loading screen, its calls wait at the gate) until it is done.
  auto post = [loop = setup.loop](std::function<void()> task) {
    std::lock_guard lock(loop->mutex);
    if (loop->shell == nullptr) return false;
    platform::Shell* target = loop->shell;
    // A main window closed meanwhile means the program is ending: the set-up is not finished.
    return target->dispatch([target, task = std::move(task)] {
      if (target->has_window("main")) task();
    });
  };
  setup.thread = start_setup(states.registry, std::move(services), std::move(post),
                             [&setup_gate = instance.setup_gate](Result<void> done) {
                               if (!done) VQ_FATAL("Failed to setup app: " + done.error().message);
                               setup_gate.open();
                             });
}

// The loop creates the main window; once it runs, the set-up. Answers the loop's exit code.
int run_loop(const Program& program) {
  auto code = program.loop.shell->run([&program] { start_program_setup(program); });
  if (!code) VQ_FATAL("Failed to setup app: " + code.error().message);
  // A folder dialog still on screen answers as cancelled: its command's thread ends.
  program.tables.picker->close_all();
  return *code;
}

// First nothing long may hold the exit: no hand-over is taken, transfers and the assistant's job
// are cancelled, the background loops stopped. Then what holds the user's data finishes: the
// queues drain, the follow session and the capture (whose threads emit through `events`) stop
// with the last rehearsal stored, the reading is counted. Only then a waiting update starts.
// Answers the process's exit code, unless it restarts or ends here.
int end_program(const Program& program, int code) {
  ProgramInstance& instance = program.instance;
  ProgramStates& states = program.states;
  WorkThreads& threads = program.threads;
  ProgramLoop& loop = program.loop;
  CommandTables& tables = program.tables;
  ShellFacilities& facilities = program.facilities;
  ProgramSetup& setup = program.setup;
  on_run_event(loop.run_context, RunEvent::kExit);
  loop.account_requests_stopped->store(true);
  loop.credentials->cancel();
  // A set-up still moving scripts into files ends between two of them.
  if (setup.thread) {
    setup.thread->stop();
    if (!setup.thread->wait_ended(kLongWorkExitWait))
      diag::log("exit", "the local data's opening still runs");
  }
  if (threads.update_checker) threads.update_checker->stop();
  if (threads.account_watch) threads.account_watch->stop();
  // No page call arrives any more; what the sequences hold runs to its end (a follow start among it
  // is stopped just below). The consents file is the user's too: a privacy_save queued behind a
  // synchronisation is written, only the requests to the account service and the credential store
  // are cut; it still gets a bound, and one that ran out ends the process without cleanup below.
  threads.library_sequence.join();
  threads.models_sequence.join();
  threads.audio_sequence.join();
  const bool consents_drained = threads.consents_sequence.wait_idle(kConsentsExitWait);
  if (consents_drained)
    threads.consents_sequence.join();
  else
    diag::log("exit", "the consents sequence still runs");
  stop_follow_session(*states.follow, *states.audio->sink_slot);
  if (auto stopped = vq::audio_stop(*states.audio, CommandArgs("audio_stop", json::Value::object()));
      !stopped)
    diag::log("exit", "{}", stopped.error().message);
  vq::join_audio_threads(*states.audio);  // a capture given up at its start may still hold `events`
  if (!tables.follow_workers.wait_idle(kFollowExitWait)) {
    // A worker that still runs would use what the rest of the exit destroys.
    diag::log("exit", "follow worker still running; ending without cleanup");
    std::_Exit(code);
  }
  if (auto library = states.registry->get(states::kLibrary)) {
    if (auto reader = states.registry->get(states::kReader))
      end_reading_session(*reader, system_clock(), library_access(*library), tables.calendar);
  }
  install_waiting_update(loop.run_context);
  (void)stop_assistant_server(loop.run_context, kLongWorkExitWait);
  facilities.theme_watcher.reset();
  facilities.tray_host.tray.reset();
  // What is left writes none of the user's data (a cancelled transfer keeps what came for a
  // resume): it gets a moment, then the process ends without tearing down what it still uses.
  const auto deadline = std::chrono::steady_clock::now() + kLongWorkExitWait;
  const auto left = [&deadline] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
  };
  const bool settled = consents_drained && threads.long_tasks.wait_idle(left()) &&
                       threads.blocking.wait_idle(left()) && threads.workers.wait_idle(left()) &&
                       (!threads.update_checker || threads.update_checker->wait_ended(left())) &&
                       (!threads.account_watch || threads.account_watch->wait_ended(left()));
  if (!settled) {
    diag::log("exit", "background work still running; ending without cleanup");
    std::fflush(nullptr);
    if (loop.restart.load() && code == kRestartCode) {
      instance.primary.reset();
      execv("/proc/self/exe", program.argv);
    }
    std::_Exit(code == kRestartCode ? 0 : code);
  }
  threads.workers.join();
  reading_shell = nullptr;
  instance.live_shell = nullptr;
  {
    std::lock_guard lock(setup.loop->mutex);
    setup.loop->shell = nullptr;
  }
  live_library = nullptr;
  if (loop.restart.load() && code == kRestartCode) {
    instance.primary.reset();
    execv("/proc/self/exe", program.argv);
    return 0;
  }
  // The instance lock goes last, after the data folder's: a second start waiting for this one to
  // end must find the data folder free once it may start.
  return code;
}

}  // namespace

int run_app(int argc, char** argv) {
  enter_process();
  const std::vector<std::string> args(argv, argv + argc);
  velmora_desktop::init(velmora_desktop::product_config(account_user_changed, reading_active));

  ProgramInstance instance;
  UniqueFd data_folder_lock;
  if (const auto ended = take_locks(args, instance, data_folder_lock)) return *ended;
  // Start at login: its login entry starts the program with the one argument "--autostart".
  const std::shared_ptr<platform::Autostart> autostart = platform::make_xdg_autostart({});

  ProgramStates states;
  const AppConfig config = build_config_on_large_stack();
  register_link_handler(config);

  WorkThreads threads;
  ProgramLoop loop(instance, states.tray);
  CommandTables tables(argv, instance, states, threads, loop, autostart);
  open_windows(config, args, instance, threads, loop, tables);
  ShellFacilities facilities(states, threads, loop, tables);
  ProgramSetup setup;
  const Program program{argv, args, instance, states, threads, loop, tables, facilities, setup};
  connect_handlers(program);

  const int code = run_loop(program);
  return end_program(program, code);
}

}  // namespace vq::app
