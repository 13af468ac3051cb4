/*
 * Checks the model catalogue, the install state read from disk, the per-model lock, file
 * verification and two small helpers of the downloader, with no network involved. Many cases use a
 * two-file model whose digests and sizes come from the very strings the test writes to a temporary
 * folder, so the expected result follows from the bytes. Install state looks at file lengths,
 * while verification hashes the content and deletes what does not match. Within a verify test the
 * cache passes from one call to the next, so the order of the steps is part of what is tested.
 */
#include "vq/core/model_catalog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "vq/core/command_args.h"
#include "vq/core/encoding.h"
#include "vq/core/model_commands.h"
#include "vq/core/model_download.h"
#include "vq/core/model_verify.h"
#include "vq/testing/files.h"
#include "vq/testing/temp_folder.h"

namespace vq {
namespace {

using testing::write_file;

CatalogModel two_file_model(const std::string& a, const std::string& b) {
  return {"two",
          {{"a.bin", sha256_hex(a), a.size()}, {"b.txt", sha256_hex(b), b.size()}},
          "credit",
          "en",
          ModelTier::kLive};
}

TEST(ModelCatalog, BuiltInCatalogueHasTheFiveModelsInOrder) {
  const auto& catalog = builtin_model_catalog();
  std::vector<std::string> ids;
  for (const auto& m : catalog) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"fastconformer-es", "fastconformer-en", "parakeet-v3",
                                           "gemma-4-e2b", "gemma-4-e4b"}));
  // Paired with the catalogue by position: a new, removed or moved model needs the same change
  // here and in the id list above.
  const std::vector<uint64_t> totals = {131'663'316, 131'663'924, 670'478'772, 3'349'516'256, 5'154'941'280};
  for (size_t i = 0; i < catalog.size(); ++i) EXPECT_EQ(catalog[i].total_bytes(), totals[i]) << catalog[i].id;
  // Ids match by exact case, and a lookup that finds nothing returns null, hence the ASSERT before
  // the pointer is used.
  EXPECT_EQ(find_catalog_model(catalog, "Parakeet-v3"), nullptr);
  ASSERT_NE(find_catalog_model(catalog, "parakeet-v3"), nullptr);
  EXPECT_EQ(find_catalog_model(catalog, "parakeet-v3")->tier, ModelTier::kAccurate);
}

TEST(ModelCatalog, BuiltInDigestsAreLowerCaseSha256OrEmpty) {
  for (const auto& m : builtin_model_catalog()) {
    for (const auto& f : m.files) {
      SCOPED_TRACE(m.id + "/" + f.name);
      // Stricter than verification, which also accepts a digest in upper case.
      const bool hex = std::all_of(f.digest.begin(), f.digest.end(),
                                   [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
      EXPECT_TRUE(f.digest.empty() || (f.digest.size() == 64 && hex)) << f.digest;
    }
  }
  // The published Spanish live model is known; the English one is not, in this build.
  EXPECT_TRUE(find_catalog_model(builtin_model_catalog(), "fastconformer-es")->available());
  EXPECT_FALSE(find_catalog_model(builtin_model_catalog(), "fastconformer-en")->available());
}

TEST(ModelCatalog, AModelWithoutDigestIsUnavailableWhateverIsOnDisk) {
  testing::TempFolder dir;
  CatalogModel m = two_file_model("first", "second");
  // The digest is cleared before any file is written because it feeds the folder name; later on,
  // model_dir would point at a different folder.
  m.files[1].digest.clear();
  write_file(model_dir(dir.path(), m) / "a.bin", "first");
  write_file(model_dir(dir.path(), m) / "b.txt", "second");
  EXPECT_EQ(model_install_state(dir.path(), m), (InstallStatus{InstallState::kUnavailable, 0}));
  EXPECT_EQ(install_state_name(InstallState::kUnavailable), "unavailable");
  VerifyCache cache;
  EXPECT_FALSE(verify_model_files(cache, dir.path(), m));
  // The file that cannot be checked survives the refusal, unlike one whose bytes are found to be
  // wrong.
  EXPECT_TRUE(std::filesystem::exists(model_dir(dir.path(), m) / "b.txt"));
}

TEST(ModelCatalog, ModelFolderIsNamedAfterIdAndFileDigests) {
  CatalogModel m = two_file_model("aaa", "bbb");
  // One `name:digest` line per file, each ended by a newline, in catalogue order. The first 12 hex
  // digits of that text's SHA-256 follow the id; file sizes play no part.
  std::string fed = "a.bin:" + m.files[0].digest + "\nb.txt:" + m.files[1].digest + "\n";
  EXPECT_EQ(model_dir("/models", m), std::filesystem::path("/models/two-" + sha256_hex(fed).substr(0, 12)));
  // New bytes under the same id therefore get a folder of their own, so files of the earlier set
  // are not counted for the new one.
  CatalogModel changed = m;
  changed.files[1].digest = sha256_hex("other");
  EXPECT_NE(model_dir("/models", m), model_dir("/models", changed));
}

TEST(ModelCatalog, InstallStateCountsWholeFilesAndPartFiles) {
  const std::string a(1000, 'a'), b(200, 'b');
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // name in the model folder, content
    InstallStatus expected;
  };
  // A final file counts only at its exact catalogue length, and a part counts up to that length: a
  // 1,500-byte part of the 1,000-byte file gives 1,000. A final file of 5 bytes counts nothing, so
  // beside a 100-byte part the total is 100. Content is not hashed here, which is why wrong bytes
  // of the right length still read as installed with 1,000 + 200 = 1,200.
  const std::vector<Row> rows = {
      {"nothing", {}, {InstallState::kMissing, 0}},
      {"all whole", {{"a.bin", a}, {"b.txt", b}}, {InstallState::kInstalled, 1200}},
      {"right sizes, wrong digests",
       {{"a.bin", std::string(1000, 'x')}, {"b.txt", std::string(200, 'y')}},
       {InstallState::kInstalled, 1200}},
      {"part longer than the file", {{"a.bin.part", std::string(1500, 'a')}}, {InstallState::kPartial, 1000}},
      {"wrong-length final and a part",
       {{"a.bin", "short"}, {"a.bin.part", std::string(100, 'a')}},
       {InstallState::kPartial, 100}},
      {"one whole, one missing", {{"b.txt", b}}, {InstallState::kPartial, 200}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TempFolder dir;
    CatalogModel m = two_file_model(a, b);
    for (const auto& [name, content] : row.files) write_file(model_dir(dir.path(), m) / name, content);
    EXPECT_EQ(model_install_state(dir.path(), m), row.expected);
  }
}

TEST(ModelCatalog, LockIsExclusiveUntilReleased) {
  testing::TempFolder dir;
  CatalogModel m = two_file_model("a", "b");
  // Neither folder exists yet, so taking the lock has to create them before it can create the lock
  // file.
  auto models = dir.path() / "not" / "yet";
  {
    auto first = lock_model_dir(models, m);
    ASSERT_TRUE(first) << first.error().message;
    // The second attempt must fail at once instead of waiting: `first` is still in scope on this
    // thread, so a wait would never end.
    auto second = lock_model_dir(models, m);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, ErrorCode::kBusy);
  }
  // The lock lives as long as the returned object, so leaving the block above has freed it.
  EXPECT_TRUE(lock_model_dir(models, m));
  auto lock_file = model_dir(models, m);
  // `+=` appends without a path separator, so the lock file sits beside the model folder, not
  // inside it. It stays on disk after release; its existence alone does not mean the lock is held.
  lock_file += ".lock";
  EXPECT_TRUE(std::filesystem::exists(lock_file));
}

// A link planted as the lock file is refused: no file appears at its target.
TEST(ModelCatalog, LockRefusesAPlantedLink) {
  testing::TempFolder dir;
  CatalogModel m = two_file_model("a", "b");
  auto lock_file = model_dir(dir.path(), m);
  lock_file += ".lock";
  const auto target = dir.path() / "elsewhere";
  // The link dangles, so an open that followed it and created the file would make `elsewhere`
  // appear.
  std::filesystem::create_symlink(target, lock_file);
  auto lock = lock_model_dir(dir.path(), m);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().code, ErrorCode::kIo);
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(ModelVerify, CacheSkipsUnchangedFilesAndRehashesTouchedOnes) {
  testing::TempFolder dir;
  const std::string a(5000, 'a'), b = "tokens";
  CatalogModel m = two_file_model(a, b);
  const auto folder = model_dir(dir.path(), m);
  write_file(folder / "a.bin", a);
  write_file(folder / "b.txt", b);
  VerifyCache cache;
  ASSERT_TRUE(verify_model_files(cache, dir.path(), m));
  EXPECT_EQ(cache.size_for_testing(), 2u);

  // An entry whose stamp still matches answers without reading: these bytes would not pass.
  write_file(folder / "a.bin", std::string(5000, 'y'));
  auto stamp = file_stamp_of(folder / "a.bin");
  ASSERT_TRUE(stamp);
  cache.store(folder / "a.bin", *stamp);
  EXPECT_TRUE(verify_model_files(cache, dir.path(), m));

  // Rewritten in place with its length and last-write time put back: the change time moved, so it
  // is hashed again, the wrong bytes are found and the file goes.
  struct stat st {};
  // The times are read before the rewrite. utimensat can put back access and modification time,
  // but the call itself moves the change time.
  ASSERT_EQ(::stat((folder / "a.bin").c_str(), &st), 0);
  write_file(folder / "a.bin", std::string(5000, 'z'));
  timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "a.bin").c_str(), times, 0), 0);
  auto r = verify_model_files(cache, dir.path(), m);
  ASSERT_FALSE(r);
  EXPECT_EQ(verify_error(r.error()), VerifyError::kMismatch);
  EXPECT_FALSE(std::filesystem::exists(folder / "a.bin"));
  // Only the entry for b.txt is left; the rejected file lost its entry together with its place on
  // disk.
  EXPECT_EQ(cache.size_for_testing(), 1u);

  // A file of the same length put in its place (a new inode) is hashed too.
  write_file(folder / "a.bin.new", a);
  std::filesystem::rename(folder / "a.bin.new", folder / "a.bin");
  EXPECT_TRUE(verify_model_files(cache, dir.path(), m));
  // a.bin is valid and cached at this point, and the replacement has the same path and length, so
  // neither of those can reveal the swap.
  write_file(folder / "a.bin.new", std::string(5000, 'x'));
  std::filesystem::rename(folder / "a.bin.new", folder / "a.bin");
  EXPECT_FALSE(verify_model_files(cache, dir.path(), m));

  // The next check of the model finds the file missing.
  auto missing = verify_model_files(cache, dir.path(), m);
  ASSERT_FALSE(missing);
  EXPECT_EQ(verify_error(missing.error()), VerifyError::kIo);

  // A touched valid file is hashed again, passes and refreshes its entry.
  write_file(folder / "a.bin", a);
  EXPECT_TRUE(verify_model_files(cache, dir.path(), m));
}

TEST(ModelVerify, FilesAreCheckedAgainstSizeAndDigest) {
  struct Row {
    const char* name;
    std::string content;
    std::string digest;
    bool passes;
  };
  const std::string good = "model bytes";
  std::string upper = sha256_hex(good);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The expected length is 11 bytes in each row. The short row has 10, while "Model bytes" has 11
  // and differs only in content, so length and digest are each tested on their own.
  const std::vector<Row> rows = {
      {"valid", good, sha256_hex(good), true},
      {"digest in upper case", good, upper, true},
      {"one byte short", good.substr(1), sha256_hex(good), false},
      {"same size, other bytes", "Model bytes", sha256_hex(good), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TempFolder dir;
    VerifyCache cache;
    auto path = dir.path() / "f";
    write_file(path, row.content);
    auto r = verify_model_file(cache, path, {"f", row.digest, good.size()});
    EXPECT_EQ(r.has_value(), row.passes);
    // A mismatch also deletes the file, so it exists afterwards exactly when it passed.
    EXPECT_EQ(std::filesystem::exists(path), row.passes);
    if (!row.passes) {
      EXPECT_EQ(verify_error(r.error()), VerifyError::kMismatch);
    }
  }
}

TEST(ModelVerify, AFileWithoutDigestIsNeverAcceptedNorDeleted) {
  testing::TempFolder dir;
  const auto path = dir.path() / "model.int8.onnx";
  write_file(path, "published bytes");
  VerifyCache cache;
  // 15 is the true length of the content, which leaves the missing digest as the only ground for
  // refusal.
  auto r = verify_model_file(cache, path, {"model.int8.onnx", "", 15});
  ASSERT_FALSE(r);
  EXPECT_EQ(verify_error(r.error()), VerifyError::kIo);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(cache.size_for_testing(), 0u);
}

TEST(ModelVerify, MissingSecondFileIsIoAfterTheFirstPassed) {
  testing::TempFolder dir;
  CatalogModel m = two_file_model("first", "second");
  write_file(model_dir(dir.path(), m) / "a.bin", "first");
  VerifyCache cache;
  auto r = verify_model_files(cache, dir.path(), m);
  ASSERT_FALSE(r);
  EXPECT_EQ(verify_error(r.error()), VerifyError::kIo);
  // The first file keeps its cache entry although the model as a whole failed.
  EXPECT_EQ(cache.size_for_testing(), 1u);
}

TEST(ModelDownload, ContentRangeMustContinueWhereThePartEnds) {
  struct Row {
    const char* value;
    bool fits;
  };
  // The part holds 100 of 1,000 bytes, so a range must start at 100 and state a total of 1,000.
  // The last position is inclusive: 100-100 is one byte and fits, while 1000 lies past the final
  // index 999. Outer spaces and plus signs are accepted, but not an inner space, trailing text or
  // a capital in the unit.
  const std::vector<Row> rows = {
      {"bytes 100-999/1000", true},   {"  bytes 100-999/1000 ", true}, {"bytes +100-+999/+1000", true},
      {"bytes 100-100/1000", true},   {"bytes 101-999/1000", false},   {"bytes 100-999/1001", false},
      {"bytes 100-999/*", false},     {"bytes 100-1000/1000", false},  {"bytes 100-99/1000", false},
      {"bytes 100-999", false},       {"bytes 100/1000", false},       {"Bytes 100-999/1000", false},
      {"bytes=100-999/1000", false},  {"bytes -100-999/1000", false},  {"bytes 100-999/1000x", false},
      {"bytes 100 -999/1000", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(parse_content_range(row.value, 100, 1000), row.fits);
  }
}

TEST(ModelDownload, ErrorCodesAreDistinctAndReadBack) {
  std::set<std::string> codes;
  // The kinds are listed by hand, so a new one has to be added here and to the set of codes below.
  for (ModelError e : {ModelError::kUnknown, ModelError::kBusy, ModelError::kCanceled, ModelError::kNetwork,
                       ModelError::kChecksum, ModelError::kDisk, ModelError::kUnsupported}) {
    codes.insert(std::string(download_error_code(e)));
    EXPECT_EQ(model_error_kind(model_error(e)), e);
    EXPECT_EQ(model_error(e).message, download_error_code(e));
  }
  EXPECT_EQ(codes, (std::set<std::string>{"unknown", "busy", "canceled", "network", "checksum", "disk",
                                          "unsupported"}));
}

}  // namespace
}  // namespace vq
