// Cost of following per decoded word on a 10,000-word script: the local step while the speaker
// reads on, the global search when every word misses (the worst case), and the merge of periodic
// decodes of a 4-second window. Real time allows about 3 words per second.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "vq/app_core/follower.h"
#include "vq/app_core/word_merge.h"

namespace {

constexpr size_t kScriptWords = 10'000;

std::vector<std::string> script() {
  static const char* kWords[] = {"palabra", "texto",   "lectura", "camino", "ventana", "mañana", "ciudad",
                                 "tiempo",  "sonrisa", "puerta",  "verano", "montaña", "río",    "noche"};
  std::vector<std::string> words;
  for (size_t i = 0; i < kScriptWords; ++i)
    words.push_back(std::string(kWords[i % 14]) + std::to_string(i / 14));
  return words;
}

void BM_FollowerReadingOn(benchmark::State& state) {
  const auto words = script();
  vq::app::FollowerState f(words);
  f.set_speaking(true);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.step(words[i]));
    if (++i == words.size()) {
      state.PauseTiming();
      f = vq::app::FollowerState(words);
      f.set_speaking(true);
      i = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FollowerReadingOn);

void BM_FollowerEveryWordMisses(benchmark::State& state) {
  vq::app::FollowerState f(script());
  f.set_speaking(true);
  const std::vector<std::string> noise = {"improvisando", "ahora", "mismo", "algo", "distinto"};
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(f.step(noise[i++ % noise.size()]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FollowerEveryWordMisses);

// Each decode repeats the last 10 words heard and adds 2 new ones, as periodic decodes of one
// utterance do; items are decoded words.
void BM_MergePeriodicDecode(benchmark::State& state) {
  const auto words = script();
  vq::app::MergeState m(words);
  m.recording = true;
  m.follower.set_speaking(true);
  size_t at = 0;
  for (auto _ : state) {
    if (at + 13 >= words.size()) {
      state.PauseTiming();
      m = vq::app::MergeState(words);
      m.recording = true;
      m.follower.set_speaking(true);
      at = 0;
      state.ResumeTiming();
    }
    std::string text;
    size_t from = at >= 10 ? at - 10 : 0;
    for (size_t i = from; i < at + 3; ++i) text += words[i] + " ";
    benchmark::DoNotOptimize(vq::app::merge_recognized_words(m, text, false, false));
    at += 2;
  }
  state.SetItemsProcessed(state.iterations() * 13);
}
BENCHMARK(BM_MergePeriodicDecode);

}  // namespace

BENCHMARK_MAIN();
