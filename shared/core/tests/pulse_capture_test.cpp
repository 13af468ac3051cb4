// End to end over the real PulseAudio server that scripts/test starts: a null sink "vq_test_sink"
// whose monitor is the default source. Speech synthesised by espeak-ng is played into the sink
// while the real chain (WebRTC filter, Silero predictor) captures its monitor.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>

#include "vq/core/audio_commands.h"
#include "vq/platform/test_sink_lock_for_testing.h"
#include "vq/testing/recording_event_sink.h"
#include "vq/testing/speech_for_testing.h"
#include "vq/testing/temp_folder.h"

namespace vq {
namespace {

// The real server may take longer than the program's 5 s to start a stream on a loaded test
// machine; what these tests check does not depend on that wait.
std::unique_ptr<AudioState> live_audio_state(std::shared_ptr<platform::CaptureLayer> layer) {
  auto state = std::make_unique<AudioState>(std::move(layer), default_voice_engines(), system_clock());
  state->start_timeout = std::chrono::seconds(30);
  return state;
}

class PulseCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    layer_ = platform::make_pulse_capture_layer("velmora-quilex-tests");
    if (!layer_->list_devices() && std::getenv("VQ_SESSION_DIR") == nullptr)
      GTEST_SKIP() << "no PulseAudio server; run through scripts/test";
  }
  CommandResult call(std::string_view name, std::string_view payload_text) {
    auto payload = json::parse(payload_text);
    EXPECT_TRUE(payload);
    CommandArgs args(name, *payload);
    if (name == "audio_devices") return audio_devices(*state_, args);
    if (name == "audio_start") return audio_start(*state_, windows_, nullptr, args);
    return audio_stop(*state_, args);
  }

  std::shared_ptr<platform::CaptureLayer> layer_;
  testing::RecordingEventSink windows_;
  std::unique_ptr<AudioState> state_;  // goes first: its capture emits into windows_
};

TEST_F(PulseCaptureTest, DevicesListTheTestSinkMonitorAsDefault) {
  state_ = live_audio_state(layer_);
  auto first = call("audio_devices", "{}");
  ASSERT_TRUE(first) << first.error().message;
  bool found = false;
  for (const auto& d : *first) {
    if (d["id"] == "pulse:vq_test_sink.monitor") {
      found = true;
      EXPECT_TRUE(d["isDefault"].get<bool>());
    } else {
      EXPECT_FALSE(d["isDefault"].get<bool>());
    }
  }
  EXPECT_TRUE(found) << first->dump();
  EXPECT_EQ(*call("audio_devices", "{}"), *first);  // stable ids
}

TEST_F(PulseCaptureTest, SpeechPlayedIntoTheSinkOpensAndClosesTheGate) {
  platform::TestSinkLockForTesting sink_lock;
  // Speech with 1.5 s of silence before and 2.5 s after, at the sink's own rate.
  auto speech = testing::speech_for_testing("Please welcome our speaker for this evening", "en", 48'000);
  ASSERT_GT(speech.size(), 48'000u);
  testing::TempFolder folder("vq-pulse");
  ASSERT_FALSE(folder.path().empty());
  const std::string dir = folder.path().string();
  ASSERT_TRUE(testing::run_for_testing({"espeak-ng", "-v", "en", "-s", "150", "-w", dir + "/speech.wav",
                                        "Please welcome our speaker for this evening"}));
  ASSERT_TRUE(testing::run_for_testing(
      {"sox", dir + "/speech.wav", "-r", "48000", dir + "/padded.wav", "gain", "-3", "pad", "1.5", "2.5"}));

  setenv("VELMORA_QUILEX_DIAG", "1", 1);
  state_ = live_audio_state(layer_);
  ASSERT_TRUE(call("audio_start", R"({"deviceId":"pulse:vq_test_sink.monitor"})"));
  ::testing::internal::CaptureStderr();
  bool played = testing::run_for_testing({"paplay", "--device=vq_test_sink", dir + "/padded.wav"});
  bool closed = windows_.wait_for([](const auto& e) {
    for (auto it = e.rbegin(); it != e.rend(); ++it)
      if (it->event == "speech-gate") return it->payload["speaking"] == false;
    return false;
  });
  auto stop_began = std::chrono::steady_clock::now();
  auto stopped = call("audio_stop", "{}");
  auto stop_took = std::chrono::steady_clock::now() - stop_began;
  std::string diag = ::testing::internal::GetCapturedStderr();
  unsetenv("VELMORA_QUILEX_DIAG");
  ASSERT_TRUE(played);
  ASSERT_TRUE(closed);
  EXPECT_EQ(stopped ? stopped->dump() : stopped.error().message, "null");
  // Stopping waits one 50 ms receive at most plus the stream's release; a generous bound.
  EXPECT_LT(stop_took, std::chrono::seconds(2));

  // Gate changes, in 48 kHz samples since capture began, from the diagnostics lines.
  std::vector<std::pair<bool, uint64_t>> gates;
  std::regex line(R"(\[audio\] gate speaking=(true|false) at_sample=(\d+))");
  for (std::sregex_iterator it(diag.begin(), diag.end(), line), end; it != end; ++it)
    gates.emplace_back((*it)[1] == "true", std::stoull((*it)[2]));
  ASSERT_GE(gates.size(), 2u) << diag;
  EXPECT_TRUE(gates.front().first);
  EXPECT_FALSE(gates.back().first);
  // From the first start to the last stop: the speech itself plus the 400 ms silence time, give or
  // take the quiet ends of the synthesised words.
  double span_s = static_cast<double>(gates.back().second - gates.front().second) / 48'000.0;
  double speech_s = static_cast<double>(speech.size()) / 48'000.0;
  EXPECT_GT(span_s, speech_s - 0.5) << diag;
  EXPECT_LT(span_s, speech_s + 1.0) << diag;

  // The windows saw the same changes, and levels during and outside the speech.
  size_t reader_gates = 0;
  float loudest = -200.0f;
  size_t levels = 0;
  for (const auto& e : windows_.emitted()) {
    if (e.event == "speech-gate") {
      EXPECT_EQ(e.target, "reader");
      ++reader_gates;
    }
    if (e.event == "audio-level") {
      EXPECT_EQ(e.target, "main");
      ++levels;
      if (!e.payload["dbfs"].is_null()) loudest = std::max(loudest, e.payload["dbfs"].get<float>());
      EXPECT_EQ(e.payload["dropped"], 0);
    }
  }
  EXPECT_EQ(reader_gates, gates.size());
  EXPECT_GT(levels, 10u);
  EXPECT_GT(loudest, -40.0f);
}

}  // namespace
}  // namespace vq
