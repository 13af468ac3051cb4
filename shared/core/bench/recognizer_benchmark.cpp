// transcribe() on 10 s of audio through the tiny generated model: the model costs next to nothing,
// so this measures what the recogniser library itself adds (features, stream, decoding, JSON).
// Run: build/shared/core/vq_recognizer_benchmark
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "vq/core/asr_recognizer.h"

namespace {

std::vector<float> speech_samples() {
  std::ifstream in(VQ_TEST_SPEECH_WAV, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> out;
  size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + pos + 4, 4);
    if (bytes.compare(pos, 4, "data") == 0) {
      for (size_t i = 0; i + 1 < size && pos + 8 + i + 1 < bytes.size(); i += 2) {
        int16_t s = 0;
        std::memcpy(&s, bytes.data() + pos + 8 + i, 2);
        out.push_back(static_cast<float>(s) / 32768.0f);
      }
      break;
    }
    pos += 8 + size + (size & 1);
  }
  return out;
}

void BM_Transcribe10s(benchmark::State& state) {
  auto library = vq::load_sherpa_library(VQ_SHERPA_LIBRARY_PATH);
  if (!library) {
    state.SkipWithError(library.error().message.c_str());
    return;
  }
  const std::vector<vq::ModelFile> files = {{"model.int8.onnx", "", 0}, {"tokens.txt", "", 0}};
  auto recognizer = vq::create_recognizer(*library, VQ_TINY_CTC_MODEL_DIR, files);
  if (!recognizer) {
    state.SkipWithError(recognizer.error().message.c_str());
    return;
  }
  // Speech followed by a second of silence, repeated to fill 10 s at 16 kHz.
  std::vector<float> speech = speech_samples();
  speech.resize(speech.size() + 16000, 0.0f);
  std::vector<float> audio(160'000);
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = speech[i % speech.size()];
  for (auto _ : state) {
    auto text = (*recognizer)->transcribe(audio);
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Transcribe10s)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
