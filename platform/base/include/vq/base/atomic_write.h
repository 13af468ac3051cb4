#pragma once
// The one atomic writer of the program's files and the text system-call failures are reported with.
// Any thread may call them; they hold no state.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "vq/base/result.h"

namespace vq {

// "No such file or directory (os error 2)": the text a failed system call is reported with.
std::string os_error_text(int error_number);

// The longest file name the file systems take, in bytes.
inline constexpr size_t kFileNameMaxBytes = 255;

// "<target's name>.<digits>.saving" beside `target`; for a name so long that this would pass
// kFileNameMaxBytes, the stem is shortened (the extension kept) until it fits.
std::filesystem::path saving_sibling(const std::filesystem::path& target, std::string_view digits);

// Writes `bytes` to a sibling "<target>.<12 hex digits>.saving" (see saving_sibling) created with O_EXCL,
// fsyncs it, renames it over `target`, then fsyncs the folder. On any failure after the creation the
// temporary file is removed and `target` is unchanged. `mode` is applied at creation (less umask).
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                               mode_t mode = 0644);

// The same with a caller-chosen temporary sibling (still O_EXCL, still removed on failure).
Result<void> write_file_atomic_via(const std::filesystem::path& target, const std::filesystem::path& temp,
                                   std::string_view bytes, mode_t mode);

// The first half of write_file_atomic: `bytes` in a new sibling of `target` (see saving_sibling),
// fsynced and closed; answers the sibling's path. The caller puts it in place (then calls
// sync_parent_folder) or removes it.
Result<std::filesystem::path> write_saving_sibling(const std::filesystem::path& target,
                                                   std::string_view bytes, mode_t mode = 0644);
// Makes a rename in `target`'s folder durable; a folder that cannot be synced is let be.
void sync_parent_folder(const std::filesystem::path& target);

}  // namespace vq
