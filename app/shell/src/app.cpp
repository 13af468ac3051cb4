#include "vq/app_shell/app.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include "state_body.h"
#include "vq/app_shell/about_window.h"
#include "vq/app_shell/account_wiring.h"
#include "vq/app_shell/app_commands.h"
#include "vq/app_shell/app_states.h"
#include "vq/app_shell/app_tray.h"
#include "vq/app_shell/assistant_run.h"
#include "vq/app_shell/audio_wiring.h"
#include "vq/app_shell/data_folder.h"
#include "vq/app_shell/follow_wiring.h"
#include "vq/app_shell/library_wiring.h"
#include "vq/app_shell/notices_wiring.h"
#include "vq/app_shell/notify.h"
#include "vq/app_shell/reader_session.h"
#include "vq/app_shell/reader_wiring.h"
#include "vq/app_shell/rehearsal_wiring.h"
#include "vq/app_shell/router.h"
#include "vq/app_shell/run_events.h"
#include "vq/app_shell/setup.h"
#include "vq/app_shell/setup_gate.h"
#include "vq/app_shell/shortcuts.h"
#include "vq/base/diag.h"
#include "vq/base/json_text.h"
#include "vq/core/audio_commands.h"
#include "vq/core/events.h"
#include "vq/core/files.h"
#include "vq/core/http_client.h"
#include "vq/core/model_commands.h"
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
// How long, once the display is gone, the sequences that write the user's data get to finish: the
// window thread is held meanwhile, so a task that waits for it would otherwise hold the end.
constexpr std::chrono::seconds kDisplayLostDrainWait{30};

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

// "deep-link://new-url" within the process: the second-instance hand-over announces, the set-up's
// listener hears. Main thread only.
class DeepLinkBus {
 public:
  void listen(std::function<void(std::string_view)> listener) { listeners_.push_back(std::move(listener)); }
  void announce(const std::string& payload) {
    for (auto& listener : listeners_) listener(payload);
  }

 private:
  std::vector<std::function<void(std::string_view)>> listeners_;
};

// Second starts handed over by the single-instance listener: held until the shell exists (as the
// set-up gate holds page calls), carried onto the loop once it does, refused from the exit on so
// the second start waits for this process to end and then starts as the first.
class HandOvers {
 public:
  using Run = std::function<void(platform::Shell&, platform::SecondStart)>;
  explicit HandOvers(Run run) : run_(std::move(run)) {}

  // Listener thread.
  bool offer(platform::SecondStart start) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    if (shell_ == nullptr) {
      held_.push_back(std::move(start));
    } else {
      run_(*shell_, std::move(start));
    }
    return true;
  }
  void open(platform::Shell& shell) {
    std::lock_guard lock(mutex_);
    shell_ = &shell;
    for (auto& start : held_) run_(shell, std::move(start));
    held_.clear();
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    shell_ = nullptr;
  }

 private:
  const Run run_;
  std::mutex mutex_;
  platform::Shell* shell_ = nullptr;         // guarded by mutex_
  bool closed_ = false;                      // guarded by mutex_
  std::vector<platform::SecondStart> held_;  // guarded by mutex_
};

class ShellEventSink final : public EventSink {
 public:
  // Events sent before the shell exists (or after it is gone) are dropped.
  explicit ShellEventSink(const std::atomic<platform::Shell*>& shell) : shell_(shell) {}
  void emit_to(std::string_view label, std::string_view event,
               const nlohmann::ordered_json& payload) override {
    if (auto* shell = shell_.load()) shell->emit_to(label, event, payload);
  }
  void emit_all(std::string_view event, const nlohmann::ordered_json& payload) override {
    if (auto* shell = shell_.load()) shell->emit_all(event, payload);
  }

 private:
  const std::atomic<platform::Shell*>& shell_;
};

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

// Quitting, and closing the main window without a tray, first let the page store what it holds (the
// editor's autosave, a pending profile edit): it is sent "flush-pending" and answers with
// page_flushed once its saves are sent; the loop ends then, or after kFlushWait without an answer.
// The exit has begun with the first call: `exit_begins` runs then (no hand-over is taken from it on).
class FlushThenQuit {
 public:
  static constexpr std::chrono::seconds kFlushWait{2};
  FlushThenQuit(EventSink& events, std::function<void()> exit_begins, std::function<void(int)> end_loop)
      : events_(events), exit_begins_(std::move(exit_begins)), end_loop_(std::move(end_loop)) {}
  FlushThenQuit(const FlushThenQuit&) = delete;
  FlushThenQuit& operator=(const FlushThenQuit&) = delete;
  ~FlushThenQuit() {
    {
      std::lock_guard lock(mutex_);
      answered_ = true;
    }
    changed_.notify_all();
    if (timer_.joinable()) timer_.join();
  }

  // Main thread. Later calls while the first one waits change nothing.
  void begin(int code) {
    {
      std::lock_guard lock(mutex_);
      if (timer_.joinable()) return;
      exit_begins_();
      timer_ = std::thread([this, code] {
        pthread_setname_np(pthread_self(), "quit-flush");
        {
          std::unique_lock lock(mutex_);
          changed_.wait_for(lock, kFlushWait, [this] { return answered_; });
        }
        end_loop_(code);
      });
    }
    try {
      (void)events::emit<events::kFlushPending>(events_);
    } catch (...) {
      // A page that cannot be asked has nothing to flush; the wait ends on its own.
    }
  }
  // Any thread: the page's answer.
  void flushed() {
    {
      std::lock_guard lock(mutex_);
      answered_ = true;
    }
    changed_.notify_all();
  }

 private:
  EventSink& events_;
  const std::function<void()> exit_begins_;
  const std::function<void(int)> end_loop_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool answered_ = false;  // guarded by mutex_
  std::thread timer_;      // set once, under mutex_
};

// Brings the main window forward: out of the dock, shown, with the keyboard focus.
void show_main_window(platform::Shell& shell) {
  (void)shell.unminimize("main");
  (void)shell.show("main");
  (void)shell.focus("main");
}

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

// The signed-in user's noticeToast preference, read from the library the set-up made.
NoticeToastPreference notice_toast_of(std::shared_ptr<desktop::StateRegistry> states) {
  return [states]() -> Result<bool> {
    auto library = states->get<Library>("Library");
    if (!library) return Error("state not managed: Library");
    VQ_TRY(const Prefs prefs, load_current_prefs(library_access(*library)));
    return prefs.notice_toast;
  };
}

// SIGTERM, SIGINT and SIGHUP (the session manager ends a desktop session with SIGTERM and at once
// SIGHUP) only write a byte to a pipe, whichever thread takes them; a thread of its own reads it
// and carries the first one onto the loop. Later ones change nothing: the exit under way runs to
// its end.
int terminate_pipe[2] = {-1, -1};

void on_terminate_signal(int) {
  const int saved = errno;
  const char byte = 1;
  // A full pipe already holds a request: the write end never blocks a handler.
  [[maybe_unused]] auto written = ::write(terminate_pipe[1], &byte, 1);
  errno = saved;
}

void watch_terminate_signals(std::function<void()> on_terminate) {
  if (::pipe2(terminate_pipe, O_CLOEXEC) != 0) {
    diag::log("startup", "termination signals not handled: {}", os_error_text(errno));
    return;
  }
  ::fcntl(terminate_pipe[1], F_SETFL, O_NONBLOCK);
  struct sigaction action {};
  action.sa_handler = on_terminate_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
  std::thread([on_terminate = std::move(on_terminate)] {
    pthread_setname_np(pthread_self(), "signals");
    bool asked = false;
    char byte = 0;
    while (true) {
      const ssize_t got = ::read(terminate_pipe[0], &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got != 1) return;
      if (!std::exchange(asked, true)) on_terminate();
    }
  }).detach();
}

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

}  // namespace

int run_app(int argc, char** argv) {
  // 1. Process entry. Everything the program and its web processes create (database, caches,
  // WebKit's storage, exports) is the user's alone.
  ::umask(077);
  make_webkit_folders_private();
  pthread_setname_np(pthread_self(), "main");
  install_alternate_stack();
  std::vector<std::string> args(argv, argv + argc);

  // Asked from any thread whether a reading runs: a window labelled "reader" exists.
  static std::atomic<platform::Shell*> reading_shell{nullptr};
  // The library from the moment the set-up registers it, before the account can report anyone;
  // account changes before that have nothing to adopt into.
  static std::atomic<Library*> live_library{nullptr};
  // 2.
  const auto user_changed = [](const std::optional<std::string>& user_id) {
    if (auto* library = live_library.load()) on_account_user_changed(library_access(*library), user_id);
  };
  const auto reading_active = [] {
    auto* shell = reading_shell.load();
    return shell != nullptr && shell->has_window("reader");
  };
  velmora_desktop::init(velmora_desktop::product_config(user_changed, reading_active));

  // 3. Facilities: one running instance first; a second start hands over and ends.
  DeepLinkBus deep_links;
  // Page calls and hand-overs wait here until the set-up has registered the states.
  SetupGate setup_gate;
  std::atomic<platform::Shell*> live_shell{nullptr};
  HandOvers hand_overs([&deep_links, &setup_gate](platform::Shell& shell, platform::SecondStart second) {
    shell.dispatch([shell = &shell, &deep_links, &setup_gate, second_args = std::move(second.args)] {
      setup_gate.run_or_hold([shell, &deep_links, second_args] {
        // The working directory is not used.
        if (auto url =
                platform::deep_link_from_args(second_args, {std::string(velmora_desktop::product().slug)})) {
          deep_links.announce(compact_json(nlohmann::ordered_json::array({*url})));
        }
        show_main_window(*shell);
      });
    });
  });
  std::error_code cwd_error;
  platform::SecondStart self{args, std::filesystem::current_path(cwd_error).string()};
  std::unique_ptr<platform::SingleInstance> primary;
  if (auto folder = platform::runtime_folder(velmora_desktop::product().slug); !folder) {
    diag::log("startup", "single instance unavailable: {}", folder.error().message);
  } else {
    auto instance = platform::acquire_single_instance(
        *folder, std::move(self),
        [&hand_overs](platform::SecondStart second) { return hand_overs.offer(std::move(second)); });
    if (!instance) {
      diag::log("startup", "single instance unavailable: {}", instance.error().message);
    } else if (std::holds_alternative<platform::HandedOff>(*instance)) {
      return 0;
    } else if (auto* failed = std::get_if<platform::HandOffFailed>(&*instance)) {
      // Another instance runs: this start ends rather than open a second program.
      std::fprintf(stderr, "Velmora Quilex is already running and could not take this start: %s\n",
                   failed->reason.c_str());
      return 1;
    } else {
      primary = std::move(std::get<platform::PrimaryInstance>(*instance).instance);
    }
  }
  // The installers of earlier updates have done their work (this program runs).
  if (auto cache = update::installer_cache_root()) update::remove_earlier_installer_folders(*cache);

  // The data folder is one session's: a start from another desktop session (another runtime folder)
  // on the same data folder ends here, before anything of it is read or written.
  UniqueFd data_folder_lock;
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

  // Start at login: its login entry starts the program with the one argument "--autostart".
  const std::shared_ptr<platform::Autostart> autostart = platform::make_xdg_autostart({});

  // 6. Long-lived states.
  auto states = std::make_shared<desktop::StateRegistry>();
  states->manage("Registered", std::make_shared<Registered>());
  auto audio = std::make_shared<vq::AudioState>(
      platform::make_pulse_capture_layer(std::string(velmora_desktop::product().display_name)),
      default_voice_engines(), system_clock());
  states->manage("AudioState", audio);
  auto follow = std::make_shared<FollowState>();
  states->manage("FollowState", follow);
  states->manage("ReaderState", std::make_shared<ReaderStateCell>());
  const update::UpdaterSettings update_settings =
      update::updater_settings_for_build(VQ_UPDATE_ENDPOINT, VQ_UPDATE_PUBLIC_KEY);
  const bool key_valid = desktop::update_key_passes(update_settings.public_key_text);
  auto update_state = std::make_shared<desktop::UpdateState>(key_valid);
  states->manage("UpdateState", update_state);
  states->manage("AssistantState", std::make_shared<AssistantState>());
  auto tray = std::make_shared<TrayState>();
  states->manage("TrayState", tray);
  states->manage("NoticesState", std::make_shared<desktop::NoticesState>());

  // 7.
  const AppConfig config = build_config_on_large_stack();
  // The browser sign-in comes back as a link of the program's scheme: this program opens them.
  {
    platform::DeepLinkConfig links;
    links.schemes = config.deep_link_schemes;
    links.app_name = config.product_name;
    links.desktop_file = config.identifier + ".desktop";
    if (auto registered = platform::register_deep_link_handler(links); !registered)
      diag::log("startup", "deep links not registered: {}", registered.error().message);
  }

  // 8. Handlers and the application. The blocking pool runs the assistant job, which its own thread
  // waits for.
  TaskPool blocking("blocking", 2);
  TaskPool workers("worker", 4);
  // One thread each: a sequence's commands run one at a time, in the order the page sent them.
  TaskPool library_sequence("library", 1);
  TaskPool models_sequence("models", 1);
  TaskPool audio_sequence("audio", 1);
  // The consents file's writers, one behind the other (privacy_save and the synchronisation).
  TaskPool consents_sequence("consents", 1);
  // Model transfers and assistant jobs, a thread each: however many run, the workers stay free.
  TaskThreads long_tasks("long");
  // The background loops the set-up starts; the exit stops them before what they use goes.
  std::unique_ptr<PeriodicTask> update_checker;
  std::unique_ptr<PeriodicTask> account_watch;
  std::atomic<bool> restart{false};
  std::unique_ptr<platform::Shell> shell;
  ShellEventSink events(live_shell);
  FlushThenQuit flush_then_quit(
      events, [&hand_overs] { hand_overs.close(); },
      [&live_shell](int code) {
        if (auto* live = live_shell.load()) live->dispatch([live, code] { live->exit(code); });
      });
  // The tray's "quit", from any thread; false while there is no loop to carry it.
  const auto quit = [&live_shell, &flush_then_quit, tray]() -> bool {
    auto* live = live_shell.load();
    if (live == nullptr) return false;
    live->dispatch([&flush_then_quit, tray] {
      tray->quitting = true;
      flush_then_quit.begin(0);
    });
    return true;
  };
  std::unique_ptr<ShellWindows> windows;
  RunEventContext run_context;
  // Set when the exit begins: the account service's requests end, so a synchronisation of the
  // consents waiting on it does not hold the consents file's writers (what it brings waits for the
  // next start; a revocation stays unsynced).
  const auto account_requests_stopped = std::make_shared<std::atomic<bool>>(false);

  auto spawn = [&workers](std::function<void()> task) { workers.post(std::move(task)); };
  desktop::DesktopHooks desktop_hooks;
  desktop_hooks.request_restart = [&]() -> Result<void> {
    auto* live = live_shell.load();
    if (live == nullptr) return Error("the event loop is not running");
    restart = true;
    live->exit(kRestartCode);
    return ok();
  };
  desktop_hooks.restart_now = [&] {
    primary.reset();
    execv("/proc/self/exe", argv);
    std::_Exit(0);
  };
  desktop_hooks.window_focused = [&](std::string_view label) -> std::optional<bool> {
    auto* live = live_shell.load();
    if (live == nullptr) return std::nullopt;
    auto focused = live->is_focused(label);
    if (!focused) return std::nullopt;
    return *focused;
  };
  desktop_hooks.open_link = [](const std::string& url) -> Result<void> { return platform::open_url(url); };
  desktop_hooks.autostart = autostart;
  desktop::CommandTable desktop_table =
      desktop::make_desktop_commands(spawn, desktop_hooks, [&consents_sequence](std::string_view) {
        return [&consents_sequence](std::function<void()> task) { consents_sequence.post(std::move(task)); };
      });
  const std::unique_ptr<update::InstallerLauncher> installer_launcher =
      update::make_spawn_installer_launcher();
  auto update_services = std::make_shared<update::UpdateServices>();
  update_services->state = update_state;
  update_services->events = &events;
  update_services->clock = &system_clock();
  update_services->settings = update_settings;
  update_services->spawn = spawn;
  update_services->launcher = installer_launcher.get();
  update_services->cache_root = update::installer_cache_root;
  update_services->exit_process = [] {
    // The installer runs on its own now; nothing else of this process may outlive the update.
    std::fflush(nullptr);
    std::_Exit(0);
  };
  update_services->open_link = platform::open_url;
  // The tray's "quit", from any thread: the exit path then installs the update it left waiting.
  update_services->install_at_exit = [quit] { (void)quit(); };
  update::wire_update_commands(desktop_table, update_services);
  const std::unique_ptr<account::BrowserLauncher> browser = account::make_spawn_browser_launcher();
  wire_account_commands(desktop_table, *browser, []() -> std::optional<std::filesystem::path> {
    auto downloads = platform::download_dir();
    if (!downloads) return std::nullopt;
    return *downloads;
  });
  wire_notices_commands(desktop_table);
  AppHooks app_hooks;
  app_hooks.events = &events;
  app_hooks.follow_restart = follow_restart_sender(*follow);
  auto sequences = [&](std::string_view name) -> desktop::TaskSpawner {
    if (name == "long")
      return [&long_tasks](std::function<void()> task) { long_tasks.post(std::move(task)); };
    TaskPool* pool = name == "models"  ? &models_sequence
                     : name == "audio" ? &audio_sequence
                                       : &library_sequence;
    return [pool](std::function<void()> task) { pool->post(std::move(task)); };
  };
  desktop::CommandTable app_table = make_app_commands(spawn, app_hooks, sequences);
  const std::unique_ptr<platform::Opener> opener = platform::make_desktop_opener();
  const std::unique_ptr<platform::FolderPicker> picker = platform::make_gtk_folder_picker();
  wire_library_commands(app_table, *opener, *picker);
  wire_audio_commands(app_table, audio, events, follow_gate_sender(*follow));
  // Workers outlive their command; the exit path waits for them before `events` goes.
  const FollowWorkers follow_workers;
  wire_follow_commands(app_table, events, system_clock(), follow_workers);
  wire_rehearsal_commands(app_table);
  AssistantWiring assistant_wiring;
  assistant_wiring.events = &events;
  assistant_wiring.blocking = &blocking;
  wire_assistant_commands(app_table, std::move(assistant_wiring));
  Router router(desktop_table, app_table);

  platform::ShellConfig shell_config;
  shell_config.app_name = config.product_name;
  shell_config.app_version = config.version;
  shell_config.app_id = config.identifier;
  shell_config.assets = web_assets();
  shell_config.content_policy = config.content_security_policy;
  shell_config.windows = config.windows;
  shell_config.permissions = window_permissions();
  shell_config.automation = std::find(args.begin(), args.end(), "--automation") != args.end();
  shell_config.display_lost = [&] {
    // No window or page is left to flush: what the sequences that write the user's data hold is
    // written, then the process ends. A second connection that fails meanwhile waits for that.
    static std::atomic<bool> lost{false};
    if (lost.exchange(true)) {
      while (true) ::pause();
    }
    hand_overs.close();
    account_requests_stopped->store(true);
    const auto deadline = std::chrono::steady_clock::now() + kDisplayLostDrainWait;
    for (TaskPool* sequence : {&library_sequence, &models_sequence, &consents_sequence}) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
      if (!sequence->wait_idle(left)) diag::log("exit", "display gone; a sequence still running");
    }
    std::fflush(nullptr);
  };
  auto created = platform::make_gtk_shell(std::move(shell_config));
  if (!created) VQ_FATAL("failed to run Velmora Quilex: " + created.error().message);
  shell = std::move(*created);
  windows = std::make_unique<ShellWindows>(*shell);
  const ClockLocalCalendar calendar(system_clock());
  wire_reader_commands(app_table, *shell, events, calendar);
  desktop_table.set_body("about_open", [&shell](const desktop::CommandCall&) -> CommandResult {
    VQ_TRY_VOID(open_about_window(*shell, false));
    return nlohmann::ordered_json(nullptr);
  });
  desktop_table.set_body(
      "about_route", [&shell](const desktop::CommandCall& call) { return about_route(*shell, call.args()); });

  auto with_models = [](auto body) { return with_state_args<ModelsState>("ModelsState", std::move(body)); };
  app_table.set_body("ai_plan", with_models(ai_plan_command));
  app_table.set_body("model_list", with_models(model_list));
  app_table.set_body("model_cancel", with_models(model_cancel));
  app_table.set_body("model_remove", with_models(model_remove));
  app_table.set_body("model_download", with_models([&events](ModelsState& models, const CommandArgs& args) {
                       return model_download_command(models, events, args);
                     }));

  // Tray, global shortcuts and notifications need the toolkit the shell started.
  // The window's thread only takes the theme the watcher's thread last read over D-Bus.
  const TrayThemeReaders themes =
      remembering_theme_reader([] { return platform::system_uses_light_theme(); });
  const ThemeReader read_theme = themes.latest;
  ShellTrayHost tray_host(*shell, events, flush_then_quit);
  tray_host.update_check = [&workers, &shell] {
    workers.post([&shell] { (void)open_about_window(*shell, true); });
  };
  std::unique_ptr<TrayThemeWatcher> theme_watcher;
  auto registered = states->get<Registered>("Registered");
  const std::unique_ptr<platform::GlobalShortcuts> hotkeys = platform::make_x11_global_shortcuts();
  hotkeys->set_handler([registered, &events](uint32_t id, bool pressed) {
    on_global_shortcut(*registered, events, id, pressed);
  });
  const std::unique_ptr<platform::DesktopNotifier> notifier =
      platform::make_libnotify_notifier(std::string(velmora_desktop::product().display_name));
  app_table.set_body("shortcuts_apply", [&hotkeys, registered](const desktop::CommandCall& call) {
    return shortcuts_apply(*hotkeys, *registered, call.args());
  });
  app_table.set_body("tray_update", [&tray_host, tray, read_theme](const desktop::CommandCall& call) {
    return tray_update(tray_host, *tray, read_theme, call.args());
  });
  app_table.set_body("tray_gate", [&tray_host, tray, read_theme](const desktop::CommandCall& call) {
    return tray_gate(tray_host, *tray, read_theme, call.args());
  });
  app_table.set_body("page_flushed", [&flush_then_quit](const desktop::CommandCall&) -> CommandResult {
    flush_then_quit.flushed();
    return nlohmann::ordered_json(nullptr);
  });
  // Whether a tray is on screen at all: without one the page neither offers nor mentions it.
  app_table.set_body("tray_host", [tray](const desktop::CommandCall&) -> CommandResult {
    return nlohmann::ordered_json(tray->host.load());
  });
  app_table.set_body("notify_show",
                     [&notifier, toast = notice_toast_of(states)](const desktop::CommandCall& call) {
                       return notify_show(*notifier, toast, call.args());
                     });
  run_context.states = states.get();
  run_context.clock = &system_clock();
  run_context.windows = windows.get();
  run_context.stop_llm_server = [](ServerSlot& slot) { stop_llm_server(slot); };
  run_context.spawn_account_refresh = [states, &workers] {
    if (auto account = states->get<account::AccountState>("AccountState"))
      account::spawn_account_refresh(*account, workers);
  };
  run_context.spawn_deferred_account_change = [states, &workers] {
    if (auto account = states->get<account::AccountState>("AccountState"))
      account::spawn_deferred_account_change(*account, workers);
  };
  run_context.verify_and_install = [update_services](const update::PendingUpdate& pending) {
    (void)update::install_pending_update(*update_services, pending);
  };
  run_context.stop_hand_overs = [&hand_overs] { hand_overs.close(); };
  run_context.load_keep_in_tray = keep_in_tray_without_waiting();

  shell->set_window_event_handler([&](platform::WindowEvent& event) {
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
  shell->set_invoke_handler([&router, &setup_gate, states](platform::Invoke call) {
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
  watch_terminate_signals([quit] {
    // The desktop session ends, or the user asked: the tray's "quit", with its flushes and waits.
    if (!quit()) std::_Exit(0);
  });
  live_shell = shell.get();
  reading_shell = shell.get();
  hand_overs.open(*shell);
  // The set-up's opening thread may outlive the loop and the shell; it reaches them only through
  // this, which the exit path empties before the shell goes.
  struct LoopHandle {
    std::mutex mutex;
    platform::Shell* shell = nullptr;  // guarded by mutex
  };
  auto loop = std::make_shared<LoopHandle>();
  loop->shell = shell.get();

  // 9-10. The loop creates the main window; once it runs, the set-up.
  std::shared_ptr<SetupThread> setup_thread;
  auto code = shell->run([&] {
    SetupServices services = default_setup_services(args);
    services.hide_main_window = [&] { (void)shell->hide("main"); };
    services.create_tray = [&]() -> Result<void> {
      VQ_TRY(tray_host.tray,
             create_tray(tray_host, *tray, read_theme, platform::create_status_notifier_tray));
      theme_watcher = std::make_unique<TrayThemeWatcher>(tray_host, *tray, themes.blocking);
      return ok();
    };
    services.listen_deep_links = [&deep_links](std::function<void(std::string_view)> listener) {
      deep_links.listen(std::move(listener));
    };
    services.make_account_http_client = [make = std::move(services.make_account_http_client),
                                         account_requests_stopped] {
      return make_stoppable_http_client(make(), account_requests_stopped);
    };
    services.events = &events;
    services.clock = &system_clock();
    services.workers = &workers;
    services.consents = &consents_sequence;
    services.account_user_changed = user_changed;
    services.library_registered = [](Library& library) { live_library = &library; };
    services.reading_active = reading_active;
    services.handle_deep_link = [&](const std::string& url) {
      if (auto account = states->get<account::AccountState>("AccountState"))
        account::handle_deep_link(*account, workers, url, [&] { show_main_window(*shell); });
    };
    services.spawn_startup_session = [&workers](account::AccountState& account) {
      account::spawn_startup_session(account, workers);
    };
    services.spawn_account_watch_thread = [&account_watch](account::AccountState& account) {
      account_watch = account::spawn_account_watch_thread(account);
    };
    services.spawn_update_checker = [&update_checker, update_services] {
      update_checker =
          update::spawn_update_checker(update_services, update_services->settings.public_key_text);
    };
    // The local data's opening may wait on the credential store's unlock prompt: the loop keeps
    // turning (the page shows its loading screen, its calls wait at the gate) until it is done.
    auto post = [loop](std::function<void()> task) {
      std::lock_guard lock(loop->mutex);
      if (loop->shell == nullptr) return false;
      platform::Shell* target = loop->shell;
      // A main window closed meanwhile means the program is ending: the set-up is not finished.
      return target->dispatch([target, task = std::move(task)] {
        if (target->has_window("main")) task();
      });
    };
    setup_thread = start_setup(states, std::move(services), std::move(post), [&](Result<void> done) {
      if (!done) VQ_FATAL("Failed to setup app: " + done.error().message);
      setup_gate.open();
    });
  });
  if (!code) VQ_FATAL("Failed to setup app: " + code.error().message);
  // A folder dialog still on screen answers as cancelled: its command's thread ends.
  picker->close_all();

  // Exit. First nothing long may hold it: no hand-over is taken, transfers and the assistant's job
  // are cancelled, the background loops stopped. Then what holds the user's data finishes: the
  // queues drain, the follow session and the capture (whose threads emit through `events`) stop
  // with the last rehearsal stored, the reading is counted. Only then a waiting update starts.
  on_run_event(run_context, RunEvent::kExit);
  account_requests_stopped->store(true);
  // A set-up still moving scripts into files ends between two of them.
  if (setup_thread) {
    setup_thread->stop();
    if (!setup_thread->wait_ended(kLongWorkExitWait))
      diag::log("exit", "the local data's opening still runs");
  }
  if (update_checker) update_checker->stop();
  if (account_watch) account_watch->stop();
  // No page call arrives any more; what the sequences hold runs to its end (a follow start among it
  // is stopped just below). The consents file is the user's too: a privacy_save queued behind a
  // synchronisation is written, only the requests to the account service are cut.
  library_sequence.join();
  models_sequence.join();
  audio_sequence.join();
  consents_sequence.join();
  stop_follow_session(*follow, *audio->sink_slot);
  if (auto stopped = vq::audio_stop(*audio, CommandArgs("audio_stop", json::Value::object())); !stopped)
    diag::log("exit", "{}", stopped.error().message);
  vq::join_audio_threads(*audio);  // a capture given up at its start may still hold `events`
  if (!follow_workers.wait_idle(kFollowExitWait)) {
    // A worker that still runs would use what the rest of the exit destroys.
    diag::log("exit", "follow worker still running; ending without cleanup");
    std::_Exit(*code);
  }
  if (auto library = states->get<Library>("Library")) {
    if (auto reader = states->get<ReaderStateCell>("ReaderState"))
      end_reading_session(*reader, system_clock(), library_access(*library), calendar);
  }
  install_waiting_update(run_context);
  (void)stop_assistant_server(run_context, kLongWorkExitWait);
  theme_watcher.reset();
  tray_host.tray.reset();
  // What is left writes none of the user's data (a cancelled transfer keeps what came for a
  // resume): it gets a moment, then the process ends without tearing down what it still uses.
  const auto deadline = std::chrono::steady_clock::now() + kLongWorkExitWait;
  const auto left = [&deadline] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
  };
  const bool settled = long_tasks.wait_idle(left()) && blocking.wait_idle(left()) &&
                       workers.wait_idle(left()) && (!update_checker || update_checker->wait_ended(left())) &&
                       (!account_watch || account_watch->wait_ended(left()));
  if (!settled) {
    diag::log("exit", "background work still running; ending without cleanup");
    std::fflush(nullptr);
    if (restart.load() && *code == kRestartCode) {
      primary.reset();
      execv("/proc/self/exe", argv);
    }
    std::_Exit(*code == kRestartCode ? 0 : *code);
  }
  workers.join();
  reading_shell = nullptr;
  live_shell = nullptr;
  {
    std::lock_guard lock(loop->mutex);
    loop->shell = nullptr;
  }
  live_library = nullptr;
  if (restart.load() && *code == kRestartCode) {
    primary.reset();
    execv("/proc/self/exe", argv);
    return 0;
  }
  // The instance lock goes last, after the data folder's: a second start waiting for this one to
  // end must find the data folder free once it may start.
  return *code;
}

}  // namespace vq::app
