/*
 * Changes the account's language, exports its data as a JSON file into the downloads folder, and
 * deletes the account. Deletion is a sequence: asking for a code clears any earlier verification,
 * and account_delete goes ahead only while delete_verified_at is set and within kDeleteWindow. The
 * commands copy what they need out of the shared state under short locks, which are released
 * before a request goes out, since the request path takes the same lock.
 */
#include "vq/desktop/account/account_export.h"

#include <algorithm>

#include "command_guard.h"
#include "vq/base/diag.h"
#include "vq/base/json_text.h"
#include "vq/core/account/account_util.h"
#include "vq/core/files.h"
#include "vq/desktop/account/account_check.h"
#include "vq/desktop/account/account_otp.h"
#include "vq/desktop/account/account_service.h"

namespace vq::account {
namespace {

Result<std::string> read_lang(const CommandArgs& args) { return args.required("lang", json::read_string); }

bool is_language(std::string_view lang) { return lang == "es" || lang == "en"; }

}  // namespace

namespace {

// "velmora-account-<14 digits or "export">.json", the names export_file_name gives.
bool is_export_file_name(std::string_view name) {
  constexpr std::string_view kPrefix = "velmora-account-", kSuffix = ".json";
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
  // Prefix and suffix cannot overlap, because the prefix ends in a hyphen that the suffix lacks,
  // so both cuts stay within the name. A middle part of 12345678901234 passes, while 1234 does
  // not.
  name.remove_prefix(kPrefix.size());
  name.remove_suffix(kSuffix.size());
  return name == "export" || (name.size() == 14 && std::all_of(name.begin(), name.end(),
                                                               [](char c) { return c >= '0' && c <= '9'; }));
}

}  // namespace

// Keeps the first 14 digits of exported_at and skips other characters: "1111-22-33T44:55:66.777"
// gives 11112233445566, without the fraction. A missing member, one that is not a string or one
// with fewer digits gives "export". The name therefore holds only fixed text and digits, and no
// path separator from the reply can reach it.
std::string export_file_name(const json::Value& reply) {
  std::string digits;
  if (const json::Value* at = reply.is_object() ? reply.find("exported_at") : nullptr;
      at && at->is_string()) {
    for (char c : at->string_value()) {
      if (c >= '0' && c <= '9') digits.push_back(c);
      if (digits.size() == 14) break;
    }
  }
  return "velmora-account-" + (digits.size() == 14 ? digits : std::string("export")) + ".json";
}

std::string export_file_text(const json::Value& reply) {
  // nlohmann::json keeps object members in a std::map: ascending byte order of the keys.
  nlohmann::json sorted = nlohmann::json::parse(compact_json(json::to_nlohmann(reply)));
  // Indented by two spaces. With the keys sorted, the order in which the service sent its members
  // does not affect the file.
  return sorted.dump(2);
}

CommandResult account_set_language(AccountState& state, const CommandArgs& args) {
  return guard_command("account_set_language", [&]() -> CommandResult {
    VQ_TRY(std::string lang, read_lang(args));
    if (!is_language(lang)) return unexpected("invalid_language");
    std::string account_id;
    {
      auto f = state.lock();
      // These cases answer null rather than an error and send nothing: no session, an account that
      // is not ready, offline, or a language that is already recorded.
      if (!f->session || f->phase != AccountPhase::kReady || f->offline ||
          (f->last_record && f->last_record->language == lang))
        return detail::null_answer();
      account_id = f->session->account_id;
    }
    // The id goes unescaped into the query filter below, so only UUID text may pass.
    if (!is_uuid_text(account_id)) return unexpected("server");
    auto token = valid_access_token(state);
    if (!token) return unexpected(std::string(token.error().code()));
    HttpRequest request;
    request.method = "PATCH";
    request.url = service_url(state, "rest/v1/accounts?id=eq." + account_id);
    request.headers.emplace_back("authorization", "Bearer " + *token);
    request.headers.emplace_back("content-type", "application/json");
    request.headers.emplace_back("Prefer", "return=minimal");
    request.body = compact_json(nlohmann::ordered_json{{"language", lang}});
    auto reply = send_backend_request(state, std::move(request));
    if (!reply) return unexpected(std::string(reply.error().code()));
    // The local record changes only after the backend has accepted the language. Set any earlier,
    // a failed request would leave both equal, and the test at the top would turn a retry into a
    // no-op.
    auto f = state.lock();
    if (f->last_record) f->last_record->language = lang;
    return detail::null_answer();
  });
}

CommandResult account_export(AccountState& state, const std::optional<std::filesystem::path>& downloads,
                             const CommandArgs&) {
  return guard_command("account_export", [&]() -> CommandResult {
    auto reply = backend_rpc(state, "export_account_data", nlohmann::ordered_json::object());
    if (!reply) return unexpected(std::string(reply.error().code()));
    std::error_code ec;
    // With the error_code overload, a folder that cannot be examined counts as missing instead of
    // throwing.
    if (!downloads || !std::filesystem::is_directory(*downloads, ec)) return unexpected("no_downloads");
    std::string name = export_file_name(*reply);
    // Private (0600) and atomic. The folder is the user's: a link or anything but a file under the
    // export's name is left alone.
    const std::filesystem::path target = *downloads / name;
    // symlink_status describes the link itself, so even a link to a regular file is refused below.
    // A regular file already under this name does not stop the export.
    const auto kind = std::filesystem::symlink_status(target, ec).type();
    if (kind != std::filesystem::file_type::not_found && kind != std::filesystem::file_type::regular)
      return unexpected("write_failed");
    // An export that a kill interrupted left its temporary here; the user's own files stay.
    (void)remove_saving_leftovers(*downloads, is_export_file_name);
    if (auto written = write_file_atomic(target, export_file_text(*reply), 0600); !written) {
      diag::log("account", "export not written: {}", written.error().message);
      return unexpected("write_failed");
    }
    return nlohmann::ordered_json(name);
  });
}

CommandResult account_delete_send_code(AccountState& state, const CommandArgs& args) {
  return guard_command("account_delete_send_code", [&]() -> CommandResult {
    VQ_TRY(std::string lang, read_lang(args));
    if (!is_language(lang)) return unexpected("invalid_language");
    std::string email;
    {
      auto f = state.lock();
      if (!f->session || !f->session->email) return unexpected("no_email");
      email = *f->session->email;
    }
    // The earlier verification ends before the new code is requested, so a failed send also leaves
    // account_delete answering reauth_required.
    state.lock()->delete_verified_at.reset();
    auto sent = send_email_code(state, email, lang, true);
    if (!sent) return unexpected(sent.error().message);
    return detail::null_answer();
  });
}

CommandResult account_delete(AccountState& state, const CommandArgs&) {
  return guard_command("account_delete", [&]() -> CommandResult {
    {
      auto f = state.lock();
      // The limit is inclusive: a verification exactly kDeleteWindow old still counts.
      if (!f->delete_verified_at || state.now() - *f->delete_verified_at > kDeleteWindow)
        return unexpected("reauth_required");
    }
    auto reply = backend_rpc(state, "delete_my_account", nlohmann::ordered_json::object());
    if (!reply) return unexpected(std::string(reply.error().code()));
    diag::log("account", "account deleted");
    // Comes before account_deleted is set, so that the signed-out reset inside it cannot undo the
    // flag. The status goes out last, when the session, the flag and the cache have all been dealt
    // with.
    forget_session(state);
    state.lock()->account_deleted = true;
    remove_account_cache(state.config().cache_path);
    emit_account_status(state);
    return detail::null_answer();
  });
}

}  // namespace vq::account
