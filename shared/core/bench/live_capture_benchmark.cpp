// The capture chain during a live reading: espeak-ng speaks a text into the sound server's default
// sink while the capture thread records its monitor through the PulseAudio layer, with a sink
// attached as in a voice-guided reading. Prints the share of one core used by the capture thread,
// by the capture layer's thread and by the sound server (beside the server playing the same speech
// without a capture), and beside them `sox` resampling the same audio to 16 kHz.
// Run inside a session whose default source is a null sink's monitor (as scripts/test sets up):
//   build/shared/core/vq_live_capture_benchmark [seconds of speech, default 20]
// Needs espeak-ng, paplay and sox on PATH. Leaves nothing behind.

#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vq/base/clock.h"
#include "vq/core/capture_thread.h"
#include "vq/core/voice_gate.h"

extern char** environ;

namespace vq {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs a program found on PATH and waits for it; its CPU time in seconds, negative when it failed.
double run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Nanoseconds on a processor of one task, from its schedstat.
uint64_t task_ns(const fs::path& task) {
  std::ifstream in(task / "schedstat");
  uint64_t ns = 0;
  in >> ns;
  return ns;
}

// Nanoseconds on a processor of every task of `process` but those listed.
uint64_t process_ns(const fs::path& process, const std::vector<pid_t>& except = {}) {
  uint64_t ns = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(process / "task", ec)) {
    pid_t tid = std::atoi(task.path().filename().c_str());
    if (std::find(except.begin(), except.end(), tid) == except.end()) ns += task_ns(task.path());
  }
  return ns;
}

// The sound server's process, from the pid file in its runtime folder.
std::optional<fs::path> server_process() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr) return std::nullopt;
  std::ifstream in(fs::path(runtime) / "pulse" / "pid");
  pid_t pid = 0;
  if (!(in >> pid) || pid <= 0) return std::nullopt;
  return fs::path("/proc") / std::to_string(pid);
}

class CountingSink final : public AudioSink {
 public:
  void accept(std::span<const float> samples) override { samples_ += samples.size(); }
  std::atomic<size_t> samples_ = 0;
};

class CountingEvents final : public AudioEventSink {
 public:
  void accept(const AudioEvent& event) override {
    if (std::holds_alternative<GateEvent>(event)) ++gates_;
    if (std::holds_alternative<FailedEvent>(event)) failed_ = true;
  }
  std::atomic<int> gates_ = 0;
  std::atomic<bool> failed_ = false;
};

double percent(uint64_t ns, double seconds) { return 100.0 * static_cast<double>(ns) / 1e9 / seconds; }

int run_benchmark(int seconds_of_speech) {
  std::string pattern = (fs::temp_directory_path() / "vq-live-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{dir};

  // About 2.5 words a second at espeak-ng's default speed.
  std::string text;
  for (int i = 0; i < seconds_of_speech / 4 + 1; ++i)
    text += "La lectura en voz alta necesita ritmo, pausas y una voz clara para el público. ";
  const std::string speech = (dir / "speech.wav").string();
  if (run({"espeak-ng", "-v", "es", "-w", speech, text}) < 0) {
    std::fprintf(stderr, "espeak-ng failed\n");
    return 1;
  }
  const auto server = server_process();
  if (!server) {
    std::fprintf(stderr, "no sound server pid file under XDG_RUNTIME_DIR\n");
    return 1;
  }

  // The server alone, playing the speech.
  uint64_t server_before = process_ns(*server);
  auto t0 = Clock::now();
  if (run({"paplay", speech}) < 0) return 1;
  double alone_s = std::chrono::duration<double>(Clock::now() - t0).count();
  uint64_t server_alone = process_ns(*server) - server_before;

  CaptureJob job;
  job.layer = platform::make_pulse_capture_layer("vq-live-capture-benchmark");
  job.engines = default_voice_engines();
  job.clock = &system_clock();
  job.stop = std::make_shared<std::atomic<bool>>(false);
  job.live = std::make_shared<LiveVoiceSettings>();
  auto events = std::make_shared<CountingEvents>();
  job.events = events;
  job.report = std::make_shared<StartReport>();
  job.sink_slot = std::make_shared<SinkSlot>();
  auto sink = std::make_shared<CountingSink>();
  set_audio_sink(*job.sink_slot, sink);
  auto report = job.report;
  std::atomic<pid_t> capture_tid = 0;
  // Stops and joins the capture thread on every way out.
  struct Capture {
    std::shared_ptr<std::atomic<bool>> stop;
    std::thread thread;
    ~Capture() {
      stop->store(true);
      thread.join();
    }
  };
  auto stop = job.stop;
  Capture capture{stop, std::thread([&capture_tid, job = std::move(job)]() mutable {
                    capture_tid = static_cast<pid_t>(::gettid());
                    run_audio_thread(std::move(job));
                  })};
  auto started = report->wait(std::chrono::seconds(30));
  if (!started || !*started) {
    std::fprintf(stderr, "capture did not start: %s\n",
                 started ? started->error().message.c_str() : "no report");
    return 1;
  }
  std::printf("capturing from %s\n", (*started)->c_str());
  const fs::path self("/proc/self");
  const fs::path capture_task = self / "task" / std::to_string(capture_tid.load());
  const std::vector<pid_t> not_layer = {::getpid(), capture_tid.load()};

  uint64_t capture_before = task_ns(capture_task);
  uint64_t layer_before = process_ns(self, not_layer);
  server_before = process_ns(*server);
  t0 = Clock::now();
  if (run({"paplay", speech}) < 0) return 1;
  double live_s = std::chrono::duration<double>(Clock::now() - t0).count();
  uint64_t capture_ns = task_ns(capture_task) - capture_before;
  uint64_t layer_ns = process_ns(self, not_layer) - layer_before;
  uint64_t server_ns = process_ns(*server) - server_before;
  double sox_cpu = run({"sox", speech, "-r", "16000", "-t", "raw", "-e", "floating-point", "/dev/null"});

  std::printf("speech %.1f s; gate changes %d, 16 kHz samples to the sink %zu%s\n", live_s,
              events->gates_.load(), sink->samples_.load(), events->failed_ ? " (the stream failed)" : "");
  std::printf("%-44s %8s\n", "during a live reading", "% core");
  std::printf("%-44s %8.2f\n", "capture thread (chain and predictor)", percent(capture_ns, live_s));
  std::printf("%-44s %8.2f\n", "capture layer thread", percent(layer_ns, live_s));
  std::printf("%-44s %8.2f\n", "chain total", percent(capture_ns + layer_ns, live_s));
  std::printf("%-44s %8.2f\n", "sound server, with the capture", percent(server_ns, live_s));
  std::printf("%-44s %8.2f\n", "sound server, playing alone", percent(server_alone, alone_s));
  if (sox_cpu >= 0)
    std::printf("%-44s %8.2f\n", "sox resampling the same audio to 16 kHz", 100.0 * sox_cpu / live_s);
  return 0;
}

}  // namespace
}  // namespace vq

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  return vq::run_benchmark(seconds > 0 ? seconds : 20);
}
