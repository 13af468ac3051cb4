#pragma once
// Model file verification: exact size and SHA-256 against the catalogue. Files that passed once in
// this run are remembered by length, last-write time, change time and inode, and not hashed again
// while all of them stay the same: a file rewritten in place (even with its old mtime put back)
// or replaced by another one is hashed again before the recogniser loads it. A file that fails is deleted at
// once so the next download fetches it again. Any thread; the cache lock is held only for one lookup,
// insertion or removal, never while hashing.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>

#include "vq/base/result.h"
#include "vq/core/files.h"
#include "vq/core/model_catalog.h"

namespace vq {

// Why a check failed. Carried as Error::code: kIo for kIo (the file could not be examined or read,
// a missing file included; the file is untouched), kInvalidInput for kMismatch (size or digest
// differ; the file has been deleted). verify_error() reads it back.
enum class VerifyError { kIo, kMismatch };
VerifyError verify_error(const Error& error);

class VerifyCache {
 public:
  using Stamp = FileStamp;

  bool matches(const std::filesystem::path& path, const Stamp& stamp) const;
  void store(const std::filesystem::path& path, const Stamp& stamp);
  void remove(const std::filesystem::path& path);
  size_t size_for_testing() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, Stamp> entries_;  // guarded by mutex_
};

// The stamp of a regular file (following links), or the system error.
Result<VerifyCache::Stamp> file_stamp_of(const std::filesystem::path& path);

// SHA-256 of the whole file as 64 lower-case hexadecimal digits, read in 1 MiB blocks.
Result<std::string> sha256_file(const std::filesystem::path& path);

// Checks one file; see VerifyError for the failures.
Result<void> verify_model_file(VerifyCache& cache, const std::filesystem::path& path, const ModelFile& file);

// Checks every file of `model` in its model folder in catalogue order; the first failure ends it.
Result<void> verify_model_files(VerifyCache& cache, const std::filesystem::path& models_dir,
                                const CatalogModel& model);

}  // namespace vq
