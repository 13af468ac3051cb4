/*
 * Finds the program's data folder, brings data over from an earlier folder and locks the folder
 * for one session. move_legacy_data answers which folder to use: the old one if the database could
 * not be moved, so the database set stays together. Moves rename where they can and otherwise copy
 * under a temporary name first. Files already in the new folder win over old ones.
 */
#include "vq/app_shell/data_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "vq/core/files.h"
#include "vq/desktop/init.h"

namespace vq::app {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDatabaseName = "velmora.sqlite";
constexpr std::string_view kDataFolderLockName = "velmora.lock";

Error fs_error(const std::error_code& ec) { return Error(ErrorCode::kIo, os_error_text(ec.value())); }

// A folder: metadata readable, following links, and a directory.
bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::status(p, ec));
}

// An entry exists when its own metadata can be read (any error counts as absence).
bool has_entry(const fs::path& p) {
  // Does not follow links, so a dangling link still counts as an entry and is not overwritten.
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

bool exists_following(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

std::string lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Moves the database set (companions first, the database last); on any failure everything moved
// goes back and false is returned.
bool move_database_set(const fs::path& legacy_dir, const fs::path& data_dir) {
  // The database goes last because its presence in the new folder marks the move as done. If the
  // program stops midway, the next start still finds it only in the old folder, moves the rest and
  // the set is whole again.
  std::vector<std::string> names;
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    std::string name = std::string(kDatabaseName) + suffix;
    if (has_entry(legacy_dir / name)) names.push_back(name);
  }
  names.emplace_back(kDatabaseName);

  std::vector<std::string> moved;
  for (const auto& name : names) {
    const fs::path from = legacy_dir / name;
    const fs::path to = data_dir / name;
    if (move_path(from, to)) {
      moved.push_back(name);
      continue;
    }
    // A copy that completed while its source could not be removed would leave one file of the set
    // in each folder; the source is whole, so the copy goes.
    if (has_entry(from) && has_entry(to)) (void)remove_path(to);
    for (const auto& back : moved) (void)move_path(data_dir / back, legacy_dir / back);
    return false;
  }
  return true;
}

}  // namespace

// For metadata "a.b", the configured name "a.b" gives "Velmora", "a.b.dev" gives "Velmora.dev",
// and "a.bc" gives "Velmora.a.bc", as the prefix counts only when a dot follows.
std::string app_folder_name(std::string_view configured, std::string_view metadata) {
  if (configured == metadata) return "Velmora";
  if (configured.size() > metadata.size() && configured.substr(0, metadata.size()) == metadata &&
      configured[metadata.size()] == '.') {
    return "Velmora" + std::string(configured.substr(metadata.size()));
  }
  return "Velmora." + std::string(configured);
}

// Removes a real folder with its contents, but of a link to a folder only the link. A path that is
// already gone counts as success.
Result<void> remove_path(const fs::path& path) {
  std::error_code ec;
  if (is_folder(path) && fs::symlink_status(path, ec).type() == fs::file_type::directory) {
    fs::remove_all(path, ec);
  } else {
    fs::remove(path, ec);
  }
  if (ec && ec != std::errc::no_such_file_or_directory) return fs_error(ec);
  return ok();
}

Result<void> copy_tree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (is_folder(from)) {
    // An existing target folder is an error, so trees are never merged; create_directory reports
    // that case as false without an error code.
    if (!fs::create_directory(to, ec))
      return fs_error(ec ? ec : std::make_error_code(std::errc::file_exists));
    fs::directory_iterator it(from, ec);
    if (ec) return fs_error(ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return fs_error(ec);
      VQ_TRY_VOID(copy_tree(it->path(), to / it->path().filename()));
    }
    if (ec) return fs_error(ec);
    return ok();
  }
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return fs_error(ec);
  return ok();
}

// A rename cannot cross file systems, so on failure the data is copied beside the target and then
// renamed, and a half-made copy never bears the final name. An error can also mean that the target
// is complete but the source could not be removed.
Result<void> move_path(const fs::path& from, const fs::path& to) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return ok();
  fs::path staging = to;
  staging += ".moving";
  // A copy cut short earlier may have left this name behind, and copy_tree refuses an existing
  // folder.
  VQ_TRY_VOID(remove_path(staging));
  if (auto copied = copy_tree(from, staging); !copied) {
    (void)remove_path(staging);
    return copied;
  }
  if (std::rename(staging.c_str(), to.c_str()) != 0) {
    // Kept at once, since the clean-up below may change errno.
    const int err = errno;
    (void)remove_path(staging);
    return Error(ErrorCode::kIo, os_error_text(err));
  }
  return remove_path(from);
}

fs::path move_legacy_data(const fs::path& legacy_dir, const fs::path& data_dir, const fs::path& models_dir,
                          const std::vector<ModelFolder>& models) {
  if (!is_folder(legacy_dir)) return data_dir;
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec || !is_folder(data_dir)) return legacy_dir;

  if (!has_entry(data_dir / kDatabaseName) && has_entry(legacy_dir / kDatabaseName)) {
    if (!move_database_set(legacy_dir, data_dir)) return legacy_dir;
  }

  fs::directory_iterator it(legacy_dir, ec);
  if (!ec) {
    // The names are collected first, so that moving files does not disturb the directory walk.
    std::vector<fs::path> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      entries.push_back(it->path());
    }
    for (const auto& entry : entries) {
      const std::string name = entry.filename().string();
      // Any spelling of the database's name is left out, so "Velmora.SQLite-wal" is not moved
      // apart from its set.
      if (lower_ascii(name).starts_with(kDatabaseName)) continue;
      // Folders and dangling links stay in the old folder.
      if (!exists_following(entry) || is_folder(entry)) continue;
      if (!has_entry(data_dir / name)) (void)move_path(entry, data_dir / name);
    }
  }

  const fs::path legacy_models = legacy_dir / "models";
  if (is_folder(legacy_models)) {
    for (const auto& model : models) {
      const fs::path source = legacy_models / model.id;
      const fs::path target = models_dir / model.dir_name;
      // Models change from a folder named by id to one named by dir_name; an existing target is
      // left alone.
      if (!is_folder(source) || has_entry(target)) continue;
      fs::create_directories(models_dir, ec);
      if (!ec) (void)move_path(source, target);
    }
  }

  // rmdir removes only an empty real folder: what was left behind stays, and so does a link, whatever
  // its target holds.
  ::rmdir(legacy_models.c_str());
  ::rmdir(legacy_dir.c_str());
  return data_dir;
}

fs::path data_folder_in(const fs::path& local) {
  const auto& config = velmora_desktop::config();
  return local / app_folder_name(config.identifier, config.identifier) / config.short_name;
}

// The lock lasts as long as the returned descriptor stays open, so the caller must keep it while
// using the data. The 0700 mode is set only on a folder created here.
Result<UniqueFd> lock_data_folder(const fs::path& data_dir) {
  std::error_code ec;
  if (!fs::is_directory(data_dir, ec)) {
    fs::create_directories(data_dir, ec);
    if (ec) return Error(ErrorCode::kIo, os_error_text(ec.value()));
    ::chmod(data_dir.c_str(), 0700);
  }
  VQ_TRY(UniqueFd fd, open_own_file(data_dir / kDataFolderLockName, O_RDWR | O_CREAT, 0600));
  // Does not wait for another holder: a taken lock is reported as busy, and only a call
  // interrupted by a signal is repeated.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return Error(ErrorCode::kBusy, "the data is in use by another session");
    return Error(ErrorCode::kIo, os_error_text(errno));
  }
  return fd;
}

}  // namespace vq::app
