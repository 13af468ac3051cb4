// The program's tables with the library, reading, audio and account bodies plugged in, over a store made by
// the real set-up in a temporary HOME: a page call reaches the body and its data.
#include <gtest/gtest.h>

#include <cstdlib>

#include "vq/app_shell/account_wiring.h"
#include "vq/app_shell/app_commands.h"
#include "vq/app_shell/audio_wiring.h"
#include "vq/app_shell/library_wiring.h"
#include "vq/app_shell/reader_wiring.h"
#include "vq/app_shell/router.h"
#include "vq/app_shell/setup.h"
#include "vq/base/random.h"
#include "vq/core/voice_gate.h"
#include "vq/desktop/desktop_commands.h"
#include "vq/desktop/init.h"
#include "vq/platform/fake_capture_layer.h"
#include "vq/platform/fake_credential_store.h"
#include "vq/platform/fake_opener.h"
#include "vq/platform/fake_shell.h"

namespace vq::app {
namespace {
namespace fs = std::filesystem;

class WiringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!velmora_desktop::initialized())
      velmora_desktop::init(velmora_desktop::product_config(nullptr, nullptr));
    home_ = fs::temp_directory_path() / ("vq-wiring-" + random_hex(6).value());
    fs::create_directories(home_);
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / ".local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    SetupServices services = default_setup_services({});
    services.install_crash_log = [](const fs::path&) {};
    auto credentials = std::make_shared<platform::FakeCredentialStore>();
    services.make_credential_store = [credentials] { return credentials; };
    services.events = &events_;
    services.clock = &clock_;
    services.workers = &workers_;
    // The run routine registers the reading state before the set-up runs.
    states_->manage("ReaderState", std::make_shared<ReaderStateCell>());
    ASSERT_TRUE(setup_app(*states_, services));
    wire_library_commands(app_, opener_, picker_);
    wire_reader_commands(app_, shell_, events_, calendar_);
    auto audio = std::make_shared<vq::AudioState>(std::make_shared<platform::FakeCaptureLayer>(),
                                                  default_voice_engines(), clock_);
    states_->manage("AudioState", audio);
    wire_audio_commands(app_, audio, events_, {});
    wire_account_commands(desktop_, browser_, [this] { return std::optional<fs::path>(home_); });
  }
  void TearDown() override { fs::remove_all(home_); }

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

  struct FixedCalendar final : LocalCalendar {
    int64_t today_day() const override { return 20'000; }
  };

  fs::path home_;
  std::shared_ptr<desktop::StateRegistry> states_ = std::make_shared<desktop::StateRegistry>();
  desktop::CommandTable desktop_ = desktop::make_desktop_commands([](auto f) { f(); }, {});
  desktop::CommandTable app_ = make_app_commands([](auto f) { f(); }, {});
  Router router_{desktop_, app_};
  platform::FakeOpener opener_;
  platform::FakeFolderPicker picker_;
  platform::FakeShell shell_;
  RecordingEventSink events_;
  ManualClock clock_;
  TaskPool workers_{"wiring-test", 1};
  NoBrowser browser_;
  FixedCalendar calendar_;
};

TEST_F(WiringTest, PageCallsReachTheLibraryBodies) {
  // Nobody signed in: the library's own answer, not the router's.
  auto signed_out = call("scripts_list", R"({"query":""})");
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().message, "sign_in_required");

  ASSERT_TRUE(states_->get<Library>("Library")->set_user(std::string("u1")));
  auto created = call("script_create", R"({"title":"Talk","body":"Hello there"})");
  ASSERT_TRUE(created) << created.error().message;
  auto listed = call("scripts_list", R"({"query":""})");
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_NE(listed.value().dump().find("Talk"), std::string::npos);

  struct Row {
    const char* name;
    const char* payload;
    const char* window = "main";
  };
  const Row answered[] = {{"prefs_get", "{}"},
                          {"profiles_list", "{}"},
                          {"documents_info", "{}"},
                          {"stats_get", "{}"},
                          {"reader_state", "{}", "reader"},
                          {"monitors", "{}"},
                          {"script_sections", R"({"body":"# A\ntext"})"},
                          {"account_status", "{}"},
                          {"privacy_status", "{}"}};
  for (const Row& row : answered) {
    SCOPED_TRACE(row.name);
    auto r = call(row.name, row.payload, row.window);
    EXPECT_TRUE(r) << r.error().message;
  }
  // The audio bodies reach the state registered under "AudioState".
  auto devices = call("audio_devices", "{}");
  ASSERT_TRUE(devices) << devices.error().message;
  EXPECT_EQ(devices.value().dump(), "[]");
  EXPECT_TRUE(call("audio_stop", "{}"));
}

}  // namespace
}  // namespace vq::app
