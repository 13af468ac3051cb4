// Silero VAD v5 on ONNX Runtime. The model takes 16 kHz windows of 512 samples plus 64 samples of
// context; we score each 256-sample frame with the sliding 576-sample window that ends at it
// (64 samples of context, the previous frame, this frame) and carry the recurrent state from call
// to call. Inputs "input" [1, 576], "state" [2, 1, 128], "sr" (int64 scalar); outputs "output"
// [1, 1] and "stateN" [2, 1, 128]. One OrtEnv serves the process (the runtime keeps it as a
// singleton); one session per predictor, run on the caller's thread only.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "ort_api.h"
#include "silero_model.h"
#include "vq/platform/voice_predictor.h"

namespace vq::platform {
namespace {

using detail::ort_api;

constexpr size_t kContext = 64;
constexpr size_t kWindow = kContext + 2 * kVoicePredictorFrame;  // 576
constexpr size_t kStateSize = 2 * 1 * 128;

// Flush-to-zero and denormals-are-zero on this thread while it lives, the previous mode after.
class FlushSubnormals {
 public:
#if defined(__SSE2__)
  FlushSubnormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero); }
  ~FlushSubnormals() { _mm_setcsr(saved_); }

 private:
  static constexpr unsigned kFlushToZero = 0x8000;
  static constexpr unsigned kDenormalsAreZero = 0x0040;
  unsigned saved_;
#endif
};

// The first failure's text, releasing the status; empty when `status` is null (success).
std::string take_error(OrtStatus* status) {
  if (status == nullptr) return {};
  std::string text = ort_api()->GetErrorMessage(status);
  ort_api()->ReleaseStatus(status);
  return text.empty() ? std::string("onnx runtime error") : text;
}

struct EnvDeleter {
  void operator()(OrtEnv* e) const { ort_api()->ReleaseEnv(e); }
};
struct SessionDeleter {
  void operator()(OrtSession* s) const { ort_api()->ReleaseSession(s); }
};
struct OptionsDeleter {
  void operator()(OrtSessionOptions* o) const { ort_api()->ReleaseSessionOptions(o); }
};
struct MemoryInfoDeleter {
  void operator()(OrtMemoryInfo* m) const { ort_api()->ReleaseMemoryInfo(m); }
};
struct ValueDeleter {
  void operator()(OrtValue* v) const { ort_api()->ReleaseValue(v); }
};
using EnvPtr = std::unique_ptr<OrtEnv, EnvDeleter>;
using SessionPtr = std::unique_ptr<OrtSession, SessionDeleter>;
using OptionsPtr = std::unique_ptr<OrtSessionOptions, OptionsDeleter>;
using MemoryInfoPtr = std::unique_ptr<OrtMemoryInfo, MemoryInfoDeleter>;
using ValuePtr = std::unique_ptr<OrtValue, ValueDeleter>;

// The process's environment, made on first use and kept until exit.
Result<OrtEnv*> shared_env() {
  static std::mutex mutex;
  static EnvPtr env;
  std::lock_guard lock(mutex);
  if (env) return env.get();
  if (ort_api() == nullptr) return unexpected(ErrorCode::kUnavailable, detail::ort_load().error);
  OrtEnv* raw = nullptr;
  std::string err = take_error(ort_api()->CreateEnv(kOrtLogError, "velmora-quilex", &raw));
  if (!err.empty()) return unexpected(ErrorCode::kUnavailable, err);
  env.reset(raw);
  return env.get();
}

class SileroVoicePredictor final : public VoicePredictor {
 public:
  static Result<std::unique_ptr<SileroVoicePredictor>> create() {
    VQ_TRY(OrtEnv * env, shared_env());
    const auto* api = ort_api();
    std::unique_ptr<SileroVoicePredictor> p(new SileroVoicePredictor());
    OrtSessionOptions* options_raw = nullptr;
    if (auto e = take_error(api->CreateSessionOptions(&options_raw)); !e.empty()) return unexpected(e);
    OptionsPtr options(options_raw);
    // One thread each: the predictor runs on the capture thread and must not fan out.
    for (auto status :
         {api->SetIntraOpNumThreads(options.get(), 1), api->SetInterOpNumThreads(options.get(), 1),
          api->SetSessionGraphOptimizationLevel(options.get(), 99)}) {
      if (auto e = take_error(status); !e.empty()) return unexpected(e);
    }
    auto model = detail::silero_model();
    OrtSession* session_raw = nullptr;
    if (auto e = take_error(
            api->CreateSessionFromArray(env, model.data(), model.size(), options.get(), &session_raw));
        !e.empty())
      return unexpected(ErrorCode::kUnavailable, e);
    p->session_.reset(session_raw);
    OrtMemoryInfo* info_raw = nullptr;
    if (auto e = take_error(api->CreateCpuMemoryInfo(kOrtArenaAllocator, kOrtMemTypeDefault, &info_raw));
        !e.empty())
      return unexpected(e);
    p->memory_.reset(info_raw);

    static constexpr int64_t kInputShape[] = {1, static_cast<int64_t>(kWindow)};
    static constexpr int64_t kStateShape[] = {2, 1, 128};
    OrtValue* v = nullptr;
    if (auto e = take_error(api->CreateTensorWithDataAsOrtValue(
            p->memory_.get(), p->window_.data(), sizeof(float) * kWindow, kInputShape, 2, kOrtFloat, &v));
        !e.empty())
      return unexpected(e);
    p->input_.reset(v);
    if (auto e = take_error(api->CreateTensorWithDataAsOrtValue(
            p->memory_.get(), p->state_.data(), sizeof(float) * kStateSize, kStateShape, 3, kOrtFloat, &v));
        !e.empty())
      return unexpected(e);
    p->state_value_.reset(v);
    if (auto e = take_error(api->CreateTensorWithDataAsOrtValue(p->memory_.get(), &p->rate_, sizeof(int64_t),
                                                                nullptr, 0, kOrtInt64, &v));
        !e.empty())
      return unexpected(e);
    p->rate_value_.reset(v);
    // The outputs are written into buffers of our own: a run allocates nothing. The state goes
    // back and forth between two buffers, so a run never reads the state it writes.
    static constexpr int64_t kProbabilityShape[] = {1, 1};
    if (auto e = take_error(api->CreateTensorWithDataAsOrtValue(
            p->memory_.get(), &p->probability_, sizeof(float), kProbabilityShape, 2, kOrtFloat, &v));
        !e.empty())
      return unexpected(e);
    p->probability_value_.reset(v);
    if (auto e = take_error(api->CreateTensorWithDataAsOrtValue(p->memory_.get(), p->next_state_.data(),
                                                                sizeof(float) * kStateSize, kStateShape, 3,
                                                                kOrtFloat, &v));
        !e.empty())
      return unexpected(e);
    p->next_state_value_.reset(v);
    return p;
  }

  float predict(std::span<const float, kVoicePredictorFrame> frame) override {
    // Slide the window by one frame: it ends with the new frame.
    std::memmove(window_.data(), window_.data() + kVoicePredictorFrame,
                 sizeof(float) * (kWindow - kVoicePredictorFrame));
    std::copy(frame.begin(), frame.end(), window_.end() - kVoicePredictorFrame);

    const auto* api = ort_api();
    static constexpr const char* kInputs[] = {"input", "state", "sr"};
    static constexpr const char* kOutputs[] = {"output", "stateN"};
    const OrtValue* inputs[] = {input_.get(), state_value_.get(), rate_value_.get()};
    OrtValue* outputs[2] = {probability_value_.get(), next_state_value_.get()};
    std::string err;
    {
      // Quiet input drives the recurrent state towards subnormal numbers, each of which costs the
      // processor a slow path; they are read and written as zero during the run.
      FlushSubnormals flush;
      err = take_error(api->Run(session_.get(), nullptr, kInputs, inputs, 3, kOutputs, 2, outputs));
    }
    if (!err.empty() || outputs[0] != probability_value_.get() || outputs[1] != next_state_value_.get())
      return std::nanf("");
    state_ = next_state_;
    return probability_;
  }

 private:
  SileroVoicePredictor() = default;

  // Tensors view these buffers, so they live as long as the values and never move.
  std::array<float, kWindow> window_{};
  std::array<float, kStateSize> state_{};
  std::array<float, kStateSize> next_state_{};
  float probability_ = 0.0f;
  int64_t rate_ = 16'000;
  SessionPtr session_;
  MemoryInfoPtr memory_;
  ValuePtr input_;
  ValuePtr state_value_;
  ValuePtr rate_value_;
  ValuePtr probability_value_;
  ValuePtr next_state_value_;
};

}  // namespace

Result<std::unique_ptr<VoicePredictor>> make_silero_voice_predictor() {
  try {
    VQ_TRY(auto p, SileroVoicePredictor::create());
    return std::unique_ptr<VoicePredictor>(std::move(p));
  } catch (...) {
    return unexpected(ErrorCode::kUnavailable, "voice predictor unavailable");
  }
}

}  // namespace vq::platform
