/*
 * Runs the audio commands from JSON arguments to a JSON answer or an error text, over a fake
 * capture layer and a clock moved by hand. The commands share one AudioState, whose slot holds the
 * running capture, and events from that capture go to the windows sink and the follow gate.
 * Several tests hold up the opening of a device, because a capture thread can go on after its
 * command has answered and even after the state is gone. The relay tests skip the commands and
 * feed events straight into the forwarding sink.
 */
#include "vq/core/audio_commands.h"

#include <gtest/gtest.h>

#include <future>

#include "capture_fakes_for_testing.h"
#include "voice_fakes_for_testing.h"
#include "vq/platform/fake_capture_layer.h"
#include "vq/testing/recording_event_sink.h"

namespace vq {
namespace {

using platform::CaptureDevice;
using platform::FakeCaptureLayer;
using platform::SampleFormat;
using platform::StreamConfig;
using testing::RecordingEventSink;

// Members are built in declaration order, so the layer and the clock have to stand before the
// state, whose constructor takes both.
struct CommandFixture {
  CommandFixture()
      : layer(std::make_shared<FakeCaptureLayer>()), state(layer, testing::loudness_engines(), clock) {
    // The default is the second device, so a test can tell "the default was used" from "the first
    // was taken". The third has no id.
    layer->set_devices(
        {{CaptureDevice{"a", "dev-a", "Device A", true}, StreamConfig{48'000, 1, SampleFormat::kF32}},
         {CaptureDevice{"b", "dev-b", "Device B", true}, StreamConfig{16'000, 2, SampleFormat::kI16}},
         {CaptureDevice{"x", std::nullopt, "Unreadable", true}, StreamConfig{}}},
        "b");
  }
  // A name that matches none of the four falls through to audio_set_voice. The payload text must
  // be valid JSON, as it is dereferenced right after the check.
  CommandResult call(std::string_view name, std::string_view payload_text) {
    auto payload = json::parse(payload_text);
    EXPECT_TRUE(payload);
    CommandArgs args(name, *payload);
    if (name == "audio_devices") return audio_devices(state, args);
    if (name == "audio_start") return audio_start(state, windows, follow, args);
    if (name == "audio_stop") return audio_stop(state, args);
    if (name == "audio_switch") return audio_switch(state, windows, follow, args);
    return audio_set_voice(state, args);
  }
  // Folds success and failure into one string. A string answer keeps its JSON quotes and an error
  // message has none, so the two cannot be mistaken for each other; a success without a value
  // reads as null.
  static std::string text(const CommandResult& r) { return r ? r->dump() : r.error().message; }

  ManualClock clock;
  std::shared_ptr<FakeCaptureLayer> layer;
  RecordingEventSink windows;
  std::vector<bool> follow_gates;
  FollowGateSender follow = [this](bool speaking) { follow_gates.push_back(speaking); };
  AudioState state;  // goes first: its captures use the members above
};

TEST(AudioCommandsTest, DevicesListInputsWithTheirIds) {
  CommandFixture f;
  // An id is the host name, a colon and the device's own id, so "dev-a" becomes "pulse:dev-a". The
  // device without an id is left out, and isDefault follows the layer's default handle "b".
  EXPECT_EQ(CommandFixture::text(f.call("audio_devices", "{}")),
            R"([{"id":"pulse:dev-a","name":"Device A","isDefault":false},)"
            R"({"id":"pulse:dev-b","name":"Device B","isDefault":true}])");
  f.layer->fail_listing("The requested audio host is not available.");
  EXPECT_EQ(CommandFixture::text(f.call("audio_devices", "{}")),
            "The requested audio host is not available.");
}

// A sound server whose listing throws: the command answers the one catch-all text.
class ThrowingLayer final : public platform::CaptureLayer {
 public:
  std::string_view host_name() const override { return "pulse"; }
  Result<std::vector<CaptureDevice>> list_devices() override { throw std::bad_alloc(); }
  std::optional<CaptureDevice> default_input_device() override { return std::nullopt; }
  Result<StreamConfig> default_input_config(const CaptureDevice&) override { throw std::bad_alloc(); }
  Result<std::unique_ptr<platform::InputStream>> build_input_stream(const CaptureDevice&, const StreamConfig&,
                                                                    platform::CaptureDataCallback,
                                                                    platform::CaptureErrorCallback) override {
    throw std::bad_alloc();
  }
};

TEST(AudioCommandsTest, AThrownFailureAnswersInternalError) {
  ManualClock clock;
  AudioState state(std::make_shared<ThrowingLayer>(), testing::loudness_engines(), clock);
  auto payload = *json::parse("{}");
  // The exception has to be turned into an error result inside the command; if it escaped, the
  // checks below would not be reached.
  auto answer = audio_devices(state, CommandArgs("audio_devices", payload));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "internal error");
}

// The steps build on each other in one fixture: what runs after one call is the starting point of
// the next.
TEST(AudioCommandsTest, StartStopAndSwitch) {
  CommandFixture f;
  EXPECT_EQ(CommandFixture::text(f.call("audio_stop", "{}")), "null");
  // A null id means the default device.
  EXPECT_EQ(CommandFixture::text(f.call("audio_start", R"({"deviceId":null})")),
            R"("Device B: 16000 Hz, 2 ch")");
  // The second start is refused before it opens anything, which is why "b" is still the last
  // handle opened.
  EXPECT_EQ(CommandFixture::text(f.call("audio_start", R"({"deviceId":"pulse:dev-a"})")),
            "audio already running");
  EXPECT_EQ(f.layer->last_opened_handle(), "b");

  // A device that is not there: the previous one runs again on a new stream.
  EXPECT_EQ(
      CommandFixture::text(f.call("audio_switch", R"({"deviceId":"pulse:gone","previousId":"pulse:dev-b"})")),
      "device not found");
  EXPECT_TRUE(f.layer->wait_for_stream(true));
  // One stream came from the first start and one from the fallback; the missing device never got
  // as far as a stream.
  EXPECT_EQ(f.layer->n_streams_built(), 2u);
  EXPECT_EQ(f.layer->last_opened_handle(), "b");

  auto switched = f.call("audio_switch", R"({"deviceId":"pulse:dev-a","previousId":"pulse:dev-b"})");
  ASSERT_TRUE(switched) << switched.error().message;
  EXPECT_EQ((*switched)["info"], "Device A: 48000 Hz, 1 ch");
  EXPECT_EQ((*switched)["gapMs"], 0.0);  // the manual clock did not move
  EXPECT_EQ(f.layer->last_opened_handle(), "a");

  // Both devices fail: the new device's error, and nothing runs.
  EXPECT_EQ(CommandFixture::text(f.call("audio_switch", R"({"deviceId":"pulse:gone","previousId":"bad"})")),
            "device not found");
  EXPECT_TRUE(f.layer->wait_for_no_stream());
  EXPECT_EQ(CommandFixture::text(f.call("audio_stop", "{}")), "null");

  // While idle a switch simply starts.
  EXPECT_TRUE(f.call("audio_switch", R"({"deviceId":"pulse:dev-a","previousId":null})"));
  EXPECT_EQ(CommandFixture::text(f.call("audio_stop", "{}")), "null");
  EXPECT_EQ(CommandFixture::text(f.call("audio_stop", "{}")), "null");
  EXPECT_FALSE(f.layer->has_stream());

  // A wrong JSON type is reported with the argument, the command and the value found.
  EXPECT_EQ(
      CommandFixture::text(f.call("audio_start", R"({"deviceId":5})")),
      "invalid args `deviceId` for command `audio_start`: invalid type: integer `5`, expected a string");
}

TEST(AudioCommandsTest, SlowDeviceDoesNotStartAndIsReleasedLater) {
  CommandFixture f;
  // With no time to wait and the opening held, the command is certain to give up before the thread
  // can report. The hold must be set before the start.
  f.state.start_timeout = std::chrono::milliseconds(0);
  f.layer->hold_opening(true);
  EXPECT_EQ(CommandFixture::text(f.call("audio_start", "{}")), "audio thread did not start");
  f.layer->hold_opening(false);
  // The late thread opens, sees its stop flag and releases the device.
  EXPECT_TRUE(f.layer->wait_for_released(1));
  // One stream built shows that the late thread did get its device before letting it go.
  EXPECT_EQ(f.layer->n_streams_built(), 1u);
  f.state.start_timeout = kAudioStartTimeout;
  EXPECT_TRUE(f.call("audio_start", "{}"));  // the slot stayed empty
  EXPECT_EQ(CommandFixture::text(f.call("audio_stop", "{}")), "null");
}

TEST(AudioCommandsTest, StateWaitsForACaptureGivenUpAtItsStart) {
  // The late thread still opens its device and uses the clock, the layer and the windows.
  ManualClock clock;
  auto layer = std::make_shared<FakeCaptureLayer>();
  layer->set_devices({{CaptureDevice{"a", "dev-a", "Device A", true}}}, "a");
  RecordingEventSink windows;
  // Held by pointer so that the test chooses the moment of destruction.
  auto state = std::make_unique<AudioState>(layer, testing::loudness_engines(), clock);
  state->start_timeout = std::chrono::milliseconds(0);
  layer->hold_opening(true);
  auto started = audio_start(*state, windows, nullptr, CommandArgs("audio_start", json::Value::object()));
  EXPECT_EQ(CommandFixture::text(started), "audio thread did not start");
  // The opening is let go before the state is destroyed, so the thread being waited for can
  // finish.
  layer->hold_opening(false);
  state.reset();
  // There is no waiting call here on purpose: both checks hold at once only if the destructor
  // returned after the late thread had opened and released its device.
  EXPECT_EQ(layer->n_streams_built(), 1u);
  EXPECT_FALSE(layer->has_stream());
}

TEST(AudioCommandsTest, ACaptureStillOpeningItsDeviceIsLetGoAtTheEnd) {
  // The late thread outlives its state, its clock and its windows: it is cut off from all three.
  auto layer = std::make_shared<FakeCaptureLayer>();
  layer->set_devices({{CaptureDevice{"a", "dev-a", "Device A", true}}}, "a");
  // The clock and the windows are held by pointer so they can be destroyed while the thread is
  // still stuck in its opening.
  auto clock = std::make_unique<ManualClock>();
  auto windows = std::make_unique<RecordingEventSink>();
  auto state = std::make_unique<AudioState>(layer, testing::loudness_engines(), *clock);
  state->start_timeout = std::chrono::milliseconds(0);
  layer->hold_opening(true);
  auto started = audio_start(*state, *windows, nullptr, CommandArgs("audio_start", json::Value::object()));
  EXPECT_EQ(CommandFixture::text(started), "audio thread did not start");
  // The opening is still held, so the destructor cannot wait for the thread to finish and has to
  // return without it. Running it on another thread lets the test put a limit of 30 seconds on
  // that.
  auto ended = std::async(std::launch::async, [&state] { state.reset(); });
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // These two may go only once the state is gone, because its destruction is what cuts the thread
  // off from them.
  windows.reset();
  clock.reset();
  layer->hold_opening(false);
  // The device it opened late is released again, with nothing sent anywhere.
  EXPECT_TRUE(layer->wait_for_released(1));
}

TEST(AudioCommandsTest, PoisonedSlot) {
  CommandFixture f;
  f.state.thread_slot.poison_for_testing();
  // These three commands take the slot's lock. A poisoned slot must be reported as such, not taken
  // for an empty one, which audio_stop would answer with null.
  for (auto name : {"audio_start", "audio_stop", "audio_switch"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(CommandFixture::text(f.call(name, "{}")), "poisoned lock: another task failed inside");
  }
}

TEST(AudioCommandsTest, SetVoiceChecksThenStores) {
  struct Row {
    const char* settings;
    std::string expected;
  };
  // The rows stand on both sides of each limit: 0 to 100 for sensitivity and 200 to 2000 for
  // silenceMs, ends included. 101 still fits a u8 and reaches the range check, while 256 does not
  // fit and already fails as the arguments are read.
  const Row rows[] = {
      {R"({"denoise":false,"sensitivity":101,"silenceMs":100})", "sensitivity out of range"},
      {R"({"denoise":false,"sensitivity":100,"silenceMs":199})", "silence_ms out of range"},
      {R"({"denoise":false,"sensitivity":100,"silenceMs":2001})", "silence_ms out of range"},
      {R"({"denoise":false,"sensitivity":100,"silenceMs":200})", "null"},
      {R"({"denoise":true,"sensitivity":0,"silenceMs":2000})", "null"},
      {R"({"denoise":true,"sensitivity":256,"silenceMs":400})",
       "invalid args `settings` for command `audio_set_voice`: invalid value: integer `256`, expected u8"},
      {R"({"denoise":true,"sensitivity":50})",
       "invalid args `settings` for command `audio_set_voice`: missing field `silenceMs`"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.settings);
    // A new fixture for each row, so that settings stored by an earlier row cannot pass for
    // untouched defaults.
    CommandFixture f;
    auto result = f.call("audio_set_voice", std::string(R"({"settings":)") + r.settings + "}");
    EXPECT_EQ(CommandFixture::text(result), r.expected);
    auto live = f.state.live_settings->snapshot();
    if (result) {
      auto parsed = read_voice_settings(*json::parse(r.settings));
      EXPECT_EQ(live, *parsed);
    } else {
      EXPECT_EQ(live, VoiceSettings{});  // untouched
    }
  }
  // Without the settings key, the text about the missing key is wrapped in the usual "invalid
  // args" text.
  EXPECT_EQ(
      CommandFixture().call("audio_set_voice", "{}").error().message,
      "invalid args `settings` for command `audio_set_voice`: command audio_set_voice missing required key "
      "settings");
}

TEST(AudioRelayTest, EventsReachTheirWindows) {
  struct Row {
    const char* name;
    AudioEvent event;
    std::vector<std::string> expected;  // "target event payload"
  };
  // The order of the windows is part of the expectation: a gate event goes to the reader first, a
  // level to main alone. JSON has no infinity or NaN, so both become a null dbfs. The sample
  // position of a gate event is not sent.
  const Row rows[] = {
      {"gate",
       GateEvent{true, 96000},
       {R"(reader speech-gate {"speaking":true})", R"(main audio-gate {"speaking":true})"}},
      {"no sound", NoSoundEvent{true}, {"main audio-no-sound true", "reader audio-no-sound true"}},
      {"level",
       LevelEvent{true, -42.5f, 3},
       {R"(main audio-level {"dbfs":-42.5,"dropped":3,"speaking":true})"}},
      {"silent level",
       LevelEvent{false, -INFINITY, 0},
       {R"(main audio-level {"dbfs":null,"dropped":0,"speaking":false})"}},
      {"NaN level",
       LevelEvent{false, std::nanf(""), 0},
       {R"(main audio-level {"dbfs":null,"dropped":0,"speaking":false})"}},
      {"failed", FailedEvent{}, {"main audio-failed null", "reader audio-failed null"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    RecordingEventSink windows;
    std::vector<bool> follow;
    auto sink = make_audio_event_sink(
        windows, [&](bool s) { follow.push_back(s); }, false);
    sink->accept(r.event);
    std::vector<std::string> got;
    for (const auto& e : windows.emitted()) got.push_back(e.target + " " + e.event + " " + e.payload.dump());
    EXPECT_EQ(got, r.expected);
    // The follow gate hears of gate events and of nothing else.
    EXPECT_EQ(follow.size(), std::holds_alternative<GateEvent>(r.event) ? 1u : 0u);
  }
}

TEST(AudioRelayTest, DiagnosticsLineOnlyWithTheSwitch) {
  struct Row {
    const char* value;  // null: unset
    std::string expected;
  };
  // Just the exact text "1" turns the line on; "true" and "01" count as off, like an unset
  // variable.
  const Row rows[] = {
      {"1", "[audio] gate speaking=true at_sample=96000\n"}, {"true", ""}, {"01", ""}, {nullptr, ""}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.value ? r.value : "(unset)");
    if (r.value)
      setenv("VELMORA_QUILEX_DIAG", r.value, 1);
    else
      unsetenv("VELMORA_QUILEX_DIAG");
    RecordingEventSink windows;
    // The variable is settled before the sink is made. The gate event below also shows that a null
    // follow sender is accepted.
    auto sink = make_audio_event_sink(windows, nullptr);
    ::testing::internal::CaptureStderr();
    sink->accept(GateEvent{true, 96000});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), r.expected);
  }
  // The environment belongs to the whole process, so a value left behind would reach later tests.
  unsetenv("VELMORA_QUILEX_DIAG");
}

}  // namespace
}  // namespace vq
