#pragma once
// The program's tables with every area's bodies plugged in, over the states the run routine and the
// real set-up create in a temporary HOME, with a FakeShell standing in for the windows: a page call
// goes through the router and reaches the body and its data. Subclasses choose the capture layer and
// may register states before the set-up (the first registration of a name is kept).

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>

#include "vq/app_core/reading_stats_for_testing.h"
#include "vq/app_shell/account_wiring.h"
#include "vq/app_shell/app_commands.h"
#include "vq/app_shell/app_states.h"
#include "vq/app_shell/audio_wiring.h"
#include "vq/app_shell/follow_wiring.h"
#include "vq/app_shell/library_wiring.h"
#include "vq/app_shell/proposal_wiring.h"
#include "vq/app_shell/reader_wiring.h"
#include "vq/app_shell/rehearsal_wiring.h"
#include "vq/app_shell/router.h"
#include "vq/app_shell/setup.h"
#include "vq/core/audio_commands.h"
#include "vq/core/voice_gate.h"
#include "vq/desktop/desktop_commands.h"
#include "vq/desktop/init.h"
#include "vq/platform/fake_capture_layer.h"
#include "vq/platform/fake_credential_store.h"
#include "vq/platform/fake_opener.h"
#include "vq/platform/fake_shell.h"
#include "vq/testing/scoped_environment.h"
#include "vq/testing/temp_folder.h"

namespace vq::app {

// The windows' event bus over the FakeShell, which records what each window receives; a test may
// wait for the events of the program's threads.
class ShellEventsForTesting final : public EventSink {
 public:
  explicit ShellEventsForTesting(platform::FakeShell& shell) : shell_(shell) {}
  void emit_to(std::string_view label, std::string_view event,
               const nlohmann::ordered_json& payload) override {
    {
      std::lock_guard lock(mutex_);
      shell_.emit_to(label, event, payload);
    }
    changed_.notify_all();
  }
  void emit_all(std::string_view event, const nlohmann::ordered_json& payload) override {
    {
      std::lock_guard lock(mutex_);
      shell_.emit_all(event, payload);
    }
    changed_.notify_all();
  }
  // Waits until `done` holds for what window `label` received. The bound only keeps a broken chain
  // of real components from hanging the suite; nothing is asserted about the time taken.
  bool wait_for(std::string_view label,
                const std::function<bool(const std::vector<platform::FakeShell::Emitted>&)>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return done(shell_.received_by(label)); });
  }

 private:
  platform::FakeShell& shell_;
  std::mutex mutex_;
  std::condition_variable changed_;
};

class ProgramFixtureForTesting : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    if (!velmora_desktop::initialized())
      velmora_desktop::init(velmora_desktop::product_config(nullptr, nullptr));
    ASSERT_FALSE(home_.empty());
    environment_.set_home(home_);
    // The run routine registers these before the set-up runs.
    audio_ = std::make_shared<vq::AudioState>(capture_layer(), default_voice_engines(), audio_clock());
    states_->manage(states::kAudio, audio_);
    states_->manage(states::kFollow, follow_);
    states_->manage(states::kReader, std::make_shared<ReaderStateCell>());
    before_setup();
    SetupServices services = default_setup_services({});
    services.install_crash_log = [](const fs::path&) {};
    auto credentials = std::make_shared<platform::FakeCredentialStore>();
    services.make_credential_store = [credentials] { return credentials; };
    services.events = &events_;
    services.clock = &clock_;
    services.workers = &workers_;
    ASSERT_TRUE(setup_app(*states_, services));
    wire_reader_signal_commands(app_, events_, follow_restart_sender(*follow_));
    wire_proposal_commands(app_);
    wire_library_commands(app_, opener_, picker_);
    wire_reader_commands(app_, shell_, events_, calendar_);
    wire_audio_commands(app_, audio_, events_, follow_gate_sender(*follow_));
    wire_follow_commands(app_, events_, clock_, follow_workers_);
    wire_rehearsal_commands(app_);
    wire_account_commands(desktop_, browser_, [this] { return std::optional<fs::path>(home_); });
  }
  void TearDown() override {
    // As the program's exit: the session and the capture end, and the last worker finishes.
    stop_follow_session(*follow_, *audio_->sink_slot);
    (void)vq::audio_stop(*audio_, CommandArgs("audio_stop", json::Value::object()));
    EXPECT_TRUE(follow_workers_.wait_idle(std::chrono::seconds(60)));
  }

  virtual std::shared_ptr<platform::CaptureLayer> capture_layer() {
    return std::make_shared<platform::FakeCaptureLayer>();
  }
  virtual const Clock& audio_clock() { return clock_; }
  virtual void before_setup() {}

  CommandResult call(std::string name, std::string payload, std::string window = "main") {
    std::optional<CommandResult> answer;
    desktop::Invoke invoke;
    invoke.command = std::move(name);
    invoke.payload = json::parse(payload).value();
    invoke.window_label = std::move(window);
    invoke.states = states_;
    invoke.reply = [&](const CommandResult& r) { answer = r; };
    router_.dispatch_page_call(std::move(invoke));
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(Error("no answer"));
  }

  struct NoBrowser final : account::BrowserLauncher {
    Result<void> open(std::string_view, const std::string&) override { return Error("no browser here"); }
  };

  testing::TempFolder home_folder_{"vq-program"};
  const std::filesystem::path home_ = home_folder_.path();
  testing::ScopedEnvironment environment_;
  std::shared_ptr<desktop::StateRegistry> states_ = std::make_shared<desktop::StateRegistry>();
  platform::FakeShell shell_;
  ShellEventsForTesting events_{shell_};
  std::shared_ptr<FollowState> follow_ = std::make_shared<FollowState>();
  desktop::CommandTable desktop_ = desktop::make_desktop_commands([](auto f) { f(); }, {});
  desktop::CommandTable app_ = make_app_commands([](auto f) { f(); });
  Router router_{desktop_, app_};
  platform::FakeOpener opener_;
  platform::FakeFolderPicker picker_;
  ManualClock clock_;
  TaskPool workers_{"program-test", 1};
  NoBrowser browser_;
  FixedCalendar calendar_;
  std::shared_ptr<vq::AudioState> audio_;
  FollowWorkers follow_workers_;
};

}  // namespace vq::app
