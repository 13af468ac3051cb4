// Cost of the proposal diff at its largest (two texts of 4000 word units, a table of 16 million
// cells) and of carrying reading marks into a 900-word part, the largest part the job sends.

#include <benchmark/benchmark.h>

#include <string>

#include "vq/app_core/assistant_text.h"
#include "vq/app_core/reading_marks.h"
#include "vq/core/words.h"

namespace {

const char* const kWords[] = {"palabra", "texto",   "lectura", "camino", "ventana", "mañana", "ciudad",
                              "tiempo",  "sonrisa", "puerta",  "verano", "montaña", "río",    "noche"};

// `n` words in sentences and paragraphs; every `edit_every`-th word is changed (0: none).
std::string text(size_t n, size_t edit_every) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kWords[(i * 7) % 14];
    if (edit_every != 0 && i % edit_every == 0) out += "x";
    out += i % 97 == 96 ? ".\n\n" : i % 13 == 12 ? ". " : " ";
  }
  return out;
}

void BM_DiffTwo4000UnitTexts(benchmark::State& state) {
  const std::string original = text(4000, 0);
  const std::string proposed = text(4000, 9);
  for (auto _ : state) {
    auto segments = vq::app::diff_proposal(original, proposed, vq::app::ProposalUnit::kWord);
    benchmark::DoNotOptimize(segments);
  }
}
BENCHMARK(BM_DiffTwo4000UnitTexts)->Unit(benchmark::kMillisecond);

void BM_MarksOn900WordPart(benchmark::State& state) {
  const std::string base = text(900, 0);
  // The answer repeats the part with a pause after every fifth word and an emphasis every 11th.
  std::string answer;
  size_t i = 0;
  for (std::string_view token : vq::white_space_pieces(base)) {
    answer += i % 11 == 0 ? "*" + std::string(token) + "*" : std::string(token);
    answer += i % 5 == 4 ? " / " : " ";
    ++i;
  }
  for (auto _ : state) benchmark::DoNotOptimize(vq::app::carry_reading_marks(base, answer));
}
BENCHMARK(BM_MarksOn900WordPart)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
