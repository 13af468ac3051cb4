// The capture chain during a live reading: espeak-ng speaks a text into the sound server's default
// sink while the capture thread records its monitor through the PulseAudio layer, with a sink
// attached as in a voice-guided reading. Prints the share of one core used by the capture thread,
// by the capture layer's thread and by the sound server (beside the server playing the same speech
// without a capture), and beside them `sox` resampling the same audio to 16 kHz. It also prints the
// reads the server delivered, and the CPU time of each predictor call and filter frame during the
// reading beside the same predictor scoring the same frames back to back.
// Run inside a session whose default source is a null sink's monitor (as scripts/test sets up):
//   build/shared/core/vq_live_capture_benchmark [seconds of speech, default 20]
// Needs espeak-ng, paplay and sox on PATH. Leaves nothing behind. Fails when the chain heard nothing;
// exits with 77 (skipped) without a sound server.

#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vq/base/clock.h"
#include "vq/core/capture_thread.h"
#include "vq/core/voice_gate.h"
#include "vq/platform/test_sink_lock_for_testing.h"
#include "vq/testing/temp_folder.h"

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

// Keeps the 16 kHz samples, to score them again afterwards. Its room is made and touched up front,
// so that the capture thread's time holds no growing and no page faults of the benchmark's own.
class RecordingSink final : public AudioSink {
 public:
  explicit RecordingSink(size_t room) : samples_(room) {}
  void accept(std::span<const float> samples) override {
    std::lock_guard lock(mutex_);
    size_t n = std::min(samples.size(), samples_.size() - size_);
    std::copy_n(samples.begin(), n, samples_.begin() + static_cast<std::ptrdiff_t>(size_));
    size_ += n;
  }
  std::vector<float> samples() {
    std::lock_guard lock(mutex_);
    return {samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(size_)};
  }

 private:
  std::mutex mutex_;
  std::vector<float> samples_;
  size_t size_ = 0;
};

uint64_t thread_cpu_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(t.tv_nsec);
}

struct Spent {
  uint64_t ns = 0;
  uint64_t calls = 0;
  Spent operator-(const Spent& earlier) const { return {ns - earlier.ns, calls - earlier.calls}; }
  double us_per_call() const {
    return calls == 0 ? 0.0 : static_cast<double>(ns) / 1e3 / static_cast<double>(calls);
  }
};

// CPU time of the calls made through one engine, on the thread that makes them.
struct Tally {
  std::atomic<uint64_t> ns = 0;
  std::atomic<uint64_t> calls = 0;
  Spent spent() const { return {ns, calls}; }
  template <class F>
  auto time(F&& f) {
    uint64_t t0 = thread_cpu_ns();
    auto result = f();
    ns += thread_cpu_ns() - t0;
    ++calls;
    return result;
  }
};

class TimedPredictor final : public platform::VoicePredictor {
 public:
  TimedPredictor(std::unique_ptr<platform::VoicePredictor> inner, Tally& tally)
      : inner_(std::move(inner)), tally_(tally) {}
  float predict(std::span<const float, platform::kVoicePredictorFrame> frame) override {
    return tally_.time([&] { return inner_->predict(frame); });
  }

 private:
  std::unique_ptr<platform::VoicePredictor> inner_;
  Tally& tally_;
};

class TimedFilter final : public platform::NoiseFilter {
 public:
  TimedFilter(std::unique_ptr<platform::NoiseFilter> inner, Tally& tally)
      : inner_(std::move(inner)), tally_(tally) {}
  void process(std::span<const float, platform::kNoiseFilterFrame> in,
               std::span<float, platform::kNoiseFilterFrame> out) override {
    tally_.time([&] {
      inner_->process(in, out);
      return 0;
    });
  }

 private:
  std::unique_ptr<platform::NoiseFilter> inner_;
  Tally& tally_;
};

// The production engines, timed.
VoiceEngines timed_engines(Tally& filter, Tally& predictor) {
  VoiceEngines engines = default_voice_engines();
  return VoiceEngines{
      [&filter, make = engines.make_filter]() -> std::unique_ptr<platform::NoiseFilter> {
        return std::make_unique<TimedFilter>(make(), filter);
      },
      [&predictor, make = engines.make_predictor]() -> Result<std::unique_ptr<platform::VoicePredictor>> {
        VQ_TRY(auto inner, make());
        return std::unique_ptr<platform::VoicePredictor>(
            std::make_unique<TimedPredictor>(std::move(inner), predictor));
      },
  };
}

// Counts the reads the sound server delivers to the layer's data callback.
class CountingLayer final : public platform::CaptureLayer {
 public:
  explicit CountingLayer(std::shared_ptr<platform::CaptureLayer> inner) : inner_(std::move(inner)) {}
  std::string_view host_name() const override { return inner_->host_name(); }
  Result<std::vector<platform::CaptureDevice>> list_devices() override { return inner_->list_devices(); }
  std::optional<platform::CaptureDevice> default_input_device() override {
    return inner_->default_input_device();
  }
  Result<platform::StreamConfig> default_input_config(const platform::CaptureDevice& device) override {
    return inner_->default_input_config(device);
  }
  Result<std::unique_ptr<platform::InputStream>> build_input_stream(
      const platform::CaptureDevice& device, const platform::StreamConfig& config,
      platform::CaptureDataCallback on_data, platform::CaptureErrorCallback on_error) override {
    rate = config.sample_rate;
    auto counted = std::visit(
        [this, channels = config.channels](auto f) -> platform::CaptureDataCallback {
          return decltype(f)([this, channels, f = std::move(f)](auto buffer) {
            ++reads;
            frames += buffer.size() / channels;
            f(buffer);
          });
        },
        std::move(on_data));
    return inner_->build_input_stream(device, config, std::move(counted), std::move(on_error));
  }
  std::atomic<uint32_t> rate = 0;
  std::atomic<uint64_t> reads = 0;
  std::atomic<uint64_t> frames = 0;

 private:
  std::shared_ptr<platform::CaptureLayer> inner_;
};

// CPU time of one predictor call, scoring `samples` frame by frame back to back.
double back_to_back_us_per_call(const std::vector<float>& samples) {
  auto predictor = default_voice_engines().make_predictor();
  if (!predictor || samples.size() < platform::kVoicePredictorFrame) return 0.0;
  Tally tally;
  for (size_t at = 0; at + platform::kVoicePredictorFrame <= samples.size();
       at += platform::kVoicePredictorFrame)
    tally.time([&] {
      return (*predictor)
          ->predict(std::span<const float, platform::kVoicePredictorFrame>(samples.data() + at,
                                                                           platform::kVoicePredictorFrame));
    });
  return tally.spent().us_per_call();
}

class CountingEvents final : public AudioEventSink {
 public:
  void accept(const AudioEvent& event) override {
    if (std::holds_alternative<GateEvent>(event)) ++gates_;
    if (std::holds_alternative<FailedEvent>(event)) failed_ = true;
  }
  std::atomic<int> gates_ = 0;
  std::atomic<bool> failed_ = false;
};

// The exit status by which ctest counts the run as skipped.
constexpr int kSkipped = 77;

double percent(uint64_t ns, double seconds) { return 100.0 * static_cast<double>(ns) / 1e9 / seconds; }

int run_benchmark(int seconds_of_speech) {
  // The sink is shared with the tests that play into it (the smoke run goes beside them).
  platform::TestSinkLockForTesting sink_lock;
  const testing::TempFolder folder("vq-live");
  if (folder.path().empty()) return 1;
  const fs::path& dir = folder.path();

  // About 5 s a sentence at espeak-ng's default speed.
  std::string text;
  const int sentences = (seconds_of_speech + 4) / 5;
  for (int i = 0; i < sentences; ++i)
    text += "La lectura en voz alta necesita ritmo, pausas y una voz clara para el público. ";
  const std::string speech = (dir / "speech.wav").string();
  if (run({"espeak-ng", "-v", "es", "-w", speech, text}) < 0) {
    std::fprintf(stderr, "espeak-ng failed\n");
    return 1;
  }
  const auto server = server_process();
  if (!server) {
    std::fprintf(stderr, "no sound server pid file under XDG_RUNTIME_DIR\n");
    return kSkipped;
  }

  // The server alone, playing the speech.
  uint64_t server_before = process_ns(*server);
  auto t0 = Clock::now();
  if (run({"paplay", speech}) < 0) return 1;
  double alone_s = std::chrono::duration<double>(Clock::now() - t0).count();
  uint64_t server_alone = process_ns(*server) - server_before;

  CaptureJob job;
  auto layer =
      std::make_shared<CountingLayer>(platform::make_pulse_capture_layer("vq-live-capture-benchmark"));
  job.layer = layer;
  Tally filter_tally;
  Tally predictor_tally;
  job.engines = timed_engines(filter_tally, predictor_tally);
  job.clock = &system_clock();
  job.stop = std::make_shared<std::atomic<bool>>(false);
  job.live = std::make_shared<LiveVoiceSettings>();
  auto events = std::make_shared<CountingEvents>();
  job.events = events;
  job.report = std::make_shared<StartReport>();
  job.sink_slot = std::make_shared<SinkSlot>();
  // Room for the reading and a minute besides.
  auto sink = std::make_shared<RecordingSink>(size_t{16'000} * static_cast<size_t>(10 * sentences + 60));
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

  const uint64_t reads_before = layer->reads;
  const uint64_t frames_before = layer->frames;
  const Spent predictor_before = predictor_tally.spent();
  const Spent filter_before = filter_tally.spent();
  uint64_t capture_before = task_ns(capture_task);
  uint64_t layer_before = process_ns(self, not_layer);
  server_before = process_ns(*server);
  t0 = Clock::now();
  if (run({"paplay", speech}) < 0) return 1;
  double live_s = std::chrono::duration<double>(Clock::now() - t0).count();
  uint64_t capture_ns = task_ns(capture_task) - capture_before;
  uint64_t layer_ns = process_ns(self, not_layer) - layer_before;
  uint64_t server_ns = process_ns(*server) - server_before;
  const uint64_t reads = layer->reads - reads_before;
  const uint64_t frames = layer->frames - frames_before;
  const Spent predictor = predictor_tally.spent() - predictor_before;
  const Spent filter = filter_tally.spent() - filter_before;
  double sox_cpu = run({"sox", speech, "-r", "16000", "-t", "raw", "-e", "floating-point", "/dev/null"});
  const std::vector<float> heard = sink->samples();

  std::printf("speech %.1f s; gate changes %d, 16 kHz samples to the sink %zu%s\n", live_s,
              events->gates_.load(), heard.size(), events->failed_ ? " (the stream failed)" : "");
  const double rate = layer->rate;
  std::printf(
      "reads from the server: %.1f a second, %.1f ms each\n", static_cast<double>(reads) / live_s,
      reads == 0 || rate <= 0 ? 0.0 : 1e3 * static_cast<double>(frames) / static_cast<double>(reads) / rate);
  std::printf("%-44s %8s\n", "CPU time per call", "us");
  std::printf("%-44s %8.1f\n", "voice predictor, live", predictor.us_per_call());
  std::printf("%-44s %8.1f\n", "voice predictor, same frames back to back", back_to_back_us_per_call(heard));
  std::printf("%-44s %8.1f\n", "noise filter (10 ms frame), live", filter.us_per_call());
  std::printf("%-44s %8s\n", "during a live reading", "% core");
  std::printf("%-44s %8.2f\n", "capture thread (chain and predictor)", percent(capture_ns, live_s));
  std::printf("%-44s %8.2f\n", "  of it the voice predictor", percent(predictor.ns, live_s));
  std::printf("%-44s %8.2f\n", "  of it the noise filter", percent(filter.ns, live_s));
  std::printf("%-44s %8.2f\n", "capture layer thread", percent(layer_ns, live_s));
  std::printf("%-44s %8.2f\n", "chain total", percent(capture_ns + layer_ns, live_s));
  std::printf("%-44s %8.2f\n", "sound server, with the capture", percent(server_ns, live_s));
  std::printf("%-44s %8.2f\n", "sound server, playing alone", percent(server_alone, alone_s));
  if (sox_cpu >= 0)
    std::printf("%-44s %8.2f\n", "sox resampling the same audio to 16 kHz", 100.0 * sox_cpu / live_s);
  // A chain that heard nothing measured nothing.
  if (events->failed_ || predictor.calls == 0 || events->gates_ == 0) {
    std::fprintf(stderr, "the capture chain did not hear the speech\n");
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace vq

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  return vq::run_benchmark(seconds > 0 ? seconds : 20);
}
