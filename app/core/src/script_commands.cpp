/*
 * These commands read their JSON arguments first, then run one script operation and turn its
 * result into JSON. Most go through with_store, which fetches the user and holds the store lock
 * while the operation runs and its answer is built. script_update leaves both to save_script_file,
 * and script_sections works on the text it is given without a library. A bad argument or a failed
 * operation ends the command at once with that error.
 */
#include "vq/app_core/script_commands.h"

#include <array>

#include "vq/app_core/prefs.h"
#include "vq/app_core/script_ops.h"
#include "vq/core/documents_text.h"
#include "vq/core/strict_json.h"
#include "vq/core/text_rules.h"

namespace vq::app {
namespace {

using nlohmann::ordered_json;

// Counted in bytes and inclusive: 35 bytes pass, 36 are refused.
constexpr size_t kLocaleMaxBytes = 35;

Result<int64_t> id_arg(const CommandArgs& args, std::string_view key) {
  return args.required(key, json::read_integer<int64_t>);
}

Result<std::string> text_arg(const CommandArgs& args, std::string_view key) {
  return args.required(key, json::read_string);
}

// Another code needs more than an entry in this array: parse_stored_lang and read_script_document
// accept only these two, and recognition_lang below maps whatever is not "es" to English.
Result<std::optional<std::string>> lang_arg(const CommandArgs& args) {
  static constexpr std::array<std::string_view, 2> kLangs = {"es", "en"};
  return args.optional("lang", [](const json::Value& v) -> Result<std::string> {
    VQ_TRY(size_t index, json::read_variant(v, kLangs));
    return std::string(kLangs[index]);
  });
}

// Copies the user id (released at once), then runs `op` under the store lock.
template <class F>
CommandResult with_store(Library& library, F&& op) {
  // Without a current user the command fails here, before the lock is taken, and `op` never runs.
  auto user = library.current_user();
  if (!user) return std::move(user).error();
  auto done = library.store().with([&](LibraryStore& store) -> CommandResult { return op(store, *user); });
  if (!done) return std::move(done).error();
  return std::move(done).value();
}

}  // namespace

// A blank query lists every script, since list_scripts trims it before searching. With a documents
// folder set, the call also brings the table in line with that folder first, so even a listing can
// write to the database.
CommandResult scripts_list(Library& library, const CommandArgs& args) {
  VQ_TRY(std::string query, text_arg(args, "query"));
  return with_store(library, [&](LibraryStore& store, const std::string&) -> CommandResult {
    VQ_TRY(auto scripts, list_scripts(store, query));
    // Made an array explicitly, so that no matches give [] and not null.
    ordered_json out = ordered_json::array();
    for (const auto& s : scripts) {
      out.push_back({{"id", s.id}, {"title", s.title}, {"updatedAt", s.updated_at}, {"words", s.words}});
    }
    return out;
  });
}

// For a script kept in a file, title, body and language come from the file, and its row is
// refreshed when the stamp differs. `version` is then the SHA-256 of the whole file, or
// kTableVersion while the script lives in the table; callers send it back as `base`.
CommandResult script_get(Library& library, const CommandArgs& args) {
  VQ_TRY(int64_t id, id_arg(args, "id"));
  return with_store(library, [&](LibraryStore& store, const std::string&) -> CommandResult {
    VQ_TRY(LoadedScript s, load_script(store, id));
    return ordered_json{{"id", s.id},
                        {"title", s.title},
                        {"body", s.body},
                        {"updatedAt", s.updated_at},
                        {"recognitionLang", json::json_or_null(s.lang)},
                        {"version", s.version}};
  });
}

// A new script starts without a recognition language. The answer is the bare id, not an object.
CommandResult script_create(Library& library, const CommandArgs& args) {
  VQ_TRY(std::string title, text_arg(args, "title"));
  VQ_TRY(std::string body, text_arg(args, "body"));
  return with_store(library, [&](LibraryStore& store, const std::string&) -> CommandResult {
    VQ_TRY(int64_t id, create_script(store, title, body, std::nullopt));
    return ordered_json(id);
  });
}

// With `base`, the save fails as changed outside when the file no longer has that version; without
// it, the save overwrites whatever the file holds. The version returned is the `base` for the next
// save.
CommandResult script_update(Library& library, const CommandArgs& args) {
  VQ_TRY(int64_t id, id_arg(args, "id"));
  VQ_TRY(std::string title, text_arg(args, "title"));
  VQ_TRY(std::string body, text_arg(args, "body"));
  VQ_TRY(auto base, args.optional("base", json::read_string));
  VQ_TRY(SaveResult saved, save_script_file(library, id, title, body, base));
  return ordered_json{{"updatedAt", saved.updated_at}, {"version", saved.version}};
}

// A script's file goes to the trash before its row is deleted, so when the trash fails the script
// stays listed. Success answers null.
CommandResult script_delete(Library& library, const CommandArgs& args) {
  VQ_TRY(int64_t id, id_arg(args, "id"));
  return with_store(library, [&](LibraryStore& store, const std::string&) -> CommandResult {
    VQ_TRY_VOID(delete_script(store, id));
    return ordered_json();
  });
}

// Finds the headings that start with "# " and gives each its zero-based line. For "#
// One\r\ntext\n#Two\n# \n# Three" it returns One at 0 and Three at 4: "#Two" lacks the space and
// "# " has no title.
CommandResult script_sections(const CommandArgs& args) {
  VQ_TRY(std::string body, text_arg(args, "body"));
  if (body.size() > kScriptBodyMaxBytes)
    return unexpected(ErrorCode::kInvalidInput, std::string(kScriptTooLarge));
  ordered_json out = ordered_json::array();
  std::string_view rest = body;
  int64_t line_no = 0;
  while (!rest.empty()) {
    size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    // The last line may have no line feed. npos + 1 would wrap to 0 and start again from the same
    // text forever, so that case empties `rest` instead.
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("# ")) {
      std::string_view title = text::trim(line.substr(2));
      if (!title.empty()) out.push_back({{"title", std::string(title)}, {"line", line_no}});
    }
    // Counts every line, heading or not, so the number is a position in the body.
    ++line_no;
  }
  return out;
}

// A missing `lang` clears the script's language. For a file this rewrites the front matter, so the
// caller must go on with the version returned here.
CommandResult script_set_lang(Library& library, const CommandArgs& args) {
  VQ_TRY(int64_t id, id_arg(args, "id"));
  VQ_TRY(auto lang, lang_arg(args));
  VQ_TRY(auto base, args.optional("base", json::read_string));
  // set_script_lang does not check this length itself, unlike save_script_file, so it is checked
  // here before the lock is taken.
  if (base && base->size() > kVersionMaxBytes)
    return unexpected(ErrorCode::kInvalidInput, std::string(kInvalidVersion));
  return with_store(library, [&](LibraryStore& store, const std::string&) -> CommandResult {
    VQ_TRY(std::string version, set_script_lang(store, id, lang, base));
    return ordered_json(version);
  });
}

CommandResult recognition_lang(Library& library, const CommandArgs& args) {
  VQ_TRY(auto script_id, args.optional("scriptId", json::read_integer<int64_t>));
  VQ_TRY(std::string locale, text_arg(args, "interfaceLocale"));
  if (locale.size() > kLocaleMaxBytes) return unexpected(ErrorCode::kInvalidInput, "locale too long");
  return with_store(library, [&](LibraryStore& store, const std::string& user) -> CommandResult {
    // Handed to effective_recognition_lang as its way to look up a script's own language. It runs
    // under the lock already held and can fail as load_script does.
    auto script_lang = [&](int64_t id) -> Result<std::optional<RecognitionLang>> {
      VQ_TRY(LoadedScript script, load_script(store, id));
      if (!script.lang) return std::optional<RecognitionLang>();
      // load_script yields only "es", "en" or none, so what is left here is "en".
      return std::optional<RecognitionLang>(*script.lang == "es" ? RecognitionLang::kEs
                                                                 : RecognitionLang::kEn);
    };
    VQ_TRY(RecognitionLang lang,
           effective_recognition_lang(store.conn(), user, script_id, locale, script_lang));
    return ordered_json(std::string(recognition_lang_text(lang)));
  });
}

// The prefix is trimmed and joined with a space: "Copy of" and "Intro" give "Copy of Intro". When
// the joined title is not valid, for instance too long, the copy keeps the original title.
CommandResult script_duplicate(Library& library, const CommandArgs& args) {
  VQ_TRY(int64_t id, id_arg(args, "id"));
  VQ_TRY(std::string prefix, text_arg(args, "prefix"));
  return with_store(library, [&](LibraryStore& store, const std::string&) -> CommandResult {
    VQ_TRY(int64_t copy, duplicate_script(store, id, prefix));
    return ordered_json(copy);
  });
}

}  // namespace vq::app
