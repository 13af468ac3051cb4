#include "vq/platform/capture_layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <numeric>
#include <set>

namespace vq::platform {
namespace {

TEST(CaptureErrorTest, EveryKindHasItsOwnTextAndMessagesWin) {
  std::set<std::string> texts;
  for (int k = 0; k <= 13; ++k) {
    auto kind = static_cast<CaptureErrorKind>(k);
    texts.insert(capture_error_text({kind, std::nullopt}));
    EXPECT_EQ(capture_error_text({kind, "own message"}), "own message");
  }
  EXPECT_EQ(texts.size(), 14u);
  EXPECT_EQ(capture_error_text({CaptureErrorKind::kXrun, std::nullopt}),
            "A buffer underrun or overrun occurred.");
  EXPECT_EQ(capture_error_text({CaptureErrorKind::kOther, std::nullopt}), "An error occurred.");
  EXPECT_EQ(sample_format_name(SampleFormat::kI24), "I24");
  EXPECT_EQ(sample_format_name(SampleFormat::kDsdU32), "DsdU32");
}

// Needs the PulseAudio server of scripts/test (null sink "vq_test_sink", default source its monitor).
TEST(PulseCaptureLayerTest, DefaultSourceAndItsFormat) {
  auto layer = make_pulse_capture_layer("velmora-quilex-tests");
  if (!layer->list_devices() && std::getenv("VQ_SESSION_DIR") == nullptr)
    GTEST_SKIP() << "no PulseAudio server; run through scripts/test";
  auto device = layer->default_input_device();
  ASSERT_TRUE(device);
  EXPECT_EQ(device->own_id, "vq_test_sink.monitor");
  EXPECT_TRUE(device->name.has_value());
  auto config = layer->default_input_config(*device);
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_GT(config->sample_rate, 0u);
  EXPECT_GE(config->channels, 1u);
  EXPECT_TRUE(config->format == SampleFormat::kI16 || config->format == SampleFormat::kF32);

  CaptureDevice missing{"no_such_source", "no_such_source", std::nullopt, true};
  EXPECT_FALSE(layer->default_input_config(missing));
  auto stream = layer->build_input_stream(missing, *config, std::function<void(std::span<const float>)>(),
                                          [](const CaptureError&) {});
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().message, capture_error_kind_description(CaptureErrorKind::kDeviceNotAvailable));
}

// A source latency of 100 ms: reads of 50 to 100 ms (about half of it while something plays into
// the sink, all of it in silence), so the sound server and the capture thread wake 10 to 20 times a
// second, and never more than 100 ms of audio comes at once.
TEST(PulseCaptureLayerTest, ReadsOfFiftyToAHundredMilliseconds) {
  auto layer = make_pulse_capture_layer("velmora-quilex-tests");
  if (!layer->list_devices() && std::getenv("VQ_SESSION_DIR") == nullptr)
    GTEST_SKIP() << "no PulseAudio server; run through scripts/test";
  auto device = layer->default_input_device();
  ASSERT_TRUE(device);
  auto config = layer->default_input_config(*device);
  ASSERT_TRUE(config) << config.error().message;
  std::mutex mutex;
  std::condition_variable more;
  std::vector<size_t> frames;  // of each read
  auto on_read = [&](size_t samples) {
    std::lock_guard lock(mutex);
    frames.push_back(samples / config->channels);
    more.notify_all();
  };
  CaptureDataCallback callback;
  if (config->format == SampleFormat::kI16) {
    callback = std::function<void(std::span<const int16_t>)>([&](auto b) { on_read(b.size()); });
  } else {
    callback = std::function<void(std::span<const float>)>([&](auto b) { on_read(b.size()); });
  }
  auto stream = layer->build_input_stream(*device, *config, std::move(callback), [](const CaptureError&) {});
  ASSERT_TRUE(stream) << stream.error().message;
  ASSERT_TRUE((*stream)->start());
  constexpr size_t kSettling = 2;  // the first reads may be shorter while the stream settles
  std::unique_lock lock(mutex);
  ASSERT_TRUE(more.wait_for(lock, std::chrono::seconds(10), [&] { return frames.size() >= kSettling + 10; }));
  const std::vector<size_t> settled(frames.begin() + kSettling, frames.end());
  lock.unlock();
  stream->reset();
  const double rate_ms = config->sample_rate / 1000.0;
  const double mean_ms =
      std::accumulate(settled.begin(), settled.end(), 0.0) / rate_ms / static_cast<double>(settled.size());
  EXPECT_GE(mean_ms, 45.0);
  EXPECT_LE(*std::max_element(settled.begin(), settled.end()), config->sample_rate / 10);
}

}  // namespace
}  // namespace vq::platform
