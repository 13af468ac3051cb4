// The wired bodies over a registry whose states have the wrong type: the arms only check names, so
// each body must answer "state not managed: {name}" for the first state it cannot use, never reach
// a null state.
#include <gtest/gtest.h>

#include "vq/app_core/follow_commands.h"
#include "vq/app_core/reading_stats_for_testing.h"
#include "vq/app_shell/app_commands.h"
#include "vq/app_shell/app_states.h"
#include "vq/app_shell/audio_wiring.h"
#include "vq/app_shell/follow_wiring.h"
#include "vq/app_shell/reader_wiring.h"
#include "vq/app_shell/rehearsal_wiring.h"
#include "vq/base/event_sink.h"
#include "vq/core/capture_control.h"
#include "vq/core/voice_gate.h"
#include "vq/platform/fake_capture_layer.h"
#include "vq/platform/fake_shell.h"
#include "vq/testing/recording_event_sink.h"

namespace vq::app {
namespace {

// Wires the real command bodies onto one table before each test, then lets each call bring its own
// registry. What varies between calls is therefore only which states have the proper type, not the
// wiring.
class StateLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wire_reader_commands(app_, shell_, events_, calendar_);
    // The gate sender is built from the same FollowState that registry() hands out as the real
    // one.
    wire_audio_commands(app_, audio_, events_, follow_gate_sender(*follow_));
    wire_follow_commands(app_, events_, clock_, workers_);
    wire_rehearsal_commands(app_);
  }

  // Every state the bodies look up, as an int; `real` names get their proper state instead.
  std::shared_ptr<desktop::StateRegistry> registry(const std::vector<std::string>& real) {
    // The proper states must go in first. The second loop offers an int for their names as well,
    // and the rows that expect a lookup to get past ReaderState or FollowState hold only if the
    // first entry under a name wins.
    auto states = std::make_shared<desktop::StateRegistry>();
    for (const std::string& name : real) {
      // Only ReaderState and FollowState have a proper version here; another name in `real` has no
      // effect and still gets the int.
      if (name == "ReaderState") states->manage(states::kReader, std::make_shared<ReaderStateCell>());
      if (name == "FollowState") states->manage(states::kFollow, follow_);
    }
    // The key has the expected name but the type int, so a check by name passes while a typed
    // lookup finds nothing it can use.
    for (const char* name : {"ReaderState", "Library", "AudioState", "FollowState", "ModelsState"})
      states->manage(desktop::StateKey<int>{name}, std::make_shared<int>(0));
    return states;
  }

  CommandResult call(const std::string& name, const std::string& payload,
                     std::shared_ptr<desktop::StateRegistry> states) {
    // Stays empty until the reply runs, so a command that never replies shows up as the error "no
    // answer". The reply captures this local by reference and must therefore run before call
    // returns.
    std::optional<CommandResult> answer;
    desktop::Invoke invoke;
    invoke.command = name;
    invoke.payload = json::parse(payload).value();
    invoke.window_label = "main";
    invoke.states = std::move(states);
    invoke.reply = [&](const CommandResult& r) { answer = r; };
    EXPECT_TRUE(app_.handle(std::move(invoke)));
    return answer.value_or(Error("no answer"));
  }

  platform::FakeShell shell_;
  testing::RecordingEventSink events_;
  // Declared before audio_, whose initialiser takes it; members are built in declaration order.
  ManualClock clock_;
  FixedCalendar calendar_;
  FollowWorkers workers_;
  std::shared_ptr<FollowState> follow_ = std::make_shared<FollowState>();
  std::shared_ptr<vq::AudioState> audio_ = std::make_shared<vq::AudioState>(
      std::make_shared<platform::FakeCaptureLayer>(), default_voice_engines(), clock_);
  // The runner calls each task at once on the calling thread, so work handed to it is finished
  // before handle returns.
  desktop::CommandTable app_ = make_app_commands([](auto f) { f(); });
};

TEST_F(StateLookupTest, WrongTypedStatesAnswerStateNotManaged) {
  struct Row {
    const char* command;
    const char* payload;
    std::vector<std::string> real;
    const char* answer;
  };
  // Rows that repeat a command trace its lookup order: reader_close with nothing real stops at
  // ReaderState, and once that one is real it gets as far as Library. In the same way follow_start
  // and follow_stop need FollowState first and AudioState second.
  const Row rows[] = {
      {"reader_state", "{}", {}, "state not managed: ReaderState"},
      {"reader_close", "{}", {}, "state not managed: ReaderState"},
      {"reader_close", "{}", {"ReaderState"}, "state not managed: Library"},
      {"stats_get", "{}", {}, "state not managed: Library"},
      {"stats_reset", "{}", {}, "state not managed: Library"},
      {"audio_stop", "{}", {}, "state not managed: AudioState"},
      {"follow_start", R"({"modelId":"x"})", {}, "state not managed: FollowState"},
      {"follow_start", R"({"modelId":"x"})", {"FollowState"}, "state not managed: AudioState"},
      {"follow_stop", "{}", {}, "state not managed: FollowState"},
      {"follow_stop", "{}", {"FollowState"}, "state not managed: AudioState"},
      {"rehearsal_list", "{}", {}, "state not managed: Library"},
  };
  for (const Row& row : rows) {
    // The count tells apart rows that share a command, for example "reader_close with 1 real".
    SCOPED_TRACE(std::string(row.command) + " with " + std::to_string(row.real.size()) + " real");
    auto r = call(row.command, row.payload, registry(row.real));
    // Must be an ASSERT: a result that succeeded has no error for the next line to read.
    ASSERT_FALSE(r) << r.value().dump();
    EXPECT_EQ(r.error().message, row.answer);
  }
}

}  // namespace
}  // namespace vq::app
