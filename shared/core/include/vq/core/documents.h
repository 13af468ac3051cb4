#pragma once
// Script documents: one Markdown file per script with an optional front-matter block between two
// "---" fences. The reader is tolerant (a block it cannot understand makes the whole text the
// body, a bad value becomes a kept line), the writer is canonical, and the file services here
// (names, joins, the bounded read) never reach outside the documents folder or through a link.
// Pure functions and file-system calls without state; any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vq/base/result.h"
#include "vq/core/files.h"

namespace vq {

inline constexpr size_t kDocumentMaxBytes = 2'100'000;
inline constexpr std::string_view kDocumentsUnavailable = "documents_unavailable";

struct FrontMatter {
  std::optional<uint32_t> version;  // "velmora"
  std::optional<std::string> id;
  std::optional<std::string> app;
  std::optional<std::string> type;
  std::optional<std::string> title;
  std::optional<std::string> lang;
  std::optional<int64_t> created;  // seconds since 1970, UTC
  std::optional<int64_t> updated;
  std::vector<std::string> extra;  // lines kept verbatim, in file order
  bool operator==(const FrontMatter&) const = default;
};

struct Document {
  std::optional<FrontMatter> front_matter;
  std::string body;
  bool operator==(const Document&) const = default;
};

// Never fails: a malformed block gives a document without front matter.
Document read_front_matter(std::string_view text);
// The same, with the body kept in the text's own buffer: no second copy of a file's bytes.
Document read_front_matter_in_place(std::string text);
// 1 to 64 ASCII letters, digits, "-", "." or "_"; none otherwise.
std::optional<std::string> front_matter_token(std::string_view value);
// The whole file text: the canonical block (LF line ends), then the body unchanged.
std::string write_front_matter(const FrontMatter& front_matter, std::string_view body);

// "2025-03-07T18:05:09Z" to seconds since 1970; none for any other shape or an out-of-range field.
std::optional<int64_t> parse_utc_timestamp(std::string_view text);
std::string format_utc_timestamp(int64_t seconds);

// A random version-4 UUID, lower case.
Result<std::string> new_document_id();

// A file-name stem made from a title: no separators, control or reserved characters, at most 80
// characters and 200 bytes, never hidden, "Quilex" when nothing is left.
std::string safe_file_name(std::string_view title);

// The n-th name unique_document_path tries: "stem.md" for 1, else "stem (n).md".
std::string numbered_document_name(std::string_view stem, int n);

// The first free name of "stem.md", "stem (2).md" ... "stem (99999).md"; "documents_unavailable"
// when every candidate is taken or the folder cannot be listed. A name is taken when one of the
// folder's entries, or of `also_taken` (folded names), folds equal to it.
Result<std::string> unique_document_path(const std::filesystem::path& folder, std::string_view stem,
                                         std::optional<std::string_view> own_name,
                                         const std::unordered_set<std::string>* also_taken = nullptr);
// The folder's entries by their folded names (fold_case); of two that fold equal, the one listed first.
std::unordered_map<std::string, std::string> folder_names_by_folded_name(const std::filesystem::path& folder);
// Renames without ever replacing a file: 0, or the errno (EEXIST when `to` exists).
int rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);
// Moves `from` to `folder`/name without ever replacing a file: when the name is taken meanwhile the
// next free one is tried. Returns the name used.
Result<std::string> rename_to_unique_name(const std::filesystem::path& from,
                                          const std::filesystem::path& folder, std::string_view stem,
                                          std::optional<std::string_view> own_name);

// The folder joined with a stored name when the name is one plain component; none otherwise.
std::optional<std::filesystem::path> document_file_path(const std::filesystem::path& folder,
                                                        std::string_view name);

enum class DocumentReadStatus { kOk, kNotFound, kRefused, kUnreadable };

struct DocumentText {
  DocumentReadStatus status = DocumentReadStatus::kUnreadable;
  std::string text;
  int64_t size = 0;      // from the opened file
  int64_t mtime_ms = 0;  // last modification, milliseconds since 1970 (truncated)
  FileStamp stamp;       // of the opened file: the version that was read
};

// Opens without following links and without blocking, requires a regular file of at most
// 2,100,000 bytes and valid UTF-8; refused otherwise. Not found and other I/O failures are told apart.
DocumentText read_document_text(const std::filesystem::path& path);

}  // namespace vq
