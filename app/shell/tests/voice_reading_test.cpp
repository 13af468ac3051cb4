// A voice-guided reading through the program's own tables: espeak-ng reads the script into the
// null sink "vq_test_sink" of the PulseAudio server that scripts/test starts, and the real capture,
// noise filter, voice predictor and sherpa-onnx (with the generated tiny model installed as a
// speech model) drive the follow worker started by audio_start and follow_start, called as the page
// calls them. The tiny model hears every loud stretch as the word "word", so the script is made of
// that word.

#include "program_fixture_for_testing.h"
#include "vq/app_shell/app_states.h"
#include "vq/core/encoding.h"
#include "vq/core/model_catalog.h"
#include "vq/platform/test_sink_lock_for_testing.h"
#include "vq/testing/files.h"
#include "vq/testing/speech_for_testing.h"
#include "vq/testing/temp_folder.h"

namespace vq::app {
namespace {

namespace fs = std::filesystem;
using Emitted = platform::FakeShell::Emitted;
using Json = nlohmann::ordered_json;

constexpr const char* kScript = "Word, word, word, word, word, word, word, word, word, word, word, word.";
constexpr const char* kModelId = "tiny-ctc";

class NoModelHost final : public HttpClient {
 public:
  Result<HttpResponse> send(const HttpRequest&) override {
    return unexpected(ErrorCode::kNetwork, "network");
  }
};

class VoiceReading : public ProgramFixtureForTesting {
 protected:
  std::shared_ptr<platform::CaptureLayer> capture_layer() override {
    return platform::make_pulse_capture_layer("velmora-quilex-tests");
  }
  // The capture runs in real time against the real server.
  const Clock& audio_clock() override { return system_clock(); }

  // The tiny model, installed and listed as a live speech model.
  void before_setup() override {
    const fs::path source = VQ_TINY_CTC_MODEL_DIR;
    const std::string model = testing::read_file(source / "model.int8.onnx");
    const std::string tokens = testing::read_file(source / "tokens.txt");
    ModelsConfig config;
    config.models_dir = home_ / "models";
    config.catalog = {CatalogModel{kModelId,
                                   {{"model.int8.onnx", sha256_hex(model), model.size()},
                                    {"tokens.txt", sha256_hex(tokens), tokens.size()}},
                                   "test",
                                   "en",
                                   ModelTier::kLive}};
    const fs::path folder = model_dir(config.models_dir, config.catalog[0]);
    testing::write_file(folder / "model.int8.onnx", model);
    testing::write_file(folder / "tokens.txt", tokens);
    states_->manage(states::kModels, std::make_shared<ModelsState>(config, std::make_unique<NoModelHost>()));
  }
};

std::vector<Emitted> only(const std::vector<Emitted>& all, std::initializer_list<std::string_view> names) {
  std::vector<Emitted> out;
  for (const auto& e : all)
    if (std::find(names.begin(), names.end(), e.event) != names.end()) out.push_back(e);
  return out;
}

TEST_F(VoiceReading, SpokenScriptMovesTheReaderAndBecomesACoachedRehearsal) {
  platform::TestSinkLockForTesting sink_lock;
  if (!audio_->layer->list_devices() && std::getenv("VQ_SESSION_DIR") == nullptr)
    GTEST_SKIP() << "no PulseAudio server; run through scripts/test";
  audio_->start_timeout = std::chrono::seconds(30);  // a loaded test machine starts streams slowly

  testing::TempFolder speech_folder("vq-voice-reading");
  ASSERT_FALSE(speech_folder.path().empty());
  const std::string dir = speech_folder.path().string();
  // Word gaps of 250 ms: each word is its own loud stretch, and the gate (400 ms) stays open.
  ASSERT_TRUE(testing::run_for_testing(
      {"espeak-ng", "-v", "en", "-s", "150", "-g", "25", "-w", dir + "/speech.wav", kScript}));
  ASSERT_TRUE(testing::run_for_testing(
      {"sox", dir + "/speech.wav", "-r", "48000", dir + "/padded.wav", "gain", "-3", "pad", "1.5", "2.5"}));

  ASSERT_TRUE(states_->get(states::kLibrary)->set_user(std::string("u1")));
  auto script_id = call("script_create", Json{{"title", "Drill"}, {"body", kScript}}.dump());
  ASSERT_TRUE(script_id) << script_id.error().message;
  const std::string start_args = Json{{"modelId", kModelId}, {"scriptId", script_id->get<int64_t>()}}.dump();
  // Before the reader holds the script there is nothing to follow.
  auto early = call("follow_start", start_args);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().message, "no_script");
  (void)states_->get(states::kReader)->with([](ReaderState& r) {
    r.script = kScript;
    r.start_reading(system_clock().monotonic());
  });

  auto started = call("audio_start", R"({"deviceId":"pulse:vq_test_sink.monitor"})");
  ASSERT_TRUE(started) << started.error().message;
  auto following = call("follow_start", start_args);
  ASSERT_TRUE(following) << following.error().message;

  const bool played = testing::run_for_testing({"paplay", "--device=vq_test_sink", dir + "/padded.wav"});
  ASSERT_TRUE(played);
  // The gate closed after the speech and the reader was told it is silent again.
  const bool settled = events_.wait_for("reader", [](const std::vector<Emitted>& e) {
    bool closed = false;
    for (const auto& x : e) {
      if (x.event == "speech-gate") closed = x.payload["speaking"] == false;
      if (closed && x.event == "speech-follow" && x.payload["state"] == "silent") return true;
    }
    return false;
  });
  ASSERT_TRUE(settled);
  clock_.advance(std::chrono::seconds(8));

  ASSERT_TRUE(call("follow_stop", "{}"));
  ASSERT_TRUE(follow_workers_.wait_idle(std::chrono::seconds(60)));
  EXPECT_TRUE(call("audio_stop", "{}"));

  // The reader saw the gate open first, then follow reports whose positions never go back.
  const auto to_reader = only(shell_.received_by("reader"), {"speech-gate", "speech-follow"});
  ASSERT_GE(to_reader.size(), 3u);
  EXPECT_EQ(to_reader.front().event, "speech-gate");
  EXPECT_EQ(to_reader.front().payload["speaking"], true);
  uint64_t position = 0;
  bool followed = false;
  for (const auto& e : to_reader) {
    if (e.event != "speech-follow") continue;
    EXPECT_GE(e.payload["position"].get<uint64_t>(), position) << e.payload.dump();
    position = e.payload["position"].get<uint64_t>();
    followed = followed || e.payload["state"] == "following";
  }
  EXPECT_TRUE(followed);
  EXPECT_GE(position, 6u) << "of 12 script words";

  const auto to_main = shell_.received_by("main");
  EXPECT_TRUE(only(to_main, {"follow-failed"}).empty());
  const auto saved = only(to_main, {"rehearsal-saved"});
  ASSERT_EQ(saved.size(), 1u);
  const int64_t id = saved.front().payload.get<int64_t>();
  const std::string id_args = Json{{"id", id}}.dump();

  // The rehearsal holds the decoded words and the time since speech began.
  auto detail = call("rehearsal_get", id_args);
  ASSERT_TRUE(detail) << detail.error().message;
  EXPECT_GE((*detail)["words"].get<uint64_t>(), 3u);
  EXPECT_EQ((*detail)["text"].get<std::string>().substr(0, 9), "word word");
  EXPECT_GT((*detail)["durationSecs"].get<uint64_t>(), 0u);

  // Its coaching report is timed by the stored marks and matched to the unchanged script.
  auto report = call("rehearsal_feedback", id_args);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ((*report)["timed"], true) << report->dump();
  EXPECT_EQ((*report)["script"], "matched") << report->dump();
  auto readings = call("script_readings", Json{{"scriptId", script_id->get<int64_t>()}}.dump());
  ASSERT_TRUE(readings) << readings.error().message;
  ASSERT_EQ(readings->size(), 1u);
  EXPECT_EQ((*readings)[0]["id"], id);
  EXPECT_EQ((*readings)[0]["matched"], true);
}

// The script a reading follows is deleted while it runs and another is created meanwhile: the
// rehearsal stored at the end keeps the deleted script's id, and the new script never takes it, so
// the reading never shows under it. Speech goes straight into the session's sink (no capture): a
// second of noise that the tiny model hears as a word.
TEST_F(VoiceReading, AReadingOfADeletedScriptNeverShowsUnderOneCreatedMeanwhile) {
  ASSERT_TRUE(states_->get(states::kLibrary)->set_user(std::string("u1")));
  auto created = call("script_create", Json{{"title", "Drill"}, {"body", kScript}}.dump());
  ASSERT_TRUE(created) << created.error().message;
  const int64_t drill = created->get<int64_t>();
  (void)states_->get(states::kReader)->with([](ReaderState& r) {
    r.script = kScript;
    r.start_reading(system_clock().monotonic());
  });
  auto following = call("follow_start", Json{{"modelId", kModelId}, {"scriptId", drill}}.dump());
  ASSERT_TRUE(following) << following.error().message;

  ASSERT_TRUE(call("script_delete", Json{{"id", drill}}.dump()));
  auto meanwhile =
      call("script_create", Json{{"title", "Other"}, {"body", "Something else entirely."}}.dump());
  ASSERT_TRUE(meanwhile) << meanwhile.error().message;
  const int64_t other = meanwhile->get<int64_t>();
  EXPECT_NE(other, drill);

  auto sink = current_audio_sink(*audio_->sink_slot);
  ASSERT_TRUE(sink);
  const FollowGateSender gate = follow_gate_sender(*follow_);
  gate(true);
  uint32_t noise = 1;
  std::vector<float> chunk(1'600);
  for (int i = 0; i < 15; ++i) {
    for (float& x : chunk) {
      noise = noise * 1'664'525u + 1'013'904'223u;
      x = (static_cast<float>(noise >> 8) / 16'777'216.0f - 0.5f) * 0.6f;
    }
    sink->accept(chunk);
  }
  gate(false);
  sink.reset();  // the worker ends once every sender is gone
  ASSERT_TRUE(call("follow_stop", "{}"));
  ASSERT_TRUE(follow_workers_.wait_idle(std::chrono::seconds(60)));
  ASSERT_EQ(only(shell_.received_by("main"), {"rehearsal-saved"}).size(), 1u);

  auto readings = call("script_readings", Json{{"scriptId", other}}.dump());
  ASSERT_TRUE(readings) << readings.error().message;
  EXPECT_EQ(readings->dump(), "[]");
  auto counts = call("reading_counts", "{}");
  ASSERT_TRUE(counts) << counts.error().message;
  ASSERT_EQ(counts->size(), 1u) << counts->dump();
  EXPECT_EQ((*counts)[0]["scriptId"], drill);
  // Once stored, the rehearsal keeps the id taken.
  auto later = call("script_create", Json{{"title", "Later"}, {"body", "More."}}.dump());
  ASSERT_TRUE(later) << later.error().message;
  EXPECT_NE(later->get<int64_t>(), drill);
}

}  // namespace
}  // namespace vq::app
