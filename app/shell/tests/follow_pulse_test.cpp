// A voice-guided reading over the real PulseAudio server that scripts/test starts (a null sink
// "vq_test_sink" whose monitor is the default source): espeak-ng reads the script into the sink,
// the real capture, filter and voice predictor drive the follow session through audio_start and
// follow_start. The recogniser is a stand-in that turns voiced audio into the script's words in
// order, about one word per 250 ms of voiced frames, so the whole path from the microphone to the
// stored rehearsal and its coaching report runs for real.

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstdlib>

#include "vq/app_core/follow_commands.h"
#include "vq/app_core/rehearsal_commands.h"
#include "vq/app_core/rehearsal_schema_for_testing.h"
#include "vq/core/audio_commands.h"
#include "vq/core/words.h"
#include "vq/platform/test_sink_lock_for_testing.h"
#include "vq/testing/recording_event_sink.h"
#include "vq/testing/speech_for_testing.h"
#include "vq/testing/temp_folder.h"

namespace vq::app {
namespace {

using Json = nlohmann::ordered_json;
using Emitted = testing::RecordingEventSink::Emitted;

const char* kScript = "Good evening everyone and welcome to our annual meeting of readers";

class VoicedFramesRecognizer final : public SpeechRecognizer {
 public:
  std::optional<std::string> transcribe(std::span<const float> samples) override {
    size_t voiced = 0;
    for (size_t at = 0; at + 160 <= samples.size(); at += 160) {
      double energy = 0;
      for (size_t i = at; i < at + 160; ++i) energy += static_cast<double>(samples[i]) * samples[i];
      if (std::sqrt(energy / 160) > 0.01) ++voiced;
    }
    const auto words = split_words(kScript);
    std::string text;
    for (size_t i = 0; i < std::min(words.size(), voiced / 25); ++i) text += words[i] + " ";
    return text;
  }
};

bool has_event(const std::vector<Emitted>& e, const std::string& name) {
  return std::any_of(e.begin(), e.end(), [&](const Emitted& x) { return x.event == name; });
}

TEST(FollowPulse, SpokenScriptMovesTheReaderAndBecomesARehearsal) {
  platform::TestSinkLockForTesting sink_lock;
  auto layer = platform::make_pulse_capture_layer("velmora-quilex-tests");
  if (!layer->list_devices() && std::getenv("VQ_SESSION_DIR") == nullptr)
    GTEST_SKIP() << "no PulseAudio server; run through scripts/test";

  testing::TempFolder folder("vq-follow");
  ASSERT_FALSE(folder.path().empty());
  const std::string dir = folder.path().string();
  ASSERT_TRUE(
      testing::run_for_testing({"espeak-ng", "-v", "en", "-s", "150", "-w", dir + "/speech.wav", kScript}));
  ASSERT_TRUE(testing::run_for_testing(
      {"sox", dir + "/speech.wav", "-r", "48000", dir + "/padded.wav", "gain", "-3", "pad", "1.5", "2.5"}));

  testing::RecordingEventSink windows;
  ReaderStateCell reader;
  (void)reader.with([](ReaderState& r) {
    r.script = kScript;
    r.start_reading(system_clock().monotonic());
  });
  SqlitePtr db = open_rehearsal_database_for_testing();
  std::mutex db_mutex;
  LibraryAccess library;
  library.current_user = [] { return std::optional<std::string>("u1"); };
  library.with_connection = [&](const std::function<CommandResult(sqlite3*)>& step) {
    std::lock_guard lock(db_mutex);
    return step(db.get());
  };
  AudioState audio(layer, default_voice_engines(), system_clock());
  audio.start_timeout = std::chrono::seconds(30);  // a loaded test machine starts streams slowly
  FollowState follow;

  std::mutex done_mutex;
  std::condition_variable done_cv;
  bool worker_started = false;
  bool worker_done = false;
  FollowCommandServices s{
      FollowServices{windows, reader, library, audio.sink_slot, follow, system_clock()}, {}, {}};
  // On every exit, a failed assertion included: the worker and the capture use everything above.
  struct Teardown {
    std::function<void()> run;
    ~Teardown() { run(); }
  } teardown{[&] {
    (void)follow_stop(s, CommandArgs("follow_stop", json::Value::object()));
    (void)audio_stop(audio, CommandArgs("audio_stop", json::Value::object()));
    std::unique_lock lock(done_mutex);
    done_cv.wait_for(lock, std::chrono::seconds(30), [&] { return worker_done || !worker_started; });
  }};
  s.find_model = [](std::string_view) -> Result<RecognizerOpener> {
    return RecognizerOpener([]() -> Result<std::unique_ptr<SpeechRecognizer>> {
      return std::unique_ptr<SpeechRecognizer>(new VoicedFramesRecognizer);
    });
  };
  s.start_thread = [&](std::function<void()> body) {
    bool started = start_follow_thread([&, body = std::move(body)] {
      body();
      std::lock_guard lock(done_mutex);
      worker_done = true;
      done_cv.notify_all();
    });
    std::lock_guard lock(done_mutex);
    worker_started = started;
    return started;
  };

  auto call = [](auto f, auto& state, std::string_view name, std::string_view payload) {
    auto parsed = json::parse(payload);
    EXPECT_TRUE(parsed);
    return f(state, CommandArgs(name, *parsed));
  };
  auto started =
      audio_start(audio, windows, follow_gate_sender(follow),
                  CommandArgs("audio_start", *json::parse(R"({"deviceId":"pulse:vq_test_sink.monitor"})")));
  ASSERT_TRUE(started) << started.error().message;
  auto following = call(follow_start, s, "follow_start", R"({"modelId":"stand-in"})");
  ASSERT_TRUE(following) << following.error().message;

  bool played = testing::run_for_testing({"paplay", "--device=vq_test_sink", dir + "/padded.wav"});
  bool closed = windows.wait_for([](const auto& e) {
    for (auto it = e.rbegin(); it != e.rend(); ++it) {
      if (it->event == "speech-follow") return it->payload["state"] == "silent";
      if (it->event == "speech-gate") return false;
    }
    return false;
  });
  ASSERT_TRUE(call(follow_stop, s, "follow_stop", "{}"));
  EXPECT_TRUE(audio_stop(audio, CommandArgs("audio_stop", *json::parse("{}"))));
  {
    std::unique_lock lock(done_mutex);
    EXPECT_TRUE(done_cv.wait_for(lock, std::chrono::seconds(30), [&] { return worker_done; }));
  }
  ASSERT_TRUE(played);
  ASSERT_TRUE(closed);

  // The reader saw the gate open before the first follow report, positions that never go back, and
  // the gate's close followed by a silent report.
  std::vector<Emitted> to_reader;
  for (const auto& e : windows.emitted())
    if (e.target == "reader" && (e.event == "speech-gate" || e.event == "speech-follow"))
      to_reader.push_back(e);
  ASSERT_GE(to_reader.size(), 3u);
  EXPECT_EQ(to_reader.front().event, "speech-gate");
  EXPECT_EQ(to_reader.front().payload["speaking"], true);
  uint64_t last_position = 0;
  for (const auto& e : to_reader) {
    if (e.event != "speech-follow") continue;
    EXPECT_GE(e.payload["position"].get<uint64_t>(), last_position);
    last_position = e.payload["position"].get<uint64_t>();
  }
  EXPECT_GT(last_position, 3u);
  EXPECT_FALSE(has_event(windows.emitted(), "follow-failed"));

  // The reading was stored with its words and timing marks, and has a coaching report.
  int64_t id = 0;
  for (const auto& e : windows.emitted())
    if (e.event == "rehearsal-saved") id = e.payload.get<int64_t>();
  ASSERT_GT(id, 0);
  auto row = read_rehearsal_row(db.get(), "u1", id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->text.substr(0, 12), "good evening");
  EXPECT_NE(row->marks, "[]");
  RehearsalServices rs{library, {}};
  auto report = rehearsal_feedback(
      rs, CommandArgs("rehearsal_feedback", *json::parse("{\"id\":" + std::to_string(id) + "}")));
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ((*report)["timed"], true);
  EXPECT_EQ((*report)["script"], "unknown");
  EXPECT_GT((*report)["words"].get<uint64_t>(), 3u);
}

}  // namespace
}  // namespace vq::app
