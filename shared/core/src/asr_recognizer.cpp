#include "vq/core/asr_recognizer.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_set>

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

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A sign and the decimal digits after it at the front of `text`: whether it is negative and its
// magnitude, which stops growing past 2^64 - 1 (both readings below saturate well before that).
struct LeadingNumber {
  bool negative = false;
  uint64_t magnitude = 0;
  size_t length = 0;  // characters read, sign included
};

LeadingNumber leading_number(std::string_view text) {
  LeadingNumber n;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    n.negative = text.front() == '-';
    n.length = 1;
  }
  constexpr uint64_t kCap = std::numeric_limits<uint64_t>::max();
  for (; n.length < text.size() && text[n.length] >= '0' && text[n.length] <= '9'; ++n.length) {
    auto digit = static_cast<uint64_t>(text[n.length] - '0');
    n.magnitude = n.magnitude > (kCap - digit) / 10 ? kCap : n.magnitude * 10 + digit;
  }
  return n;
}

// A lone field is read with atoi: strtol's 64-bit value, saturated, then cut to 32 bits.
int32_t lone_field_id(std::string_view field) {
  LeadingNumber n = leading_number(field);
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t value = 0;
  if (n.negative) {
    value = n.magnitude > kMax ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(n.magnitude);
  } else {
    value = n.magnitude > kMax ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(n.magnitude);
  }
  return static_cast<int32_t>(value);
}

// A symbol's id is read by the stream into 32 bits: past either limit it stops at that limit, and
// a sign without digits reads as 0.
int32_t symbol_id(LeadingNumber n) {
  constexpr uint64_t kMax = std::numeric_limits<int32_t>::max();
  if (n.negative) {
    return n.magnitude > kMax + 1 ? std::numeric_limits<int32_t>::min()
                                  : static_cast<int32_t>(-static_cast<int64_t>(n.magnitude));
  }
  return n.magnitude > kMax ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(n.magnitude);
}

// One line of a token list as the library's token reader takes it. A line holding an id alone (or
// nothing, as id 0) has the symbol " ".
struct TokenLine {
  std::string_view symbol;
  int32_t id = 0;
};

// The library reads its token list line by line and ends the process at a line its reader cannot
// take. Each line, trimmed of white space, is empty or one field, taken as an id alone (the symbol
// " "), or a symbol, white space and an id that runs to the line's end: a sign and digits, the
// digits possibly missing or too many (its stream then stops at the end, which the reader takes as
// done). Anything else after the symbol ends it.
std::optional<TokenLine> read_token_line(std::string_view line) {
  while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
  while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
  size_t i = 0;
  while (i < line.size() && !is_space(line[i])) ++i;
  if (i == line.size()) return TokenLine{" ", lone_field_id(line)};
  std::string_view symbol = line.substr(0, i);
  while (is_space(line[i])) ++i;
  std::string_view id = line.substr(i);
  LeadingNumber n = leading_number(id);
  if (n.length != id.size()) return std::nullopt;
  return TokenLine{symbol, symbol_id(n)};
}

}  // namespace

// Besides its reader's lines, the library's set-up ends the process on a list that names no blank
// token: a CTC network needs "<blk>", "<eps>" or "<blank>"; a transducer needs "<blk>", whose id
// must be the last of the model's vocabulary, and the list must number exactly that many ids (the
// first line of a symbol or of an id counts, later ones are ignored). Without the vocabulary's size
// the list must at least fit some model: "<blk>" the last of its own ids.
bool token_list_usable(std::string_view text, TokenLayout layout, std::optional<int64_t> vocabulary) {
  std::optional<int32_t> blk;
  bool ctc_blank = false;
  std::unordered_set<int32_t> ids;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    auto line = read_token_line(text.substr(pos, end - pos));
    if (!line) return false;
    ids.insert(line->id);
    if (line->symbol == "<blk>" && !blk) blk = line->id;
    ctc_blank = ctc_blank || line->symbol == "<blk>" || line->symbol == "<eps>" || line->symbol == "<blank>";
    pos = end + 1;
  }
  if (layout == TokenLayout::kCtc) return ctc_blank;
  const auto size = static_cast<int64_t>(ids.size());
  return blk && *blk == size - 1 && (!vocabulary || *vocabulary == size);
}

namespace {

// A protobuf varint from `next_byte`, which gives bytes as 0..255 and the end as -1.
template <class NextByte>
std::optional<uint64_t> read_varint(NextByte next_byte) {
  uint64_t value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    int byte = next_byte();
    if (byte < 0) return std::nullopt;
    value |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return value;
  }
  return std::nullopt;
}

std::optional<uint64_t> read_stream_varint(std::istream& in) {
  return read_varint([&in] {
    int c = in.get();
    return c == std::char_traits<char>::eof() ? -1 : c;
  });
}

// The first length-delimited field `field` of a message of only such fields held in `bytes`.
std::optional<std::string_view> message_field(std::string_view bytes, uint64_t field) {
  size_t at = 0;
  auto next_byte = [&]() -> int { return at < bytes.size() ? static_cast<unsigned char>(bytes[at++]) : -1; };
  while (at < bytes.size()) {
    auto tag = read_varint(next_byte);
    if (!tag || (*tag & 7) != 2) return std::nullopt;
    auto length = read_varint(next_byte);
    if (!length || *length > bytes.size() - at) return std::nullopt;
    if ((*tag >> 3) == field) return bytes.substr(at, *length);
    at += *length;
  }
  return std::nullopt;
}

}  // namespace

// ONNX keeps a model's metadata as entries (key 1, value 2) of field 14 of the model message; the
// walk reads only the top-level fields and skips the graph and everything else.
std::optional<int64_t> transducer_vocabulary(const std::string& encoder_path) {
  constexpr uint64_t kMetadataField = 14;
  constexpr uint64_t kEntryLimit = 1u << 16;
  std::ifstream in(encoder_path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const auto file_size = static_cast<uint64_t>(in.tellg());
  in.seekg(0);
  for (;;) {
    if (in.peek() == std::char_traits<char>::eof()) return std::nullopt;
    auto tag = read_stream_varint(in);
    if (!tag) return std::nullopt;
    uint64_t skip = 0;
    switch (*tag & 7) {
      case 0:
        if (!read_stream_varint(in)) return std::nullopt;
        continue;
      case 1:
        skip = 8;
        break;
      case 5:
        skip = 4;
        break;
      case 2: {
        auto length = read_stream_varint(in);
        if (!length) return std::nullopt;
        skip = *length;
        if ((*tag >> 3) == kMetadataField && skip <= kEntryLimit) {
          std::string entry(skip, '\0');
          if (!in.read(entry.data(), static_cast<std::streamsize>(skip))) return std::nullopt;
          if (message_field(entry, 1) != std::optional<std::string_view>("vocab_size")) continue;
          auto value = message_field(entry, 2);
          if (!value || value->empty()) return std::nullopt;
          // The library reads it with atoi (leading white space skipped) and adds the blank,
          // which NeMo does not count.
          while (!value->empty() && is_space(value->front())) value->remove_prefix(1);
          const int32_t declared = lone_field_id(*value);
          if (declared < 0) return std::nullopt;
          return static_cast<int64_t>(declared) + 1;
        }
        break;
      }
      default:
        return std::nullopt;
    }
    const auto position = in.tellg();
    if (position < 0) return std::nullopt;
    const auto at = static_cast<uint64_t>(position);
    if (at > file_size || skip > file_size - at) return std::nullopt;
    in.seekg(static_cast<std::streamoff>(at + skip));
  }
}

}  // namespace detail

namespace {

Result<void> check_token_list(const std::string& path, detail::TokenLayout layout,
                              std::optional<int64_t> vocabulary) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return unexpected(ErrorCode::kFailed, "token list unreadable");
  std::string text(kTokenListLimit + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kTokenListLimit || !detail::token_list_usable(text, layout, vocabulary))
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

namespace {

struct ModelPaths {
  bool transducer = false;
  std::string tokens, encoder, decoder, joiner, ctc_model;
};

Result<ModelPaths> resolve_model_paths(const std::filesystem::path& model_folder,
                                       std::span<const ModelFile> files) {
  ModelPaths paths;
  VQ_TRY(paths.tokens, model_file_path(model_folder, kTokens));
  for (const auto& f : files) paths.transducer = paths.transducer || f.name == kEncoder;
  if (paths.transducer) {
    VQ_TRY(paths.encoder, model_file_path(model_folder, kEncoder));
    VQ_TRY(paths.decoder, model_file_path(model_folder, kDecoder));
    VQ_TRY(paths.joiner, model_file_path(model_folder, kJoiner));
  } else {
    VQ_TRY(paths.ctc_model, model_file_path(model_folder, kCtcModel));
  }
  return paths;
}

Result<std::unique_ptr<Recognizer>> create_over(std::shared_ptr<const SherpaLibrary> library,
                                                const ModelPaths& paths) {
  // Every field not set here stays zero: the library reads null texts as unset.
  sherpa::OfflineRecognizerConfig config;
  std::memset(&config, 0, sizeof config);
  config.feat_config.sample_rate = kSampleRate;
  config.feat_config.feature_dim = 80;
  if (paths.transducer) {
    config.model_config.transducer.encoder = paths.encoder.c_str();
    config.model_config.transducer.decoder = paths.decoder.c_str();
    config.model_config.transducer.joiner = paths.joiner.c_str();
    config.model_config.model_type = "nemo_transducer";
  } else {
    config.model_config.nemo_ctc.model = paths.ctc_model.c_str();
  }
  config.model_config.tokens = paths.tokens.c_str();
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

}  // namespace

Result<std::unique_ptr<Recognizer>> create_recognizer(std::shared_ptr<const SherpaLibrary> library,
                                                      const std::filesystem::path& model_folder,
                                                      std::span<const ModelFile> files) {
  if (!library) return unexpected(ErrorCode::kFailed, "recogniser library not loaded");
  VQ_TRY(ModelPaths paths, resolve_model_paths(model_folder, files));
  if (paths.transducer) {
    VQ_TRY_VOID(check_token_list(paths.tokens, detail::TokenLayout::kTransducer,
                                 detail::transducer_vocabulary(paths.encoder)));
  } else {
    VQ_TRY_VOID(check_token_list(paths.tokens, detail::TokenLayout::kCtc, std::nullopt));
  }
  return create_over(std::move(library), paths);
}

namespace detail {

Result<std::unique_ptr<Recognizer>> create_recognizer_unchecked(std::shared_ptr<const SherpaLibrary> library,
                                                                const std::filesystem::path& model_folder,
                                                                std::span<const ModelFile> files) {
  if (!library) return unexpected(ErrorCode::kFailed, "recogniser library not loaded");
  VQ_TRY(ModelPaths paths, resolve_model_paths(model_folder, files));
  return create_over(std::move(library), paths);
}

}  // namespace detail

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
