#pragma once
// File helpers shared by every component that keeps a file: the atomic write and system-error texts
// (vq/base/atomic_write.h, also for platform code), the guarded open and bounded read of the
// program's own files. Any thread may call them; they hold no state.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vq/base/atomic_write.h"
#include "vq/base/result.h"
#include "vq/base/unique_fd.h"

namespace vq {

// One version of a file: length, last-write time, status-change time, device and inode. The change
// time moves with every write, rename, chmod or utimes(), so a rewrite that puts the old size and
// modification time back, a file made unreadable and a file replaced by another all differ; caches
// of what a file holds are keyed on it.
struct FileStamp {
  uint64_t length = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp file_stamp(const struct stat& st);

// Opens a file of the program's own folders: never through a link (O_NOFOLLOW), never waiting on a
// FIFO (O_NONBLOCK), and only when fstat shows a regular file. A missing file is kNotFound; a link,
// FIFO, device or folder is kIo "not a regular file"; other failures carry the system's text.
Result<UniqueFd> open_own_file(const std::filesystem::path& path, int flags, mode_t mode = 0600);

// The whole of an own file of at most `max_bytes`, opened as above; none when there is no file.
// A larger file is kInvalidInput "file too large" and is not read beyond the bound.
Result<std::optional<std::string>> read_file_bounded(const std::filesystem::path& path, size_t max_bytes);

// Removes the temporary "<name>.md.<12 hex digits>.saving" files an interrupted atomic write left in
// `folder`; only regular files of exactly that form, never a link or anything else. Returns how many.
size_t remove_saving_leftovers(const std::filesystem::path& folder);

// The same for the temporaries "<target>.<12 hex digits>.saving" of every target name `owned`
// accepts: the data folder's own files, an export's.
size_t remove_saving_leftovers(const std::filesystem::path& folder,
                               const std::function<bool(std::string_view target)>& owned);

}  // namespace vq
