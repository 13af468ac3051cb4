#include "vq/core/asr_recognizer.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>

#include "asr_result.h"
#include "asr_sherpa_api.h"
#include "vq/base/diag.h"
#include "vq/core/model_verify.h"
#include "vq/core/strict_json.h"
#include "vq/core/utf8.h"

namespace vq {

namespace sherpa = detail::sherpa;

namespace detail {

namespace {

bool array_of(const json::Value* v, json::Kind kind_a, json::Kind kind_b = json::Kind::kNull,
              json::Kind kind_c = json::Kind::kNull) {
  if (v == nullptr || !v->is_array()) return false;
  for (const auto& item : v->items()) {
    if (item.kind() != kind_a && item.kind() != kind_b && item.kind() != kind_c) return false;
  }
  return true;
}

}  // namespace

// The library's result record: "text" (string) and "tokens" (strings) required, "timestamps" and
// "durations" optional arrays of numbers; other keys ignored.
std::optional<std::string> read_offline_result_text(std::string_view json_text) {
  auto parsed = json::parse(json_text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Value* text = parsed->find("text");
  if (text == nullptr || !text->is_string()) return std::nullopt;
  if (!array_of(parsed->find("tokens"), json::Kind::kString)) return std::nullopt;
  for (const char* key : {"timestamps", "durations"}) {
    const json::Value* numbers = parsed->find(key);
    if (numbers != nullptr && !array_of(numbers, json::Kind::kFloat, json::Kind::kInt, json::Kind::kUint)) {
      return std::nullopt;
    }
  }
  return text->string_value();
}

}  // namespace detail

namespace {

constexpr const char* kTokens = "tokens.txt";
constexpr const char* kEncoder = "encoder.int8.onnx";
constexpr const char* kDecoder = "decoder.int8.onnx";
constexpr const char* kJoiner = "joiner.int8.onnx";
constexpr const char* kCtcModel = "model.int8.onnx";
constexpr int32_t kSampleRate = 16000;

Error missing_file() { return Error(ErrorCode::kNotFound, "model file missing"); }

// Token lists of real models are well below this; a larger file is not one.
constexpr size_t kTokenListLimit = 16u << 20;

}  // namespace

namespace detail {

// The library reads its token list line by line and ends the process at a line its reader cannot
// take, so the list is checked against that reader's own rule first. Each line, trimmed of white
// space, is empty or one field (both taken, as an id alone), or a symbol, white space and an id that
// runs to the line's end: a sign and digits, the digits possibly missing or too many (its stream
// then stops at the end, which the reader takes as done). Anything else after the symbol ends it.
bool token_line_usable(std::string_view line) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  while (!line.empty() && space(line.front())) line.remove_prefix(1);
  while (!line.empty() && space(line.back())) line.remove_suffix(1);
  size_t i = 0;
  while (i < line.size() && !space(line[i])) ++i;
  if (i == line.size()) return true;
  while (space(line[i])) ++i;
  std::string_view id = line.substr(i);
  if (id.front() == '+' || id.front() == '-') id.remove_prefix(1);
  return std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An empty list names no token, not even the blank one every model needs: the library ends the
// process as it sets the model up, so it never loads one.
bool token_list_usable(std::string_view text) {
  if (text.empty()) return false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    if (!token_line_usable(text.substr(pos, end - pos))) return false;
    pos = end + 1;
  }
  return true;
}

}  // namespace detail

namespace {

Result<void> check_token_list(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return unexpected(ErrorCode::kFailed, "token list unreadable");
  std::string text(kTokenListLimit + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kTokenListLimit || !detail::token_list_usable(text))
    return unexpected(ErrorCode::kFailed, "token list unusable");
  return ok();
}

}  // namespace

class SherpaLibrary {
 public:
  static Result<std::shared_ptr<const SherpaLibrary>> load(const std::filesystem::path& path) {
    // Never unloaded: its ONNX Runtime is the one the voice predictor opens, and it keeps
    // process-long state that an unload would leave behind without its code.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      return unexpected(ErrorCode::kUnavailable,
                        std::string("recogniser library unavailable: ") + (why ? why : "unknown"));
    }
    std::shared_ptr<SherpaLibrary> lib(new SherpaLibrary(handle));
    bool resolved = lib->resolve(lib->get_version_, "SherpaOnnxGetVersionStr") &&
                    lib->resolve(lib->create_recognizer_, "SherpaOnnxCreateOfflineRecognizer") &&
                    lib->resolve(lib->destroy_recognizer_, "SherpaOnnxDestroyOfflineRecognizer") &&
                    lib->resolve(lib->create_stream_, "SherpaOnnxCreateOfflineStream") &&
                    lib->resolve(lib->destroy_stream_, "SherpaOnnxDestroyOfflineStream") &&
                    lib->resolve(lib->accept_waveform_, "SherpaOnnxAcceptWaveformOffline") &&
                    lib->resolve(lib->decode_stream_, "SherpaOnnxDecodeOfflineStream") &&
                    lib->resolve(lib->result_json_, "SherpaOnnxGetOfflineStreamResultAsJson") &&
                    lib->resolve(lib->destroy_result_json_, "SherpaOnnxDestroyOfflineStreamResultJson");
    if (!resolved)
      return unexpected(ErrorCode::kUnavailable, "recogniser library unavailable: missing symbol");
    const char* version = lib->get_version_();
    lib->version_ = version ? version : "";
    if (lib->version_ != kSherpaVersion) {
      return unexpected(ErrorCode::kUnavailable, "recogniser library version " + lib->version_ +
                                                     ", expected " + std::string(kSherpaVersion));
    }
    return std::shared_ptr<const SherpaLibrary>(std::move(lib));
  }

  SherpaLibrary(const SherpaLibrary&) = delete;
  SherpaLibrary& operator=(const SherpaLibrary&) = delete;
  ~SherpaLibrary() {
    if (handle_ != nullptr) ::dlclose(handle_);
  }

  const std::string& version() const { return version_; }

  sherpa::GetVersionStrFn get_version_ = nullptr;
  sherpa::CreateOfflineRecognizerFn create_recognizer_ = nullptr;
  sherpa::DestroyOfflineRecognizerFn destroy_recognizer_ = nullptr;
  sherpa::CreateOfflineStreamFn create_stream_ = nullptr;
  sherpa::DestroyOfflineStreamFn destroy_stream_ = nullptr;
  sherpa::AcceptWaveformOfflineFn accept_waveform_ = nullptr;
  sherpa::DecodeOfflineStreamFn decode_stream_ = nullptr;
  sherpa::GetOfflineStreamResultAsJsonFn result_json_ = nullptr;
  sherpa::DestroyOfflineStreamResultJsonFn destroy_result_json_ = nullptr;

 private:
  explicit SherpaLibrary(void* handle) : handle_(handle) {}

  template <class Fn>
  bool resolve(Fn& out, const char* name) {
    out = reinterpret_cast<Fn>(::dlsym(handle_, name));
    return out != nullptr;
  }

  void* handle_;
  std::string version_;
};

namespace {

class SherpaRecognizer final : public Recognizer {
 public:
  SherpaRecognizer(std::shared_ptr<const SherpaLibrary> library, const sherpa::OfflineRecognizer* handle)
      : library_(std::move(library)), handle_(handle) {}
  SherpaRecognizer(const SherpaRecognizer&) = delete;
  SherpaRecognizer& operator=(const SherpaRecognizer&) = delete;
  ~SherpaRecognizer() override { library_->destroy_recognizer_(handle_); }

  std::optional<std::string> transcribe(std::span<const float> samples) override {
    try {
      return transcribe_once(samples);
    } catch (...) {
      return std::nullopt;  // never loudly: the caller ends its session on none
    }
  }

 private:
  std::optional<std::string> transcribe_once(std::span<const float> samples) {
    const sherpa::OfflineStream* stream = library_->create_stream_(handle_);
    if (stream == nullptr) return std::nullopt;
    struct StreamCloser {
      const SherpaLibrary& lib;
      const sherpa::OfflineStream* stream;
      ~StreamCloser() { lib.destroy_stream_(stream); }
    } closer{*library_, stream};
    // The library takes a 32-bit count; a window is at most seconds long, so this never cuts.
    auto count = static_cast<int32_t>(
        std::min<size_t>(samples.size(), static_cast<size_t>(std::numeric_limits<int32_t>::max())));
    library_->accept_waveform_(stream, kSampleRate, samples.data(), count);
    library_->decode_stream_(handle_, stream);
    const char* json_text = library_->result_json_(stream);
    if (json_text == nullptr) return std::nullopt;
    std::string copy = utf8_lossy(json_text);
    library_->destroy_result_json_(json_text);
    return detail::read_offline_result_text(copy);
  }

  std::shared_ptr<const SherpaLibrary> library_;
  const sherpa::OfflineRecognizer* handle_;
};

}  // namespace

RecognizerError recognizer_error(const Error& error) {
  return error.code == ErrorCode::kNotFound ? RecognizerError::kMissingFile : RecognizerError::kCreateFailed;
}

Result<std::shared_ptr<const SherpaLibrary>> load_sherpa_library(const std::filesystem::path& path) {
  return SherpaLibrary::load(path);
}

std::filesystem::path default_sherpa_library_path() { return VQ_SHERPA_LIBRARY_PATH; }

Result<std::shared_ptr<const SherpaLibrary>> shared_sherpa_library() {
  static std::mutex mutex;
  static std::shared_ptr<const SherpaLibrary> loaded;  // guarded by mutex
  std::lock_guard lock(mutex);
  if (!loaded) {
    VQ_TRY(loaded, load_sherpa_library(default_sherpa_library_path()));
  }
  return loaded;
}

std::string sherpa_library_version(const SherpaLibrary& library) { return library.version(); }

Result<std::string> model_file_path(const std::filesystem::path& model_folder, std::string_view name) {
  std::string path = (model_folder / name).string();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return missing_file();
  if (!is_valid_utf8(path)) return missing_file();
  return path;
}

Result<std::unique_ptr<Recognizer>> create_recognizer(std::shared_ptr<const SherpaLibrary> library,
                                                      const std::filesystem::path& model_folder,
                                                      std::span<const ModelFile> files) {
  if (!library) return unexpected(ErrorCode::kFailed, "recogniser library not loaded");
  VQ_TRY(std::string tokens, model_file_path(model_folder, kTokens));
  bool transducer = false;
  for (const auto& f : files) transducer = transducer || f.name == kEncoder;
  std::string encoder, decoder, joiner, ctc_model;
  if (transducer) {
    VQ_TRY(encoder, model_file_path(model_folder, kEncoder));
    VQ_TRY(decoder, model_file_path(model_folder, kDecoder));
    VQ_TRY(joiner, model_file_path(model_folder, kJoiner));
  } else {
    VQ_TRY(ctc_model, model_file_path(model_folder, kCtcModel));
  }

  VQ_TRY_VOID(check_token_list(tokens));

  // Every field not set here stays zero: the library reads null texts as unset.
  sherpa::OfflineRecognizerConfig config;
  std::memset(&config, 0, sizeof config);
  config.feat_config.sample_rate = kSampleRate;
  config.feat_config.feature_dim = 80;
  if (transducer) {
    config.model_config.transducer.encoder = encoder.c_str();
    config.model_config.transducer.decoder = decoder.c_str();
    config.model_config.transducer.joiner = joiner.c_str();
    config.model_config.model_type = "nemo_transducer";
  } else {
    config.model_config.nemo_ctc.model = ctc_model.c_str();
  }
  config.model_config.tokens = tokens.c_str();
  config.model_config.num_threads = 2;
  config.model_config.debug = 0;
  config.model_config.provider = "cpu";
  config.max_active_paths = 4;
  config.lm_config.scale = 1.0f;
  config.blank_penalty = 0.0f;

  const sherpa::OfflineRecognizer* handle = library->create_recognizer_(&config);
  if (handle == nullptr) return unexpected(ErrorCode::kFailed, "recogniser creation failed");
  return std::unique_ptr<Recognizer>(std::make_unique<SherpaRecognizer>(std::move(library), handle));
}

Result<std::unique_ptr<Recognizer>> create_verified_recognizer(std::shared_ptr<const SherpaLibrary> library,
                                                               VerifyCache& cache,
                                                               const std::filesystem::path& models_dir,
                                                               const CatalogModel& model) {
  if (auto verified = verify_model_files(cache, models_dir, model); !verified) {
    diag::log("asr", "model {} failed verification: {}", model.id, verified.error().message);
    return missing_file();
  }
  return create_recognizer(std::move(library), model_dir(models_dir, model), model.files);
}

}  // namespace vq
