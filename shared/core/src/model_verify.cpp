/*
 * Checks model files on disk against the size and SHA-256 listed for them and remembers which ones
 * passed. For each file of a model, a stamp from stat is looked up in the cache; an equal stamp
 * ends the check, otherwise the whole file is hashed, and it is then either recorded or deleted.
 * The cache's mutex is held for a single lookup or change, not while a file is being read.
 */
#include "vq/core/model_verify.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "vq/base/ascii.h"
#include "vq/base/random.h"
#include "vq/core/files.h"

namespace vq {

namespace {

constexpr size_t kHashBlock = 1'048'576;

}  // namespace

// Relies on verify_model_file using kInvalidInput for a wrong size or digest alone. A missing
// file, a failed read or an empty digest comes back as kIo, so a new failure that says nothing
// about the content must not use kInvalidInput.
VerifyError verify_error(const Error& error) {
  return error.code == ErrorCode::kInvalidInput ? VerifyError::kMismatch : VerifyError::kIo;
}

bool VerifyCache::matches(const std::filesystem::path& path, const Stamp& stamp) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(path);
  return it != entries_.end() && it->second == stamp;
}

void VerifyCache::store(const std::filesystem::path& path, const Stamp& stamp) {
  std::lock_guard lock(mutex_);
  entries_[path] = stamp;
}

void VerifyCache::remove(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  entries_.erase(path);
}

size_t VerifyCache::size_for_testing() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

Result<VerifyCache::Stamp> file_stamp_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return unexpected(ErrorCode::kIo, os_error_text(errno));
  // stat follows symbolic links, so a link to a regular file is accepted. Whatever is not a
  // regular file, a FIFO or device included, gets the text for EISDIR.
  if (!S_ISREG(st.st_mode)) return unexpected(ErrorCode::kIo, os_error_text(EISDIR));
  return file_stamp(st);
}

Result<std::string> sha256_file(const std::filesystem::path& path) {
  UniqueFd owned(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!owned.valid()) return unexpected(ErrorCode::kIo, os_error_text(errno));
  const int fd = owned.get();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return unexpected(ErrorCode::kIo, "sha-256 unavailable");
  }
  std::vector<unsigned char> buffer(kHashBlock);
  for (;;) {
    // A read may return less than a full block; only the n bytes read go into the digest, so block
    // boundaries do not affect the result.
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(ErrorCode::kIo, os_error_text(errno));
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n)) != 1) {
      return unexpected(ErrorCode::kIo, "sha-256 failed");
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
    return unexpected(ErrorCode::kIo, "sha-256 failed");
  return hex_lower(std::span<const uint8_t>(digest, length));
}

Result<void> verify_model_file(VerifyCache& cache, const std::filesystem::path& path, const ModelFile& file) {
  // A build without this digest cannot tell a good file from a bad one: keep it, accept nothing.
  if (file.digest.empty()) return unexpected(ErrorCode::kIo, "no digest in this build: " + file.name);
  VQ_TRY(auto stamp, file_stamp_of(path));
  if (cache.matches(path, stamp)) return ok();
  // The digest is computed before the size is compared, so a file of the wrong size is read too.
  VQ_TRY(auto digest, sha256_file(path));
  if (stamp.length == file.size && ascii::iequals(digest, file.digest)) {
    // This stamp was taken before the hashing. If the file changes meanwhile in a way that alters
    // its stamp, the next check finds no match and hashes again.
    cache.store(path, stamp);
    return ok();
  }
  cache.remove(path);
  std::error_code ignored;
  // A failed removal is ignored: the caller still gets the mismatch, and with the cache entry gone
  // a file left behind is hashed again next time.
  std::filesystem::remove(path, ignored);
  return unexpected(ErrorCode::kInvalidInput, "model file mismatch: " + file.name);
}

Result<void> verify_model_files(VerifyCache& cache, const std::filesystem::path& models_dir,
                                const CatalogModel& model) {
  const auto dir = model_dir(models_dir, model);
  for (const auto& f : model.files) VQ_TRY_VOID(verify_model_file(cache, dir / f.name, f));
  return ok();
}

}  // namespace vq
