// scripts_list over folders of documents of 2,000 words each (mostly ASCII, a few accented words),
// beside what the file system alone costs for the same files in the same run:
// - ReaddirStat: list the folder and stat every file (what a warm listing must do at least);
// - StatRead: that plus opening and reading every file (what a cold listing must do at least).
// Cold: a fresh index reads every file, on up to four threads: its time is wall time and its CPU
// time that of every thread. Warm: the index matches the folder, so only metadata is read.
// SearchFirst: the first no-match search after a cold listing, once the listing's preparation for
// searches (which runs after its answer, at low priority) is done, as when a user types a search
// into the list shown; SearchAtOnce: the same search sent straight after the listing, which stops
// the preparation and reads what it had not reached; SearchNoMatch: the same search again.
// After the runs a table gives each ratio beside its reference, and the peak memory of a listing and
// of a first search (resident memory above what the process held before) with what the search cache
// counts it holds.
// Run: build/app/core/vq_scripts_list_bench [--large] [--benchmark_filter=...]. 1,000 documents by
// default; --large adds 10,000 and 50,000 (about 700 MB on disk at the largest); VQ_BENCH_DOCUMENTS
// runs one other size. The documents folder is removed when the run ends.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "vq/app_core/database.h"
#include "vq/app_core/script_index.h"
#include "vq/core/documents.h"
#include "vq/platform/fake_trash.h"
#include "vq/testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using vq::app::LibraryStore;

constexpr int kWords = 2000;
constexpr const char* kNoMatch = "ninguna coincidencia";

// One size's documents and the fake trash, under one temporary folder that goes with the object.
class Corpus {
 public:
  explicit Corpus(int documents) : documents_(documents) {
    if (root_.empty()) std::abort();
    fs::create_directory(docs());
    static constexpr const char* kVocabulary[] = {"palabra", "texto", "Guion", "lectura", "canción",
                                                  "voz",     "ritmo", "pausa", "público", "idea"};
    std::string body;
    for (int w = 0; w < kWords; ++w) {
      body += kVocabulary[(w * 7) % 10];
      body += (w % 12 == 11) ? '\n' : ' ';
    }
    for (int i = 0; i < documents; ++i) {
      vq::FrontMatter fm;
      fm.id = *vq::new_document_id();
      fm.app = "quilex";
      fm.type = "script";
      fm.title = "Script " + std::to_string(i);
      fm.created = 1'700'000'000;
      fm.updated = 1'700'000'000 + i;
      std::ofstream(docs() / ("Script " + std::to_string(i) + ".md")) << vq::write_front_matter(fm, body);
    }
  }
  Corpus(const Corpus&) = delete;
  Corpus& operator=(const Corpus&) = delete;
  int documents() const { return documents_; }
  fs::path docs() const { return root_ / "docs"; }
  vq::platform::FakeTrash& trash() { return trash_; }

 private:
  int documents_;
  const vq::testing::TempFolder folder_{"vq-bench"};
  const fs::path root_ = folder_.path();
  vq::platform::FakeTrash trash_{root_ / "trash"};
};

// The corpus of the size running now; one at a time keeps the disk use to the largest.
std::unique_ptr<Corpus>& corpus_slot() {
  static std::unique_ptr<Corpus> slot;
  return slot;
}

Corpus& corpus(int documents) {
  auto& slot = corpus_slot();
  if (!slot || slot->documents() != documents) {
    slot.reset();
    slot = std::make_unique<Corpus>(documents);
  }
  return *slot;
}

LibraryStore fresh_store(Corpus& c) {
  return LibraryStore{*vq::app::open_memory_database(), c.docs(), &c.trash()};
}

void check_listed(benchmark::State& state, const vq::Result<std::vector<vq::app::ScriptSummary>>& listed,
                  size_t expected) {
  if (!listed || listed->size() != expected) state.SkipWithError("listing failed");
}

// Resident memory: the peak since the last reset and now, in bytes, from /proc/self/status.
size_t status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0) return std::strtoull(line.c_str() + n + 1, nullptr, 10);
  }
  return 0;
}
size_t peak_rss() { return status_kib("VmHWM") * 1024; }
size_t current_rss() { return status_kib("VmRSS") * 1024; }
// Lets the peak start again from the current resident size.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Memory {
  size_t listing = 0;       // peak above the start, over a cold listing
  size_t search = 0;        // peak above the start, over a cold listing and a first search
  size_t cache_counts = 0;  // what the search cache counts it holds after the first search
};
std::map<int, Memory>& memory() {
  static std::map<int, Memory> m;
  return m;
}

// Lists the folder and stats each entry; with `read`, also reads each file whole.
size_t walk_folder(const fs::path& folder, bool read) {
  size_t bytes = 0;
  DIR* dir = ::opendir(folder.c_str());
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

int size_of(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

void BM_ReaddirStat(benchmark::State& state) {
  fs::path docs = corpus(size_of(state)).docs();
  for (auto _ : state) benchmark::DoNotOptimize(walk_folder(docs, false));
}

void BM_StatRead(benchmark::State& state) {
  fs::path docs = corpus(size_of(state)).docs();
  for (auto _ : state) benchmark::DoNotOptimize(walk_folder(docs, true));
}

void BM_ScriptsListCold(benchmark::State& state) {
  Corpus& c = corpus(size_of(state));
  for (auto _ : state) {
    state.PauseTiming();
    LibraryStore store = fresh_store(c);
    state.ResumeTiming();
    auto listed = vq::app::list_scripts(store, "");
    check_listed(state, listed, static_cast<size_t>(c.documents()));
    benchmark::DoNotOptimize(listed);
    state.PauseTiming();
    store = LibraryStore{};
    state.ResumeTiming();
  }
}

void BM_ScriptsListWarm(benchmark::State& state) {
  Corpus& c = corpus(size_of(state));
  LibraryStore store = fresh_store(c);
  if (!vq::app::list_scripts(store, "")) state.SkipWithError("first listing failed");
  store.search.wait_prepared();  // its threads would run beside the timed listings
  for (auto _ : state) {
    auto listed = vq::app::list_scripts(store, "");
    check_listed(state, listed, static_cast<size_t>(c.documents()));
    benchmark::DoNotOptimize(listed);
  }
}

// The first search after a cold listing; the listing and, unless `at_once`, its preparation are not
// timed. The last round of the first measures memory.
void search_first(benchmark::State& state, bool at_once) {
  Corpus& c = corpus(size_of(state));
  Memory scratch;
  Memory& mem = at_once ? scratch : memory()[c.documents()];
  for (auto _ : state) {
    state.PauseTiming();
    ::malloc_trim(0);  // what earlier runs freed is given back, so the start is what is held
    size_t start = current_rss();
    reset_peak_rss();
    LibraryStore store = fresh_store(c);
    if (!vq::app::list_scripts(store, "")) state.SkipWithError("first listing failed");
    if (!at_once) store.search.wait_prepared();
    mem.listing = peak_rss() - std::min(peak_rss(), start);
    state.ResumeTiming();
    auto listed = vq::app::list_scripts(store, kNoMatch);
    check_listed(state, listed, 0);
    state.PauseTiming();
    mem.search = peak_rss() - std::min(peak_rss(), start);
    mem.cache_counts = store.search.held_bytes();
    store = LibraryStore{};
    state.ResumeTiming();
  }
}
void BM_ScriptsSearchFirst(benchmark::State& state) { search_first(state, false); }
void BM_ScriptsSearchAtOnce(benchmark::State& state) { search_first(state, true); }

void BM_ScriptsSearchNoMatch(benchmark::State& state) {
  Corpus& c = corpus(size_of(state));
  LibraryStore store = fresh_store(c);
  if (!vq::app::list_scripts(store, kNoMatch)) state.SkipWithError("first search failed");
  for (auto _ : state) {
    auto listed = vq::app::list_scripts(store, kNoMatch);
    check_listed(state, listed, 0);
    benchmark::DoNotOptimize(listed);
  }
}

// Keeps each run's mean wall time by benchmark and size, beside the usual console output.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      int size = std::atoi(run.run_name.args.c_str());
      ms_[{run.run_name.function_name, size}] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void print_ratios(const std::vector<int>& sizes) {
    struct Ratio {
      const char* name;
      const char* measured;
      const char* reference;
    };
    static constexpr Ratio kRatios[] = {
        {"first search / warm list", "BM_ScriptsSearchFirst", "BM_ScriptsListWarm"},
        {"search at once / warm list", "BM_ScriptsSearchAtOnce", "BM_ScriptsListWarm"},
        {"cold list / stat+read", "BM_ScriptsListCold", "BM_StatRead"},
        {"warm list / readdir+stat", "BM_ScriptsListWarm", "BM_ReaddirStat"},
        {"repeated search / warm list", "BM_ScriptsSearchNoMatch", "BM_ScriptsListWarm"},
    };
    std::printf("\n%-10s %-28s %12s %12s %8s %12s %12s %8s\n", "documents", "ratio", "wall ms", "ref wall ms",
                "wall", "cpu ms", "ref cpu ms", "cpu");
    for (int size : sizes) {
      for (const Ratio& r : kRatios) {
        auto m = ms_.find({r.measured, size});
        auto ref = ms_.find({r.reference, size});
        if (m == ms_.end() || ref == ms_.end() || ref->second.wall <= 0 || ref->second.cpu <= 0) continue;
        std::printf("%-10d %-28s %12.2f %12.2f %8.2f %12.2f %12.2f %8.2f\n", size, r.name, m->second.wall,
                    ref->second.wall, m->second.wall / ref->second.wall, m->second.cpu, ref->second.cpu,
                    m->second.cpu / ref->second.cpu);
      }
      if (auto mem = memory().find(size); mem != memory().end()) {
        constexpr double kMiB = 1024.0 * 1024.0;
        std::printf(
            "%-10d peak memory: listing %.1f MiB, listing and first search %.1f MiB; search cache "
            "counts %.1f MiB (bound %.0f MiB)\n",
            size, static_cast<double>(mem->second.listing) / kMiB,
            static_cast<double>(mem->second.search) / kMiB,
            static_cast<double>(mem->second.cache_counts) / kMiB,
            static_cast<double>(vq::app::kSearchCacheMaxBytes) / kMiB);
      }
    }
  }

 private:
  struct Times {
    double wall = 0;
    double cpu = 0;  // of every thread of the process
  };
  std::map<std::pair<std::string, int>, Times> ms_;
};

std::vector<int> sizes(int& argc, char** argv) {
  bool large = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--large") == 0) {
      large = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  if (const char* env = std::getenv("VQ_BENCH_DOCUMENTS"); env != nullptr && std::atoi(env) > 0)
    return {std::atoi(env)};
  if (large) return {1'000, 10'000, 50'000};
  return {1'000};
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<int> documents = sizes(argc, argv);
  for (int n : documents) {
    benchmark::RegisterBenchmark("BM_ReaddirStat", BM_ReaddirStat)->Arg(n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_StatRead", BM_StatRead)->Arg(n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ScriptsListCold", BM_ScriptsListCold)
        ->Arg(n)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_ScriptsListWarm", BM_ScriptsListWarm)
        ->Arg(n)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ScriptsSearchFirst", BM_ScriptsSearchFirst)
        ->Arg(n)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ScriptsSearchAtOnce", BM_ScriptsSearchAtOnce)
        ->Arg(n)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ScriptsSearchNoMatch", BM_ScriptsSearchNoMatch)
        ->Arg(n)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios(documents);
  corpus_slot().reset();
  benchmark::Shutdown();
  return 0;
}
