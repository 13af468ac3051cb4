#include "vq/app_shell/app.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include "vq/app_shell/app_commands.h"
#include "vq/app_shell/app_states.h"
#include "vq/app_shell/router.h"
#include "vq/app_shell/run_events.h"
#include "vq/app_shell/setup.h"
#include "vq/base/diag.h"
#include "vq/core/task_pool.h"
#include "vq/desktop/crash_log.h"
#include "vq/desktop/desktop_commands.h"
#include "vq/desktop/init.h"
#include "vq/desktop/product.h"
#include "vq/platform/single_instance.h"

namespace vq::app {
namespace {

constexpr int kRestartCode = 2147483647;
constexpr size_t kConfigStack = 8u << 20;

// Until the page's own build lands, the origin serves this page.
constexpr std::string_view kPlaceholderPage = R"(<!doctype html>
<html lang="es"><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="{csp}">
<title>Velmora Quilex</title></head>
<body><main><h1>Velmora Quilex</h1></main></body></html>
)";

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

class HostEventSink final : public EventSink {
 public:
  // Events sent before the window host exists (or after it is gone) are dropped.
  explicit HostEventSink(const std::atomic<platform::WindowHost*>& host) : host_(host) {}
  void emit_to(std::string_view label, std::string_view event,
               const nlohmann::ordered_json& payload) override {
    if (auto* host = host_.load()) host->emit(label, event, payload.dump());
  }
  void emit_all(std::string_view event, const nlohmann::ordered_json& payload) override {
    if (auto* host = host_.load()) host->emit("*", event, payload.dump());
  }

 private:
  const std::atomic<platform::WindowHost*>& host_;
};

class HostWindows final : public WindowControl {
 public:
  explicit HostWindows(platform::WindowHost& host) : host_(host) {}
  bool window_exists(std::string_view label) const override { return host_.window_exists(label); }
  bool hide_window(std::string_view label) override { return host_.hide_window(label); }
  bool request_exit(int code) override { return host_.request_exit(code); }
  [[noreturn]] void cleanup_and_exit(int code) override { std::_Exit(code); }

 private:
  platform::WindowHost& host_;
};

std::string reply_arguments(const nlohmann::ordered_json& id, const CommandResult& result) {
  if (result) return id.dump() + ", true, " + result.value().dump();
  return id.dump() + ", false, " + nlohmann::ordered_json(result.error().message).dump();
}

}  // namespace

AppConfig build_app_config() {
  const auto& product = velmora_desktop::product();
  AppConfig config;
  config.product_name = std::string(product.display_name);
  config.version = std::string(product.version);
  config.identifier = std::string(product.identifier);
  platform::WindowSpec main;
  main.label = "main";
  main.title = "Velmora Quilex BETA";
  main.width = 1120;
  main.height = 720;
  main.min_width = 760;
  main.min_height = 520;
  main.decorations = false;
  main.page = "index.html";
  config.windows.push_back(main);
  config.content_security_policy =
      "base-uri 'none'; connect-src ipc: vq:; default-src 'self'; frame-ancestors 'none'; img-src 'self' "
      "data:; "
      "object-src 'none'; script-src 'self'; style-src 'self'";
  config.deep_link_schemes = {std::string(product.slug)};
  config.update_endpoint = VQ_UPDATE_ENDPOINT;
  config.update_public_key = VQ_UPDATE_PUBLIC_KEY;
  config.update_key_valid = desktop::update_key_passes(config.update_public_key);
  return config;
}

int run_app(int argc, char** argv) {
  // 1. Process entry.
  pthread_setname_np(pthread_self(), "main");
  install_alternate_stack();
  std::vector<std::string> args(argv, argv + argc);

  // Asked from any thread whether a reading runs: a window labelled "reader" exists.
  static std::atomic<platform::WindowHost*> reading_host{nullptr};
  // 2.
  velmora_desktop::init(velmora_desktop::product_config(
      [](const std::optional<std::string>&) {
        // The data store switches its user here once its user handling lands.
      },
      [] {
        auto* host = reading_host.load();
        return host != nullptr && host->window_exists("reader");
      }));

  // 3. Facilities: one running instance first; a second start hands over and ends.
  DeepLinkBus deep_links;
  std::atomic<platform::WindowHost*> live_host{nullptr};
  std::error_code cwd_error;
  const std::string cwd = std::filesystem::current_path(cwd_error).string();
  auto instance = platform::acquire_single_instance(
      platform::single_instance_dir(std::string(velmora_desktop::product().slug)), args, cwd,
      [&live_host, &deep_links](std::vector<std::string> second_args, std::string) {
        auto* host = live_host.load();
        if (host == nullptr) return;
        host->post([host, &deep_links, second_args = std::move(second_args)] {
          // The working directory is not used.
          if (auto url = deep_link_from_args(second_args, {std::string(velmora_desktop::product().slug)})) {
            deep_links.announce(nlohmann::ordered_json::array({*url}).dump());
          }
          host->show_window("main");
        });
      });
  std::unique_ptr<platform::SingleInstance> primary;
  if (!instance) {
    diag::log("startup", "single instance unavailable: {}", instance.error().message);
  } else if (std::holds_alternative<platform::HandedOver>(*instance)) {
    return 0;
  } else {
    primary = std::move(std::get<0>(*instance));
  }

  // 6. Long-lived states.
  auto states = std::make_shared<desktop::StateRegistry>();
  states->manage("Registered", std::make_shared<Registered>());
  states->manage("AudioState", std::make_shared<AudioState>());
  states->manage("FollowState", std::make_shared<FollowState>());
  states->manage("ReaderState", std::make_shared<ReaderState>());
  const bool key_valid = desktop::update_key_passes(VQ_UPDATE_PUBLIC_KEY);
  states->manage("UpdateState", std::make_shared<desktop::UpdateState>(key_valid));
  states->manage("AssistantState", std::make_shared<AssistantState>());
  auto tray = std::make_shared<TrayState>();
  states->manage("TrayState", tray);
  states->manage("NoticesState", std::make_shared<desktop::NoticesState>());

  // 7.
  const AppConfig config = build_config_on_large_stack();

  // 8. Handlers and the application.
  TaskPool workers("worker", 4);
  std::atomic<bool> restart{false};
  std::unique_ptr<platform::WindowHost> host;
  HostEventSink events(live_host);
  std::unique_ptr<HostWindows> windows;
  RunEventContext run_context;

  auto spawn = [&workers](std::function<void()> task) { workers.post(std::move(task)); };
  desktop::DesktopHooks desktop_hooks;
  desktop_hooks.request_restart = [&]() -> Result<void> {
    restart = true;
    if (!host || !host->request_exit(kRestartCode)) return Error("the event loop is not running");
    return ok();
  };
  desktop_hooks.restart_now = [&] {
    primary.reset();
    execv("/proc/self/exe", argv);
    std::_Exit(0);
  };
  desktop_hooks.window_focused = [&](std::string_view label) -> std::optional<bool> {
    if (!host) return std::nullopt;
    return host->window_focused(label);
  };
  desktop_hooks.open_link = [&](const std::string& url) -> Result<void> {
    if (!host) return Error(ErrorCode::kUnavailable, "could not open the link");
    return host->open_uri(url);
  };
  desktop::CommandTable desktop_table = desktop::make_desktop_commands(spawn, desktop_hooks);
  AppHooks app_hooks;
  app_hooks.events = &events;
  desktop::CommandTable app_table = make_app_commands(spawn, app_hooks);
  Router router(desktop_table, app_table);

  platform::WindowHostHandlers handlers;
  handlers.close_requested = [&](std::string_view label) {
    return on_main_window_event(run_context, label, MainWindowEvent::kCloseRequested);
  };
  handlers.focus_changed = [&](std::string_view label, bool focused) {
    on_main_window_event(run_context, label,
                         focused ? MainWindowEvent::kFocused : MainWindowEvent::kUnfocused);
  };
  handlers.destroyed = [&](std::string_view label) {
    on_run_event(run_context, RunEvent::kWindowDestroyed, label);
  };
  handlers.terminate_requested = [&] {
    // Ends the program the way the tray's "quit" does.
    tray->quitting = true;
    host->request_exit(0);
  };
  handlers.page_file = [&config](std::string_view path) -> std::optional<platform::PageFile> {
    if (path != "/index.html") return std::nullopt;
    std::string page(kPlaceholderPage);
    page.replace(page.find("{csp}"), 5, config.content_security_policy);
    return platform::PageFile{"text/html", std::move(page)};
  };
  handlers.page_message = [&router, states](std::string_view label, std::string message,
                                            std::function<void(std::string)> reply) {
    auto parsed = json::parse(message);
    if (!parsed || !parsed->is_object()) return;
    const json::Value* id = parsed->find("id");
    const json::Value* cmd = parsed->find("cmd");
    if (id == nullptr || cmd == nullptr || !cmd->is_string()) return;
    const nlohmann::ordered_json call_id = json::to_nlohmann(*id);
    desktop::Invoke invoke;
    invoke.command = cmd->string_value();
    if (const json::Value* payload = parsed->find("args")) invoke.payload = *payload;
    invoke.window_label = std::string(label);
    invoke.states = states;
    invoke.reply = [reply, call_id](const CommandResult& r) { reply(reply_arguments(call_id, r)); };
    router.dispatch_page_call(std::move(invoke));
  };

  auto created = platform::WindowHost::create(std::move(handlers));
  if (!created) VQ_FATAL("failed to run Velmora Quilex: " + created.error().message);
  host = std::move(*created);
  live_host = host.get();
  reading_host = host.get();
  windows = std::make_unique<HostWindows>(*host);
  run_context.states = states.get();
  run_context.clock = &system_clock();
  run_context.windows = windows.get();

  // 9-10. The loop; once it runs, the main window and then the set-up.
  const int code = host->run([&] {
    for (const auto& spec : config.windows) {
      if (auto made = host->create_window(spec); !made)
        VQ_FATAL("Failed to setup app: " + made.error().message);
    }
    SetupServices services = default_setup_services(args);
    services.hide_main_window = [&] { host->hide_window("main"); };
    services.listen_deep_links = [&deep_links](std::function<void(std::string_view)> listener) {
      deep_links.listen(std::move(listener));
    };
    services.current_deep_links = [&args]() -> Result<std::vector<std::string>> {
      auto url = deep_link_from_args(args, {std::string(velmora_desktop::product().slug)});
      return url ? std::vector<std::string>{*url} : std::vector<std::string>{};
    };
    if (auto done = setup_app(*states, services); !done)
      VQ_FATAL("Failed to setup app: " + done.error().message);
  });

  // Exit: the run event, then the pools, then the instance socket, so a restart finds it free.
  on_run_event(run_context, RunEvent::kExit);
  workers.join();
  reading_host = nullptr;
  live_host = nullptr;
  primary.reset();
  if (restart.load() && code == kRestartCode) {
    execv("/proc/self/exe", argv);
    return 0;
  }
  return code;
}

}  // namespace vq::app
