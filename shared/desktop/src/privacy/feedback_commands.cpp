/*
 * Sends feedback and replies to the backend and lists the existing threads. The three commands
 * resolve the privacy context first, so a failure there ends them before any request. The two that
 * send also check their input before inserting a row, and new feedback is spaced in time through a
 * stamp in the shared privacy cache.
 */
#include "vq/desktop/privacy/feedback_commands.h"

#include "vq/core/account/account_util.h"
#include "vq/core/privacy/feedback.h"
#include "vq/desktop/account/account_service.h"
#include "vq/desktop/product.h"

namespace vq::privacy {
namespace {

// Reduces an account error to its code, the form the three commands here return.
CommandResult account_failure(const account::AccountError& e) { return unexpected(std::string(e.code())); }

constexpr std::string_view kListQuery =
    "feedback?select=id,category,body,status,created_at,feedback_replies(id,author_type,body,created_at)"
    "&order=created_at.desc&limit=50";

}  // namespace

CommandResult feedback_send(PrivacyState& privacy, account::AccountState& account, const CommandArgs& args,
                            const Clock& clock) {
  VQ_TRY(std::string category, args.required("category", json::read_string));
  VQ_TRY(std::string body, args.required("body", json::read_string));
  VQ_TRY(auto context, privacy_context(account, privacy));
  const auto& product = velmora_desktop::product();
  if (!is_feedback_category(category)) return unexpected("bad_category");
  // The row is built from the text this check returns, not from the raw body. Category and body
  // are tested before the spacing below, so refused input does not use up the sender's turn.
  VQ_TRY(std::string text, check_feedback_body(body));
  auto row =
      feedback_row(context.identity.account_id, product.app_key, privacy.app_version(), text, category);
  {
    const auto now = std::chrono::steady_clock::time_point(clock.monotonic());
    // Test and stamp happen under one lock, so of two simultaneous calls just one gets through.
    // The lock ends with this block, before the request.
    auto cache = privacy.lock_cache();
    if (cache->last_feedback_sent) {
      // A stamp ahead of now cannot be measured and counts as too soon.
      if (*cache->last_feedback_sent > now || now - *cache->last_feedback_sent < kFeedbackSpacing)
        return unexpected("rate_limited");
    }
    // Stamped before sending, so an attempt that then fails in the backend still makes the next
    // one wait out kFeedbackSpacing.
    cache->last_feedback_sent = now;
  }
  auto sent = account::backend_insert(account, "feedback", row);
  if (!sent) return account_failure(sent.error());
  return nlohmann::ordered_json(nullptr);
}

CommandResult feedback_reply(PrivacyState& privacy, account::AccountState& account, const CommandArgs& args) {
  VQ_TRY(std::string feedback_id, args.required("feedbackId", json::read_string));
  VQ_TRY(std::string body, args.required("body", json::read_string));
  VQ_TRY(auto context, privacy_context(account, privacy));
  // Both ids must have UUID form before a row is built; a malformed account id gives the same
  // "bad_id" as a malformed feedback id.
  if (!account::is_uuid_text(feedback_id) || !account::is_uuid_text(context.identity.account_id))
    return unexpected("bad_id");
  VQ_TRY(std::string text, check_feedback_body(body));
  auto sent = account::backend_insert(account, "feedback_replies",
                                      reply_row(context.identity.account_id, text, feedback_id));
  if (!sent) return account_failure(sent.error());
  return nlohmann::ordered_json(nullptr);
}

CommandResult feedback_list(PrivacyState& privacy, account::AccountState& account, const CommandArgs&) {
  // Called for its failure alone; the context itself is not used, and the query carries no account
  // filter of its own.
  VQ_TRY_VOID(privacy_context(account, privacy));
  auto reply = account::backend_select(account, kListQuery);
  if (!reply) return account_failure(reply.error());
  auto threads = read_feedback(*reply);
  // All or nothing: a reply that cannot be read or is not acceptable gives an error, not a partial
  // list.
  if (!threads || !feedback_acceptable(*threads)) return unexpected("unexpected feedback");
  for (auto& t : *threads) sort_replies(t.replies);
  return feedback_list_json(*threads);
}

}  // namespace vq::privacy
