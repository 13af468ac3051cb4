/*
 * Tests voice detection from the bottom up: the numbers derived from the settings, the gate that
 * turns per-frame probabilities into speaking changes, then the whole chain fed with 48 kHz
 * samples. The chain works in two frame sizes: 480 samples (10 ms) for the filter and the level,
 * and 768 samples (16 ms), reduced to 256 at 16 kHz, for the predictor and the sink. Samples that
 * do not fill a frame wait for the next chunk, so expected counts depend on what the same object
 * was fed before. Scripted probabilities make the decisions independent of the audio.
 */
#include "vq/core/voice_gate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "voice_fakes_for_testing.h"

namespace vq {
namespace {

using testing::HalvingFilter;
using testing::ScriptedPredictor;

TEST(ActivityGateTest, ParametersFromSettings) {
  struct Row {
    uint8_t sensitivity;
    float threshold;
    uint32_t start_frames;
  };
  // The threshold falls in a straight line from 0.9 to 0.1, so 24 gives 0.9 - 0.8 * 0.24 = 0.708.
  // The start count steps down at 25 and at 50, and the rows sit on both sides of each step.
  const Row rows[] = {{0, 0.9f, 4},         {24, 0.70800006f, 4}, {25, 0.7f, 3},         {49, 0.508f, 3},
                      {50, 0.49999997f, 2}, {75, 0.29999995f, 2}, {100, 0.099999964f, 2}};
  for (const auto& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.sensitivity));
    EXPECT_FLOAT_EQ(gate_threshold(r.sensitivity), r.threshold);
    EXPECT_EQ(gate_start_frames(r.sensitivity), r.start_frames);
  }
  // EXPECT_FLOAT_EQ accepts neighbouring floats and would pass for 0.5 too. The exact value
  // matters because a probability equal to the threshold is not voice.
  EXPECT_EQ(gate_threshold(50), 0.49999997f);  // not exactly 0.5
  EXPECT_EQ(gate_threshold(75), 0.29999995f);
  struct StopRow {
    uint32_t silence_ms;
    uint32_t stop_frames;
  };
  // Silence is rounded up to whole 16 ms frames: 208 / 16 is exactly 13, while 209 needs a 14th.
  for (const auto& r : {StopRow{200, 13}, {208, 13}, {209, 14}, {400, 25}, {1000, 63}, {2000, 125}}) {
    SCOPED_TRACE(r.silence_ms);
    EXPECT_EQ(gate_stop_frames(r.silence_ms), r.stop_frames);
  }
}

TEST(ActivityGateTest, DecisionsFollowFrameCounts) {
  struct Row {
    const char* name;
    uint8_t sensitivity;
    uint32_t silence_ms;
    std::vector<float> probabilities;
    std::vector<int> changes_at;  // frame index of each state change
  };
  const float nan = std::nanf("");
  const float t50 = gate_threshold(50);
  // Frames 0 and 1 start speech. Frames 2 to 25 are quiet, one short of the 25 that 400 ms needs,
  // and the voice at 26 clears that run. Frames 27 to 51 are 25 quiet ones, so speech ends at 51.
  std::vector<float> speak_then_24_quiet = {0.9f, 0.9f};
  speak_then_24_quiet.insert(speak_then_24_quiet.end(), 24, 0.1f);
  speak_then_24_quiet.push_back(0.9f);
  speak_then_24_quiet.insert(speak_then_24_quiet.end(), 25, 0.1f);
  const Row rows[] = {
      {"0.4 restarts the count", 50, 400, {0.6f, 0.4f, 0.6f, 0.6f}, {3}},
      {"sensitivity 24 needs four", 24, 400, {0.9f, 0.9f, 0.9f, 0.9f}, {3}},
      {"sensitivity 25 needs three", 25, 400, {0.9f, 0.9f, 0.9f}, {2}},
      {"sensitivity 49 needs three", 49, 400, {0.9f, 0.9f, 0.9f}, {2}},
      {"equal to threshold is not voice", 50, 400, {t50, t50, t50}, {}},
      {"NaN is not voice", 50, 400, {nan, 0.9f, nan, 0.9f}, {}},
      {"24 quiet keep speaking, 25 end it", 50, 400, speak_then_24_quiet, {1, 51}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ActivityGate gate(std::make_unique<ScriptedPredictor>(
                          std::deque<float>(r.probabilities.begin(), r.probabilities.end())),
                      r.sensitivity, r.silence_ms);
    std::array<float, kFrame16k> frame{};
    std::vector<int> changes;
    bool expected = false;
    for (size_t i = 0; i < r.probabilities.size(); ++i) {
      // The optional holds a value only on a change, so this asks whether a change happened, not
      // which way it went. Changes have to alternate, beginning with true.
      if (auto c = gate.gate_frame(frame)) {
        expected = !expected;
        EXPECT_EQ(*c, expected);
        changes.push_back(static_cast<int>(i));
      }
    }
    EXPECT_EQ(changes, r.changes_at);
  }
}

TEST(ActivityGateTest, ReconfiguringKeepsRunAndState) {
  std::deque<float> script = {0.9f, 0.9f};  // speaking after two frames
  script.insert(script.end(), 20, 0.1f);
  auto predictor = std::make_unique<ScriptedPredictor>(script, 0.1f);
  ActivityGate gate(std::move(predictor), 50, 400);
  std::array<float, kFrame16k> frame{};
  for (int i = 0; i < 22; ++i) gate.gate_frame(frame);
  ASSERT_TRUE(gate.speaking());
  EXPECT_EQ(gate.run(), 20u);
  gate.configure(50, 200);  // 25 stop frames down to 13: the next quiet frame ends speaking
  EXPECT_EQ(gate.run(), 20u);
  // The kept run grows to 21, already past the new limit of 13, so a run has to end speech by
  // reaching or passing the limit, not just by equalling it.
  EXPECT_EQ(gate.gate_frame(frame), std::optional<bool>(false));
  // Right after a change the opposite change needs its full count again.
  EXPECT_EQ(gate.run(), 0u);
}

// A VoiceGate over scripted engines; the filter and predictor stay observable.
struct Chain {
  explicit Chain(VoiceSettings settings = {false, 50, 400}, std::deque<float> script = {},
                 float rest = 0.0f) {
    auto f = std::make_unique<HalvingFilter>();
    auto p = std::make_unique<ScriptedPredictor>(std::move(script), rest);
    // Taken before ownership moves into the gate below; the raw pointers are valid only while the
    // gate keeps its engines.
    filter = f.get();
    predictor = p.get();
    gate = std::make_unique<VoiceGate>(settings, std::move(f), std::move(p));
  }
  std::vector<AudioEvent> run(const std::vector<float>& samples) {
    std::vector<AudioEvent> events;
    gate->process_voice_chunk(samples, events);
    return events;
  }
  HalvingFilter* filter;
  ScriptedPredictor* predictor;
  std::unique_ptr<VoiceGate> gate;
};

TEST(VoiceGateTest, LevelOfLastFrame) {
  std::vector<float> sine(480);
  for (size_t i = 0; i < sine.size(); ++i)
    sine[i] = std::sin(2 * std::numbers::pi_v<float> * 1000.0f * i / 48000.0f);
  struct Row {
    const char* name;
    std::vector<float> frame;
    float dbfs;
    float tolerance;
  };
  // The sine fits ten whole periods into 480 samples, so its RMS is 1 / sqrt(2), or -3.0103 dBFS.
  // A constant 2.0 gives 20 * log10(2) = 6.0206.
  const Row rows[] = {
      {"digital silence", std::vector<float>(480, 0.0f), -180.0f, 0.0f},
      // Single-precision rounding puts it a hair below -100: quiet, as the no-sound test relies on.
      {"constant 1e-5", std::vector<float>(480, 1e-5f), -100.0f, 1e-4f},
      {"full-scale sine", sine, -3.0103f, 0.01f},
      {"beyond full scale is not clamped", std::vector<float>(480, 2.0f), 6.0206f, 0.001f},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Chain c;
    c.run(r.frame);
    if (r.tolerance == 0.0f)
      EXPECT_EQ(c.gate->level_dbfs(), r.dbfs);
    else
      EXPECT_NEAR(c.gate->level_dbfs(), r.dbfs, r.tolerance);
  }
}

TEST(VoiceGateTest, FramingOfChunks) {
  Chain c;
  // One sample short of a frame: the level and the position stay at their starting values until
  // the single sample that follows completes it.
  EXPECT_TRUE(c.run(std::vector<float>(479, 0.5f)).empty());
  EXPECT_EQ(c.gate->level_dbfs(), -180.0f);  // no frame yet
  EXPECT_EQ(c.gate->samples_48k(), 0u);
  c.run({0.5f});
  EXPECT_EQ(c.gate->samples_48k(), 480u);
  EXPECT_NEAR(c.gate->level_dbfs(), -6.0206f, 1e-3);

  Chain d;
  d.run(std::vector<float>(1000, 0.5f));
  EXPECT_EQ(d.gate->samples_48k(), 960u);  // two frames, 40 samples wait
  // The 40 waiting samples and these 440 make exactly the third frame.
  d.run(std::vector<float>(440, 0.5f));
  EXPECT_EQ(d.gate->samples_48k(), 1440u);
  d.run({});
  EXPECT_EQ(d.gate->samples_48k(), 1440u);
}

TEST(VoiceGateTest, NoSoundAtFiveHundredthQuietFrame) {
  struct Row {
    const char* name;
    size_t quiet_frames;
    std::vector<NoSoundEvent> expected;  // after the quiet stretch and one loud frame
  };
  // 500 frames of 10 ms are five seconds. The 500th quiet frame reports true once, further quiet
  // frames add nothing, and the loud frame reports false only after a true, which is why 499 gives
  // no events.
  const Row rows[] = {
      {"499 quiet", 499, {}},
      {"500 quiet", 500, {{true}, {false}}},
      {"800 quiet", 800, {{true}, {false}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Chain c;
    std::vector<NoSoundEvent> seen;
    size_t true_at = 0;
    for (size_t i = 0; i < r.quiet_frames; ++i) {
      for (auto& e : c.run(std::vector<float>(480, 1e-5f)))
        if (auto* n = std::get_if<NoSoundEvent>(&e)) {
          seen.push_back(*n);
          true_at = i + 1;
        }
    }
    for (auto& e : c.run(std::vector<float>(480, 0.01f)))
      if (auto* n = std::get_if<NoSoundEvent>(&e)) seen.push_back(*n);
    EXPECT_EQ(seen, r.expected);
    if (!r.expected.empty()) {
      EXPECT_EQ(true_at, 500u);
    }
  }
}

TEST(VoiceGateTest, DecimationClampingAndSink) {
  struct Row {
    const char* name;
    bool denoise;
    float a, b, c;  // repeated over a whole 16 ms frame
    float expected;
  };
  const Row rows[] = {
      {"mean of three", false, 0.3f, 0.6f, 0.9f, 0.6f},
      {"clamped above", false, 1.5f, 1.5f, 1.5f, 1.0f},
      {"clamped below", false, -3.0f, -3.0f, -3.0f, -1.0f},
      {"after the filter, back in full scale", true, 0.4f, 0.4f, 0.4f, 0.2f},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Chain c({r.denoise, 50, 400});
    // Samples are gathered only while the sink is attached, so this has to come before the chunk.
    c.gate->set_sink_attached(true);
    std::vector<float> in;
    // Each triple becomes one 16 kHz sample, its mean, so 960 samples go in and 320 come out.
    for (int i = 0; i < 320; ++i) in.insert(in.end(), {r.a, r.b, r.c});  // two 10 ms frames
    c.run(in);
    auto out = c.gate->take_sink_samples();
    ASSERT_EQ(out.size(), 256u);  // one 16 ms frame, 64 samples pending
    EXPECT_NEAR(out[0], r.expected, 1e-6);
    EXPECT_NEAR(out[255], r.expected, 1e-6);
    EXPECT_TRUE(c.gate->take_sink_samples().empty());
    // Without denoise the filter is not called at all; with it, once per 10 ms frame.
    EXPECT_EQ(c.filter->n_frames, r.denoise ? 2u : 0u);
  }
}

TEST(VoiceGateTest, GatePositionsAndEventOrder) {
  // Voice from the first frame: two start frames, so the change comes with the second 16 ms frame.
  Chain c({false, 50, 400}, {}, 0.9f);
  std::vector<GateEvent> gates;
  // Eight 10 ms frames make five 16 ms frames.
  for (int i = 0; i < 8; ++i)
    for (auto& e : c.run(std::vector<float>(480, 0.1f)))
      if (auto* g = std::get_if<GateEvent>(&e)) gates.push_back(*g);
  EXPECT_EQ(c.predictor->n_frames, 5u);
  ASSERT_EQ(gates.size(), 1u);
  // The position counts 48 kHz samples up to the end of the deciding frame: 2 * 768 = 1536.
  EXPECT_EQ(gates[0], (GateEvent{true, 1536}));

  // Quiet frames end speaking after 25 frames: 27 frames in all, position 27 * 768.
  Chain d({false, 50, 400}, {0.9f, 0.9f}, 0.0f);
  std::vector<AudioEvent> all;
  for (int i = 0; i < 600; ++i) {
    auto events = d.run(std::vector<float>(480, 1e-6f));
    all.insert(all.end(), events.begin(), events.end());
  }
  // 600 quiet frames also pass the 500-frame mark, so the list holds a no-sound event that has to
  // be skipped here.
  std::vector<GateEvent> changes;
  for (auto& e : all)
    if (auto* g = std::get_if<GateEvent>(&e)) changes.push_back(*g);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1], (GateEvent{false, 27 * 768}));
  for (auto& g : changes) EXPECT_EQ(g.position % 768, 0u);
}

TEST(VoiceGateTest, SettingsAndSinkBetweenChunks) {
  Chain c({false, 50, 400}, {0.9f, 0.9f}, 0.0f);
  c.run(std::vector<float>(480 * 4, 0.1f));  // speaking after two 16 ms frames
  ASSERT_TRUE(c.gate->speaking());
  // New settings take hold without ending speech: sensitivity 10 needs four start frames, and 200
  // ms rounds up to 13 stop frames.
  c.gate->apply_voice_settings({true, 10, 200});
  EXPECT_TRUE(c.gate->speaking());
  EXPECT_EQ(c.gate->gate().stop_frames(), 13u);
  EXPECT_EQ(c.gate->gate().start_frames(), 4u);
  c.run(std::vector<float>(480, 0.1f));
  EXPECT_EQ(c.filter->n_frames, 1u);  // denoise now on

  // Attaching empties what was gathered before; detaching stops gathering.
  c.gate->set_sink_attached(true);
  c.run(std::vector<float>(480 * 8, 0.1f));
  // Sink audio is handed over in whole 256-sample frames. Taking it also empties the store, so the
  // later take shows only what came after detaching.
  EXPECT_EQ(c.gate->take_sink_samples().size() % 256, 0u);
  c.gate->set_sink_attached(false);
  c.run(std::vector<float>(480 * 8, 0.1f));
  EXPECT_TRUE(c.gate->take_sink_samples().empty());
}

}  // namespace
}  // namespace vq
