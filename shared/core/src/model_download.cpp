/*
 * Fetches a model's files over HTTPS, each into a ".part" file that gets its final name only after
 * verification. model_download checks the request and registers it; a Download object then takes
 * the folder lock and handles the files one after another. An interrupted ".part" stays on disk,
 * and the next run asks only for the rest. Progress is counted over the whole model, with finished
 * files plus the bytes of the current one. Failures are ModelError kinds packed into Error values,
 * which model_error_kind can recognise again.
 */
#include "vq/core/model_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "vq/base/ascii.h"
#include "vq/base/diag.h"
#include "vq/core/decimal.h"
#include "vq/core/events.h"
#include "vq/core/files.h"
#include "vq/core/http_client.h"
#include "vq/core/model_verify.h"

namespace vq {

namespace {

// Least number of bytes between two progress events inside one file; with chunks of 16,384 bytes,
// every 16th sends one.
constexpr uint64_t kProgressStep = 262'144;

std::optional<uint64_t> regular_file_length(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

// Where char is signed, bytes from 0x80 up are negative and fail the lower bound, so they are
// refused as well.
bool visible_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

// The ".part" is complete: check it as an installed file is checked and move it to the final name.
Result<void> finalize_part_file(VerifyCache& cache, const std::filesystem::path& part,
                                const std::filesystem::path& final_path, const ModelFile& file) {
  auto verified = verify_model_file(cache, part, file);
  // Dropped whatever the outcome, since this path either vanishes or is later reused for other
  // content.
  cache.remove(part);
  if (!verified) {
    // A mismatching file is already gone.
    const bool mismatch = verify_error(verified.error()) == VerifyError::kMismatch;
    return model_error(mismatch ? ModelError::kChecksum : ModelError::kDisk);
  }
  // Both names are in the same folder, so the rename is atomic: a reader finds either the earlier
  // file or the complete new one.
  if (::rename(part.c_str(), final_path.c_str()) != 0) return model_error(ModelError::kDisk);
  if (auto stamp = file_stamp_of(final_path)) cache.store(final_path, *stamp);
  return ok();
}

// State of one download run. It keeps references, so the state, the event sink and the model must
// outlive it.
class Download {
 public:
  Download(ModelsState& state, EventSink& events, const CatalogModel& model, CancelFlag cancel)
      : state_(state), events_(events), model_(model), cancel_(std::move(cancel)) {}

  Result<void> run() {
    // Held until run returns, and so across all files.
    auto lock = lock_model_dir(state_.models_dir(), model_);
    if (!lock) {
      return model_error(lock.error().code == ErrorCode::kBusy ? ModelError::kBusy : ModelError::kDisk);
    }
    dir_ = model_dir(state_.models_dir(), model_);
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (ec) return model_error(ModelError::kDisk);
    total_ = model_.total_bytes();
    done_ = 0;
    for (const auto& file : model_.files) VQ_TRY_VOID(fetch_file(file));
    return ok();
  }

 private:
  // Leaves a verified file under its final name or returns an error. `done_` grows by the full
  // size only then, so progress never counts a file twice.
  Result<void> fetch_file(const ModelFile& file) {
    const auto final_path = dir_ / file.name;
    auto part_path = final_path;
    part_path += ".part";

    // A missing file has no length and so never equals the size; only a file of the right length
    // is worth verifying.
    if (regular_file_length(final_path) == file.size) {
      auto verified = verify_model_file(state_.verify_cache(), final_path, file);
      if (verified) {
        done_ += file.size;
        return ok();
      }
      // Only a mismatch leads to a new download; another failure to verify is reported as a disk
      // error.
      if (verify_error(verified.error()) != VerifyError::kMismatch) return model_error(ModelError::kDisk);
      // The damaged file is gone; fetch it again.
    }

    uint64_t part_length = regular_file_length(part_path).value_or(0);
    if (part_length != file.size) {
      // For tokens.txt with 10,871 bytes, a ".part" of 4,000 resumes at byte 4,000 and one of
      // 12,000 starts again from 0. One of exactly 10,871 skips the request and goes straight to
      // verification.
      const bool resume = part_length > 0 && part_length < file.size;
      VQ_TRY_VOID(stream_body(file, part_path, resume ? std::optional<uint64_t>(part_length) : std::nullopt));
    }
    VQ_TRY_VOID(finalize_part_file(state_.verify_cache(), part_path, final_path, file));
    done_ += file.size;
    emit_model_progress(events_, model_.id, done_, total_);
    return ok();
  }

  Result<void> stream_body(const ModelFile& file, const std::filesystem::path& part_path,
                           std::optional<uint64_t> resume_from) {
    const std::string url =
        "https://" + state_.download_host() + "/quilex/models/" + model_.id + "/" + file.name;
    UniqueFd part;
    uint64_t written = 0, last_mark = 0;

    auto on_head = [&](const HttpResponse& head) -> Result<void> {
      // A reply that repeats Content-Range is judged by its last one.
      std::optional<std::string> content_range;
      for (const auto& [name, value] : head.headers)
        if (name == "content-range") content_range = value;
      bool append = false;
      // A server may answer a range request with 200 and the whole file; the ".part" is then
      // truncated and counted from 0. A 206 that was not asked for falls through to the network
      // error.
      if (head.status == 206 && resume_from) {
        if (!content_range || !visible_ascii(*content_range) ||
            !parse_content_range(*content_range, *resume_from, file.size)) {
          return model_error(ModelError::kNetwork);
        }
        append = true;
      } else if (head.status != 200) {
        return model_error(ModelError::kNetwork);
      }
      // Never through a link or into a FIFO: only a regular file of the model folder is written.
      auto opened = open_own_file(part_path, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0644);
      if (!opened) {
        diag::log("models", "{}: {}", part_path.filename().string(), opened.error().message);
        return model_error(ModelError::kDisk);
      }
      part = std::move(opened).value();
      // Starts at the bytes already on disk, so the size check and the progress cover the whole
      // file and not just this transfer.
      written = last_mark = append ? *resume_from : 0;
      return ok();
    };
    auto on_chunk = [&](std::string_view chunk) -> Result<void> {
      if (cancel_->load()) return model_error(ModelError::kCanceled);
      written += chunk.size();
      // Tested before writing, so the ".part" never grows past the expected size. It is deleted
      // because the next run would otherwise resume from its content.
      if (written > file.size) {
        std::error_code ignored;
        std::filesystem::remove(part_path, ignored);
        return model_error(ModelError::kChecksum);
      }
      if (!write_all(part.get(), chunk)) return model_error(ModelError::kDisk);
      if (written - last_mark >= kProgressStep) {
        last_mark = written;
        emit_model_progress(events_, model_.id, done_ + written, total_);
      }
      return ok();
    };

    // A handler's own failure ends the transfer and is what the download fails with.
    std::optional<Error> handler_error;
    const auto keep_going = [&handler_error](Result<void> handled) {
      if (!handled) handler_error = std::move(handled).error();
      return !handler_error;
    };
    HttpRequest request;
    request.url = url;
    request.range_from = resume_from;
    request.on_head = [&](const HttpResponse& head) { return keep_going(on_head(head)); };
    request.on_body = [&](std::string_view chunk) { return keep_going(on_chunk(chunk)); };
    request.stop = [this] { return cancel_->load(); };
    auto fetched = state_.http().send(request);
    // Looked at before `fetched`, so a cause such as kChecksum or kDisk is not replaced by the
    // transfer error that follows from stopping.
    if (handler_error) return unexpected(std::move(*handler_error));
    if (!fetched) {
      if (fetched.error().code == ErrorCode::kCancelled) return model_error(ModelError::kCanceled);
      // An error that is already one of the ModelError kinds is passed on; others are logged and
      // become kNetwork.
      if (model_error_kind(fetched.error())) return unexpected(std::move(fetched).error());
      diag::log("models", "download of {} failed: {}", file.name, fetched.error().message);
      return model_error(ModelError::kNetwork);
    }
    // Some write errors show up only on close, so its result counts as part of the download.
    if (!part.close()) return model_error(ModelError::kDisk);
    return ok();
  }

  ModelsState& state_;
  EventSink& events_;
  const CatalogModel& model_;
  CancelFlag cancel_;
  std::filesystem::path dir_;
  uint64_t total_ = 0;
  uint64_t done_ = 0;
};

}  // namespace

// model_error uses these words as the message of its Error, so changing one changes what callers
// receive.
std::string_view download_error_code(ModelError error) {
  switch (error) {
    case ModelError::kUnknown:
      return "unknown";
    case ModelError::kBusy:
      return "busy";
    case ModelError::kCanceled:
      return "canceled";
    case ModelError::kNetwork:
      return "network";
    case ModelError::kChecksum:
      return "checksum";
    case ModelError::kDisk:
      return "disk";
    case ModelError::kUnsupported:
      return "unsupported";
  }
  return "disk";
}

Error model_error(ModelError error) {
  ErrorCode code = ErrorCode::kFailed;
  switch (error) {
    case ModelError::kUnknown:
      code = ErrorCode::kNotFound;
      break;
    case ModelError::kBusy:
      code = ErrorCode::kBusy;
      break;
    case ModelError::kCanceled:
      code = ErrorCode::kCancelled;
      break;
    case ModelError::kNetwork:
      code = ErrorCode::kNetwork;
      break;
    case ModelError::kChecksum:
      code = ErrorCode::kInvalidInput;
      break;
    case ModelError::kDisk:
      code = ErrorCode::kIo;
      break;
    case ModelError::kUnsupported:
      code = ErrorCode::kUnavailable;
      break;
  }
  return Error(code, std::string(download_error_code(error)));
}

// Rebuilds the error of each kind and compares. A new ModelError must be added to this list as
// well, or its errors will not be recognised.
std::optional<ModelError> model_error_kind(const Error& error) {
  for (ModelError kind :
       {ModelError::kUnknown, ModelError::kBusy, ModelError::kCanceled, ModelError::kNetwork,
        ModelError::kChecksum, ModelError::kDisk, ModelError::kUnsupported}) {
    if (error == model_error(kind)) return kind;
  }
  return std::nullopt;
}

// With offset 4000 and size 10871, "bytes 4000-10870/10871" is accepted. The last position is
// inclusive and so must stay below the total. A different start would put the bytes in the wrong
// place of the ".part", and an unknown total written as "*" is refused because it is not a number.
bool parse_content_range(std::string_view value, uint64_t offset, uint64_t size) {
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
  };
  while (!value.empty() && is_space(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_space(value.back())) value.remove_suffix(1);
  if (value.substr(0, 6) != "bytes ") return false;
  value.remove_prefix(6);
  auto slash = value.find('/');
  if (slash == std::string_view::npos) return false;
  auto range = value.substr(0, slash);
  auto dash = range.find('-');
  if (dash == std::string_view::npos) return false;
  auto first = parse_decimal<uint64_t>(range.substr(0, dash), true);
  auto last = parse_decimal<uint64_t>(range.substr(dash + 1), true);
  auto total = parse_decimal<uint64_t>(value.substr(slash + 1), true);
  if (!first || !last || !total) return false;
  return *first == offset && *total == size && *first <= *last && *last < *total;
}

void emit_model_progress(EventSink& events, std::string_view id, uint64_t downloaded, uint64_t total) {
  try {
    (void)events::emit<events::kModelProgress>(events, id, downloaded, total);
  } catch (...) {
    // A window that cannot take the event does not stop the download.
  }
}

Result<void> model_download(ModelsState& state, EventSink& events, std::string_view id) {
  const CatalogModel* model = find_catalog_model(state.catalog(), id);
  if (model == nullptr) return model_error(ModelError::kUnknown);
  // Without a digest nothing could ever be accepted: refuse before any request.
  if (!model->available()) return model_error(ModelError::kUnsupported);
  // Assistant models must also be allowed by the current plan; the other tiers skip this test.
  if (model->tier == ModelTier::kAssistant) {
    const auto& allowed = state.ai_plan().allowed;
    if (std::find(allowed.begin(), allowed.end(), model->id) == allowed.end()) {
      return model_error(ModelError::kUnsupported);
    }
  }
  VQ_TRY(CancelFlag cancel, state.begin_download(model->id));
  // An empty flag means that no download was registered for this call. Returning before `remover`
  // exists keeps it from ending an entry that belongs to another download.
  if (!cancel) return model_error(ModelError::kBusy);
  // Ends the entry on every way out, including exceptions. The folder lock is released when run
  // returns, so the model stays registered until its lock is gone.
  struct EntryRemover {
    ModelsState& state;
    const std::string& id;
    ~EntryRemover() { (void)state.end_download(id); }
  } remover{state, model->id};
  return Download(state, events, *model, std::move(cancel)).run();
}

}  // namespace vq
