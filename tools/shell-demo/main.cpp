// vq-shell-demo: one frameless window on the embedded demo page. "echo" answers its "text"
// argument; a second start hands its arguments over (printed as "second-start: [...]" and sent to
// the page as "second-instance"); a second start with "--quit" ends the first. "--automation" lets
// WebKitWebDriver drive the window. Prints "ready" once the window exists.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell_demo_assets.h"
#include "vq/platform/shell.h"
#include "vq/platform/single_instance.h"

namespace {

// Flushes each line, since stdout into a pipe is block-buffered and a reader waiting for "ready"
// would otherwise see nothing while the loop runs.
void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

// The shell is made before the single-instance claim because the claim's callback captures it.
// Handlers are set after the claim, so a start that hands off returns without ever running the
// loop.
int main(int argc, char** argv) {
  using namespace vq::platform;
  std::vector<std::string> args(argv, argv + argc);
  bool automation = false;
  for (const std::string& a : args) automation = automation || a == "--automation";

  std::error_code ec;
  // With ec, an unreadable working directory gives an empty path instead of an exception.
  vq::platform::SecondStart self{args, std::filesystem::current_path(ec).string()};
  auto folder = runtime_folder("vq-shell-demo");
  if (!folder) {
    std::fprintf(stderr, "%s\n", folder.error().message.c_str());
    return 1;
  }

  ShellConfig config;
  config.app_version = "0.0.1";
  config.assets = shell_demo_assets();
  config.automation = automation;
  WindowOptions main_window;
  main_window.label = "main";
  main_window.title = "Shell demo";
  main_window.width = 640;
  main_window.height = 400;
  main_window.decorations = false;
  config.windows.push_back(main_window);
  // Keyed by window label, so it must match main_window.label. A command added to the invoke
  // handler needs its name here too, or the page's call is refused.
  config.permissions["main"] = {"echo", "plugin:window|start_dragging", "plugin:window|toggle_maximize",
                                "plugin:window|close", "plugin:app|version"};
  auto made = make_gtk_shell(std::move(config));
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().message.c_str());
    return 1;
  }
  Shell& shell = **made;

  // The work goes through dispatch to run on the shell's loop, and start is moved into the closure
  // because it must outlive this callback.
  auto instance = acquire_single_instance(*folder, self, [&shell](SecondStart start) {
    shell.dispatch([&shell, start = std::move(start)] {
      nlohmann::ordered_json list = start.args;
      say("second-start: " + list.dump());
      shell.emit_to("main", "second-instance", list);
      // Checked after the print and the event, so a start with "--quit" is still reported before
      // the loop ends.
      for (const std::string& a : start.args) {
        if (a == "--quit") shell.exit(0);
      }
      (void)shell.focus("main");
    });
    return true;
  });
  if (!instance) {
    std::fprintf(stderr, "%s\n", instance.error().message.c_str());
    return 1;
  }
  if (std::holds_alternative<HandedOff>(*instance)) {
    say("handed off");
    return 0;
  }
  // A failed hand-off arrives as a value inside a successful result, so the error check above does
  // not catch it.
  if (auto* failed = std::get_if<HandOffFailed>(&*instance)) {
    std::fprintf(stderr, "%s\n", failed->reason.c_str());
    return 1;
  }

  shell.set_invoke_handler([](Invoke call) {
    // With exceptions off, malformed JSON parses to a discarded value; is_object() is then false
    // and an "echo" call is rejected. {"text":"hi"} is answered with {"text":"hi"}.
    nlohmann::json args = nlohmann::json::parse(call.payload, nullptr, false);
    if (call.command == "echo" && args.is_object() && args.contains("text") && args["text"].is_string()) {
      call.reply.resolve(nlohmann::json{{"text", args["text"]}}.dump());
    } else if (call.command == "echo") {
      call.reply.reject("echo needs a text");
    }
  });
  shell.set_window_event_handler([&shell](WindowEvent& event) {
    if (event.kind == WindowEventKind::kDestroyed && event.label == "main") shell.exit(0);
  });
  auto code = shell.run([] { say("ready"); });
  if (!code) {
    std::fprintf(stderr, "%s\n", code.error().message.c_str());
    return 1;
  }
  // The number given to shell.exit comes back from run and becomes the process's exit status.
  return *code;
}
