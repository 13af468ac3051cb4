#pragma once
// The offline recogniser: turns a buffer of 16 kHz mono speech into text on the device, over the
// sherpa-onnx C API loaded at run time. A Recognizer owns one library recogniser; it may be moved to
// another thread before use and is then used by that one thread only. The loaded library is shared
// by every recogniser made from it and stays loaded while any of them lives.
//
// sherpa-onnx ends the process on some malformed model files instead of reporting them, so callers
// create recognisers only from files that passed verification (create_verified_recognizer).

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vq/base/result.h"
#include "vq/core/model_catalog.h"

namespace vq {

class VerifyCache;

// The version the declared records match; any other release is refused at load.
inline constexpr std::string_view kSherpaVersion = "1.13.4";

// Why create_recognizer failed. Carried as Error::code: kNotFound for kMissingFile, kFailed for
// kCreateFailed; recognizer_error() reads it back.
enum class RecognizerError { kMissingFile, kCreateFailed };
RecognizerError recognizer_error(const Error& error);

class SherpaLibrary;

// dlopen()s libsherpa-onnx-c-api.so (libonnxruntime.so is found beside it through its rpath),
// resolves the calls the recogniser makes and checks SherpaOnnxGetVersionStr() against
// kSherpaVersion. Failures: "recogniser library unavailable: ..." with the loader's text, or
// "recogniser library version X, expected 1.13.4". Any thread.
Result<std::shared_ptr<const SherpaLibrary>> load_sherpa_library(const std::filesystem::path& path);
// The library path the build was configured with (the pinned npm package's folder).
std::filesystem::path default_sherpa_library_path();
// The library at default_sherpa_library_path(), loaded on the first call and then kept for the
// run; a failed load is tried again on the next call. Any thread.
Result<std::shared_ptr<const SherpaLibrary>> shared_sherpa_library();
// The version text the loaded library reports.
std::string sherpa_library_version(const SherpaLibrary& library);

class Recognizer {
 public:
  virtual ~Recognizer() = default;
  // Samples at 16,000 Hz, mono, nominally in [-1, 1]. Returns the text as the library wrote it
  // (possibly empty), or none when the library gives no result or one that does not read as a
  // result record. Never throws.
  virtual std::optional<std::string> transcribe(std::span<const float> samples) = 0;
};

// The model folder joined with `name` when that names an existing regular file (links followed)
// and the path is valid UTF-8; kMissingFile otherwise.
Result<std::string> model_file_path(const std::filesystem::path& model_folder, std::string_view name);

// Builds a recogniser from a model folder: a transducer when `files` lists "encoder.int8.onnx",
// else a NeMo CTC network "model.int8.onnx"; "tokens.txt" always. Loads the model files, so it is
// the costly step. The files must have been verified (see above).
Result<std::unique_ptr<Recognizer>> create_recognizer(std::shared_ptr<const SherpaLibrary> library,
                                                      const std::filesystem::path& model_folder,
                                                      std::span<const ModelFile> files);

// Verifies every file of `model` (size and digest, through the cache) and only then creates the
// recogniser. A verification failure is kMissingFile; a file that failed is deleted.
Result<std::unique_ptr<Recognizer>> create_verified_recognizer(std::shared_ptr<const SherpaLibrary> library,
                                                               VerifyCache& cache,
                                                               const std::filesystem::path& models_dir,
                                                               const CatalogModel& model);

}  // namespace vq
