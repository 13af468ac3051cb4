#pragma once
// The recogniser's rules apart so tests can reach them: the reading of the library's JSON result
// record and the token-list check, both pure and for any thread, and the creation without that
// check, through which a test shows in a child process what the library itself does with a list.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vq/core/asr_recognizer.h"

namespace vq::detail {

// "text" of a record with a string "text" and an array of strings "tokens" (both required) and
// optional number arrays "timestamps" and "durations"; other keys ignored. None when it does not read.
std::optional<std::string> read_offline_result_text(std::string_view json_text);

enum class TokenLayout { kTransducer, kCtc };
// True for a token list that the library's reader takes line by line and that its set-up for the
// model layout accepts (it ends the process on any other): the only lists handed to the library.
// `vocabulary`: a transducer's vocabulary size, when its encoder declares one.
bool token_list_usable(std::string_view text, TokenLayout layout, std::optional<int64_t> vocabulary = {});

// The vocabulary size the library takes for a NeMo transducer: its encoder's "vocab_size"
// metadata and the blank. None when the file does not read as a model with that entry.
std::optional<int64_t> transducer_vocabulary(const std::string& encoder_path);

// create_recognizer without the token-list check: the library may end the process. Tests only.
Result<std::unique_ptr<Recognizer>> create_recognizer_unchecked(std::shared_ptr<const SherpaLibrary> library,
                                                                const std::filesystem::path& model_folder,
                                                                std::span<const ModelFile> files);

}  // namespace vq::detail
