#pragma once
// Model downloads: fetches the files of one catalogue model into its folder. Present valid files
// are kept, interrupted ".part" files resume with a Range request, every finished file is checked
// (size and SHA-256) before it takes its final name, "model-progress" goes to every window at most
// once per 262,144 bytes plus once per finished file, and the cancel flag stops the body stream.
// One download or removal per model at a time: the downloads table guards within the program, the
// model's lock file across processes.
// model_download blocks its caller for the whole transfer (HttpClient::send), so it runs on the
// blocking pool; the hashing it does runs inline on that thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vq/base/event_sink.h"
#include "vq/base/result.h"
#include "vq/core/models_state.h"

namespace vq {

enum class ModelError { kUnknown, kBusy, kCanceled, kNetwork, kChecksum, kDisk, kUnsupported };

// "unknown", "busy", "canceled", "network", "checksum", "disk", "unsupported".
std::string_view download_error_code(ModelError error);
// The Error a model command fails with: its message is the code text.
Error model_error(ModelError error);
// The kind back from such an Error; none for any other failure.
std::optional<ModelError> model_error_kind(const Error& error);

// True exactly when `value` is "bytes <first>-<last>/<total>" (white space around it allowed)
// with first == offset, total == size and first <= last < total.
bool parse_content_range(std::string_view value, uint64_t offset, uint64_t size);

// "model-progress" {"id", "downloaded", "total"} to every window.
void emit_model_progress(EventSink& events, std::string_view id, uint64_t downloaded, uint64_t total);

// Fails with model_error(...) of the kind that ended it.
Result<void> model_download(ModelsState& state, EventSink& events, std::string_view id);

}  // namespace vq
