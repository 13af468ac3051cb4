/*
 * Decides whether this process goes on as the one running instance, and builds what a later start
 * triggers here. hold_single_instance asks for the lock and answers an exit code only when another
 * instance runs; otherwise start-up goes on, with or without a lock. Later starts come in through
 * HandOvers, whose runner posts them to the shell's loop and from there through the set-up gate.
 */
#include "app_instance.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>
#include <variant>

#include "vq/base/diag.h"
#include "vq/base/json_text.h"
#include "vq/desktop/product.h"
#include "vq/platform/deep_links.h"

namespace vq::app {

void show_main_window(platform::Shell& shell) {
  (void)shell.unminimize("main");
  (void)shell.show("main");
  (void)shell.focus("main");
}

HandOvers::Run second_start_runner(DeepLinkBus& deep_links, SetupGate& setup_gate) {
  // HandOvers calls this with its mutex held, so it only posts the work and returns.
  return [&deep_links, &setup_gate](platform::Shell& shell, platform::SecondStart second) {
    shell.dispatch([shell = &shell, &deep_links, &setup_gate, second_args = std::move(second.args)] {
      setup_gate.run_or_hold([shell, &deep_links, second_args] {
        // The working directory is not used.
        if (auto url =
                platform::deep_link_from_args(second_args, {std::string(velmora_desktop::product().slug)})) {
          // Listeners get JSON text: an array with the one link in it.
          deep_links.announce(compact_json(nlohmann::ordered_json::array({*url})));
        }
        show_main_window(*shell);
      });
    });
  };
}

std::optional<int> hold_single_instance(const std::vector<std::string>& args, HandOvers& hand_overs,
                                        std::unique_ptr<platform::SingleInstance>& primary) {
  std::error_code cwd_error;
  // With the error code given, an unreadable working directory yields an empty path instead of an
  // exception that would stop the start.
  platform::SecondStart self{args, std::filesystem::current_path(cwd_error).string()};
  if (auto folder = platform::runtime_folder(velmora_desktop::product().slug); !folder) {
    diag::log("startup", "single instance unavailable: {}", folder.error().message);
  } else {
    // The callback's false, given once hand_overs is closed, tells the second start that it was
    // not taken.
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
  // No exit code means go on, also when no lock could be had and primary is still empty.
  return std::nullopt;
}

}  // namespace vq::app
