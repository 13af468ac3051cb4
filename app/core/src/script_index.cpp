/*
 * Turns a file of the documents folder into a ScriptDocument: it reads the text, hashes it, splits
 * off the front matter and settles title, language and times. The title and error helpers also
 * serve the code that creates and saves scripts, so both sides apply the same rules.
 */
#include "vq/app_core/script_index.h"

#include <algorithm>
#include <utility>

#include "vq/core/documents_text.h"
#include "vq/core/encoding.h"
#include "vq/core/text_rules.h"

namespace vq::app {
namespace fs = std::filesystem;

// Texts other than these two become kFailed. The text is kept unchanged because callers such as
// read_written_document compare it.
Error store_error(std::string_view text) {
  ErrorCode code = ErrorCode::kFailed;
  if (text == kDocumentsUnavailable) code = ErrorCode::kUnavailable;
  if (text == kScriptNotFound) code = ErrorCode::kNotFound;
  return Error(code, std::string(text));
}

// Callers must store the returned title, not their input: the checks apply to the trimmed text.
Result<std::string> validate_title(std::string_view title) {
  std::string_view trimmed = text::trim(title);
  if (trimmed.empty()) return unexpected(ErrorCode::kInvalidInput, "title is empty");
  if (count_chars(trimmed) > kTitleMaxChars) return unexpected(ErrorCode::kInvalidInput, "title too long");
  if (text::has_control(trimmed, false))
    return unexpected(ErrorCode::kInvalidInput, "title has control characters");
  return std::string(trimmed);
}

// Cuts at the last dot only: "a.b.md" gives "a.b", while ".notes" stays whole.
std::string file_stem(std::string_view file_name) {
  size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(file_name);
  return std::string(file_name.substr(0, dot));
}

// Never fails: an invalid front matter title gives way to the file name, cut to the length limit,
// and that to the default title.
std::string document_title(const std::optional<FrontMatter>& front_matter, std::string_view file_name) {
  if (front_matter && front_matter->title) {
    if (auto valid = validate_title(*front_matter->title)) return std::move(valid).value();
  }
  std::string stem = file_stem(file_name);
  if (auto valid = validate_title(prefix_chars(text::trim(stem), kTitleMaxChars)))
    return std::move(valid).value();
  return std::string(kDefaultTitle);
}

Result<void> document_read_result(DocumentReadStatus status) {
  switch (status) {
    case DocumentReadStatus::kOk:
      return ok();
    case DocumentReadStatus::kNotFound:
      return store_error(kScriptNotFound);
    case DocumentReadStatus::kRefused:
      return store_error(kFileUnreadable);
    case DocumentReadStatus::kUnreadable:
      break;
  }
  // Reached for kUnreadable: the fault is put on the folder, not on this one file.
  return store_error(kDocumentsUnavailable);
}

Result<ScriptDocument> read_script_document(const fs::path& folder, std::string_view file_name) {
  auto path = document_file_path(folder, file_name);
  if (!path) return store_error(kScriptNotFound);
  DocumentText read = read_document_text(*path);
  VQ_TRY_VOID(document_read_result(read.status));
  if (read.mtime_ms < 0) return store_error(kDocumentsUnavailable);
  // Taken before the text is moved away, and over the front matter too, so a change of title or
  // language alone also changes the stamp.
  std::string stamp = sha256_hex(read.text);
  Document parsed = read_front_matter_in_place(std::move(read.text));
  if (parsed.body.size() > kScriptBodyMaxBytes) return store_error(kFileUnreadable);

  ScriptDocument doc;
  doc.title = document_title(parsed.front_matter, file_name);
  doc.stamp = std::move(stamp);
  doc.words = static_cast<int64_t>(count_script_words(parsed.body));
  doc.file_size = read.size;
  doc.file_version = read.stamp;
  doc.file_mtime = read.mtime_ms;
  // Created and updated times are in whole seconds, while file_mtime stays in milliseconds: 1500
  // ms becomes 1.
  int64_t mtime_s = read.mtime_ms / 1000;
  const auto& fm = parsed.front_matter;
  if (fm && fm->lang && (*fm->lang == "es" || *fm->lang == "en")) doc.lang = fm->lang;
  doc.created_at = fm && fm->created ? *fm->created : mtime_s;
  // The later time wins, so an edit that leaves the front matter's time alone still counts: 100
  // there and a file time of 250 give 250.
  doc.updated_at = fm && fm->updated ? std::max(*fm->updated, mtime_s) : mtime_s;
  // `fm` refers to this value, so it may be moved only after the last use of `fm`.
  doc.front_matter = std::move(parsed.front_matter);
  doc.body = std::move(parsed.body);
  return doc;
}

}  // namespace vq::app
