// scripts_list over 10,000 documents of 2,000 words each (mostly ASCII, a few accented words), beside
// what the file system alone costs for the same files in the same run:
// - ReaddirStat: list the folder and stat every file (what a warm listing must do at least);
// - StatRead: that plus opening and reading every file (what a cold listing must do at least).
// Cold: a fresh index reads every file, on up to four threads: its time is wall time and its CPU
// time that of every thread. Warm: the index matches the folder, so only metadata is read.
// SearchNoMatch: a query no title or body holds, after a first search (SearchFirst) has seen the files.
// Run: build/app/core/vq_scripts_list_bench [--benchmark_filter=...]; VQ_BENCH_DOCUMENTS overrides
// the number of documents.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "vq/app_core/database.h"
#include "vq/app_core/script_index.h"
#include "vq/core/documents.h"
#include "vq/platform/fake_trash.h"

namespace {

namespace fs = std::filesystem;
using vq::app::LibraryStore;

constexpr int kWords = 2000;
constexpr const char* kNoMatch = "ninguna coincidencia";

int documents() {
  static const int n = [] {
    const char* env = std::getenv("VQ_BENCH_DOCUMENTS");
    return env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 10'000;
  }();
  return n;
}

const fs::path& folder() {
  static const fs::path path = [] {
    std::string pattern = (fs::temp_directory_path() / "vq-bench-XXXXXX").string();
    fs::path dir = ::mkdtemp(pattern.data());
    static constexpr const char* kVocabulary[] = {"palabra", "texto", "Guion", "lectura", "canción",
                                                  "voz",     "ritmo", "pausa", "público", "idea"};
    std::string body;
    for (int w = 0; w < kWords; ++w) {
      body += kVocabulary[(w * 7) % 10];
      body += (w % 12 == 11) ? '\n' : ' ';
    }
    for (int i = 0; i < documents(); ++i) {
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

void check_listed(benchmark::State& state, const vq::Result<std::vector<vq::app::ScriptSummary>>& listed,
                  size_t expected) {
  if (!listed || listed->size() != expected) state.SkipWithError("listing failed");
}

// Lists the folder and stats each entry; with `read`, also reads each file whole.
size_t walk_folder(bool read) {
  size_t bytes = 0;
  DIR* dir = ::opendir(folder().c_str());
  if (dir == nullptr) return 0;
  int dir_fd = ::dirfd(dir);
  std::string buffer;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    bytes += static_cast<size_t>(st.st_size);
    if (!read) continue;
    int fd = ::openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) continue;
    buffer.resize(static_cast<size_t>(st.st_size));
    ssize_t got = ::read(fd, buffer.data(), buffer.size());
    ::close(fd);
    benchmark::DoNotOptimize(got);
  }
  ::closedir(dir);
  return bytes;
}

void BM_ReaddirStat(benchmark::State& state) {
  folder();
  for (auto _ : state) benchmark::DoNotOptimize(walk_folder(false));
}
BENCHMARK(BM_ReaddirStat)->Unit(benchmark::kMillisecond);

void BM_StatRead(benchmark::State& state) {
  folder();
  for (auto _ : state) benchmark::DoNotOptimize(walk_folder(true));
}
BENCHMARK(BM_StatRead)->Unit(benchmark::kMillisecond);

void BM_ScriptsListCold(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    LibraryStore store = fresh_store();
    state.ResumeTiming();
    auto listed = vq::app::list_scripts(store, "");
    check_listed(state, listed, static_cast<size_t>(documents()));
    benchmark::DoNotOptimize(listed);
    state.PauseTiming();
    store = LibraryStore{};
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ScriptsListCold)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_ScriptsListWarm(benchmark::State& state) {
  LibraryStore store = fresh_store();
  if (!vq::app::list_scripts(store, "")) state.SkipWithError("first listing failed");
  for (auto _ : state) {
    auto listed = vq::app::list_scripts(store, "");
    check_listed(state, listed, static_cast<size_t>(documents()));
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_ScriptsListWarm)->Unit(benchmark::kMillisecond);

// The first search after a warm listing: every body is read once.
void BM_ScriptsSearchFirst(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    LibraryStore store = fresh_store();
    if (!vq::app::list_scripts(store, "")) state.SkipWithError("first listing failed");
    state.ResumeTiming();
    auto listed = vq::app::list_scripts(store, kNoMatch);
    check_listed(state, listed, 0);
    state.PauseTiming();
    store = LibraryStore{};
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ScriptsSearchFirst)->Unit(benchmark::kMillisecond);

void BM_ScriptsSearchNoMatch(benchmark::State& state) {
  LibraryStore store = fresh_store();
  if (!vq::app::list_scripts(store, kNoMatch)) state.SkipWithError("first search failed");
  for (auto _ : state) {
    auto listed = vq::app::list_scripts(store, kNoMatch);
    check_listed(state, listed, 0);
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_ScriptsSearchNoMatch)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
