// scripts_list over 1,000 documents of 2,000 words each. Cold: a fresh index reads every file.
// Warm: the index already matches the folder, so a listing reads only directory metadata.
// Run: build/app/core/vq_scripts_list_bench

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "vq/app_core/database.h"
#include "vq/app_core/script_index.h"
#include "vq/core/documents.h"
#include "vq/platform/fake_trash.h"

namespace {

namespace fs = std::filesystem;
using vq::app::LibraryStore;

constexpr int kDocuments = 1000;
constexpr int kWords = 2000;

const fs::path& folder() {
  static const fs::path path = [] {
    std::string pattern = (fs::temp_directory_path() / "vq-bench-XXXXXX").string();
    fs::path dir = ::mkdtemp(pattern.data());
    std::string body;
    for (int w = 0; w < kWords; ++w) body += (w % 12 == 11) ? "palabra\n" : "palabra ";
    for (int i = 0; i < kDocuments; ++i) {
      vq::FrontMatter fm;
      fm.id = *vq::new_document_id();
      fm.app = "quilex";
      fm.type = "script";
      fm.title = "Script " + std::to_string(i);
      fm.created = 1'700'000'000;
      fm.updated = 1'700'000'000 + i;
      std::ofstream(dir / ("Script " + std::to_string(i) + ".md")) << vq::write_front_matter(fm, body);
    }
    std::atexit([] { fs::remove_all(folder()); });
    return dir;
  }();
  return path;
}

vq::platform::FakeTrash& trash() {
  static vq::platform::FakeTrash t(fs::temp_directory_path() / "vq-bench-trash");
  return t;
}

LibraryStore fresh_store() { return LibraryStore{*vq::app::open_memory_database(), folder(), &trash()}; }

void BM_ScriptsListCold(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    LibraryStore store = fresh_store();
    state.ResumeTiming();
    auto listed = vq::app::list_scripts(store, "");
    if (!listed || listed->size() != kDocuments) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_ScriptsListCold)->Unit(benchmark::kMillisecond);

void BM_ScriptsListWarm(benchmark::State& state) {
  LibraryStore store = fresh_store();
  if (!vq::app::list_scripts(store, "")) state.SkipWithError("first listing failed");
  for (auto _ : state) {
    auto listed = vq::app::list_scripts(store, "");
    if (!listed || listed->size() != kDocuments) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_ScriptsListWarm)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
