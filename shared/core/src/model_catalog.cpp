/*
 * Describes the built-in models and answers where one lives on disk, how much of it is there and
 * who may change it. Each file's name and digest shape the model's folder name, and its size
 * decides whether it counts as whole. The install state is judged from file lengths alone, without
 * reading contents. Code that changes a model folder first takes its lock through lock_model_dir
 * and keeps the returned ModelLock alive until it is done.
 */
#include "vq/core/model_catalog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "model_build_settings.h"
#include "vq/base/random.h"
#include "vq/core/encoding.h"
#include "vq/core/files.h"

namespace vq {

namespace {

constexpr std::string_view kNemoCredit = "exported to ONNX by the sherpa-onnx project";
constexpr std::string_view kGemmaCredit =
    "Google Gemma 4 QAT q4_0 (GGUF), Apache-2.0, published by Google on Hugging Face";

// Sizes are exact byte counts, not estimates: a file that is one byte off does not count as
// installed. When a published file changes, its size and digest must change together.
ModelCatalog make_builtin_catalog() {
  using detail::kDigestFastconformerEnModel, detail::kDigestFastconformerEnTokens;
  using detail::kDigestFastconformerEsModel, detail::kDigestFastconformerEsTokens;
  auto nvidia = [](std::string_view name) {
    return "NVIDIA " + std::string(name) + ", CC-BY-4.0, " + std::string(kNemoCredit);
  };
  ModelCatalog catalog;
  catalog.push_back({"fastconformer-es",
                     {{"model.int8.onnx", kDigestFastconformerEsModel, 131'652'445},
                      {"tokens.txt", kDigestFastconformerEsTokens, 10'871}},
                     nvidia("stt_es_fastconformer_hybrid_large_pc"),
                     "es",
                     ModelTier::kLive});
  catalog.push_back({"fastconformer-en",
                     {{"model.int8.onnx", kDigestFastconformerEnModel, 131'652'491},
                      {"tokens.txt", kDigestFastconformerEnTokens, 11'433}},
                     nvidia("stt_en_fastconformer_hybrid_large_pc"),
                     "en",
                     ModelTier::kLive});
  catalog.push_back({"parakeet-v3",
                     {{"encoder.int8.onnx", detail::kDigestParakeetV3Encoder, 652'184'281},
                      {"decoder.int8.onnx", detail::kDigestParakeetV3Decoder, 11'845'275},
                      {"joiner.int8.onnx", detail::kDigestParakeetV3Joiner, 6'355'277},
                      {"tokens.txt", detail::kDigestParakeetV3Tokens, 93'939}},
                     nvidia("parakeet-tdt-0.6b-v3"),
                     std::nullopt,
                     ModelTier::kAccurate});
  catalog.push_back({"gemma-4-e2b",
                     {{"gemma-4-E2B_q4_0-it.gguf", detail::kDigestGemma4E2bGguf, 3'349'516'256}},
                     std::string(kGemmaCredit),
                     std::nullopt,
                     ModelTier::kAssistant});
  catalog.push_back({"gemma-4-e4b",
                     {{"gemma-4-E4B_q4_0-it.gguf", detail::kDigestGemma4E4bGguf, 5'154'941'280}},
                     std::string(kGemmaCredit),
                     std::nullopt,
                     ModelTier::kAssistant});
  return catalog;
}

// Length of a regular file (links followed), none when it cannot be read.
std::optional<uint64_t> file_length(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace

std::string_view model_tier_name(ModelTier tier) {
  switch (tier) {
    case ModelTier::kLive:
      return "live";
    case ModelTier::kAccurate:
      return "accurate";
    case ModelTier::kAssistant:
      return "assistant";
  }
  // Reached only by a value outside the enum. With no default label, compilers can warn when a new
  // enumerator has no case.
  return "live";
}

std::string_view install_state_name(InstallState state) {
  switch (state) {
    case InstallState::kMissing:
      return "missing";
    case InstallState::kPartial:
      return "partial";
    case InstallState::kInstalled:
      return "installed";
    case InstallState::kUnavailable:
      return "unavailable";
  }
  return "missing";
}

// For fastconformer-es this is 131,652,445 + 10,871 = 131,663,316 bytes.
uint64_t CatalogModel::total_bytes() const {
  uint64_t total = 0;
  for (const auto& f : files) total += f.size;
  return total;
}

// One file without a digest makes the whole model unavailable.
bool CatalogModel::available() const {
  return std::none_of(files.begin(), files.end(), [](const ModelFile& f) { return f.digest.empty(); });
}

// Built on the first call, which the language makes thread-safe, and kept until exit, so pointers
// into this catalog stay valid.
const ModelCatalog& builtin_model_catalog() {
  static const ModelCatalog catalog = make_builtin_catalog();
  return catalog;
}

// The result points into `catalog` and must not outlive it; an unknown id gives nullptr.
const CatalogModel* find_catalog_model(const ModelCatalog& catalog, std::string_view id) {
  auto it = std::find_if(catalog.begin(), catalog.end(), [&](const CatalogModel& m) { return m.id == id; });
  return it == catalog.end() ? nullptr : &*it;
}

// The folder name is the id, a dash and 12 hex digits, from the first 6 bytes of a SHA-256 over
// one "name:digest" line per file. A changed name, digest or file order therefore leads to a new
// folder, and files of an earlier set are not taken for the new ones. Sizes do not enter the hash.
std::filesystem::path model_dir(const std::filesystem::path& models_dir, const CatalogModel& model) {
  std::string fed;
  for (const auto& f : model.files) {
    fed += f.name;
    fed += ':';
    fed += f.digest;
    fed += '\n';
  }
  auto digest = sha256(fed);
  return models_dir / (model.id + "-" + hex_lower(std::span<const uint8_t>(digest.data(), 6)));
}

// Adds up whole files and, for the others, their ".part" files. With tokens.txt whole (10,871) and
// 1,000,000 bytes of the model in its ".part", fastconformer-es is kPartial with 1,010,871 bytes.
// A final file of the wrong length adds nothing itself. A ".part" of full length still leaves the
// model partial, because it has not been verified and renamed.
InstallStatus model_install_state(const std::filesystem::path& models_dir, const CatalogModel& model) {
  const auto dir = model_dir(models_dir, model);
  InstallStatus status;
  if (!model.available()) return {InstallState::kUnavailable, 0};
  bool all_whole = true;
  for (const auto& f : model.files) {
    auto final_length = file_length(dir / f.name);
    if (final_length && *final_length == f.size) {
      status.bytes += f.size;
      continue;
    }
    all_whole = false;
    // Capped so that an overlong ".part" cannot push the sum past the model's total.
    if (auto part_length = file_length(dir / (f.name + ".part")))
      status.bytes += std::min(*part_length, f.size);
  }
  status.state = all_whole ? InstallState::kInstalled
                           : (status.bytes > 0 ? InstallState::kPartial : InstallState::kMissing);
  return status;
}

// The source is left with -1, so the descriptor has one owner and is closed once.
ModelLock::ModelLock(ModelLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ModelLock& ModelLock::operator=(ModelLock&& other) noexcept {
  if (this != &other) {
    // The lock held so far is given up before the other one is taken over.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// There is no explicit unlock: closing the descriptor releases the lock.
ModelLock::~ModelLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<ModelLock> lock_model_dir(const std::filesystem::path& models_dir, const CatalogModel& model) {
  std::error_code ec;
  std::filesystem::create_directories(models_dir, ec);
  if (ec) return unexpected(ErrorCode::kIo, os_error_text(ec.value()));
  auto lock_path = model_dir(models_dir, model);
  // Added to the name, so the lock file lies beside the model folder and survives when
  // model_remove deletes that folder.
  lock_path += ".lock";
  // An own file: a link planted there is refused, never followed to create a file at its target.
  auto opened = open_own_file(lock_path, O_WRONLY | O_CREAT, 0644);
  if (!opened) return unexpected(ErrorCode::kIo, opened.error().message);
  int fd = opened->release();
  // flock locks belong to the open file description, so a second open in this process conflicts
  // with the first just as another process would.
  int rc;
  // LOCK_NB makes a held lock fail at once instead of waiting; only an interrupted call is
  // repeated.
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved first, because close may overwrite errno.
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return unexpected(ErrorCode::kBusy, "busy");
    return unexpected(ErrorCode::kIo, os_error_text(err));
  }
  return ModelLock(fd);
}

}  // namespace vq
