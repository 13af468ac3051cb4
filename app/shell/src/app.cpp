/*
 * Puts the program together and runs it on the window loop. run_app prepares the process, takes
 * the locks, builds the states and configuration, then has Program create the shell, connect its
 * handlers and run the loop, inside which the set-up starts. A page call goes from the invoke
 * handler through the set-up gate to the router, and its result returns through the shared reply.
 * Callbacks made before the shell or the library exists read atomic pointers that stay null until
 * then. The shell must exist before the facilities and the commands that use it, and the handlers
 * must be connected before the loop runs.
 */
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
#include "program.h"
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

// 8 shifted left by 20 bits is 8 × 1,048,576 = 8,388,608 bytes, or 8 MiB.
constexpr size_t kConfigStack = 8u << 20;

// Applies to the calling thread alone, here the main thread. The buffer is static because the
// kernel keeps using it after this function returns; it holds 20,480 + 32,768 = 53,248 bytes.
void install_alternate_stack() {
  // A stack overflow is a SIGSEGV that needs a stack of its own to be logged.
  static char stack[20'480 + 32'768];  // the guarantee plus room for the handler itself
  // Zeroed flags mean the stack is enabled; SS_DISABLE would switch it off.
  stack_t ss{};
  ss.ss_sp = stack;
  ss.ss_size = sizeof(stack);
  sigaltstack(&ss, nullptr);
}

// Runs `build` on a new thread with an 8 MiB stack and waits for it.
AppConfig build_config_on_large_stack() {
  // Lives on the caller's stack and is lent to the thread by pointer, which holds because the
  // caller joins the thread before it reads or leaves the job.
  struct Job {
    AppConfig config;
    bool failed = false;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStack);
  pthread_t thread;
  // Captures nothing, so it converts to the plain function pointer pthread_create wants; the job
  // arrives through `arg`.
  auto body = [](void* arg) -> void* {
    set_current_thread_name("vq-config");
    auto* j = static_cast<Job*>(arg);
    // An exception that left the thread's body would terminate the process, so it is turned into a
    // flag that the caller reads.
    try {
      j->config = build_app_config();
    } catch (...) {
      j->failed = true;
    }
    return nullptr;
  };
  const int rc = pthread_create(&thread, &attr, body, &job);
  // The attributes are used only while the thread is created, so they can be released before the
  // result is checked.
  pthread_attr_destroy(&attr);
  if (rc != 0) VQ_FATAL("unable to create thread with 8MiB stack");
  // The join also orders memory: everything the thread wrote to `job` is visible afterwards
  // without a lock.
  pthread_join(thread, nullptr);
  if (job.failed) {
    std::fputs("creating the generated application context failed\n", stderr);
    std::exit(101);
  }
  return std::move(job.config);
}

// Lets the run-event code act on windows through WindowControl without knowing the shell. It
// borrows the shell, which must outlive it.
class ShellWindows final : public WindowControl {
 public:
  explicit ShellWindows(platform::Shell& shell) : shell_(shell) {}
  bool window_exists(std::string_view label) const override { return shell_.has_window(label); }
  bool hide_window(std::string_view label) override { return shell_.hide(label).has_value(); }
  // Answers true without waiting for the loop to end: the exit is only requested here.
  bool request_exit(int code) override {
    shell_.exit(code);
    return true;
  }
  // _Exit runs no destructors and no atexit handlers, so whatever must be stored has to be stored
  // before this call.
  [[noreturn]] void cleanup_and_exit(int code) override { std::_Exit(code); }

 private:
  platform::Shell& shell_;
};

}  // namespace

// Derives the configuration from the product record and the build's update constants. It opens
// nothing itself: open_windows later hands the window list and the policy to the shell.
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
  // The product's slug is the one link scheme, so a slug "abc" would claim links starting with
  // "abc:".
  config.deep_link_schemes = {std::string(product.slug)};
  config.update_endpoint = VQ_UPDATE_ENDPOINT;
  config.update_public_key = VQ_UPDATE_PUBLIC_KEY;
  config.update_key_valid = desktop::update_key_passes(config.update_public_key);
  return config;
}

// A global because reading_active is handed out as a plain function before any shell exists. Null
// until connect_handlers publishes the shell, and read as "not reading" until then.
std::atomic<platform::Shell*> reading_shell{nullptr};
// Null until the set-up reports its library. It does not own the library.
std::atomic<Library*> live_library{nullptr};

namespace {

// WebKit keeps cookies, local storage and its cache under the program's name; folders made by an
// older run may still be open to others.
void make_webkit_folders_private() {
  // A base folder that cannot be found is skipped, and the other one is still handled.
  for (const auto& base : {platform::data_home(), platform::cache_home()}) {
    if (!base) continue;
    // The folder names WebKit derives from the program's name.
    const auto folder = *base / std::string(velmora_desktop::product().slug);
    // Creation errors are ignored. The chmod that follows is still needed for a folder that
    // already exists, since the umask affects only new ones: an old folder at 0755 becomes 0700.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    ::chmod(folder.c_str(), 0700);
  }
}

// Everything the program and its web processes create (database, caches, WebKit's storage,
// exports) is the user's alone.
void enter_process() {
  ::umask(077);
  // Comes after the umask, so a folder created here starts out private, and before the shell is
  // created, so before web content runs.
  make_webkit_folders_private();
  set_current_thread_name("main");
  install_alternate_stack();
}

// Reads the pointer once and does nothing while no library is registered.
void account_user_changed(const std::optional<std::string>& user_id) {
  if (auto* library = live_library.load()) on_account_user_changed(library_access(*library), user_id);
}

// One load serves both the null test and the call, so the two see the same pointer.
bool reading_active() {
  auto* shell = reading_shell.load();
  return shell != nullptr && shell->has_window("reader");
}

// The instance lock, then the data folder's. Answers the exit code when this start ends here.
std::optional<int> take_locks(const std::vector<std::string>& args, ProgramInstance& instance,
                              UniqueFd& data_folder_lock) {
  // A value means this start is over and is its exit code. This comes first, so a start that ends
  // here neither clears installer folders nor touches the data folder's lock.
  if (auto ended = hold_single_instance(args, instance.hand_overs, instance.primary)) return ended;
  // The installers of earlier updates have done their work (this program runs).
  if (auto cache = update::installer_cache_root()) update::remove_earlier_installer_folders(*cache);

  // The data folder is one session's: a start from another desktop session (another runtime folder)
  // on the same data folder ends here, before anything of it is read or written.
  if (auto local = platform::data_home(); !local) {
    // Without a local data folder there is nothing to lock; the start goes on and leaves a line in
    // the log.
    diag::log("startup", "data folder lock unavailable: {}", local.error().message);
  } else if (auto locked = lock_data_folder(data_folder_in(*local)); locked) {
    // Moved to the caller's variable, which lives until run_app returns, so the descriptor stays
    // open for the whole run.
    data_folder_lock = std::move(locked).value();
  } else if (locked.error().code == ErrorCode::kBusy) {
    // Busy is the one lock failure that ends the start. It goes to stderr with exit code 1, while
    // other failures are logged and the start continues.
    std::fprintf(stderr, "Velmora Quilex cannot start: %s\n", locked.error().message.c_str());
    return 1;
  } else {
    diag::log("startup", "data folder lock unavailable: {}", locked.error().message);
  }
  return std::nullopt;
}

// The browser sign-in comes back as a link of the program's scheme: this program opens them.
void register_link_handler(const AppConfig& config) {
  // A failed registration is only logged: the program still starts, without links being routed to
  // it.
  platform::DeepLinkConfig links;
  links.schemes = config.deep_link_schemes;
  links.app_name = config.product_name;
  links.desktop_file = config.identifier + ".desktop";
  if (auto registered = platform::register_deep_link_handler(links); !registered)
    diag::log("startup", "deep links not registered: {}", registered.error().message);
}

desktop::DesktopHooks desktop_hooks_of(char** argv, ProgramInstance& instance, ProgramLoop& loop,
                                       std::shared_ptr<platform::Autostart> autostart) {
  desktop::DesktopHooks desktop_hooks;
  // Captures references to the atomic shell pointer and the restart flag, so both must outlive the
  // hooks. Before the shell is published it reports an error and leaves the flag alone.
  desktop_hooks.request_restart = [&live_shell = instance.live_shell,
                                   &restart = loop.restart]() -> Result<void> {
    auto* live = live_shell.load();
    if (live == nullptr) return Error("the event loop is not running");
    // Set before exit is called, so the flag is already true when the loop ends.
    restart = true;
    live->exit(kRestartCode);
    return ok();
  };
  // If restart_process returns, this process ends at once with code 0 and without running
  // destructors.
  desktop_hooks.restart_now = [&primary = instance.primary, argv] {
    restart_process(primary, argv);
    std::_Exit(0);
  };
  // Three answers: focused, not focused, and none. None covers both a shell that is not published
  // yet and a failed query, so callers can tell "unknown" from "no".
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
  // The returned spawners keep references or pointers into `threads`, which must therefore outlive
  // the table.
  return [&threads](std::string_view name) -> desktop::TaskSpawner {
    if (name == "long")
      return [&long_tasks = threads.long_tasks](std::function<void()> task) {
        long_tasks.post(std::move(task));
      };
    // Any name other than "long", "models" and "audio" falls through to the library sequence.
    TaskPool* pool = name == "models"  ? &threads.models_sequence
                     : name == "audio" ? &threads.audio_sequence
                                       : &threads.library_sequence;
    return [pool](std::function<void()> task) { pool->post(std::move(task)); };
  };
}

// Shared by the update commands, the periodic checker and the exit path. The event sink and the
// launcher are held as raw pointers and must outlive the returned object.
std::shared_ptr<update::UpdateServices> update_services_of(ProgramStates& states, ProgramLoop& loop,
                                                           desktop::TaskSpawner spawn,
                                                           update::InstallerLauncher& launcher,
                                                           std::function<bool()> quit) {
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
  update_services->install_at_exit = [quit = std::move(quit)] { (void)quit(); };
  return update_services;
}

// A press of a registered hot key goes to the page as "shortcut".
std::unique_ptr<platform::GlobalShortcuts> global_shortcuts_for(std::shared_ptr<Registered> registered,
                                                                EventSink& events) {
  std::unique_ptr<platform::GlobalShortcuts> hotkeys = platform::make_x11_global_shortcuts();
  // The handler shares ownership of the hot-key map, so the map lives as long as the handler.
  // `events` is a plain reference and must outlive the returned object.
  hotkeys->set_handler([registered, &events](uint32_t id, bool pressed) {
    on_global_shortcut(*registered, events, id, pressed);
  });
  return hotkeys;
}

}  // namespace

// Registers the states that need neither the data folder nor the database; the set-up adds the
// others later. Where a member is also kept, it and the registry share one object, so a change
// through either is seen by both.
ProgramStates::ProgramStates() {
  registry->manage(states::kRegistered, std::make_shared<Registered>());
  audio = std::make_shared<vq::AudioState>(
      platform::make_pulse_capture_layer(std::string(velmora_desktop::product().display_name)),
      default_voice_engines(), system_clock());
  registry->manage(states::kAudio, audio);
  follow = std::make_shared<FollowState>();
  registry->manage(states::kFollow, follow);
  registry->manage(states::kReader, std::make_shared<ReaderStateCell>());
  update_settings = update::updater_settings_for_build(VQ_UPDATE_ENDPOINT, VQ_UPDATE_PUBLIC_KEY);
  // Decided once here and stored in the update state. build_app_config applies the same check to
  // the same build constant, so both agree.
  const bool key_valid = desktop::update_key_passes(update_settings.public_key_text);
  update_state = std::make_shared<desktop::UpdateState>(key_valid);
  registry->manage(states::kUpdate, update_state);
  registry->manage(states::kAssistant, std::make_shared<AssistantState>());
  tray = std::make_shared<TrayState>();
  registry->manage(states::kTray, tray);
  registry->manage(states::kNotices, std::make_shared<desktop::NoticesState>());
}

// `spawn` is passed to the initialisers of `desktop`, `update_services` and `app`, so it must be
// declared before them in the class: members are initialised in declaration order. The tasks keep
// references to `threads`, which must outlive the tables.
CommandTables::CommandTables(char** argv, ProgramInstance& instance, ProgramStates& states,
                             WorkThreads& threads, ProgramLoop& loop,
                             std::shared_ptr<platform::Autostart> autostart, std::function<bool()> quit)
    : spawn([&workers = threads.workers](std::function<void()> task) { workers.post(std::move(task)); }),
      desktop(desktop::make_desktop_commands(
          spawn, desktop_hooks_of(argv, instance, loop, std::move(autostart)),
          [&consents_sequence = threads.consents_sequence](std::string_view) {
            // The sequence name is ignored: whatever sequence the desktop table asks for, its
            // tasks go to the consents sequence.
            return
                [&consents_sequence](std::function<void()> task) { consents_sequence.post(std::move(task)); };
          })),
      update_services(update_services_of(states, loop, spawn, *installer_launcher, std::move(quit))),
      app(make_app_commands(spawn, sequences_of(threads))),
      router(desktop, app) {
  // Wires only what can be built without the shell. Reader, about, shortcut, tray and notification
  // commands are added in open_windows, once the shell exists.
  update::wire_update_commands(desktop, update_services);
  wire_account_commands(desktop, *browser, []() -> std::optional<std::filesystem::path> {
    // The lookup error is dropped here; the export then receives no folder.
    auto downloads = platform::download_dir();
    if (!downloads) return std::nullopt;
    return *downloads;
  });
  wire_notices_commands(desktop);
  // Gives the reader commands a sender into the follow state; the audio commands get another one
  // further down. That is how these areas reach the follow session without holding its state
  // themselves.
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

// Dereferences loop.shell, so it can be built only after the shell has been created. `registered`
// is the same object the registry holds, which lets the hot-key handler and shortcuts_apply work
// on one map.
ShellFacilities::ShellFacilities(ProgramStates& states, WorkThreads& threads, ProgramLoop& loop,
                                 CommandTables& tables)
    : tray_host(*loop.shell, loop.events, loop.flush_then_quit),
      registered(states.registry->get(states::kRegistered)),
      hotkeys(global_shortcuts_for(registered, loop.events)),
      notifier(platform::make_libnotify_notifier(std::string(velmora_desktop::product().display_name))) {
  // Posted to a worker, so the tray callback returns at once. With the check flag true, an about
  // window already open receives the check event, and a new one gets "check=1" in its address.
  tray_host.update_check = [&workers = threads.workers, &shell = *loop.shell] {
    workers.post([&shell] { (void)open_about_window(shell, true); });
  };
  // The tables receive references to the hot keys, the tray host and the notifier, so these bodies
  // must not be called once the facilities are destroyed.
  wire_shortcuts_commands(tables.app, *hotkeys, registered);
  wire_tray_commands(tables.app, tray_host, states.tray, read_theme);
  wire_notify_commands(tables.app, *notifier, states.registry);
}

// quit_ is handed to tables_ and must be initialised before it. It captures `this`, so the Program
// must stay at one address while the callback can still be called.
Program::Program(char** argv, const std::vector<std::string>& args, ProgramInstance& instance,
                 ProgramStates& states, std::shared_ptr<platform::Autostart> autostart)
    : argv_(argv),
      args_(args),
      instance_(instance),
      states_(states),
      loop_(instance),
      quit_([&live_shell = instance.live_shell, this]() -> bool {
        // False before the shell is published, which lets a caller choose another way to end.
        auto* live = live_shell.load();
        if (live == nullptr) return false;
        // The quit runs as a task on the loop, so this can be called from other threads.
        // facilities_ is read inside the task, by which time open_windows has filled it.
        live->dispatch([this] { quit_from_tray(facilities_->tray_host, *states_.tray); });
        return true;
      }),
      tables_(argv, instance, states, threads_, loop_, std::move(autostart), quit_) {}

// Creates the shell, then the parts that borrow it, then the commands that need it. Failure to
// create the shell ends the program.
void Program::open_windows(const AppConfig& config) {
  platform::ShellConfig shell_config;
  shell_config.app_name = config.product_name;
  shell_config.app_version = config.version;
  shell_config.app_id = config.identifier;
  shell_config.assets = web_assets();
  shell_config.content_policy = config.content_security_policy;
  shell_config.windows = config.windows;
  shell_config.permissions = window_permissions();
  // Needs an argument equal to "--automation"; a longer form such as "--automation=1" does not
  // match.
  shell_config.automation = std::find(args_.begin(), args_.end(), "--automation") != args_.end();
  // Must be set before the shell is made, since the configuration is moved into it. The
  // credentials and the stop flag are the same objects the set-up later uses.
  shell_config.display_lost = drain_when_display_lost(instance_.hand_overs, loop_.account_requests_stopped,
                                                      loop_.credentials, threads_.library_sequence,
                                                      threads_.models_sequence, threads_.consents_sequence);
  auto created = platform::make_gtk_shell(std::move(shell_config));
  if (!created) VQ_FATAL("failed to run Velmora Quilex: " + created.error().message);
  loop_.shell = std::move(*created);
  loop_.windows = std::make_unique<ShellWindows>(*loop_.shell);
  // These bodies are in place before connect_handlers installs the invoke handler, so no page call
  // can arrive ahead of them.
  wire_reader_commands(tables_.app, *loop_.shell, loop_.events, tables_.calendar);
  wire_about_commands(tables_.desktop, *loop_.shell);
  facilities_ = std::make_unique<ShellFacilities>(states_, threads_, loop_, tables_);
}

// Sets up the run-event context, the window, invoke and signal handlers, and then publishes the
// shell. The handlers capture references into the program and the instance, so both must outlive
// the loop.
void Program::connect_handlers() {
  RunEventContext& run_context = loop_.run_context;
  run_context.states = states_.registry.get();
  run_context.clock = &system_clock();
  run_context.windows = loop_.windows.get();
  run_context.stop_llm_server = [](ServerSlot& slot) { stop_llm_server(slot); };
  run_context.spawn_account_refresh = [states = states_.registry, &workers = threads_.workers] {
    // Looked up at each call because the account state is registered later, by the set-up. Until
    // then the request does nothing.
    if (auto account = states->get(states::kAccount)) account::spawn_account_refresh(*account, workers);
  };
  run_context.spawn_deferred_account_change = [states = states_.registry, &workers = threads_.workers] {
    if (auto account = states->get(states::kAccount))
      account::spawn_deferred_account_change(*account, workers);
  };
  run_context.verify_and_install = [update_services =
                                        tables_.update_services](const update::PendingUpdate& pending) {
    (void)update::install_pending_update(*update_services, pending);
  };
  run_context.stop_hand_overs = [&hand_overs = instance_.hand_overs] { hand_overs.close(); };
  run_context.load_keep_in_tray = keep_in_tray_without_waiting();

  loop_.shell->set_window_event_handler(
      [&run_context, &flush_then_quit = loop_.flush_then_quit](platform::WindowEvent& event) {
        switch (event.kind) {
          case platform::WindowEventKind::kCloseRequested:
            // True means the close was dealt with without ending the program, so the window must
            // not be destroyed.
            if (on_main_window_event(run_context, event.label, MainWindowEvent::kCloseRequested)) {
              event.prevent_close();
            } else if (event.label == "main") {
              // Closing it ends the program: the page stores its edits first.
              event.prevent_close();
              // Starts the flush and, after it, the exit with code 0. A close of any other window
              // that was not taken above goes through as usual.
              flush_then_quit.begin(0);
            }
            break;
          case platform::WindowEventKind::kFocusChanged:
            on_main_window_event(run_context, event.label,
                                 event.focused ? MainWindowEvent::kFocused : MainWindowEvent::kUnfocused);
            break;
          case platform::WindowEventKind::kDestroyed:
            // Passed on for every window, with its label, not only for the main one.
            on_run_event(run_context, RunEvent::kWindowDestroyed, event.label);
            break;
          case platform::WindowEventKind::kNavigationRefused:
            diag::log("window", "navigation refused in {}", event.label);
            break;
        }
      });
  loop_.shell->set_invoke_handler([&router = tables_.router, &setup_gate = instance_.setup_gate,
                                   states = states_.registry](platform::Invoke call) {
    // Shared because std::function needs a copyable callable: the reply is used in the rejection
    // below and in the answer callback, which is copied along with the call.
    auto reply = std::make_shared<platform::InvokeReply>(std::move(call.reply));
    desktop::Invoke invoke;
    invoke.command = std::move(call.command);
    // A payload that is not valid JSON is rejected at once, even while the gate is closed, because
    // it needs none of the states.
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
    // A call that arrives while the set-up waits is kept with its payload and window label and
    // dispatched when the gate opens. The lambda is mutable because it moves the call out, so it
    // can run only once.
    setup_gate.run_or_hold(
        [&router, invoke = std::move(invoke)]() mutable { router.dispatch_page_call(std::move(invoke)); });
  });
  watch_terminate_signals([quit = quit_] {
    // The desktop session ends, or the user asked: the tray's "quit", with its flushes and waits.
    if (!quit()) std::_Exit(0);
  });
  // Published after the handlers are installed. From here on quit, restart and focus queries reach
  // the shell instead of taking their "no loop" branch.
  instance_.live_shell = loop_.shell.get();
  reading_shell = loop_.shell.get();
  instance_.hand_overs.open(*loop_.shell);
  // Gives the set-up's post function its target. It is written without the mutex because the
  // thread that posts through it has not been started yet.
  setup_.loop->shell = loop_.shell.get();
}

// The set-up, started on the loop once the main window exists: its services are this program's
// shell, tray, deep links, account and update loops.
void Program::start_program_setup() {
  // Starts from the default services and replaces those that belong to this program. Runs on the
  // loop, called by the shell from run_loop.
  SetupServices services = default_setup_services(args_);
  services.hide_main_window = [&shell = *loop_.shell] { (void)shell.hide("main"); };
  services.create_tray = [&facilities = *facilities_, tray = states_.tray]() -> Result<void> {
    // A failure returns from the step here, so no theme watcher is started for a tray that does
    // not exist.
    VQ_TRY(facilities.tray_host.tray, create_tray(facilities.tray_host, *tray, facilities.read_theme,
                                                  platform::create_status_notifier_tray));
    facilities.theme_watcher =
        std::make_unique<TrayThemeWatcher>(facilities.tray_host, *tray, facilities.themes.blocking);
    return ok();
  };
  services.listen_deep_links = [&deep_links =
                                    instance_.deep_links](std::function<void(std::string_view)> listener) {
    deep_links.listen(std::move(listener));
  };
  // Wraps the default factory instead of replacing it: every client it makes also obeys the shared
  // stop flag, so outstanding account requests can be stopped together.
  services.make_account_http_client = [make = std::move(services.make_account_http_client),
                                       account_requests_stopped = loop_.account_requests_stopped] {
    return make_stoppable_http_client(make(), account_requests_stopped);
  };
  // Hands out one shared store on each call, the same one the lost-display handling holds.
  services.make_credential_store = [credentials = loop_.credentials] { return credentials; };
  services.events = &loop_.events;
  services.clock = &system_clock();
  services.workers = &threads_.workers;
  services.consents = &threads_.consents_sequence;
  services.account_user_changed = account_user_changed;
  services.library_registered = [](Library& library) { live_library = &library; };
  services.reading_active = reading_active;
  services.handle_deep_link = [states = states_.registry, &workers = threads_.workers,
                               &shell = *loop_.shell](const std::string& url) {
    // A link that arrives before the account state is registered is dropped here. Otherwise the
    // account area receives it with a callback that shows the main window.
    if (auto account = states->get(states::kAccount))
      account::handle_deep_link(*account, workers, url, [&] { show_main_window(shell); });
  };
  services.spawn_startup_session = [&workers = threads_.workers](account::AccountState& account) {
    account::spawn_startup_session(account, workers);
  };
  services.spawn_account_watch_thread = [&account_watch =
                                             threads_.account_watch](account::AccountState& account) {
    // The handle is stored in threads_, so the watch thread belongs to the program and not to this
    // call.
    account_watch = account::spawn_account_watch_thread(account);
  };
  services.spawn_update_checker = [&update_checker = threads_.update_checker,
                                   update_services = tables_.update_services] {
    update_checker = update::spawn_update_checker(update_services, update_services->settings.public_key_text);
  };
  // The local data's opening may wait on the credential store's unlock prompt: the loop keeps
  // turning (the page shows its loading screen, its calls wait at the gate) until it is done.
  auto post = [loop = setup_.loop](std::function<void()> task) {
    // Held across both the null test and the dispatch, so the shell cannot be cleared between the
    // two.
    std::lock_guard lock(loop->mutex);
    if (loop->shell == nullptr) return false;
    platform::Shell* target = loop->shell;
    // A main window closed meanwhile means the program is ending: the set-up is not finished.
    return target->dispatch([target, task = std::move(task)] {
      // post has already answered true by now. If the main window is gone, the task is skipped,
      // the rest of the set-up does not run and the gate stays closed.
      if (target->has_window("main")) task();
    });
  };
  // The handle is kept so that the exit can ask the opening to stop and wait for it.
  setup_.thread = start_setup(states_.registry, std::move(services), std::move(post),
                              [&setup_gate = instance_.setup_gate](Result<void> done) {
                                if (!done) VQ_FATAL("Failed to setup app: " + done.error().message);
                                // Reached only after success, because a failed set-up ends the
                                // program on the line above. Held calls therefore find the states
                                // registered.
                                setup_gate.open();
                              });
}

int Program::run_loop() {
  // The set-up starts from the loop's own callback, when the main window exists; starting it
  // earlier would leave its hide and tray steps without a running loop.
  auto code = loop_.shell->run([this] { start_program_setup(); });
  if (!code) VQ_FATAL("Failed to setup app: " + code.error().message);
  // A folder dialog still on screen answers as cancelled: its command's thread ends.
  tables_.picker->close_all();
  return *code;
}

// The order matters: the umask precedes any file, the locks precede any use of the data folder,
// and the windows precede the handlers.
int run_app(int argc, char** argv) {
  enter_process();
  const std::vector<std::string> args(argv, argv + argc);
  // The two callbacks are handed over before a shell or library exists. They read the atomic
  // pointers and do nothing, or answer false, until those are set.
  velmora_desktop::init(velmora_desktop::product_config(account_user_changed, reading_active));

  // Declared before the states and the program, so it is destroyed after them: both the hooks and
  // the handlers hold references into it. The data folder's lock is likewise released only after
  // the program and its states are gone.
  ProgramInstance instance;
  UniqueFd data_folder_lock;
  if (const auto ended = take_locks(args, instance, data_folder_lock)) return *ended;
  // Start at login: its login entry starts the program with the one argument "--autostart".
  const std::shared_ptr<platform::Autostart> autostart = platform::make_xdg_autostart({});

  ProgramStates states;
  const AppConfig config = build_config_on_large_stack();
  register_link_handler(config);

  Program program(argv, args, instance, states, autostart);
  program.open_windows(config);
  program.connect_handlers();

  // The loop's exit code is not returned directly: end_program receives it and decides the
  // process's final code.
  const int code = program.run_loop();
  return program.end_program(code);
}

}  // namespace vq::app
