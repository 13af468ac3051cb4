/*
 * Follows audio from the device to the events: finding a device by id, mixing its channels down
 * into a bounded queue, resampling to 48 kHz, and a capture thread that turns chunks into sink
 * calls and events. The first tests drive these parts alone; the later ones start a whole capture
 * over a fake layer with scripted engines. Levels depend on a manual clock, so a test has to
 * advance it before it waits for one. Gate events depend on the audio delivered, counted in frames
 * of 16 ms.
 */
#include "vq/core/capture_thread.h"

#include <gtest/gtest.h>

#include "capture_fakes_for_testing.h"
#include "voice_fakes_for_testing.h"
#include "vq/core/capture_control.h"
#include "vq/platform/fake_capture_layer.h"

namespace vq {
namespace {

using platform::CaptureDevice;
using platform::FakeCaptureLayer;
using platform::SampleFormat;
using platform::StreamConfig;

// Output sample i lies at input position i times the rate divided by 48000, where position 0 is
// the last sample of the previous chunk and position 1 is x[0]. At 44.1 kHz the step is 0.91875,
// so 441 samples give exactly 480 and the offset returns to zero.
TEST(ResamplerTest, InterpolatesToFortyEightKilohertz) {
  std::vector<float> ramp441(441), ramp960(960);
  for (size_t i = 0; i < ramp441.size(); ++i) ramp441[i] = 0.001f * static_cast<float>(i + 1);
  for (size_t i = 0; i < ramp960.size(); ++i) ramp960[i] = 0.001f * static_cast<float>(i + 1);

  Resampler r44(44'100);
  ASSERT_TRUE(r44.active());
  auto out = r44.process(ramp441);
  ASSERT_EQ(out.size(), 480u);
  EXPECT_NEAR(r44.offset(), 0.0, 1e-9);
  EXPECT_EQ(out[0], 0.0f);                         // the initial last sample
  EXPECT_FLOAT_EQ(out[1], 0.91875f * ramp441[0]);  // between last sample and x[0]
  // Position 2 * 0.91875 = 1.8375 lies between x[0] and x[1], 0.8375 of the way.
  EXPECT_FLOAT_EQ(out[2], (ramp441[1] - ramp441[0]) * 0.8375f + ramp441[0]);

  // At 96 kHz the step is exactly 2, so the positions fall on input samples and no interpolation
  // error can creep in.
  Resampler r96(96'000);
  out = r96.process(ramp960);
  ASSERT_EQ(out.size(), 480u);
  EXPECT_EQ(out[0], 0.0f);
  for (size_t i = 1; i < out.size(); ++i) ASSERT_EQ(out[i], ramp960[2 * i - 1]) << i;  // x[1], x[3], ...
  // The second chunk starts from the kept last sample, which is what joins chunks without a jump.
  out = r96.process(ramp960);
  EXPECT_EQ(out[0], ramp960.back());  // the previous chunk's last sample

  // An empty chunk changes nothing.
  Resampler r(44'100);
  // 100 samples end in the middle of a step, since 109 * 0.91875 = 100.14375. That leaves an
  // offset which a wrong reset would visibly change.
  r.process(std::vector<float>(100, 0.5f));
  double offset = r.offset();
  EXPECT_TRUE(r.process({}).empty());
  EXPECT_EQ(r.offset(), offset);

  Resampler same(48'000);
  EXPECT_FALSE(same.active());
  std::vector<float> x = {0.1f, 0.2f};
  // At 48 kHz the input memory itself is handed back, so the result is valid only as long as the
  // input is.
  EXPECT_EQ(same.process(x).data(), x.data());
}

TEST(CaptureCallbacksTest, MixDownAndQueue) {
  struct Row {
    const char* name;
    uint16_t channels;
    std::vector<float> f32;
    std::vector<int16_t> i16;
    std::vector<float> expected;
  };
  // A frame becomes the mean of its channels, and 16-bit samples are divided by 32768: 16384 gives
  // 0.5 and -32768 gives exactly -1. With two channels, five samples make two frames and the fifth
  // is ignored.
  const Row rows[] = {
      {"stereo float", 2, {0.5f, -0.5f, 1.0f, 0.0f}, {}, {0.0f, 0.5f}},
      {"mono 16-bit", 1, {}, {16384, -32768}, {0.5f, -1.0f}},
      {"stereo 16-bit", 2, {}, {32767, 32767}, {0.999969482421875f}},
      {"trailing partial frame ignored", 2, {0.1f, 0.1f, 0.2f, 0.2f, 0.9f}, {}, {0.1f, 0.2f}},
      {"empty buffer still offered", 2, {}, {}, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto queue = std::make_shared<CaptureQueue>();
    auto dropped = std::make_shared<std::atomic<uint32_t>>(0);
    {
      // The inner scope destroys the producer before the queue is read, which is how the queue
      // learns that no more will come.
      CaptureProducer p(queue, dropped, r.channels);
      if (!r.i16.empty())
        p.on_capture_i16(r.i16);
      else
        p.on_capture_f32(r.f32);
    }
    Chunk chunk;
    // No waiting time is needed, as the chunk is already queued. It is still delivered although
    // the producer has gone.
    ASSERT_EQ(queue->receive(chunk, std::chrono::milliseconds(0)), CaptureQueue::Receive::kChunk);
    EXPECT_EQ(chunk, r.expected);
    // The producer is gone: the consumer learns it once the queue is empty.
    EXPECT_EQ(queue->receive(chunk, std::chrono::milliseconds(0)), CaptureQueue::Receive::kClosed);
  }

  auto queue = std::make_shared<CaptureQueue>();
  auto dropped = std::make_shared<std::atomic<uint32_t>>(0);
  CaptureProducer p(queue, dropped, 1);
  // Empty buffers take up places too: of 70 offers 64 stay and 6 are counted as dropped.
  for (int i = 0; i < 70; ++i) p.on_capture_f32({});
  EXPECT_EQ(queue->size(), 64u);
  EXPECT_EQ(dropped->load(), 6u);
  Chunk chunk;
  queue->receive(chunk, std::chrono::milliseconds(0));
  // The receive above freed one place, so this offer fits and the count stays. An offer after the
  // consumer has left is counted as dropped again.
  p.on_capture_f32({});
  EXPECT_EQ(dropped->load(), 6u);
  queue->close_consumer();
  p.on_capture_f32({});
  EXPECT_EQ(dropped->load(), 7u);
}

// Each device stands for one case: a stereo 16-bit default at 44.1 kHz, one without a name, one
// without an id, and one that cannot capture.
std::shared_ptr<FakeCaptureLayer> two_device_layer() {
  auto layer = std::make_shared<FakeCaptureLayer>();
  layer->set_devices({{CaptureDevice{"mic", "alsa_input.usb:mic", "Microphone", true},
                       StreamConfig{44'100, 2, SampleFormat::kI16}},
                      {CaptureDevice{"monitor", "sink.monitor", std::nullopt, true},
                       StreamConfig{48'000, 1, SampleFormat::kF32}},
                      {CaptureDevice{"hidden", std::nullopt, "No id", true}, StreamConfig{}},
                      {CaptureDevice{"speaker", "speaker", "Speaker", false}, StreamConfig{}}},
                     "mic");
  return layer;
}

TEST(FindCaptureDeviceTest, DeviceIds) {
  auto layer = two_device_layer();
  struct Row {
    std::optional<std::string> id;
    std::string expected;  // the handle found, or the error text
  };
  // An id is split at its first colon, since the device part may hold colons itself, and the host
  // is compared without regard to case. The length limit counts the whole id: "pulse:" has 6
  // bytes, so 506 more make the allowed 512 and 507 are one too many.
  const Row rows[] = {
      {std::nullopt, "mic"},
      {"pulse:alsa_input.usb:mic", "mic"},
      {"PULSE:sink.monitor", "monitor"},
      {"pulse", "invalid device id"},
      {"alsa:mic", "invalid device id"},
      {"pulse:", "device not found"},
      {"pulse:nothing", "device not found"},
      {"pulse:speaker", "speaker"},                            // taken; fails later as not capturing
      {"pulse:" + std::string(506, 'x'), "device not found"},  // 512 bytes: parsed
      {"pulse:" + std::string(507, 'x'), "device id too long"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.id.value_or("(default)").substr(0, 40));
    auto found = find_capture_device(*layer, r.id);
    EXPECT_EQ(found ? found->handle : found.error().message, r.expected);
  }
  layer->set_devices({}, std::nullopt);
  EXPECT_EQ(find_capture_device(*layer, std::nullopt).error().message, "no input device");
  layer->fail_listing("listing failed");
  // With an id given, a failed listing looks the same as a missing device; the listing's own text
  // is not passed on.
  EXPECT_EQ(find_capture_device(*layer, "pulse:mic").error().message, "device not found");
}

// A capture over the fake layer with scripted engines and a manual clock.
struct CaptureFixture {
  CaptureFixture() : layer(two_device_layer()), state(layer, testing::loudness_engines(), clock) {}
  Result<std::string> start(std::optional<std::string> id = std::nullopt) {
    return start_audio(state, id, events);
  }
  // Takes the running thread out of the slot and stops it; with an empty slot there is nothing to
  // do and that counts as success. The slot's lock is held until the function returns, so it also
  // covers the stopping.
  Result<void> stop() {
    auto slot = state.thread_slot.lock();
    std::optional<AudioThread> t;
    if ((*slot)->has_value()) {
      // Moving from the optional's value leaves the optional engaged, hence the reset that
      // follows.
      t.emplace(std::move(***slot));
      (*slot)->reset();
    }
    if (!t) return ok();
    return stop_audio(std::move(*t));
  }
  ManualClock clock;
  std::shared_ptr<FakeCaptureLayer> layer;
  AudioState state;
  std::shared_ptr<testing::RecordingAudioEvents> events = std::make_shared<testing::RecordingAudioEvents>();
};

TEST(CaptureThreadTest, StartReports) {
  struct Row {
    const char* name;
    std::optional<std::string> id;
    std::function<void(FakeCaptureLayer&)> prepare;
    std::string expected;
  };
  // A success reads as name, rate and channels of the device's own configuration. The failing rows
  // break at different stages, and each must pass on its own text and leave no stream behind.
  const Row rows[] = {
      {"default device", std::nullopt, nullptr, "Microphone: 44100 Hz, 2 ch"},
      {"nameless device", "pulse:sink.monitor", nullptr, "unknown device: 48000 Hz, 1 ch"},
      {"not capturing", "pulse:speaker", nullptr, "Device does not support input"},
      {"24-bit", std::nullopt,
       [](FakeCaptureLayer& l) {
         l.set_devices(
             {{CaptureDevice{"mic", "mic", "Mic", true}, StreamConfig{48'000, 1, SampleFormat::kI24}}},
             "mic");
       },
       "unsupported sample format I24"},
      {"build fails", std::nullopt, [](FakeCaptureLayer& l) { l.fail_build("stream could not be built"); },
       "stream could not be built"},
      {"start fails", std::nullopt, [](FakeCaptureLayer& l) { l.fail_start("stream could not start"); },
       "stream could not start"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    CaptureFixture f;
    // Calling an empty std::function throws, so rows without preparation are skipped here.
    if (r.prepare) r.prepare(*f.layer);
    auto started = f.start(r.id);
    EXPECT_EQ(started ? *started : started.error().message, r.expected);
    if (started) {
      EXPECT_EQ(f.layer->last_config().channels, f.layer->last_opened_handle() == "mic" ? 2 : 1);
      EXPECT_TRUE(f.stop());
    }
    EXPECT_TRUE(f.layer->wait_for_no_stream());
    EXPECT_TRUE(f.events->events().empty());  // neither opening nor ending sends an event
  }
}

TEST(CaptureThreadTest, PredictorThatCannotBeMadeFailsTheStart) {
  CaptureFixture f;
  // The engine factory must be replaced before the start, which is when the predictor is made.
  f.state.engines.make_predictor = []() -> Result<std::unique_ptr<platform::VoicePredictor>> {
    return unexpected(ErrorCode::kUnavailable, "voice detection unavailable: no runtime");
  };
  auto started = f.start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "voice detection unavailable: no runtime");
  EXPECT_TRUE(f.layer->wait_for_no_stream());
  // A failed start must leave the slot empty, or the next start would be refused as already
  // running.
  auto slot = f.state.thread_slot.lock();
  ASSERT_TRUE(slot);
  EXPECT_FALSE((*slot)->has_value());
}

TEST(CaptureThreadTest, LevelsFollowTheClockEvenWithoutAudio) {
  CaptureFixture f;
  ASSERT_TRUE(f.start());
  f.clock.advance(std::chrono::milliseconds(100));
  ASSERT_TRUE(f.events->wait_until([](auto& e) { return !e.empty(); }));
  auto first = f.events->events();
  ASSERT_EQ(first.size(), 1u);
  // Without audio the level is the floor of -180, not minus infinity.
  EXPECT_EQ(std::get<LevelEvent>(first[0]), (LevelEvent{false, -180.0f, 0}));
  // Loud stereo 16-bit audio at 44.1 kHz: the next level reports it.
  std::vector<int16_t> loud(2 * 882, 16384);
  ASSERT_TRUE(f.layer->deliver_i16(loud));
  f.clock.advance(std::chrono::milliseconds(100));
  ASSERT_TRUE(f.events->wait_until([](auto& e) {
    return std::any_of(e.begin(), e.end(), [](const AudioEvent& x) {
      auto* l = std::get_if<LevelEvent>(&x);
      // A steady 0.5 is about -6 dBFS, as 20 * log10(0.5) = -6.02, so -7 lies just below the loud
      // audio and far above the floor.
      return l != nullptr && l->dbfs > -7.0f;
    });
  }));
  EXPECT_TRUE(f.stop());
}

TEST(CaptureThreadTest, StreamErrorsAndEndOfStream) {
  CaptureFixture f;
  ASSERT_TRUE(f.start());
  using K = platform::CaptureErrorKind;
  // These kinds do not mean that the capture has failed, so no failed event is sent for them; the
  // two kinds below do send one.
  for (K kind : {K::kXrun, K::kRouteChanged, K::kRealtimeDenied})
    ASSERT_TRUE(f.layer->raise_error({kind, "x"}));
  EXPECT_EQ(f.events->count<FailedEvent>(), 0u);
  ASSERT_TRUE(f.layer->raise_error({K::kDeviceNotAvailable, std::nullopt}));
  ASSERT_TRUE(f.layer->raise_error({K::kOther, std::nullopt}));
  // The count is read without waiting, so the events must have arrived by the time raise_error
  // returns.
  EXPECT_EQ(f.events->count<FailedEvent>(), 2u);
  // The layer ends the stream: the thread ends quietly, and stopping it afterwards succeeds.
  f.layer->end_stream();
  EXPECT_TRUE(f.stop());
  // The clock never moved, so no level was due.
  EXPECT_EQ(f.events->count<LevelEvent>(), 0u);
}

TEST(CaptureThreadTest, SinkGetsFramesBeforeTheChunksEvents) {
  CaptureFixture f;
  auto sink = std::make_shared<testing::RecordingAudioSink>();
  int counter = 1;
  // One counter for both recorders puts samples and events into a single order. It is attached
  // before the start, while no capture thread feeds them.
  sink->set_order_counter(&counter);
  f.events->set_order_counter(&counter);
  ASSERT_TRUE(f.start("pulse:sink.monitor"));  // 48 kHz float, mono
  set_audio_sink(*f.state.sink_slot, sink);
  // Eight 10 ms frames of loud audio in one chunk: five 16 kHz frames, speaking from the second.
  std::vector<float> loud(8 * 480, 0.5f);
  ASSERT_TRUE(f.layer->deliver_f32(loud));
  ASSERT_TRUE(f.events->wait_until([](auto& e) { return !e.empty(); }));
  // The samples can be read without a further wait: the sink is served before the event that was
  // just seen.
  auto calls = sink->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].size(), 5u * 256u);
  EXPECT_FLOAT_EQ(calls[0][0], 0.25f);  // through the (halving) filter, denoise on by default
  auto events = f.events->events();
  ASSERT_EQ(events.size(), 1u);
  // The position counts 48 kHz samples. A 16 kHz frame of 256 samples covers 768 of them, so the
  // end of the second frame is 2 * 768 = 1536.
  EXPECT_EQ(std::get<GateEvent>(events[0]), (GateEvent{true, 1536}));
  EXPECT_LT(sink->order()[0], f.events->order()[0]);

  // Detached: the next chunk reaches no sink.
  set_audio_sink(*f.state.sink_slot, nullptr);
  ASSERT_TRUE(f.layer->deliver_f32(loud));
  // The gate is already open, so more loud audio brings no gate event. The clock is moved to get a
  // level as the second event to wait for.
  f.clock.advance(std::chrono::milliseconds(100));
  ASSERT_TRUE(f.events->wait_until([](auto& e) { return e.size() >= 2; }));
  EXPECT_EQ(sink->calls().size(), 1u);
  EXPECT_TRUE(f.stop());
}

TEST(CaptureThreadTest, LiveSettingsApplyFromTheNextChunk) {
  CaptureFixture f;
  // Stored before the start so that even the first chunk is judged by these settings.
  f.state.live_settings->store({false, 10, 1000});  // four start frames, no filter
  auto sink = std::make_shared<testing::RecordingAudioSink>();
  set_audio_sink(*f.state.sink_slot, sink);
  ASSERT_TRUE(f.start("pulse:sink.monitor"));
  std::vector<float> loud(8 * 480, 0.5f);
  ASSERT_TRUE(f.layer->deliver_f32(loud));
  ASSERT_TRUE(f.events->wait_until([](auto& e) { return !e.empty(); }));
  // Four frames are needed here instead of two, so the gate opens at 4 * 768 = 3072.
  EXPECT_EQ(std::get<GateEvent>(f.events->events()[0]), (GateEvent{true, 4 * 768}));
  ASSERT_TRUE(sink->wait_for_calls(1));
  EXPECT_FLOAT_EQ(sink->calls()[0][0], 0.5f);  // unfiltered

  // Shorter silence while speaking: 13 stop frames instead of 63.
  f.state.live_settings->store({true, 10, 200});
  // 21 * 480 = 10080 samples hold 13 whole frames of 768. That is enough for the new setting and
  // far too few for the old one, so the gate closes only if the change took effect while speaking.
  std::vector<float> quiet(21 * 480, 0.0f);  // 13 frames of 16 ms and a bit
  ASSERT_TRUE(f.layer->deliver_f32(quiet));
  ASSERT_TRUE(f.events->wait_until([](auto& e) { return e.size() >= 2; }));
  EXPECT_EQ(std::get<GateEvent>(f.events->events()[1]).speaking, false);
  ASSERT_TRUE(sink->wait_for_calls(2));
  EXPECT_TRUE(f.stop());
}

}  // namespace
}  // namespace vq
