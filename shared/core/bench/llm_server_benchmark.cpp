// The local model server with the generated tiny chat model: the time from the start of the child to
// its first 200 from /health, and one chat round trip (POST, answer, parse) to a running server. The
// model is trivial, so the figures are the fixed costs of the process and the HTTP path, not of a
// real model. Run: LLAMA_ARG_THREADS=1 build/shared/core/vq_llm_server_benchmark

#include <benchmark/benchmark.h>

#include "vq/core/llm_server.h"

namespace vq {
namespace {

const std::filesystem::path kServer = VQ_LLAMA_SERVER_PATH;
const std::filesystem::path kModel = std::filesystem::path(VQ_TINY_CHAT_DIR) / "tiny-chat.gguf";

void BM_StartToHealthy(benchmark::State& state) {
  for (auto _ : state) {
    auto server = start_llm_server(kServer, kModel, true);
    if (!server) {
      state.SkipWithError("llama-server did not start");
      return;
    }
    state.PauseTiming();
    server->terminate();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartToHealthy)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ChatRoundTrip(benchmark::State& state) {
  auto server = start_llm_server(kServer, kModel, true);
  if (!server) {
    state.SkipWithError("llama-server did not start");
    return;
  }
  for (auto _ : state) {
    auto answer =
        chat_completion(server->endpoint(), "Rewrite the text.", "A short script to read aloud.", 64);
    if (!answer) state.SkipWithError("chat failed");
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_ChatRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace vq

BENCHMARK_MAIN();
