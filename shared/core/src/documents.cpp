/*
 * Turns document files into front matter plus body and back, and picks and claims the names they
 * have on disk. Reading runs from read_document_text, which hands out only bounded, valid UTF-8
 * from a regular file, to read_front_matter, which splits that text; write_front_matter is the
 * inverse and carries lines the reader did not understand. Naming runs from a title through
 * safe_file_name to a stem, then through unique_document_path to a numbered candidate. Such a
 * candidate is only an observation of the folder, so rename_to_unique_name claims it with a rename
 * that refuses an existing target and picks again when it loses.
 */
#include "vq/core/documents.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>

#include "vq/base/json_text.h"
#include "vq/base/random.h"
#include "vq/core/civil_date.h"
#include "vq/core/decimal.h"
#include "vq/core/documents_text.h"
#include "vq/core/files.h"
#include "vq/core/text_rules.h"

namespace vq {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr size_t kMaxNameChars = 80;
// In bytes of UTF-8. The longest suffix, " (99999).md", adds 11 bytes, so a full name stays at or
// below 211, under the 255 bytes Linux file systems commonly allow.
constexpr size_t kMaxNameBytes = 200;
constexpr int kMaxNumberedName = 99999;

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Only the part before the first colon is judged, so "title: a: b" is a key line, while "see this:
// x" is not because of the space in its key.
bool is_key_line(std::string_view line) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (char c : line.substr(0, colon)) {
    if (!is_ascii_alnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

bool block_line_allowed(std::string_view line) {
  if (text::trim(line).empty()) return true;
  // Indexing is fine here: an empty line has already returned above. Indented lines and "- " items
  // pass so that nested YAML values do not disqualify a block.
  if (line[0] == '#' || line[0] == '\t' || line[0] == ' ') return true;
  if (line.starts_with("- ")) return true;
  return is_key_line(line);
}

// Accepts a single-quoted, a double-quoted or a bare value. Nullopt makes apply_key fail, which
// keeps the original line instead of losing it.
std::optional<std::string> parse_title(std::string_view value) {
  if (value.empty()) return std::nullopt;
  if (value.size() > 1 && value.front() == '\'' && value.back() == '\'') {
    std::string out;
    std::string_view inner = value.substr(1, value.size() - 2);
    for (size_t i = 0; i < inner.size(); ++i) {
      out.push_back(inner[i]);
      // A doubled quote stands for one: 'it''s' gives it's. A lone inner quote is kept as it is.
      if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
    }
    return out;
  }
  if (value.front() == '"') {
    // The double-quoted form is read as a JSON string, matching what write_front_matter emits for
    // titles.
    auto parsed = nlohmann::json::parse(value, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_string()) return std::nullopt;
    return parsed.get<std::string>();
  }
  return std::string(value);
}

// Applies one "key: value" line; false sends the line to the kept lines.
bool apply_key(FrontMatter& fm, std::string_view key, std::string_view value) {
  // The first valid value wins. A repeated key returns false and so lands in the kept lines, and a
  // value that fails to parse leaves the field empty for a later line to fill.
  auto set_token = [&](std::optional<std::string>& field) {
    if (field) return false;
    field = front_matter_token(value);
    return field.has_value();
  };
  auto set_time = [&](std::optional<int64_t>& field) {
    if (field) return false;
    field = parse_utc_timestamp(value);
    return field.has_value();
  };
  if (key == "velmora") {
    if (fm.version) return false;
    fm.version = parse_decimal<uint32_t>(value, true);
    return fm.version.has_value();
  }
  if (key == "id") return set_token(fm.id);
  if (key == "app") return set_token(fm.app);
  if (key == "type") return set_token(fm.type);
  if (key == "lang") return set_token(fm.lang);
  if (key == "title") {
    if (fm.title) return false;
    fm.title = parse_title(value);
    return fm.title.has_value();
  }
  if (key == "created") return set_time(fm.created);
  if (key == "updated") return set_time(fm.updated);
  return false;
}

// Has no overflow check and gives 0 for empty input; the caller passes fixed slices of two or four
// characters.
std::optional<int> digits(std::string_view s) {
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

bool forbidden_name_char(uint32_t c) {
  if (text::is_control(c)) return true;
  switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
      return true;
    default:
      return false;
  }
}

// Device names that Windows reserves. The comparison is exact, so the caller must pass the stem
// already in lower case.
bool is_reserved_stem(const std::string& lower) {
  static const std::array<std::string_view, 4> kPlain = {"con", "prn", "aux", "nul"};
  for (auto r : kPlain) {
    if (lower == r) return true;
  }
  if (lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) && lower[3] >= '1' &&
      lower[3] <= '9')
    return true;
  return false;
}

// Compares case-folded names, so "Notes.md" blocks "notes.md" even where the file system would
// keep both. The document's own name counts as free, which lets it keep its name or change only
// its case. `also_taken` must hold folded names, since it is searched with the folded key.
bool name_free(const std::filesystem::path& folder, std::string_view candidate,
               std::optional<std::string_view> own_name,
               const std::unordered_map<std::string, std::string>& folded,
               const std::unordered_set<std::string>* also_taken) {
  std::string key = fold_case(candidate);
  if (own_name && key == fold_case(*own_name)) return true;
  if (also_taken != nullptr && also_taken->contains(key)) return false;
  struct stat st {};
  // Catches an entry created after `folded` was listed. With lstat a dangling symbolic link still
  // counts as taken.
  if (::lstat((folder / std::string(candidate)).c_str(), &st) == 0) return false;
  return !folded.contains(key);
}

}  // namespace

// Maps each folded name to the spelling on disk. If two entries fold alike, the first one read
// stays, and a folder that cannot be opened gives an empty map.
std::unordered_map<std::string, std::string> folder_names_by_folded_name(
    const std::filesystem::path& folder) {
  std::unordered_map<std::string, std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace(fold_case(name), std::string(name));
  }
  ::closedir(dir);
  return names;
}

// File systems without RENAME_NOREPLACE get a hard link (which refuses an existing target as well)
// followed by the removal of the old name.
int rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Only these two errors mean the flag or the call is unsupported; others, EEXIST included, go
  // back to the caller as an errno value.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

namespace {

// The block at the start of `text`, if any, and where the body starts (past a byte-order mark too).
std::optional<FrontMatter> parse_front_matter(std::string_view text, size_t& body_at) {
  // Set before any return, so text without a block still yields a body that starts after the
  // byte-order mark.
  body_at = text.starts_with(kBom) ? kBom.size() : 0;
  const size_t bom = body_at;
  text.remove_prefix(bom);
  size_t pos = 0;
  if (text.starts_with("---\n")) {
    pos = 4;
  } else if (text.starts_with("---\r\n")) {
    pos = 5;
  } else {
    return std::nullopt;
  }
  std::vector<std::string_view> lines;
  std::optional<size_t> body_start;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(pos, end - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
    // Only an exact "---" closes the block, after one CR was removed. Without a closing line the
    // whole text is body.
    if (line == "---") {
      body_start = next;
      break;
    }
    lines.push_back(line);
    pos = next;
  }
  // A Markdown text may open with a "---" rule, so the block must prove itself: it needs a closing
  // line, only acceptable lines and at least one key. "---\nHello world\n---\n" fails on its
  // second line and stays body.
  if (!body_start || lines.empty()) return std::nullopt;
  bool any_key = false;
  for (auto line : lines) {
    if (!block_line_allowed(line)) return std::nullopt;
    any_key = any_key || is_key_line(line);
  }
  if (!any_key) return std::nullopt;

  FrontMatter fm;
  for (auto line : lines) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos ||
        !apply_key(fm, text::trim(line.substr(0, colon)), text::trim(line.substr(colon + 1)))) {
      // Unknown, repeated and invalid lines are kept in their order, comments and blank lines too,
      // so that rewriting the document does not drop them.
      fm.extra.emplace_back(line);
    }
  }
  // Positions were counted after the byte-order mark was removed; adding its length makes the
  // offset valid in the caller's text.
  body_at = bom + *body_start;
  return fm;
}

}  // namespace

Document read_front_matter(std::string_view text) {
  size_t body_at = 0;
  std::optional<FrontMatter> fm = parse_front_matter(text, body_at);
  return Document{std::move(fm), std::string(text.substr(body_at))};
}

// Same result as read_front_matter, but the body is shifted down inside the string passed in,
// which spares a second copy of a large text. The erase must follow the parse, whose line views
// point into that string.
Document read_front_matter_in_place(std::string text) {
  size_t body_at = 0;
  std::optional<FrontMatter> fm = parse_front_matter(text, body_at);
  text.erase(0, body_at);
  return Document{std::move(fm), std::move(text)};
}

// Accepts 1 to 64 ASCII letters, digits, '-', '.' or '_', so a token needs no quoting when written
// back.
std::optional<std::string> front_matter_token(std::string_view value) {
  if (value.empty() || value.size() > 64) return std::nullopt;
  for (char c : value) {
    if (!is_ascii_alnum(c) && c != '-' && c != '.' && c != '_') return std::nullopt;
  }
  return std::string(value);
}

std::string write_front_matter(const FrontMatter& fm, std::string_view body) {
  std::string out;
  out.reserve(body.size() + 256);
  out += "---\n";
  // A missing version and version 0 are both written as 1.
  out += fmt::format("velmora: {}\n", fm.version && *fm.version >= 1 ? *fm.version : 1u);
  auto line = [&](std::string_view key, const std::optional<std::string>& value) {
    if (value) out += fmt::format("{}: {}\n", key, *value);
  };
  line("id", fm.id);
  line("app", fm.app);
  line("type", fm.type);
  if (fm.title) {
    out += "title: ";
    // JSON escaping keeps a title holding quotes, colons or line breaks on one line, and
    // parse_title undoes it.
    out += compact_json(nlohmann::json(*fm.title));
    out += '\n';
  }
  line("lang", fm.lang);
  if (fm.created) out += fmt::format("created: {}\n", format_utc_timestamp(*fm.created));
  if (fm.updated) out += fmt::format("updated: {}\n", format_utc_timestamp(*fm.updated));
  // Kept lines follow the known keys. A repeated "id" therefore comes after the accepted one, and
  // the next read picks the same value again.
  for (const auto& extra : fm.extra) {
    out += extra;
    // The reader takes one CR off each line end: a line that itself ends in CR keeps it only when
    // one more is written.
    if (extra.ends_with('\r')) out += '\r';
    out += '\n';
  }
  out += "---\n";
  out += body;
  return out;
}

std::optional<int64_t> parse_utc_timestamp(std::string_view t) {
  // The length is tested first, which makes the fixed indexes and slices valid. Only the
  // 20-character UTC form passes, with no fractions or offsets.
  if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' ||
      t[19] != 'Z')
    return std::nullopt;
  auto year = digits(t.substr(0, 4));
  auto month = digits(t.substr(5, 2));
  auto day = digits(t.substr(8, 2));
  auto hour = digits(t.substr(11, 2));
  auto minute = digits(t.substr(14, 2));
  auto second = digits(t.substr(17, 2));
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 59)
    return std::nullopt;
  return days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
}

std::string format_utc_timestamp(int64_t seconds) {
  int64_t days = seconds / 86400;
  int64_t rem = seconds % 86400;
  // Division truncates toward zero, so times before the epoch need a floor: -1 gives day 0 and
  // remainder -1, corrected to day -1 and 86399, which prints as 23:59:59.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  int64_t y = 0, m = 0, d = 0;
  civil_from_days(days, y, m, d);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", y, m, d, rem / 3600, rem % 3600 / 60, rem % 60);
}

Result<std::string> new_document_id() { return uuid_v4(); }

namespace {

// Covers bidirectional embeddings, overrides and isolates, zero-width spaces and joiners, the word
// joiner and the byte-order mark.
bool spoofing_char(uint32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || (c >= 0x200B && c <= 0x200D) ||
         c == 0x2060 || c == 0xFEFF;
}

}  // namespace

// Gives a non-empty stem without extension. For example, `Act 1: "Rain" / Dusk.` becomes "Act 1
// Rain Dusk".
std::string safe_file_name(std::string_view title) {
  // Forbidden characters count as white space; white-space runs become one space.
  std::string joined;
  bool pending_space = false;
  for (size_t i = 0; i < title.size();) {
    size_t start = i;
    uint32_t c = next_scalar(title, i);
    // Direction controls and invisible characters are dropped: a title may hold them, but a file
    // name with them can look like another name ("\u202Eevil.md").
    if (spoofing_char(c)) continue;
    if (forbidden_name_char(c) || text::is_white_space(c)) {
      // The space is written only when another character follows, so leading and trailing runs
      // leave nothing behind.
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) joined.push_back(' ');
    pending_space = false;
    joined.append(title.substr(start, i - start));
  }
  // Cutting comes before the stripping below, because the cut itself can leave a dot or space at
  // the end.
  std::string stem(prefix_chars(joined, kMaxNameChars, kMaxNameBytes));
  while (!stem.empty() && (stem.back() == '.' || stem.back() == ' ')) stem.pop_back();
  // Leading dots and spaces both go, so a stem is never a hidden name.
  while (true) {
    size_t n = stem.size();
    while (!stem.empty() && (stem.front() == '.' || stem.front() == ' ')) stem.erase(0, 1);
    stem = std::string(text::trim(stem));
    if (stem.size() == n) break;
  }
  if (stem.empty()) return "Quilex";
  std::string lower;
  for (char c : stem) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  // Checked last, on the final stem: "CON" becomes "CON_".
  if (is_reserved_stem(lower)) stem.push_back('_');
  return stem;
}

std::string numbered_document_name(std::string_view stem, int n) {
  if (n == 1) return fmt::format("{}.{}", stem, "md");
  return fmt::format("{} ({}).{}", stem, n, "md");
}

// The folder is listed once and that snapshot serves all candidates. Nothing is created or
// reserved, so the returned name can be taken by the time it is used.
Result<std::string> unique_document_path(const std::filesystem::path& folder, std::string_view stem,
                                         std::optional<std::string_view> own_name,
                                         const std::unordered_set<std::string>* also_taken) {
  auto folded = folder_names_by_folded_name(folder);
  for (int n = 1; n <= kMaxNumberedName; ++n) {
    std::string candidate = numbered_document_name(stem, n);
    if (name_free(folder, candidate, own_name, folded, also_taken)) return candidate;
  }
  return unexpected(ErrorCode::kUnavailable, std::string(kDocumentsUnavailable));
}

Result<std::string> rename_to_unique_name(const std::filesystem::path& from,
                                          const std::filesystem::path& folder, std::string_view stem,
                                          std::optional<std::string_view> own_name) {
  // EEXIST means the name was taken after it was chosen; the next round lists the folder anew. The
  // bound stops an endless race.
  for (int attempt = 0; attempt < 100; ++attempt) {
    VQ_TRY(std::string name, unique_document_path(folder, stem, own_name));
    std::filesystem::path to = folder / name;
    // The file already has the chosen name. A no-replace rename onto itself would report EEXIST,
    // and since its own name always counts as free, each retry would choose it again.
    if (to == from) return name;
    int rc = rename_noreplace(from, to);
    if (rc == 0) return name;
    if (rc != EEXIST) return unexpected(ErrorCode::kIo, os_error_text(rc));
  }
  return unexpected(ErrorCode::kUnavailable, std::string(kDocumentsUnavailable));
}

std::optional<std::filesystem::path> document_file_path(const std::filesystem::path& folder,
                                                        std::string_view name) {
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  // The explicit length of 4 puts the NUL in the set; a plain literal would end before it.
  // Refusing separators keeps the result a direct child of `folder`.
  if (name.find_first_of(std::string_view("/:\\\0", 4)) != std::string_view::npos) return std::nullopt;
  return folder / std::string(name);
}

DocumentText read_document_text(const std::filesystem::path& path) {
  DocumentText out;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    out.status = errno == ENOENT ? DocumentReadStatus::kNotFound : DocumentReadStatus::kUnreadable;
    return out;
  }
  // lstat describes a link itself, so symbolic links are refused here along with folders and
  // devices, before anything is opened.
  if (!S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kDocumentMaxBytes)) {
    out.status = DocumentReadStatus::kRefused;
    return out;
  }
  // O_NOFOLLOW makes a link swapped in since the lstat fail with ELOOP, and O_NONBLOCK keeps a
  // swapped-in FIFO from blocking the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    out.status = errno == ENOENT  ? DocumentReadStatus::kNotFound
                 : errno == ELOOP ? DocumentReadStatus::kRefused
                                  : DocumentReadStatus::kUnreadable;
    return out;
  }
  // The name may have been swapped between the lstat and the open: judge the opened file.
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return out;
  }
  if (!S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kDocumentMaxBytes)) {
    ::close(fd);
    out.status = DocumentReadStatus::kRefused;
    return out;
  }
  std::string text;
  // The spare byte lets one read prove the end: for a 10-byte file the buffer is 11, the read
  // returns 10, and the loop stops.
  text.resize(static_cast<size_t>(st.st_size) + 1);
  size_t used = 0;
  while (true) {
    // Reached when the file grew after fstat. The buffer doubles up to one byte past the limit,
    // and filling that byte is enough to know the file is too large.
    if (used == text.size()) {
      if (text.size() > kDocumentMaxBytes) break;
      text.resize(std::min(text.size() * 2, kDocumentMaxBytes + 1));
    }
    const size_t want = text.size() - used;
    ssize_t n = ::read(fd, text.data() + used, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return out;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
    // A short read that ends where the opened file ended is its end: no second read to hear it.
    if (static_cast<size_t>(n) < want && used == static_cast<size_t>(st.st_size)) break;
  }
  ::close(fd);
  if (used > kDocumentMaxBytes) {
    out.status = DocumentReadStatus::kRefused;
    return out;
  }
  text.resize(used);
  if (!is_valid_utf8(text)) {
    out.status = DocumentReadStatus::kRefused;
    return out;
  }
  out.status = DocumentReadStatus::kOk;
  out.text = std::move(text);
  // Size, time and stamp come from the fstat made before reading, so they describe the opened file
  // even if its name now leads elsewhere. The size can differ from the text's length if the file
  // changed meanwhile.
  out.size = static_cast<int64_t>(st.st_size);
  // Whole milliseconds: 5 s and 250,000,000 ns give 5250.
  out.mtime_ms = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  out.stamp = file_stamp(st);
  return out;
}

}  // namespace vq
