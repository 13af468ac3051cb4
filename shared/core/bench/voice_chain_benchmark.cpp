// Cost of the voice processing chain on one core: level, noise suppression (WebRTC), decimation
// and the voice predictor (Silero on ONNX Runtime), for one second of 48 kHz audio fed in 10 ms
// chunks; and the predictor alone, back to back and paced as in a live capture. "audio_s_per_s" is how many
// seconds of audio one second of CPU time processes; its inverse is the real-time factor. Run:
// build/shared/core/vq_voice_chain_benchmark

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <thread>

#include "vq/core/capture_thread.h"
#include "vq/core/voice_gate.h"

namespace vq {
namespace {

// Voice-like audio: a few harmonics that come and go, over low white noise.
std::vector<float> test_audio() {
  std::vector<float> x(48'000);
  std::mt19937 rng(1);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  for (size_t i = 0; i < x.size(); ++i) {
    float t = static_cast<float>(i) / 48'000.0f;
    float envelope = std::sin(3.0f * t * 3.14159f) > 0 ? 0.3f : 0.0f;
    float v = 0;
    for (int h = 1; h <= 5; ++h) v += std::sin(2 * 3.14159f * 180.0f * h * t) / static_cast<float>(h);
    x[i] = envelope * v * 0.3f + noise(rng);
  }
  return x;
}

void run_chain(benchmark::State& state, bool denoise, uint32_t device_rate) {
  auto audio = test_audio();
  const VoiceEngines engines = default_voice_engines();
  auto predictor = engines.make_predictor();
  if (!predictor) {
    state.SkipWithError(predictor.error().message.c_str());
    return;
  }
  VoiceGate gate(VoiceSettings{denoise, 50, 400}, engines.make_filter(), std::move(predictor).value());
  Resampler resampler(device_rate);
  size_t chunk = device_rate / 100;
  std::vector<AudioEvent> events;
  for (auto _ : state) {
    for (size_t at = 0; at + chunk <= audio.size(); at += chunk) {
      events.clear();
      gate.process_voice_chunk(resampler.process(std::span<const float>(audio.data() + at, chunk)), events);
    }
    benchmark::DoNotOptimize(gate.level_dbfs());
  }
  state.counters["audio_s_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) *
                                                           static_cast<double>(audio.size() / chunk * chunk) /
                                                           static_cast<double>(device_rate),
                                                       benchmark::Counter::kIsRate);
}

void BM_VoiceChainDenoise48k(benchmark::State& state) { run_chain(state, true, 48'000); }
void BM_VoiceChainNoDenoise48k(benchmark::State& state) { run_chain(state, false, 48'000); }
void BM_VoiceChainDenoise44k1Resampled(benchmark::State& state) { run_chain(state, true, 44'100); }

// The predictor as a live capture calls it: a few frames each time the capture thread wakes, the
// thread asleep in between for as long as those frames last (no sleep: back to back). Caches go
// cold while it sleeps, so a call costs more the fewer frames a wake brings. CPU time of the
// calls only.
void run_predictor(benchmark::State& state, bool sleeps) {
  const auto frames_per_wake = static_cast<size_t>(state.range(0));
  auto audio = test_audio();
  auto predictor = default_voice_engines().make_predictor();
  if (!predictor) {
    state.SkipWithError(predictor.error().message.c_str());
    return;
  }
  constexpr size_t kFrame = platform::kVoicePredictorFrame;
  size_t at = 0;
  for (auto _ : state) {
    if (sleeps) {
      state.PauseTiming();
      std::this_thread::sleep_for(std::chrono::microseconds(16'000 * frames_per_wake));
      state.ResumeTiming();
    }
    for (size_t i = 0; i < frames_per_wake; ++i) {
      if (at + kFrame > audio.size()) at = 0;
      benchmark::DoNotOptimize(
          (*predictor)->predict(std::span<const float, kFrame>(audio.data() + at, kFrame)));
      at += kFrame;
    }
  }
  state.counters["per_call"] = benchmark::Counter(static_cast<double>(state.iterations() * frames_per_wake),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_VoicePredictorPaced(benchmark::State& state) { run_predictor(state, true); }
void BM_VoicePredictorBackToBack(benchmark::State& state) { run_predictor(state, false); }

// A wake brings 1 frame with 10 ms reads, about 1.2 with 20 ms and 3 with 50 ms.
BENCHMARK(BM_VoicePredictorPaced)->Arg(1)->Arg(3)->Arg(6)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VoicePredictorBackToBack)->Arg(1)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_VoiceChainDenoise48k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VoiceChainNoDenoise48k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VoiceChainDenoise44k1Resampled)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vq

BENCHMARK_MAIN();
