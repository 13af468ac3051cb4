#pragma once
// The catalogue of downloadable models (three speech models for the recogniser, two language
// models for the writing assistant), the folder each model lives in, its install state read from
// the file system without hashing, and the per-model lock file that keeps two writers (two
// downloads, a download and a removal, or two program instances) out of one model folder.
// The catalogue is immutable and may be read from any thread; a ModelLock belongs to its holder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vq/base/result.h"

namespace vq {

struct ModelFile {
  std::string name;    // file name inside the model folder
  std::string digest;  // expected SHA-256, 64 hexadecimal digits; empty when this build has none
  uint64_t size = 0;   // exact length in bytes
};

enum class ModelTier { kLive = 0, kAccurate = 1, kAssistant = 2 };
// "live", "accurate", "assistant".
std::string_view model_tier_name(ModelTier tier);

struct CatalogModel {
  std::string id;
  std::vector<ModelFile> files;  // in catalogue order
  std::string credit;
  std::optional<std::string> language;  // "es" or "en" for a single-language speech model
  ModelTier tier = ModelTier::kLive;

  uint64_t total_bytes() const;
  // False when a file has no digest in this build: such a model is listed as "unavailable", never
  // downloaded and never deleted by verification.
  bool available() const;
};

// Injectable so tests can use a catalogue of small files; the program uses builtin_model_catalog().
using ModelCatalog = std::vector<CatalogModel>;

// The five models in their fixed order, with the digests the build was configured with.
const ModelCatalog& builtin_model_catalog();

// The entry whose id equals `id` byte for byte, or null.
const CatalogModel* find_catalog_model(const ModelCatalog& catalog, std::string_view id);

// "<models_dir>/<id>-<12 hex digits>": the digits are the first 6 bytes of the SHA-256 over
// "name:digest\n" of each file, so a catalogue change moves the model to a new folder. Touches no file.
std::filesystem::path model_dir(const std::filesystem::path& models_dir, const CatalogModel& model);

enum class InstallState { kMissing = 0, kPartial = 1, kInstalled = 2, kUnavailable = 3 };
// "missing", "partial", "installed", "unavailable".
std::string_view install_state_name(InstallState state);

struct InstallStatus {
  InstallState state = InstallState::kMissing;
  uint64_t bytes = 0;
  bool operator==(const InstallStatus&) const = default;
};

// Whole final files count their size; otherwise a ".part" counts up to the file's size. Installed
// means every file is present with its exact size (no digest is computed). A model that is not
// available() is kUnavailable with 0 bytes, whatever lies on disk. Never fails: unreadable files
// count as absent.
InstallStatus model_install_state(const std::filesystem::path& models_dir, const CatalogModel& model);

// An open lock file ("<model folder>.lock" beside the model folder) held with flock(LOCK_EX).
// Dropping it closes the descriptor and so releases the lock; the file stays on disk.
class ModelLock {
 public:
  explicit ModelLock(int fd) : fd_(fd) {}
  ModelLock(ModelLock&& other) noexcept;
  ModelLock& operator=(ModelLock&& other) noexcept;
  ModelLock(const ModelLock&) = delete;
  ModelLock& operator=(const ModelLock&) = delete;
  ~ModelLock();

 private:
  int fd_ = -1;
};

// Creates the models folder when needed, opens (never truncating) and locks the model's lock file
// without waiting. Failures: ErrorCode::kBusy ("busy") when another holder has it, kIo with the
// system text otherwise. A second lock from the same process is also kBusy: each call opens its
// own descriptor.
Result<ModelLock> lock_model_dir(const std::filesystem::path& models_dir, const CatalogModel& model);

}  // namespace vq
